// The system calls of one shared operation are the ones the lock points
// and the index rules need: each node on the path read once after its lock
// is granted, every lock given back, nothing read twice.  An insert used to
// read its new slot past the end of the data file (answered with nothing)
// and ask the file's size again for its undo record, though the record
// count had just been taken from that size.
//
// A keyed file with two indexes holding two records: both indexes are one
// leaf with room, so no operation splits or merges, and each count below is
// exact.  (docs/bench.md lists the calls of a deeper tree, one by one.)
#include "tests/btree/fixture.h"

#include "platform/os2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bt::field;

bt::filespec layout() {
    bt::filespec s;
    s.org = ORG_KEYED;
    s.fields = {field{"key", FT_CHAR, 20}, field{"group", FT_CHAR, 20}};
    s.keys = {{1}, {2}};
    return bt::laid_out(s);
}

enum op_kind { INSERT, LOOKUP, UPDATE_GROUP, DELETE };

struct count_case {
    const char* what;
    op_kind op;
    uint32_t reads, writes, locks;  // DosReadAt, DosWriteAt, DosFileLocks calls
};

// Per index walked: read the root-table entry and the leaf; lock the entry,
// lock the leaf, unlock the entry, unlock the leaf.  Inserts and deletes
// lock and unlock the slot-choice byte besides.
const count_case cases[] = {
    // 2 walks; leaves and slot written.
    {"insert", INSERT, 4, 3, 2 + 8},
    // 1 walk and the slot.
    {"look-up by key", LOOKUP, 3, 0, 4},
    // the slot read afresh, the group index's remove and insert walks;
    // 2 leaf writes and the slot.
    {"update of the group", UPDATE_GROUP, 5, 3, 8},
    // the slot read afresh, 2 remove walks; 2 leaf writes and the slot.
    {"delete", DELETE, 5, 3, 2 + 8},
};

TEST(SharedCalls, EachOperationMakesOnlyTheCallsItsLocksAndPathNeed) {
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.what);
        bt::tempdir tmp;
        bt::filespec s = layout();
        const int ub = bt::user_bytes(s);
        std::string name = tmp / "calls";
        dbfile* db = bt::create(s, name);
        ASSERT_NE(db, nullptr);
        auto record = [&](const char* key, const char* group) {
            std::vector<unsigned char> r(static_cast<size_t>(ub), 0);
            std::memcpy(r.data() + s.fields[0].offset, key, std::strlen(key));
            std::memcpy(r.data() + s.fields[1].offset, group, std::strlen(group));
            return r;
        };
        ASSERT_GT(dinsert(record("b", "x").data(), db), 0);
        ASSERT_GT(dinsert(record("d", "y").data(), db), 0);
        std::vector<unsigned char> buf(static_cast<size_t>(ub));
        if (c.op == UPDATE_GROUP || c.op == DELETE) {
            ASSERT_EQ(dread(buf.data(), 1, db), 1);  // current, without a look-up
        }

        qrv_fault_clear();
        int32_t got = -1;
        switch (c.op) {
        case INSERT:
            got = dinsert(record("c", "z").data(), db);
            break;
        case LOOKUP:
            got = dfindk(record("d", "").data(), db);
            break;
        case UPDATE_GROUP:
            got = dupdate(record("b", "w").data(), db);
            break;
        case DELETE:
            got = ddelete(db);
            break;
        }
        EXPECT_GT(got, 0) << "error " << derror();
        EXPECT_EQ(qrv_fault_calls(QRV_OP_READ), c.reads);
        EXPECT_EQ(qrv_fault_calls(QRV_OP_WRITE), c.writes);
        EXPECT_EQ(qrv_fault_calls(QRV_OP_LOCK), c.locks);
        EXPECT_EQ(qrv_fault_calls(QRV_OP_SEEK), 0u);
        dclose(db);
        EXPECT_EQ(bt::joined(bt::check(name)), "");
    }
}

}  // namespace
