// qrvdump --log on the log of a real logged run: every record shows its
// operation, time, image type, handle, record number and image bytes.
#include <sys/stat.h>
#include <unistd.h>
#include "tests/engine/enginefix.h"
#include "tests/support/support.h"


#include <cstdio>
#include <string>

#ifdef QRVDUMP_PATH

using namespace enginetest;

namespace {

struct result {
    int status = -1;
    std::string out;
};

// Runs qrvdump with stdin from /dev/null; stdout and stderr kept apart so
// that a damaged log's message is seen to go to stderr.
result dump(const std::string& args, std::string* err = nullptr) {
    tempdir scratch;
    std::string errfile = scratch / "stderr";
    std::string cmd = std::string(QRVDUMP_PATH) + " " + args + " </dev/null 2>'" + errfile + "'";
    result r;
    r.status = qrvtest::run_capture(cmd, &r.out);
    if (err) {
        std::vector<unsigned char> e = read_file(errfile);
        err->assign(e.begin(), e.end());
    }
    return r;
}

struct DumpLogTest : EngineTest {
    std::string log;
    void SetUp() override {
        EngineTest::SetUp();
        tl_reset();
        log = dir / "run.log";
        write_file(log, {});
    }
    void TearDown() override {
        tl_reset();
        EngineTest::TearDown();
    }
    // Sets the time of every operation record, in file order, to times[i],
    // so that the dump's time texts are known in advance.
    void set_times(const std::vector<int32_t>& times) {
        std::vector<unsigned char> b = read_file(log);
        size_t at = 4, op = 0;
        int items_left = 0;  // items that follow the current operation record
        while (at + 2 <= b.size()) {
            int n = get16(b, at);
            if (items_left == 0) {
                ASSERT_EQ(n, 8) << "operation record expected at " << at;
                ASSERT_LT(op, times.size());
                put32(b, at + 2 + 2, times[op++]);
                items_left = 2;  // run: padding and user; image: header and bytes
            } else {
                items_left--;
            }
            at += 2 + static_cast<size_t>(n);
        }
        ASSERT_EQ(at, b.size());
        ASSERT_EQ(op, times.size());
        write_file(log, b);
    }
};

TEST_F(DumpLogTest, LoggedRunReadsBackRecordByRecord) {
    dictspec d = people();
    d.org = ORG_KEYED;
    d.keys = {{1}};
    std::string data = make("people", d);
    ASSERT_TRUE(tlopen(log.c_str()));
    dlon("carol");
    dbfile* db = dopen(data.c_str(), "u");
    ASSERT_NE(db, nullptr) << derror();
    ASSERT_EQ(dsetlog(db, 1), 0);
    std::vector<unsigned char> a = person("ann", 30, "A"), b = person("bob", 0x4142, "B");
    a.resize(32, 0);
    b.resize(32, 0);
    ASSERT_EQ(dinsert(a.data(), db), 1) << derror();
    ASSERT_EQ(dinsert(b.data(), db), 2) << derror();
    std::vector<unsigned char> buf(32), a2 = person("ann", 31, "A2");
    a2.resize(32, 0);
    ASSERT_EQ(dread(buf.data(), 1, db), 1);
    ASSERT_EQ(dupdate(a2.data(), db), 1) << derror();
    ASSERT_EQ(dread(buf.data(), 2, db), 2);
    ASSERT_GE(ddelete(db), 0) << derror();
    const int id = db->logid;
    ASSERT_EQ(dclose(db), 1);
    tl_reset();
    // 1000000000 is 2001-09-09 01:46:40 UTC; one record a minute after it.
    set_times({1000000000, 1000000060, 1000000120, 1000000180, 1000000240, 1000000300, 1000000360});

    result r = dump("--log '" + log + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string h = "handle " + std::to_string(id);
    const std::string ann =
        "        0000  61 6e 6e 00 00 00 00 00 00 00 00 00 00 00 00 00  |ann.............|\n"
        "        0010  00 00 00 00 1e 00 41 00 00 00 00 00 00 00 00 00  |......A.........|\n";
    const std::string ann2 =
        "        0000  61 6e 6e 00 00 00 00 00 00 00 00 00 00 00 00 00  |ann.............|\n"
        "        0010  00 00 00 00 1f 00 41 32 00 00 00 00 00 00 00 00  |......A2........|\n";
    const std::string bob =
        "        0000  62 6f 62 00 00 00 00 00 00 00 00 00 00 00 00 00  |bob.............|\n"
        "        0010  00 00 00 00 42 41 42 00 00 00 00 00 00 00 00 00  |....BAB.........|\n";
    // Offsets: header 4; run header 10 + 26 + 7 = 43 bytes; each image
    // 10 + 12 + 34 = 56 bytes; the close record 10 + 12 + 2 = 24.
    const std::string want = "log " + log + "\n" +
        "@4        run start  2001-09-09 01:46:40 UTC  user \"carol\"\n"
        "@47       insert     2001-09-09 01:47:40 UTC  after-image " + h + " record 1, 32 bytes\n" + ann +
        "@103      insert     2001-09-09 01:48:40 UTC  after-image " + h + " record 2, 32 bytes\n" + bob +
        "@159      update     2001-09-09 01:49:40 UTC  before-image " + h + " record 1, 32 bytes\n" + ann +
        "@215      update     2001-09-09 01:50:40 UTC  after-image " + h + " record 1, 32 bytes\n" + ann2 +
        "@271      delete     2001-09-09 01:51:40 UTC  before-image " + h + " record 2, 32 bytes\n" + bob +
        "@327      close      2001-09-09 01:52:40 UTC  close " + h + " record 0, 0 bytes\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(static_cast<long>(file_size(log)), 327 + 24);

    // --from and --to count operation records from 1 (the run header is 1).
    r = dump("--log --from 3 --to 4 '" + log + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "log " + log + "\n" +
                         "@103      insert     2001-09-09 01:48:40 UTC  after-image " + h +
                         " record 2, 32 bytes\n" + bob +
                         "@159      update     2001-09-09 01:49:40 UTC  before-image " + h +
                         " record 1, 32 bytes\n" + ann);
}

TEST_F(DumpLogTest, EmptyAndDamagedLogs) {
    std::string err;
    result r = dump("--log '" + log + "'", &err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "log " + log + ": empty\n");

    // A log cut inside an image: what came before is shown, then the damage.
    std::vector<unsigned char> ok = {0xc8, 0x08, 0x2c, 0x01,                       // 2248, 300
                                     8, 0, 13, 0, 0, 0, 0, 0, 0, 0,                 // insert
                                     10, 0, 6, 0, 9, 0, 0, 0, 5, 0, 0, 0,            // after, handle 9, record 5
                                     2, 0, 'h', 'i'};                                // 2 bytes
    std::vector<unsigned char> cut = ok;
    // A delete whose image says 32 bytes and has 3.
    cut.insert(cut.end(), {8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 10, 0, 5, 0, 9, 0, 0, 0, 6, 0, 0, 0, 32, 0, 'a', 'b', 'c'});
    struct {
        const char* what;
        std::vector<unsigned char> bytes;
        int status;
        std::string out_has, err_has;
    } rows[] = {
        {"whole", ok, 0, "after-image handle 9 record 5, 2 bytes", ""},
        {"cut", cut, 1, "after-image handle 9 record 5, 2 bytes", "image bytes cut short at offset 30"},
        {"no header", {1, 2, 3, 4}, 1, "", "not a transaction log"},
        {"odd byte", {0xc8, 0x08, 0x2c, 0x01, 8}, 1, "", "item runs past the end of the file at offset 4"},
        {"image header of 9 bytes", {0xc8, 0x08, 0x2c, 0x01, 8, 0, 13, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0},
         1, "", "image header missing or not 10 bytes"},
    };
    for (const auto& row : rows) {
        write_file(log, row.bytes);
        r = dump("--log '" + log + "'", &err);
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.out << err;
        EXPECT_NE(r.out.find(row.out_has), std::string::npos) << row.what << "\n" << r.out;
        EXPECT_NE(err.find(row.err_has), std::string::npos) << row.what << "\n" << err;
    }
}

// A directory opens as a stream on the host but reads nothing; it must not
// pass for an empty log.
TEST_F(DumpLogTest, DirectoryIsNotAnEmptyLog) {
    std::string dir = log + ".dir";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    std::string err;
    result r = dump("--log '" + dir + "'", &err);
    ::rmdir(dir.c_str());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("empty"), std::string::npos) << r.out;
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
}

}  // namespace

#endif
