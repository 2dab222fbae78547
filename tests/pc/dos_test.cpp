// DOS file attributes on host files through the drive map, and the
// critical-error interrupt of a drive that is not ready.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pc/pc.h"
#include "tests/pc/pc_testing.h"

namespace {

// Checks the simulated DOS from outside: each test gets a fresh machine whose drive F: is a
// scratch directory holding one writable and one read-only file in Mail. A test loads registers,
// issues int 21h and judges the carry flag and the registers that come back. Paths go to
// 0050:0000, and the critical-error handler leaves its notes at 0051:0000, just 16 bytes higher,
// so the tests share that small stretch of low memory.
struct dos_fixture : pc_testing::scratch_fixture {
  pc_machine* m = nullptr;
  void SetUp() override {
    scratch_fixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the steps below would run on with an unusable dir.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::mkdir((dir + "/Mail").c_str(), 0755), 0);
    touch(dir + "/Mail/A17.mlw");
    touch(dir + "/Mail/ro.txt");
    ::chmod((dir + "/Mail/ro.txt").c_str(), 0444);
    m = pc_create();
    pc_map_drive(m, 'F', dir.c_str());
  }
  void TearDown() override {
    pc_destroy(m);
    scratch_fixture::TearDown();
  }
  static void touch(const std::string& p) {
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // int 21h AH=43h AL=al on a DOS path; answers the registers after the call.
  pc_regs attributes(const char* path, uint8_t al = 0, uint16_t cx = 0) {
    // The extra byte is the NUL that ends the path. "F:\MAIL\A17.MLW" takes 15 + 1 = 16 bytes,
    // exactly up to 0051:0000; a longer path would overwrite the handler's call counter.
    pc_write(m, 0x0050, 0x0000, path, std::strlen(path) + 1);
    pc_regs r;
    r.ax = static_cast<uint16_t>(0x4300 | al);
    r.cx = cx;
    r.ds = 0x0050;
    r.dx = 0;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(pc_run_int(m, 0x21, &r), 0);
    return r;
  }
};

struct attr_case {
  const char* path;
  bool carry;
  uint16_t value;  // CX when found, AX when not
};

// The attribute bits add up: 20h archive plus 01h read-only gives 21h for the 0444 file, and 10h
// is a directory. A wildcard is answered with error 2 although A17.MLW would match it.
TEST_F(dos_fixture, AttributesOfHostFilesThroughTheDriveMap) {
  const attr_case cases[] = {
      {"F:\\MAIL\\A17.MLW", false, 0x20},    // names matched without regard to case
      {"f:/mail/a17.mlw", false, 0x20},
      {"F:\\MAIL\\A17.URG", true, 2},        // file not found
      {"F:\\NOWHERE\\A17.MLW", true, 3},     // path not found
      {"F:\\MAIL", false, 0x10},
      {"F:\\MAIL\\RO.TXT", false, 0x21},
      {"F:\\..\\..\\MAIL\\A17.MLW", false, 0x20},  // ".." stops at the drive's root
      {"G:\\MAIL\\A17.MLW", true, 3},        // no such drive
      {"F:\\MAIL\\A*.MLW", true, 2},
      {"", true, 3},                         // the current drive C: is not mapped
  };
  for (const attr_case& c : cases) {
    SCOPED_TRACE(c.path);
    pc_regs r = attributes(c.path);
    EXPECT_EQ((r.flags & PC_FLAG_CF) != 0, c.carry);
    EXPECT_EQ(c.carry ? r.ax : r.cx, c.value);
  }
}

TEST_F(dos_fixture, PathsWithoutDriveUseTheCurrentDrive) {
  pc_map_drive(m, 'C', (dir + "/Mail").c_str());
  pc_regs r = attributes("a17.MLW");
  EXPECT_FALSE(r.flags & PC_FLAG_CF);
  std::string host;
  // NEW.TXT does not exist, yet its path is translated, as creating a file would need.
  EXPECT_EQ(pc_dos_to_host(m, "C:\\NEW.TXT", &host), 0);
  EXPECT_EQ(host, dir + "/Mail/NEW.TXT");
}

TEST_F(dos_fixture, SetAttributesTogglesReadOnly) {
  pc_regs r = attributes("F:\\MAIL\\A17.MLW", 1, 0x01);
  EXPECT_FALSE(r.flags & PC_FLAG_CF);
  // Just 01h was set, but the archive bit is still reported, hence 21h.
  EXPECT_EQ(attributes("F:\\MAIL\\A17.MLW").cx, 0x21);
  r = attributes("F:\\MAIL\\A17.MLW", 1, 0x20);
  EXPECT_EQ(attributes("F:\\MAIL\\A17.MLW").cx, 0x20);
  r = attributes("F:\\MAIL\\A17.MLW", 1, 0x10);  // cannot make a file a directory
  EXPECT_TRUE(r.flags & PC_FLAG_CF);
  EXPECT_EQ(r.ax, 5);
}

uint8_t g_answer = 0;
// Int 24h handler: counts its calls at 0051:0000, notes the error code from DI and the drive
// number from AL, then puts g_answer in AL for DOS to act on.
void answer_handler(pc_machine* m, pc_regs* r, void*) {
  pc_poke16(m, 0x0051, 0x00, static_cast<uint16_t>(pc_peek16(m, 0x0051, 0x00) + 1));
  pc_poke16(m, 0x0051, 0x02, r->di);
  pc_poke8(m, 0x0051, 0x04, pc_lo(r->ax));
  pc_set_lo(&r->ax, g_answer);
}

struct crit_case {
  uint8_t answer;
  bool carry;
  uint16_t calls;
};

TEST_F(dos_fixture, NotReadyDriveRaisesCriticalErrorAndActsOnTheAnswer) {
  pc_set_drive_not_ready(m, 'F', true);
  pc_set_entry(m, 0x0052, 0x0000, answer_handler, nullptr);
  // Answers are 0 ignore, 1 retry, 2 abort, 3 fail. Retry on a drive that stays not ready gives 4
  // calls, the first and three repeats, and then the call fails.
  const crit_case cases[] = {{0, false, 1}, {3, true, 1}, {1, true, 4}, {2, true, 1}};
  for (const crit_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    pc_set_vector(m, 0x24, 0x0052, 0x0000);
    // The count restarts for each answer, so calls is per case.
    pc_poke16(m, 0x0051, 0, 0);
    g_answer = c.answer;
    pc_regs r = attributes("F:\\MAIL\\A17.MLW");
    EXPECT_EQ((r.flags & PC_FLAG_CF) != 0, c.carry);
    if (c.carry) {
      EXPECT_EQ(r.ax, 83);
    }
    EXPECT_EQ(pc_peek16(m, 0x0051, 0), c.calls);
    EXPECT_EQ(pc_peek16(m, 0x0051, 2), 2);  // drive not ready
    EXPECT_EQ(pc_peek8(m, 0x0051, 4), 'F' - 'A');
  }
  // DOS's own handler answers "fail".
  pc_set_vector(m, 0x24, PC_DOS_SEGMENT, 0x0008);
  pc_regs r = attributes("F:\\MAIL\\A17.MLW");
  EXPECT_TRUE(r.flags & PC_FLAG_CF);
  EXPECT_EQ(r.ax, 83);
}

TEST_F(dos_fixture, PspAndDtaFunctions) {
  pc_regs r;
  r.ax = 0x6200;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  uint16_t shell = r.bx;
  // CDh is the opcode of the INT instruction that begins a PSP.
  EXPECT_EQ(pc_peek8(m, shell, 0), 0xCD);
  r.ax = 0x5000;
  r.bx = 0x1234;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  r.ax = 0x5100;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_EQ(r.bx, 0x1234);
  r.ax = 0x1A00;
  r.ds = 0x2000;
  r.dx = 0x0080;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  // Cleared so that ES and BX must come from the call and not from leftovers.
  r = pc_regs();
  r.ax = 0x2F00;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_EQ(r.es, 0x2000);
  EXPECT_EQ(r.bx, 0x0080);
  r.ax = 0x2535;
  r.ds = 0x3000;
  r.dx = 0x0042;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  r = pc_regs();
  r.ax = 0x3535;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_EQ(r.es, 0x3000);
  EXPECT_EQ(r.bx, 0x0042);
  // A vector is offset then segment, four bytes each, so the segment of 35h lies at 0000:00D6.
  EXPECT_EQ(pc_peek16(m, 0, 0x35 * 4 + 2), 0x3000);
  r.ax = 0x7700;  // unknown function
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_TRUE(r.flags & PC_FLAG_CF);
  EXPECT_EQ(r.ax, 1);
}

}  // namespace
