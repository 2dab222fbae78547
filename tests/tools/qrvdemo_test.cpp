// qrvdemo over a directory that is already in use: it once replaced a
// directory of loaded cards with demo data without a word, and took
// "--version" or "-h" for the name of a directory to fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>

#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int run(const std::string& cwd, const std::string& args, std::string* out) {
    return qrvtest::run_capture("cd '" + cwd + "' && '" QRVDEMO_BIN "' " + args + " </dev/null 2>&1", out);
}

TEST(Qrvdemo, RefusesADirectoryWhoseDataFilesHoldRecordsUnlessForced) {
    qrvtest::TempDir tmp;
    std::string data = tmp.at("cards");
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    // One directory card slot and one occurrence: the loaded user's data.
    const std::string card(281, 'c'), occur(95, 'o');
    std::ofstream(data + "/directry", std::ios::binary) << card;
    std::ofstream(data + "/OCCUR", std::ios::binary) << occur;
    fs::remove(data + "/occur");
    std::string dict_before = slurp(data + "/directry.d");

    std::string out;
    EXPECT_EQ(run(tmp.path, "--occur 5 " + data, &out), 1);
    EXPECT_NE(out.find("qrvdemo: " + data + "/"), std::string::npos) << out;
    EXPECT_NE(out.find("holds records; nothing replaced (--force replaces them)"), std::string::npos) << out;
    EXPECT_EQ(slurp(data + "/directry"), card);
    EXPECT_EQ(slurp(data + "/OCCUR"), occur);
    EXPECT_EQ(slurp(data + "/directry.d"), dict_before);

    EXPECT_EQ(run(tmp.path, "--force --occur 5 --keyword 0 --expense 0 " + data, &out), 0) << out;
    EXPECT_EQ(fs::file_size(data + "/directry"), 0u) << "--force makes the directory anew";
    EXPECT_EQ(fs::file_size(data + "/occur"), 5u * 95u);

    // A fresh or empty directory needs no --force.
    EXPECT_EQ(run(tmp.path, "--occur 1 --keyword 0 --expense 0 -- " + tmp.at("fresh"), &out), 0) << out;
    EXPECT_EQ(fs::file_size(tmp.at("fresh/occur")), 95u);
}

// The ticket counters of QUORVEN.LOK go past the tickets the generated
// occurrences and expenses use: the next CARDLIN load took tickets 1 and up
// again, the same tickets as the demo's occurrences.
TEST(Qrvdemo, LeavesTheTicketCountersPastTheTicketsItUsed) {
    struct Row {
        const char* args;
        int occur_next, expense_next;
    } rows[] = {{"--occur 40 --keyword 0 --expense 7", 41, 8}, {"--occur 0 --keyword 0 --expense 0", 1, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args);
        qrvtest::TempDir tmp;
        std::string out;
        ASSERT_EQ(run(tmp.path, std::string(r.args) + " " + tmp.at("d"), &out), 0) << out;
        const std::string lok = slurp(tmp.at("d") + "/QUORVEN.LOK");
        auto get16 = [&](size_t at) { return static_cast<int>(static_cast<unsigned char>(lok[at]) |
                                                              static_cast<unsigned char>(lok[at + 1]) << 8); };
        const int n = get16(0);
        int occur_next = -1, expense_next = -1;
        for (int e = 0; e < n; ++e) {
            const std::string name = lok.substr(4 + 18 * e, 13).c_str();
            if (name == "occur") occur_next = get16(4 + 18 * e + 16);
            if (name == "expense") expense_next = get16(4 + 18 * e + 16);
        }
        EXPECT_EQ(occur_next, r.occur_next);
        EXPECT_EQ(expense_next, r.expense_next);
    }
}

// Options are read before DIR and nothing after DIR is taken for one; every
// word that looks like an option but is none makes no directory.
TEST(Qrvdemo, OptionLikeWordsNeverBecomeADirectory) {
    qrvtest::TempDir tmp;
    const struct {
        const char* args;
        int code;
        const char* first_line;
    } rows[] = {
        {"-h", 0, "usage: qrvdemo [--occur N]"},
        {"--help", 0, "usage: qrvdemo [--occur N]"},
        {"--version", 0, "qrvdemo "},
        {"-v", 2, "qrvdemo: unknown option -v"},
        {"--foo", 2, "qrvdemo: unknown option --foo"},
        {"", 2, "qrvdemo: DIR missing"},
        {"d --occur 3", 2, "qrvdemo: one DIR only, after the options"},
        {"--occur 3", 2, "qrvdemo: DIR missing"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        std::string out;
        EXPECT_EQ(run(tmp.path, r.args, &out), r.code);
        EXPECT_EQ(out.substr(0, std::strlen(r.first_line)), r.first_line) << out;
        EXPECT_TRUE(fs::is_empty(tmp.path)) << "a directory was made";
    }
}

// Every call that changes a file, failed in turn: the run must end with
// status 1 and say what it could not write.  A failed note write used to be
// ignored and the directory, short of that note, reported as made.
TEST(Qrvdemo, EveryFailedWriteIsReportedAndEndsTheRun) {
    qrvtest::TempDir tmp;
    const std::string args = "--occur 3 --keyword 1 --expense 1 --notes-every 2 ";
    std::string out;
    ASSERT_EQ(qrvtest::run_capture("QRV_FAULT_TRACE='" + tmp.at("trace") + "' '" QRVDEMO_BIN "' " + args +
                                       tmp.at("clean") + " </dev/null 2>&1",
                                   &out),
              0)
        << out;
    std::string trace = slurp(tmp.at("trace"));
    const long calls = static_cast<long>(std::count(trace.begin(), trace.end(), '\n'));
    ASSERT_GT(calls, 10) << trace;
    for (uint32_t k : qrvtest::failable_points(tmp.at("trace"))) {
        SCOPED_TRACE("failed call " + std::to_string(k));
        std::string dir = tmp.at("d" + std::to_string(k));
        int code = qrvtest::run_capture("QRV_FAULT_AT=" + std::to_string(k) + " '" QRVDEMO_BIN "' " + args + dir +
                                            " </dev/null 2>&1",
                                        &out);
        EXPECT_EQ(code, 1) << out;
        EXPECT_EQ(out.rfind("qrvdemo: ", 0), 0u) << out;
        EXPECT_EQ(out.find("occurrences"), std::string::npos) << "reported as made: " << out;
    }
    EXPECT_EQ(qrvtest::run_capture("QRV_FAULT_AT=" + std::to_string(calls + 1) + " '" QRVDEMO_BIN "' " + args +
                                       tmp.at("past") + " </dev/null 2>&1",
                                   &out),
              0)
        << out;
}

}  // namespace
