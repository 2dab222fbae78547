// Regression: failed occurrence and keyword writes used to pass in silence.
// cardlin runs in this process so that the platform's fault hook can fail
// one chosen write; a first run on the same input counts the writes so the
// chosen one is the occurrence's (or the keyword's) own.
#include <cstdio>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"
#include "layer/layer.h"
#include "platform/os2.h"
#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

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
        // The writes counted and failed here are the data files' own; the
        // lock file's counts would come in between them.
        std::remove((d + "/QUORVEN.LOK").c_str());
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

// A card whose occurrence or keyword failed used to stay, half loaded; it
// is taken back now, so that a line is loaded whole or not at all.
TEST_F(FailedWrites, OccurrenceWriteIsReportedTheCardTakenBackAndLoadingGoesOn) {
    // The occurrence is the last thing written for a card without category.
    uint32_t n = writes_for("lastname\nAaaa\n");
    ASSERT_GT(n, 0u);
    std::string d = fresh("occ");
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, n, ERROR_WRITE_FAULT);
    int st = -1;
    std::string out = load(d, "lastname\nAaaa\nBbbb\n", &st);
    qrv_fault_clear();
    EXPECT_EQ(st, CARDLIN_NOT_ALL_WRITTEN) << "a line not written is said in the exit code";
    EXPECT_NE(out.find("Occurrence write error: "), std::string::npos) << out;
    EXPECT_NE(out.find("(AAAA) \n"), std::string::npos) << out;
    EXPECT_NE(out.find("(BBBB)"), std::string::npos) << "the next line is loaded";
    EXPECT_NE(out.find("**** RECORD NOT WRITTEN TO QUORVEN  ****"), std::string::npos) << out;
    EXPECT_NE(out.find("     occurrence or keyword write failed (the card was taken back): 1 (line 2)\n"),
              std::string::npos) << out;
    EXPECT_EQ(active_slots(d + "/directry", 281, false), 1u) << "the card of the failed line is taken back";
    EXPECT_EQ(active_slots(d + "/occur", 95, false), 1u);
}

TEST_F(FailedWrites, KeywordWriteIsReportedTheCardTakenBackAndLoadingGoesOn) {
    // The keyword's first write follows everything a card without category writes.
    uint32_t n = writes_for("lastname,category\nAaaa,\n");
    std::string d = fresh("kw");
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, n + 1, ERROR_WRITE_FAULT);
    int st = -1;
    std::string out = load(d, "lastname,category\nAaaa,one\nBbbb,two\n", &st);
    qrv_fault_clear();
    EXPECT_EQ(st, CARDLIN_NOT_ALL_WRITTEN) << "a line not written is said in the exit code";
    EXPECT_NE(out.find("Keyword write error: "), std::string::npos) << out;
    EXPECT_NE(out.find("(AAAA) \n"), std::string::npos) << out;
    EXPECT_EQ(active_slots(d + "/directry", 281, false), 1u) << "card and occurrence of the line are taken back";
    EXPECT_EQ(active_slots(d + "/occur", 95, false), 1u);
    EXPECT_EQ(active_slots(d + "/keyword", 31, true), 1u) << "the second card's keyword is written";
}

TEST_F(FailedWrites, CardWriteIsReportedAndTheLineSkipped) {
    // The card is the first thing written for a line, after the load's mark.
    std::string d = fresh("card");
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, 2, ERROR_WRITE_FAULT);
    int st = -1;
    std::string out = load(d, "lastname,category\nAaaa,one\nBbbb,two\n", &st);
    qrv_fault_clear();
    EXPECT_EQ(st, CARDLIN_NOT_ALL_WRITTEN) << "a line not written is said in the exit code";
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

// User data of slot s (from 0) of a data file, slot bytes apart.
std::string slot_data(const std::string& path, size_t slot, size_t s) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if ((s + 1) * slot > b.size()) return "";
    return b.substr(s * slot + 1, slot - 1);
}

TEST_F(FailedWrites, FailedOccurrenceRewriteLeavesOccurrenceAndKeywordAsTheyWere) {
    const std::string first = "namekey,fullname,category\nK1,One,one\n";
    const std::string second = "namekey,fullname,category\nK1,One Renamed,two\n";
    // Writes of an update that changes the category: the card's rewrite,
    // the new keyword, the old one's removal, then the occurrence's
    // rewrite, which is the last one.
    uint32_t upto_occ = 0;
    {
        std::string d = fresh("count2");
        int st = -1;
        load(d, first, &st);
        qrv_fault_clear();
        load(d, second, &st);
        upto_occ = qrv_fault_calls(QRV_OP_WRITE);
        fs::remove_all(d);
    }
    ASSERT_GT(upto_occ, 0u);
    std::string d = fresh("rewrite");
    int st = -1;
    load(d, first, &st);
    ASSERT_EQ(st, 0);
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, upto_occ, ERROR_WRITE_FAULT);
    std::string out = load(d, second, &st);
    qrv_fault_clear();
    EXPECT_EQ(st, CARDLIN_NOT_ALL_WRITTEN) << "a line not written is said in the exit code";
    EXPECT_NE(out.find("Occurrence write error: "), std::string::npos) << out;
    std::string occ = slot_data(d + "/occur", 95, 0);
    ASSERT_EQ(occ.size(), 94u);
    EXPECT_STREQ(occ.c_str() + 68, "ONE") << "the occurrence keeps its category";
    ASSERT_EQ(active_slots(d + "/keyword", 31, true), 1u) << "the old keyword stays, no new one";
    std::string kw = slot_data(d + "/keyword", 31, 1);
    EXPECT_STREQ(kw.c_str(), "ONE");
    EXPECT_EQ(kw.substr(16, 10), occ.substr(2, 10));
}

TEST_F(FailedWrites, NoFreeTicketWritesNoOccurrence) {
    // Every ticket the layer will hand out is taken for date 0 and the first
    // run's serial 0.
    std::string d = fresh("tickets");
    {
        std::string dir = d + "/";
        unsigned char occ[94] = {};
        std::memcpy(occ + 58, "A ", 2);
        recfile rf;
        rf.name = "occur";
        rf.dir = dir.c_str();
        rf.mode = "u";
        rf.buffer = occ;
        ASSERT_EQ(reccmd('o', &rf, 0), 0);
        for (int t = 1; t <= 32000; t++) {
            occ[10] = static_cast<unsigned char>(t & 0xff);
            occ[11] = static_cast<unsigned char>(t >> 8);
            ASSERT_EQ(reccmd('w', &rf, 0), 0) << t;
        }
        reccmd('c', &rf, 0);
    }
    int16_t saved_seed = ticket_seed;
    ticket_seed = 1;
    int st = -1;
    std::string out = load(d, "lastname,category\nAaaa,one\n", &st);
    ticket_seed = saved_seed;
    EXPECT_EQ(st, CARDLIN_NOT_ALL_WRITTEN) << "a line not written is said in the exit code";
    EXPECT_NE(out.find("Occurrence write error: no free ticket  (AAAA) \n"), std::string::npos) << out;
    EXPECT_EQ(active_slots(d + "/directry", 281, false), 0u) << "the card is taken back";
    EXPECT_EQ(active_slots(d + "/occur", 95, false), 32000u);
    EXPECT_EQ(active_slots(d + "/keyword", 31, true), 0u);
}

}  // namespace
