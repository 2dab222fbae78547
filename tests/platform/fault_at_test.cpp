// QRV_FAULT_AT and QRV_FAULT_TRACE: the k-th call that changes a file fails
// as the host would fail it, once or from then on, and the trace numbers the
// calls the setting counts.
#include <cstdio>
#include <cstring>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>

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

  // One read of each kind a program makes, in this order, with a write between
  // them: DosRead, DosReadAt, a getc through qrv_fopen (one fill of its
  // buffer), DosRead again. 'o' read whole, 'f' failed as an I/O error does,
  // 'w' the write.
  std::string run_reads() const {
    make_file("R.DAT", "abcdefgh");
    make_file("LIST.TXT", "line one\nline two\n");
    std::string out;
    HFILE h = 0;
    if (open_rw("A:\\R.DAT", &h) != NO_ERROR) return "open failed";
    char buf[8];
    uint32_t got = 0;
    uint16_t rc = DosRead(h, buf, 4, &got);
    out += rc == NO_ERROR && got == 4 ? 'o' : (rc == ERROR_READ_FAULT && got == 0 ? 'f' : '?');
    uint32_t done = 0;
    rc = DosWriteAt(h, "zz", 2, 8, &done);
    out += rc == NO_ERROR && done == 2 ? 'w' : 'W';
    got = 0;
    rc = DosReadAt(h, buf, 4, 2, &got);
    out += rc == NO_ERROR && got == 4 && memcmp(buf, "cdef", 4) == 0 ? 'o' : (rc == ERROR_READ_FAULT && got == 0 ? 'f' : '?');
    FILE* f = qrv_fopen("A:\\LIST.TXT", "r");
    if (f == nullptr) return out + " fopen failed";
    int c = std::getc(f);
    out += c == 'l' ? 'o' : (c == EOF && std::ferror(f) ? 'f' : '?');
    std::fclose(f);
    got = 0;
    rc = DosRead(h, buf, 2, &got);
    out += rc == NO_ERROR && got == 2 ? 'o' : (rc == ERROR_READ_FAULT && got == 0 ? 'f' : '?');
    DosClose(h);
    return out;
  }
};

// One step of a fixed sequence of calls: what it is, and its answer.
struct Step {
  std::string what;
  uint16_t rc = 0;
  uint32_t done = 0;  // bytes written, for writes
};

// Seven calls that may fail, always in this order: mkdir, write, write,
// truncate, rename, delete, rmdir (with an open and a close between them,
// which are points that never fail, and a read, which is none).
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
      // The points: 1 mkdir, 2 open, 3 write, 4 write, 5 truncate, 6 close,
      // 7 rename, 8 delete, 9 rmdir.
      {nullptr, "ooooooo", 0},
      {"1", "fo" "ooooo", ENOSPC},
      {"2", "ooooooo", 0},  // an open does not fail
      {"3", "ofooooo", ENOSPC},
      {"4:eio", "oofoooo", EIO},
      {"5:once:eio", "ooofooo", EIO},
      {"6:eio", "ooooooo", 0},  // nor does a close
      {"7:enospc", "oooofoo", ENOSPC},
      {"8:once", "ooooofo", ENOSPC},
      {"9:eio", "oooooof", EIO},
      {"10", "ooooooo", 0},
      // A disk full from the 4th point on: the second write grows the file
      // and fails; the shrinking truncation, the rename, the delete and the
      // rmdir need no room and go through (from the 5th: nothing fails).
      {"4:from", "oofoooo", ENOSPC},
      {"5:from:enospc", "ooooooo", 0},
      {"7:from:eio", "oooofff", EIO},
      {"1:eio:from", "fffffff", EIO},
      // Malformed settings inject nothing.
      {"0", "ooooooo", 0},
      {"x", "ooooooo", 0},
      {"3:sometimes", "ooooooo", 0},
      {"3:from:once", "ooooooo", 0},
      {"3:eio:enospc", "ooooooo", 0},
      {"3junk", "ooooooo", 0},
      {"3:kill:from", "ooooooo", 0},
      {"3:kill:eio", "ooooooo", 0},
      {"3:kill:read", "ooooooo", 0},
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

// A disk that is full from the k-th call on fails only what needs room, as
// a full disk does: the engine can still put back bytes it overwrote, cut a
// file back, rename and delete.
TEST_F(FaultAt, AFullDiskFromThenOnFailsOnlyTheCallsThatNeedRoom) {
  struct Case {
    const char* what;
    bool fails;
  } cases[] = {
      {"overwrite inside the file", false},
      {"write that ends at the file's end", false},
      {"write that runs past the file's end", true},
      {"write at the position past the end", true},
      {"shrinking truncation", false},
      {"truncation to the same size", false},
      {"growing truncation", true},
      {"flush", false},
      {"open that makes a new file", true},
      {"open of an existing file", false},
      {"mkdir", true},
      {"rename", false},
      {"delete", false},
      {"rmdir", false},
      {"directory flush", false},
  };
  make_file("F.DAT", "12345678");
  make_file("OLD/X", "x");
  set_fault("1:from");
  std::vector<bool> failed;
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\F.DAT", &h), NO_ERROR);
  uint32_t done = 0;
  failed.push_back(DosWriteAt(h, "ab", 2, 2, &done) != NO_ERROR || done != 2);
  failed.push_back(DosWriteAt(h, "cd", 2, 6, &done) != NO_ERROR || done != 2);
  failed.push_back(DosWriteAt(h, "ef", 2, 7, &done) != NO_ERROR || done != 2);
  uint32_t pos = 0;
  ASSERT_EQ(DosChgFilePtr(h, 8, 0, &pos), NO_ERROR);
  failed.push_back(DosWrite(h, "g", 1, &done) != NO_ERROR || done != 1);
  failed.push_back(DosNewSize(h, 5) != NO_ERROR);
  failed.push_back(DosNewSize(h, 5) != NO_ERROR);
  failed.push_back(DosNewSize(h, 9) != NO_ERROR);
  failed.push_back(DosBufReset(h) != NO_ERROR);
  DosClose(h);
  HFILE n = 0;
  uint16_t action = 0;
  uint16_t made = DosOpen("A:\\NEW.DAT", &n, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                          OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
  failed.push_back(made != NO_ERROR);
  if (made == NO_ERROR) DosClose(n);
  EXPECT_EQ(made, ERROR_DISK_FULL);
  uint16_t opened = open_rw("A:\\F.DAT", &n);
  failed.push_back(opened != NO_ERROR);
  if (opened == NO_ERROR) DosClose(n);
  uint16_t mk = DosMkDir("A:\\SUB", 0);
  failed.push_back(mk != NO_ERROR);
  EXPECT_EQ(mk, ERROR_DISK_FULL);
  failed.push_back(DosMove("A:\\F.DAT", "A:\\G.DAT", 0) != NO_ERROR);
  failed.push_back(DosDelete("A:\\OLD\\X", 0) != NO_ERROR);
  failed.push_back(DosRmDir("A:\\OLD", 0) != NO_ERROR);
  failed.push_back(qrv_sync_dir("A:\\G.DAT") != NO_ERROR);
  set_fault(nullptr);
  ASSERT_EQ(failed.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < failed.size(); ++i) EXPECT_EQ(failed[i], cases[i].fails) << cases[i].what;
  std::ifstream f(host("G.DAT"), std::ios::binary);
  std::stringstream got;
  got << f.rdbuf();
  EXPECT_EQ(got.str(), "12ab5") << "the overwrites went through, the growing calls changed nothing";
  EXPECT_EQ(names_in(""), std::vector<std::string>{"G.DAT"});
}

// A dying disk fails every counted call from the k-th on, a new file too.
TEST_F(FaultAt, AnIoErrorFromThenOnFailsEveryCountedCall) {
  make_file("F.DAT", "12345678");
  set_fault("1:from:eio");
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\F.DAT", &h), NO_ERROR);
  uint32_t done = 0;
  EXPECT_EQ(DosWriteAt(h, "ab", 2, 2, &done), ERROR_WRITE_FAULT) << "an overwrite inside the file";
  EXPECT_EQ(DosNewSize(h, 5), ERROR_WRITE_FAULT) << "a shrinking truncation";
  DosClose(h);
  EXPECT_NE(DosMove("A:\\F.DAT", "A:\\G.DAT", 0), NO_ERROR);
  EXPECT_NE(DosDelete("A:\\F.DAT", 0), NO_ERROR);
  set_fault(nullptr);
  EXPECT_EQ(names_in(""), std::vector<std::string>{"F.DAT"});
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

TEST_F(FaultAt, StandardHandlesAndReadsAreNoPointsOpensAndClosesNeverFail) {
  make_file("R.DAT", "abc");
  set_fault("1:from:eio");
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\R.DAT", &h), NO_ERROR);
  char buf[4];
  uint32_t got = 0;
  EXPECT_EQ(DosRead(h, buf, 3, &got), NO_ERROR);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  uint32_t done = 0;
  EXPECT_EQ(DosWrite(2, "", 0, &done), NO_ERROR);
  EXPECT_NE(DosDelete("A:\\R.DAT", 0), NO_ERROR);
  EXPECT_TRUE(std::filesystem::exists(host("R.DAT")));
}

TEST_F(FaultAt, TraceNumbersTheCountedCallsWithTheirPaths) {
  std::string trace = host("trace.txt");
  setenv("QRV_FAULT_TRACE", trace.c_str(), 1);
  set_fault("8");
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
      "1 mkdir A:\\SUB",     "2 open A:\\F.DAT",   "3 write A:\\F.DAT",  "4 write A:\\F.DAT",
      "5 truncate A:\\F.DAT", "6 close A:\\F.DAT",  "7 rename A:\\F.DAT", "8 delete A:\\G.DAT",
      "9 rmdir A:\\SUB",     "10 open A:\\S.DAT",  "11 sync A:\\S.DAT",  "12 close A:\\S.DAT",
      "13 sync A:\\S.DAT",
  };
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(std::filesystem::exists(host("G.DAT"))) << "the eighth point, the delete, failed";
}

TEST_F(FaultAt, TheReadSelectorFailsTheKthReadOnItsOwnNumbering) {
  struct Case {
    const char* setting;
    const char* pattern;
  } cases[] = {
      {nullptr, "owooo"},
      {"1:read", "fwooo"},
      {"2:read", "owfoo"},
      {"3:read:once", "owofo"},
      {"4:read", "owoof"},
      {"5:read", "owooo"},
      {"2:read:from", "owfff"},
      {"3:from:read", "owoff"},
      {"1:read:eio", "fwooo"},
      {"0:read", "owooo"},
      // Without the selector the write is the second point (after the
      // open), and reads never fail.
      {"2", "oWooo"},
      {"2:eio", "oWooo"},
      // Malformed: a read fails only as an I/O error.
      {"1:read:enospc", "owooo"},
      {"1:read:read", "owooo"},
      {"0", "owooo"},
  };
  for (const Case& c : cases) {
    set_fault(c.setting);
    EXPECT_EQ(run_reads(), c.pattern) << (c.setting ? c.setting : "unset");
    set_fault(nullptr);
  }
}

TEST_F(FaultAt, ReadsShowInTheTraceOnlyWithTheReadSelector) {
  for (const char* setting : {"0:read", "9"}) {
    std::string trace = host("trace.txt");
    std::error_code ec;
    std::filesystem::remove(trace, ec);
    setenv("QRV_FAULT_TRACE", trace.c_str(), 1);
    set_fault(setting);
    run_reads();
    unsetenv("QRV_FAULT_TRACE");
    set_fault(nullptr);
    std::ifstream f(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    std::vector<std::string> want = {"1 open A:\\R.DAT", "2 write A:\\R.DAT", "3 open A:\\LIST.TXT",
                                     "4 close A:\\R.DAT"};
    if (std::string(setting) == "0:read") {
      want = {"1 open A:\\R.DAT", "1 read A:\\R.DAT", "2 write A:\\R.DAT",  "2 read A:\\R.DAT",
              "3 open A:\\LIST.TXT", "3 read A:\\LIST.TXT", "4 read A:\\R.DAT", "4 close A:\\R.DAT"};
    }
    EXPECT_EQ(lines, want) << setting;
  }
}

// The in-process hook fails reads whatever the variable says.
TEST_F(FaultAt, TheInProcessReadFaultStillWorks) {
  set_fault("0:read");
  qrv_fault_fail(QRV_OP_READ, 2, ERROR_READ_FAULT);
  EXPECT_EQ(run_reads(), "owfoo");
  set_fault(nullptr);
}

// A kill and a failure at k name the same call: QRV_CRASH_AT=k and
// QRV_FAULT_AT=k:kill stop the program just before point k of the one list
// that QRV_FAULT_AT=k fails and both traces number.
TEST_F(FaultAt, AKillAndAFailureAtKNameTheSameCall) {
  struct Case {
    const char* var;
    const char* value;
  } kills[] = {{"QRV_CRASH_AT", "7"}, {"QRV_FAULT_AT", "7:kill"}};
  std::vector<std::vector<std::string>> traces;
  for (const Case& c : kills) {
    std::error_code ec;
    std::filesystem::remove_all(host("SUB"), ec);
    std::filesystem::remove(host("F.DAT"), ec);
    std::string trace = host(std::string("trace.") + c.var);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv(c.var, c.value, 1);
      setenv(std::string(c.var) == "QRV_CRASH_AT" ? "QRV_CRASH_TRACE" : "QRV_FAULT_TRACE", trace.c_str(), 1);
      qrv_fault_at_reload();
      run_sequence();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.var;
    EXPECT_TRUE(std::filesystem::exists(host("F.DAT"))) << c.var << ": killed before the rename";
    std::ifstream f(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u) << c.var << ": the seventh point is traced, not made";
    EXPECT_EQ(lines.back(), "7 rename A:\\F.DAT") << c.var;
    traces.push_back(lines);
  }
  EXPECT_EQ(traces[0], traces[1]);
  // And QRV_FAULT_AT=7 fails that very rename.
  std::error_code ec;
  std::filesystem::remove_all(host("SUB"), ec);
  std::filesystem::remove(host("F.DAT"), ec);
  set_fault("7:eio");
  std::vector<Step> steps = run_sequence();
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[4].what, "rename");
  EXPECT_EQ(steps[4].rc, ERROR_ACCESS_DENIED);
}

TEST_F(FaultAt, SyncDirFlushesAnExistingDirectoryOnly) {
  make_file("D/X", "x");
  EXPECT_EQ(qrv_sync_dir("A:\\D\\X"), NO_ERROR);
  EXPECT_EQ(qrv_sync_dir("A:\\D\\NEW"), NO_ERROR) << "a name not yet there: its directory";
  EXPECT_EQ(qrv_sync_dir("A:\\NODIR\\X"), ERROR_PATH_NOT_FOUND);
}

}  // namespace

namespace {

// A power cut: one run of calls, some of them flushed, cut just before its
// mkdir; each variant leaves what a disk may hold after the cut.
class PowerCut : public PlatformDir {
 protected:
  // The calls, made in a child process with the given environment; its
  // wait status.
  int run_child(const std::vector<std::pair<std::string, std::string>>& env) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
      qrv_fault_at_reload();
      HFILE h = 0;
      uint32_t done = 0;
      open_rw("A:\\OLD.DAT", &h);
      DosWriteAt(h, "AB", 2, 0, &done);
      DosBufReset(h);
      DosWriteAt(h, "CD", 2, 2, &done);
      DosWriteAt(h, "EF", 2, 4, &done);
      HFILE n = 0;
      uint16_t action = 0;
      DosOpen("A:\\NEW.DAT", &n, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
              OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
      DosWrite(n, "new", 3, &done);
      DosBufReset(n);
      DosClose(n);
      qrv_sync_dir("A:\\NEW.DAT");
      DosOpen("A:\\TMP.DAT", &n, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
              OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
      DosWrite(n, "tmp", 3, &done);
      DosClose(n);
      DosMove("A:\\TMP.DAT", "A:\\T2.DAT", 0);
      DosDelete("A:\\KEEP.DAT", 0);
      DosMkDir("A:\\SUB", 0);
      DosClose(h);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  void fresh() {
    std::error_code ec;
    for (const char* f : {"OLD.DAT", "NEW.DAT", "TMP.DAT", "T2.DAT", "KEEP.DAT", "SUB"}) {
      std::filesystem::remove_all(host(f), ec);
    }
    make_file("OLD.DAT", "old!");
    make_file("KEEP.DAT", "keep");
  }

  std::string bytes_of(const char* name) const {
    if (!std::filesystem::exists(host(name))) return "(none)";
    std::ifstream f(host(name), std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    return got.str();
  }
};

TEST_F(PowerCut, EachVariantLeavesWhatWasFlushedAndLosesOrKeepsTheRest) {
  // The mkdir's number in the one list.
  fresh();
  std::string trace = host("trace.txt");
  ASSERT_EQ(run_child({{"QRV_FAULT_TRACE", trace}}), 0);
  std::string mkdir_at;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" mkdir ") != std::string::npos) mkdir_at = line.substr(0, line.find(' '));
  }
  ASSERT_FALSE(mkdir_at.empty());
  struct Case {
    const char* variant;
    const char* old_dat;  // flushed "AB", then "CD" and "EF" not
    const char* t2_dat;   // made, written, renamed: nothing flushed
    const char* tmp_dat;
    const char* keep_dat; // deleted, not flushed
  } cases[] = {
      {"cut", "ABd!", "(none)", "(none)", "keep"},
      {"cut:lost:undo", "ABd!", "(none)", "(none)", "keep"},
      {"cut:last", "ABCD", "(none)", "(none)", "keep"},
      {"cut:lost:keep", "ABd!", "", "(none)", "(none)"},
      {"cut:last:keep", "ABCD", "", "(none)", "(none)"},
  };
  for (const Case& c : cases) {
    fresh();
    int status = run_child({{"QRV_FAULT_AT", mkdir_at + ":" + c.variant}});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.variant;
    EXPECT_EQ(bytes_of("OLD.DAT"), c.old_dat) << c.variant;
    EXPECT_EQ(bytes_of("NEW.DAT"), "new") << c.variant << ": flushed, with its name";
    EXPECT_EQ(bytes_of("T2.DAT"), c.t2_dat) << c.variant;
    EXPECT_EQ(bytes_of("TMP.DAT"), c.tmp_dat) << c.variant;
    EXPECT_EQ(bytes_of("KEEP.DAT"), c.keep_dat) << c.variant;
    EXPECT_FALSE(std::filesystem::exists(host("SUB"))) << c.variant << ": cut before the mkdir";
  }
  // Malformed: nothing is cut, the run ends.
  for (const char* bad : {"cut:lost:last", "cut:from", "cut:eio", "kill:keep", "lost"}) {
    fresh();
    EXPECT_EQ(run_child({{"QRV_FAULT_AT", mkdir_at + ":" + bad}}), 0) << bad;
    EXPECT_EQ(bytes_of("OLD.DAT"), "ABCDEF") << bad;
  }
}

}  // namespace
