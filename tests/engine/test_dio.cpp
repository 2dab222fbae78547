// Data-file slots, record counts, the physical-order scan, validation and
// the shared open-file table.
#include "tests/engine/enginefix.h"

#include <unistd.h>

#include <cstring>

using namespace enginetest;

namespace {

using DataTest = EngineTest;

// The first `fails` opens of `path` are refused with access denied, so that
// the engine falls back to a read-only open (the fixture clears the fault
// hook after each test).
struct open_denial {
    // Compared byte for byte with the path the engine hands to the open call, so it must be
    // spelled exactly as that call spells it.
    std::string path;
    int fails;
};

// The hook keeps the pointer, not a copy, so `st` must live as long as opens can still happen
// under it. Returning 0 lets the real call go ahead; any other value is the error the engine sees.
void deny_opens(open_denial* st) {
    qrv_fault_callback(
        [](qrv_fault_op op, const char* path, void* user) -> uint16_t {
            auto* s = static_cast<open_denial*>(user);
            // Opens of other paths, such as the dictionary, pass through without using up the
            // count. Once `fails` reaches 0 the same path opens normally again.
            if (op == QRV_OP_OPEN && path && s->path == path && s->fails > 0) {
                s->fails--;
                return ERROR_ACCESS_DENIED;
            }
            return 0;
        },
        st);
}

// The whole user data of a people() slot.
struct rec {
    char name[20];
    int16_t age;
    char code[8];
    char spare[2];
};
// Without a field list dread fills the caller's buffer with all the user data, so the struct must
// match it byte for byte: 20 + 2 + 8 + 2 = 32. With the status byte in front a slot takes 33
// bytes, the number used in the size checks below.
static_assert(sizeof(rec) == 32, "people() user data");

// The count is the file size divided by 33, rounded up, less one for the header slot under
// DTF_REUSE, and it does not go below 0. The last row has 100 bytes: that makes 4 slots, less the
// header, so 3 records.
TEST_F(DataTest, RecordCountFromFileSize) {
    dictspec d = people();
    dictspec r = people(DTF_REUSE);
    struct {
        const dictspec* dict;
        long bytes;
        int32_t want;
    } rows[] = {
        {&d, 0, 0},
        {&r, 0, 0},                   // no header slot to subtract
        {&d, 33, 1},
        {&d, 34, 2},                  // a partial slot counts
        {&r, 33, 0},                  // only the header slot
        {&r, 33 * 3 + 1, 3},
    };
    for (const auto& row : rows) {
        std::string p = make("people", *row.dict);
        write_file(p, std::vector<unsigned char>(static_cast<size_t>(row.bytes), 0));
        dbfile* db = dopen(p.c_str(), "r");
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(dnrec(db), row.want) << row.bytes;
        // dnrec also leaves its result in the handle.
        EXPECT_EQ(db->nrec, row.want);
        dclose(db);
    }
    // A handle that dopen did not hand out gets -1, which cannot be mistaken for the 0 of an empty
    // file.
    dbfile stray;
    EXPECT_EQ(dnrec(&stray), -1);
    EXPECT_EQ(derror(), DE_HANDLE);
}

// For a hashed file the count comes from the dictionary, so it is 17 although the data file holds
// no slot yet. A number within the count can therefore still have nothing behind it on file.
TEST_F(DataTest, HashedCountIsTheTableSize) {
    dictspec d = people();
    d.org = ORG_HASHED;
    d.reccount = 17;
    std::string p = make("h", d);
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(dnrec(db), 17);
    rec r;
    EXPECT_EQ(dread(&r, 18, db), -1);  // beyond the table
    EXPECT_EQ(derror(), DE_RANGE);
    EXPECT_EQ(dread(&r, 17, db), -1);  // in the table, not on file yet
    EXPECT_EQ(derror(), DE_RANGE);
    dclose(db);
}

TEST_F(DataTest, ReadRecordAndErrors) {
    dictspec d = people();
    std::string p = make("people", d,
                         {slot(d, 'a', person("ann", 31, "A1")), slot(d, 'd', {}), slot(d, 0, {})});
    std::vector<unsigned char> data = read_file(p);
    // Three slots of 33 bytes and 10 more make 109 bytes, which count as 4 records. Slot 4 starts
    // at offset 99 and yields only 10 bytes, hence DE_SHORTIO, while 5 lies past the count and is
    // DE_RANGE.
    data.resize(data.size() + 10, 'a');  // a partial fourth slot
    write_file(p, data);
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    rec r;
    // The filler makes sure that the values checked next were put there by dread.
    std::memset(&r, 0x55, sizeof r);
    EXPECT_EQ(dread(&r, 1, db), 1);
    EXPECT_STREQ(r.name, "ann");
    EXPECT_EQ(r.age, 31);
    EXPECT_STREQ(r.code, "A1");
    EXPECT_EQ(db->current, 1);
    EXPECT_EQ(db->pos, 1);
    struct {
        int32_t p;
        int error;
    } rows[] = {{2, DE_INACTIVE}, {3, DE_INACTIVE}, {4, DE_SHORTIO}, {5, DE_RANGE}, {0, DE_RANGE}, {-1, DE_RANGE}};
    for (const auto& row : rows) {
        EXPECT_EQ(dread(&r, row.p, db), -1) << row.p;
        EXPECT_EQ(derror(), row.error) << row.p;
        // A failed read leaves no current record, although the position stays where the last good
        // read put it. The two fields must not be taken for one another.
        EXPECT_EQ(db->current, 0);
        EXPECT_EQ(db->pos, 1);  // a failed read keeps the position
    }
    EXPECT_EQ(dnrec(db), 4);
    dclose(db);
}

TEST_F(DataTest, EmptyFileReadAndWriteBeyondTheEnd) {
    dictspec d = people();
    std::string p = make("people", d);
    dbfile* db = dopen(p.c_str(), "u");
    ASSERT_NE(db, nullptr);
    rec r;
    EXPECT_EQ(dread(&r, 1, db), -1);
    EXPECT_EQ(derror(), DE_RANGE);
    ASSERT_TRUE(dvalid(db, VC_WRITE));
    // slot_write takes the whole slot image from db->rec, status byte included, so the buffer is
    // filled with all 33 bytes before the call.
    std::vector<unsigned char> s = slot(d, 'a', person("eve", 5, "E"));
    std::memcpy(db->rec, s.data(), s.size());
    EXPECT_TRUE(slot_write(db, 5));
    // Slot 5 covers offsets 132 to 164. Slots 1 to 4 were never written and read back as zero
    // bytes, so their status byte is not the active one.
    EXPECT_EQ(file_size(p), 5 * 33);
    EXPECT_EQ(dnrec(db), 5);
    EXPECT_EQ(dread(&r, 5, db), 5);
    EXPECT_STREQ(r.name, "eve");
    EXPECT_EQ(dread(&r, 2, db), -1);  // the gap reads as never used
    EXPECT_EQ(derror(), DE_INACTIVE);
    // Record 0 has no slot without a header slot.
    EXPECT_FALSE(slot_write(db, 0));
    EXPECT_EQ(derror(), DE_RANGE);
    for (int i = 0; i < 33; i++) EXPECT_EQ(db->rec[i], 0);  // cleared
    dclose(db);
}

// With a header slot, record n sits at offset n * 33 instead of (n - 1) * 33, and three slots on
// file give two records.
TEST_F(DataTest, HeaderSlotShiftsRecordNumbers) {
    dictspec d = people(DTF_REUSE);
    std::string p = make("people", d, {slot(d, 'a', {}), slot(d, 'a', person("one", 1, "")),
                                       slot(d, 'a', person("two", 2, ""))});
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(dnrec(db), 2);
    rec r;
    EXPECT_EQ(dread(&r, 1, db), 1);
    EXPECT_STREQ(r.name, "one");
    EXPECT_EQ(dread(&r, 2, db), 2);
    EXPECT_STREQ(r.name, "two");
    // Slot 0 is reachable by number (the header slot); negative is not.
    EXPECT_EQ(dread(&r, 0, db), 0);
    EXPECT_EQ(dread(&r, -1, db), -1);
    EXPECT_EQ(derror(), DE_RANGE);
    // The header slot was made active above, so a scan that began at slot 0 would return it. dfind
    // has to begin at record 1.
    EXPECT_EQ(dfind(&r, db), 1);
    EXPECT_STREQ(r.name, "one");
    dclose(db);
}

// dfind sets the start of the scan and dfindn goes on from the handle's position, passing over
// slots that are deleted or never used.
TEST_F(DataTest, ScanSkipsDeletedAndLeavesNoError) {
    dictspec d = people();
    std::string p = make("people", d,
                         {slot(d, 'a', person("r1", 1, "")), slot(d, 'd', {}), slot(d, 'd', {}),
                          slot(d, 'a', person("r4", 4, "")), slot(d, 0, {}), slot(d, 'a', person("r6", 6, ""))});
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    rec r;
    EXPECT_EQ(dfind(&r, db), 1);
    EXPECT_EQ(dfindn(&r, db), 4);
    EXPECT_STREQ(r.name, "r4");
    // Reading slots 2 and 3 by number would give DE_INACTIVE. The scan passes them on its way to 4
    // and must not leave that error for the caller to find.
    EXPECT_EQ(derror(), 0);
    EXPECT_EQ(dfindn(&r, db), 6);
    EXPECT_EQ(dfindn(&r, db), -1);
    EXPECT_EQ(derror(), DE_EOF);
    // Running off the end drops the position. That is why the next dfindn reports DE_NOPOS and not
    // DE_EOF again, and why only a new dfind gets the scan going.
    EXPECT_EQ(db->pos, -1);
    EXPECT_EQ(dfindn(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOPOS);
    EXPECT_EQ(dfind(&r, db), 1);  // dfind starts over
    dclose(db);
}

// The file grows from 33 to 66 bytes while the scan stands on record 1. dfindn must look at the
// size anew at that point; a count kept from dopen or dfind would end the scan one record early.
TEST_F(DataTest, ScanSeesRecordsAppendedMeanwhile) {
    dictspec d = people();
    std::string p = make("people", d, {slot(d, 'a', person("r1", 1, ""))});
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    rec r;
    EXPECT_EQ(dfind(&r, db), 1);
    std::vector<unsigned char> data = read_file(p);
    std::vector<unsigned char> more = slot(d, 'a', person("r2", 2, ""));
    data.insert(data.end(), more.begin(), more.end());
    write_file(p, data);
    EXPECT_EQ(dfindn(&r, db), 2);
    EXPECT_STREQ(r.name, "r2");
    dclose(db);
}

// An empty file is a normal end for a scan, DE_EOF, whereas dread of record 1 in the same file is
// DE_RANGE.
TEST_F(DataTest, ScanOfEmptyFileEnds) {
    std::string p = make("people", people());
    dbfile* db = dopen(p.c_str(), "r");
    rec r;
    EXPECT_EQ(dfind(&r, db), -1);
    EXPECT_EQ(derror(), DE_EOF);
    dclose(db);
}

// Regression (found by fuzzing dopen + dfind): a hashed table far larger
// than its file made the scan try every slot number up to the table size.
TEST_F(DataTest, ScanOfHashedFileEndsAtTheEndOfTheFile) {
    dictspec d = people();
    d.org = ORG_HASHED;
    // The table size is the record count here, so it cannot serve as the end of the scan; the end
    // has to be noticed from the file itself.
    d.reccount = 2000000000;
    std::string p = make("h", d, {slot(d, 'a', person("a", 1, "")), slot(d, 0, {}), slot(d, 'a', person("c", 3, ""))});
    dbfile* db = dopen(p.c_str(), "r");
    ASSERT_NE(db, nullptr);
    rec r;
    // Sets the call counters back, so that reads made by dopen are not in the total checked below.
    qrv_fault_clear();
    EXPECT_EQ(dfind(&r, db), 1);
    EXPECT_EQ(dfindn(&r, db), 3);
    EXPECT_EQ(dfindn(&r, db), -1);
    EXPECT_EQ(derror(), DE_EOF);
    // Three reads for the slots on file and one more that finds nothing at slot 4.
    EXPECT_EQ(qrv_fault_calls(QRV_OP_READ), 4u);
    dclose(db);
}

TEST_F(DataTest, ScanCostsTwoSystemCallsPerSlot) {
    dictspec d = people();
    std::vector<std::vector<unsigned char>> slots;
    // Every third slot from i = 0 is deleted: 17 of the 50, which leaves the 33 that the loop
    // below must find. The deleted ones still cost a read each.
    for (int i = 0; i < 50; i++) slots.push_back(slot(d, i % 3 ? 'a' : 'd', person("x", i, "")));
    std::string p = make("people", d, slots);
    dbfile* db = dopen(p.c_str(), "r");
    rec r;
    qrv_fault_clear();
    int found = 0;
    for (int32_t n = dfind(&r, db); n != -1; n = dfindn(&r, db)) found++;
    EXPECT_EQ(found, 33);
    // One positioned read per slot; the size query (fstat) is the other call.
    EXPECT_EQ(qrv_fault_calls(QRV_OP_READ), 50u);
    // A positioned read carries its own offset, so no seek is needed and handles that share one
    // open file do not disturb each other's place.
    EXPECT_EQ(qrv_fault_calls(QRV_OP_SEEK), 0u);
    dclose(db);
}

TEST_F(DataTest, ShortReadOfASlot) {
    dictspec d = people();
    std::string p = make("people", d, {slot(d, 'a', person("r1", 1, ""))});
    dbfile* db = dopen(p.c_str(), "r");
    rec r;
    // The next read delivers 10 of the 33 bytes. This and the read that fails outright below are
    // reported alike, as DE_SHORTIO, so the caller cannot tell them apart by the code.
    qrv_fault_short(QRV_OP_READ, 1, 10);
    EXPECT_EQ(dread(&r, 1, db), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    qrv_fault_fail(QRV_OP_READ, 1, ERROR_READ_FAULT);
    EXPECT_EQ(dread(&r, 1, db), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    // Each fault was for one read only. The handle stays usable after both, with no need to open
    // it again.
    EXPECT_EQ(dread(&r, 1, db), 1);
    dclose(db);
}

TEST_F(DataTest, ShortWriteKeepsTheRecordBuffer) {
    dictspec d = people();
    std::string p = make("people", d);
    dbfile* db = dopen(p.c_str(), "u");
    ASSERT_TRUE(dvalid(db, VC_WRITE));
    std::vector<unsigned char> s = slot(d, 'a', person("w", 1, ""));
    std::memcpy(db->rec, s.data(), s.size());
    // Only 5 of the 33 bytes reach the file. The slot image in db->rec must survive that, unlike
    // after the refused write to slot 0, where the buffer is found zeroed.
    qrv_fault_short(QRV_OP_WRITE, 1, 5);
    EXPECT_FALSE(slot_write(db, 1));
    EXPECT_EQ(derror(), DE_SHORTIO);
    EXPECT_EQ(std::memcmp(db->rec, s.data(), s.size()), 0);
    dclose(db);
}

// "r" only reads, "w" and "a" only write, and "u" does both. VC_INDEX is refused even for "u"
// because a people() file has no index, so the mode is not the only thing that decides.
TEST_F(DataTest, ValidationByAccess) {
    std::string p = make("people", people());
    struct {
        const char* mode;
        int cls;
        int error;  // 0: allowed
    } rows[] = {
        {"r", VC_READ, 0},           {"u", VC_READ, 0},           {"w", VC_READ, DE_NOREAD},
        {"a", VC_READ, DE_NOREAD},   {"r", VC_WRITE, DE_NOWRITE}, {"u", VC_WRITE, 0},
        {"w", VC_WRITE, 0},          {"a", VC_WRITE, 0},          {"u", VC_INDEX, DE_NOINDEX},
        {"r", VC_NONE, 0},
    };
    for (const auto& row : rows) {
        dbfile* db = dopen(p.c_str(), row.mode);
        ASSERT_NE(db, nullptr);
        // Any value that stands out will do: a refused check must turn it into -1 and an allowed
        // one must leave it alone, even though the file has no record 7.
        db->pos = 7;
        // Called only to drop an error left from opening, so that the next call shows what dvalid
        // itself set.
        derror();
        EXPECT_EQ(dvalid(db, row.cls), row.error == 0) << row.mode << row.cls;
        EXPECT_EQ(derror(), row.error) << row.mode << row.cls;
        EXPECT_EQ(db->pos, row.error ? -1 : 7) << row.mode << row.cls;
        dclose(db);
    }
    dbfile* db = dopen(p.c_str(), "w");
    rec r;
    // The file is empty, yet the answer is DE_NOREAD and not DE_EOF: access is checked before the
    // scan looks for a record.
    EXPECT_EQ(dfind(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOREAD);
    dclose(db);
    // A refused write through the record operations leaves no position.
    dictspec d = people();
    p = make("one", d, {slot(d, 'a', person("r1", 1, ""))});
    db = dopen(p.c_str(), "r");
    // The read makes record 1 current, so the update below has a record to work on and can only be
    // refused for the mode.
    ASSERT_EQ(dread(&r, 1, db), 1);
    EXPECT_EQ(dupdate(&r, db), -1);
    EXPECT_EQ(derror(), DE_NOWRITE);
    EXPECT_EQ(db->pos, -1);
    EXPECT_EQ(file_size(p), 33);
    dclose(db);
}

TEST_F(DataTest, CopyThroughFieldList) {
    dictspec d = people();
    std::string p = make("people", d, {slot(d, 'a', person("ann", 513, "CODE"))});
    dbfile* db = dopen(p.c_str(), "u");
    const char* names[] = {"code", "age", nullptr};
    // The buffer follows the order of the list, not of the slot: code comes first although age
    // lies before it in the record.
    ASSERT_EQ(dblist(names, db), 10);  // code 0..7, age 8..9
    unsigned char buf[12];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(dread(buf, 1, db), 1);
    EXPECT_EQ(std::memcmp(buf, "CODE\0\0\0\0", 8), 0);
    // 513 is 0x0201, stored low byte first, so the buffer holds 1 and then 2.
    EXPECT_EQ(buf[8], 1);
    EXPECT_EQ(buf[9], 2);
    EXPECT_EQ(buf[10], 0xEE);  // nothing beyond the list
    // Copying in leaves the bytes the list does not cover.
    buf[8] = 7;
    buf[9] = 0;
    copy_in(db, buf);
    EXPECT_EQ(std::memcmp(db->rec + 1, "ann", 3), 0);
    // Byte 0 is the status and 1 to 20 the name, so age starts at 21. The name checked above is
    // still there from the dread, because copy_in writes only the listed fields into db->rec.
    EXPECT_EQ(db->rec[21], 7);
    dclose(db);
}

// ---------------------------------------------------------------- open files

TEST_F(DataTest, NormalisedPaths) {
    // Paths without a drive or a leading separator depend on where the test runs, so the expected
    // texts are built from the current drive and directory. Drive 1 is A.
    int drive = 0;
    ASSERT_TRUE(os_curdisk(&drive));
    char cur[256];
    ASSERT_TRUE(os_curdir(drive, cur, sizeof cur));
    std::string d(1, static_cast<char>('A' + drive - 1));
    char out[OPENFILE_PATH];
    struct {
        std::string in, want;
    } rows[] = {
        {"c:\\data\\file", "C:\\DATA\\FILE"},
        {"C:/Data/File.i", "C:\\DATA\\FILE.I"},
        {"/tmp/x", d + ":\\TMP\\X"},
        {"\\a\\..\\b", d + ":\\A\\..\\B"},
        {"rel", d + ":\\" + std::string(cur) + (cur[0] ? "\\" : "") + "REL"},
    };
    // Normalising folds case, turns slashes round and adds the drive or directory, but it does not
    // resolve "..": \a\..\b keeps all its parts.
    for (const auto& r : rows) {
        ASSERT_TRUE(fnormalise(r.in.c_str(), out)) << r.in;
        std::string want = r.want;
        // The current directory may have lower-case letters, so the expected text is folded as
        // well.
        for (char& c : want)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        EXPECT_EQ(std::string(out), want) << r.in;
    }
    // Longer than the output buffer even before a drive is put in front. It must be refused, not
    // cut, since a cut name would stand for another file.
    std::string longpath = "/" + std::string(OPENFILE_PATH, 'x');
    EXPECT_FALSE(fnormalise(longpath.c_str(), out));
    EXPECT_EQ(derror(), DE_OPEN);
}

TEST_F(DataTest, OneEntryForTwoSpellingsOfAPath) {
    int drive = 0;
    ASSERT_TRUE(os_curdisk(&drive));
    dictspec d = people();
    std::string p = make("people", d);  // /tmp/qrv-engine-XXXXXX/people
    // The same file with the drive letter, back-slashes and upper case.
    std::string dos = std::string(1, static_cast<char>('A' + drive - 1)) + ":";
    for (char c : p) dos += c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    openfile* a = facquire(p.c_str(), OF_READWRITE);
    ASSERT_NE(a, nullptr) << derror();
    // A read-only request is met by the read/write entry already there, so the access asked for
    // need not be the access of the entry.
    openfile* b = facquire(dos.c_str(), OF_READONLY);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refs, 2);
    oshandle h = fhandle(a);
    EXPECT_GE(h, 0);
    // References are given back by system handle, not by entry. The first release only lowers the
    // count, and the file stays open under the same handle for the other holder.
    EXPECT_EQ(frelease(h), h);
    EXPECT_EQ(fhandle(a), h);
    EXPECT_EQ(frelease(h), h);
    EXPECT_EQ(fhandle(a), -1);  // gone with the last reference
    EXPECT_EQ(frelease(h), -1);
}

TEST_F(DataTest, ReadOnlyEntryRefusesReadWrite) {
    dictspec d = people();
    std::string p = make("people", d);
    // Make the read/write open of the data file fail so that "r" ends up
    // with a read-only entry.
    open_denial st{p, 1};
    // One refusal hits the read/write try; the read-only try that follows it is let through.
    deny_opens(&st);
    dbfile* r = dopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr) << derror();
    EXPECT_EQ(r->dataent->access, OF_READONLY);
    // The denial is used up by now, so this refusal comes from the entry itself: a shared
    // read-only entry is not upgraded for a writer.
    EXPECT_EQ(dopen(p.c_str(), "u"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    dbfile* r2 = dopen(p.c_str(), "r");  // another read-only open shares it
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->dataent, r->dataent);
    dclose(r2);
    // The last reference goes here, so the next dopen starts with a new entry and tries read/write
    // again.
    dclose(r);
    // With read/write granted the first time, "u" after "r" works.
    r = dopen(p.c_str(), "r");
    EXPECT_EQ(r->dataent->access, OF_READWRITE);
    dbfile* u = dopen(p.c_str(), "u");
    ASSERT_NE(u, nullptr);
    dclose(u);
    dclose(r);
}

// Regression: an index file that exists but could not be had read/write
// was once "created empty" again, wiping another handle's entries.
TEST_F(DataTest, ExistingIndexFileIsNeverRecreated) {
    dictspec d = people();
    d.org = ORG_KEYED;
    std::string p = make("people", d);
    // Two blocks of 1024 bytes with a non-zero first byte cannot be confused with a newly created
    // index, which is 1024 zero bytes.
    std::vector<unsigned char> ix(2048, 0);
    ix[0] = 2;  // a root for index 0
    write_file(p + ".i", ix);
    open_denial st{p + ".i", 1};
    deny_opens(&st);
    dbfile* r = dopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->indexent->access, OF_READONLY);
    // With "u" read/write access to the index is a must. The open has to fail here and not fall
    // into the path that creates a missing index.
    EXPECT_EQ(dopen(p.c_str(), "u"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    EXPECT_EQ(read_file(p + ".i"), ix);
    dclose(r);
}

TEST_F(DataTest, ClosingOneHandleKeepsTheFileForTheOther) {
    dictspec d = people();
    std::string p = make("people", d, {slot(d, 'a', person("r1", 1, ""))});
    dbfile* a = dopen(p.c_str(), "r");
    dbfile* b = dopen(p.c_str(), "r");
    // Both handles hold a reference to one file entry, so this close gives back one of the two and
    // b goes on reading.
    dclose(a);
    rec r;
    EXPECT_EQ(dread(&r, 1, b), 1);
    EXPECT_EQ(dread(&r, 1, a), -1);  // a is gone
    EXPECT_EQ(derror(), DE_HANDLE);
    dclose(b);
}

TEST_F(DataTest, HandleWhoseFileEntryIsGone) {
    dictspec d = people();
    std::string p = make("people", d, {slot(d, 'a', person("r1", 1, ""))});
    dbfile* a = dopen(p.c_str(), "r");
    // The handle held the only reference, so this closes the file while the handle is still on the
    // list. dread must then notice the dead entry, not just find the handle.
    frelease(fhandle(a->dataent));  // the entry goes away under the handle
    rec r;
    EXPECT_EQ(dread(&r, 1, a), -1);
    EXPECT_EQ(derror(), DE_HANDLE);
    EXPECT_EQ(a->pos, -1);
    // Its reference was given back above, so the handle must not point to the entry any more when
    // dfree takes it apart.
    a->dataent = nullptr;
    dfree(a);  // dclose refuses it too (1008)
}

}  // namespace
