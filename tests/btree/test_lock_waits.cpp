// A lock point whose region another program holds used to be waited for
// without limit, so one program stopped in a debugger (or a PC whose link
// went down) hung every other program at its next insert or look-up.  The
// wait now gives up after the lock-wait limit (qrv_set_lock_wait_ms, a few
// milliseconds here): the operation fails with its error, gives back every
// lock it took, puts back every byte it wrote, and the same operation
// succeeds once the holder lets go.
//
// Holders: another handle of this process (its open-file-description locks
// conflict with the engine's handle as another program's would), and a
// child process with a handle of its own.  Regions: the root-table entries
// and root nodes of both indexes, a leaf, the free-chain head and the data
// file's slot-choice byte.
#include "tests/btree/fixture.h"

#include "platform/os2.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bt::field;

// key (index 0, unique), group (index 1), n (not a key): four entries a node.
bt::filespec layout() {
    bt::filespec s;
    s.org = ORG_KEYED;
    s.flags = DTF_REUSE;
    s.fields = {field{"key", FT_CHAR, 80}, field{"group", FT_CHAR, 80}, field{"n", FT_LONG, 4}};
    s.keys = {{1}, {2}};
    return bt::laid_out(s);
}

const int32_t WHOLE_FILE = 0x7FFFFFFF;

// Holds one byte range of a file through a handle the engine does not use,
// in this process or in a child.
class holder {
public:
    virtual ~holder() = default;
    // true when the range is held.
    virtual bool take(const std::string& path, int32_t offset, int32_t bytes) = 0;
    virtual void let_go() = 0;
};

class other_handle : public holder {
    HFILE h_ = 0;
    bool open_ = false;
    FILELOCK range_;

public:
    bool take(const std::string& path, int32_t offset, int32_t bytes) override {
        uint16_t action = 0;
        if (DosOpen(path.c_str(), &h_, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) != NO_ERROR)
            return false;
        open_ = true;
        range_.lOffset = offset;
        range_.lRange = bytes;
        return DosFileLocks(h_, nullptr, &range_) == NO_ERROR;
    }
    void let_go() override {
        if (open_)
            DosClose(h_);
        open_ = false;
    }
    ~other_handle() override { let_go(); }
};

class child_process : public holder {
    pid_t pid_ = -1;
    int go_ = -1;  // closed by the parent: the child lets go and ends

public:
    bool take(const std::string& path, int32_t offset, int32_t bytes) override {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            HFILE h = 0;
            uint16_t action = 0;
            FILELOCK range;
            range.lOffset = offset;
            range.lRange = bytes;
            char ok = DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                              OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) == NO_ERROR &&
                              DosFileLocks(h, nullptr, &range) == NO_ERROR
                          ? 'y'
                          : 'n';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            char c;
            while (read(go[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char ok = 'n';
        bool got = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
        return got;
    }
    void let_go() override {
        if (go_ >= 0)
            close(go_);
        go_ = -1;
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~child_process() override { let_go(); }
};

enum op_kind { INSERT, UPDATE_GROUP, DELETE, FIND_KEY, FIND_GROUP, FIND_LAST };
const char* op_names[] = {"insert", "update", "delete", "find by key", "find by group", "find the last"};

enum region_kind { ROOT_ENTRY_0, ROOT_ENTRY_1, ROOT_NODE_0, ROOT_NODE_1, LEAF_0, SLOT_CHOICE };
const char* region_names[] = {"root entry 0", "root entry 1", "root node 0", "root node 1", "a leaf of index 0",
                              "slot-choice byte"};

struct lock_case {
    region_kind region;
    op_kind op;
    int error;  // 0: the operation does not need the region and succeeds
};

// Inserts and deletes change both indexes (index 0 first, so a hold on
// index 1 meets them half-way); the update changes index 1 only; finds walk
// the index named; a find that gave up says so (the record may be there),
// not "nothing found".  Readers never wait for the slot-choice byte.
const lock_case cases[] = {
    {ROOT_ENTRY_0, INSERT, DE_IXCHANGE},      {ROOT_ENTRY_0, DELETE, DE_IXCHANGE},
    {ROOT_ENTRY_0, FIND_KEY, DE_LOCKWAIT},       {ROOT_ENTRY_0, UPDATE_GROUP, 0},
    {ROOT_ENTRY_1, INSERT, DE_IXCHANGE},      {ROOT_ENTRY_1, UPDATE_GROUP, DE_IXCHANGE},
    {ROOT_ENTRY_1, DELETE, DE_IXCHANGE},      {ROOT_ENTRY_1, FIND_GROUP, DE_LOCKWAIT},
    {ROOT_NODE_0, INSERT, DE_IXCHANGE},       {ROOT_NODE_0, DELETE, DE_IXCHANGE},
    {ROOT_NODE_0, FIND_KEY, DE_LOCKWAIT},        {ROOT_NODE_1, INSERT, DE_IXCHANGE},
    {ROOT_NODE_1, UPDATE_GROUP, DE_IXCHANGE}, {ROOT_NODE_1, DELETE, DE_IXCHANGE},
    {ROOT_NODE_1, FIND_GROUP, DE_LOCKWAIT},      {LEAF_0, FIND_KEY, DE_LOCKWAIT},
    {SLOT_CHOICE, INSERT, DE_IXCHANGE},       {SLOT_CHOICE, DELETE, DE_IXCHANGE},
    {SLOT_CHOICE, UPDATE_GROUP, 0},           {SLOT_CHOICE, FIND_KEY, 0},
    {ROOT_NODE_0, FIND_LAST, DE_LOCKWAIT},    {ROOT_ENTRY_1, FIND_LAST, 0},
};

class LockWaits : public ::testing::Test {
protected:
    bt::tempdir tmp;
    bt::filespec s = layout();
    int ub = bt::user_bytes(s);
    std::string name;
    dbfile* db = nullptr;
    int made = 0;
    int32_t existing = 0;  // record number of key 1, group 1

    void SetUp() override { qrv_set_lock_wait_ms(20); }
    void TearDown() override {
        if (db)
            dclose(db);
        qrv_set_lock_wait_ms(0);
    }

    std::vector<unsigned char> record(int key, int group) {
        std::vector<unsigned char> r(static_cast<size_t>(ub), 0);
        std::string k = "key" + std::to_string(1000 + key);
        std::string g = "group" + std::to_string(group);
        std::memcpy(r.data() + s.fields[0].offset, k.data(), k.size());
        std::memcpy(r.data() + s.fields[1].offset, g.data(), g.size());
        le_put32(r.data() + s.fields[2].offset, key);
        return r;
    }

    // Thirty records (three levels in both indexes), every third deleted
    // again so that the slot chain is in use.
    void fill(const std::string& n) {
        name = n;
        db = bt::create(s, name);
        ASSERT_NE(db, nullptr);
        for (made = 0; made < 30; made++)
            ASSERT_GT(dinsert(record(made, made % 7).data(), db), 0);
        for (int k = 0; k < 30; k += 3) {
            ASSERT_GT(dfindk(record(k, 0).data(), db), 0);
            ASSERT_GT(ddelete(db), 0);
        }
        existing = dfindk(record(1, 0).data(), db);
        ASSERT_GT(existing, 0);
    }

    // The region's offset and length in its file.
    void where(region_kind r, std::string* path, int32_t* offset, int32_t* bytes) {
        *path = name + ".i";
        std::vector<unsigned char> ix = bt::read_file(*path);
        int32_t root0 = le_get32(ix.data()), root1 = le_get32(ix.data() + 4);
        *bytes = NODE_BYTES;
        switch (r) {
        case ROOT_ENTRY_0:
        case ROOT_ENTRY_1:
            *offset = r == ROOT_ENTRY_0 ? 0 : 4;
            *bytes = 4;
            break;
        case ROOT_NODE_0:
        case ROOT_NODE_1:
            *offset = (r == ROOT_NODE_0 ? root0 : root1) * NODE_BYTES;
            break;
        case LEAF_0: {
            // First child of the first child of the root: the leaf that the
            // smallest key lives in.
            int32_t b = root0;
            while (le_get32(ix.data() + b * NODE_BYTES + 2) != 0)
                b = le_get32(ix.data() + b * NODE_BYTES + 2);
            *offset = b * NODE_BYTES;
            break;
        }
        case SLOT_CHOICE:
            *path = name;
            *offset = DATA_CHOICE_BYTE;
            *bytes = 1;
            break;
        }
    }

    // The operation on a record that exists (key 1, group 1; made current by
    // its number, which takes no lock) or, for an insert, a new one.
    int32_t run(op_kind op) {
        std::vector<unsigned char> r = record(1, 1);
        std::vector<unsigned char> buf(static_cast<size_t>(ub));
        switch (op) {
        case INSERT:
            return dinsert(record(100 + made, 3).data(), db);
        case UPDATE_GROUP:
            if (dread(buf.data(), existing, db) != existing)
                return -2;
            r = record(1, 5 + made++);
            return dupdate(r.data(), db);
        case DELETE:
            if (dread(buf.data(), existing, db) != existing)
                return -2;
            return ddelete(db);
        case FIND_KEY:
            return dfindk(r.data(), db);
        case FIND_GROUP:
            dseti(1, db);
            return dfindi(r.data(), db);
        case FIND_LAST:
            dseti(0, db);
            return dfindli(buf.data(), db);
        }
        return -2;
    }

    // No lock of the engine's handle is left: another handle can lock the
    // whole of both files.
    bool nothing_held() {
        other_handle whole_index, whole_data;
        return whole_index.take(name + ".i", 0, WHOLE_FILE) && whole_data.take(name, 0, WHOLE_FILE);
    }
};

TEST_F(LockWaits, AnOperationThatCannotHaveItsLockFailsCleanlyAndSucceedsOnceTheHolderLetsGo) {
    for (int kind = 0; kind < 2; kind++) {
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            const lock_case& c = cases[i];
            const std::string what = std::string(kind ? "another process" : "another handle") + " holding the " +
                                     region_names[c.region] + ", " + op_names[c.op];
            SCOPED_TRACE(what);
            fill(tmp / ("w" + std::to_string(kind) + "_" + std::to_string(i)));
            std::string path;
            int32_t offset = 0, bytes = 0;
            where(c.region, &path, &offset, &bytes);
            const std::vector<unsigned char> data_before = bt::read_file(name);
            const std::vector<unsigned char> index_before = bt::read_file(name + ".i");

            other_handle in_process;
            child_process child;
            holder& h = kind ? static_cast<holder&>(child) : in_process;
            ASSERT_TRUE(h.take(path, offset, bytes));
            derror();
            const int32_t got = run(c.op);
            const int err = derror();
            if (c.error == 0) {
                EXPECT_GT(got, 0) << "error " << err;
            } else {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(err, c.error);
                EXPECT_EQ(bt::read_file(name), data_before) << "the data file changed";
                EXPECT_EQ(bt::read_file(name + ".i"), index_before) << "the index file changed";
            }
            h.let_go();
            EXPECT_TRUE(nothing_held()) << "a lock of the failed operation is still held";
            if (c.error != 0) {
                EXPECT_GT(run(c.op), 0) << "error " << derror();
            }
            EXPECT_EQ(bt::joined(bt::check(name)), "");
            dclose(db);
            db = nullptr;
        }
    }
}

// Every insert until one needs a node from the free chain or the end of the
// file: that one fails while the chain head is held, and goes in after.
TEST_F(LockWaits, AnInsertThatNeedsANewNodeFailsWhileTheFreeChainHeadIsHeld) {
    fill(tmp / "chain");
    other_handle h;
    ASSERT_TRUE(h.take(name + ".i", IX_FREE_HEAD * 4, 4));
    int32_t got = 0;
    int tries = 0;
    std::vector<unsigned char> data_before, index_before;
    for (; tries < 20; tries++) {
        data_before = bt::read_file(name);
        index_before = bt::read_file(name + ".i");
        derror();
        got = dinsert(record(200 + tries, tries % 3).data(), db);
        if (got < 0)
            break;
    }
    ASSERT_EQ(got, -1) << "no insert of twenty needed a node";
    EXPECT_GT(tries, 0) << "the first insert needed a node already: the fill is not as meant";
    EXPECT_EQ(derror(), DE_IXCHANGE);
    EXPECT_EQ(bt::read_file(name), data_before);
    EXPECT_EQ(bt::read_file(name + ".i"), index_before);
    h.let_go();
    EXPECT_TRUE(nothing_held());
    EXPECT_GT(dinsert(record(200 + tries, tries % 3).data(), db), 0);
    EXPECT_EQ(bt::joined(bt::check(name)), "");
}

// A lock point whose handle no longer reaches the server (the platform's
// 64): the operation fails at once instead of waiting out the limit, writes
// nothing, and so does every later one until the loss is forgotten.
TEST_F(LockWaits, ALostHandleFailsTheOperationAtOnceAndWritesNothing) {
    fill(tmp / "lost");
    qrv_set_lock_wait_ms(600000);
    const std::vector<unsigned char> data_before = bt::read_file(name);
    const std::vector<unsigned char> index_before = bt::read_file(name + ".i");
    qrv_handle_lost_reset();
    qrv_fault_fail(QRV_OP_LOCK, 1, ERROR_NETNAME_DELETED);
    derror();
    EXPECT_EQ(dinsert(record(300, 1).data(), db), -1);
    EXPECT_EQ(derror(), DE_IXCHANGE);
    EXPECT_NE(qrv_handle_lost(), nullptr);
    EXPECT_EQ(dfindk(record(1, 0).data(), db), -1) << "no lock is had after the loss";
    EXPECT_EQ(derror(), DE_LOCKWAIT);
    EXPECT_EQ(dinsert(record(301, 1).data(), db), -1);
    EXPECT_EQ(bt::read_file(name), data_before);
    EXPECT_EQ(bt::read_file(name + ".i"), index_before);
    qrv_fault_clear();
    qrv_handle_lost_reset();
    EXPECT_TRUE(nothing_held());
    EXPECT_GT(dinsert(record(300, 1).data(), db), 0);
    EXPECT_EQ(bt::joined(bt::check(name)), "");
}

// The limit: a minute unless the call (or QRV_LOCK_WAIT_MS) says otherwise.
TEST(LockWaitLimit, IsAMinuteUnlessSetOtherwise) {
    qrv_set_lock_wait_ms(0);
    if (std::getenv("QRV_LOCK_WAIT_MS") == nullptr) {
        EXPECT_EQ(qrv_lock_wait_ms(), 60000u);
    }
    qrv_set_lock_wait_ms(250);
    EXPECT_EQ(qrv_lock_wait_ms(), 250u);
    qrv_set_lock_wait_ms(0);
    if (std::getenv("QRV_LOCK_WAIT_MS") == nullptr) {
        EXPECT_EQ(qrv_lock_wait_ms(), 60000u);
    }
}

}  // namespace
