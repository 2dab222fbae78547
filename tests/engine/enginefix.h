// enginefix.h - a fixture that makes database files in a temporary
// directory and checks that every test leaves no handle or file open.
#ifndef TESTS_ENGINE_ENGINEFIX_H
#define TESTS_ENGINE_ENGINEFIX_H

#include <gtest/gtest.h>

#include "engine/internal.h"
#include "engine/torva.h"
#include "platform/os2.h"
#include "tests/engine/dictfile.h"

#include <string>
#include <vector>

namespace enginetest {

struct EngineTest : ::testing::Test {
    tempdir dir;
    void SetUp() override {
        qrv_fault_clear();
        derror();
    }
    void TearDown() override {
        qrv_fault_clear();
        EXPECT_EQ(dhead(), nullptr) << "a handle was left open";
        EXPECT_EQ(fhead(), nullptr) << "a file entry was left open";
        while (dhead()) dclose(dhead());
    }
    // Writes <name>.d and the data file from slots; answers the path.
    std::string make(const std::string& name, const dictspec& d,
                     const std::vector<std::vector<unsigned char>>& slots = {}) {
        std::string path = dir / name;
        write_file(path + ".d", dict_bytes(d));
        std::vector<unsigned char> data;
        for (const auto& s : slots) data.insert(data.end(), s.begin(), s.end());
        write_file(path, data);
        return path;
    }
};

// User data of a people() record.
inline std::vector<unsigned char> person(const std::string& name, int age, const std::string& code) {
    std::vector<unsigned char> u(30, 0);
    for (size_t i = 0; i < name.size() && i < 20; i++) u[i] = static_cast<unsigned char>(name[i]);
    u[20] = static_cast<unsigned char>(age & 0xff);
    u[21] = static_cast<unsigned char>((age >> 8) & 0xff);
    for (size_t i = 0; i < code.size() && i < 8; i++) u[22 + i] = static_cast<unsigned char>(code[i]);
    return u;
}

}  // namespace enginetest

#endif
