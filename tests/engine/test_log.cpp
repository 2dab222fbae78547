// Transaction log: opening, the file layout of a logged run, and failures
// that stop the change before it reaches the file.
#include "tests/engine/enginefix.h"

#include <cstdio>
#include <cstring>
#include <ctime>

using namespace enginetest;

namespace {

// Reads a log file back item by item.
struct logreader {
    std::vector<unsigned char> b;
    size_t at = 4;
    explicit logreader(const std::vector<unsigned char>& bytes) : b(bytes) {}
    bool done() const { return at >= b.size(); }
    std::vector<unsigned char> item() {
        EXPECT_LE(at + 2, b.size());
        if (at + 2 > b.size()) return {};
        int n = get16(b, at);
        EXPECT_GE(n, 0);
        EXPECT_LE(at + 2 + n, b.size());
        std::vector<unsigned char> out(b.begin() + static_cast<long>(at + 2),
                                       b.begin() + static_cast<long>(at + 2 + n));
        at += 2 + n;
        return out;
    }
};

struct LogTest : EngineTest {
    std::string log;
    dictspec d = people();
    std::string data;
    time_t t0 = 0;
    void SetUp() override {
        EngineTest::SetUp();
        tl_reset();
        log = dir / "run.log";
        write_file(log, {});
        d.org = ORG_KEYED;
        d.keys = {{1}, {3}};
        data = make("people", d);
        t0 = std::time(nullptr);
    }
    void TearDown() override {
        tl_reset();
        EngineTest::TearDown();
    }
    // Checks an operation record item: code, zero, a time of this run, zero.
    void op_record(logreader& r, int code) {
        std::vector<unsigned char> it = r.item();
        ASSERT_EQ(it.size(), 8u);
        EXPECT_EQ(it[0], code);
        EXPECT_EQ(it[1], 0);
        int32_t t = get32(it, 2);
        EXPECT_GE(t, static_cast<int32_t>(t0));
        EXPECT_LE(t, static_cast<int32_t>(std::time(nullptr)));
        EXPECT_EQ(get16(it, 6), 0);
    }
    void image(logreader& r, int type, int id, int32_t recno, const std::vector<unsigned char>& user) {
        std::vector<unsigned char> it = r.item();
        ASSERT_EQ(it.size(), 10u);
        EXPECT_EQ(it[0], type);
        EXPECT_EQ(it[1], 0);
        EXPECT_EQ(get16(it, 2), id);
        EXPECT_EQ(get16(it, 4), 0);
        EXPECT_EQ(get32(it, 6), recno);
        EXPECT_EQ(r.item(), user);
    }
};

std::vector<unsigned char> user32(const std::vector<unsigned char>& u) {
    std::vector<unsigned char> out = u;
    out.resize(32, 0);
    return out;
}

TEST_F(LogTest, OpenRules) {
    EXPECT_FALSE(tlopen((dir / "missing.log").c_str()));  // never created
    EXPECT_EQ(derror(), DE_OPEN);
    EXPECT_FALSE(file_exists(dir / "missing.log"));
    tl_reset();
    ASSERT_TRUE(tlopen(log.c_str()));
    oshandle h = tl_state().handle;
    EXPECT_TRUE(tlopen(log.c_str()));  // the same path: not reopened
    EXPECT_EQ(tl_state().handle, h);
    EXPECT_FALSE(tlopen((dir / "other.log").c_str()));
    EXPECT_EQ(derror(), DE_LOGOPEN);
    EXPECT_EQ(tl_state().handle, h);
    tlclose();
    write_file(dir / "other.log", {});
    EXPECT_TRUE(tlopen((dir / "other.log").c_str()));
}

// A logged run: insert, update, delete and close, byte for byte.
TEST_F(LogTest, LoggedRunMatchesTheLayout) {
    ASSERT_TRUE(tlopen(log.c_str()));
    dlon("carol");
    dbfile* db = dopen(data.c_str(), "u");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->logflag, 0);  // dopen leaves it clear
    ASSERT_EQ(dsetlog(db, 1), 0);
    std::vector<unsigned char> a = user32(person("ann", 30, "A")), b = user32(person("bob", 40, "B"));
    int32_t pa = dinsert(a.data(), db);
    int32_t pb = dinsert(b.data(), db);
    ASSERT_GT(pa, 0) << derror();
    ASSERT_GT(pb, 0) << derror();
    std::vector<unsigned char> a2 = user32(person("ann", 31, "A2"));
    std::vector<unsigned char> buf(32);
    ASSERT_EQ(dread(buf.data(), pa, db), pa);
    ASSERT_EQ(dupdate(a2.data(), db), pa) << derror();
    ASSERT_EQ(dread(buf.data(), pb, db), pb);
    ASSERT_GE(ddelete(db), 0) << derror();
    int id = db->logid;
    ASSERT_EQ(dclose(db), 1);

    std::vector<unsigned char> bytes = read_file(log);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(get16(bytes, 0), 2248);
    EXPECT_EQ(get16(bytes, 2), 300);
    logreader r(bytes);
    op_record(r, TL_OP_RUN);  // run header
    EXPECT_EQ(r.item(), std::vector<unsigned char>(24, 0));
    EXPECT_EQ(r.item(), std::vector<unsigned char>({'c', 'a', 'r', 'o', 'l'}));
    op_record(r, TL_OP_INSERT);
    image(r, TL_AFTER, id, pa, a);
    op_record(r, TL_OP_INSERT);
    image(r, TL_AFTER, id, pb, b);
    op_record(r, TL_OP_UPDATE);
    image(r, TL_BEFORE, id, pa, a);
    op_record(r, TL_OP_UPDATE);
    image(r, TL_AFTER, id, pa, a2);
    op_record(r, TL_OP_DELETE);
    image(r, TL_BEFORE, id, pb, b);
    op_record(r, TL_OP_CLOSE);
    image(r, TL_CLOSE, id, 0, {});
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.at, bytes.size());
}

// The run header is due once per program run, dlon or not (the user name is
// then empty); a later run appends to the log without a second file header.
TEST_F(LogTest, SecondRunAppendsWithoutFileHeader) {
    ASSERT_TRUE(tlopen(log.c_str()));
    dbfile* db = dopen(data.c_str(), "u");
    dsetlog(db, 1);
    std::vector<unsigned char> a = user32(person("ann", 30, "A"));
    ASSERT_GT(dinsert(a.data(), db), 0);
    size_t first = read_file(log).size();
    ASSERT_GT(dinsert(a.data(), db), 0);
    const int id1 = db->logid;
    dclose(db);
    size_t run1 = read_file(log).size();

    tl_reset();  // as a new program run sees the engine
    ASSERT_TRUE(tlopen(log.c_str()));
    dlon("bob");
    db = dopen(data.c_str(), "u");
    dsetlog(db, 1);
    ASSERT_GT(dinsert(a.data(), db), 0);
    const int id2 = db->logid;
    dclose(db);

    std::vector<unsigned char> bytes = read_file(log);
    logreader r(bytes);
    op_record(r, TL_OP_RUN);
    EXPECT_EQ(r.item(), std::vector<unsigned char>(24, 0));
    EXPECT_EQ(r.item(), std::vector<unsigned char>{});  // no dlon: no user name
    op_record(r, TL_OP_INSERT);
    image(r, TL_AFTER, id1, 1, a);
    EXPECT_EQ(r.at, first);
    op_record(r, TL_OP_INSERT);  // the second image follows the first directly
    image(r, TL_AFTER, id1, 2, a);
    op_record(r, TL_OP_CLOSE);
    image(r, TL_CLOSE, id1, 0, {});
    EXPECT_EQ(r.at, run1);
    op_record(r, TL_OP_RUN);  // the second run: its own run header, no file header
    EXPECT_EQ(r.item(), std::vector<unsigned char>(24, 0));
    EXPECT_EQ(r.item(), std::vector<unsigned char>({'b', 'o', 'b'}));
    op_record(r, TL_OP_INSERT);
    image(r, TL_AFTER, id2, 3, a);
    op_record(r, TL_OP_CLOSE);
    image(r, TL_CLOSE, id2, 0, {});
    EXPECT_TRUE(r.done());
}

TEST_F(LogTest, NothingWrittenWithoutTheFlagOrTheSwitch) {
    ASSERT_TRUE(tlopen(log.c_str()));
    dlon("x");
    dbfile* db = dopen(data.c_str(), "u");
    std::vector<unsigned char> a = user32(person("ann", 30, "A"));
    ASSERT_GT(dinsert(a.data(), db), 0);  // flag clear
    EXPECT_EQ(file_size(log), 0);
    dsetlog(db, 1);
    dloff();
    ASSERT_GT(dinsert(a.data(), db), 0);  // switch off
    EXPECT_TRUE(tlhead(TL_OP_INSERT));
    EXPECT_TRUE(tlsize());
    EXPECT_TRUE(tllock());
    EXPECT_TRUE(tlimage(db, TL_AFTER, TL_OP_INSERT));
    dclose(db);
    EXPECT_EQ(file_size(log), 0);
    dlon(nullptr);
    // A read-only handle writes no close record.
    db = dopen(data.c_str(), "r");
    dsetlog(db, 1);
    dclose(db);
    EXPECT_EQ(file_size(log), 0);
    dbfile stray;
    EXPECT_EQ(dsetlog(&stray, 1), -1);
    EXPECT_EQ(derror(), DE_HANDLE);
    EXPECT_FALSE(tlimage(&stray, TL_AFTER, TL_OP_INSERT));
    EXPECT_EQ(derror(), DE_HANDLE);
}

TEST_F(LogTest, FailedImageStopsTheInsert) {
    ASSERT_TRUE(tlopen(log.c_str()));
    // Swap in a read-only handle of the log: every log write fails, and
    // nothing else does.
    oshandle rw = tl_state().handle;
    tl_state().handle = os_open(log.c_str(), 0);
    ASSERT_GE(tl_state().handle, 0);
    dbfile* db = dopen(data.c_str(), "u");
    dsetlog(db, 1);
    std::vector<unsigned char> a = user32(person("ann", 30, "A"));
    EXPECT_EQ(dinsert(a.data(), db), -1);
    EXPECT_EQ(derror(), DE_LOGWRITE);
    EXPECT_EQ(file_size(data), 0);  // no slot written
    // The index entries added before the image are taken out again.
    std::vector<unsigned char> buf(32);
    for (int k = 0; k <= 1; k++) {
        ASSERT_GE(dseti(k, db), 0);
        EXPECT_EQ(dfindli(buf.data(), db), -1) << k;
        EXPECT_EQ(derror(), DE_EOF) << k;
    }
    os_close(tl_state().handle);
    tl_state().handle = rw;
    EXPECT_GT(dinsert(a.data(), db), 0);
    dclose(db);
}

// An update or delete whose image cannot be written changes neither the data
// file nor the index file, and the record is still found by its keys.
TEST_F(LogTest, FailedImageStopsTheUpdateAndTheDelete) {
    const int run_bytes = 10 + 26 + 2;     // the run's header: no dlon, so no user name
    const int image_bytes = 10 + 12 + 34;  // operation record, image header, 32 data bytes
    struct {
        const char* what;
        bool update;
        int64_t log_bytes_left;  // what the log may still take
    } rows[] = {
        {"update, before-image", true, run_bytes},
        {"update, after-image", true, run_bytes + image_bytes},
        {"update, after-image cut short", true, run_bytes + image_bytes + 12},
        {"delete, before-image", false, run_bytes},
        {"delete, before-image cut short", false, run_bytes + 20},
    };
    std::vector<unsigned char> a = user32(person("ann", 30, "A")), a2 = user32(person("ann", 31, "Z"));
    for (const auto& r : rows) {
        tl_reset();
        write_file(log, {0xc8, 0x08, 0x2c, 0x01});  // file header already there
        data = make("people", d);
        std::remove((data + ".i").c_str());  // a fresh index file each time
        dbfile* db = dopen(data.c_str(), "u");
        ASSERT_NE(db, nullptr) << r.what;
        ASSERT_EQ(dinsert(a.data(), db), 1) << r.what;
        ASSERT_TRUE(tlopen(log.c_str())) << r.what;
        ASSERT_EQ(dsetlog(db, 1), 0);
        const std::vector<unsigned char> data_before = read_file(data), index_before = read_file(data + ".i");
        std::vector<unsigned char> buf(32);
        ASSERT_EQ(dread(buf.data(), 1, db), 1) << r.what;
        qrv_fault_disk_full(r.log_bytes_left);
        derror();
        if (r.update)
            EXPECT_EQ(dupdate(a2.data(), db), -1) << r.what;
        else
            EXPECT_EQ(ddelete(db), -1) << r.what;
        EXPECT_EQ(derror(), DE_LOGWRITE) << r.what;
        qrv_fault_clear();
        EXPECT_EQ(file_size(log), 4 + r.log_bytes_left) << r.what;  // the log took all it could
        EXPECT_EQ(read_file(data), data_before) << r.what;
        EXPECT_EQ(read_file(data + ".i"), index_before) << r.what;
        // Both indexes still lead to the record as it was.
        for (int k = 0; k <= 1; k++) {
            ASSERT_GE(dseti(k, db), 0);
            std::vector<unsigned char> probe = a;
            EXPECT_EQ(dfindi(probe.data(), db), 1) << r.what << " index " << k;
            EXPECT_EQ(probe, a) << r.what;
        }
        dclose(db);
    }
}

TEST_F(LogTest, NoLogOpenIsAPositioningFailure) {
    dbfile* db = dopen(data.c_str(), "u");
    dsetlog(db, 1);
    std::vector<unsigned char> a = user32(person("ann", 30, "A"));
    EXPECT_EQ(dinsert(a.data(), db), -1);
    EXPECT_EQ(derror(), DE_LOGSEEK);
    EXPECT_EQ(file_size(data), 0);
    dclose(db);
}

TEST_F(LogTest, RunHeaderDueAgainAfterAFailedWrite) {
    ASSERT_TRUE(tlopen(log.c_str()));
    dlon("dave");
    ASSERT_TRUE(tlsize());
    qrv_fault_fail(QRV_OP_WRITE, 1, ERROR_WRITE_FAULT);
    EXPECT_FALSE(tlhead(TL_OP_INSERT));
    EXPECT_EQ(derror(), DE_LOGWRITE);
    qrv_fault_clear();
    EXPECT_TRUE(tlsize());
    EXPECT_TRUE(tlhead(TL_OP_INSERT));
    logreader r(read_file(log));
    op_record(r, TL_OP_RUN);
    EXPECT_EQ(r.item().size(), 24u);
    EXPECT_EQ(r.item(), std::vector<unsigned char>({'d', 'a', 'v', 'e'}));
    op_record(r, TL_OP_INSERT);
    EXPECT_TRUE(r.done());
}

}  // namespace
