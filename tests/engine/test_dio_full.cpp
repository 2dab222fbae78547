// A slot appended on a full disk: the part that was written must not stay
// behind, or it counts as a record and later reads as one that no index
// knows.
#include "tests/engine/enginefix.h"

#include <cstring>

using namespace enginetest;

namespace {

using FullDisk = EngineTest;

// A short rewrite puts its first bytes over the slot; puts them back from
// `before` so that the rest of the file can be compared whole.
void before_with_prefix(std::vector<unsigned char>* after, const std::vector<unsigned char>& before,
                        int32_t slot, size_t n) {
    size_t off = static_cast<size_t>(slot - 1) * 33;
    for (size_t i = 0; i < n; i++) (*after)[off + i] = before[off + i];
}

TEST_F(FullDisk, AnAppendThatDoesNotFitLeavesTheFileAsItWas) {
    struct Row {
        const char* what;
        int flags;
        int64_t room;  // bytes the disk still takes when the insert runs
    } rows[] = {
        {"5 bytes of the slot written", 0, 5},
        {"nothing written", 0, 0},
        {"with deleted-slot reuse", DTF_REUSE, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dictspec dict = people(row.flags);
        std::string p = make("people", dict);
        dbfile* db = dopen(p.c_str(), "u");
        ASSERT_NE(db, nullptr);
        // The whole user data (32 bytes) is the caller's buffer.
        std::vector<unsigned char> one = person("one", 1, "A"), two = person("two", 2, "B"),
                                   three = person("three", 3, "C");
        one.resize(32);
        two.resize(32);
        three.resize(32);
        ASSERT_GT(dinsert(one.data(), db), 0);
        const std::vector<unsigned char> before = read_file(p);

        qrv_fault_disk_full(row.room);
        EXPECT_LT(dinsert(two.data(), db), 0);
        EXPECT_EQ(derror(), DE_SHORTIO);
        qrv_fault_disk_full(-1);
        EXPECT_EQ(read_file(p), before);

        // Room again: the next record takes the place, and a scan finds
        // exactly the records that were stored.
        int32_t at = dinsert(three.data(), db);
        ASSERT_GT(at, 0);
        std::vector<std::string> names;
        unsigned char buf[32];
        for (int32_t r = dfind(buf, db); r > 0; r = dfindn(buf, db))
            names.emplace_back(reinterpret_cast<const char*>(buf));
        EXPECT_EQ(names, (std::vector<std::string>{"one", "three"}));
        // With reuse, slot 1 is the chain's header slot.
        EXPECT_EQ(dnrec(db), 2);
        dclose(db);
    }
}

TEST_F(FullDisk, AFailedRewriteOfAStoredSlotCutsNothing) {
    // A fresh handle has not counted its records yet; a rewrite that fails,
    // wholly or in part, must leave every stored slot in place.
    std::vector<std::vector<unsigned char>> slots;
    for (const char* n : {"one", "two", "three"}) {
        std::vector<unsigned char> s(33, 0);
        s[0] = SLOT_ACTIVE;
        std::vector<unsigned char> u = person(n, 1, "A");
        std::copy(u.begin(), u.end(), s.begin() + 1);
        slots.push_back(s);
    }
    struct Row {
        const char* what;
        int32_t slot;
        bool part;  // 5 bytes written, else none
    } rows[] = {{"first slot, nothing written", 1, false},
                {"last slot, nothing written", 3, false},
                {"last slot, 5 bytes written", 3, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string p = make("people", people(), slots);
        const std::vector<unsigned char> before = read_file(p);
        dbfile* db = dopen(p.c_str(), "u");
        ASSERT_NE(db, nullptr);
        std::vector<unsigned char> s = slots[0];
        s[1] = 'X';
        std::memcpy(db->rec, s.data(), s.size());
        if (row.part)
            qrv_fault_short(QRV_OP_WRITE, 1, 5);
        else
            qrv_fault_fail(QRV_OP_WRITE, 1, ERROR_WRITE_FAULT);
        EXPECT_FALSE(slot_write(db, row.slot));
        qrv_fault_clear();
        std::vector<unsigned char> after = read_file(p);
        if (row.part && after.size() == before.size()) before_with_prefix(&after, before, row.slot, 5);
        EXPECT_EQ(after, before);
        dclose(db);
    }
}

}  // namespace
