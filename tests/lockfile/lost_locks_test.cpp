// A program whose locks may be gone, and counts that outlive their program:
// a lock or I/O call that answers "handle lost" (64) stops the writes of the
// whole drive and is never waited for; a ticket comes only from a counter
// read and written back; every early end of CARDLIN gives back what it
// registered; a refusal says who holds the files; qrvcheck --repair resets
// counts that no running program holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/lockfile/lockfile_fixture.h"
#include "tools/schema/schema.h"

namespace {

// The record of a lost handle stays set in this process after the call that caused it, so it is
// cleared on both sides of each test. Left over, it could make a later test's writes and locks
// answer 64 with no fault armed.
class LostLocks : public LockDir {
 protected:
  void SetUp() override {
    LockDir::SetUp();
    qrv_handle_lost_reset();
  }
  void TearDown() override {
    qrv_handle_lost_reset();
    LockDir::TearDown();
  }
};

// Answers `code` for the next call of `op`.
void fail_next(qrv_fault_op op, uint16_t code) { qrv_fault_fail(op, 1, code); }

// Existing contents are kept, so a file can be reopened in mid-test, and deny-none sharing lets
// other handles open it too. A failed open is recorded without ending the test. The caller closes
// the handle.
HFILE open_rw(const std::string& path) {
  HFILE h = 0;
  uint16_t action = 0;
  EXPECT_EQ(DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, 0),
            NO_ERROR);
  return h;
}

TEST_F(LostLocks, ALostLockStopsEveryWriteAndLockOfTheDriveButNotReadsUnlocksOrTheConsole) {
  HFILE a = open_rw(dir_ + "a.dat");
  HFILE b = open_rw(dir_ + "b.dat");
  uint32_t done = 0;
  ASSERT_EQ(DosWriteAt(a, "old", 3, 0, &done), NO_ERROR);
  // Bytes 0 and 1 do not overlap, so a refusal of the second range cannot come from a conflict
  // with the first. The first is granted before the loss, which leaves a real lock for the unlock
  // further down.
  FILELOCK one{0, 1};
  FILELOCK two{1, 1};
  ASSERT_EQ(DosFileLocks(a, nullptr, &one), NO_ERROR);
  EXPECT_EQ(qrv_handle_lost(), nullptr);

  fail_next(QRV_OP_LOCK, ERROR_NETNAME_DELETED);
  EXPECT_EQ(DosFileLocks(a, nullptr, &two), ERROR_NETNAME_DELETED);
  ASSERT_NE(qrv_handle_lost(), nullptr);
  EXPECT_EQ(std::string(qrv_handle_lost()), dir_ + "a.dat");

  EXPECT_EQ(DosWriteAt(a, "new", 3, 0, &done), ERROR_NETNAME_DELETED);
  EXPECT_EQ(DosWriteAt(b, "new", 3, 0, &done), ERROR_NETNAME_DELETED) << "the whole drive, not only the file";
  EXPECT_EQ(DosFileLocks(b, nullptr, &two), ERROR_NETNAME_DELETED) << "no lock is asked for, or waited for";
  char got[4] = {};
  // Reads still work after the loss, so the file itself can show that the refused write did not
  // reach it: "new" here would mean it had.
  EXPECT_EQ(DosReadAt(a, got, 3, 0, &done), NO_ERROR);
  EXPECT_EQ(std::string(got, done), "old") << "no byte was written after the loss";
  EXPECT_EQ(DosFileLocks(a, &one, nullptr), NO_ERROR) << "unlocks still give back what the server holds";
  EXPECT_EQ(DosWrite(1, "", 0, &done), NO_ERROR) << "the console is no file of the drive";
  EXPECT_EQ(DosClose(a), NO_ERROR);
  EXPECT_EQ(DosClose(b), NO_ERROR);
}

TEST_F(LostLocks, ReadsWritesAndClosesThatAnswerLostCountAsALoss) {
  const qrv_fault_op ops[] = {QRV_OP_READ, QRV_OP_WRITE, QRV_OP_CLOSE};
  for (qrv_fault_op op : ops) {
    SCOPED_TRACE(static_cast<int>(op));
    // Without this, the loss of the round before would still be recorded, and the check for a
    // recorded loss would pass whatever this round's call did.
    qrv_handle_lost_reset();
    HFILE h = open_rw(dir_ + "c.dat");
    char byte = 'x';
    uint32_t done = 0;
    fail_next(op, ERROR_NETNAME_DELETED);
    if (op == QRV_OP_READ) {
      EXPECT_EQ(DosReadAt(h, &byte, 1, 0, &done), ERROR_NETNAME_DELETED);
    } else if (op == QRV_OP_WRITE) {
      EXPECT_EQ(DosWriteAt(h, &byte, 1, 0, &done), ERROR_NETNAME_DELETED);
    } else {
      EXPECT_EQ(DosClose(h), ERROR_NETNAME_DELETED);
      // The write check below needs an open handle, so the file is opened again. That also shows
      // that an open still succeeds after a loss.
      h = open_rw(dir_ + "c.dat");
    }
    EXPECT_NE(qrv_handle_lost(), nullptr);
    // The armed fault answered one call and is used up, so this refusal comes from the recorded
    // loss.
    EXPECT_EQ(DosWriteAt(h, &byte, 1, 0, &done), ERROR_NETNAME_DELETED);
    DosClose(h);
  }
}

// The lock file's counter of entry 0 as the file holds it.
int16_t counter(const std::string& lock) { return get16(lock, 4 + 16); }

TEST_F(LostLocks, ATicketComesOnlyFromACounterReadAndWrittenBack) {
  // One entry with no opens and its counter at 100, and no users attached.
  write_lock(lock_file_bytes({{"occur", 0, 100}}, 0));
  recfile rf;
  rf.name = "occur";
  rf.dir = dir_.c_str();
  // Registered, so that each ticket reads the counter and nothing else.
  ASSERT_EQ(lock_register(&rf, 0), 0);
  // The seed is set far from the counter's 100, so a number wrongly taken from it would stand out.
  // The local copy shows later whether a failed ticket moved it.
  int16_t seed = ticket_seed = 5000;
  // The counter's present value is handed out and one more is stored: 100 is answered and 101
  // stays in the file.
  EXPECT_EQ(reccmd('t', &rf, 0), 100);
  EXPECT_EQ(rec_status, 0);
  EXPECT_EQ(counter(read_lock()), 101);

  // The counter's read fails: no number from the seed in its place.
  fail_next(QRV_OP_READ, ERROR_READ_FAULT);
  EXPECT_EQ(reccmd('t', &rf, 0), 0);
  EXPECT_EQ(rec_status, STATUS_NO_TICKET);
  EXPECT_EQ(ticket_seed, seed) << "the seed is for a file without an entry only";
  EXPECT_EQ(counter(read_lock()), 101);

  // Its write back fails twice (each write is made again once).
  struct Twice {
    static uint16_t fn(qrv_fault_op op, const char*, void* user) {
      int* left = static_cast<int*>(user);
      // Answering 0 lets the call go through. Reads and locks are not touched, so the ticket gets
      // as far as writing the counter back.
      if (op != QRV_OP_WRITE || *left <= 0) return 0;
      --*left;
      return ERROR_WRITE_FAULT;
    }
  };
  // A single failure would be hidden by the second attempt, so both must fail. The callback counts
  // down through a pointer to this local, so the fault has to be cleared before the test returns.
  int left = 2;
  qrv_fault_callback(&Twice::fn, &left);
  EXPECT_EQ(reccmd('t', &rf, 0), 0);
  EXPECT_EQ(rec_status, STATUS_NO_TICKET);
  qrv_fault_clear();
  EXPECT_EQ(counter(read_lock()), 101);

  // Another program keeps the write byte past the lock-wait limit.
  HelperProgram other;
  ASSERT_TRUE(other.start());
  ASSERT_EQ(other.cmd("file 0 " + dir_ + " occur"), "0");
  ASSERT_EQ(other.cmd("wb 0"), "0");
  qrv_set_lock_wait_ms(50);
  EXPECT_EQ(reccmd('t', &rf, 0), 0);
  // A busy byte has its own status, which lets a caller tell another program at work from a
  // counter that could not be read or written.
  EXPECT_EQ(rec_status, STATUS_IN_USE);
  qrv_set_lock_wait_ms(0);
  EXPECT_EQ(ticket_seed, seed);
  other.stop();
  // None of the three failed attempts used up a number, so the next ticket is the 101 that was
  // left in the file.
  EXPECT_EQ(reccmd('t', &rf, 0), 101);
  EXPECT_EQ(rec_status, 0);
  lock_deregister(&rf);
}

TEST_F(LostLocks, ALostLockFileHandleIsNotWaitedForAndWritesNothing) {
  write_lock(lock_file_bytes({{"occur", 0, 7}}, 0));
  recfile rf;
  rf.name = "occur";
  rf.dir = dir_.c_str();
  EXPECT_EQ(reccmd('t', &rf, 0), 7);
  // Taken after the first ticket, so it already holds the raised counter and anything that ticket
  // changed in the user count.
  const std::string before = read_lock();
  ticket_seed = 5000;
  fail_next(QRV_OP_LOCK, ERROR_NETNAME_DELETED);
  // With a limit of a minute, code that took the loss for a busy lock would stall here visibly.
  qrv_set_lock_wait_ms(60000);
  EXPECT_EQ(reccmd('t', &rf, 0), 0) << "answered at once, not after the lock-wait limit";
  qrv_set_lock_wait_ms(0);
  EXPECT_EQ(rec_status, STATUS_NO_TICKET);
  EXPECT_EQ(ticket_seed, 5000) << "no ticket from the seed either";
  lock_release_all();
  EXPECT_EQ(read_lock(), before) << "not even the user count is written back";
}

#if defined(CARDLIN_BIN) && defined(QRVCHECK_BIN)
// CARDLIN's early ends, each on a fresh data directory.
class CardlinCounts : public LostLocks {
 protected:
  void SetUp() override {
    LostLocks::SetUp();
    ASSERT_EQ(make_data_dir(dir_.c_str()), 0) << qrv_schema_error();
    // The fixture reads the lock file under its lower-case name, so the new file is renamed before
    // any count is looked at.
    ASSERT_EQ(std::rename((dir_ + "QUORVEN.LOK").c_str(), (dir_ + "quorven.lok").c_str()), 0);
  }
  int run(const std::string& args, const std::string& input, std::string* out) {
    const std::string log = dir_ + "run.out", in = dir_ + "run.in";
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the program starts. An empty input gives end of file at the first read.
    std::ofstream(in) << input;
    int st = std::system(("'" + std::string(CARDLIN_BIN) + "' " + args + " <'" + in + "' >'" + log + "' 2>&1").c_str());
    std::ifstream f(log);
    *out = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // A program ended by a signal answers -1, which matches none of the expected exit codes.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Quotes a path for the shell that std::system starts. The text must not contain a single quote
  // itself.
  std::string q(const std::string& s) { return "'" + s + "'"; }
};

TEST_F(CardlinCounts, EveryEarlyEndGivesBackWhatItRegistered) {
  const std::string sample = CARDLIN_SAMPLE;
  struct Case {
    const char* what;
    std::string args;
    const char* input;
    int exit_code;
  } cases[] = {
      {"a missing header file", q(sample) + " " + q(dir_) + " , NULL " + q(dir_ + "no-header") + " N", "", 3},
      {"a missing source", q(dir_ + "no-source") + " " + q(dir_) + " , NULL NULL N", "", 4},
      {"answered N", q(sample) + " " + q(dir_), "N\n", 9},
      {"end of input at the question", q(sample) + " " + q(dir_), "", 9},
      {"a field list too long for the card", q(sample) + " " + q(dir_) + " , NULL NULL N", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This case has to stay last: the field list it writes remains in the directory and would be
    // there for any case after it.
    if (c.exit_code == 2) {
      // A directry.QRV naming more fields than the card holds.
      std::string names;
      // Each name takes 8 bytes with its closing zero, so 30 names make 240, and one more zero
      // ends the list. The zero is added as a counted string because a plain "\0" literal would
      // append nothing.
      for (int i = 0; i < 30; ++i) names += "namekey" + std::string(1, '\0');
      std::ofstream(dir_ + "directry.QRV", std::ios::binary) << names << std::string(1, '\0');
    }
    const std::string before = read_lock();
    std::string out;
    EXPECT_EQ(run(c.args, c.input, &out), c.exit_code) << out;
    EXPECT_EQ(users(), 0) << out;
    for (int e = 0; e < 3; ++e) EXPECT_EQ(open_count(e), 0) << "entry " << e;
    // Comparing the whole file also catches a change outside the counts checked above.
    EXPECT_EQ(read_lock(), before);
  }
  // Three such ends leave nothing that keeps an exclusive load out.
  std::remove((dir_ + "directry.QRV").c_str());
  ASSERT_EQ(make_data_dir(dir_.c_str()), 0);
  std::string out;
  // An exclusive load is refused while another open is counted, so its success shows that no count
  // was left behind.
  EXPECT_EQ(run("--exclusive " + q(sample) + " " + q(dir_) + " , NULL NULL N", "", &out), 0) << out;
}

TEST_F(CardlinCounts, ARefusalSaysWhoHoldsTheFilesAndTheRepairResetsADeadProgramsCounts) {
  const std::string sample = CARDLIN_SAMPLE;
  const std::string load = "--exclusive " + q(sample) + " " + q(dir_) + " , NULL NULL N";
  HelperProgram other;
  ASSERT_TRUE(other.start());
  ASSERT_EQ(other.cmd("file 0 " + dir_ + " directry"), "0");
  ASSERT_EQ(other.cmd("reg 0 0"), "0");
  std::string out;
  // Exit code 2 also stands for a field list that is too long, so the message is checked as well.
  EXPECT_EQ(run(load, "", &out), 2) << out;
  EXPECT_NE(out.find("Target Directory open error:99"), std::string::npos) << out;
  EXPECT_NE(out.find("a program that has them is running"), std::string::npos) << out;

  // Killed: its counts stay, and the hint says how to reset them.
  other.kill_now();
  ASSERT_EQ(users(), 1);
  ASSERT_EQ(open_count(0), 1);
  EXPECT_EQ(run(load, "", &out), 2) << out;
  EXPECT_NE(out.find("none of them is running"), std::string::npos) << out;
  EXPECT_NE(out.find("qrvcheck --repair"), std::string::npos) << out;
  // The one user left is the killed helper; a load that kept its own place would make it 2.
  EXPECT_EQ(users(), 1) << "the refused load gave back its own place";

  const std::string repair = "'" + std::string(QRVCHECK_BIN) + "' --repair " + q(dir_) + " >'" + dir_ + "r.out' 2>&1";
  EXPECT_EQ(std::system(repair.c_str()), 0);
  std::ifstream f(dir_ + "r.out");
  const std::string said((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("reset to 0"), std::string::npos) << said;
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(open_count(0), 0);
  // The same command that was refused twice now succeeds, and the only change in between is the
  // repair.
  EXPECT_EQ(run(load, "", &out), 0) << out;
  EXPECT_EQ(users(), 0);
}

TEST_F(CardlinCounts, TheRepairKeepsTheCountsOfARunningProgram) {
  HelperProgram other;
  ASSERT_TRUE(other.start());
  ASSERT_EQ(other.cmd("file 0 " + dir_ + " occur"), "0");
  ASSERT_EQ(other.cmd("reg 0 0"), "0");
  // Read after the helper has registered, so an unchanged file means that its user and open counts
  // are still there.
  const std::string before = read_lock();
  const std::string repair = "'" + std::string(QRVCHECK_BIN) + "' --repair " + q(dir_) + " >/dev/null 2>&1";
  EXPECT_NE(std::system(repair.c_str()), 0) << "refused while a program is attached";
  EXPECT_EQ(read_lock(), before);
  other.stop();
}
#endif

}  // namespace
