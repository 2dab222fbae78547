// The one reader of a lock file's registered names, which PRUNDEX's and the
// repair's lock-outs print, and the presence byte every attached program
// holds: the bytes of lockfile_format.h read back as the programs read them.
#include "layer/lockfile_format.h"

#include "layer/fileio.h"
#include "tests/lockfile/lockfile_fixture.h"

namespace {

class LockFileFormat : public LockDir {
 protected:
  // The names reader over a lock file of these bytes.
  std::string names_of(const std::string& bytes) {
    write_lock(bytes);
    int h = file_open_shared((dir_ + "QUORVEN.LOK").c_str());
    // ASSERT_GE would not compile here: it returns void on failure, and this method returns a
    // string.
    EXPECT_GE(h, 0);
    std::string names = lock_file_open_names(h);
    file_close(h);
    return names;
  }
};

// The fixture builds the bytes from its own literal offsets, so this ties the named offsets to
// them. One entry makes 4 + 18 = 22 bytes, which is also where entry 1 would start; entry 0 has
// its count at 4 + 13 = 17 and its ticket at 4 + 16 = 20.
TEST_F(LockFileFormat, TheTableMatchesTheFixturesLayout) {
  std::string s = lock_file_bytes({{"occur", 3, 0x1234}}, 7);
  EXPECT_EQ(static_cast<int>(s.size()), lockfile_format::entry_at(1));
  EXPECT_EQ(get16(s, lockfile_format::OFF_USERS), 7);
  EXPECT_EQ(s[lockfile_format::entry_at(0) + lockfile_format::OFF_COUNT], 3);
  EXPECT_EQ(get16(s, lockfile_format::entry_at(0) + lockfile_format::OFF_TICKET), 0x1234);
}

TEST_F(LockFileFormat, OpenNamesAreTheEntriesWithACountInUpperCase) {
  struct one_case {
    const char* what;
    std::string bytes;
    const char* names;
  };
  std::string cut = lock_file_bytes({{"occur", 1, 0}, {"notes", 2, 0}}, 2);
  // 40 bytes become 39. The lost byte belongs to the ticket of "notes", so its name and count are
  // still whole, yet the entry must not be listed.
  cut.resize(cut.size() - 1);  // the last entry ends a byte short
  const one_case cases[] = {
      {"none open", lock_file_bytes({{"occur", 0, 0}, {"notes", 0, 0}}, 0), ""},
      {"in entry order, closed ones left out",
       lock_file_bytes({{"occur", 1, 0}, {"Keyword", 0, 0}, {"notes", 4, 0}}, 2), "OCCUR, NOTES"},
      {"a name of 13 bytes with no NUL", lock_file_bytes({{"abcdefghijklm", 1, 0}}, 1), "ABCDEFGHIJKLM"},
      {"N larger than the file holds", lock_file_bytes({{"occur", 1, 0}}, 1, 40), "OCCUR"},
      {"an entry cut short is not read", cut, "OCCUR"},
      {"a negative N", lock_file_bytes({{"occur", 1, 0}}, 1, -3), ""},
      {"a header cut short", std::string(1, '\x01'), ""},
  };
  for (const one_case& c : cases) EXPECT_EQ(names_of(c.bytes), c.names) << c.what;
}

TEST_F(LockFileFormat, TheWalkGivesEachOpenEntryItsPlaceAndCountAndMayWriteIt) {
  write_lock(lock_file_bytes({{"occur", 2, 0}, {"notes", 0, 0}, {"Keyword", 5, 0}}, 3));
  int h = file_open_shared((dir_ + "QUORVEN.LOK").c_str());
  ASSERT_GE(h, 0);
  // The callback captures nothing, so the handle and the collected text reach it through the user
  // pointer.
  struct seen {
    int handle;
    std::string text;
  } got{h, ""};
  EXPECT_TRUE(lock_file_each_open(
      h,
      [](int e, const std::string& name, int count, void* user) {
        seen* s = static_cast<seen*>(user);
        s->text += std::to_string(e) + " " + name + " " + std::to_string(count) + ";";
        const unsigned char zero = 0;
        // This moves the position of the handle being walked, and entry 2 must still be reported
        // afterwards. A failed ASSERT here leaves only the callback, not the test.
        ASSERT_EQ(file_seek(s->handle, static_cast<int32_t>(lockfile_format::entry_at(e) + lockfile_format::OFF_COUNT), 0),
                  lockfile_format::entry_at(e) + lockfile_format::OFF_COUNT);
        ASSERT_EQ(file_write(s->handle, &zero, 1), 1);
      },
      &got));
  file_close(h);
  // Entry 1 has count 0 and is passed over, but "Keyword" keeps its table index 2 rather than
  // becoming 1.
  EXPECT_EQ(got.text, "0 OCCUR 2;2 KEYWORD 5;");
  EXPECT_EQ(open_count(0), 0);
  EXPECT_EQ(open_count(2), 0);
  EXPECT_EQ(names_of(read_lock()), "") << "every count was written to 0";
}

TEST_F(LockFileFormat, TwoHandlesHoldTwoPresenceBytesOfTheRange) {
  write_lock(lock_file_bytes({{"occur", 0, 0}}, 0));
  int a = file_open_shared((dir_ + "QUORVEN.LOK").c_str());
  int b = file_open_shared((dir_ + "QUORVEN.LOK").c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  int32_t at_a = lock_file_hold_presence(a);
  int32_t at_b = lock_file_hold_presence(b);
  // Each byte must lie from PRESENCE_AT up to, but not including, PRESENCE_AT + PRESENCE_BYTES.
  for (int32_t at : {at_a, at_b}) {
    EXPECT_GE(at, lockfile_format::PRESENCE_AT);
    EXPECT_LT(at - lockfile_format::PRESENCE_AT, lockfile_format::PRESENCE_BYTES);
  }
  EXPECT_NE(at_a, at_b);
  // Both handles belong to this one process, so the refusal shows that a hold belongs to the
  // handle, not to the process.
  EXPECT_NE(try_lock(b, at_a, 1), 0) << "the first handle's byte is held";
  // There is no file_unlock first: closing the handle alone has to free the byte.
  file_close(a);
  EXPECT_EQ(try_lock(b, at_a, 1), 0) << "and goes with its handle";
  file_close(b);
}

}  // namespace
