// PRUNDEX's lock-out against the programs that use the lock file: it does
// not start while a live program is attached (it names the files that are
// open), a count that a killed program left behind does not stop it, and
// while it has the directory locked out a loader is refused instead of
// writing into files that are being replaced.
#ifdef PRUNDEX_BIN
#include <cstdio>
#include <cstdlib>

#include "tests/lockfile/lockfile_fixture.h"
#include "tools/schema/schema.h"

namespace {

class LockOut : public LockDir {
 protected:
  void SetUp() override {
    LockDir::SetUp();
    ASSERT_EQ(make_data_dir(dir_.c_str()), 0) << qrv_schema_error();
    // The fixture reads the lower-case spelling; the programs find either.
    ASSERT_EQ(std::rename((dir_ + "QUORVEN.LOK").c_str(), (dir_ + "quorven.lok").c_str()), 0);
  }

  // Runs a program with stdin from /dev/null; its exit code and output.
  int run(const std::string& command, std::string* out) {
    std::string log = dir_ + "run.out";
    int st = std::system((command + " </dev/null >'" + log + "' 2>&1").c_str());
    std::ifstream in(log);
    *out = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int prundex(std::string* out) {
    return run(std::string("'") + PRUNDEX_BIN + "' '" + dir_ + "' W N A: 12/31/89 A OCCUR E.TXT", out);
  }
};

TEST_F(LockOut, PrundexDoesNotStartWhileALiveProgramHasFilesOpen) {
  HelperProgram other;
  ASSERT_TRUE(other.start());
  ASSERT_EQ(other.cmd("file 0 " + dir_ + " occur"), "0");
  ASSERT_EQ(other.cmd("reg 0 0"), "0");
  std::string before = read_lock();
  std::string out;
  EXPECT_EQ(prundex(&out), 3) << out;
  EXPECT_NE(out.find("PRUNDEX stopped: QUORVEN programs are working in"), std::string::npos) << out;
  EXPECT_NE(out.find("(OCCUR)"), std::string::npos) << out;
  EXPECT_EQ(read_lock(), before) << "nothing changed, the live program's count kept";
  EXPECT_EQ(open_count(1), 1);
  other.stop();
}

TEST_F(LockOut, ACountAKilledProgramLeftDoesNotStopPrundex) {
  HelperProgram other;
  ASSERT_TRUE(other.start());
  ASSERT_EQ(other.cmd("file 0 " + dir_ + " occur"), "0");
  ASSERT_EQ(other.cmd("reg 0 0"), "0");
  other.kill_now();
  ASSERT_EQ(users(), 1) << "the dead program's place is still counted";
  ASSERT_EQ(open_count(1), 1);
  std::string out;
  EXPECT_EQ(prundex(&out), 0) << out;
  EXPECT_NE(out.find("Process completed"), std::string::npos) << out;
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(open_count(1), 0) << "the stale count is reset at the end";
}

TEST_F(LockOut, CardlinIsRefusedWhileTheDirectoryIsLockedOut) {
  ASSERT_EQ(lock_out_dir(dir_.c_str(), 'L'), 0);
  std::string before = read_lock();
  std::string out;
  EXPECT_EQ(run(std::string("'") + CARDLIN_BIN + "' '" + CARDLIN_SAMPLE + "' '" + dir_ + "' , NULL NULL N", &out), 2)
      << out;
  EXPECT_NE(out.find("Target Directory open error:99"), std::string::npos) << out;
  EXPECT_EQ(read_lock(), before);
  std::ifstream card(dir_ + "directry", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<long>(card.tellg()), 0L) << "no card written";
  // Once the lock-out ends the load goes ahead.
  ASSERT_EQ(lock_out_dir(dir_.c_str(), 'U'), 0);
  EXPECT_EQ(run(std::string("'") + CARDLIN_BIN + "' '" + CARDLIN_SAMPLE + "' '" + dir_ + "' , NULL NULL N", &out), 0)
      << out;
}

}  // namespace
#endif
