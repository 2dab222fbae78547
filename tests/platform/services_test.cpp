// Disk information, the directory search, the date and the keyboard.
#include <unistd.h>

#include "platform/internal.h"
#include "tests/platform/platform_fixture.h"

namespace {

using DiskInfo = PlatformDir;
using FindFiles = PlatformDir;
using Clock = PlatformDir;
using Keys = PlatformDir;

// Reads the little-endian counts that DosQFSInfo leaves in a raw byte buffer. The tests around it
// call the disk, search, date and keyboard services and check return codes together with what was
// written to the caller's buffers. The clock is steered through QRV_TODAY, the keyboard through a
// pipe given to qrv_kbd_input, and the searches through files made in the scratch directory.
uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(DiskInfo, LevelOneFillsEighteenBytesThatMultiplyWithinSignedThirtyTwoBits) {
  // Four spare bytes filled with 0xEE sit behind the 18 that are passed, so a write past the end
  // shows at info[18].
  unsigned char info[FSALLOCATE_BYTES + 4];
  memset(info, 0xEE, sizeof info);
  ASSERT_EQ(DosQFSInfo(1, FSINFO_LEVEL_ALLOCATION, info, FSALLOCATE_BYTES), NO_ERROR);
  EXPECT_EQ(info[18], 0xEE) << "nothing past the 18 bytes";
  uint64_t per_unit = u32(info + 4);
  uint64_t units = u32(info + 8);
  uint64_t avail = u32(info + 12);
  uint64_t sector = static_cast<uint64_t>(info[16] | info[17] << 8);
  EXPECT_GT(sector, 0u);
  EXPECT_GT(per_unit, 0u);
  EXPECT_LE(avail, units);
  // The product is formed in 64 bits, so an overflow cannot hide itself. A caller that multiplies
  // the three values in signed 32-bit arithmetic then stays in range.
  EXPECT_LE(sector * per_unit * units, static_cast<uint64_t>(INT32_MAX));
  EXPECT_EQ(DosQFSInfo(0, FSINFO_LEVEL_ALLOCATION, info, FSALLOCATE_BYTES), NO_ERROR) << "current drive";
  EXPECT_EQ(DosQFSInfo(1, 2, info, FSALLOCATE_BYTES), ERROR_INVALID_LEVEL);
  // One byte less than the level needs is refused.
  EXPECT_EQ(DosQFSInfo(1, FSINFO_LEVEL_ALLOCATION, info, 17), ERROR_BUFFER_OVERFLOW);
}

// A block is split into 512-byte sectors, 4096 giving 8 per unit, and the unit counts are then cut
// so that the bytes fit 31 bits. For 4096-byte units the limit is 524287, as 524287 * 4096 =
// 2147479552 while one more unit makes 2^31. For 1 MiB units it is 2047. A left of -1 sets no cap;
// 10000 leaves room for 2 whole units of 4096.
TEST(FsAllocation, BigDisksClampInsteadOfOverflowing) {
  struct Case {
    uint64_t block_bytes, blocks, avail;
    int64_t left;
    uint32_t per_unit, units, units_avail;
    uint16_t sector;
  } cases[] = {
      // 4 KiB blocks, 1000 blocks, 250 free.
      {4096, 1000, 250, -1, 8, 1000, 250, 512},
      // 16 TiB disk with 8 TiB free: at most 2^31-1 bytes in each count.
      {4096, 1ull << 32, 1ull << 31, -1, 8, 524287, 524287, 512},
      // Blocks smaller than a sector.
      {256, 100, 40, -1, 1, 100, 40, 256},
      // The fault hook's full disk caps what is free.
      {4096, 1000, 900, 10000, 8, 1000, 2, 512},
      // Absurd counts do not wrap 64 bits either.
      {1ull << 20, ~0ull, ~0ull, -1, 2048, 2047, 2047, 512},
  };
  for (const Case& c : cases) {
    qrv_platform::FsAllocation a = qrv_platform::fs_allocation(c.block_bytes, c.blocks, c.avail, c.left);
    EXPECT_EQ(a.sectors_per_unit, c.per_unit) << c.block_bytes << " " << c.blocks;
    EXPECT_EQ(a.units, c.units) << c.block_bytes << " " << c.blocks;
    EXPECT_EQ(a.units_available, c.units_avail) << c.block_bytes << " " << c.blocks;
    EXPECT_EQ(a.bytes_per_sector, c.sector);
    int64_t free_bytes = static_cast<int64_t>(a.bytes_per_sector) * a.sectors_per_unit * a.units_available;
    // The value survives the cast only if it fits a signed 32-bit integer.
    EXPECT_EQ(static_cast<int32_t>(free_bytes), free_bytes) << "32-bit callers see no negative room";
  }
}

TEST_F(FindFiles, OrdinaryFilesOfADirectoryAndTheirSizes) {
  make_file("Arch/OCCUR.ASC", std::string(10, 'a'));
  make_file("Arch/notes.flt", std::string(20, 'n'));
  make_file("Arch/.hidden", std::string(40, 'h'));
  std::filesystem::create_directories(host("Arch/SUBDIR"));
  // HDIR_CREATE asks for a new search handle, which DosFindFirst stores here for the later calls.
  HDIR hd = HDIR_CREATE;
  FILEFINDBUF buf;
  uint16_t count = 1;
  std::vector<std::string> names;
  uint64_t total = 0;
  uint16_t rc = DosFindFirst("A:\\ARCH\\*.*", &hd, FILE_NORMAL, &buf, sizeof buf, &count, 0);
  while (rc == NO_ERROR) {
    EXPECT_EQ(count, 1);
    names.push_back(buf.achName);
    EXPECT_EQ(buf.cchName, strlen(buf.achName));
    total += buf.cbFile;
    // count is the number of entries wanted on the way in and the number found on the way out, so
    // it is set again before each call.
    count = 1;
    rc = DosFindNext(hd, &buf, sizeof buf, &count);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(DosFindClose(hd), NO_ERROR);
  // The search order is not part of the check. Sorting by byte value puts capitals before small
  // letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OCCUR.ASC", "notes.flt"}));
  // 10 + 20; the hidden file would have added 40.
  EXPECT_EQ(total, 30u);
  EXPECT_EQ(DosFindClose(hd), ERROR_INVALID_HANDLE);
}

TEST_F(FindFiles, PatternsAttributesAndMissingDirectories) {
  make_file("Arch/OCCUR.ASC", "1");
  make_file("Arch/OCCUR", "2");
  make_file("Arch/keyword.asc", "3");
  std::filesystem::create_directories(host("Arch/SUB"));
  // Runs a whole search and returns the code of the first call, not the one that ended the loop.
  // Names are appended to out, so the caller clears it between searches. The handle is closed only
  // if the first call succeeded.
  auto find = [](const char* pattern, uint16_t attr, std::vector<std::string>* out) {
    HDIR hd = HDIR_CREATE;
    FILEFINDBUF buf;
    uint16_t count = 1;
    uint16_t rc = DosFindFirst(pattern, &hd, attr, &buf, sizeof buf, &count, 0);
    uint16_t first = rc;
    while (rc == NO_ERROR) {
      out->push_back(buf.achName);
      count = 1;
      rc = DosFindNext(hd, &buf, sizeof buf, &count);
    }
    if (first == NO_ERROR) DosFindClose(hd);
    std::sort(out->begin(), out->end());
    return first;
  };
  std::vector<std::string> got;
  EXPECT_EQ(find("A:\\ARCH\\*.ASC", FILE_NORMAL, &got), NO_ERROR);
  EXPECT_EQ(got, (std::vector<std::string>{"OCCUR.ASC", "keyword.asc"}));
  got.clear();
  // The pattern also matches OCCUR, which has no dot at all, and forward slashes and small letters
  // are accepted in the path.
  EXPECT_EQ(find("a:/arch/occur.*", FILE_NORMAL, &got), NO_ERROR);
  EXPECT_EQ(got, (std::vector<std::string>{"OCCUR", "OCCUR.ASC"}));
  got.clear();
  EXPECT_EQ(find("A:\\ARCH\\?UB", FILE_DIRECTORY, &got), NO_ERROR);
  EXPECT_EQ(got, (std::vector<std::string>{"SUB"}));
  got.clear();
  // These three failures must add no names, because got is not cleared again before the last
  // search expects a single entry.
  EXPECT_EQ(find("A:\\ARCH\\*.TMP", FILE_NORMAL, &got), ERROR_NO_MORE_FILES);
  EXPECT_EQ(find("A:\\NOPE\\*.*", FILE_NORMAL, &got), ERROR_PATH_NOT_FOUND);
  // The fixture maps only drive A:.
  EXPECT_EQ(find("Q:\\*.*", FILE_NORMAL, &got), ERROR_INVALID_DRIVE);
  ASSERT_EQ(chdir(host("Arch").c_str()), 0);
  EXPECT_EQ(find("KEY*", FILE_NORMAL, &got), NO_ERROR) << "relative to the current directory";
  EXPECT_EQ(got, (std::vector<std::string>{"keyword.asc"}));
}

// Weekdays count from Sunday as 0: 1989-12-31 was a Sunday, 2024-02-29 a Thursday (4). A date
// without a time means midnight.
TEST_F(Clock, TodayFromTheEnvironment) {
  struct Case {
    const char* today;
    uint16_t rc;
    uint16_t year;
    uint8_t month, day, weekday, hours, minutes, seconds;
  } cases[] = {
      {"1989-12-31", NO_ERROR, 1989, 12, 31, 0, 0, 0, 0},
      {"2024-02-29T13:45:10", NO_ERROR, 2024, 2, 29, 4, 13, 45, 10},
      {"2000-03-01", NO_ERROR, 2000, 3, 1, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    setenv("QRV_TODAY", c.today, 1);
    DATETIME dt;
    ASSERT_EQ(DosGetDateTime(&dt), c.rc) << c.today;
    EXPECT_EQ(dt.year, c.year) << c.today;
    EXPECT_EQ(dt.month, c.month) << c.today;
    EXPECT_EQ(dt.day, c.day) << c.today;
    EXPECT_EQ(dt.weekday, c.weekday) << c.today;
    EXPECT_EQ(dt.hours, c.hours) << c.today;
    EXPECT_EQ(dt.minutes, c.minutes) << c.today;
    EXPECT_EQ(dt.seconds, c.seconds) << c.today;
  }
  // The forms refused are a leap day in a common year, month 13, a two-digit year, hour 24,
  // slashes, the year 1979 and a time without seconds.
  for (const char* bad : {"2023-02-29", "1989-13-01", "89-12-31", "1989-12-31T24:00:00", "1989/12/31", "1979-12-31",
                          "1989-12-31T10:00"}) {
    setenv("QRV_TODAY", bad, 1);
    DATETIME dt;
    EXPECT_EQ(DosGetDateTime(&dt), ERROR_INVALID_PARAMETER) << bad;
    // Even with an error code the structure is filled, so a caller that ignores the code still
    // gets a usable date.
    EXPECT_GE(dt.year, 2020) << "the host clock fills in: " << bad;
  }
  unsetenv("QRV_TODAY");
  DATETIME dt;
  EXPECT_EQ(DosGetDateTime(&dt), NO_ERROR);
  EXPECT_GE(dt.month, 1);
  EXPECT_LE(dt.month, 12);
}

TEST_F(Keys, PipedInputThenEndOfInputEveryTime) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], " y", 2), 2);
  // With the write end closed, reads past the two bytes meet end of file instead of blocking.
  close(fds[1]);
  qrv_kbd_input(fds[0]);
  KBDKEYINFO key;
  ASSERT_EQ(KbdCharIn(&key, IO_WAIT, 0), NO_ERROR);
  EXPECT_EQ(key.chChar, ' ');
  // This bit is set when a key was delivered; with no key the whole status is 0, as the next test
  // shows.
  EXPECT_EQ(key.fbStatus & 0x40, 0x40);
  ASSERT_EQ(KbdCharIn(&key, IO_WAIT, 0), NO_ERROR);
  EXPECT_EQ(key.chChar, 'y');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KbdCharIn(&key, IO_WAIT, 0), ERROR_HANDLE_EOF);
  close(fds[0]);
}

TEST_F(Keys, NoWaitWithNothingWaitingAndBadArguments) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  qrv_kbd_input(fds[0]);
  KBDKEYINFO key;
  // A leftover value, to prove that a call without a key clears the character.
  key.chChar = 'x';
  // No key is not an error here: the return code is NO_ERROR, and fbStatus tells the caller
  // whether chChar counts.
  ASSERT_EQ(KbdCharIn(&key, IO_NOWAIT, 0), NO_ERROR);
  EXPECT_EQ(key.fbStatus, 0) << "no key";
  EXPECT_EQ(key.chChar, 0);
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  ASSERT_EQ(KbdCharIn(&key, IO_NOWAIT, 0), NO_ERROR);
  EXPECT_EQ(key.chChar, 'q');
  EXPECT_EQ(KbdCharIn(&key, IO_WAIT, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(KbdCharIn(nullptr, IO_WAIT, 0), ERROR_INVALID_PARAMETER);
  close(fds[1]);
  EXPECT_EQ(KbdCharIn(&key, IO_NOWAIT, 0), ERROR_HANDLE_EOF) << "a closed pipe is readable: end of input";
  close(fds[0]);
}

}  // namespace
