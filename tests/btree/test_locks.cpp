// Lock points in the order the tree walks take them: the root-table entry
// before the root node, a parent before its child and (search, step) at
// most two held; insert and remove holding everything above a node that
// may split or underflow; the free-chain head (root entry 127, bytes
// 508..511) around taking and freeing a node; the end of the file around
// appending one.  Keys are 80-byte names: K = 4, leaves of two entries
// after the first split, blocks 2 and 3 the leaves and 4 the root.
#include "tests/btree/fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {


class LockOrder : public ::testing::Test {
protected:
    bt::tempdir dir;
    std::string name = dir / "locks";
    dbfile* db = nullptr;
    dlock_call calls[64] = {};
    int ncalls = 0;

    void SetUp() override {
        db = bt::create(bt::names_layout(), name);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db->kpn, 4);
    }
    void TearDown() override {
        dlock_record(nullptr, 0, nullptr);
        if (db)
            dclose(db);
    }
    void start() { dlock_record(calls, 64, &ncalls); }
    // "L<offset>+<bytes>" / "U..." per request; "end" for the end of the file.
    std::string taken() {
        std::string s;
        for (int i = 0; i < ncalls; i++) {
            s += i ? " " : "";
            s += calls[i].op == DLOCK_LOCK ? "L" : "U";
            if (calls[i].offset == DLOCK_AT_END && calls[i].bytes == 0)
                s += "end";
            else
                s += std::to_string(calls[i].offset) + "+" + std::to_string(calls[i].bytes);
        }
        dlock_record(nullptr, 0, nullptr);
        return s;
    }
    char buf[80] = {};
    char* key(const char* k) {
        std::memset(buf, 0, sizeof buf);
        std::strncpy(buf, k, sizeof buf - 1);
        return buf;
    }
    void add(const char* k) { ASSERT_GT(dinsert(key(k), db), 0) << k; }
};

TEST_F(LockOrder, FirstNodeComesFromTheEndOfTheFile) {
    start();
    add("A");
    // The chain head is looked at (empty) and stays locked while the end of
    // the file is taken, so no other program appends the same block.
    EXPECT_EQ(taken(), "L0+4 L508+4 Lend Uend U508+4 U0+4");
}

TEST_F(LockOrder, SearchAndStepCoupleParentAndChild) {
    for (const char* k : {"A", "B", "C", "D", "E"})
        add(k);
    ASSERT_EQ(xroot_read(db, 0), 4);
    start();
    ASSERT_EQ(dfindi(key("D"), db), 4);
    EXPECT_EQ(taken(), "L0+4 L2048+512 U0+4 L1536+512 U2048+512 U1536+512");
    start();
    ASSERT_EQ(dfindni(key(""), db), 5);
    EXPECT_EQ(taken(), "L1536+512 U1536+512") << "a step takes the cursor node alone";
    start();
    ASSERT_EQ(dfindli(key(""), db), 5);
    EXPECT_EQ(taken(), "L0+4 L2048+512 U0+4 L1536+512 U2048+512 U1536+512 L1536+512 U1536+512");
}

TEST_F(LockOrder, InsertReleasesAboveANodeWithRoomAndHoldsAboveAFullOne) {
    for (const char* k : {"A", "B", "C", "D", "E", "F"})
        add(k);
    start();
    add("G");  // root and leaf have room: each releases what lies above it
    EXPECT_EQ(taken(), "L0+4 L2048+512 U0+4 L1536+512 U2048+512 U1536+512");
    start();
    add("H");  // the leaf is full: the root stays held while the left neighbour takes C
    EXPECT_EQ(taken(), "L0+4 L2048+512 U0+4 L1536+512 L1024+512 U1024+512 U2048+512 U1536+512");
}

TEST_F(LockOrder, RemoveHoldsThePathFreesUnderTheChainHeadAndReusesIt) {
    for (const char* k : {"A", "B", "C", "D", "E"})
        add(k);
    ASSERT_EQ(dfindk(key("A"), db), 1);
    start();
    ASSERT_GE(ddelete(db), 0);
    // Root and leaf hold no more than K / 2: both stay held; the right
    // neighbour merges in and is freed, then the emptied root.
    EXPECT_EQ(taken(),
              "L0+4 L2048+512 L1024+512 L1536+512 U1536+512 L508+4 U508+4 L508+4 U508+4 U0+4 U2048+512 U1024+512");
    start();
    add("F");  // the full root leaf splits: both nodes come from the chain
    EXPECT_EQ(taken(), "L0+4 L1024+512 L508+4 U508+4 L508+4 U508+4 U0+4 U1024+512");
    EXPECT_EQ(xheld_count(), 0);
}

}  // namespace
