// A fresh data directory per test, made by the schema's make_data_dir, and
// the layer's program-wide switches put back to their start values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "layer/layer.h"

class LayerDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A recfile of file `name` in the test directory with its own buffer.
    recfile file(const char* name, const char* mode);

    // Writes a file into the test directory (replacing it).
    void write_file(const std::string& name, const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> read_file(const std::string& name);
    bool exists(const std::string& name);

    std::string dir_;   // ends with "/"
    unsigned char buf_[1024] = {};
};

inline void put_text(unsigned char* p, const char* text, std::size_t width)
{
    std::memset(p, 0, width);
    std::strncpy(reinterpret_cast<char*>(p), text, width - 1);
}
