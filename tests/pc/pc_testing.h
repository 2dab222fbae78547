// Shared by the simulated-PC tests: a scratch directory per test, and the
// few DOS steps the small test programs take to print and to end.
#ifndef QRV_TESTS_PC_PC_TESTING_H
#define QRV_TESTS_PC_PC_TESTING_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/pc/pc.h"

namespace pc_testing {

// A fresh directory under /tmp in `dir` for each test, removed after it.
struct scratch_fixture : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/pc_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
};

// A test program prints `text` (ending in "$") from CS:0100 through DOS
// function 09h, then ends with exit code `code` (function 4Ch).
inline void say_and_exit(pc_machine* m, pc_regs* r, const std::string& text, uint8_t code) {
  pc_write(m, r->cs, 0x100, text.data(), text.size());
  pc_regs q = *r;
  q.ax = 0x0900;
  q.ds = r->cs;
  q.dx = 0x100;
  pc_int(m, 0x21, &q);
  q.ax = static_cast<uint16_t>(0x4C00 | code);
  pc_int(m, 0x21, &q);
}

}  // namespace pc_testing

#endif
