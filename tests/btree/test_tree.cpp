// B-tree shape: splits, redistribution to a neighbour, borrowing, merging,
// root collapse, node reuse, cursor steps.  Keys are 80-byte names, so a
// node holds K = 4 entries and every rule shows after a few inserts.
#include "tests/btree/fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {


// Checks the exact shape of a B-tree index after small inserts and removes, with a new database
// for each test. The fixture's add and remove go through the record calls, so the index changes
// along with the data; tree then reads the nodes and prints them as text such as [C]([A B] [D E]),
// entries in brackets and children in parentheses. The checker behind sound works on the files by
// name while db is still open. Later tests also call the index layer directly, compare lock counts
// and step a cursor.
class TreeTest : public ::testing::Test {
protected:
    // Must stay above name, whose initializer uses it: members are initialized in declaration
    // order.
    bt::tempdir dir;
    std::string name = dir / "names";
    dbfile* db = nullptr;

    void SetUp() override {
        db = bt::create(bt::names_layout(), name);
        ASSERT_NE(db, nullptr);
        // The shapes expected below hold only for four entries a node, so a layout that gives
        // another number stops the test here.
        ASSERT_EQ(db->kpn, 4);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when db may still be null.
        if (db)
            dclose(db);
    }

    int32_t add(const char* key, dbfile* h = nullptr) {
        char buf[80] = {};
        std::strncpy(buf, key, sizeof buf - 1);
        return dinsert(buf, h ? h : db);
    }
    int32_t remove(const char* key) {
        char buf[80] = {};
        std::strncpy(buf, key, sizeof buf - 1);
        if (dfindk(buf, db) < 0)
            return -1;
        // ddelete gets no key: it acts on the record that dfindk has just found.
        return ddelete(db);
    }
    std::string node(int32_t block) {
        xnode x;
        if (!xnode_read(db, block, &x))
            return "?";
        std::string s = "[";
        // Entries lie keylen bytes apart, and the key text starts 4 bytes into each, after the
        // record number.
        for (int i = 0; i < x.n; i++)
            s += std::string(i ? " " : "") + reinterpret_cast<const char*>(x.ent + i * db->keylen + 4);
        s += "]";
        // A zero first child marks a leaf; an internal node with n entries has n + 1 children,
        // hence j <= x.n.
        if (x.child[0] != 0) {
            s += "(";
            for (int j = 0; j <= x.n; j++)
                s += (j ? " " : "") + node(x.child[j]);
            s += ")";
        }
        return s;
    }
    std::string tree() {
        int32_t root = xroot_read(db, 0);
        return root == 0 ? "-" : node(root);
    }
    long blocks() { return static_cast<long>(bt::read_file(name + ".i").size()) / NODE_BYTES; }
    // A failed ASSERT here returns from adds only; the calling test goes on and then reports a
    // wrong shape as well.
    void adds(std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            ASSERT_GT(add(k), 0) << k;
    }
    void sound() { EXPECT_EQ(bt::joined(bt::check(name)), ""); }
};

TEST_F(TreeTest, KEntriesFillOneLeafAndTheNextSplitsIt) {
    adds({"B", "D", "A", "C"});
    EXPECT_EQ(tree(), "[A B C D]");
    EXPECT_EQ(xroot_read(db, 0), 2) << "a new index file's first node is block 2";
    adds({"E"});
    EXPECT_EQ(tree(), "[C]([A B] [D E])");
    // The old root stays block 2 as the left leaf; the split took block 3 for the right leaf and
    // then 4 for the new root.
    EXPECT_EQ(xroot_read(db, 0), 4);
    sound();
}

TEST_F(TreeTest, SplitPlacesTheNewEntryByItsPosition) {
    // Three split cases of a full leaf A..D taking one more entry.
    struct {
        const char* extra;
        const char* want;
    } cases[] = {
        {"A0", "[B]([A A0] [C D])"},   // p = 1 < h: median is A's entry h - 1
        {"B0", "[B0]([A B] [C D])"},   // p = h: the new entry is the median
        {"C0", "[C]([A B] [C0 D])"},   // p = 3 > h: median is A's entry h
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        // Each case needs an empty tree of its own. The new handle goes back into db, so TearDown
        // closes the last one.
        dclose(db);
        db = bt::create(bt::names_layout(), name);
        ASSERT_NE(db, nullptr);
        adds({"A", "B", "C", "D", c.extra});
        EXPECT_EQ(tree(), c.want);
        sound();
    }
}

TEST_F(TreeTest, FullFirstLeafPushesItsLastEntryIntoTheRightNeighbour) {
    adds({"A", "B", "C", "D", "E", "A1", "B1"});
    ASSERT_EQ(tree(), "[C]([A A1 B B1] [D E])");
    long before = blocks();
    // A0 makes five entries, A A0 A1 B B1: the last, B1, goes up as separator and the old
    // separator C comes down to the front of [D E].
    adds({"A0"});
    EXPECT_EQ(tree(), "[B1]([A A0 A1 B] [C D E])");
    EXPECT_EQ(blocks(), before) << "no node allocated";
    adds({"B0"});  // at the very end of the full leaf: it becomes the separator
    EXPECT_EQ(tree(), "[B0]([A A0 A1 B] [B1 C D E])");
    sound();
}

TEST_F(TreeTest, LeftNeighbourIsTriedBeforeTheRight) {
    adds({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
    ASSERT_EQ(tree(), "[E H]([A B C D] [F G] [I J])");
    adds({"F1", "G1"});
    ASSERT_GT(remove("A"), 0);
    ASSERT_EQ(tree(), "[E H]([B C D] [F F1 G G1] [I J])");
    // The left leaf has one free slot: separator E moves down into it and F, the first entry of
    // the full leaf, moves up.
    adds({"F0"});
    EXPECT_EQ(tree(), "[F H]([B C D E] [F0 F1 G G1] [I J])");
    adds({"G2"});  // left neighbour full now: the right one takes it
    EXPECT_EQ(tree(), "[F G2]([B C D E] [F0 F1 G G1] [H I J])");
    sound();
}

TEST_F(TreeTest, UnderflowBorrowsFromTheRightNeighbour) {
    adds({"A", "B", "C", "D", "E", "F", "G"});
    ASSERT_EQ(tree(), "[C]([A B] [D E F G])");
    // Leaves the left leaf with B alone, below the minimum of two: C comes down to it and D goes
    // up.
    ASSERT_GT(remove("A"), 0);
    EXPECT_EQ(tree(), "[D]([B C] [E F G])");
    sound();
}

TEST_F(TreeTest, LastChildBorrowsFromTheLeftNeighbour) {
    adds({"C", "D", "E", "A", "B"});
    ASSERT_EQ(tree(), "[C]([A B] [D E])");
    adds({"A1", "B1"});
    ASSERT_EQ(tree(), "[C]([A A1 B B1] [D E])");
    // The last leaf keeps only D and has no right neighbour, so C comes down and B1 goes up from
    // the left.
    ASSERT_GT(remove("E"), 0);
    EXPECT_EQ(tree(), "[B1]([A A1 B] [C D])");
    sound();
}

TEST_F(TreeTest, MergeEmptiesTheRootWhichCollapses) {
    adds({"A", "B", "C", "D", "E"});
    // B is alone and [D E] has nothing to spare, so B, separator C and D E merge into exactly one
    // full node.
    ASSERT_GT(remove("A"), 0);
    EXPECT_EQ(tree(), "[B C D E]");
    EXPECT_EQ(xroot_read(db, 0), 2);
    // The neighbour went first, then the old root: the chain is 4 -> 3.
    EXPECT_EQ(xroot_read(db, IX_FREE_HEAD), 4);
    sound();
    long before = blocks();
    // This split needs two nodes, a right leaf and a new root, which is just what the free chain
    // holds.
    adds({"F"});
    EXPECT_EQ(tree(), "[D]([B C] [E F])");
    EXPECT_EQ(blocks(), before) << "freed nodes are reused before the file grows";
    EXPECT_EQ(xroot_read(db, IX_FREE_HEAD), 0);
    sound();
}

TEST_F(TreeTest, InternalEntryIsReplacedByItsPredecessor) {
    adds({"A", "B", "C", "D", "E", "F", "G"});
    ASSERT_EQ(tree(), "[C]([A B] [D E F G])");
    ASSERT_GT(remove("C"), 0);
    // B moves up, A underflows and borrows D through the separator.
    EXPECT_EQ(tree(), "[D]([A B] [E F G])");
    sound();
}

TEST_F(TreeTest, RemovingTheOnlyEntryEmptiesTheIndex) {
    adds({"A"});
    ASSERT_GT(remove("A"), 0);
    EXPECT_EQ(xroot_read(db, 0), 0);
    EXPECT_EQ(xroot_read(db, IX_FREE_HEAD), 2);
    sound();
}

TEST_F(TreeTest, EqualEntryTwiceIsRefusedUnequalRecordNumbersAreNot) {
    // The three records get numbers 1 to 3. An index entry is the key plus its record number, so
    // equal keys can coexist and come back in record order.
    adds({"A", "A", "A"});
    dseti(0, db);
    unsigned char e[KEY_MAX_BYTES + 8] = {};
    le_put32(e, 2);
    std::strcpy(reinterpret_cast<char*>(e + 4), "A");
    EXPECT_EQ(ix_insert(db, e), IX_EXISTS);
    le_put32(e, 9);
    EXPECT_EQ(ix_remove(db, e), IX_MISSING);
    char buf[80] = "A";
    EXPECT_EQ(dfindi(buf, db), 1);
    EXPECT_EQ(dfindni(buf, db), 2);
    EXPECT_EQ(dfindni(buf, db), 3);
    sound();
}

TEST_F(TreeTest, DeepTreeStaysSoundThroughInsertsAndRemoves) {
    char key[16];
    for (int i = 0; i < 300; i++) {
        // 7919 and 300 share no factor, so this visits each number below 300 once in scattered
        // order: 0, 119, 238, 57 and so on.
        std::snprintf(key, sizeof key, "K%05d", (i * 7919) % 300);
        ASSERT_GT(add(key), 0);
    }
    int depth = 0;
    for (int32_t b = xroot_read(db, 0); b != 0; depth++) {
        xnode x;
        ASSERT_TRUE(xnode_read(db, b, &x));
        b = x.child[0];
    }
    // With at most five children a node, three levels hold 124 keys at most, so 300 keys need
    // four.
    EXPECT_GE(depth, 4);
    sound();
    for (int i = 0; i < 300; i += 2) {
        std::snprintf(key, sizeof key, "K%05d", i);
        ASSERT_GT(remove(key), 0) << key;
    }
    sound();
}

// Every walk unlocks what it locked and leaves the held-lock list empty,
// also when it stops early (an equal entry, a missing one).
TEST_F(TreeTest, LockPointsAreGivenBack) {
    long l0, u0, l1, u1;
    dlock_counts(&l0, &u0);
    char key[16];
    for (int i = 0; i < 60; i++) {
        std::snprintf(key, sizeof key, "L%03d", (i * 37) % 60);
        ASSERT_GT(add(key), 0);
        ASSERT_EQ(xheld_count(), 0);
    }
    dseti(0, db);
    unsigned char e[KEY_MAX_BYTES + 8] = {};
    // L000 was the first key added, so it is record 1 and this entry exists; number 99 below was
    // never given out.
    le_put32(e, 1);
    std::strcpy(reinterpret_cast<char*>(e + 4), "L000");
    EXPECT_EQ(ix_insert(db, e), IX_EXISTS);
    EXPECT_EQ(xheld_count(), 0);
    le_put32(e, 99);
    EXPECT_EQ(ix_remove(db, e), IX_MISSING);
    EXPECT_EQ(xheld_count(), 0);
    char buf[80] = {};
    for (int32_t r = dfindli(buf, db); r > 0; r = dfindpi(buf, db)) {
    }
    for (int i = 0; i < 60; i += 3) {
        std::snprintf(key, sizeof key, "L%03d", i);
        ASSERT_GT(remove(key), 0);
        ASSERT_EQ(xheld_count(), 0);
    }
    dlock_counts(&l1, &u1);
    // Proves that the counters move at all; otherwise the equality below could pass as 0 == 0.
    EXPECT_GT(l1 - l0, 60);
    EXPECT_EQ(l1 - l0, u1 - u0);
    sound();
}

// ---------------------------------------------------------------- cursor

TEST_F(TreeTest, StepsRunBothWaysAndStopAtTheEnds) {
    adds({"A", "B", "C", "D", "E", "F", "G"});
    char buf[80] = {};
    std::string seen;
    // The empty key sorts before A, so the search lands on the first entry; each call puts the
    // found record in buf.
    for (int32_t r = dfindi(buf, db); r > 0; r = dfindni(buf, db))
        seen += buf;
    EXPECT_EQ(seen, "ABCDEFG");
    EXPECT_EQ(derror(), DE_NOKEY);
    seen.clear();
    for (int32_t r = dfindli(buf, db); r > 0; r = dfindpi(buf, db))
        seen += buf;
    EXPECT_EQ(seen, "GFEDCBA");
}

TEST_F(TreeTest, StepAfterAnotherHandleChangedTheCursorNode) {
    adds({"A", "C", "E"});
    dbfile* other = dopen(name.c_str(), "u");
    ASSERT_NE(other, nullptr);
    char buf[80] = "C";
    ASSERT_EQ(dfindi(buf, db), 2);
    ASSERT_GT(add("D", other), 0);  // after the cursor's entry, same leaf
    EXPECT_EQ(dfindni(buf, db), 4);
    EXPECT_STREQ(buf, "D");
    // After both inserts the tree is [C]([A B B1] [D E]) with the cursor on D. The next step gives
    // E, record 3; stepping back gives D, then C, which now sits in the root.
    ASSERT_GT(add("B", other), 0);  // before it: the cursor slot moved
    ASSERT_GT(add("B1", other), 0); // and the leaf split under the cursor
    EXPECT_EQ(dfindni(buf, db), 3);
    EXPECT_STREQ(buf, "E");
    EXPECT_EQ(dfindpi(buf, db), 4);
    EXPECT_STREQ(buf, "D");
    EXPECT_EQ(dfindpi(buf, db), 2);
    EXPECT_STREQ(buf, "C");
    dclose(other);
}

TEST_F(TreeTest, EmptyIndexHasNoLastEntry) {
    char buf[80] = {};
    // The two searches report an empty index differently: DE_EOF for the last entry, DE_NOKEY for
    // a key.
    EXPECT_EQ(dfindli(buf, db), -1);
    EXPECT_EQ(derror(), DE_EOF);
    EXPECT_EQ(dfindi(buf, db), -1);
    EXPECT_EQ(derror(), DE_NOKEY);
}

}  // namespace
