// The shared item-lock file with real concurrent programs: each
// HelperProgram is another process working on the same "QUORVEN.LOK".
#include <cstring>

#include "tests/lockfile/lockfile_fixture.h"

namespace {

std::vector<LockEntry> entries_named(std::vector<std::string> names) {
  std::vector<LockEntry> out;
  for (const std::string& n : names) out.push_back(LockEntry{n, 0, 0});
  return out;
}

// N entries named f0, f1, ...
std::vector<LockEntry> numbered(int n) {
  std::vector<LockEntry> out;
  for (int e = 0; e < n; ++e) out.push_back(LockEntry{"f" + std::to_string(e), 0, 0});
  return out;
}

class LockFile : public LockDir {
 protected:
  void SetUp() override {
    LockDir::SetUp();
    write_lock(lock_file_bytes(entries_named({"directry", "occur", "keyword", "notes"}), 0));
  }

  // Starts a helper with recfile 0 = occur, 1 = notes in the scratch directory.
  void start(HelperProgram* p) {
    ASSERT_TRUE(p->start());
    ASSERT_EQ(p->cmd("file 0 " + dir_ + " OCCUR"), "0");
    ASSERT_EQ(p->cmd("file 1 " + dir_ + " notes"), "0");
  }

  // Starts two helpers that both have occur open shared.
  void start_sharing_occur(HelperProgram* a, HelperProgram* b) {
    ASSERT_NO_FATAL_FAILURE(start(a));
    ASSERT_NO_FATAL_FAILURE(start(b));
    ASSERT_EQ(a->cmd("reg 0 0"), "0");
    ASSERT_EQ(b->cmd("reg 0 0"), "0");
  }
};

TEST_F(LockFile, SecondProgramIsRefusedTheSameRecordAndRetriesOnlyInModeTwo) {
  HelperProgram a;
  HelperProgram b;
  ASSERT_NO_FATAL_FAILURE(start_sharing_occur(&a, &b));
  EXPECT_EQ(a.cmd("item 0 5"), "0");
  EXPECT_EQ(b.cmd("item 0 5"), "33");
  EXPECT_EQ(b.cmd("item 0 6"), "0") << "another record of the file is free";
  // Through reccmd "l": each attempt is one lock request and one unlock
  // request (the check whether this program held it).
  EXPECT_EQ(b.cmd("l 0 5 1"), "99 2") << "mode 1: one attempt";
  EXPECT_EQ(b.cmd("l 0 5 2"), "99 42") << "mode 2: 21 attempts in all";
  EXPECT_EQ(b.cmd("l 0 5 0"), "99 2") << "for \"l\" mode 0 counts as 1";
  EXPECT_EQ(a.cmd("unitem 0 5"), "0");
  EXPECT_EQ(b.cmd("l 0 5 2"), "0 1");
  EXPECT_EQ(a.cmd("item 0 5"), "33");
}

TEST_F(LockFile, SameRecordTwiceIsOneHeldEntry) {
  HelperProgram a;
  HelperProgram b;
  ASSERT_NO_FATAL_FAILURE(start_sharing_occur(&a, &b));
  EXPECT_EQ(a.cmd("item 0 9"), "0");
  EXPECT_EQ(a.cmd("item 0 9"), "0");
  EXPECT_EQ(a.cmd("held 0"), "1");
  EXPECT_EQ(a.cmd("unitem 0 9"), "0");
  EXPECT_EQ(a.cmd("held 0"), "0");
  EXPECT_EQ(b.cmd("item 0 9"), "0") << "one unlock released it";
  EXPECT_EQ(a.cmd("unitem 0 9"), "0") << "unlocking a record not held is no error";
}

TEST_F(LockFile, HeldTableIsFullAtThreeTimesN) {
  HelperProgram a;
  start(&a);
  ASSERT_EQ(a.cmd("reg 0 0"), "0");
  for (int p = 1; p <= 12; ++p) ASSERT_EQ(a.cmd("item 0 " + std::to_string(p)), "0") << p;
  EXPECT_EQ(a.cmd("item 0 13"), "-1") << "N = 4: 12 offsets";
  EXPECT_EQ(a.cmd("item 0 12"), "0") << "a record already held needs no new entry";
  EXPECT_EQ(a.cmd("unitem 0 1"), "0");
  EXPECT_EQ(a.cmd("item 0 13"), "0");
}

TEST_F(LockFile, ExclusiveAgainstSharedBothWays) {
  HelperProgram a;
  HelperProgram b;
  start(&a);
  start(&b);
  ASSERT_EQ(a.cmd("reg 0 1"), "0") << "nobody has occur open";
  EXPECT_EQ(open_count(1), 0) << "an exclusive open is not counted";
  EXPECT_EQ(b.cmd("reg 0 0"), "33") << "shared open while A holds it alone";
  EXPECT_EQ(b.cmd("reg 0 1"), "33");
  EXPECT_EQ(b.cmd("ctxs"), "0") << "the refused file keeps no context alive";
  EXPECT_EQ(users(), 1) << "nor B's place in the user count";
  EXPECT_EQ(b.cmd("reg 1 0"), "0") << "another file of the directory opens";
  a.cmd("dereg 0");
  ASSERT_EQ(b.cmd("reg 0 0"), "0");
  EXPECT_EQ(open_count(1), 1);
  EXPECT_EQ(a.cmd("reg 0 1"), "1") << "refused: the file's open count";
  EXPECT_EQ(a.cmd("ctxs"), "0") << "a refused file keeps no context alive";
  EXPECT_EQ(users(), 1) << "only B counts";
  b.cmd("dereg 0");
  EXPECT_EQ(open_count(1), 0);
  EXPECT_EQ(a.cmd("reg 0 1"), "0");
  b.cmd("dereg 1");
  a.cmd("dereg 0");
  EXPECT_EQ(users(), 0);
}

TEST_F(LockFile, WriteByteSerialisesWritersAndTickets) {
  HelperProgram a;
  HelperProgram b;
  ASSERT_NO_FATAL_FAILURE(start_sharing_occur(&a, &b));
  EXPECT_EQ(a.cmd("wb 0"), "0");
  EXPECT_EQ(b.cmd("wb 0"), "33");
  EXPECT_EQ(a.cmd("ticket 0"), "0");
  EXPECT_EQ(a.cmd("we 0"), "0");
  EXPECT_EQ(b.cmd("wb 0"), "0");
  EXPECT_EQ(b.cmd("ticket 0"), "1");
  EXPECT_EQ(b.cmd("ticket 0"), "2");
  EXPECT_EQ(b.cmd("we 0"), "0");
  EXPECT_EQ(get16(read_lock(), 4 + 18 * 1 + 16), 3);
  EXPECT_EQ(b.cmd("ticket 1"), "0") << "each file has its own counter";
}

// A file held exclusively takes its tickets in runs: the counter moves a run
// ahead at the first ticket, the tickets come from memory, and the close
// gives the unused rest back, so the lock file then holds what one step per
// ticket leaves. Another program that takes a ticket of the file meanwhile
// (without opening it) gets one after the run and keeps the counter where
// it put it.
TEST_F(LockFile, TicketsOfAFileHeldAloneComeInRunsAndTheRestGoesBack) {
  const int counter = 4 + 18 * 1 + 16;
  struct Case {
    const char* what;
    bool other_takes_one;
    int16_t after_close;
  } cases[] = {
      {"alone", false, 3},
      {"another program took one", true, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_lock(lock_file_bytes(entries_named({"directry", "occur", "keyword", "notes"}), 0));
    recfile rf;
    rf.dir = dir_.c_str();
    rf.name = "occur";
    ASSERT_EQ(lock_register(&rf, 1), 0);
    for (int16_t want = 0; want < 3; ++want) {
      ASSERT_EQ(lock_write_begin(&rf), 0);
      int16_t v = -1;
      ASSERT_EQ(lock_ticket(&rf, &v), 0);
      EXPECT_EQ(v, want);
      ASSERT_EQ(lock_write_end(&rf), 0);
    }
    EXPECT_EQ(get16(read_lock(), counter), 64) << "the run is reserved in the file";
    if (c.other_takes_one) {
      HelperProgram other;
      start(&other);
      ASSERT_EQ(other.cmd("wb 0"), "0");
      EXPECT_EQ(other.cmd("ticket 0"), "64") << "after the reserved run";
      ASSERT_EQ(other.cmd("we 0"), "0");
    }
    lock_deregister(&rf);
    EXPECT_EQ(get16(read_lock(), counter), c.after_close);
    EXPECT_EQ(users(), 0);
  }
}

// Registering a file this program holds exclusively once more would be
// granted on the same handle and give up the exclusive byte at its end, so
// that other programs could open the file while it is cached here.
TEST_F(LockFile, SecondRegistrationOfAFileHeldAloneIsRefusedAndKeepsItAlone) {
  recfile alone;
  alone.dir = dir_.c_str();
  alone.name = "occur";
  ASSERT_EQ(lock_register(&alone, 1), 0);
  recfile again = alone;
  again.lockctx = nullptr;
  EXPECT_EQ(lock_register(&again, 0), 32);
  EXPECT_EQ(lock_register(&again, 1), 32);
  EXPECT_EQ(again.lockctx, nullptr);
  HelperProgram other;
  start(&other);
  EXPECT_EQ(other.cmd("reg 0 0"), "33") << "still held alone";
  lock_deregister(&alone);
  EXPECT_EQ(other.cmd("reg 0 0"), "0");
  other.cmd("dereg 0");
}

TEST_F(LockFile, TicketCounterWrapsInSixteenBits) {
  std::vector<LockEntry> e = entries_named({"occur"});
  e[0].ticket = INT16_MAX;
  write_lock(lock_file_bytes(e, 0));
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "occur";
  int16_t v = 0;
  ASSERT_EQ(lock_ticket(&rf, &v), 0);
  EXPECT_EQ(v, INT16_MAX);
  ASSERT_EQ(lock_ticket(&rf, &v), 0);
  EXPECT_EQ(v, INT16_MIN);
}

TEST_F(LockFile, TicketOfAFileNotOpenLeavesNoContextBehind) {
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "keyword";
  ASSERT_EQ(lock_write_begin(&rf), 0);
  int16_t v = -1;
  ASSERT_EQ(lock_ticket(&rf, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(users(), 1);
  EXPECT_EQ(lock_write_end(&rf), 0);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(users(), 0);
}

// Closing a file releases exactly its own item locks. With N outside 8 to 15
// the entry takes other than 4 low bits of an item offset.
class CloseReleasesOwnItems : public LockDir, public ::testing::WithParamInterface<int> {};

TEST_P(CloseReleasesOwnItems, OnlyThatFilesItemsGo) {
  const int n = GetParam();
  write_lock(lock_file_bytes(numbered(n), 0));
  HelperProgram a;
  HelperProgram b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  // Entries 1 and n-1 (also n-1 = 1 + 16 for n = 18, which four bits alone
  // would take for entry 1).
  const std::string e1 = "f1";
  const std::string e2 = "f" + std::to_string(n - 1);
  for (HelperProgram* p : {&a, &b}) {
    ASSERT_EQ(p->cmd("file 0 " + dir_ + " " + e1), "0");
    ASSERT_EQ(p->cmd("file 1 " + dir_ + " " + e2), "0");
    ASSERT_EQ(p->cmd("reg 0 0"), "0");
    ASSERT_EQ(p->cmd("reg 1 0"), "0");
  }
  for (int pos = 1; pos <= 3; ++pos) {
    ASSERT_EQ(a.cmd("item 0 " + std::to_string(pos)), "0");
    ASSERT_EQ(a.cmd("item 1 " + std::to_string(pos)), "0");
  }
  EXPECT_EQ(a.cmd("held 0"), "6");
  a.cmd("dereg 0");
  EXPECT_EQ(a.cmd("held 1"), "3") << "the other file's locks stay in the table";
  for (int pos = 1; pos <= 3; ++pos) {
    EXPECT_EQ(b.cmd("item 0 " + std::to_string(pos)), "0") << "N " << n << " pos " << pos;
    EXPECT_EQ(b.cmd("item 1 " + std::to_string(pos)), "33") << "N " << n << " pos " << pos;
  }
  // "k" on the other file releases the rest.
  a.cmd("kall 1");
  EXPECT_EQ(a.cmd("held 1"), "0");
  EXPECT_EQ(b.cmd("item 1 2"), "0");
}

INSTANTIATE_TEST_SUITE_P(EntryCounts, CloseReleasesOwnItems, ::testing::Values(3, 4, 7, 8, 10, 15, 16, 18, 33));

TEST_F(LockDir, ItemLockOffsetForTenEntries) {
  // N = 10: record 5 of entry 3 is the byte at 4 + 180 + (5 << 4 | 3) = 267.
  write_lock(lock_file_bytes(numbered(10), 0));
  HelperProgram a;
  ASSERT_TRUE(a.start());
  ASSERT_EQ(a.cmd("file 0 " + dir_ + " f3"), "0");
  ASSERT_EQ(a.cmd("reg 0 0"), "0");
  ASSERT_EQ(a.cmd("item 0 5"), "0");
  int h = file_open_shared((dir_ + "QUORVEN.LOK").c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(try_lock(h, 267, 1), 33);
  EXPECT_EQ(try_lock(h, 266, 1), 0);
  EXPECT_EQ(try_lock(h, 268, 1), 0);
  EXPECT_EQ(read_lock().size(), 4u + 180u) << "item locks lie past the end and are never written";
  file_close(h);
}

TEST_F(LockDir, TwoDataDirectoriesKeepTwoContexts) {
  write_lock(lock_file_bytes(entries_named({"occur", "notes"}), 0), "one/");
  write_lock(lock_file_bytes(entries_named({"notes", "occur"}), 0), "two/");
  HelperProgram a;
  HelperProgram b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  for (HelperProgram* p : {&a, &b}) {
    ASSERT_EQ(p->cmd("file 0 " + dir_ + "one/ occur"), "0");
    ASSERT_EQ(p->cmd("file 1 " + dir_ + "two/ occur"), "0");
    ASSERT_EQ(p->cmd("file 2 " + dir_ + "ONE/ notes"), "0");
  }
  ASSERT_EQ(a.cmd("reg 0 0"), "0");
  ASSERT_EQ(a.cmd("reg 1 0"), "0");
  ASSERT_EQ(a.cmd("reg 2 0"), "0") << "the directory is compared ignoring case";
  EXPECT_EQ(a.cmd("ctxs"), "2");
  EXPECT_EQ(users("one/"), 1) << "a program counts once per directory";
  EXPECT_EQ(users("two/"), 1);
  ASSERT_EQ(a.cmd("item 0 4"), "0");
  ASSERT_EQ(a.cmd("item 1 4"), "0");
  ASSERT_EQ(a.cmd("item 1 5"), "0");
  EXPECT_EQ(a.cmd("held 0"), "1");
  EXPECT_EQ(a.cmd("held 1"), "2");
  a.cmd("dereg 0");
  EXPECT_EQ(a.cmd("ctxs"), "2") << "notes keeps directory one";
  a.cmd("dereg 2");
  EXPECT_EQ(a.cmd("ctxs"), "1");
  EXPECT_EQ(users("one/"), 0);
  EXPECT_EQ(users("two/"), 1);
  ASSERT_EQ(b.cmd("reg 0 0"), "0");
  ASSERT_EQ(b.cmd("reg 1 0"), "0");
  EXPECT_EQ(b.cmd("item 0 4"), "0") << "directory one's lock went with its context";
  EXPECT_EQ(b.cmd("item 1 4"), "33");
  EXPECT_EQ(b.cmd("item 1 5"), "33");
}

TEST_F(LockFile, UserCountReturnsToZeroAlsoFromMinusOne) {
  HelperProgram a;
  HelperProgram b;
  start(&a);
  start(&b);
  ASSERT_EQ(a.cmd("reg 0 0"), "0");
  ASSERT_EQ(a.cmd("reg 1 0"), "0");
  EXPECT_EQ(users(), 1);
  ASSERT_EQ(b.cmd("reg 0 0"), "0");
  EXPECT_EQ(users(), 2);
  EXPECT_EQ(open_count(1), 2);
  b.cmd("dereg 0");
  EXPECT_EQ(users(), 1);
  // Locked out while A is attached: A's release leaves 0, not -2.
  EXPECT_EQ(lock_out_dir(dir_.c_str(), 'L'), 0);
  EXPECT_EQ(users(), -1);
  EXPECT_EQ(b.cmd("reg 0 0"), "33") << "refused while locked out";
  EXPECT_EQ(b.cmd("ctxs"), "0");
  EXPECT_EQ(users(), -1);
  a.cmd("dereg 0");
  EXPECT_EQ(users(), -1) << "notes still registered";
  a.cmd("dereg 1");
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(open_count(1), 0);
}

TEST_F(LockFile, LockOutSwitch) {
  struct Case {
    int16_t users;
    int16_t network;
    char letter;
    int answer;
    int16_t after;
  } cases[] = {
      {3, 0, 'L', 0, -1}, {-1, 0, 'U', 0, 0},  {-1, 0, 'C', -1, -1}, {-1, 1, 'C', -1, -1},
      {2, 1, 'C', 0, 2},  {2, 0, 'C', 1, 2},   {0, 0, 'C', 0, 0},    {5, 0, 'X', 0, 5},
  };
  for (const Case& c : cases) {
    write_lock(lock_file_bytes(entries_named({"occur"}), c.users));
    network_mode = c.network;
    EXPECT_EQ(lock_out_dir(dir_.c_str(), c.letter), c.answer) << c.users << " " << c.letter;
    EXPECT_EQ(users(), c.after) << c.users << " " << c.letter;
  }
  network_mode = 1;
  std::filesystem::remove(dir_ + "quorven.lok");
  EXPECT_EQ(lock_out_dir(dir_.c_str(), 'L'), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "quorven.lok")) << "never made here";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "QUORVEN.LOK"));
  ASSERT_EQ(rec_set_data_dir(dir_.c_str()), 0);
  write_lock(lock_file_bytes(entries_named({"occur"}), 4));
  EXPECT_EQ(lock_out('L'), 0);
  EXPECT_EQ(users(), -1);
  EXPECT_EQ(lock_out('C'), -1);
  ASSERT_EQ(rec_set_data_dir(""), 0);
}

TEST_F(LockFile, NameMissingFromTheLockFileTouchesNothing) {
  std::string before = read_lock();
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "expense";
  EXPECT_EQ(lock_register(&rf, 0), 0);
  EXPECT_EQ(lock_item(&rf, 1), 0);
  EXPECT_EQ(lock_write_begin(&rf), 0);
  int16_t v = 0;
  EXPECT_NE(lock_ticket(&rf, &v), 0);
  EXPECT_EQ(lock_write_end(&rf), 0);
  lock_deregister(&rf);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(read_lock(), before);
}

TEST_F(LockFile, SwitchedOffTouchesNothing) {
  std::string before = read_lock();
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "occur";
  for (int16_t net : {0, 1}) {
    network_mode = net;
    writes_enabled = static_cast<int16_t>(net == 0 ? 1 : 0);
    EXPECT_EQ(lock_register(&rf, 1), 0);
    EXPECT_EQ(lock_item(&rf, 3), 0);
    EXPECT_EQ(lock_write_begin(&rf), 0);
    lock_deregister(&rf);
    EXPECT_EQ(lock_contexts(), nullptr);
    EXPECT_EQ(read_lock(), before);
  }
}

// Lock files the product never makes: each one is worked without, leaves the
// file as it was, and reads nothing past what it allocated.
struct BadLockFile {
  const char* what;
  std::string bytes;
};

class BadLockFiles : public LockDir, public ::testing::WithParamInterface<BadLockFile> {};

TEST_P(BadLockFiles, ProgramWorksWithoutTheLockFile) {
  write_lock(GetParam().bytes);
  std::string before = read_lock();
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "occur";
  EXPECT_EQ(lock_register(&rf, 1), 0);
  EXPECT_EQ(rf.lockctx, nullptr);
  EXPECT_EQ(lock_item(&rf, 1), 0);
  EXPECT_EQ(lock_write_begin(&rf), 0);
  int16_t v = 0;
  EXPECT_NE(lock_ticket(&rf, &v), 0) << "tickets come from the seed";
  EXPECT_EQ(lock_write_end(&rf), 0);
  lock_deregister(&rf);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(read_lock(), before);
}

std::vector<BadLockFile> bad_files() {
  std::vector<LockEntry> two = entries_named({"notes", "occur"});
  std::vector<BadLockFile> out;
  out.push_back({"negative N", lock_file_bytes(two, 0, -1)});
  out.push_back({"most negative N", lock_file_bytes(two, 0, INT16_MIN)});
  std::string cut = lock_file_bytes(two, 0);
  cut.resize(cut.size() - 1);
  out.push_back({"last entry cut short", cut});
  out.push_back({"header cut short", std::string("\x02\x00\x00", 3)});
  out.push_back({"empty file", std::string()});
  out.push_back({"no entries", lock_file_bytes({}, 0)});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadLockFiles, ::testing::ValuesIn(bad_files()),
                         [](const ::testing::TestParamInfo<BadLockFile>& info) {
                           std::string n;
                           for (const char* p = info.param.what; *p; ++p) n += isalnum(*p) ? *p : '_';
                           return n;
                         });

// PRUNDEX has the directory locked out (user count -1) while it replaces its
// files: every registration is refused, and nothing in the file changes.
TEST_F(LockDir, LockedOutRefusesEveryRegistration) {
  write_lock(lock_file_bytes(entries_named({"notes", "occur"}), -1));
  std::string before = read_lock();
  for (int exclusive : {0, 1}) {
    recfile rf;
    rf.dir = dir_.c_str();
    rf.name = "occur";
    EXPECT_NE(lock_register(&rf, exclusive), 0) << exclusive;
    EXPECT_EQ(rf.lockctx, nullptr);
    EXPECT_EQ(lock_contexts(), nullptr);
    lock_deregister(&rf);
  }
  EXPECT_EQ(read_lock(), before);
}

// N larger than the entries the file holds: the entries that are there are
// used (as a program reading the names one by one uses them), the item-lock
// offsets still follow N, and the file keeps its size.
TEST_F(LockDir, ShortEntryTableUsesTheEntriesItHolds) {
  struct Case {
    int16_t n;
    int b;
  } cases[] = {{3, 2}, {INT16_MAX, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    write_lock(lock_file_bytes(entries_named({"notes", "occur"}), 0, c.n));
    std::string before = read_lock();
    recfile rf;
    rf.dir = dir_.c_str();
    rf.name = "occur";
    ASSERT_EQ(lock_register(&rf, 0), 0);
    ASSERT_NE(rf.lockctx, nullptr);
    EXPECT_EQ(rf.lockctx->n, c.n);
    EXPECT_EQ(rf.lockctx->entries, 2);
    EXPECT_EQ(rf.lockctx->b, c.b);
    EXPECT_EQ(open_count(1), 1);
    recfile missing;
    missing.dir = dir_.c_str();
    missing.name = "keyword";
    EXPECT_EQ(lock_register(&missing, 0), 0);
    EXPECT_EQ(missing.lockctx, nullptr) << "not among the entries read";
    lock_deregister(&rf);
    EXPECT_EQ(lock_contexts(), nullptr);
    EXPECT_EQ(read_lock(), before);
  }
}

// A data directory on a host path longer than 79 characters still keeps to
// its lock file (it used to be worked without one, so two loaders there were
// kept apart by nothing).
TEST_F(LockDir, ALongDirectoryPathStillUsesItsLockFile) {
  std::string sub = std::string(90, 'd') + "/";
  write_lock(lock_file_bytes(entries_named({"occur"}), 0), sub);
  std::string d = dir_ + sub;
  ASSERT_GT(d.size(), 79u);
  recfile rf;
  rf.dir = d.c_str();
  rf.name = "occur";
  ASSERT_EQ(lock_register(&rf, 0), 0);
  EXPECT_NE(rf.lockctx, nullptr);
  EXPECT_EQ(open_count(0, sub), 1);
  lock_deregister(&rf);
  EXPECT_EQ(open_count(0, sub), 0);
  EXPECT_EQ(lock_contexts(), nullptr);
}

TEST_F(LockDir, NamesWithoutTheirNulAreComparedWithinTheirThirteenBytes) {
  // Entry 0 fills all 13 bytes (no NUL) and runs straight into its counts;
  // entry 2 is "occur" and must still be found.
  std::vector<LockEntry> e = entries_named({"OCCURXXXXXXXX", "ABCDEFGHIJKLM", "occur"});
  e[0].open_count = 'q';
  write_lock(lock_file_bytes(e, 0));
  recfile occur;
  occur.dir = dir_.c_str();
  occur.name = "occur";
  ASSERT_EQ(lock_register(&occur, 0), 0);
  ASSERT_NE(occur.lockctx, nullptr);
  EXPECT_EQ(open_count(2), 1);
  EXPECT_EQ(open_count(0), 'q');
  recfile full;
  full.dir = dir_.c_str();
  full.name = "abcdefghijklm";
  ASSERT_EQ(lock_register(&full, 0), 0);
  EXPECT_EQ(open_count(1), 1) << "a 13-byte name matches a 13-byte entry";
  recfile longer;
  longer.dir = dir_.c_str();
  longer.name = "OCCURXXXXXXXXq";
  EXPECT_EQ(lock_register(&longer, 0), 0);
  EXPECT_EQ(longer.lockctx, nullptr) << "no entry: the name does not run into the counts";
  lock_deregister(&full);
  lock_deregister(&occur);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(users(), 0);
}

void* refuse_memory(std::size_t) { return nullptr; }

TEST_F(LockFile, NoMemoryForTheTablesWorksWithoutTheLockFile) {
  std::string before = read_lock();
  rec_set_alloc(refuse_memory);
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "occur";
  EXPECT_EQ(lock_register(&rf, 0), 0);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(read_lock(), before);
  rec_set_alloc(nullptr);
}

TEST_F(LockFile, NoByteRangeLocksWorksWithoutTheLockFile) {
  std::string before = read_lock();
  qrv_fault_fail(QRV_OP_LOCK, 1, ERROR_INVALID_FUNCTION);
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "occur";
  EXPECT_EQ(lock_register(&rf, 0), 0);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(read_lock(), before);
}

TEST_F(LockFile, ARecfileOfAReleasedContextIsNotRegistered) {
  recfile a;
  a.dir = dir_.c_str();
  a.name = "occur";
  recfile b;
  b.dir = dir_.c_str();
  b.name = "notes";
  ASSERT_EQ(lock_register(&a, 0), 0);
  ASSERT_EQ(lock_register(&b, 0), 0);
  lock_release_all();
  EXPECT_EQ(users(), 0);
  lock_use(&a);
  EXPECT_EQ(a.lockctx, nullptr) << "a stale context is dropped, never used";
  lock_deregister(&b);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(open_count(1), 1) << "an unregistered recfile gives back no count (the release left it)";
}

// Regression: a file opened while the directory was locked out is not
// registered; once the lock-out ended, a record lock it took brought a context
// with it, and closing the file kept both: the record stayed locked for the
// other programs and this program stayed in the user count.
TEST_F(LockFile, CloseOfAnUnregisteredFileReleasesTheItemLocksItTookLater) {
  write_lock(lock_file_bytes(entries_named({"directry", "occur", "keyword", "notes"}), -1));
  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "occur";
  ASSERT_NE(lock_register(&rf, 0), 0) << "locked out: refused";
  ASSERT_EQ(rf.lockctx, nullptr) << "locked out: nothing registered";
  ASSERT_EQ(lock_out_dir(dir_.c_str(), 'U'), 0);
  ASSERT_EQ(lock_item(&rf, 5), 0);
  EXPECT_EQ(users(), 1);
  lock_deregister(&rf);
  EXPECT_EQ(lock_contexts(), nullptr);
  EXPECT_EQ(users(), 0);
  EXPECT_EQ(open_count(1), 0) << "a count it never took is not given back";
  HelperProgram other;
  start(&other);
  ASSERT_EQ(other.cmd("reg 0 0"), "0");
  EXPECT_EQ(other.cmd("item 0 5"), "0") << "the record is free again";
}

// The product's own programs lock the same bytes, so each entry's exclusive
// and write bytes must sit at 14 and 15 of the entry, not merely somewhere
// that this layer agrees with itself on. "occur" is entry 1: 22 + 14 = 36.
TEST_F(LockFile, ExclusiveAndWriteBytesSitAtTheirEntryOffsets) {
  const int exclusive = 4 + 18 * 1 + 14;
  const int write = 4 + 18 * 1 + 15;
  HelperProgram other;
  ASSERT_TRUE(other.start());
  const std::string h = other.cmd("fopen " + dir_ + "QUORVEN.LOK");
  ASSERT_NE(h, "-1");
  auto held_by_us = [&](int offset) {
    std::string answer = other.cmd("try " + h + " " + std::to_string(offset) + " 1");
    if (answer == "0") other.cmd("unl " + h + " " + std::to_string(offset) + " 1");
    return answer != "0";
  };

  recfile rf;
  rf.dir = dir_.c_str();
  rf.name = "occur";
  ASSERT_EQ(lock_register(&rf, 1), 0);
  EXPECT_TRUE(held_by_us(exclusive));
  EXPECT_FALSE(held_by_us(exclusive - 1));
  EXPECT_FALSE(held_by_us(write));
  // Held exclusively, the file's writes need no write byte: no one else
  // can have it open.
  ASSERT_EQ(lock_write_begin(&rf), 0);
  EXPECT_FALSE(held_by_us(write));
  ASSERT_EQ(lock_write_end(&rf), 0);
  lock_deregister(&rf);
  EXPECT_FALSE(held_by_us(exclusive));
  ASSERT_EQ(lock_register(&rf, 0), 0);
  ASSERT_EQ(lock_write_begin(&rf), 0);
  EXPECT_TRUE(held_by_us(write));
  EXPECT_FALSE(held_by_us(write + 1));
  EXPECT_FALSE(held_by_us(exclusive));
  ASSERT_EQ(lock_write_end(&rf), 0);
  EXPECT_FALSE(held_by_us(write));
  lock_deregister(&rf);

  // And the other way round: a hold on exactly those bytes refuses us.
  ASSERT_EQ(other.cmd("try " + h + " " + std::to_string(exclusive) + " 1"), "0");
  EXPECT_EQ(lock_register(&rf, 0), 33);
  ASSERT_EQ(other.cmd("unl " + h + " " + std::to_string(exclusive) + " 1"), "0");
  ASSERT_EQ(lock_register(&rf, 0), 0);
  ASSERT_EQ(other.cmd("try " + h + " " + std::to_string(write) + " 1"), "0");
  EXPECT_EQ(lock_write_begin(&rf), 33);
  ASSERT_EQ(other.cmd("unl " + h + " " + std::to_string(write) + " 1"), "0");
  EXPECT_EQ(lock_write_begin(&rf), 0);
  EXPECT_EQ(lock_write_end(&rf), 0);
  lock_deregister(&rf);
  EXPECT_EQ(users(), 0);
}

}  // namespace
