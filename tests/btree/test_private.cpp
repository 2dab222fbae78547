// Private handles: what the cache saves, what it refuses, and how a failed
// write-back is reported.  (That a private handle's files hold the same
// bytes as a shared handle's is shown by the random and shape tests, which
// run both.)
#include "tests/btree/fixture.h"

#include "engine/dcache.h"
#include "platform/os2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using bt::field;

// Keyed, reused slots: code char 8 (primary key), num int 2 (index 1),
// 14 bytes of padding so that slots are 25 bytes.
bt::filespec layout() {
    bt::filespec s;
    s.org = ORG_KEYED;
    s.flags = DTF_REUSE;
    s.fields = {field{"code", FT_CHAR, 8}, field{"num", FT_INT, 2}, field{"pad", FT_CHAR, 14}};
    s.keys = {{1}, {2}};
    return s;
}

struct rec {
    char code[8];
    int16_t num;
    char pad[14];
};
static_assert(sizeof(rec) == 24, "rec matches the user data");

rec make(int i) {
    rec r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.code, sizeof r.code, "c%05d", (i * 7919) % 10007);
    r.num = static_cast<int16_t>(i % 97);
    return r;
}

class PrivateTest : public ::testing::Test {
protected:
    bt::tempdir dir;
    std::string name = dir / "file";
    dbfile* db = nullptr;

    void SetUp() override {
        db = bt::create(layout(), name);
        ASSERT_NE(db, nullptr) << derror();
    }
    void TearDown() override {
        qrv_fault_clear();
        if (db)
            dclose(db);
    }
    void insert(int from, int to) {
        for (int i = from; i < to; i++) {
            rec r = make(i);
            ASSERT_GT(dinsert(&r, db), 0) << "record " << i << ": " << derror();
        }
    }
};

TEST_F(PrivateTest, InsertsTouchTheFilesOnlyWhenFlushedOrClosed) {
    ASSERT_EQ(dprivate(db, 0), 0);
    long locks0, unlocks0;
    dlock_counts(&locks0, &unlocks0);
    const std::vector<unsigned char> data0 = bt::read_file(name), index0 = bt::read_file(name + ".i");
    qrv_fault_clear();
    insert(0, 300);
    // 300 slots of 25 bytes fit the write buffer; every node fits the cache.
    EXPECT_EQ(qrv_fault_calls(QRV_OP_WRITE), 0u);
    EXPECT_EQ(qrv_fault_calls(QRV_OP_READ), 0u);
    EXPECT_EQ(bt::read_file(name), data0);
    EXPECT_EQ(bt::read_file(name + ".i"), index0);
    long locks, unlocks;
    dlock_counts(&locks, &unlocks);
    EXPECT_EQ(locks, locks0) << "no lock point is taken on a private handle";
    EXPECT_EQ(unlocks, unlocks0);
    pcache_stats st = pc_stats(db);
    EXPECT_GT(st.dirty_nodes, 0);
    EXPECT_EQ(st.evictions, 0);

    ASSERT_EQ(dflush(db), 0) << derror();
    EXPECT_EQ(pc_stats(db).dirty_nodes, 0);
    EXPECT_EQ(bt::read_file(name).size(), 301u * 25u) << "header slot and 300 records";
    EXPECT_EQ(bt::joined(bt::check(name)), "") << "the flushed files are whole";
    // Nothing changed since the flush: the close writes nothing more.
    qrv_fault_clear();
    ASSERT_EQ(dclose(db), 1);
    db = nullptr;
    EXPECT_EQ(qrv_fault_calls(QRV_OP_WRITE), 0u);
    EXPECT_EQ(bt::joined(bt::check(name)), "");
}

TEST_F(PrivateTest, ASmallCacheEvictsAndStillFindsEveryRecord) {
    ASSERT_EQ(dprivate(db, 1), 0);
    insert(0, 400);
    pcache_stats st = pc_stats(db);
    EXPECT_LE(st.cached_nodes, st.capacity_nodes);
    EXPECT_GT(st.evictions, 0);
    EXPECT_GT(st.writebacks, 0) << "evicted dirty nodes were written";
    for (int i = 0; i < 400; i += 37) {
        rec want = make(i), got = want;
        ASSERT_GT(dfindk(&got, db), 0) << i;
        EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got));
    }
    ASSERT_EQ(dclose(db), 1);
    db = nullptr;
    EXPECT_EQ(bt::joined(bt::check(name)), "");
}

TEST_F(PrivateTest, AScanReadsSlotsInLargePieces) {
    insert(0, 2000);
    ASSERT_EQ(dclose(db), 1);
    db = dopen(name.c_str(), "r");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(dprivate(db, 0), 0);
    qrv_fault_clear();
    rec r;
    int seen = 0;
    for (int32_t p = dfind(&r, db); p > 0; p = dfindn(&r, db))
        seen++;
    EXPECT_EQ(seen, 2000);
    EXPECT_EQ(derror(), DE_EOF);
    // 2000 slots of 25 bytes in pieces of 64 KiB, and the first slot alone.
    EXPECT_LE(qrv_fault_calls(QRV_OP_READ), 4u);
    // A look-up still reads what it needs, not a window.
    rec k = make(1234);
    ASSERT_GT(dfindk(&k, db), 0);
    EXPECT_EQ(k.num, 1234 % 97);
}

// On a private handle an index entry's key is its slot's key: a look-up
// whose first entry at or after the key has another key answers "not
// there" without reading that slot; one that finds its key reads the slot
// and hands out the record.
TEST_F(PrivateTest, ALookUpOfAMissingKeyReadsNoSlot) {
    insert(0, 2000);
    ASSERT_EQ(dclose(db), 1);
    db = dopen(name.c_str(), "u");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(dprivate(db, 0), 0);
    // Every node comes into the cache first.
    for (int i = 0; i < 2000; i++) {
        rec r = make(i);
        ASSERT_GT(dfindk(&r, db), 0) << i;
    }
    const char* missing[] = {"c00000a", "c05000a", "b", "c09999z"};
    for (const char* key : missing) {
        SCOPED_TRACE(key);
        qrv_fault_clear();
        rec r;
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.code, sizeof r.code, "%s", key);
        EXPECT_EQ(dfindk(&r, db), -1);
        EXPECT_EQ(derror(), DE_NOKEY);
        EXPECT_EQ(qrv_fault_calls(QRV_OP_READ), 0u);
    }
    qrv_fault_clear();
    rec want = make(777), got = want;
    got.num = -1;
    ASSERT_GT(dfindk(&got, db), 0);
    EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got));
    EXPECT_LE(qrv_fault_calls(QRV_OP_READ), 1u) << "the slot found (or the read window holds it)";
    // After a miss the handle inserts and finds as ever.
    rec fresh;
    std::memset(&fresh, 0, sizeof fresh);
    std::snprintf(fresh.code, sizeof fresh.code, "c05000a");
    ASSERT_GT(dinsert(&fresh, db), 0);
    rec again = fresh;
    ASSERT_GT(dfindk(&again, db), 0);
    ASSERT_EQ(dclose(db), 1);
    db = nullptr;
    EXPECT_EQ(bt::joined(bt::check(name)), "");
}

TEST_F(PrivateTest, NoSecondHandleOfThisProgramOnAPrivateFile) {
    dbfile* other = dopen(name.c_str(), "r");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(dprivate(db, 0), -1) << "the files are shared with another handle";
    EXPECT_EQ(derror(), DE_OPEN);
    ASSERT_EQ(dclose(other), 1);
    ASSERT_EQ(dprivate(db, 0), 0);
    EXPECT_EQ(dopen(name.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    ASSERT_EQ(dclose(db), 1);
    db = dopen(name.c_str(), "r");
    EXPECT_NE(db, nullptr) << "closed, the files can be opened again";
}

TEST_F(PrivateTest, AnIndexFileCutShortIsLeftToSharedHandles) {
    ASSERT_EQ(dclose(db), 1);
    std::vector<unsigned char> ix = bt::read_file(name + ".i");
    ix.resize(700);
    bt::write_file(name + ".i", ix);
    db = dopen(name.c_str(), "u");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(dprivate(db, 0), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    rec r = make(1);
    EXPECT_GT(dinsert(&r, db), 0) << "the handle stays a shared one";
}

// The operation whose eviction cannot write the node back fails; the node
// stays in the cache, and the close that cannot write it either says so.
TEST_F(PrivateTest, AFailedWriteBackFailsTheOperationAndTheClose) {
    ASSERT_EQ(dprivate(db, 1), 0);
    insert(0, 60);
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, 1, ERROR_WRITE_FAULT);
    int failed = -1;
    for (int i = 60; i < 400 && failed < 0; i++) {
        rec r = make(i);
        if (dinsert(&r, db) < 0)
            failed = i;
    }
    ASSERT_GE(failed, 0) << "some insert had to evict a dirty node";
    EXPECT_TRUE(derror() == DE_IXCHANGE || derror() == DE_SHORTIO);

    // A disk that takes nothing more: flush and close fail, the handle is
    // gone all the same.
    qrv_fault_disk_full(0);
    EXPECT_EQ(dflush(db), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    EXPECT_EQ(dclose(db), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    EXPECT_EQ(dnrec(db), -1) << "closed";
    EXPECT_EQ(derror(), DE_HANDLE);
    db = nullptr;
}

TEST_F(PrivateTest, AFlushThatFailedWritesEverythingOnceTheDiskHasRoom) {
    ASSERT_EQ(dprivate(db, 0), 0);
    insert(0, 200);
    qrv_fault_disk_full(0);
    EXPECT_EQ(dflush(db), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    qrv_fault_disk_full(-1);
    ASSERT_EQ(dclose(db), 1) << derror();
    db = nullptr;
    EXPECT_EQ(bt::joined(bt::check(name)), "");
    db = dopen(name.c_str(), "r");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(dnrec(db), 200);
}

// A handle that follows another (dprivate_after) writes none of its slots
// before the other's buffered ones are on the disk; when those cannot be
// written, its own write fails and its change is taken back in its cache,
// as a failed change of a private handle always is, so it is not damaged.
// A handle that is closed is followed no more.
TEST_F(PrivateTest, AFollowingHandleWritesItsSlotsOnlyAfterThoseItFollows) {
    const std::string name2 = dir / "second";
    dbfile* db2 = bt::create(layout(), name2);
    ASSERT_NE(db2, nullptr) << derror();
    ASSERT_EQ(dprivate(db, 0), 0);
    ASSERT_EQ(dprivate(db2, 0), 0);
    EXPECT_EQ(dprivate_after(db2, db2), -1);
    EXPECT_EQ(derror(), DE_HANDLE);
    ASSERT_EQ(dprivate_after(db2, db), 0) << derror();
    EXPECT_EQ(dprivate_after(db, db2), -1) << "no circle";
    EXPECT_EQ(derror(), DE_HANDLE);
    auto size = [](const std::string& n) { return std::filesystem::file_size(n); };
    const auto empty = size(name);

    insert(0, 5);
    rec r = make(100);
    ASSERT_GT(dinsert(&r, db2), 0) << derror();
    EXPECT_EQ(size(name), empty) << "both buffered";
    ASSERT_EQ(dflush(db2), 0) << derror();
    EXPECT_GT(size(name), empty) << "the first handle's slots went first";

    // A slot of the second rewritten in place needs the first's new slots
    // on the disk before it: they cannot be written.
    insert(5, 10);
    const auto first_on_disk = size(name);
    const std::vector<unsigned char> second_before = bt::read_file(name2);
    ASSERT_GE(dfindk(&r, db2), 0) << derror();
    r.pad[0] = 'x';
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, 1, ERROR_WRITE_FAULT);
    EXPECT_EQ(dupdate(&r, db2), -1);
    EXPECT_EQ(derror(), DE_SHORTIO);
    EXPECT_EQ(ddamaged(db2), 0);
    EXPECT_EQ(size(name), first_on_disk);
    EXPECT_EQ(bt::read_file(name2), second_before) << "nothing of the second reached its file";
    qrv_fault_clear();

    ASSERT_EQ(dclose(db), 1) << derror();
    db = nullptr;
    EXPECT_EQ(bt::joined(bt::check(name)), "");
    EXPECT_EQ(dclose(db2), 1) << "follows no closed handle: " << derror();
}

// QRV_CACHE_KIB is the user's: it sizes every private handle's cache, over
// the size the program asked for; a value that is not a size in range is
// ignored.
TEST_F(PrivateTest, CacheSettingComesBeforeTheSizeAskedForAndBadValuesAreIgnored) {
    auto capacity = [&](const char* setting, int64_t asked) {
        if (setting) setenv("QRV_CACHE_KIB", setting, 1); else unsetenv("QRV_CACHE_KIB");
        dclose(db);
        db = dopen(name.c_str(), "u");
        EXPECT_NE(db, nullptr) << derror();
        if (!db) return -1;
        EXPECT_EQ(dprivate(db, asked), 0) << derror();
        unsetenv("QRV_CACHE_KIB");
        return static_cast<int>(pc_stats(db).capacity_nodes);
    };
    const int64_t KiB = 1024;
    const int small = capacity(nullptr, 64 * KiB), big = capacity(nullptr, 16 * 1024 * KiB);
    const int fallback = capacity(nullptr, 0);
    ASSERT_LT(small, fallback);
    ASSERT_LT(fallback, big);
    struct { const char* setting; int64_t asked; int want; } cases[] = {
        {"64", 0, small},           {"64", 16 * 1024 * KiB, small}, {"16384", 64 * KiB, big},
        {"abc", 64 * KiB, small},   {"-64", 0, fallback},           {"0", 16 * 1024 * KiB, big},
        {"64k", 0, fallback},       {"15", 0, fallback},            {"99999999999", 64 * KiB, small},
        {"", 0, fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capacity(c.setting, c.asked), c.want) << "QRV_CACHE_KIB=" << c.setting << ", asked " << c.asked;
}

}  // namespace
