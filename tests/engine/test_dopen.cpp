// Opening and closing database files, key tables, field lists.
#include "tests/engine/enginefix.h"

#include <cstring>

using namespace enginetest;

namespace {

using OpenTest = EngineTest;

// Key parts are field numbers counted from 1: index 0 is the name, index 1 is age followed by
// code. The two key lengths, 4 + 20 = 24 and 4 + 2 + 8 = 14, differ so that a mix-up of the
// indexes shows.
dictspec keyed_people() {
    dictspec d = people();
    d.org = ORG_KEYED;
    d.keys = {{1}, {2, 3}};
    return d;
}

TEST_F(OpenTest, AfterOpenLastIndexSelectedPositionOneNoCurrent) {
    std::string p = make("people", keyed_people());
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr) << derror();
    EXPECT_EQ(db->curindex, 1);
    EXPECT_EQ(db->keylen, 4 + 2 + 8);
    EXPECT_EQ(db->kpn, keys_per_node(14));
    // The key buffer is sized for the longest key of the file, not for the selected index, so
    // another index can be selected without a larger buffer.
    EXPECT_EQ(db->keybuflen, 4 + 20);  // index 0 is the longest
    EXPECT_EQ(db->pos, 1);
    EXPECT_EQ(db->current, 0);
    EXPECT_EQ(db->access, ACC_READ);
    EXPECT_EQ(db->parts[0][0].length, 20);
    // A part of length 0 ends the list of parts.
    EXPECT_EQ(db->parts[0][1].length, 0);
    // The name takes 0 to 19 and age 20 to 21, so code starts at 22. Part offsets leave out the
    // status byte.
    EXPECT_EQ(db->parts[1][1].offset, 22);
    EXPECT_EQ(db->parts[1][1].type, FT_TEXT);
    EXPECT_EQ(dclose(db), 1);

    std::string q = make("plain", people());
    db = dopen(q.c_str(), "u");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->curindex, 0);
    EXPECT_EQ(db->indexent, nullptr);
    EXPECT_FALSE(file_exists(q + ".i"));
    dclose(db);
}

// An odd number of keys is rounded down, so the count falls from 2 at length 249 straight to 0 at
// 250. dopen takes that 0 as a bad dictionary.
TEST_F(OpenTest, KeysPerNodeIsEven) {
    struct {
        int keylen, kpn;
    } rows[] = {{8, 42}, {14, 28}, {24, 18}, {4, 62}, {249, 2}, {250, 0}, {80, 6}};
    for (const auto& r : rows) EXPECT_EQ(keys_per_node(r.keylen), r.kpn) << r.keylen;
}

TEST_F(OpenTest, MissingIndexFileCreatedEmptyEvenForRead) {
    std::string p = make("people", keyed_people());
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    // Success is told by the handle, not by derror: a good open can leave this code behind.
    EXPECT_EQ(derror(), DE_OPEN);  // the failed first try stays pending
    std::vector<unsigned char> ix = read_file(p + ".i");
    EXPECT_EQ(ix, std::vector<unsigned char>(1024, 0));
    dclose(db);
}

TEST_F(OpenTest, WriteModeEmptiesDataAndIndex) {
    dictspec d = keyed_people();
    std::string p = make("people", d, {slot(d, 'a', person("ann", 1, "x"))});
    // Old index entries would refer to records that are gone, so "w" must replace these 4096 bytes
    // by one empty block as well as cut the data file.
    write_file(p + ".i", std::vector<unsigned char>(4096, 7));
    dbfile* db = dopen(p.c_str(), "w");
    ASSERT_NE(db, nullptr) << derror();
    EXPECT_EQ(file_size(p), 0);
    EXPECT_EQ(read_file(p + ".i"), std::vector<unsigned char>(1024, 0));
    EXPECT_EQ(db->access, ACC_WRITE);
    dclose(db);
}

// Only the first letter of the mode counts, so "rw" gives plain read access. Letters are
// case-sensitive, and an empty or null mode is refused like an unknown one.
TEST_F(OpenTest, ModesAndMissingFiles) {
    std::string p = make("people", people());
    struct {
        const char* mode;
        int access;
    } rows[] = {{"r", ACC_READ}, {"u", ACC_UPDATE}, {"a", ACC_APPEND}, {"w", ACC_WRITE}, {"rw", ACC_READ}};
    for (const auto& r : rows) {
        dbfile* db = dopen(p.c_str(), r.mode);
        ASSERT_NE(db, nullptr) << r.mode;
        EXPECT_EQ(db->access, r.access) << r.mode;
        dclose(db);
    }
    for (const char* bad : {"x", "", "R", "+"}) {
        // Clears what an earlier open may have left, so that DE_MODE is known to come from this
        // call.
        derror();
        EXPECT_EQ(dopen(p.c_str(), bad), nullptr) << bad;
        EXPECT_EQ(derror(), DE_MODE) << bad;
    }
    EXPECT_EQ(dopen(p.c_str(), nullptr), nullptr);
    EXPECT_EQ(derror(), DE_MODE);
    EXPECT_EQ(dopen((dir / "nothing").c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    // A data file without a dictionary.
    write_file(dir / "nodict", {});
    EXPECT_EQ(dopen((dir / "nodict").c_str(), "u"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    // "w" creates the data file but a directory that is not there cannot.
    EXPECT_EQ(dopen((dir / "no/such").c_str(), "w"), nullptr);
    EXPECT_EQ(derror(), DE_CREATE);
}

// people() has three fields, so 4 is the first number that is out of range. The first case is not
// a keyed file, which shows that the key table is checked even where no index file exists; the
// second has the bad number as the last part of a key.
TEST_F(OpenTest, KeyNamingMissingFieldIsBadDictionary) {
    dictspec d = people();
    d.keys = {{1}, {4}};
    std::string p = make("people", d);
    EXPECT_EQ(dopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_BADDICT);
    d.keys = {{1, 2, 9}};
    d.org = ORG_KEYED;
    p = make("people", d);
    EXPECT_EQ(dopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_BADDICT);
}

TEST_F(OpenTest, KeyTooLongForANodeIsBadDictionary) {
    dictspec d;
    d.slotlen = 1 + 300;
    d.org = ORG_KEYED;
    d.fields = {{"big", 1, 246, 0}, {"more", 1, 54, 246}};
    // 246 bytes of field and 4 more make 250, the first length for which keys_per_node gives 0.
    d.keys = {{1}};  // key length 250
    std::string p = make("big", d);
    EXPECT_EQ(dopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_BADDICT);
    // The fields change together, 245 + 55 = 300, so the slot length still holds and only the key
    // length of 249 is put to the test.
    d.fields[0].length = 245;  // 249 fits two to a node
    d.fields[1] = {"more", 1, 55, 245};
    p = make("big", d);
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr) << derror();
    EXPECT_EQ(db->kpn, 2);
    dclose(db);
    // A hashed file's primary key is not in the index file: no limit there.
    d.org = ORG_HASHED;
    d.reccount = 11;
    d.fields[0] = {"big", 1, 246, 0};
    d.fields[1] = {"more", 1, 54, 246};
    p = make("big", d);
    db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr) << derror();
    EXPECT_EQ(db->nrec, 11);
    EXPECT_EQ(db->probelimit, 6);
    dclose(db);
    // ... but one field named eight times must still fit a 16-bit length.
    d.slotlen = 1 + 30000;
    d.fields = {{"huge", 1, 30000, 0}};
    // The parts add up to 8 * 30000 = 240000, far over 65535. The file is still hashed here, so
    // the limit per node cannot be the reason for the refusal.
    d.keys = {{1, 1, 1, 1, 1, 1, 1, 1}};
    p = make("big", d);
    EXPECT_EQ(dopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_BADDICT);
}

// A handle never opened and a null one get the same answer, so callers need no null check before
// dclose.
TEST_F(OpenTest, CloseOfUnknownHandleFails) {
    dbfile stray;
    EXPECT_EQ(dclose(&stray), -1);
    EXPECT_EQ(derror(), DE_HANDLE);
    EXPECT_EQ(dclose(nullptr), -1);
    EXPECT_EQ(derror(), DE_HANDLE);
    std::string p = make("people", people());
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(dclose(db), 1);
}

TEST_F(OpenTest, HandlesListedNewestFirst) {
    std::string p = make("people", people());
    dbfile* a = dopen(p.c_str(), "u");
    dbfile* b = dopen(p.c_str(), "u");
    ASSERT_TRUE(a && b);
    // New handles go to the front of the list, so closing the newest makes the one before it the
    // head again.
    EXPECT_EQ(dhead(), b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->dataent, b->dataent);
    EXPECT_EQ(a->dataent->refs, 2);
    // Both handles share the file entry, but each has its own log number, so the two can be told
    // apart in a log.
    EXPECT_NE(a->logid, b->logid);
    dclose(b);
    EXPECT_EQ(dhead(), a);
    EXPECT_EQ(a->dataent->refs, 1);
    dclose(a);
}

// A failure half way through opening leaves nothing behind.
TEST_F(OpenTest, FailedOpenReleasesEverything) {
    std::string p = make("people", keyed_people());
    write_file(p + ".i", std::vector<unsigned char>(1024, 0));
    // Fail the open of the data file itself (both tries).
    struct state {
        std::string path;
    } st{p};
    // Unlike a refusal that counts down, this one holds for every try, so the read-only fallback
    // fails too. Dictionary and index can still be opened, which leaves the data file as the only
    // cause.
    qrv_fault_callback(
        [](qrv_fault_op op, const char* path, void* user) -> uint16_t {
            auto* s = static_cast<state*>(user);
            return op == QRV_OP_OPEN && path && s->path == path ? ERROR_ACCESS_DENIED : 0;
        },
        &st);
    EXPECT_EQ(dopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    qrv_fault_clear();
    // The fixture checks that no handle and no file entry remain.
}

// Places in the caller's buffer depend on type and on the fields listed before, while places in
// the record are fixed by the dictionary. The total includes the padding.
TEST_F(OpenTest, FieldListPlacesFieldsByType) {
    dictspec d;
    d.slotlen = 1 + 40;
    d.fields = {{"flag", 1, 1, 0}, {"num", 2, 2, 1}, {"ch", 1, 3, 3}, {"date", 4, 4, 6},
                {"txt", 7, 5, 10}, {"tm", 8, 4, 15}, {"dbl", 5, 8, 19}, {"f1", 6, 1, 27},
                {"l", 9, 4, 28},   {"odd", 12, 1, 32}, {"arr", 2, 6, 33, 3, 2}};
    d.keys = {{1}};
    std::string p = make("mix", d);
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr) << derror();
    {
        const char* names[] = {"flag", "num", "ch", nullptr};
        // The flag takes one byte and one byte of padding, the integer two, the characters three.
        EXPECT_EQ(dblist(names, db), 2 + 2 + 3);
        EXPECT_EQ(db->flist[1].bufoff, 2);  // integer after one byte: next even
        EXPECT_EQ(db->flist[2].bufoff, 4);  // characters right after the integer
        EXPECT_EQ(db->flist[0].recoff, 1);  // field offset + data offset
        EXPECT_EQ(db->flist[1].recoff, 2);
    }
    {
        // An empty name ends the list just as a null pointer does. A field may be named twice and
        // then gets two places, as flag does at 8 and 34.
        const char* names[] = {"ch", "date", "flag", "tm", "txt", "dbl", "f1", "l", "flag", "odd", "arr[2]", ""};
        // ch 0..2, date 4..7, flag 8, tm 10..13, txt 14..18, dbl 20..27,
        // f1 28, l 30..33, flag 34, odd 35 (element length 1), arr[2] 36..37
        EXPECT_EQ(dblist(names, db), 38);
        int at[] = {0, 4, 8, 10, 14, 20, 28, 30, 34, 35, 36};
        for (int i = 0; i < 11; i++) EXPECT_EQ(db->flist[i].bufoff, at[i]) << names[i];
        // Subscripts count from 1: element 2 of arr lies one element of 2 bytes after the field's
        // start at 33, so at 35, plus 1 for the status byte.
        EXPECT_EQ(db->flist[10].recoff, 1 + 35);
        EXPECT_EQ(db->flist[10].length, 2);
    }
    {
        const char* names[] = {"num", "nosuch", "ch", nullptr};
        EXPECT_EQ(dblist(names, db), -1);
        EXPECT_EQ(derror(), DE_NOFIELD);
        EXPECT_EQ(db->nflist, 1);  // the entries before the bad name stay
    }
    {
        const char* names[] = {nullptr};
        // An empty list takes the field list away. The result is then the slot length less the
        // status byte, 41 - 1 = 40.
        EXPECT_EQ(dblist(names, db), 40);  // whole user data again
        EXPECT_EQ(db->flist, nullptr);
    }
    dbfile stray;
    EXPECT_EQ(dblist(nullptr, &stray), -1);
    EXPECT_EQ(derror(), DE_HANDLE);
    dclose(db);
}

// Padding goes to the next even offset at most, whatever the size: 6 stays 6 even for an 8-byte
// item, and sizes 0 and 1 need none.
TEST_F(OpenTest, AlignmentRules) {
    EXPECT_EQ(align(5, 0), 5);
    EXPECT_EQ(align(5, 1), 5);
    EXPECT_EQ(align(5, 2), 6);
    EXPECT_EQ(align(6, 8), 6);
    EXPECT_EQ(align(7, 4), 8);
    // All rows start at the odd offset 3. Types 1, 6 and 7 stay there whatever their length, 4 and
    // 8 move to 4 even with length 1, and the other types here, unknown ones included, move only
    // if an element is longer than one byte.
    struct {
        int offset, type, elemlen, want;
    } rows[] = {{3, 1, 4, 3}, {3, 6, 2, 3}, {3, 7, 9, 3}, {3, 4, 1, 4}, {3, 8, 1, 4}, {3, 2, 2, 4},
                {3, 2, 1, 3}, {3, 3, 4, 4}, {3, 5, 1, 3}, {3, 9, 4, 4}, {3, 0, 2, 4}, {3, 42, 1, 3}};
    for (const auto& r : rows) EXPECT_EQ(dalign(r.offset, r.type, r.elemlen), r.want) << r.type;
}

}  // namespace
