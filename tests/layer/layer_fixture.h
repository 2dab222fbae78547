// A fresh data directory per test, made by the schema's make_data_dir, and
// the layer's program-wide switches put back to their start values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// Little-endian helpers over record buffers.
inline void put16(unsigned char* p, int v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
inline int16_t get16(const unsigned char* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void put32(unsigned char* p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
}
inline void put_text(unsigned char* p, const char* text, std::size_t width)
{
    std::memset(p, 0, width);
    std::strncpy(reinterpret_cast<char*>(p), text, width - 1);
}
