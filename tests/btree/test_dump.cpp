// qrvdump --index: entries in key order, as a command-line table.
#include "tests/btree/fixture.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstring>

#ifdef QRVDUMP_BIN
namespace {

// Standard error joins out, so the message of the failing case is compared as well.
int run(const std::string& args, std::string* out) {
    return qrvtest::run_capture(std::string(QRVDUMP_BIN) + " " + args + " </dev/null 2>&1", out);
}

TEST(DumpIndex, EntriesInKeyOrder) {
    bt::tempdir dir;
    std::string f = dir / "f";
    bt::filespec s;
    s.org = ORG_KEYED;
    s.fields = {bt::field{"name", FT_CHAR, 10}, bt::field{"num", FT_INT, 2}, bt::field{"d", FT_DATE, 4}};
    // Index 1 has a two-part key, num and then d; there is no index 2, which the last case asks
    // for.
    s.keys = {{1}, {2, 3}};
    dbfile* db = bt::create(s, f);
    ASSERT_NE(db, nullptr);
    // The two "al" come out in record order, 2 before 4.
    const char* names[] = {"bob", "al", "zed", "al"};
    for (int i = 0; i < 4; i++) {
        unsigned char b[16] = {};
        std::memcpy(b, names[i], std::strlen(names[i]));
        // num falls as the record number rises (3, 2, 1, 0), so index 1 runs opposite to the order
        // of insertion, and its entries 2 and 3 are records 3 and 2.
        le_put16(b + 10, 3 - i);
        // Day 36525 is 1900-01-01, so record 3 (i = 2) prints as 1900-01-03.
        le_put32(b + 12, 36525 + i);
        ASSERT_EQ(dinsert(b, db), i + 1);
    }
    dclose(db);
    struct {
        std::string args;
        int code;
        std::string out;
    } cases[] = {
        {"--index 0 " + f, 0,
         "index 0 of " + f + ": key name; 14 bytes an entry, 28 entries a node\n"
         "      1  record 2  name=\"al\"\n"
         "      2  record 4  name=\"al\"\n"
         "      3  record 1  name=\"bob\"\n"
         "      4  record 3  name=\"zed\"\n"
         "4 entries shown\n"},
        {"--index 1 --from 2 --to 3 " + f, 0,
         "index 1 of " + f + ": key num, d; 10 bytes an entry, 36 entries a node\n"
         "      2  record 3  num=1  d=1900-01-03\n"
         "      3  record 2  num=2  d=1900-01-02\n"
         "2 entries shown\n"},
        {"--index 2 " + f, 1, "qrvdump: " + f + ": no index 2 (engine error 1026)\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(run(c.args, &out), c.code) << c.args;
        EXPECT_EQ(out, c.out) << c.args;
    }
}

}  // namespace
#endif
