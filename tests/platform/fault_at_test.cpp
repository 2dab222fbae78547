// QRV_FAULT_AT and QRV_FAULT_TRACE: the k-th call that changes a file fails
// as the host would fail it, once or from then on, and the trace numbers the
// calls the setting counts.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tests/platform/platform_fixture.h"

namespace {

class FaultAt : public PlatformDir {
 protected:
  void TearDown() override {
    unsetenv("QRV_FAULT_AT");
    unsetenv("QRV_FAULT_TRACE");
    qrv_fault_at_reload();
    PlatformDir::TearDown();
  }

  static void set_fault(const char* value) {
    if (value == nullptr) {
      unsetenv("QRV_FAULT_AT");
    } else {
      setenv("QRV_FAULT_AT", value, 1);
    }
    qrv_fault_at_reload();
  }
};

// One step of a fixed sequence of calls: what it is, and its answer.
struct Step {
  std::string what;
  uint16_t rc = 0;
  uint32_t done = 0;  // bytes written, for writes
};

// Seven counted calls, always in this order: mkdir, write, write, truncate,
// rename, delete, rmdir (the opens, reads and closes between them are not
// counted and must never fail).
std::vector<Step> run_sequence() {
  std::vector<Step> steps;
  steps.push_back({"mkdir", DosMkDir("A:\\SUB", 0), 0});
  HFILE h = 0;
  uint16_t action = 0;
  uint16_t rc = DosOpen("A:\\F.DAT", &h, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                        OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
  if (rc != NO_ERROR) {
    steps.push_back({"open failed", rc, 0});
    return steps;
  }
  for (int i = 0; i < 2; ++i) {
    uint32_t done = 0;
    uint16_t w = DosWrite(h, "abcd", 4, &done);
    steps.push_back({"write", w, done});
  }
  steps.push_back({"truncate", DosNewSize(h, 2), 0});
  DosClose(h);
  steps.push_back({"rename", DosMove("A:\\F.DAT", "A:\\G.DAT", 0), 0});
  steps.push_back({"delete", DosDelete("A:\\G.DAT", 0), 0});
  steps.push_back({"rmdir", DosRmDir("A:\\SUB", 0), 0});
  return steps;
}

TEST_F(FaultAt, FailsTheCountedCallOnceOrFromThenOn) {
  // Expected answer of each of the seven calls: 'o' ok, 'f' failed as the
  // error asks (a full disk makes a write short: answer 0, nothing written).
  struct Case {
    const char* setting;
    const char* pattern;
    int error;  // ENOSPC or EIO
  } cases[] = {
      {nullptr, "ooooooo", 0},
      {"1", "fo" "ooooo", ENOSPC},
      {"2", "ofooooo", ENOSPC},
      {"3:eio", "oofoooo", EIO},
      {"4:once:eio", "ooofooo", EIO},
      {"5:enospc", "oooofoo", ENOSPC},
      {"6:once", "ooooofo", ENOSPC},
      {"7:eio", "oooooof", EIO},
      {"8", "ooooooo", 0},
      {"3:from", "ooffff" "f", ENOSPC},
      {"5:from:eio", "oooofff", EIO},
      {"1:eio:from", "fffffff", EIO},
      // Malformed settings inject nothing.
      {"0", "ooooooo", 0},
      {"x", "ooooooo", 0},
      {"3:sometimes", "ooooooo", 0},
      {"3:from:once", "ooooooo", 0},
      {"3:eio:enospc", "ooooooo", 0},
      {"3junk", "ooooooo", 0},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    std::filesystem::remove_all(host("SUB"), ec);
    std::filesystem::remove(host("F.DAT"), ec);
    std::filesystem::remove(host("G.DAT"), ec);
    set_fault(c.setting);
    std::vector<Step> steps = run_sequence();
    set_fault(nullptr);
    ASSERT_EQ(steps.size(), 7u) << (c.setting ? c.setting : "unset") << ": " << steps.back().what;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      std::string where = std::string(c.setting ? c.setting : "unset") + " call " + std::to_string(i + 1) + " " + s.what;
      bool fails = c.pattern[i] == 'f';
      if (s.what == "write") {
        if (!fails) {
          EXPECT_EQ(s.rc, NO_ERROR) << where;
          EXPECT_EQ(s.done, 4u) << where;
        } else if (c.error == ENOSPC) {
          EXPECT_EQ(s.rc, NO_ERROR) << where << ": a full disk is a short write";
          EXPECT_EQ(s.done, 0u) << where;
        } else {
          EXPECT_EQ(s.rc, ERROR_WRITE_FAULT) << where;
        }
        continue;
      }
      // A call after a failed one works on what the failure left (an rmdir
      // after a failed mkdir finds nothing): only calls before the first
      // failure must have worked.
      if (!fails) {
        if (std::string(c.pattern).find('f') > i) {
          EXPECT_EQ(s.rc, NO_ERROR) << where;
        }
      } else if (s.what == "truncate" || s.what == "mkdir") {
        EXPECT_EQ(s.rc, c.error == ENOSPC ? ERROR_DISK_FULL : (s.what == "truncate" ? ERROR_WRITE_FAULT : ERROR_ACCESS_DENIED)) << where;
      } else {
        EXPECT_NE(s.rc, NO_ERROR) << where;
      }
    }
  }
}

TEST_F(FaultAt, FailedCallsChangeNothing) {
  make_file("KEEP.DAT", "12345678");
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\KEEP.DAT", &h), NO_ERROR);
  set_fault("1:from:eio");
  uint32_t done = 0;
  EXPECT_EQ(DosWrite(h, "xx", 2, &done), ERROR_WRITE_FAULT);
  EXPECT_NE(DosNewSize(h, 1), NO_ERROR);
  EXPECT_EQ(DosBufReset(h), ERROR_WRITE_FAULT);
  DosClose(h);
  EXPECT_NE(DosMove("A:\\KEEP.DAT", "A:\\MOVED.DAT", 0), NO_ERROR);
  EXPECT_NE(DosDelete("A:\\KEEP.DAT", 0), NO_ERROR);
  EXPECT_NE(DosMkDir("A:\\NEWDIR", 0), NO_ERROR);
  EXPECT_EQ(qrv_sync_dir("A:\\KEEP.DAT"), ERROR_WRITE_FAULT);
  set_fault(nullptr);
  std::ifstream f(host("KEEP.DAT"), std::ios::binary);
  std::stringstream got;
  got << f.rdbuf();
  EXPECT_EQ(got.str(), "12345678");
  EXPECT_EQ(names_in(""), std::vector<std::string>{"KEEP.DAT"});
}

TEST_F(FaultAt, StandardHandlesReadsAndOpensAreNotCounted) {
  make_file("R.DAT", "abc");
  set_fault("1");
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\R.DAT", &h), NO_ERROR);
  char buf[4];
  uint32_t got = 0;
  EXPECT_EQ(DosRead(h, buf, 3, &got), NO_ERROR);
  EXPECT_EQ(got, 3u);
  DosClose(h);
  uint32_t done = 0;
  EXPECT_EQ(DosWrite(2, "", 0, &done), NO_ERROR);
  // The first counted call is this delete.
  EXPECT_NE(DosDelete("A:\\R.DAT", 0), NO_ERROR);
  EXPECT_TRUE(std::filesystem::exists(host("R.DAT")));
}

TEST_F(FaultAt, TraceNumbersTheCountedCallsWithTheirPaths) {
  std::string trace = host("trace.txt");
  setenv("QRV_FAULT_TRACE", trace.c_str(), 1);
  set_fault("6");
  std::vector<Step> steps = run_sequence();
  ASSERT_NE(DosBufReset(1), 99);  // a standard handle: not counted
  HFILE h = 0;
  make_file("S.DAT", "s");
  ASSERT_EQ(open_rw("A:\\S.DAT", &h), NO_ERROR);
  EXPECT_EQ(DosBufReset(h), NO_ERROR);
  DosClose(h);
  EXPECT_EQ(qrv_sync_dir("A:\\S.DAT"), NO_ERROR);
  unsetenv("QRV_FAULT_TRACE");
  set_fault(nullptr);
  std::ifstream f(trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  std::vector<std::string> want = {
      "1 mkdir A:\\SUB",      "2 write A:\\F.DAT",  "3 write A:\\F.DAT", "4 truncate A:\\F.DAT",
      "5 rename A:\\F.DAT",   "6 delete A:\\G.DAT", "7 rmdir A:\\SUB",   "8 sync A:\\S.DAT",
      "9 sync A:\\S.DAT",
  };
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(std::filesystem::exists(host("G.DAT"))) << "the sixth call, the delete, failed";
}

TEST_F(FaultAt, SyncDirFlushesAnExistingDirectoryOnly) {
  make_file("D/X", "x");
  EXPECT_EQ(qrv_sync_dir("A:\\D\\X"), NO_ERROR);
  EXPECT_EQ(qrv_sync_dir("A:\\D\\NEW"), NO_ERROR) << "a name not yet there: its directory";
  EXPECT_EQ(qrv_sync_dir("A:\\NODIR\\X"), ERROR_PATH_NOT_FOUND);
}

}  // namespace
