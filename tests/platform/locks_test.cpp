// Byte-range locks with DOS meaning: within one handle, between handles of
// one process, and between two real processes.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/platform_fixture.h"

namespace {

using Locks = PlatformDir;

// Builds the byte ranges that lock and unlock hand to DosFileLocks, whose second argument names
// the range to release and whose third names the range to take. The tests open one 40-byte file
// several times and read the rules off the return codes: an overlap is refused whoever holds it,
// and a release must come from the holding handle with the same range. The two-process tests fork
// a child and step it through a pair of pipes, so that both sides act in a fixed order.
FILELOCK range(int32_t offset, int32_t length) {
  FILELOCK l;
  l.lOffset = offset;
  l.lRange = length;
  return l;
}

uint16_t lock(HFILE h, int32_t offset, int32_t length) {
  FILELOCK l = range(offset, length);
  return DosFileLocks(h, nullptr, &l);
}

uint16_t unlock(HFILE h, int32_t offset, int32_t length) {
  FILELOCK l = range(offset, length);
  return DosFileLocks(h, &l, nullptr);
}

class LockFile : public Locks {
 protected:
  // The base SetUp must run first, because make_file writes below the root_ that it creates.
  void SetUp() override {
    Locks::SetUp();
    make_file("QUORVEN.LOK", std::string(40, '\0'));
  }
};

// Ranges are half-open: offset 10 with length 5 holds bytes 10 to 14. So 14 and the range 8 to 10
// collide with it, while 15 and 9 do not.
TEST_F(LockFile, OverlapFailsAlsoThroughTheSameHandle) {
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &h), NO_ERROR);
  EXPECT_EQ(lock(h, 10, 5), NO_ERROR);
  EXPECT_EQ(lock(h, 10, 5), ERROR_LOCK_VIOLATION) << "same range, same handle";
  EXPECT_EQ(lock(h, 14, 1), ERROR_LOCK_VIOLATION) << "overlapping the last byte";
  EXPECT_EQ(lock(h, 8, 3), ERROR_LOCK_VIOLATION) << "overlapping the first byte";
  EXPECT_EQ(lock(h, 15, 1), NO_ERROR) << "adjacent";
  EXPECT_EQ(lock(h, 9, 1), NO_ERROR) << "adjacent below";
  // Far beyond the end of the file, as item locks are.
  EXPECT_EQ(lock(h, 1000000, 1), NO_ERROR);
  // The size is read through the host path, independently of the open handle.
  EXPECT_EQ(std::filesystem::file_size(host("QUORVEN.LOK")), 40u) << "locking never grows the file";
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(LockFile, OverlapFailsThroughAnotherHandleOfThisProcess) {
  HFILE a = 0;
  HFILE b = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &a), NO_ERROR);
  // The other spelling must reach the same file, or the two handles could not collide.
  ASSERT_EQ(open_rw("a:\\quorven.lok", &b), NO_ERROR);
  ASSERT_EQ(lock(a, 0, 4), NO_ERROR);
  EXPECT_EQ(lock(b, 2, 1), ERROR_LOCK_VIOLATION);
  // This is exactly the range held through a, so only the choice of handle can make the call fail.
  EXPECT_EQ(unlock(b, 0, 4), ERROR_LOCK_VIOLATION) << "an unlock must come from the holder";
  EXPECT_EQ(lock(b, 2, 1), ERROR_LOCK_VIOLATION) << "the failed unlock changed nothing";
  ASSERT_EQ(unlock(a, 0, 4), NO_ERROR);
  EXPECT_EQ(lock(b, 2, 1), NO_ERROR);
  EXPECT_EQ(DosClose(a), NO_ERROR);
  EXPECT_EQ(DosClose(b), NO_ERROR);
}

TEST_F(LockFile, UnlockMustNameExactlyAHeldRange) {
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &h), NO_ERROR);
  ASSERT_EQ(lock(h, 20, 4), NO_ERROR);
  // Neither a part of the held range nor a shifted one of equal length is accepted, and the failed
  // attempts leave the lock whole, as the exact unlock of 20 to 23 then shows.
  EXPECT_EQ(unlock(h, 20, 2), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(unlock(h, 21, 4), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(unlock(h, 30, 1), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(unlock(h, 20, 4), NO_ERROR);
  EXPECT_EQ(unlock(h, 20, 4), ERROR_LOCK_VIOLATION) << "already unlocked";
  // Unlock then lock in one call, as DOS allows.
  ASSERT_EQ(lock(h, 5, 1), NO_ERROR);
  FILELOCK un = range(5, 1);
  FILELOCK re = range(5, 1);
  // This succeeds only if the unlock is applied before the lock, since byte 5 is still held when
  // the call begins and even the same handle may not lock it twice.
  EXPECT_EQ(DosFileLocks(h, &un, &re), NO_ERROR);
  EXPECT_EQ(lock(h, 5, 1), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(LockFile, BadRangesAndHandles) {
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &h), NO_ERROR);
  EXPECT_EQ(lock(h, -1, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(lock(h, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(lock(h, 0, -5), ERROR_INVALID_PARAMETER);
  // The end, 2147483647 + 2147483647 = 4294967294, does not fit a signed 32-bit integer, so the
  // sum needs a wider type.
  EXPECT_EQ(lock(h, INT32_MAX, INT32_MAX), NO_ERROR) << "offset plus length past 2^31 is still a range";
  EXPECT_EQ(DosClose(h), NO_ERROR);
  // A closed handle and a number that was not opened here give the same error, ahead of any
  // judgement about the range.
  EXPECT_EQ(lock(h, 0, 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(lock(4000, 0, 1), ERROR_INVALID_HANDLE);
}

TEST_F(LockFile, ClosingAHandleEndsItsLocksEvenWithADuplicateOpen) {
  HFILE a = 0;
  HFILE other = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &a), NO_ERROR);
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &other), NO_ERROR);
  // 0xFFFF asks DosDupHandle for a new handle; another value would name the handle to be replaced.
  HFILE dup = 0xFFFF;
  ASSERT_EQ(DosDupHandle(a, &dup), NO_ERROR);
  ASSERT_NE(dup, a);
  ASSERT_EQ(lock(a, 7, 1), NO_ERROR);
  ASSERT_EQ(lock(dup, 8, 1), NO_ERROR);
  EXPECT_EQ(unlock(dup, 7, 1), ERROR_LOCK_VIOLATION) << "the duplicate holds none of a's locks";
  // Only a is closed. Byte 8, locked through dup, has to outlive it although both handles stem
  // from one open, and the third handle probes both bytes.
  ASSERT_EQ(DosClose(a), NO_ERROR);
  EXPECT_EQ(lock(other, 7, 1), NO_ERROR) << "a's lock ended with a";
  EXPECT_EQ(lock(other, 8, 1), ERROR_LOCK_VIOLATION) << "the duplicate's lock lives on";
  ASSERT_EQ(DosClose(dup), NO_ERROR);
  EXPECT_EQ(lock(other, 8, 1), NO_ERROR);
  EXPECT_EQ(DosClose(other), NO_ERROR);
}

// Runs `child` in a forked process that reports one byte per step through a
// pipe; the parent steps it by writing one byte into another pipe.
class TwoProcesses : public LockFile {
 protected:
  // up_ carries answers from child to parent and down_ carries steps from parent to child. Each
  // process closes the two ends it does not use; if the parent kept up_[1], next_answer would wait
  // forever for a child that died instead of seeing end of file.
  void start(void (*child)(int to_parent, int from_parent, const char* path)) {
    ASSERT_EQ(pipe(up_), 0);
    ASSERT_EQ(pipe(down_), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(up_[0]);
      close(down_[1]);
      child(up_[1], down_[0], "A:\\QUORVEN.LOK");
      // _exit leaves without running the exit handlers and stdio flushes inherited from the test
      // program.
      _exit(0);
    }
    close(up_[1]);
    close(down_[0]);
  }

  // Blocks until the child has said something, which is what orders the two processes. Answers are
  // whole two-byte return codes, so -1 for a short read or end of file cannot be mistaken for one.
  int next_answer() {
    uint16_t v = 0xFFFF;
    if (read(up_[0], &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return -1;
    return v;
  }

  void go() { ASSERT_EQ(write(down_[1], "g", 1), 1); }

  // Call this last, once the expected answers are read. Closing down_[1] before waitpid gives a
  // child still in wait_go an end of file, so it exits with 4 and the wait does not hang.
  void finish() {
    close(down_[1]);
    close(up_[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }


 public:
  // Public and static because the child functions are free functions. A failed step ends the child
  // with its own exit code, which finish reports as a test failure.
  static void say(int fd, uint16_t v) {
    if (write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(3);
  }
  static void wait_go(int fd) {
    char c;
    if (read(fd, &c, 1) != 1) _exit(4);
  }

 protected:
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Child: lock 10..13, wait, try 12 again (its own), wait, release by exiting.
void child_holds(int up, int down, const char* path) {
  HFILE h = 0;
  uint16_t action = 0;
  uint16_t rc = DosOpen(path, &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
  TwoProcesses::say(up, rc);
  TwoProcesses::say(up, lock(h, 10, 4));
  TwoProcesses::wait_go(down);
  TwoProcesses::say(up, unlock(h, 10, 4));
  // Keeps the child alive with its handle open while the parent tests the released range, so the
  // parent's success comes from the unlock and not from the process ending.
  TwoProcesses::wait_go(down);
}

TEST_F(TwoProcesses, AnotherProcessesRangeIsRefusedUntilItLetsGo) {
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &h), NO_ERROR);
  start(child_holds);
  ASSERT_EQ(next_answer(), NO_ERROR) << "child opened";
  ASSERT_EQ(next_answer(), NO_ERROR) << "child locked 10..13";
  EXPECT_EQ(lock(h, 12, 1), ERROR_LOCK_VIOLATION);
  // Bytes 0 to 99 enclose the child's 10 to 13, so a range that merely contains a foreign lock is
  // refused too.
  EXPECT_EQ(lock(h, 0, 100), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(unlock(h, 10, 4), ERROR_LOCK_VIOLATION) << "the child's lock is not ours to undo";
  EXPECT_EQ(lock(h, 14, 1), NO_ERROR);
  go();
  // The answer is sent after the child's unlock returned, so the next lock cannot race with it.
  EXPECT_EQ(next_answer(), NO_ERROR) << "child unlocked";
  EXPECT_EQ(lock(h, 12, 1), NO_ERROR);
  go();
  finish();
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

// Child: try the parent's range, report, wait, try again after the parent
// closed its handle.
void child_tries(int up, int down, const char* path) {
  HFILE h = 0;
  uint16_t action = 0;
  DosOpen(path, &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
  // Both answers come from lock, so the parent reads exactly two.
  TwoProcesses::say(up, lock(h, 0, 4));
  TwoProcesses::wait_go(down);
  TwoProcesses::say(up, lock(h, 0, 4));
}

TEST_F(TwoProcesses, AProcessesLocksEndWithItsHandle) {
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &h), NO_ERROR);
  ASSERT_EQ(lock(h, 0, 4), NO_ERROR);
  start(child_tries);
  EXPECT_EQ(next_answer(), ERROR_LOCK_VIOLATION);
  // The child got a copy of this handle through the fork and still has it open. The lock must end
  // with the parent's close all the same.
  ASSERT_EQ(DosClose(h), NO_ERROR);
  go();
  EXPECT_EQ(next_answer(), NO_ERROR);
  finish();
}

// A forked child inherits its parent's handles but not its locks: it may not
// undo them, and a range the parent holds is not the child's.
void child_inherits(int up, int down, const char* path) {
  (void)path;
  (void)down;
  HFILE inherited = 0;
  if (read(down, &inherited, sizeof inherited) != static_cast<ssize_t>(sizeof inherited)) _exit(5);
  // The expected answer is a lock violation and not an invalid handle: the child knows the handle
  // but does not own the lock.
  TwoProcesses::say(up, unlock(inherited, 30, 2));
}

TEST_F(TwoProcesses, ForkedChildDoesNotOwnItsParentsLocks) {
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\QUORVEN.LOK", &h), NO_ERROR);
  ASSERT_EQ(lock(h, 30, 2), NO_ERROR);
  start(child_inherits);
  // Sends the handle's value in place of the go byte, since the child function has no other way to
  // learn it.
  ASSERT_EQ(write(down_[1], &h, sizeof h), static_cast<ssize_t>(sizeof h));
  EXPECT_EQ(next_answer(), ERROR_LOCK_VIOLATION);
  finish();
  EXPECT_EQ(lock(h, 31, 1), ERROR_LOCK_VIOLATION) << "still held by the parent";
  EXPECT_EQ(unlock(h, 30, 2), NO_ERROR);
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

}  // namespace
