// Files damaged on purpose: bytes patched at offsets the formats name, and
// the checker's exact finding expected for each.  Also qrvcheck's command
// line.
#include "tests/btree/fixture.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using bt::field;

// Keyed, deleted slots reused: name char 80 (index 0, four keys a node),
// num int 2 (index 1).  Thirty records, 3 and 7 deleted, give a tree of
// three levels and a deleted chain 0 -> 7 -> 3.
class DamageTest : public ::testing::Test {
protected:
    bt::tempdir dir;
    std::string name = dir / "dmg";
    dbfile* db = nullptr;
    // Read from the open file in SetUp: the slot length of the data file, and for index 0 the
    // bytes of an entry and the entries a node can hold. The offset helpers below depend on them.
    int slotlen = 0, L0 = 0, K0 = 0;

    // Builds the files, notes their geometry, closes them and requires a check without findings,
    // so that what a test's check reports comes from its own patches.
    void SetUp() override {
        bt::filespec s;
        s.org = ORG_KEYED;
        s.flags = DTF_REUSE;
        s.fields = {field{"name", FT_CHAR, 80}, field{"num", FT_INT, 2}};
        s.keys = {{1}, {2}};
        db = bt::create(s, name);
        ASSERT_NE(db, nullptr);
        for (int i = 1; i <= 30; i++) {
            unsigned char b[82] = {};
            // 17 and 31 share no factor, so i = 1..30 gives thirty different names in scattered
            // order: N17, N03, N20, and so on.
            std::snprintf(reinterpret_cast<char*>(b), 80, "N%02d", (i * 17) % 31);
            le_put16(b + 80, i % 4);
            ASSERT_EQ(dinsert(b, db), i);
        }
        // The slot deleted last heads the chain, so deleting 3 and then 7 gives 0 -> 7 -> 3.
        // ddelete takes the current record, which dsetpos sets.
        for (int32_t p : {3, 7}) {
            ASSERT_EQ(dsetpos(p, 0, db), p);
            ASSERT_EQ(ddelete(db), p);
        }
        slotlen = db->slotlen;
        // keylen and kpn are those of the selected index, so index 0 must be selected before they
        // are read.
        dselect(db, 0);
        L0 = db->keylen;
        K0 = db->kpn;
        dclose(db);
        db = nullptr;
        ASSERT_EQ(bt::joined(bt::check(name)), "");
    }
    void TearDown() override {
        if (db)
            dclose(db);
    }

    // The file is read again on each call, so root, child and count see the patches made so far,
    // and an offset taken from them must be fetched before the patch that changes it.
    std::vector<unsigned char> ix() { return bt::read_file(name + ".i"); }
    int32_t root(int k) { return le_get32(ix().data() + 4 * k); }
    int32_t child(int32_t block, int j) { return le_get32(ix().data() + block * 512 + 2 + 4 * j); }
    int count(int32_t block) { return le_get16(ix().data() + block * 512); }
    // Entries follow the 2-byte count and K0 + 1 child numbers, so with K0 = 4 they start 22 bytes
    // into the block.
    long entry_at(int32_t block, int i) { return block * 512L + 6 + 4 * K0 + i * L0; }
    // Slot 0 is the header slot, so record p sits at p * slotlen with no adjustment. Its first
    // byte is the status and the record follows.
    long slot_at(int32_t p) { return long(p) * slotlen; }
    // A leaf of index 0 at the bottom of the leftmost path.
    int32_t first_leaf() {
        // Child number 0 means no child, which is how a leaf is told from an internal node.
        int32_t b = root(0);
        while (child(b, 0) != 0)
            b = child(b, 0);
        return b;
    }
    // Looks for the finding among the others, since one patch can upset several rules at once. The
    // text must match in full.
    void expect(const std::string& finding) {
        std::vector<std::string> f = bt::check(name);
        bool found = false;
        for (const std::string& l : f)
            found = found || l == finding;
        EXPECT_TRUE(found) << "wanted: " << finding << "\ngot:\n" << bt::joined(f);
    }
};

TEST_F(DamageTest, TreeShapeIsAsTheTestsAssume) {
    int32_t r = root(0);
    ASSERT_NE(child(r, 0), 0);
    EXPECT_NE(child(child(r, 0), 0), 0) << "three levels";
    EXPECT_EQ(K0, 4);
}

// Regression: a leaf whose entries were out of order (two swapped) sent a
// walk of the index round for ever: stepping inside the leaf took the
// smaller entry after the larger one, and the search for what follows it
// landed on the larger one again.  A walk now only moves forward, and ends
// where the order breaks.
TEST_F(DamageTest, WalkOfALeafWithSwappedEntriesEnds) {
    // The leaf's last two entries change places.
    const int32_t leaf = first_leaf();
    const int n = count(leaf);
    ASSERT_GE(n, 2);
    const std::vector<unsigned char> file = ix();
    std::vector<unsigned char> a(file.begin() + entry_at(leaf, n - 2), file.begin() + entry_at(leaf, n - 2) + L0);
    std::vector<unsigned char> b(file.begin() + entry_at(leaf, n - 1), file.begin() + entry_at(leaf, n - 1) + L0);
    bt::patch(name + ".i", entry_at(leaf, n - 2), b);
    bt::patch(name + ".i", entry_at(leaf, n - 1), a);
    db = dopen(name.c_str(), "r");
    ASSERT_NE(db, nullptr);
    ASSERT_GE(dseti(0, db), 0);
    unsigned char buf[82] = {};
    std::vector<std::string> seen;
    // The limit of 40 stops a walk that goes round. 28 records are left after the two deletions,
    // so a longer list means that one was visited twice.
    for (int32_t p = dfindi(buf, db); p >= 0 && seen.size() <= 40; p = dfindni(buf, db))
        seen.push_back(reinterpret_cast<char*>(buf));
    EXPECT_EQ(derror(), DE_NOKEY);
    ASSERT_LE(seen.size(), 28u) << "the walk did not end";
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_LT(seen[i - 1], seen[i]) << "the walk went back";
}

TEST_F(DamageTest, EntriesOutOfOrder) {
    int32_t leaf = first_leaf();
    std::vector<unsigned char> i = ix();
    std::vector<unsigned char> a(i.begin() + entry_at(leaf, 0), i.begin() + entry_at(leaf, 0) + L0);
    std::vector<unsigned char> b(i.begin() + entry_at(leaf, 1), i.begin() + entry_at(leaf, 1) + L0);
    // The entry that was first now follows a larger one, so the finding names the record of a.
    bt::patch(name + ".i", entry_at(leaf, 0), b);
    bt::patch(name + ".i", entry_at(leaf, 1), a);
    expect("index 0: entry for record " + std::to_string(le_get32(a.data())) + " in node " + std::to_string(leaf) +
           " is out of order");
}

TEST_F(DamageTest, NodeFillOutOfBounds) {
    int32_t leaf = first_leaf();
    int n = count(leaf);
    // Just the count is patched; the entries stay. With four keys a node the lower limit is 2, and
    // a count of -1 marks a free node. Putting n back makes the file whole again.
    bt::patch16(name + ".i", leaf * 512L, 1);
    expect("index 0: node " + std::to_string(leaf) + " holds 1 entries, fewer than 2");
    bt::patch16(name + ".i", leaf * 512L, 9);
    expect("index 0: node " + std::to_string(leaf) + " holds 9 entries, more than 4");
    bt::patch16(name + ".i", leaf * 512L, -1);
    expect("index 0: node " + std::to_string(leaf) + " is a free node");
    bt::patch16(name + ".i", leaf * 512L, n);
    EXPECT_EQ(bt::joined(bt::check(name)), "");
}

TEST_F(DamageTest, LeavesAtTwoDepths) {
    int32_t r = root(0);
    int32_t mid = child(r, 1);
    // Child 1 of the root now points at a leaf one level too high. The root is depth 0, so the
    // leftmost path ends at depth 2 and this one at depth 1.
    bt::patch32(name + ".i", r * 512L + 2 + 4, child(mid, 0));
    expect("index 0: leaves at depths 2 and 1");
}

TEST_F(DamageTest, LeafWithAChildLink) {
    int32_t leaf = first_leaf();
    bt::patch32(name + ".i", leaf * 512L + 2 + 4, 2);
    expect("index 0: node " + std::to_string(leaf) + " mixes leaf and child links");
}

TEST_F(DamageTest, ChildOutsideTheFile) {
    int32_t r = root(0);
    bt::patch32(name + ".i", r * 512L + 2, 5000);
    expect("index 0: node 5000 (below node " + std::to_string(r) + ") is not a block of the file");
}

TEST_F(DamageTest, EntryForAnInactiveSlotAndARecordWithoutEntry) {
    bt::patch(name, slot_at(10), {0});
    expect("index 0: entry for record 10, which is not active");
    expect("index 1: entry for record 10, which is not active");
    bt::patch(name, slot_at(10), {SLOT_ACTIVE});
    // Slot 3 was deleted, so its index entries are gone but the chain still leads to it; making it
    // active breaks both rules at once.
    bt::patch(name, slot_at(3), {SLOT_ACTIVE});
    expect("index 0: record 3 has no entry");
    expect("deleted chain: slot 3 on the chain is not deleted (status 0x61)");
}

TEST_F(DamageTest, EntryThatDoesNotMatchItsRecord) {
    // The + 1 steps over the status byte to the first letter of the name: N18 becomes Z18 while
    // index 0 still holds N18.
    bt::patch(name, slot_at(12) + 1, {'Z'});
    expect("index 0: entry for record 12 does not match the record's key");
}

TEST_F(DamageTest, RecordWithTwoEntries) {
    dbfile* h = dopen(name.c_str(), "r");
    ASSERT_NE(h, nullptr);
    dselect(h, 1);
    int K1 = h->kpn, L1 = h->keylen;
    dclose(h);
    int32_t r1 = root(1);
    int32_t leaf = r1;
    while (child(leaf, 0) != 0)
        leaf = child(leaf, 0);
    std::vector<unsigned char> i = ix();
    long e0 = leaf * 512L + 6 + 4 * K1, e1 = e0 + L1;
    int32_t rec0 = le_get32(i.data() + e0), rec1 = le_get32(i.data() + e1);
    // An entry starts with its record number. Overwriting that of the second entry leaves its old
    // record without one and gives the first entry's record two.
    bt::patch32(name + ".i", e1, rec0);
    expect("index 1: record " + std::to_string(rec1) + " has no entry");
    expect("index 1: record " + std::to_string(rec0) + " has 2 entries");
}

TEST_F(DamageTest, FreeChainFaults) {
    int32_t leaf = first_leaf();
    // The last 4 bytes of block 0 hold the head of the free chain.
    bt::patch32(name + ".i", 508, leaf);
    expect("free chain: block " + std::to_string(leaf) + " is also in use by index 0");
    bt::patch32(name + ".i", 508, 9999);
    expect("free chain: block 9999 is not a block of the file");
    // A free node that links to itself.
    long size = static_cast<long>(ix().size());
    std::vector<unsigned char> freenode(512, 0);
    // The new block goes right at the end, so its number is the old size in blocks. Its count of
    // -1 marks it free, and the link to the next free block stands where a node keeps child 0.
    int32_t b = static_cast<int32_t>(size / 512);
    le_put16(freenode.data(), -1);
    le_put32(freenode.data() + 2, b);
    bt::patch(name + ".i", size, freenode);
    bt::patch32(name + ".i", 508, b);
    expect("free chain: block " + std::to_string(b) + " is on the chain twice");
    bt::patch32(name + ".i", 508, 0);
    expect("index file: block " + std::to_string(b) + " is neither in use nor free");
}

TEST_F(DamageTest, IndexFileHeaderFaults) {
    bt::patch32(name + ".i", 4 * 5, 3);
    expect("index file: root table entry 5 is 3, but index 5 is not kept in this file");
    bt::patch32(name + ".i", 4 * 5, 0);
    bt::patch(name + ".i", 512 + 100, {1});
    expect("index file: block 1 is not all zero");
    std::vector<unsigned char> i = ix();
    i.push_back(0);
    bt::write_file(name + ".i", i);
    expect("index file: " + std::to_string(i.size()) + " bytes is not a whole number of 512-byte blocks");
    bt::write_file(name + ".i", std::vector<unsigned char>(100, 0));
    expect("index file: 100 bytes, shorter than its two header blocks");
}

TEST_F(DamageTest, SlotAndChainFaults) {
    bt::patch(name, slot_at(5), {'x'});
    expect("slot 5: status 0x78 is not active, deleted or never used");
    bt::patch(name, slot_at(5), {SLOT_ACTIVE});
    // A slot's link follows its status byte; slot 0 holds the head of the chain. 99 is past the
    // last of the thirty records.
    bt::patch32(name, slot_at(0) + 1, 99);
    expect("deleted chain: link 99 from slot 0 is out of range");
    bt::patch32(name, slot_at(0) + 1, 7);
    // The chain now runs 0 -> 7 -> 3 -> 7, and the checker has to notice the repeat instead of
    // following it for ever.
    bt::patch32(name, slot_at(3) + 1, 7);
    expect("deleted chain: slot 7 is on the chain twice");
    bt::patch32(name, slot_at(3) + 1, 0);
    // Slot 3 ends the chain again, and 0 -> 3 leaves slot 7 out although it is still deleted.
    bt::patch32(name, slot_at(0) + 1, 3);
    expect("deleted chain: deleted slot 7 is not on the chain");
    bt::patch(name, slot_at(0), {'d'});
    expect("header slot: status 0x64 is not active");
    std::vector<unsigned char> d = bt::read_file(name);
    d.push_back(SLOT_ACTIVE);
    bt::write_file(name, d);
    expect("data file: " + std::to_string(d.size()) + " bytes is not a whole number of " + std::to_string(slotlen) +
           "-byte slots");
}

TEST_F(DamageTest, DictionaryFaults) {
    std::vector<unsigned char> d = bt::read_file(name + ".d");
    bt::patch16(name + ".d", 0, 3);
    expect("dictionary: cannot be read (engine error 1006)");
    bt::write_file(name + ".d", d);
    bt::patch16(name + ".d", 4 + 8, 4);  // organisation
    expect("dictionary: organisation 4 is not 1, 3 or 5");
    bt::write_file(name + ".d", d);
    bt::patch16(name + ".d", 4 + 20 + 2 + 22, 50);  // offset of field 1: beyond the slot
    expect("dictionary: cannot be read (engine error 1006)");
}

TEST(HashedDamage, RecordCutOffFromItsHomeSlot) {
    bt::tempdir dir;
    std::string name = dir / "h";
    bt::filespec s;
    s.org = ORG_HASHED;
    s.reccount = 7;
    s.fields = {field{"code", FT_CHAR, 8}};
    s.keys = {{1}};
    dbfile* db = bt::create(s, name);
    ASSERT_NE(db, nullptr);
    unsigned char k[8] = {'q'};
    // Slots are numbered from 1, so a table of 7 gives homes 1 to 7.
    uint32_t home = key_hash(k, 8, 0) % 7 + 1;
    ASSERT_GT(dinsert(k, db), 0);
    int32_t second = dinsert(k, db);
    // The same key again goes into the next slot, wrapping at the end: home 3 gives 4, home 7
    // gives 1.
    ASSERT_EQ(uint32_t(second), home % 7 + 1);
    dclose(db);
    EXPECT_EQ(bt::joined(bt::check(name)), "");
    std::vector<unsigned char> d = bt::read_file(name);
    std::vector<unsigned char> zero(9, 0);
    // A hashed file has no header slot, so slot home starts at (home - 1) * 9: one status byte and
    // 8 of key. Zeroing it makes the slot look never used, and a search that starts there ends
    // before it gets to the second record.
    bt::patch(name, long(home - 1) * 9, zero);
    std::vector<std::string> f = bt::check(name);
    ASSERT_EQ(f.size(), 1u) << bt::joined(f);
    EXPECT_EQ(f[0], "hashed: record " + std::to_string(second) + " is not reached from its home slot " +
                        std::to_string(home));
}

// ---------------------------------------------------------------- command line

int run(const std::string& args, std::string* out) {
    return qrvtest::run_capture(std::string(QRVCHECK_BIN) + " " + args + " </dev/null 2>&1", out);
}

TEST_F(DamageTest, CommandLine) {
    std::string out;
    struct {
        std::string args;
        int code;
        std::string has;
    } cases[] = {
        {"--help", 0, "usage: qrvcheck [--repair] [--] FILE|DIR..."},
        {"", 2, "qrvcheck: FILE or DIR missing\nusage: qrvcheck"},
        {"--bogus " + name, 2, "qrvcheck: unknown option --bogus\nusage: qrvcheck"},
        {name, 0, name + ": no problems found"},
        {"-- " + name, 0, name + ": no problems found"},
        // A missing file is not a damaged one: its own line and status, and
        // the worst status of several paths is the program's.
        {dir / "missing", 3, "qrvcheck: " + (dir / "missing") + ": no such database file (neither "},
        {name + " " + (dir / "missing"), 3, name + ": no problems found\n"},
    };
    for (const auto& c : cases) {
        // 0 is no findings, 1 findings, 2 a wrong command line and 3 a missing file.
        EXPECT_EQ(run(c.args, &out), c.code) << c.args;
        EXPECT_NE(out.find(c.has), std::string::npos) << c.args << "\n" << out;
    }
    bt::patch(name, slot_at(5), {'x'});
    EXPECT_EQ(run(name, &out), 1);
    EXPECT_EQ(out, name + ": slot 5: status 0x78 is not active, deleted or never used\n" + name +
                       ": index 0: entry for record 5, which is not active\n" + name +
                       ": index 1: entry for record 5, which is not active\n");
}

}  // namespace

namespace {

// Random bytes patched into the index and data files: every operation and
// the checker must answer (an error is fine) without crashing or hanging.
TEST_F(DamageTest, RandomlyDamagedFilesNeverCrashTheEngine) {
    std::vector<unsigned char> data = bt::read_file(name), idx = bt::read_file(name + ".i");
    std::mt19937 rng(77);
    long found = 0;  // the damage must leave most of the files usable
    for (int round = 0; round < 400; round++) {
        std::vector<unsigned char> d = data, i = idx;
        for (int n = 0; n < 6; n++) {
            size_t at = rng() % i.size();
            i[at] = static_cast<unsigned char>(rng());
            if (rng() % 3 == 0) {
                // Counts and child numbers are where damage bites hardest.
                size_t block = 2 + rng() % (i.size() / 512 - 2);
                // Blocks 0 and 1 are headers and are left out here. Child 0 to 4 gets a number
                // from 0 to 39 and the count one from -2 to 9, which takes in the free mark -1 and
                // counts above the limit of 4.
                le_put32(i.data() + block * 512 + 2 + 4 * (rng() % 5), static_cast<int32_t>(rng() % 40));
                le_put16(i.data() + block * 512, static_cast<int>(rng() % 12) - 2);
            }
        }
        d[rng() % d.size()] = static_cast<unsigned char>(rng());
        bt::write_file(name, d);
        bt::write_file(name + ".i", i);
        dbfile* h = dopen(name.c_str(), "u");
        ASSERT_NE(h, nullptr);
        unsigned char b[82] = {};
        for (int op = 0; op < 12; op++) {
            std::snprintf(reinterpret_cast<char*>(b), 80, "N%02d", static_cast<int>(rng() % 40));
            le_put16(b + 80, static_cast<int>(rng() % 4));
            switch (rng() % 6) {
            case 0: dinsert(b, h); break;
            case 1:
                if (dfindk(b, h) > 0) {
                    found++;
                    ddelete(h);
                }
                break;
            case 2:
                if (dfindk(b, h) > 0) {
                    le_put16(b + 80, 7);
                    dupdate(b, h);
                }
                break;
            case 3:
                dseti(static_cast<int>(rng() % 2), h);
                // At most 40 steps, since damaged links may lead in a circle.
                for (int s = 0; s < 40 && dfindni(b, h) > 0; s++) {
                }
                break;
            case 4:
                for (int s = 0; s < 40 && (s == 0 ? dfindli(b, h) : dfindpi(b, h)) > 0; s++) {
                }
                break;
            default:
                dfindi(b, h);
                dsetpos(static_cast<int32_t>(rng() % 32), static_cast<int>(rng() % 2), h);
                break;
            }
        }
        dclose(h);
        bt::check(name);
    }
    // Without this the test would also pass if the damage made nearly all look-ups fail.
    EXPECT_GT(found, 20);
}

}  // namespace
