// The schema table and the bytes make_data_dir writes, read back here with
// an independent little-endian reader (not the writer's helpers).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/le.h"
#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

// Reads a whole file as raw bytes. A file that cannot be opened gives an empty vector, so the
// callers' size assertions fail before any offset is looked at.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Low byte first, then sign-extended: FF FF reads as -1, not 65535. at() throws std::out_of_range
// on a file that is too short, which GoogleTest reports as a failure of that test.
int get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// le_get32 gets a bare pointer and no length, so the last of the four bytes is looked up through
// at() first; that one lookup covers the three before it.
int32_t get32(const std::vector<uint8_t>& b, size_t at) {
    (void)b.at(at + 3);  // out of range throws
    return le_get32(b.data() + at);
}

// The layouts the record buffers must have, as the programs that read them
// at fixed offsets expect: file, field, offset, bytes.
struct LayoutRow {
    const char* file;
    const char* field;
    int offset;
    int bytes;
};

// Not a full list of fields. Offsets 64-67 of occur and byte 29 of keyword have no row, and
// expense has only its first two fields. The jump from type (58, 3 bytes, ending at 61) to spare62
// at 62 is one byte of alignment.
const LayoutRow kLayouts[] = {
    {"directry", "namekey", 0, 11},      {"directry", "fullname", 11, 26},
    {"directry", "companykey", 37, 11},  {"directry", "companyname", 48, 26},
    {"directry", "category", 74, 16},    {"directry", "address1", 90, 26},
    {"directry", "address2", 116, 26},   {"directry", "city", 142, 21},
    {"directry", "state", 163, 16},      {"directry", "zip", 179, 11},
    {"directry", "businessphone", 190, 16}, {"directry", "businessext", 206, 5},
    {"directry", "homephone", 211, 16},  {"directry", "card_flag", 227, 1},
    {"directry", "title", 228, 26},      {"directry", "department", 254, 26},
    {"occur", "bar", 0, 1},              {"occur", "private", 1, 1},
    {"occur", "date", 2, 4},             {"occur", "serial", 6, 4},
    {"occur", "ticket", 10, 2},          {"occur", "endtime", 12, 4},
    {"occur", "text", 16, 31},           {"occur", "namekey", 47, 11},
    {"occur", "type", 58, 3},            {"occur", "spare62", 62, 2},
    {"occur", "category", 68, 16},       {"occur", "barchar", 84, 1},
    {"occur", "note", 85, 9},
    {"keyword", "category", 0, 16},      {"keyword", "date", 16, 4},
    {"keyword", "serial", 20, 4},        {"keyword", "ticket", 24, 2},
    {"keyword", "type", 26, 3},
    {"notes", "note_name", 0, 10},       {"notes", "note_block", 10, 2},
    {"notes", "note_mode", 12, 2},       {"notes", "note_prev", 14, 2},
    {"notes", "note_text", 16, 242},
    {"expense", "date", 0, 4},           {"expense", "period_end", 4, 4},
};

// Each built-in definition has to satisfy the same check that the SchemaCheck test feeds with bad
// ones. Indexes just outside 0..4 must answer null, so a caller can also walk the table until
// null.
TEST(SchemaTable, EveryFilePassesItsOwnCheck) {
    ASSERT_EQ(qrv_schema_count(), 5);
    for (int i = 0; i < qrv_schema_count(); i++) {
        char why[160] = "";
        EXPECT_EQ(qrv_schema_check(qrv_schema_file(i), why, sizeof why), 0) << why;
    }
    EXPECT_EQ(qrv_schema_file(5), nullptr);
    EXPECT_EQ(qrv_schema_file(-1), nullptr);
}

// Each length is where the last field ends: for directry, department at 254 plus 26 bytes is 280;
// for notes, note_text at 16 plus 242 is 258. A field added or widened changes these numbers and
// the dictionary's slot length with them.
TEST(SchemaTable, BufferLengthsAreTheRecordLayouts) {
    const struct { const char* name; int bytes; } rows[] = {
        {"directry", 280}, {"occur", 94}, {"keyword", 30}, {"notes", 258}};
    for (const auto& r : rows) {
        const qrv_file_def* f = qrv_schema_find(r.name);
        ASSERT_NE(f, nullptr) << r.name;
        EXPECT_EQ(f->record_bytes, r.bytes) << r.name;
    }
    EXPECT_NE(qrv_schema_find("EXPENSE"), nullptr) << "names compare without letter case";
    EXPECT_EQ(qrv_schema_find("telephon"), nullptr);
}

TEST(SchemaTable, FieldsSitWhereTheReadersLookForThem) {
    for (const LayoutRow& r : kLayouts) {
        const qrv_field_def* d = qrv_schema_field(qrv_schema_find(r.file), r.field);
        ASSERT_NE(d, nullptr) << r.file << "." << r.field;
        EXPECT_EQ(d->offset, r.offset) << r.file << "." << r.field;
        // The table gives total bytes, so a field may be one element or an array as long as count
        // times element length comes to the same size.
        EXPECT_EQ(d->count * d->elem_len, r.bytes) << r.file << "." << r.field;
        // The lookup by two names must agree with the definition found step by step. It answers -1
        // for an unknown field and for an unknown file alike, which cannot be mistaken for the
        // valid offset 0.
        EXPECT_EQ(qrv_field_offset(r.file, r.field), r.offset);
    }
    EXPECT_EQ(qrv_field_offset("occur", "nosuch"), -1);
    EXPECT_EQ(qrv_field_offset("nosuch", "date"), -1);
}

TEST(SchemaTable, FieldTypesThePurgeTestAndDumpRelyOn) {
    EXPECT_EQ(qrv_schema_field(qrv_schema_find("occur"), "date")->type, QRV_T_DATE);
    EXPECT_EQ(qrv_schema_field(qrv_schema_find("keyword"), "date")->type, QRV_T_DATE);
    EXPECT_EQ(qrv_schema_field(qrv_schema_find("expense"), "period_end")->type, QRV_T_DATE);
    EXPECT_EQ(qrv_schema_field(qrv_schema_find("occur"), "endtime")->type, QRV_T_TIME);
    EXPECT_EQ(qrv_schema_field(qrv_schema_find("occur"), "private")->type, QRV_T_FLAG);
    // The progress line shows the first text field shorter than 79 bytes.
    const qrv_file_def* occ = qrv_schema_find("occur");
    // The search stops at the first match in table order. The one-byte field bar stands before
    // text, so giving bar the type QRV_T_TEXT would make it the field shown.
    const qrv_field_def* first_text = nullptr;
    for (int i = 0; i < occ->nfields && !first_text; i++)
        if (occ->fields[i].type == QRV_T_TEXT && occ->fields[i].elem_len < 79) first_text = &occ->fields[i];
    ASSERT_NE(first_text, nullptr);
    EXPECT_STREQ(first_text->name, "text");
}

// Spells a key out as field names, so the expectations survive a renumbering of fields but not a
// change in what a key covers or in the order of its parts.
TEST(SchemaTable, IndexesTheProgramsSearch) {
    auto names = [](const char* file, int k) {
        const qrv_file_def* f = qrv_schema_find(file);
        std::string s;
        // Key parts are field numbers counted from 1, and 0 ends the list, hence the -1 below. Key
        // 1 of keyword holds 2, 3, 4 and so picks fields[1] to fields[3]: date, serial, ticket.
        for (int j = 0; j < QRV_KEY_PARTS && f->keys[k][j] > 0; j++) {
            if (!s.empty()) s += ",";
            s += f->fields[f->keys[k][j] - 1].name;
        }
        return s;
    };
    EXPECT_EQ(names("occur", 0), "date,serial,ticket");
    EXPECT_EQ(names("occur", 2), "namekey");
    EXPECT_EQ(names("keyword", 1), "date,serial,ticket");
    EXPECT_EQ(names("notes", 0), "note_name,note_block");
    EXPECT_EQ(names("directry", 0), "namekey");
    // nindex leaves out key 0: occur has keys 0, 1 and 2 but counts 2. Loops over the keys
    // therefore run up to and including nindex.
    EXPECT_EQ(qrv_schema_find("occur")->nindex, 2);
}

TEST(SchemaCheck, CatchesAnOffsetThatIsNotTheBufferPlace) {
    // A 16-bit field right after one odd-length text starts one byte later in
    // the caller's buffer than a packed layout would put it.
    const qrv_field_def fields[] = {{"a", QRV_T_TEXT, 0, 1, 3}, {"n", QRV_T_INT, 3, 1, 2}};
    // The length 5 is the packed sum 3 + 2, so it agrees with the wrong offset, and the message
    // must point at field n.
    qrv_file_def f = {"bad", QRV_ORG_KEYED, 0, 5, fields, 2, 0, {{1}}};
    char why[160] = "";
    EXPECT_EQ(qrv_schema_check(&f, why, sizeof why), -1);
    EXPECT_NE(std::string(why).find("bad.n"), std::string::npos) << why;

    // The same two fields laid out correctly: the text ends at 3, the integer moves up to 4, and
    // the record is 4 + 2 = 6 bytes.
    const qrv_field_def ok[] = {{"a", QRV_T_TEXT, 0, 1, 3}, {"n", QRV_T_INT, 4, 1, 2}};
    qrv_file_def g = {"good", QRV_ORG_KEYED, 0, 6, ok, 2, 0, {{1}}};
    EXPECT_EQ(qrv_schema_check(&g, why, sizeof why), 0) << why;
    g.record_bytes = 5;
    EXPECT_EQ(qrv_schema_check(&g, why, sizeof why), -1) << "buffer length must match";
    // The length is put right again before the key is broken, so that the next failure can only
    // come from the key. With two fields, 3 is the first number that names none.
    g.record_bytes = 6;
    g.keys[0][0] = 3;
    EXPECT_EQ(qrv_schema_check(&g, why, sizeof why), -1) << "key naming a missing field";
}

// ---- the files on disk ------------------------------------------------------

class DataDir : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so a test may damage the files here
    // without disturbing the others.
    TempDir tmp;
    // A fatal failure in SetUp keeps the test body from running, so the tests below can take it
    // that make_data_dir reported success.
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        ASSERT_EQ(make_data_dir(tmp.path.c_str()), 0) << qrv_schema_error();
    }
};

TEST_F(DataDir, DictionaryBytesFollowTheFileFormat) {
    for (int i = 0; i < qrv_schema_count(); i++) {
        const qrv_file_def* f = qrv_schema_file(i);
        SCOPED_TRACE(f->name);
        std::vector<uint8_t> b = slurp(tmp.at(std::string(f->name) + ".d"));
        // A 4-byte start, a 20-byte header, 34 bytes for a field and 18 for a key. The + 1 is key
        // 0, which nindex does not count. For keyword that is 24 + 34 * 6 + 18 * 2 = 264.
        ASSERT_EQ(b.size(), 4u + 20u + 34u * f->nfields + 18u * (f->nindex + 1));
        EXPECT_EQ(get16(b, 0), 2);
        EXPECT_EQ(get16(b, 2), 20);
        EXPECT_EQ(get32(b, 4), 0);
        // A slot is one byte longer than the record because the data starts at offset 1 in it:
        // keyword's 30-byte record takes a 31-byte slot.
        EXPECT_EQ(get16(b, 8), f->record_bytes + 1) << "slot length";
        EXPECT_EQ(get16(b, 10), 1) << "data offset";
        EXPECT_EQ(get16(b, 12), 5) << "keyed";
        EXPECT_EQ(get16(b, 18), f->nindex);
        EXPECT_EQ(get16(b, 20), f->nfields);
        EXPECT_EQ(get16(b, 22), f->flags);
        size_t at = 24;
        int running = 0;
        // Each record opens with the count of bytes after that word, 32 here and 16 for keys,
        // which is why the steps are 34 and 18. `at` carries on into the key loop, so the keys
        // must follow the last field directly.
        for (int k = 0; k < f->nfields; k++, at += 34) {
            ASSERT_EQ(get16(b, at), 32);
            std::string name(reinterpret_cast<const char*>(&b[at + 2]));
            EXPECT_EQ(name, f->fields[k].name);
            // The name has 16 bytes, from at + 2 to at + 17. The rest of them must be zero, so
            // nothing left over in the writer's buffer reaches the file.
            for (size_t z = at + 2 + name.size(); z < at + 18; z++) EXPECT_EQ(b[z], 0) << "name padding";
            int type = get16(b, at + 20), len = get16(b, at + 22), off = get16(b, at + 24);
            int count = get16(b, at + 26), elem = get16(b, at + 28);
            EXPECT_EQ(len, count * elem) << name;
            // Buffer placement: byte types packed, the rest at even offsets.
            bool packed = type == 1 || type == 6 || type == 7 || (type != 4 && type != 8 && elem < 2);
            // Rounds up to the next even number: 61 becomes 62, while 62 stays. That is how
            // occur's spare62 lands at 62 after type ends at 61.
            int expect = packed ? running : (running + 1) & ~1;
            EXPECT_EQ(off, expect) << name;
            running = off + len;
            EXPECT_EQ(get16(b, at + 18), 0) << "carried word A";
            EXPECT_EQ(get16(b, at + 30), 0) << "flag bits";
            EXPECT_EQ(get16(b, at + 32), 0) << "carried word B";
        }
        // The last field must end exactly at the record length; padding at the tail would show up
        // here.
        EXPECT_EQ(running, f->record_bytes);
        for (int k = 0; k <= f->nindex; k++, at += 18) {
            ASSERT_EQ(get16(b, at), 16);
            // All eight part words are stored, including the zeros behind the last part used.
            for (int j = 0; j < 8; j++) EXPECT_EQ(get16(b, at + 2 + 2 * j), f->keys[k][j]);
        }
    }
}

TEST_F(DataDir, KeywordDictionaryIsByteExact) {
    // One dictionary spelled out, so that a change of the writer shows here.
    std::vector<uint8_t> b = slurp(tmp.at("keyword.d"));
    // As 16-bit words from offset 8: slot length 31, data offset 1, organisation 5, two zeros,
    // then nindex 1, nfields 6 and flags 1.
    const uint8_t head[] = {2, 0, 20, 0, 0, 0, 0, 0, 31, 0, 1, 0, 5, 0, 0, 0, 0, 0, 1, 0, 6, 0, 1, 0};
    // memcmp knows nothing of the vector's size, so a short file has to stop the test here.
    ASSERT_GE(b.size(), sizeof head);
    EXPECT_EQ(0, std::memcmp(b.data(), head, sizeof head));
    const uint8_t date_rec[] = {32, 0, 'd', 'a', 't', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 4, 0, 4, 0, 16, 0, 1, 0, 4, 0, 0, 0, 0, 0};
    // Skips the 24 bytes in front and the first field's 34 to reach field 2. The words after the
    // name read type 4, length 4, offset 16, count 1, element length 4.
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 34, date_rec, sizeof date_rec));
    const uint8_t index1[] = {16, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Past six field records and key 0: 24 + 204 + 18 = 246.
    EXPECT_EQ(0, std::memcmp(b.data() + 24 + 34 * 6 + 18, index1, sizeof index1));
    EXPECT_EQ(b.size(), 24u + 34 * 6 + 18 * 2);
}

TEST_F(DataDir, FieldListsNameEveryFieldInBufferOrder) {
    for (int i = 0; i < qrv_schema_count(); i++) {
        const qrv_file_def* f = qrv_schema_file(i);
        SCOPED_TRACE(f->name);
        std::vector<uint8_t> b = slurp(tmp.at(std::string(f->name) + ".QRV"));
        ASSERT_LE(b.size(), 511u);
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b[b.size() - 1], 0);
        // Two zero bytes end the file: the terminator of the last name and the empty name that
        // closes the list.
        EXPECT_EQ(b[b.size() - 2], 0);
        std::vector<std::string> names;
        size_t at = 0;
        // Names "a" and "bc" would be stored as a 0 b c 0 0. `at` goes 0, 2, 5 and stops on the
        // closing zero, which is the last of the 6 bytes.
        while (at < b.size() && b[at] != 0) {
            std::string n(reinterpret_cast<const char*>(&b[at]));
            names.push_back(n);
            at += n.size() + 1;
        }
        EXPECT_EQ(at, b.size() - 1) << "an empty name ends the list, nothing after it";
        ASSERT_EQ(names.size(), static_cast<size_t>(f->nfields));
        for (int k = 0; k < f->nfields; k++) EXPECT_EQ(names[k], f->fields[k].name);
    }
}

TEST_F(DataDir, DataFilesEmptyAndIndexFilesTwoZeroBlocks) {
    for (int i = 0; i < qrv_schema_count(); i++) {
        const qrv_file_def* f = qrv_schema_file(i);
        // This form of file_size throws when the file does not exist, so a missing data file fails
        // the test as well as one with content.
        EXPECT_EQ(fs::file_size(tmp.at(f->name)), 0u) << f->name;
        std::vector<uint8_t> ix = slurp(tmp.at(std::string(f->name) + ".i"));
        ASSERT_EQ(ix.size(), 1024u) << f->name;
        // ASSERT rather than EXPECT, so a damaged file gives one failure and not up to 1024.
        for (uint8_t c : ix) ASSERT_EQ(c, 0) << f->name;
    }
}

TEST_F(DataDir, LockFileHasOneEntryPerFile) {
    std::vector<uint8_t> b = slurp(tmp.at("QUORVEN.LOK"));
    ASSERT_EQ(b.size(), 4u + 18u * 5);
    EXPECT_EQ(get16(b, 0), 5);
    EXPECT_EQ(get16(b, 2), 0) << "no user attached";
    const char* order[] = {"directry", "occur", "keyword", "expense", "notes"};
    for (int e = 0; e < 5; e++) {
        // Entries are 18 bytes behind a 4-byte head: a name padded to 13, the open count at 13,
        // two zero bytes, and the ticket word at 16. Entry 1 starts at 22.
        size_t at = 4 + 18 * e;
        EXPECT_STREQ(reinterpret_cast<const char*>(&b[at]), order[e]);
        for (size_t z = at + std::strlen(order[e]); z < at + 13; z++) EXPECT_EQ(b[z], 0);
        EXPECT_EQ(b[at + 13], 0) << "open count";
        EXPECT_EQ(b[at + 14], 0);
        EXPECT_EQ(b[at + 15], 0);
        EXPECT_EQ(get16(b, at + 16), 1) << "first ticket";
    }
}

TEST_F(DataDir, RunningAgainReplacesDamagedFiles) {
    {
        // The stream is a temporary, closed at the end of the statement, so its bytes are in the
        // file before make_data_dir runs.
        std::ofstream(tmp.at("occur.d"), std::ios::binary) << "junk";
        std::ofstream(tmp.at("occur"), std::ios::binary) << "a-record";
    }
    std::ofstream(tmp.at("other.txt")) << "keep me";
    // The library call empties occur even though it had content; refusing to do so is tested for
    // the qrvinit command further down. The trailing slash checks that both spellings of a
    // directory work.
    ASSERT_EQ(make_data_dir((tmp.path + "/").c_str()), 0) << qrv_schema_error();
    EXPECT_EQ(get16(slurp(tmp.at("occur.d")), 0), 2);
    EXPECT_EQ(fs::file_size(tmp.at("occur")), 0u);
    EXPECT_TRUE(fs::exists(tmp.at("other.txt")));
}

TEST(MakeDataDir, CreatesAMissingDirectoryOneLevelDeep) {
    TempDir tmp;
    std::string d = tmp.at("fresh");
    ASSERT_EQ(make_data_dir(d.c_str()), 0) << qrv_schema_error();
    EXPECT_TRUE(fs::exists(d + "/directry.d"));
    EXPECT_TRUE(fs::exists(d + "/QUORVEN.LOK"));
    // Only the last part of a path is created. Here the parents are missing too, so the call must
    // fail and say so.
    std::string deep = tmp.at("no/such/parent");
    EXPECT_EQ(make_data_dir(deep.c_str()), -1);
    EXPECT_NE(std::string(qrv_schema_error()).find("cannot create directory"), std::string::npos)
        << qrv_schema_error();
}

TEST(MakeDataDir, PerFileWritersAndUnknownNames) {
    TempDir tmp;
    ASSERT_EQ(make_data_file(tmp.path.c_str(), "occur"), 0);
    EXPECT_TRUE(fs::exists(tmp.at("occur.QRV")));
    EXPECT_FALSE(fs::exists(tmp.at("directry.d")));
    EXPECT_FALSE(fs::exists(tmp.at("QUORVEN.LOK")));
    EXPECT_EQ(make_data_file(tmp.path.c_str(), "telephon"), -1);
    EXPECT_NE(std::string(qrv_schema_error()).find("telephon"), std::string::npos);
    const char* two[] = {"occur", "NOTES"};
    // Names are matched without regard to case, but the entry must carry the table's own spelling:
    // NOTES goes in and notes is read back at 4 + 18 = 22.
    ASSERT_EQ(make_lock_file(tmp.path.c_str(), two, 2), 0);
    std::vector<uint8_t> b = slurp(tmp.at("QUORVEN.LOK"));
    ASSERT_EQ(b.size(), 40u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[22]), "notes");
    // No names is a valid request: a null list with count 0 leaves just the 4-byte head.
    ASSERT_EQ(make_lock_file(tmp.path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(fs::file_size(tmp.at("QUORVEN.LOK")), 4u);
    const char* bad[] = {"nosuch"};
    EXPECT_EQ(make_lock_file(tmp.path.c_str(), bad, 1), -1);
}

TEST(MakeDataDir, EncodersRefuseASmallBuffer) {
    // Eight bytes are too few for each encoder: a dictionary needs 24 before its first field, a
    // lock file with one entry needs 22, and the names bar and private with their terminators
    // already take 12.
    uint8_t small[8];
    EXPECT_EQ(qrv_encode_dictionary(qrv_schema_find("occur"), small, sizeof small), -1);
    EXPECT_EQ(qrv_encode_field_list(qrv_schema_find("occur"), small, sizeof small), -1);
    const qrv_file_def* one[] = {qrv_schema_find("occur")};
    EXPECT_EQ(qrv_encode_lock_file(one, 1, small, sizeof small), -1);
}

// ---- qrvinit as a command -----------------------------------------------------

int run(const std::string& args, std::string* out) {
    // The line is written for a shell, so an argument of '' arrives as an empty string and paths
    // must hold no spaces. Input from /dev/null keeps the command from waiting on a terminal, and
    // 2>&1 brings error messages into `out`.
    return qrvtest::run_capture(std::string(QRVINIT_BIN) + " " + args + " </dev/null 2>&1", out);
}

TEST(QrvinitCommand, ArgumentsExitCodesAndFirstLine) {
    TempDir tmp;
    const struct {
        std::string args;
        int code;
        const char* first_line_has;
    } rows[] = {
        {"--help", 0, "usage: qrvinit [--] DIR"},
        {"", 2, "qrvinit: DIR missing"},
        {"a b", 2, "qrvinit: one DIR only"},
        {"-x", 2, "qrvinit: unknown option -x"},
        {"''", 2, "qrvinit: DIR is empty"},
        {tmp.at("d1"), 0, ""},
        {tmp.at("x/y/z"), 1, "qrvinit: cannot create directory"},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(run(r.args, &out), r.code) << r.args;
        std::string first = out.substr(0, out.find('\n'));
        // An empty expectation means silence: a successful run must print nothing at all, not
        // merely an unexpected first line.
        if (*r.first_line_has)
            EXPECT_NE(first.find(r.first_line_has), std::string::npos) << r.args << ": " << out;
        else
            EXPECT_EQ(out, "") << r.args;
    }
    EXPECT_TRUE(fs::exists(tmp.at("d1/keyword.QRV")));
}

// qrvinit over a directory in use: an empty data directory is made again, but
// one whose data files hold records is left alone, whatever the spelling.
TEST(QrvinitCommand, NeverReplacesDataFilesThatHoldRecords) {
    TempDir tmp;
    std::string out;
    ASSERT_EQ(run(tmp.at("d"), &out), 0) << out;
    EXPECT_EQ(run(tmp.at("d"), &out), 0) << "an empty directory is made again: " << out;

    // 95 bytes is one occur slot, the 94-byte record plus 1. It is less than a notes slot of 259,
    // yet the Notes pass must be refused too.
    const std::string slot(95, 'a');
    for (const char* name : {"occur", "OCCUR", "Notes"}) {
        SCOPED_TRACE(name);
        // Starts each pass from an empty place; the records left by the pass before would
        // otherwise make the next run refuse.
        fs::remove_all(tmp.at("d"));
        ASSERT_EQ(run(tmp.at("d"), &out), 0) << out;
        std::string path = tmp.at("d/") + name;
        // In the OCCUR pass the lower-case file goes away, so the refusal has to come from finding
        // the upper-case name.
        if (std::string(name) != "occur") fs::remove(tmp.at("d/occur"));
        std::ofstream(path, std::ios::binary) << slot;
        auto dict_before = fs::last_write_time(tmp.at("d/keyword.d"));
        EXPECT_EQ(run(tmp.at("d"), &out), 1);
        EXPECT_EQ(out, "qrvinit: " + path + " holds records; nothing replaced (remove the data files to start afresh)\n");
        EXPECT_EQ(fs::file_size(path), slot.size());
        // An unchanged time on another file shows that the refusal comes before the first write,
        // not halfway through the set.
        EXPECT_EQ(fs::last_write_time(tmp.at("d/keyword.d")), dict_before) << "no other file touched";
    }
}

}  // namespace
