// Finding, inserting, updating and deleting records in the three
// organisations: the slot choices, the deleted-slot chain, hashing and
// probing, the cursor operations' errors, and the mends (failed node
// writes, probe chains full of one key).
#include "tests/btree/fixture.h"

#include "platform/os2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using bt::field;

// Record: code char 8 (primary key), num int 2 (index 1), tag char 4.
struct rec {
    char code[8];
    int16_t num;
    char tag[4];
};
// Tests hand a rec to the engine as raw bytes, so padding would shift the fields. There is none:
// num sits at the even offset 8, tag at 10, and the total is 8 + 2 + 4 = 14.
static_assert(sizeof(rec) == 14, "rec matches the user data");

// Zeroing the whole record first pads short strings with zero bytes, so make("a") gives the same
// eight key bytes each time and finds the record inserted from it.
rec make(const char* code, int num = 0, const char* tag = "") {
    rec r;
    std::memset(&r, 0, sizeof r);
    // A text of eight characters or more fills code with no terminating zero; codes compared as C
    // strings have to stay shorter.
    std::memcpy(r.code, code, std::min(std::strlen(code), sizeof r.code));
    r.num = static_cast<int16_t>(num);
    std::memcpy(r.tag, tag, std::min(std::strlen(tag), sizeof r.tag));
    return r;
}

// Keys name fields by number, counted from 1. Key 0 is the primary key, code; index 1 is num;
// index 2 is tag followed by code. nindex counts the indexes besides the primary key, so 0 leaves
// a sequential file with no index at all.
bt::filespec layout(int org, int flags = 0, int32_t reccount = 0, int probemeth = 1, int nindex = 1) {
    bt::filespec s;
    s.org = org;
    s.flags = flags;
    s.reccount = reccount;
    s.probemeth = probemeth;
    s.fields = {field{"code", FT_CHAR, 8}, field{"num", FT_INT, 2}, field{"tag", FT_CHAR, 4}};
    s.keys = {{1}};
    if (nindex >= 1)
        s.keys.push_back({2});
    if (nindex >= 2)
        s.keys.push_back({3, 1});
    return s;
}

class OpsTest : public ::testing::Test {
protected:
    bt::tempdir dir;
    std::string name = dir / "file";
    dbfile* db = nullptr;

    // Every call starts again with an empty file of the same name, so a test can run through
    // several layouts. The old handle is closed first. An ASSERT in a helper leaves the helper but
    // not the calling test.
    void open(const bt::filespec& s) {
        if (db)
            dclose(db);
        db = bt::create(s, name);
        ASSERT_NE(db, nullptr) << derror();
    }
    void TearDown() override {
        if (db)
            dclose(db);
        // The fault settings belong to no handle, so a fault still armed here would reach into the
        // next test.
        qrv_fault_clear();
    }
    // Gives the slot number the record went to, or -1 with the reason in derror().
    int32_t add(const char* code, int num = 0, const char* tag = "") {
        rec r = make(code, num, tag);
        return dinsert(&r, db);
    }
    // For layouts whose code field is wider than rec's.
    int32_t add_wide(const char* code) {
        // The buffer covers the widest record used with it, 100 + 2 + 4 = 106 bytes, and the zeros
        // make num 0 and tag empty.
        unsigned char b[256] = {};
        std::memcpy(b, code, std::strlen(code));
        return dinsert(b, db);
    }
    // Reads the slot from the file on disk and not through the handle, so it shows what the engine
    // really wrote. The result is empty when the slot lies beyond the end of the file, which
    // status() and link() turn into -1.
    std::vector<unsigned char> slot(int32_t p) {
        std::vector<unsigned char> f = bt::read_file(name);
        int len = db->slotlen;
        // With reuse, slot 0 is a header in front of the records and slot 3 starts at 3 * len.
        // Without it slot 1 is the first thing in the file and slot 3 starts at 2 * len.
        long at = (db->flags & DTF_REUSE) ? long(p) * len : long(p - 1) * len;
        if (at + len > long(f.size()))
            return {};
        return std::vector<unsigned char>(f.begin() + at, f.begin() + at + len);
    }
    int status(int32_t p) {
        std::vector<unsigned char> s = slot(p);
        return s.empty() ? -1 : s[0];
    }
    int32_t link(int32_t p) {
        // The link takes the first four bytes of the user data. In the header slot it is the head
        // of the deleted-slot chain, in a deleted slot the next one down, and 0 ends the chain.
        std::vector<unsigned char> s = slot(p);
        return s.empty() ? -1 : le_get32(s.data() + db->dataoff);
    }
    void sound() { EXPECT_EQ(bt::joined(bt::check(name)), ""); }
    // Slot the hash of code lands on in a table of n slots.
    static int32_t home(const char* code, int32_t n, int method = 0) {
        // Slots count from 1, so the remainder 0 .. n - 1 is moved up by one. The key is hashed
        // over its full eight bytes, zero padding included.
        rec r = make(code);
        return static_cast<int32_t>(key_hash(reinterpret_cast<unsigned char*>(r.code), 8, method) % uint32_t(n)) + 1;
    }
    // The first codes "k0", "k1", ... whose home slot is h.
    static std::vector<std::string> codes_at(int32_t h, int32_t n, int want) {
        std::vector<std::string> out;
        // The bound on i ends the search if too few codes hash to h; the result is then shorter
        // than asked for.
        for (int i = 0; int(out.size()) < want && i < 100000; i++) {
            std::string c = "k" + std::to_string(i);
            if (home(c.c_str(), n) == h)
                out.push_back(c);
        }
        return out;
    }
};

// ---------------------------------------------------------------- finding

TEST_F(OpsTest, FindInIndexOrderBeyondEveryEntryAndAmongEqualParts) {
    open(layout(ORG_SEQUENTIAL));
    // Index 1 orders these by num and then by record number: 2 (num 5), 1, 3, 4 (all num 7). The
    // steps below walk this list.
    ASSERT_EQ(add("a", 7), 1);
    ASSERT_EQ(add("b", 5), 2);
    ASSERT_EQ(add("c", 7), 3);
    ASSERT_EQ(add("d", 7), 4);
    // 9 is greater than every num, so there is no entry at or after it. The failed find drops the
    // position, which is why the step that follows reports DE_NOPOS and not DE_NOKEY.
    rec r = make("", 9);
    EXPECT_EQ(dfindi(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOKEY);
    EXPECT_EQ(db->pos, -1);
    EXPECT_EQ(dfindni(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOPOS);
    r = make("", 7);
    EXPECT_EQ(dfindi(&r, db), 1) << "smallest record number among equal parts";
    EXPECT_EQ(dfindni(&r, db), 3);
    EXPECT_EQ(dfindni(&r, db), 4);
    EXPECT_STREQ(r.code, "d");
    // No record has num 6, so the find stops at the next entry above it, record 1 with num 7. One
    // step back gives num 5, and another runs off the front of the index.
    r = make("", 6);
    EXPECT_EQ(dfindi(&r, db), 1);
    EXPECT_EQ(dfindpi(&r, db), 2);
    EXPECT_EQ(dfindpi(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOKEY);
}

// An entry whose record is no longer active (a damaged file, or another
// program's half-done delete): the find fails with the record's error and,
// like every failing find in index order, leaves no position behind.
TEST_F(OpsTest, FindInIndexOrderOnAnInactiveRecordLeavesNoPosition) {
    open(layout(ORG_KEYED));
    ASSERT_EQ(add("a", 1), 1);
    ASSERT_EQ(add("b", 2), 2);
    ASSERT_EQ(add("c", 3), 3);
    ASSERT_EQ(dseti(0, db), 12);
    long at = long(2 - 1) * db->slotlen;  // record 2's status byte
    // Only the data file is changed. The index still has its entry for "b", so a walk arrives at a
    // record that is marked deleted.
    bt::patch(name, at, {SLOT_DELETED});
    struct {
        const char* what;
        int32_t (*find)(void*, dbfile*);
        const char* start;  // dfindi on this key first, "" for none
    } cases[] = {
        {"dfindi", dfindi, ""},
        {"dfindni", dfindni, "a"},
        {"dfindpi", dfindpi, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rec r = make(c.start);
        if (*c.start) {
            ASSERT_GT(dfindi(&r, db), 0);
        }
        // Each case arrives at "b" another way: dfindi looks for it directly, dfindni steps
        // forward from "a", and dfindpi steps back from "c".
        r = make("b");
        EXPECT_EQ(c.find(&r, db), -1);
        EXPECT_EQ(derror(), DE_INACTIVE);
        EXPECT_EQ(db->pos, -1);
        EXPECT_EQ(db->current, 0);
        EXPECT_EQ(dfindni(&r, db), -1) << "nothing to continue from";
        EXPECT_EQ(derror(), DE_NOPOS);
    }
    // Record 2 is mended and the last in key order is spoiled instead, because dfindli goes
    // straight to the end of the index.
    bt::patch(name, at, {SLOT_ACTIVE});
    bt::patch(name, long(3 - 1) * db->slotlen, {SLOT_DELETED});
    rec r = make("");
    ASSERT_EQ(dfindi(&r, db), 1);
    EXPECT_EQ(dfindli(&r, db), -1);
    EXPECT_EQ(derror(), DE_INACTIVE);
    EXPECT_EQ(db->pos, -1);
}

TEST_F(OpsTest, SelectingIndexes) {
    open(layout(ORG_SEQUENTIAL, 0, 0, 1, 2));
    EXPECT_EQ(db->curindex, 2) << "the last index after the open";
    // In a sequential file the primary key is in no index, so index 0 cannot be selected; the
    // keyed file in the previous test accepts it.
    EXPECT_EQ(dseti(0, db), -1);
    EXPECT_EQ(derror(), DE_INDEX0);
    EXPECT_EQ(dseti(3, db), -1);
    EXPECT_EQ(derror(), DE_INDEXNO);
    EXPECT_EQ(db->curindex, 2) << "a failed dseti keeps the selection";
    // dseti returns 4 plus the widths of the key's fields: num is 2 bytes, giving 6. For index 2,
    // tag and code give 4 + 4 + 8 = 16.
    EXPECT_EQ(dseti(1, db), 4 + 2);
    dbfile* plain = nullptr;
    bt::filespec s = layout(ORG_SEQUENTIAL, 0, 0, 1, 0);
    std::string other = dir / "plain";
    plain = bt::create(s, other);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dseti(1, plain), -1);
    EXPECT_EQ(derror(), DE_NOINDEX);
    rec r = make("x");
    EXPECT_EQ(dfindi(&r, plain), -1);
    EXPECT_EQ(derror(), DE_NOINDEX);
    dclose(plain);
}

TEST_F(OpsTest, FindByKeyOnAKeyedFileSelectsIndexZero) {
    open(layout(ORG_KEYED, 0, 0, 1, 2));
    ASSERT_EQ(add("b", 1), 1);
    ASSERT_EQ(add("a", 2), 2);
    // Another index is selected first, so that the 0 seen after dfindk can only come from dfindk
    // itself.
    ASSERT_EQ(dseti(2, db), 4 + 4 + 8);
    rec r = make("a");
    EXPECT_EQ(dfindk(&r, db), 2);
    EXPECT_EQ(r.num, 2);
    EXPECT_EQ(db->curindex, 0);
    r = make("zz");
    EXPECT_EQ(dfindk(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOKEY);
    EXPECT_EQ(db->pos, -1);
}

TEST_F(OpsTest, FindByKeyInEveryOrganisationFindsTheFirstOfEqualKeys) {
    struct {
        int org;
        int32_t reccount;
    } orgs[] = {{ORG_SEQUENTIAL, 0}, {ORG_KEYED, 0}, {ORG_HASHED, 31}};
    for (const auto& o : orgs) {
        SCOPED_TRACE(o.org);
        open(layout(o.org, 0, o.reccount));
        int32_t a = add("same", 1);
        int32_t other = add("else", 9);
        int32_t b = add("same", 2);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        ASSERT_GT(other, 0);
        EXPECT_NE(a, b) << "equal primary keys are never refused";
        // Both records with this key are active, and the num read back tells which one was found:
        // 1 belongs to the one inserted first.
        rec r = make("same");
        EXPECT_EQ(dfindk(&r, db), a);
        EXPECT_EQ(r.num, 1);
        sound();
    }
}

TEST_F(OpsTest, LinearProbingWalksPastTakenAndDeletedSlots) {
    const int32_t n = 13;
    open(layout(ORG_HASHED, 0, n));
    std::vector<std::string> c = codes_at(4, n, 3);
    ASSERT_EQ(c.size(), 3u);
    // All three codes have home slot 4, so each insert walks one slot further than the one before.
    EXPECT_EQ(add(c[0].c_str()), 4);
    EXPECT_EQ(add(c[1].c_str()), 5);
    EXPECT_EQ(add(c[2].c_str()), 6);
    rec r = make(c[1].c_str());
    ASSERT_EQ(dfindk(&r, db), 5);
    // On a hashed file ddelete returns the slot where its clean-up stopped, here the slot after
    // the deleted one, and not the record number as in the other organisations.
    ASSERT_EQ(ddelete(db), 6) << "slot 6 after it is in use: nothing to clean";
    EXPECT_EQ(status(5), SLOT_DELETED);
    // The search for this key starts at 4 and must pass slot 5. It can, because 5 is marked
    // deleted; a slot marked never used would end the search before 6.
    r = make(c[2].c_str());
    EXPECT_EQ(dfindk(&r, db), 6);
    sound();
}

TEST_F(OpsTest, QuadraticProbingVisitsHomeThenOneFourNineAway) {
    const int32_t n = 11;
    open(layout(ORG_HASHED, 0, n, 2));
    std::vector<std::string> c = codes_at(5, n, 5);
    ASSERT_EQ(c.size(), 5u);
    // The distances from home are 0, 1, 4, 9 and 16, wrapped in a table of 11: 5, 6, 9, then 14 -
    // 11 = 3 and 21 - 11 = 10.
    const int32_t want[] = {5, 6, 9, 3, 10};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(add(c[i].c_str(), i), want[i]) << i;
    for (int i = 0; i < 5; i++) {
        rec r = make(c[i].c_str());
        EXPECT_EQ(dfindk(&r, db), want[i]);
    }
    sound();
}

TEST_F(OpsTest, HashMethodsShiftAddAndRotateXor) {
    unsigned char k[3] = {'a', 'b', 0xe3};  // 0xe3 counts as 0x63
    // Method 0 doubles the sum and adds the next byte with its top bit cleared: 97, 292, then 584
    // + 99 = 683.
    EXPECT_EQ(key_hash(k, 3, 0), uint32_t((97 * 2 + 98) * 2 + 0x63));
    uint32_t h = 0;
    for (unsigned char b : k)
        h = ((h << 5) | (h >> 27)) ^ (b & 0x7fu);
    EXPECT_EQ(key_hash(k, 3, 2), h);
    EXPECT_EQ(key_hash(k, 3, 1), 0u);
    unsigned char big[40];
    // Forty bytes push the sum far past 32 bits. 127 * (2^40 - 1) wraps to -127 as a signed
    // number, whose absolute value is 127. The bound is one above INT32_MAX because the smallest
    // signed value has the absolute value 2^31.
    std::memset(big, 0x7f, sizeof big);
    uint32_t v = key_hash(big, 40, 0);
    EXPECT_LE(v, uint32_t(INT32_MAX) + 1u) << "absolute value of the signed sum";
}

TEST_F(OpsTest, SetPositionChecksItsRecord) {
    open(layout(ORG_KEYED, 0, 0, 1, 1));
    ASSERT_EQ(add("a", 3), 1);
    ASSERT_EQ(add("b", 3), 2);
    ASSERT_EQ(add("c", 1), 3);
    rec r = make("b");
    ASSERT_EQ(dfindk(&r, db), 2);
    ASSERT_EQ(ddelete(db), 2);
    EXPECT_EQ(dsetpos(2, 0, db), -1);
    EXPECT_EQ(derror(), DE_INACTIVE);
    // Three slots were written, so 4 is beyond the file: a range error, where the deleted slot 2
    // is an inactive record. The index number is checked as well; this file has indexes 0 and 1.
    EXPECT_EQ(dsetpos(4, 0, db), -1);
    EXPECT_EQ(derror(), DE_RANGE);
    EXPECT_EQ(dsetpos(1, 2, db), -1);
    EXPECT_EQ(derror(), DE_INDEXNO);
    EXPECT_EQ(dsetpos(1, 1, db), 1);
    EXPECT_EQ(dsetpos(0, 1, db), 1) << "0 is the current record";
    EXPECT_EQ(db->current, 1);
    // The cursor now sits on record 1 in index 1: the next is record 3? No:
    // num 3 of record 1 sorts after num 1 of record 3.
    EXPECT_EQ(dfindpi(&r, db), 3);
}

TEST_F(OpsTest, FailedSetPositionKeepsThePositionUnlessTheIndexValidationFailed) {
    open(layout(ORG_KEYED));
    ASSERT_EQ(add("a"), 1);
    ASSERT_EQ(add("b"), 2);
    ASSERT_EQ(dsetpos(2, 0, db), 2);
    ASSERT_EQ(ddelete(db), 2);
    ASSERT_EQ(dsetpos(1, 0, db), 1);
    // The target is found inactive while the file has an index to work with, so the earlier
    // position on record 1 survives. The second half shows the opposite for a file without an
    // index.
    EXPECT_EQ(dsetpos(2, 0, db), -1);
    EXPECT_EQ(db->pos, 1);
    // Without an index file the selection of step 4 fails its validation.
    open(layout(ORG_SEQUENTIAL, 0, 0, 1, 0));
    ASSERT_EQ(add("a"), 1);
    ASSERT_EQ(add("b"), 2);
    EXPECT_EQ(dsetpos(1, 0, db), 1) << "no index file does not stop it";
    EXPECT_EQ(db->current, 1);
    rec r;
    // dfind and dfindn go through the records in file order and need no index, so they can make
    // record 2 current here.
    ASSERT_EQ(dfind(&r, db), 1);
    ASSERT_EQ(dfindn(&r, db), 2);
    ASSERT_EQ(ddelete(db), 2);
    ASSERT_EQ(dsetpos(1, 0, db), 1);
    // The same failure as in the first half, on a deleted record, but now the position is lost and
    // pos is -1 instead of staying at 1.
    EXPECT_EQ(dsetpos(2, 0, db), -1);
    EXPECT_EQ(derror(), DE_INACTIVE);
    EXPECT_EQ(db->pos, -1);
}

TEST_F(OpsTest, SetPositionOnAHashedFileFollowsTheProbeChain) {
    const int32_t n = 13;
    open(layout(ORG_HASHED, 0, n));
    std::vector<std::string> c = codes_at(2, n, 3);
    ASSERT_EQ(add(c[0].c_str()), 2);
    ASSERT_EQ(add(c[1].c_str()), 3);
    // A second record with the key of slot 2. Positioning on 4 must end at that very slot and not
    // at the first record with an equal key, which is what dfindk would give.
    ASSERT_EQ(add(c[0].c_str(), 8), 4);
    EXPECT_EQ(dsetpos(4, 0, db), 4);
    EXPECT_EQ(dsetpos(3, 0, db), 3);
    // Slot 1 lies inside the file, since later slots were written, but holds no record. Slot 5 is
    // within the table of 13 yet past the last slot written, so it fails with a range error
    // instead.
    EXPECT_EQ(dsetpos(1, 0, db), -1);
    EXPECT_EQ(derror(), DE_INACTIVE);
    EXPECT_EQ(dsetpos(5, 0, db), -1) << "beyond the end of the file";
    EXPECT_EQ(derror(), DE_RANGE);
}

// ---------------------------------------------------------------- slots

TEST_F(OpsTest, DeletedSlotChainIsAStack) {
    open(layout(ORG_SEQUENTIAL, DTF_REUSE));
    for (int i = 1; i <= 6; i++)
        ASSERT_EQ(add(("r" + std::to_string(i)).c_str(), i), i);
    ASSERT_EQ(dsetpos(3, 1, db), 3);
    ASSERT_EQ(ddelete(db), 3);
    ASSERT_EQ(dsetpos(5, 1, db), 5);
    ASSERT_EQ(ddelete(db), 5);
    // The slot deleted last is at the head: 0 leads to 5, 5 to 3, and 3 ends the chain. Inserts
    // therefore take 5, then 3, and with the chain empty append slot 7.
    EXPECT_EQ(link(0), 5);
    EXPECT_EQ(status(5), SLOT_DELETED);
    EXPECT_EQ(link(5), 3);
    EXPECT_EQ(link(3), 0);
    sound();
    EXPECT_EQ(add("n1"), 5);
    EXPECT_EQ(link(0), 3);
    EXPECT_EQ(add("n2"), 3);
    EXPECT_EQ(add("n3"), 7);
    sound();
}

TEST_F(OpsTest, FirstInsertIntoAnEmptyReusingFileWritesTheHeaderSlot) {
    open(layout(ORG_KEYED, DTF_REUSE));
    EXPECT_EQ(add("a"), 1);
    std::vector<unsigned char> head = slot(0);
    ASSERT_EQ(head.size(), size_t(db->slotlen));
    // A header of zeros has link 0, an empty chain. It must be written together with record 1, or
    // the record would not start one slot into the file.
    EXPECT_EQ(head, std::vector<unsigned char>(head.size(), 0));
    EXPECT_EQ(status(1), SLOT_ACTIVE);
    EXPECT_EQ(bt::read_file(name).size(), size_t(2 * db->slotlen));
    sound();
}

TEST_F(OpsTest, UpdateMovesOnlyChangedEntriesAndKeepsThePrimaryKey) {
    open(layout(ORG_KEYED, 0, 0, 1, 2));
    ASSERT_EQ(add("a", 5, "x"), 1);
    ASSERT_EQ(add("b", 6, "y"), 2);
    std::vector<unsigned char> before = bt::read_file(name + ".i");
    rec r = make("a");
    // The find also fills r with the stored record, so changing num alone below leaves tag "x" as
    // it was and index 2 has nothing to move.
    ASSERT_EQ(dfindk(&r, db), 1);
    // dfindk selected index 0. Choosing index 1 keeps the current record, so the update still
    // applies to record 1.
    ASSERT_EQ(dseti(1, db), 6);
    r.num = 9;
    EXPECT_EQ(dupdate(&r, db), 1);
    EXPECT_EQ(db->curindex, 1) << "the selection stays";
    std::vector<unsigned char> after = bt::read_file(name + ".i");
    ASSERT_EQ(after.size(), before.size());
    // The index file starts with a table of four-byte root block numbers, one per index, and
    // blocks are 512 bytes. With two records each tree is a single node, so comparing the root
    // block compares the whole index.
    for (int k : {0, 2}) {
        int32_t root = le_get32(before.data() + 4 * k);
        EXPECT_EQ(le_get32(after.data() + 4 * k), root);
        EXPECT_TRUE(std::equal(before.begin() + root * 512, before.begin() + root * 512 + 512, after.begin() + root * 512))
            << "index " << k << " untouched";
    }
    int32_t root1 = le_get32(before.data() + 4);
    EXPECT_FALSE(std::equal(before.begin() + root1 * 512, before.begin() + root1 * 512 + 512, after.begin() + root1 * 512));
    rec q = make("", 0);
    EXPECT_EQ(dfindi(&q, db), 2) << "num 6 now sorts before num 9";
    EXPECT_EQ(dfindni(&q, db), 1);
    sound();
    q = make("a");
    ASSERT_EQ(dfindk(&q, db), 1);
    std::vector<unsigned char> stored = slot(1);
    // num and tag equal what is stored by now, so the changed primary key is the sole reason for
    // the refusal. The slot must come out unchanged, byte for byte.
    rec moved = make("z", 9, "x");
    EXPECT_EQ(dupdate(&moved, db), -1);
    EXPECT_EQ(derror(), DE_PRIMARY);
    EXPECT_EQ(slot(1), stored);
    sound();
}

TEST_F(OpsTest, ChangingWithoutACurrentRecordFails) {
    open(layout(ORG_SEQUENTIAL));
    ASSERT_EQ(add("a"), 1);
    rec r;
    ASSERT_EQ(dfind(&r, db), 1);
    // Stepping past the last record fails and leaves no current record, so the delete and the
    // update after it have nothing to work on.
    EXPECT_EQ(dfindn(&r, db), -1);
    EXPECT_EQ(ddelete(db), -1);
    EXPECT_EQ(derror(), DE_NOCURRENT);
    EXPECT_EQ(dupdate(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOCURRENT);
    ASSERT_EQ(dfind(&r, db), 1);
    EXPECT_EQ(ddelete(db), 1);
    EXPECT_EQ(ddelete(db), -1) << "no current record after a delete";
    EXPECT_EQ(derror(), DE_NOCURRENT);
}

TEST_F(OpsTest, LinearCleanUpTurnsTheEndOfAProbeRunIntoNeverUsed) {
    const int32_t n = 13;
    open(layout(ORG_HASHED, 0, n));
    std::vector<std::string> c = codes_at(7, n, 3);
    // A record further on makes the file long enough that slot 10 reads
    // as never used (a slot beyond the end ends the clean-up at once).
    ASSERT_EQ(add(codes_at(12, n, 1)[0].c_str()), 12);
    ASSERT_EQ(add(c[0].c_str()), 7);
    ASSERT_EQ(add(c[1].c_str()), 8);
    ASSERT_EQ(add(c[2].c_str()), 9);
    rec r = make(c[1].c_str());
    ASSERT_EQ(dfindk(&r, db), 8);
    // Slot 9 is still in use, so 8 has to stay marked deleted for searches to get across it to 9.
    EXPECT_EQ(ddelete(db), 9);
    EXPECT_EQ(status(8), SLOT_DELETED);
    r = make(c[2].c_str());
    ASSERT_EQ(dfindk(&r, db), 9);
    // Now slot 10 is never used, so no search needs to pass 9 or 8 any more. The clean-up goes
    // backwards through deleted slots until it meets the record at 7 and returns that slot.
    EXPECT_EQ(ddelete(db), 7) << "8 and 9 cleaned, the walk stops at 7";
    EXPECT_EQ(status(8), 0);
    EXPECT_EQ(status(9), 0);
    EXPECT_EQ(status(7), SLOT_ACTIVE);
    sound();
}

TEST_F(OpsTest, LinearCleanUpWrapsAroundTheTable) {
    const int32_t n = 7;
    open(layout(ORG_HASHED, 0, n));
    std::vector<std::string> c = codes_at(7, n, 2);
    ASSERT_EQ(add(c[0].c_str()), 7);
    ASSERT_EQ(add(c[1].c_str()), 1) << "probing wraps from the last slot to 1";
    rec r = make(c[1].c_str());
    ASSERT_EQ(dfindk(&r, db), 1);
    // Slot 2 is never used, so slot 1 can be cleaned; the backward walk then wraps from 1 to 7,
    // finds a record and stops there.
    EXPECT_EQ(ddelete(db), 7);
    EXPECT_EQ(status(1), 0);
    sound();
}

// Slots 4 and 5 of a probe run 4, 5, 6 deleted: a new key and a copy of the
// key at 6 both stop at a deleted slot only when deleted slots are reused.
TEST_F(OpsTest, HashedInsertTakesTheFirstDeletedSlotSeenOnlyWithReuse) {
    const int32_t n = 13;
    std::vector<std::string> c = codes_at(4, n, 4);
    ASSERT_EQ(c.size(), 4u);
    struct {
        int flags;
        const char* what;
        int code;     // index into c of the key inserted last
        int32_t want;
    } cases[] = {
        {DTF_REUSE, "new key, reuse", 3, 4},
        {0, "new key, no reuse", 3, 7},
        {DTF_REUSE, "copy of the key at 6, reuse", 2, 4},
        {0, "copy of the key at 6, no reuse", 2, 7},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        open(layout(ORG_HASHED, k.flags, n));
        ASSERT_EQ(add(c[0].c_str()), 4);
        ASSERT_EQ(add(c[1].c_str()), 5);
        ASSERT_EQ(add(c[2].c_str()), 6);
        // The deletes go from the front, so the following slot is in use each time. Starting at
        // the back would not leave the same run of deleted, deleted, active.
        for (int i = 0; i < 2; i++) {
            rec r = make(c[i].c_str());
            ASSERT_EQ(dfindk(&r, db), 4 + i);
            ASSERT_EQ(ddelete(db), 5 + i) << "the slot after it is in use: nothing cleaned";
        }
        // With reuse the insert goes back to slot 4, the first deleted one it passed, and 5 stays
        // deleted. Without reuse it goes on past 6 to slot 7. A copy of the key at 6 is treated
        // the same way, so it may land ahead of the older record.
        EXPECT_EQ(add(c[k.code].c_str(), 1), k.want);
        EXPECT_EQ(status(5), SLOT_DELETED);
        sound();
    }
}

// ---------------------------------------------------------------- mends

TEST_F(OpsTest, ProbeChainFullOfOneKeyEndsWithFileFull) {
    const int32_t n = 9;
    open(layout(ORG_HASHED, 0, n));
    int ok = 0;
    int32_t r = 0;
    // The loop ends at the first refusal and r keeps its result. 27 attempts are more than nine
    // slots can hold, so a refusal has to come.
    for (int i = 0; i < 3 * n && (r = add("same", i)) > 0; i++)
        ok++;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(derror(), DE_FULL);
    EXPECT_GE(ok, 1);
    EXPECT_LE(ok, n);
    // The k-th copy lands k - 1 probes from home; the limit is 9 / 2 + 1 = 5
    // probes, so the sixth copy is refused although slots are left.
    EXPECT_EQ(ok, 5);
    rec q = make("same");
    EXPECT_GT(dfindk(&q, db), 0);
    sound();
}

TEST_F(OpsTest, HashedFileFullOfOtherKeysRefusesWithFileFull) {
    const int32_t n = 5;
    open(layout(ORG_HASHED, 0, n));
    int32_t r = 0;
    int i = 0;
    // Twenty different keys cannot fit five slots, so the loop ends with a refused insert and r at
    // -1.
    for (; i < 20 && (r = add(("c" + std::to_string(i)).c_str())) > 0; i++) {
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(derror(), DE_FULL);
    rec q = make("nothere");
    EXPECT_EQ(dfindk(&q, db), -1);
    EXPECT_EQ(derror(), DE_NOKEY) << "a look-up stopped by the limit reports no key";
}

// Every write an insert makes, failed in turn: the insert reports an engine
// error, never success over a half-written tree.
TEST_F(OpsTest, FailedIndexWriteFailsTheInsert) {
    const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    bt::filespec s = layout(ORG_KEYED, 0, 0, 1, 0);
    s.fields[0].elemlen = 100;  // K = 4
    open(s);
    ASSERT_EQ(db->kpn, 4);
    for (const char* k : keys)
        ASSERT_GT(add_wide(k), 0);
    // Both files are kept as they are before the insert under test, so that every round below
    // starts from the same bytes and makes the same writes in the same order.
    std::vector<unsigned char> data = bt::read_file(name), ix = bt::read_file(name + ".i");
    qrv_fault_clear();
    ASSERT_GT(add_wide("j"), 0);
    // A run without faults counts the writes. The lower bound checks that there are enough of them
    // for the loop to mean something.
    uint32_t writes = qrv_fault_calls(QRV_OP_WRITE);
    ASSERT_GE(writes, 3u);
    for (uint32_t w = 1; w <= writes; w++) {
        SCOPED_TRACE(w);
        // The handle is closed before its files are replaced, and the new one reads the restored
        // bytes.
        dclose(db);
        bt::write_file(name, data);
        bt::write_file(name + ".i", ix);
        db = dopen(name.c_str(), "u");
        ASSERT_NE(db, nullptr);
        // Clearing also starts the count again, so write w is counted from the insert and not from
        // the opening.
        qrv_fault_clear();
        qrv_fault_fail(QRV_OP_WRITE, w, ERROR_WRITE_FAULT);
        EXPECT_EQ(add_wide("j"), -1);
        // Either error is accepted, because which one is reported depends on the write that
        // failed.
        int e = derror();
        EXPECT_TRUE(e == DE_IXCHANGE || e == DE_SHORTIO) << e;
    }
    qrv_fault_clear();
}

TEST_F(OpsTest, FailedIndexWriteFailsTheDelete) {
    bt::filespec s = layout(ORG_KEYED, 0, 0, 1, 0);
    s.fields[0].elemlen = 100;
    open(s);
    for (const char* k : {"a", "b", "c", "d", "e"})
        ASSERT_GT(add_wide(k), 0);
    std::vector<unsigned char> data = bt::read_file(name), ix = bt::read_file(name + ".i");
    unsigned char key[256] = {'a'};
    // Deleting "a" empties a leaf: merge, root collapse, two nodes freed.
    ASSERT_EQ(dfindk(key, db), 1);
    qrv_fault_clear();
    ASSERT_EQ(ddelete(db), 1);
    uint32_t writes = qrv_fault_calls(QRV_OP_WRITE);
    ASSERT_GE(writes, 5u);
    for (uint32_t w = 1; w <= writes; w++) {
        SCOPED_TRACE(w);
        dclose(db);
        bt::write_file(name, data);
        bt::write_file(name + ".i", ix);
        db = dopen(name.c_str(), "u");
        ASSERT_NE(db, nullptr);
        // A newly opened handle has no current record, so the record must be found again. This
        // comes before the fault is set, so the faults hit the delete alone.
        ASSERT_EQ(dfindk(key, db), 1);
        qrv_fault_clear();
        qrv_fault_fail(QRV_OP_WRITE, w, ERROR_WRITE_FAULT);
        EXPECT_EQ(ddelete(db), -1);
        int e = derror();
        EXPECT_TRUE(e == DE_IXCHANGE || e == DE_SHORTIO) << e;
    }
    qrv_fault_clear();
}

}  // namespace

namespace {

// A hashed or sequential file's primary key is in no index node, so it may
// be longer than an index key can be.
TEST(LongPrimaryKey, HashedAndSequentialFilesFindIt) {
    for (int org : {ORG_HASHED, ORG_SEQUENTIAL}) {
        SCOPED_TRACE(org);
        bt::tempdir dir;
        bt::filespec s;
        s.org = org;
        s.reccount = 17;
        // The field is longer than rec and there is no secondary index, so look-ups have to
        // compare the stored records themselves.
        s.fields = {bt::field{"long", FT_CHAR, 300}};
        s.keys = {{1}};
        std::string name = dir / "long";
        dbfile* db = bt::create(s, name);
        ASSERT_NE(db, nullptr) << derror();
        unsigned char a[300] = {}, b[300] = {};
        std::memset(a, 'x', 299);
        std::memset(b, 'x', 299);
        // The keys agree in their first 298 bytes and differ in the next one. A comparison that
        // stopped early would take one record for the other.
        b[298] = 'y';
        int32_t ra = dinsert(a, db), rb = dinsert(b, db);
        ASSERT_GT(ra, 0);
        ASSERT_GT(rb, 0);
        EXPECT_EQ(dfindk(b, db), rb);
        EXPECT_EQ(dfindk(a, db), ra);
        dclose(db);
        EXPECT_EQ(bt::joined(bt::check(name)), "");
    }
}

}  // namespace
