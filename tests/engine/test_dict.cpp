// Dictionary reading and field look-up: the file format as outside input.
#include <gtest/gtest.h>

#include "engine/internal.h"
#include "engine/torva.h"
#include "tests/engine/dictfile.h"

#include <string>

using namespace enginetest;

namespace {

// Each test writes its bytes to people.d in its own directory and opens them by the path without
// the suffix. dir must stay declared before base, which is built from it. A test closes the table
// it opened, as there is no TearDown to do it.
struct DictTest : ::testing::Test {
    tempdir dir;
    std::string base = dir / "people";
    // Drops an error left by an earlier test, so that a number read later belongs to this one.
    void SetUp() override { derror(); }
    dtable* open_bytes(const std::vector<unsigned char>& b) {
        write_file(base + ".d", b);
        return dt_open(base.c_str(), "r");
    }
};

TEST_F(DictTest, ReadsHeaderFieldsAndIndexes) {
    dictspec d = people(DTF_REUSE);
    d.fields[0].flags = 5;  // bits 0 and 2
    d.fields[0].worda = 77;
    d.fields[0].wordb = -3;
    d.keys = {{1, 2}, {3}};
    dtable* t = open_bytes(dict_bytes(d));
    ASSERT_NE(t, nullptr) << derror();
    const dthead* h = dtfindh(t);
    EXPECT_EQ(h->slotlen, d.slotlen);
    EXPECT_EQ(h->dataoff, 1);
    EXPECT_EQ(h->org, ORG_SEQUENTIAL);
    EXPECT_EQ(h->nindex, 1);
    EXPECT_EQ(h->nfields, 3);
    EXPECT_EQ(h->flags, DTF_REUSE);
    const dtfield* f = dtfindn(t, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "name");
    EXPECT_EQ(f->type, 1);
    EXPECT_EQ(f->length, 20);
    EXPECT_EQ(f->flag0, 1);
    EXPECT_EQ(f->flag1, 0);
    EXPECT_EQ(f->flag2, 1);
    EXPECT_EQ(f->worda, 77);
    EXPECT_EQ(f->wordb, -3);
    // Field numbers start at 1, so with three fields 0 and 4 are both out of range; index numbers
    // below start at 0 and end at nindex.
    EXPECT_EQ(dtfindn(t, 0), nullptr);
    EXPECT_EQ(dtfindn(t, 4), nullptr);
    const int16_t* k0 = dtfindk(t, 0);
    ASSERT_NE(k0, nullptr);
    EXPECT_EQ(k0[0], 1);
    EXPECT_EQ(k0[1], 2);
    EXPECT_EQ(k0[2], 0);
    EXPECT_EQ(dtfindk(t, 1)[0], 3);
    EXPECT_EQ(dtfindk(t, 2), nullptr);
    EXPECT_EQ(dtfindk(t, -1), nullptr);
    EXPECT_EQ(dtclose(t), 0);
    EXPECT_EQ(dtclose(nullptr), 0);
    EXPECT_EQ(dtfindh(nullptr), nullptr);
}

TEST_F(DictTest, HeaderKeptRawBeyondTwentyBytesAndZeroBeyondH) {
    dictspec d = people();
    d.headlen = 24;
    std::vector<unsigned char> b = dict_bytes(d);
    // dict_bytes() leaves header bytes 20 to 23 zero, so marks are set here by hand; head_at(20)
    // is file byte 24, after the version and the length.
    b[head_at(20)] = 0xAB;
    b[head_at(23)] = 0xCD;
    dtable* t = open_bytes(b);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->head.raw[20], 0xAB);
    EXPECT_EQ(t->head.raw[23], 0xCD);
    // Bytes past the stored 24 are not in the file's header, and must not pick up the field
    // records that follow it.
    for (int i = 24; i < DTHEAD_BYTES; i++) EXPECT_EQ(t->head.raw[i], 0) << i;
    dtclose(t);
}

TEST_F(DictTest, FieldNameByteFifteenForcedToNul) {
    dictspec d = people();
    // With all 16 places filled the file has no NUL; the reader overwrites the last one, so the p
    // is lost and a look-up by the full name fails.
    d.fields[0].name = "abcdefghijklmnop";  // 16 characters stored
    dtable* t = open_bytes(dict_bytes(d));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(dtfindn(t, 1)->name, "abcdefghijklmno");
    EXPECT_NE(dtfind(t, "abcdefghijklmno"), nullptr);
    EXPECT_EQ(dtfind(t, "abcdefghijklmnop"), nullptr);
    dtclose(t);
}

TEST_F(DictTest, ShortRecordsReadAsZeroBeyondTheirLength) {
    dictspec d = people();
    d.keyreclen = 2;  // only the first field number stored
    d.keys = {{2, 3}};
    dtable* t = open_bytes(dict_bytes(d));
    ASSERT_NE(t, nullptr) << derror();
    EXPECT_EQ(dtfindk(t, 0)[0], 2);
    // The 3 was cut off by dict_bytes(), so this place has to come from zero filling, not from the
    // bytes of the file.
    EXPECT_EQ(dtfindk(t, 0)[1], 0);
    dtclose(t);
}

TEST_F(DictTest, LongestRecordsAccepted) {
    dictspec d = people();
    d.fieldreclen = 38;
    d.keyreclen = 16;
    // Eight numbers of two bytes fill the 16-byte index record; fields repeat just to reach that
    // many. One byte more, 39 for a field or 17 for an index, is refused in the table of
    // corruptions.
    d.keys = {{1, 2, 3, 1, 2, 3, 1, 2}};
    dtable* t = open_bytes(dict_bytes(d));
    ASSERT_NE(t, nullptr) << derror();
    EXPECT_EQ(dtfindk(t, 0)[7], 2);
    EXPECT_EQ(dtfindn(t, 3)->offset, 22);
    dtclose(t);
}

// Each row patches the file of people() and expects one error number.
struct Corruption {
    const char* what;
    // Gets the description as well, since field_at() and key_at() need its lengths and field count
    // to find a record.
    void (*patch)(const dictspec& d, std::vector<unsigned char>& b);
    int error;
};

// As the rows stand, DE_BADDICT answers a value out of its range and DE_DICTREAD a file that ends
// before what its counts or lengths call for, or a record length of zero or less. people() has
// slot length 33, data offset 1, three fields and one index, and the patches are chosen against
// those numbers.
const Corruption corruptions[] = {
    {"version 1", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, 0, 1); }, DE_BADDICT},
    {"version 3", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, 0, 3); }, DE_BADDICT},
    {"header length 0", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, 2, 0); }, DE_BADDICT},
    {"header length 101", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, 2, 101); }, DE_BADDICT},
    {"header length negative", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, 2, -1); }, DE_BADDICT},
    {"slot length 0", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(4), 0); }, DE_BADDICT},
    {"slot length negative", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(4), -33); },
     DE_BADDICT},
    {"data offset 0", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(6), 0); }, DE_BADDICT},
    {"data offset beyond slot", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, head_at(6), d.slotlen + 1); }, DE_BADDICT},
    {"nindex 127", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(14), 127); }, DE_BADDICT},
    {"nindex negative", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(14), -1); },
     DE_BADDICT},
    {"nfields negative", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(16), -2); },
     DE_BADDICT},
    {"hashed with no slots", [](const dictspec&, std::vector<unsigned char>& b) {
         // people() is sequential with a record count of 0, which is accepted; the same count is
         // an error once the file is hashed.
         put16(b, head_at(8), ORG_HASHED); put32(b, head_at(0), 0); }, DE_BADDICT},
    {"nfields beyond the file", [](const dictspec&, std::vector<unsigned char>& b) {
         put16(b, head_at(16), 32767); }, DE_DICTREAD},
    {"nfields one too many", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(16), 4); },
     DE_DICTREAD},
    {"nindex beyond the file", [](const dictspec&, std::vector<unsigned char>& b) { put16(b, head_at(14), 5); },
     DE_DICTREAD},
    {"field record length 0", [](const dictspec& d, std::vector<unsigned char>& b) { put16(b, field_at(d, 1), 0); },
     DE_DICTREAD},
    {"field record length negative", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 1), -32); }, DE_DICTREAD},
    {"field record length 39", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 0), 39); }, DE_BADDICT},
    {"field record length 32767", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 2), 32767); }, DE_BADDICT},
    {"index record length 0", [](const dictspec& d, std::vector<unsigned char>& b) { put16(b, key_at(d, 0), 0); },
     DE_DICTREAD},
    {"index record length 17", [](const dictspec& d, std::vector<unsigned char>& b) { put16(b, key_at(d, 0), 17); },
     DE_BADDICT},
    {"index record longer than the file", [](const dictspec& d, std::vector<unsigned char>& b) {
         // The length stays a valid 16, but the cut leaves 8 of those bytes: 10 less the two of
         // the length itself.
         put16(b, key_at(d, 0), 16); b.resize(key_at(d, 0) + 10); }, DE_DICTREAD},
    {"field past the slot", [](const dictspec& d, std::vector<unsigned char>& b) {
         // The 2 steps over the record's own length and 22 is the place of the offset in the
         // record. Field code, 8 bytes long, then ends at 30 + 8 = 38, while the slot has 33 - 1 =
         // 32 bytes for data.
         put16(b, field_at(d, 2) + 2 + 22, 30); }, DE_BADDICT},
    {"field length negative", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 0) + 2 + 20, -1); }, DE_BADDICT},
    {"field offset negative", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 0) + 2 + 22, -4); }, DE_BADDICT},
    {"elements past the field", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 0) + 2 + 24, 3); }, DE_BADDICT},  // 3 x 20 > 20
    {"element count negative", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 0) + 2 + 24, -1); }, DE_BADDICT},
    {"element length negative", [](const dictspec& d, std::vector<unsigned char>& b) {
         put16(b, field_at(d, 0) + 2 + 26, -1); }, DE_BADDICT},
    {"empty file", [](const dictspec&, std::vector<unsigned char>& b) { b.clear(); }, DE_DICTREAD},
    {"one byte", [](const dictspec&, std::vector<unsigned char>& b) { b.resize(1); }, DE_DICTREAD},
};

TEST_F(DictTest, CorruptDictionariesGiveTheirErrorNumber) {
    const dictspec d = people();
    for (const Corruption& c : corruptions) {
        // Built afresh for each row, so that patches do not add up.
        std::vector<unsigned char> b = dict_bytes(d);
        c.patch(d, b);
        derror();
        EXPECT_EQ(open_bytes(b), nullptr) << c.what;
        EXPECT_EQ(derror(), c.error) << c.what;
    }
}

TEST_F(DictTest, EveryTruncationFailsCleanly) {
    dictspec d = people();
    d.keys = {{1}, {2, 3}};
    const std::vector<unsigned char> whole = dict_bytes(d);
    // The whole file is 4 + 20 + 3 x 34 + 2 x 18 = 162 bytes, so n runs from 0 to 161.
    for (size_t n = 0; n < whole.size(); n++) {
        std::vector<unsigned char> b(whole.begin(), whole.begin() + static_cast<long>(n));
        derror();
        EXPECT_EQ(open_bytes(b), nullptr) << n;
        int e = derror();
        // Cut inside the header: the zero-filled header may look bad first.
        EXPECT_TRUE(e == DE_DICTREAD || e == DE_BADDICT) << n << " " << e;
        // From 24 bytes on the header is complete and good, so the cut can show only as missing
        // records.
        if (n >= static_cast<size_t>(head_at(d.headlen))) {
            EXPECT_EQ(e, DE_DICTREAD) << n;
        }
    }
    // The uncut bytes must open, or the failures above would prove nothing about truncation.
    dtable* t = open_bytes(whole);
    EXPECT_NE(t, nullptr);
    dtclose(t);
}

TEST_F(DictTest, TrailingBytesIgnored) {
    std::vector<unsigned char> b = dict_bytes(people());
    // The counts in the header say how many records there are, so what follows the last index
    // record must not matter.
    b.resize(b.size() + 50, 0xEE);
    dtable* t = open_bytes(b);
    EXPECT_NE(t, nullptr);
    dtclose(t);
}

TEST_F(DictTest, OpenErrors) {
    // A good file stands at base, so the mode failures below come from the mode and not from a
    // missing dictionary.
    write_file(base + ".d", dict_bytes(people()));
    EXPECT_EQ(dt_open((dir / "missing").c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    EXPECT_EQ(dt_open(base.c_str(), "w"), nullptr);
    EXPECT_EQ(derror(), DE_DICTMODE);
    EXPECT_EQ(dt_open(base.c_str(), ""), nullptr);
    EXPECT_EQ(derror(), DE_DICTMODE);
    std::string longname(258, 'x');  // with ".d" past the longest path the engine opens
    EXPECT_EQ(dt_open(longname.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_DICTMEM);
    dtable* t = dt_open(base.c_str(), "rb");  // only the first character counts
    EXPECT_NE(t, nullptr);
    dtclose(t);
    t = dtopen(base.c_str(), "r");  // a path passes dlpath unchanged
    EXPECT_NE(t, nullptr);
    dtclose(t);
}

TEST_F(DictTest, FindByNameAndSubscript) {
    dictspec d = people();
    d.slotlen = 1 + 30 + 30;
    d.fields.push_back({"phones", 1, 30, 30, 3, 10});
    dtable* t = open_bytes(dict_bytes(d));
    ASSERT_NE(t, nullptr) << derror();
    const dtfield* f = dtfind(t, "age");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, 20);
    EXPECT_EQ(dtfind(t, "Age"), nullptr);  // case matters
    EXPECT_EQ(dtfind(t, "ag"), nullptr);
    EXPECT_EQ(dtfind(t, nullptr), nullptr);
    EXPECT_EQ(dtfind(nullptr, "age"), nullptr);

    // A subscript counts from 1 and gives one element: phones[2] starts at 30 + (2 - 1) x 10 = 40
    // and is 10 long with count 1. Without one the whole field comes back. The number may have a
    // space before it or a letter after it, but the closing bracket must be there. name[1] works
    // because name has one element of 20 bytes.
    struct {
        const char* name;
        bool found;
        int length, offset, count;
    } rows[] = {
        {"phones", true, 30, 30, 3},   {"phones[1]", true, 10, 30, 1}, {"phones[2]", true, 10, 40, 1},
        {"phones[3]", true, 10, 50, 1}, {"phones[0]", false, 0, 0, 0},  {"phones[4]", false, 0, 0, 0},
        {"phones[2", false, 0, 0, 0},   {"phones[-1]", false, 0, 0, 0}, {"phones[x]", false, 0, 0, 0},
        {"phones[ 2]", true, 10, 40, 1}, {"phones[2x]", true, 10, 40, 1},
        {"phones[99999999999999999999]", false, 0, 0, 0}, {"name[1]", true, 20, 0, 1},
    };
    for (const auto& r : rows) {
        const dtfield* g = dtfind(t, r.name);
        ASSERT_EQ(g != nullptr, r.found) << r.name;
        // A name that must not be found has no field to compare; the zeros in its row are filler.
        if (!g) continue;
        EXPECT_EQ(g->length, r.length) << r.name;
        EXPECT_EQ(g->offset, r.offset) << r.name;
        EXPECT_EQ(g->count, r.count) << r.name;
    }
    // The result is a copy: the dictionary keeps the whole field.
    dtfind(t, "phones[2]");
    // Would read 10 had the look-up of phones[2] changed the stored field.
    EXPECT_EQ(dtfindn(t, 4)->length, 30);
    dtclose(t);
}

}  // namespace
