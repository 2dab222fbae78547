// Opening, reading, writing, moving the file pointer, duplicating handles,
// and the fault hook that other tests use to make a chosen call fail.
#include <cstring>

#include "tests/platform/platform_fixture.h"

namespace {

using Files = PlatformDir;
using FaultHook = PlatformDir;

// Reads from the file pointer to the end in pieces of up to 64 bytes. A failed read ends the loop
// just as the end of the file does, so an error shows only as missing text.
std::string read_all(HFILE h) {
  std::string out;
  char buf[64];
  for (;;) {
    uint32_t got = 0;
    if (DosRead(h, buf, sizeof buf, &got) != NO_ERROR || got == 0) break;
    out.append(buf, got);
  }
  return out;
}

TEST_F(Files, OpenFlagsTable) {
  make_file("EXISTS", "abc");
  struct Case {
    const char* path;
    uint16_t flag;
    uint16_t mode;
    uint16_t rc;
    // Compared only when the open succeeds.
    uint16_t action;
  } cases[] = {
      {"A:\\EXISTS", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE, NO_ERROR, FILE_EXISTED},
      {"A:\\exists", OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE, ERROR_OPEN_FAILED, 0},
      {"A:\\MISSING", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE, ERROR_FILE_NOT_FOUND, 0},
      {"A:\\NODIR\\MISSING", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE, ERROR_PATH_NOT_FOUND, 0},
      {"A:\\EXISTS", OPEN_ACTION_OPEN_IF_EXISTS, 3, ERROR_INVALID_ACCESS, 0},
      {"A:\\EXISTS", 0x0003, OPEN_ACCESS_READWRITE, ERROR_INVALID_PARAMETER, 0},
      {"A:\\", OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY, ERROR_ACCESS_DENIED, 0},
  };
  for (const Case& c : cases) {
    HFILE h = 0;
    uint16_t action = 0;
    // The share mode is the same for each case, so the table varies only the path, the action flag
    // and the access mode.
    uint16_t rc = DosOpen(c.path, &h, &action, 0, 0, c.flag, c.mode | OPEN_SHARE_DENYNONE, 0);
    EXPECT_EQ(rc, c.rc) << c.path << " flag " << c.flag;
    if (rc == NO_ERROR) {
      EXPECT_EQ(action, c.action) << c.path;
      EXPECT_EQ(DosClose(h), NO_ERROR);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(host("MISSING"))) << "a failed open creates nothing";
  // Still the three bytes of "abc": neither the successful open nor the refused ones truncated it.
  EXPECT_EQ(std::filesystem::file_size(host("EXISTS")), 3u);
}

TEST_F(Files, CreateWithSizeReadWriteAndSeek) {
  HFILE h = 0;
  uint16_t action = 0;
  // The initial size of 8 applies because the file is new; the bytes nobody writes are read back
  // as zeros further down.
  ASSERT_EQ(DosOpen("A:\\F.DAT", &h, &action, 8, 0, OPEN_ACTION_CREATE_IF_NEW,
                    OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0),
            NO_ERROR);
  EXPECT_EQ(action, FILE_CREATED);
  int64_t size = 0;
  ASSERT_EQ(DosQFileSize(h, &size), NO_ERROR);
  EXPECT_EQ(size, 8);
  uint32_t pos = 99;
  // Method 2 counts from the end and method 1 from the current position. The end is 8, "tail"
  // moves the pointer to 12, and -4 from there is 8 again.
  ASSERT_EQ(DosChgFilePtr(h, 0, 2, &pos), NO_ERROR);
  EXPECT_EQ(pos, 8u);
  uint32_t done = 0;
  ASSERT_EQ(DosWrite(h, "tail", 4, &done), NO_ERROR);
  EXPECT_EQ(done, 4u);
  ASSERT_EQ(DosChgFilePtr(h, -4, 1, &pos), NO_ERROR);
  EXPECT_EQ(pos, 8u);
  char buf[8] = {};
  ASSERT_EQ(DosRead(h, buf, sizeof buf, &done), NO_ERROR);
  EXPECT_EQ(done, 4u) << "a short read at end of file";
  EXPECT_EQ(std::string(buf, 4), "tail");
  // 12 - 20 would be -8, before the start of the file.
  EXPECT_EQ(DosChgFilePtr(h, -20, 1, &pos), ERROR_NEGATIVE_SEEK);
  ASSERT_EQ(DosChgFilePtr(h, 0, 1, &pos), NO_ERROR);
  EXPECT_EQ(pos, 12u) << "a refused seek leaves the pointer";
  ASSERT_EQ(DosWriteAt(h, "XY", 2, 0, &done), NO_ERROR);
  ASSERT_EQ(DosReadAt(h, buf, 3, 0, &done), NO_ERROR);
  // The third byte is a zero from the initial size. The explicit length is needed because a plain
  // literal would stop at that zero.
  EXPECT_EQ(std::string(buf, 3), std::string("XY\0", 3));
  ASSERT_EQ(DosChgFilePtr(h, 0, 1, &pos), NO_ERROR);
  EXPECT_EQ(pos, 12u) << "positioned I/O leaves the pointer";
  ASSERT_EQ(DosNewSize(h, 2), NO_ERROR);
  ASSERT_EQ(DosQFileSize(h, &size), NO_ERROR);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(DosBufReset(h), NO_ERROR);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  // A closed handle must be refused from then on, by a second close as well as by a read.
  EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRead(h, buf, 1, &done), ERROR_INVALID_HANDLE);
}

TEST_F(Files, AccessModesAreKept) {
  make_file("RO", "data");
  HFILE h = 0;
  uint16_t action = 0;
  ASSERT_EQ(DosOpen("A:\\RO", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY, 0), NO_ERROR);
  uint32_t done = 0;
  EXPECT_EQ(DosWrite(h, "x", 1, &done), ERROR_ACCESS_DENIED);
  // The refused write neither changed the contents nor moved the pointer: reading still starts at
  // the first byte.
  EXPECT_EQ(read_all(h), "data");
  EXPECT_EQ(DosClose(h), NO_ERROR);
  ASSERT_EQ(DosOpen("A:\\RO", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_WRITEONLY, 0), NO_ERROR);
  char c;
  EXPECT_EQ(DosRead(h, &c, 1, &done), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(DosClose(1), ERROR_ACCESS_DENIED) << "standard handles stay open";
}

TEST_F(Files, DuplicateSharesTheFilePointer) {
  make_file("D", "0123456789");
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\D", &h), NO_ERROR);
  // 0xFFFF asks for a new handle; another value names the handle to use.
  HFILE d = 0xFFFF;
  ASSERT_EQ(DosDupHandle(h, &d), NO_ERROR);
  uint32_t pos = 0;
  ASSERT_EQ(DosChgFilePtr(h, 4, 0, &pos), NO_ERROR);
  char c = 0;
  uint32_t done = 0;
  // The seek went through h and the read goes through d: offset 4 holds '4', so both share one
  // pointer.
  ASSERT_EQ(DosRead(d, &c, 1, &done), NO_ERROR);
  EXPECT_EQ(c, '4');
  ASSERT_EQ(DosClose(h), NO_ERROR);
  ASSERT_EQ(DosRead(d, &c, 1, &done), NO_ERROR);
  EXPECT_EQ(c, '5') << "the duplicate outlives the original";
  HFILE target = d;
  // Duplicating a handle onto itself succeeds and must leave it open, which the close below
  // proves.
  EXPECT_EQ(DosDupHandle(d, &target), NO_ERROR);
  EXPECT_EQ(DosClose(d), NO_ERROR);
  EXPECT_EQ(DosDupHandle(d, &target), ERROR_INVALID_HANDLE);
}

TEST_F(FaultHook, NthOpenFailsOnce) {
  make_file("F", "x");
  // The count starts here: the first open works, the second fails, and the third works because the
  // fault is spent. The failed open is counted too, which gives 3.
  qrv_fault_fail(QRV_OP_OPEN, 2, ERROR_SHARING_VIOLATION);
  HFILE h = 0;
  ASSERT_EQ(open_rw("A:\\F", &h), NO_ERROR);
  DosClose(h);
  EXPECT_EQ(open_rw("A:\\F", &h), ERROR_SHARING_VIOLATION);
  ASSERT_EQ(open_rw("A:\\F", &h), NO_ERROR);
  DosClose(h);
  EXPECT_EQ(qrv_fault_calls(QRV_OP_OPEN), 3u);
}

TEST_F(FaultHook, ShortWriteAndFullDisk) {
  HFILE h = 0;
  uint16_t action = 0;
  ASSERT_EQ(create_rw("A:\\OUT", &h, &action), NO_ERROR);
  uint32_t done = 0;
  // The second write from here takes only 3 of its 10 bytes and still answers NO_ERROR, so a
  // caller must compare the count.
  qrv_fault_short(QRV_OP_WRITE, 2, 3);
  ASSERT_EQ(DosWrite(h, "0123456789", 10, &done), NO_ERROR);
  EXPECT_EQ(done, 10u);
  ASSERT_EQ(DosWrite(h, "0123456789", 10, &done), NO_ERROR);
  EXPECT_EQ(done, 3u) << "the second write is short";

  // Room for 5 more bytes, shared by both kinds of write: "abc" takes 3, "defg" gets the remaining
  // 2, and "h" gets none. The gap up to offset 100 is not charged.
  qrv_fault_disk_full(5);
  ASSERT_EQ(DosWrite(h, "abc", 3, &done), NO_ERROR);
  EXPECT_EQ(done, 3u);
  ASSERT_EQ(DosWriteAt(h, "defg", 4, 100, &done), NO_ERROR);
  EXPECT_EQ(done, 2u);
  ASSERT_EQ(DosWrite(h, "h", 1, &done), NO_ERROR);
  EXPECT_EQ(done, 0u) << "nothing more fits";
  unsigned char info[FSALLOCATE_BYTES];
  ASSERT_EQ(DosQFSInfo(1, FSINFO_LEVEL_ALLOCATION, info, sizeof info), NO_ERROR);
  // Bytes 12 to 15 are the count of available units; their OR is zero only if all four are.
  EXPECT_EQ(info[12] | info[13] | info[14] | info[15], 0) << "no unit available on the full disk";
  EXPECT_EQ(DosClose(h), NO_ERROR);
  // The two bytes that fitted at offset 100 end the file at 102.
  EXPECT_EQ(std::filesystem::file_size(host("OUT")), 102u);

  // Counting starts anew, so 1 means the next write despite the five before it. The -1 below lifts
  // the limit on room, or the last write would come up short.
  qrv_fault_fail(QRV_OP_WRITE, 1, ERROR_WRITE_FAULT);
  qrv_fault_disk_full(-1);
  ASSERT_EQ(create_rw("A:\\OUT2", &h, &action), NO_ERROR);
  EXPECT_EQ(DosWrite(h, "x", 1, &done), ERROR_WRITE_FAULT);
  ASSERT_EQ(DosWrite(h, "x", 1, &done), NO_ERROR);
  EXPECT_EQ(done, 1u);
  DosClose(h);
}

// Returning 0 lets the call go on; another value becomes its answer. The path can be null, so it
// is tested before the search. user points to the caller's counter, which must live as long as the
// callback is installed.
uint16_t refuse_notes(qrv_fault_op op, const char* path, void* user) {
  ++*static_cast<int*>(user);
  if (op == QRV_OP_OPEN && path != nullptr && strstr(path, "NOTES") != nullptr) return ERROR_ACCESS_DENIED;
  if (op == QRV_OP_LOCK) return ERROR_LOCK_VIOLATION;
  return 0;
}

TEST_F(FaultHook, CallbackChoosesTheCall) {
  make_file("NOTES", "");
  make_file("OCCUR", "");
  int asked = 0;
  qrv_fault_callback(refuse_notes, &asked);
  HFILE h = 0;
  EXPECT_EQ(open_rw("A:\\NOTES", &h), ERROR_ACCESS_DENIED);
  ASSERT_EQ(open_rw("A:\\OCCUR", &h), NO_ERROR);
  FILELOCK l;
  l.lOffset = 0;
  l.lRange = 1;
  // The null is the range to unlock, so this only asks for a lock on the first byte.
  EXPECT_EQ(DosFileLocks(h, nullptr, &l), ERROR_LOCK_VIOLATION);
  qrv_fault_clear();
  EXPECT_EQ(DosFileLocks(h, nullptr, &l), NO_ERROR);
  // Two opens and one lock were asked about. The lock after the clear did not reach the callback.
  EXPECT_EQ(asked, 3);
  DosClose(h);
}

}  // namespace
