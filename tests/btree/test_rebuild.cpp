// ix_rebuild, the index file qrvcheck --repair puts in place: made by the
// engine's own inserts in record order, so a file whose records went in in
// that order gets back exactly the bytes it had, and any other file an index
// that checks and finds every record; a slot that does not read whole, or an
// index file that cannot be made, fails the rebuild instead of leaving a
// record out.
#include "tests/btree/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bt::field;

bt::filespec layout(int org, int flags) {
    bt::filespec s;
    s.org = org;
    s.flags = flags;
    s.reccount = org == ORG_HASHED ? 211 : 0;
    s.fields = {field{"name", FT_CHAR, 60}, field{"group", FT_CHAR, 60}, field{"n", FT_LONG, 4}};
    // Index 0 is the primary key (the hash key of a hashed file); 1 and 2
    // live in the index file of every organisation.
    s.keys = {{1}, {2, 3}, {3}};
    return bt::laid_out(s);
}

// Inserts n records (random names and groups) and deletes every fifth.
void fill(dbfile* db, const bt::filespec& s, int n) {
    std::mt19937 rng(99);
    std::vector<unsigned char> r(static_cast<size_t>(bt::user_bytes(s)));
    for (int i = 0; i < n; i++) {
        std::fill(r.begin(), r.end(), 0);
        std::string name = "name" + std::to_string(rng() % 1000), group = "g" + std::to_string(rng() % 7);
        std::memcpy(r.data() + s.fields[0].offset, name.data(), name.size());
        std::memcpy(r.data() + s.fields[1].offset, group.data(), group.size());
        le_put32(r.data() + s.fields[2].offset, static_cast<int32_t>(rng() % 50));
        ASSERT_GT(dinsert(r.data(), db), 0) << i;
    }
    for (int32_t p = 5; p <= n; p += 5)
        if (dread(r.data(), p, db) == p) {
            ASSERT_GE(ddelete(db), 0) << p;
        }
}

TEST(Rebuild, MakesTheIndexFileTheEnginesInsertsMakeAndOneThatChecksForEveryOrganisation) {
    struct {
        const char* what;
        int org, flags;
        bool same_bytes;  // records went in in record order, nothing deleted
    } rows[] = {
        {"keyed", ORG_KEYED, 0, true},
        {"keyed, slots reused", ORG_KEYED, DTF_REUSE, true},
        {"sequential", ORG_SEQUENTIAL, 0, true},
        {"hashed", ORG_HASHED, 0, false},
    };
    for (const auto& row : rows) {
        bt::tempdir tmp;
        const bt::filespec s = layout(row.org, row.flags);
        const std::string name = tmp / "f";
        dbfile* db = bt::create(s, name);
        ASSERT_NE(db, nullptr) << row.what;
        // No deletes where the bytes are compared: a delete changes the tree
        // in ways inserts in record order do not repeat.
        if (row.same_bytes) {
            std::vector<unsigned char> r(static_cast<size_t>(bt::user_bytes(s)));
            for (int i = 0; i < 120; i++) {
                std::fill(r.begin(), r.end(), 0);
                std::string nm = "name" + std::to_string((i * 37) % 101);
                std::memcpy(r.data() + s.fields[0].offset, nm.data(), nm.size());
                std::memcpy(r.data() + s.fields[1].offset, "g", 1);
                le_put32(r.data() + s.fields[2].offset, i % 9);
                ASSERT_GT(dinsert(r.data(), db), 0) << row.what << " " << i;
            }
        } else {
            fill(db, s, 60);
        }
        dclose(db);
        const std::vector<unsigned char> made = bt::read_file(name + ".i");
        int32_t active = 0;
        {
            dbfile* r = dopen(name.c_str(), "r");
            std::vector<unsigned char> buf(static_cast<size_t>(bt::user_bytes(s)));
            for (int32_t p = dfind(buf.data(), r); p >= 0; p = dfindn(buf.data(), r)) active++;
            derror();
            dclose(r);
        }
        EXPECT_EQ(ix_rebuild(name.c_str(), (name + ".ri").c_str()), active) << row.what;
        if (row.same_bytes) {
            EXPECT_EQ(bt::read_file(name + ".ri"), made) << row.what;
        }
        bt::write_file(name + ".i", bt::read_file(name + ".ri"));
        EXPECT_EQ(bt::joined(bt::check(name)), "") << row.what;
        EXPECT_EQ(fhead(), nullptr) << row.what << ": a file left open";
    }
}

TEST(Rebuild, ASlotThatDoesNotReadWholeOrAnIndexFileThatCannotBeMadeFailsIt) {
    bt::tempdir tmp;
    const bt::filespec s = layout(ORG_KEYED, 0);
    const std::string name = tmp / "f";
    dbfile* db = bt::create(s, name);
    ASSERT_NE(db, nullptr);
    fill(db, s, 20);
    dclose(db);
    const std::vector<unsigned char> data = bt::read_file(name);
    std::vector<unsigned char> cut(data.begin(), data.end() - 3);
    bt::write_file(name, cut);
    EXPECT_EQ(ix_rebuild(name.c_str(), (name + ".ri").c_str()), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    bt::write_file(name, data);
    EXPECT_EQ(ix_rebuild(name.c_str(), (tmp / "nodir/f.ri").c_str()), -1);
    EXPECT_EQ(derror(), DE_CREATE);
    EXPECT_EQ(ix_rebuild((tmp / "none").c_str(), (tmp / "none.ri").c_str()), -1);
    EXPECT_EQ(derror(), DE_OPEN);
    EXPECT_EQ(fhead(), nullptr) << "a file left open";
}

}  // namespace
