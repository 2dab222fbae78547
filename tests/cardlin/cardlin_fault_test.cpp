// Regression: failed occurrence and keyword writes used to pass in silence.
// cardlin runs in this process so that the platform's fault hook can fail
// one chosen write; a first run on the same input counts the writes so the
// chosen one is the occurrence's (or the keyword's) own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"
#include "platform/os2.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/cardlinfXXXXXX";
        char* p = mkdtemp(tmpl);
        path = p ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Runs cardlin SOURCE DIR , NULL NULL n in this process; answers its output.
std::string load(const std::string& dir, const std::string& csv_body, int* status) {
    std::string src = dir + ".csv";
    std::ofstream(src, std::ios::binary) << csv_body;
    const char* argv[] = {"cardlin", src.c_str(), dir.c_str(), ",", "NULL", "NULL", "n"};
    testing::internal::CaptureStdout();
    *status = cardlin_main(7, argv);
    return testing::internal::GetCapturedStdout();
}

size_t active_slots(const std::string& path, size_t slot, bool header_slot) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t s = header_slot ? 1 : 0; (s + 1) * slot <= b.size(); s++)
        if (b[s * slot] == 'a') n++;
    return n;
}

class FailedWrites : public ::testing::Test {
protected:
    TempDir tmp;
    std::string fresh(const char* leaf) {
        std::string d = tmp.path + "/" + leaf;
        EXPECT_EQ(make_data_dir(d.c_str()), 0) << qrv_schema_error();
        return d;
    }
    // Writes made by loading body into a fresh directory.
    uint32_t writes_for(const std::string& body) {
        std::string d = fresh("count");
        qrv_fault_clear();
        int st = -1;
        load(d, body, &st);
        EXPECT_EQ(st, 0);
        uint32_t n = qrv_fault_calls(QRV_OP_WRITE);
        fs::remove_all(d);
        return n;
    }
    void TearDown() override { qrv_fault_clear(); }
};

TEST_F(FailedWrites, OccurrenceWriteIsReportedWithTheNameKeyAndLoadingGoesOn) {
    // The occurrence is the last thing written for a card without category.
    uint32_t n = writes_for("lastname\nAaaa\n");
    ASSERT_GT(n, 0u);
    std::string d = fresh("occ");
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, n, ERROR_WRITE_FAULT);
    int st = -1;
    std::string out = load(d, "lastname\nAaaa\nBbbb\n", &st);
    qrv_fault_clear();
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("Occurrence write error: "), std::string::npos) << out;
    EXPECT_NE(out.find("(AAAA) \n"), std::string::npos) << out;
    EXPECT_NE(out.find("(BBBB)"), std::string::npos) << "the next line is loaded";
    EXPECT_EQ(active_slots(d + "/directry", 281, false), 2u);
}

TEST_F(FailedWrites, KeywordWriteIsReportedWithTheNameKeyAndLoadingGoesOn) {
    // The keyword's first write follows everything a card without category writes.
    uint32_t n = writes_for("lastname,category\nAaaa,\n");
    std::string d = fresh("kw");
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, n + 1, ERROR_WRITE_FAULT);
    int st = -1;
    std::string out = load(d, "lastname,category\nAaaa,one\nBbbb,two\n", &st);
    qrv_fault_clear();
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("Keyword write error: "), std::string::npos) << out;
    EXPECT_NE(out.find("(AAAA) \n"), std::string::npos) << out;
    EXPECT_EQ(active_slots(d + "/directry", 281, false), 2u);
    EXPECT_EQ(active_slots(d + "/occur", 95, false), 2u);
    EXPECT_EQ(active_slots(d + "/keyword", 31, true), 1u) << "the second card's keyword is written";
}

TEST_F(FailedWrites, CardWriteIsReportedAndTheLineSkipped) {
    // The card is the first thing written for a line.
    std::string d = fresh("card");
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, 1, ERROR_WRITE_FAULT);
    int st = -1;
    std::string out = load(d, "lastname,category\nAaaa,one\nBbbb,two\n", &st);
    qrv_fault_clear();
    EXPECT_EQ(st, 0);
    size_t at = out.find("Directory Write error: ");
    ASSERT_NE(at, std::string::npos) << out;
    size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(at, end + 1 - at);
    EXPECT_NE(line.find("  Update: 0 \n"), std::string::npos) << line;
    EXPECT_NE(out.find("(BBBB)"), std::string::npos) << "the next line is loaded";
    EXPECT_EQ(active_slots(d + "/occur", 95, false), 1u) << "no occurrence for the card not written";
    EXPECT_EQ(active_slots(d + "/keyword", 31, true), 1u) << "nor a keyword";
}

}  // namespace
