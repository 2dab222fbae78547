// The OS file primitives, with a second real process holding locks.
#include "tests/lockfile/lockfile_fixture.h"

namespace {

// Checks the file calls under the lock layer: shared opening, seeking, reading, writing and
// byte-range locks. Each test works on a 22-byte lock file, a 4-byte head and one 18-byte entry,
// and opens it by its upper-case name. Where ownership of a range matters, a helper process opens
// the same file and reports what it can lock, since only another program can show that a lock is
// really held. Its handle numbers mean something only inside that process, so they go back to it
// as text.
class FileIo : public LockDir {
 protected:
  void SetUp() override {
    LockDir::SetUp();
    write_lock(std::string(22, '\0'));
    path_ = dir_ + "QUORVEN.LOK";
  }
  std::string path_;
};

TEST_F(FileIo, OpenSharedNeverCreates) {
  EXPECT_EQ(file_open_shared((dir_ + "MISSING.LOK").c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "MISSING.LOK"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "missing.lok"));
  EXPECT_EQ(file_open_shared(nullptr), -1);
  int h = file_open_shared(path_.c_str());
  ASSERT_GE(h, 0);
  int h2 = file_open_shared(path_.c_str());
  ASSERT_GE(h2, 0) << "deny-none: many opens at once";
  EXPECT_EQ(file_close(h2), 0);
  EXPECT_EQ(file_close(h), 0);
  EXPECT_NE(file_close(h), 0);
}

TEST_F(FileIo, ReadWriteAtExplicitOffsets) {
  int h = file_open_shared(path_.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(file_seek(h, 2, 0), 2);
  // Bytes 2 and 3 are the user count; two 0xff bytes read back as the signed 16-bit value -1 in
  // the last check.
  EXPECT_EQ(file_write(h, "\xff\xff", 2), 2);
  EXPECT_EQ(file_seek(h, 0, 0), 0);
  unsigned char buf[30] = {};
  EXPECT_EQ(file_read(h, buf, 30), 22) << "short at end of file";
  EXPECT_EQ(buf[2], 0xff);
  EXPECT_EQ(buf[3], 0xff);
  EXPECT_EQ(file_seek(h, -1, 0), -1);
  EXPECT_EQ(file_read(h, buf, -1), -1);
  EXPECT_EQ(file_read(-1, buf, 1), -1);
  EXPECT_EQ(file_close(h), 0);
  EXPECT_EQ(get16(read_lock(), 2), -1);
}

TEST_F(FileIo, TryLockOnOwnRangeAnswersZeroAndKeepsIt) {
  int h = file_open_shared(path_.c_str());
  ASSERT_GE(h, 0);
  // Nothing lies at offset 100 in a 22-byte file; a range can be locked without having any bytes.
  ASSERT_EQ(try_lock(h, 100, 1), 0);
  EXPECT_EQ(try_lock(h, 100, 1), 0) << "held by this program already";
  HelperProgram other;
  ASSERT_TRUE(other.start());
  std::string oh = other.cmd("fopen " + path_);
  ASSERT_NE(oh, "-1");
  EXPECT_EQ(other.cmd("try " + oh + " 100 1"), "33") << "still held after the second try_lock";
  // One unlock frees the range although try_lock succeeded twice, so locks are not counted.
  EXPECT_EQ(file_unlock(h, 100, 1), 0);
  EXPECT_EQ(other.cmd("try " + oh + " 100 1"), "0");
  EXPECT_EQ(file_close(h), 0);
}

TEST_F(FileIo, TryLockOnAnotherProgramsRangeChangesNothing) {
  HelperProgram other;
  ASSERT_TRUE(other.start());
  std::string oh = other.cmd("fopen " + path_);
  ASSERT_EQ(other.cmd("try " + oh + " 0 4"), "0");
  int h = file_open_shared(path_.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(try_lock(h, 0, 4), 33);
  // The held range covers bytes 0 to 3, so asking for byte 3 alone already collides.
  EXPECT_EQ(try_lock(h, 3, 1), 33) << "overlap";
  EXPECT_EQ(file_unlock(h, 0, 4), 33) << "not ours";
  EXPECT_EQ(other.cmd("try " + oh + " 0 4"), "0") << "the holder still holds it";
  EXPECT_EQ(other.cmd("unl " + oh + " 0 4"), "0");
  EXPECT_EQ(try_lock(h, 0, 4), 0);
  // Ranges past the end of the file are only locked, never read or written.
  EXPECT_EQ(try_lock(h, 5000, 1), 0);
  EXPECT_EQ(read_lock().size(), 22u);
  EXPECT_EQ(file_close(h), 0);
  // The handle's locks ended with it.
  EXPECT_EQ(other.cmd("try " + oh + " 0 4"), "0");
}

TEST_F(FileIo, NoLocksAvailableAnswersOne) {
  int h = file_open_shared(path_.c_str());
  ASSERT_GE(h, 0);
  // Makes one lock call fail with the injected error, so try_lock answers 1, distinct from the 33
  // for a range someone else holds.
  qrv_fault_fail(QRV_OP_LOCK, 1, ERROR_INVALID_FUNCTION);
  EXPECT_EQ(try_lock(h, 0, 4), 1);
  EXPECT_EQ(try_lock(h, 0, 4), 0) << "the injected answer was for one call";
  EXPECT_EQ(file_close(h), 0);
}

}  // namespace
