// Drive letters, current drive and directory, and DOS path resolution.
#include <sys/stat.h>

#include <fstream>

#include "platform/internal.h"
#include "tests/platform/platform_fixture.h"

namespace {

using DriveMap = PlatformDir;
using Paths = PlatformDir;

// Drive 0 means the current drive, 1 is A:, 3 is C:. The answer has no drive letter and no leading
// backslash, so a drive at its root gives an empty string, just as a failed call does: only *rc
// tells the two apart.
std::string cur_dir(uint16_t drive, uint16_t* rc) {
  char buf[512];
  uint16_t len = sizeof buf;
  *rc = DosQCurDir(drive, buf, &len);
  return *rc == NO_ERROR ? std::string(buf) : std::string();
}

TEST_F(DriveMap, CurrentDirectoryIsOnDriveCByDefault) {
  uint16_t drive = 0;
  uint32_t map = 0;
  ASSERT_EQ(DosQCurDisk(&drive, &map), NO_ERROR);
  EXPECT_EQ(drive, 3);
  // Drive n is bit n - 1 of the map: C: is number 3 and so bit 2, A: is bit 0 and B: is bit 1.
  EXPECT_EQ(map & (1u << 2), 1u << 2) << "C: is always mapped";
  EXPECT_EQ(map & 1u, 1u) << "A: mapped through QRV_DRIVE_A";
  EXPECT_EQ(map & 2u, 0u) << "B: not mapped";

  ASSERT_EQ(chdir(root_.c_str()), 0);
  uint16_t rc = 0;
  // C: is the host's own root here, so a scratch root of /tmp/q must come back as tmp\q: the first
  // slash dropped, the others turned into backslashes.
  std::string want = root_.substr(1);
  for (char& c : want) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(cur_dir(0, &rc), want);
  EXPECT_EQ(rc, NO_ERROR);
  EXPECT_EQ(cur_dir(3, &rc), want);
}

// A: and C: both name the scratch root, so the working directory lies on both. C: must win, and A:
// must then report its root although the same host directory is current through C:.
TEST_F(DriveMap, MappedCDriveAndOtherDrivesStartAtTheirRoot) {
  std::filesystem::create_directories(host("sub/deeper"));
  setenv("QRV_DRIVE_C", root_.c_str(), 1);
  ASSERT_EQ(chdir(host("sub/deeper").c_str()), 0);
  uint16_t drive = 0;
  uint32_t map = 0;
  ASSERT_EQ(DosQCurDisk(&drive, &map), NO_ERROR);
  EXPECT_EQ(drive, 3) << "C: wins over A: on the same directory";
  uint16_t rc = 0;
  EXPECT_EQ(cur_dir(0, &rc), "sub\\deeper");
  // A: is mapped to the same directory but is not the current drive.
  EXPECT_EQ(cur_dir(1, &rc), "");
  EXPECT_EQ(rc, NO_ERROR);
}

TEST_F(DriveMap, WorkingDirectoryOutsideCIsOnTheDriveHoldingIt) {
  std::filesystem::create_directories(host("data/x"));
  std::filesystem::create_directories(host("cdrive"));
  setenv("QRV_DRIVE_C", host("cdrive").c_str(), 1);
  setenv("QRV_DRIVE_D", host("data").c_str(), 1);
  ASSERT_EQ(chdir(host("data/x").c_str()), 0);
  uint16_t drive = 0;
  uint32_t map = 0;
  ASSERT_EQ(DosQCurDisk(&drive, &map), NO_ERROR);
  // A: at the scratch root holds data/x too, but D: is expected: its directory is the deeper of
  // the two.
  EXPECT_EQ(drive, 4);
  uint16_t rc = 0;
  EXPECT_EQ(cur_dir(0, &rc), "x");
  // A relative DOS path now resolves below D:\X.
  make_file("data/x/Here.txt", "h");
  char out[4096];
  // No drive and no leading backslash, so the name is looked up in x on D:. The answer carries the
  // host's spelling, Here.txt, not the caller's.
  ASSERT_EQ(dos_to_host_path("HERE.TXT", out, sizeof out, false), NO_ERROR);
  EXPECT_EQ(std::string(out), host("data/x/Here.txt"));
  EXPECT_EQ(cur_dir(3, &rc), "");
  // The host's root lies above the mapped directories, so no drive holds it and the current drive
  // falls back to C:. A lone backslash then resolves to the directory C: is mapped to.
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_EQ(DosQCurDisk(&drive, &map), NO_ERROR);
  EXPECT_EQ(drive, 3) << "held by no drive: C: at its root";
  EXPECT_EQ(cur_dir(0, &rc), "");
  ASSERT_EQ(dos_to_host_path("\\", out, sizeof out, false), NO_ERROR);
  EXPECT_EQ(std::string(out), host("cdrive"));
}

TEST_F(DriveMap, UnmappedDriveAnswersInvalidDrive) {
  // A mapping to a directory that does not exist counts as no mapping, so B: (2) must fail just
  // like Q: (17), which has none. 26 is the last letter, Z:, and 27 is past the alphabet.
  setenv("QRV_DRIVE_B", (root_ + "/does-not-exist").c_str(), 1);
  for (uint16_t d : {2, 17, 26, 27}) {
    uint16_t rc = 0;
    cur_dir(d, &rc);
    EXPECT_EQ(rc, ERROR_INVALID_DRIVE) << "drive " << d;
  }
  HFILE h = 0;
  // The same answer is wanted from the other calls that take a path or a drive number, for
  // absolute and drive-relative names alike, and also when the name is meant to be created.
  EXPECT_EQ(open_rw("Q:\\ANY", &h), ERROR_INVALID_DRIVE);
  EXPECT_EQ(open_rw("b:any", &h), ERROR_INVALID_DRIVE);
  unsigned char info[FSALLOCATE_BYTES];
  EXPECT_EQ(DosQFSInfo(17, FSINFO_LEVEL_ALLOCATION, info, sizeof info), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosMkDir("Q:\\NEW", 0), ERROR_INVALID_DRIVE);
  char out[64];
  EXPECT_EQ(dos_to_host_path("z:\\x", out, sizeof out, true), ERROR_INVALID_DRIVE);
}

TEST_F(DriveMap, CurDirTooSmallBufferTellsTheSizeNeeded) {
  std::filesystem::create_directories(host("abc"));
  setenv("QRV_DRIVE_C", root_.c_str(), 1);
  ASSERT_EQ(chdir(host("abc").c_str()), 0);
  char buf[2];
  uint16_t len = sizeof buf;
  // len is the buffer size on the way in and the size needed on the way out: "abc" and its
  // terminating zero make 4, and 2 were offered.
  EXPECT_EQ(DosQCurDir(0, buf, &len), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(len, 4);
}

// One table: a DOS path, whether it may name a file to create, the answer
// and the host path (relative to the scratch root) expected.
struct PathCase {
  const char* dos;
  // When true, the last component may be missing; the directories before it must still exist.
  bool for_create;
  int rc;
  // Null when the path must be refused; the output buffer must then stay as it was.
  const char* host;
};

TEST_F(Paths, ComponentsMatchWithoutRegardToCase) {
  make_file("Data/Occur", "x");
  make_file("Data/sub/NOTES", "n");
  // Both slashes separate, doubled separators and "." drop out, and ".." takes back one component.
  // A missing last component is "file not found"; a missing directory, or a file used as one, is
  // "path not found". Creating lifts only the first of these.
  const PathCase cases[] = {
      {"A:\\DATA\\OCCUR", false, NO_ERROR, "Data/Occur"},
      {"a:/data/occur", false, NO_ERROR, "Data/Occur"},
      {"A:\\Data/Sub\\notes", false, NO_ERROR, "Data/sub/NOTES"},
      {"A:\\\\DATA\\\\.\\OCCUR", false, NO_ERROR, "Data/Occur"},
      {"A:\\DATA\\SUB\\..\\OCCUR", false, NO_ERROR, "Data/Occur"},
      {"A:\\DATA\\", false, NO_ERROR, "Data"},
      {"A:\\DATA\\MISSING", false, ERROR_FILE_NOT_FOUND, nullptr},
      {"A:\\NODIR\\OCCUR", false, ERROR_PATH_NOT_FOUND, nullptr},
      {"A:\\DATA\\OCCUR\\X", false, ERROR_PATH_NOT_FOUND, nullptr},
      {"A:\\DATA\\NEWFILE", true, NO_ERROR, "Data/NEWFILE"},
      {"A:\\DATA\\occur", true, NO_ERROR, "Data/Occur"},
      {"A:\\NODIR\\NEW", true, ERROR_PATH_NOT_FOUND, nullptr},
      // ".." stops at the drive's root: the path cannot leave the mapping.
      {"A:\\..\\..\\..\\DATA\\OCCUR", false, NO_ERROR, "Data/Occur"},
  };
  for (const PathCase& c : cases) {
    // Filled afresh for each case, so a refused path that still writes to the buffer is caught.
    char out[4096] = "untouched";
    int rc = dos_to_host_path(c.dos, out, sizeof out, c.for_create);
    EXPECT_EQ(rc, c.rc) << c.dos;
    if (c.host != nullptr) {
      EXPECT_EQ(std::string(out), host(c.host)) << c.dos;
    } else {
      EXPECT_STREQ(out, "untouched") << c.dos;
    }
  }
}

// The three names differ only in case, so this needs a host file system that tells case apart.
// "abc" exists as spelled and wins. "aBC" matches none exactly, and ABC is the smallest of the
// three because capitals sort before small letters.
TEST_F(Paths, ExactSpellingWinsThenSmallestMatch) {
  make_file("d/abc", "1");
  make_file("d/ABC", "2");
  make_file("d/Abc", "3");
  char out[4096];
  ASSERT_EQ(dos_to_host_path("A:\\D\\abc", out, sizeof out, false), NO_ERROR);
  EXPECT_EQ(std::string(out), host("d/abc"));
  ASSERT_EQ(dos_to_host_path("A:\\D\\aBC", out, sizeof out, false), NO_ERROR);
  EXPECT_EQ(std::string(out), host("d/ABC"));
}

TEST_F(Paths, RelativePathsResolveAgainstTheCurrentDirectory) {
  make_file("work/Lists/OCCUR.LST", "l");
  ASSERT_EQ(chdir(host("work").c_str()), 0);
  char out[4096];
  ASSERT_EQ(dos_to_host_path("lists\\occur.lst", out, sizeof out, false), NO_ERROR);
  EXPECT_EQ(std::string(out), host("work/Lists/OCCUR.LST"));
  // Without a backslash after the colon the path starts at the current directory of C:, here work,
  // and not at the drive's root.
  ASSERT_EQ(dos_to_host_path("C:LISTS\\OCCUR.LST", out, sizeof out, false), NO_ERROR);
  EXPECT_EQ(std::string(out), host("work/Lists/OCCUR.LST"));
  // An absolute path on C: is the host's own absolute path.
  std::string abs = "C:" + host("work/lists/occur.lst");
  ASSERT_EQ(dos_to_host_path(abs.c_str(), out, sizeof out, false), NO_ERROR);
  EXPECT_EQ(std::string(out), host("work/Lists/OCCUR.LST"));
}

TEST_F(Paths, BadInputGivesAnError) {
  char out[16];
  // A single component of 300 characters is longer than a file name may be. It is passed as a name
  // to create, so that its absence cannot be the error reported.
  std::string long_name = "A:\\" + std::string(300, 'x');
  EXPECT_EQ(dos_to_host_path(long_name.c_str(), out, sizeof out, true), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(dos_to_host_path(nullptr, out, sizeof out, true), ERROR_INVALID_PARAMETER);
  make_file("a-rather-long-name", "");
  // The file exists, but its name alone is 18 characters and the buffer holds 16, so the result
  // cannot fit wherever the scratch root is.
  EXPECT_EQ(dos_to_host_path("A:\\A-RATHER-LONG-NAME", out, sizeof out, false), ERROR_BUFFER_OVERFLOW);
}

TEST_F(Paths, CreatingKeepsTheSpellingOfAnExistingMatch) {
  make_file("Data/Occur", "old contents");
  HFILE h = 0;
  uint16_t action = 0;
  // Creating must find Occur and truncate it. Opening the name as typed would leave OCCUR beside
  // it on a host that tells case apart.
  ASSERT_EQ(create_rw("A:\\DATA\\OCCUR", &h, &action), NO_ERROR);
  EXPECT_EQ(action, FILE_TRUNCATED);
  uint32_t done = 0;
  ASSERT_EQ(DosWrite(h, "new", 3, &done), NO_ERROR);
  ASSERT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(names_in("Data"), std::vector<std::string>{"Occur"});
  EXPECT_EQ(std::filesystem::file_size(host("Data/Occur")), 3u);

  ASSERT_EQ(create_rw("A:\\data\\NewOne.TXT", &h, &action), NO_ERROR);
  EXPECT_EQ(action, FILE_CREATED);
  ASSERT_EQ(DosClose(h), NO_ERROR);
  // With nothing to match, the new file takes the caller's spelling.
  EXPECT_EQ(names_in("Data"), (std::vector<std::string>{"NewOne.TXT", "Occur"}));

  ASSERT_EQ(DosMkDir("A:\\DATA\\QRVFSAVE", 0), NO_ERROR);
  // The host alone would allow a second directory in small letters; the match without regard to
  // case is what makes it a duplicate.
  EXPECT_EQ(DosMkDir("A:\\data\\qrvfsave", 0), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_directory(host("Data/QRVFSAVE")));
}

TEST_F(Paths, FopenAndSizeOfADosPath) {
  make_file("Dir/Text.ASC", "12345");
  FILE* f = qrv_fopen("A:\\DIR\\TEXT.ASC", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, f), 5u);
  fclose(f);
  f = qrv_fopen("A:\\DIR\\NEW.ASC", "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(std::filesystem::exists(host("Dir/NEW.ASC")));
  // Opening for writing may create the file but not the directory above it.
  EXPECT_EQ(qrv_fopen("A:\\NODIR\\X", "wb"), nullptr);
  int64_t size = -1;
  EXPECT_EQ(qrv_path_size("a:\\dir\\text.asc", &size), NO_ERROR);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(qrv_path_size("a:\\dir\\none", &size), ERROR_FILE_NOT_FOUND);
}

// A replacement is one rename: the old name never goes missing, and the
// new file keeps the old one's spelling and permission bits.
TEST_F(Paths, ReplaceFileRenamesOverTheOldOneAndKeepsItsPermissions) {
  make_file("D/Occur.i", "old");
  make_file("D/new.ri", "new");
  // The modes are set outright, so the umask has no say, and they differ: a plain rename would
  // leave the target with the new file's 0600.
  ASSERT_EQ(chmod(host("D/Occur.i").c_str(), 0660), 0);
  ASSERT_EQ(chmod(host("D/new.ri").c_str(), 0600), 0);
  EXPECT_EQ(qrv_replace_file("A:\\D\\NEW.RI", "A:\\D\\OCCUR.I"), NO_ERROR);
  EXPECT_EQ(names_in("D"), (std::vector<std::string>{"Occur.i"}));
  std::ifstream in(host("D/Occur.i"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  struct stat st;
  ASSERT_EQ(stat(host("D/Occur.i").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  make_file("D/other", "x");
  EXPECT_EQ(qrv_replace_file("A:\\D\\OTHER", "A:\\D\\FRESH"), NO_ERROR) << "no file to replace";
  EXPECT_EQ(qrv_replace_file("A:\\D\\NONE", "A:\\D\\FRESH"), ERROR_FILE_NOT_FOUND);
  std::filesystem::create_directories(host("D/Sub"));
  EXPECT_EQ(qrv_replace_file("A:\\D\\FRESH", "A:\\D\\SUB"), ERROR_ACCESS_DENIED);
  setenv("QRV_DRIVE_B", root_.c_str(), 1);
  // B: is the same host directory, so the host could do this rename; the differing drive letters
  // are what refuse it. B: is set after earlier calls, so the mapping must be taken up without a
  // reload.
  EXPECT_EQ(qrv_replace_file("A:\\D\\FRESH", "B:\\D\\OCCUR.I"), ERROR_NOT_SAME_DEVICE);
  EXPECT_EQ(names_in("D"), (std::vector<std::string>{"FRESH", "Occur.i", "Sub"}));
}

TEST_F(Paths, DeleteMoveAndDirectories) {
  make_file("D/One", "1");
  make_file("D/Two", "2");
  // Unlike qrv_replace_file, a move never takes the place of an existing file; the host's own
  // rename would overwrite it silently.
  EXPECT_EQ(DosMove("A:\\D\\ONE", "A:\\D\\TWO", 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosMove("A:\\D\\ONE", "A:\\D\\THREE", 0), NO_ERROR);
  EXPECT_EQ(names_in("D"), (std::vector<std::string>{"THREE", "Two"}));
  setenv("QRV_DRIVE_B", root_.c_str(), 1);
  EXPECT_EQ(DosMove("A:\\D\\TWO", "B:\\D\\FOUR", 0), ERROR_NOT_SAME_DEVICE);
  EXPECT_EQ(DosDelete("A:\\D\\THREE", 0), NO_ERROR);
  EXPECT_EQ(DosDelete("A:\\D\\THREE", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDelete("A:\\D", 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosRmDir("A:\\D", 0), ERROR_ACCESS_DENIED) << "not empty";
  EXPECT_EQ(DosDelete("A:\\D\\two", 0), NO_ERROR);
  // A missing directory is "path not found" here, where DosDelete says "file not found" for a
  // missing file.
  EXPECT_EQ(DosRmDir("A:\\NONE", 0), ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(chdir(host("D").c_str()), 0);
  // Both files are gone by now, so being the current directory is the only reason left to refuse.
  // Stepping out of it lets the same call succeed.
  EXPECT_EQ(DosRmDir("A:\\D", 0), ERROR_CURRENT_DIRECTORY);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(DosRmDir("a:\\d", 0), NO_ERROR);
  EXPECT_FALSE(std::filesystem::exists(host("D")));
}

}  // namespace
