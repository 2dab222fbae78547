// A CARDLIN run with one write failing, at every write of the run.  A
// failed node write used to leave index entries of existing cards and
// occurrences missing, so that a later update line for such a card did not
// find it and made a second card with the same name key and a second "Q "
// occurrence.
//
// The directory holds 40 cards (keys K00 to K39, three categories) before
// the run; the run loads updates of some of them (new names, changed and
// dropped categories) and new cards, some with keys derived from their
// names.  After each failed run: every file checks clean, every card that
// was there is there exactly once with exactly one "Q " occurrence, no name
// key is on two cards or two "Q " occurrences, and CARDLIN printed an
// error.  cardlin runs in this process so that the platform's fault hook
// can fail the chosen write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"
#include "platform/os2.h"
#include "tests/support/support.h"
#include "tools/qrvcheck/check.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

std::string load(const std::string& dir, const std::string& csv, const std::string& body, int* status) {
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << body;
    const char* argv[] = {"cardlin", csv.c_str(), dir.c_str(), ",", "NULL", "NULL", "n"};
    testing::internal::CaptureStdout();
    *status = cardlin_main(7, argv);
    return testing::internal::GetCapturedStdout();
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The NUL-ended text at offset of every active slot (user data after the
// status byte).
std::vector<std::string> texts_at(const std::string& path, size_t slot, bool header_slot, size_t offset,
                                  const char* type = nullptr) {
    std::string b = file_bytes(path);
    std::vector<std::string> out;
    for (size_t s = header_slot ? 1 : 0; (s + 1) * slot <= b.size(); s++) {
        const char* rec = b.data() + s * slot;
        if (rec[0] != 'a') continue;
        if (type && std::memcmp(rec + 1 + 58, type, 2) != 0) continue;
        out.push_back(std::string(rec + 1 + offset, strnlen(rec + 1 + offset, slot - 1 - offset)));
    }
    return out;
}

std::map<std::string, int> counted(const std::vector<std::string>& v) {
    std::map<std::string, int> m;
    for (const std::string& s : v) m[s]++;
    return m;
}

std::string before_body() {
    std::string b = "namekey,fullname,category\n";
    const char* cats[] = {"red", "green", "blue"};
    for (int i = 0; i < 40; i++) {
        char k[8];
        std::snprintf(k, sizeof k, "K%02d", i);
        b += std::string(k) + ",Person " + k + "," + cats[i % 3] + "\n";
    }
    return b;
}

// Updates (same category, changed, dropped), new cards by key, by name and
// one whose derived key is taken.
const char kRunBody[] =
    "namekey,fullname,lastname,firstname,category\n"
    "K03,Person Three Renamed,,,red\n"
    "K07,Person Seven,,,blue\n"
    ",,Andersen,Frode,green\n"
    "K12,Person Twelve,,,\n"
    "K50,Person Fifty,,,red\n"
    ",,Andersen,Frank,blue\n"
    "K20,Person Twenty Renamed,,,red\n"
    ",Ada Lovelace Smith,,,\n"
    "K33,Person 33,,,green\n"
    ",,Zeta,Zed,red\n";

class CardlinFaultSweep : public ::testing::Test {
protected:
    TempDir tmp;
    std::string base;
    void SetUp() override {
        base = tmp.at("base");
        ASSERT_EQ(make_data_dir(base.c_str()), 0) << qrv_schema_error();
        int st = -1;
        qrv_fault_clear();
        load(base, tmp.at("before.csv"), before_body(), &st);
        ASSERT_EQ(st, 0);
    }
    void TearDown() override { qrv_fault_clear(); }

    std::string copy_of_base(const std::string& leaf) {
        std::string d = tmp.at(leaf);
        fs::remove_all(d);
        fs::copy(base, d, fs::copy_options::recursive);
        return d;
    }

    // What is wrong with dir after a run that met a failed write.
    std::vector<std::string> problems(const std::string& dir, const std::string& out) {
        std::vector<std::string> p;
        for (const char* f : {"directry", "occur", "keyword"}) qrv_check((dir + "/" + f).c_str(), &p);
        std::map<std::string, int> cards = counted(texts_at(dir + "/directry", 281, false, 0));
        std::map<std::string, int> qs = counted(texts_at(dir + "/occur", 95, false, 47, "Q "));
        for (int i = 0; i < 40; i++) {
            char k[8];
            std::snprintf(k, sizeof k, "K%02d", i);
            if (cards[k] != 1) p.push_back(std::string(k) + " is on " + std::to_string(cards[k]) + " cards");
            if (qs[k] != 1) p.push_back(std::string(k) + " has " + std::to_string(qs[k]) + " Q occurrences");
        }
        for (const auto& c : cards)
            if (c.second > 1) p.push_back("two cards " + c.first);
        for (const auto& q : qs)
            if (q.second > 1) p.push_back("two Q occurrences " + q.first);
        if (out.find("error") == std::string::npos) p.push_back("no error printed");
        return p;
    }
};

TEST_F(CardlinFaultSweep, EveryWriteOfAnUpdateRunFailedOnceKeepsEveryCardOnceAndTheFilesSound) {
    uint32_t writes = 0;
    {
        std::string d = copy_of_base("dry");
        qrv_fault_clear();
        int st = -1;
        std::string out = load(d, tmp.at("run.csv"), kRunBody, &st);
        writes = qrv_fault_calls(QRV_OP_WRITE);
        ASSERT_EQ(st, 0);
        std::vector<std::string> p = problems(d, out + "error");
        ASSERT_TRUE(p.empty()) << p.front();
        std::map<std::string, int> cards = counted(texts_at(d + "/directry", 281, false, 0));
        ASSERT_EQ(cards.size(), 45u) << "40 cards and 5 new ones";
        ASSERT_EQ(cards["ANDERSEN F"] + cards["ANDERSEN G"], 2) << "the second Andersen gets a variant key";
    }
    ASSERT_GT(writes, 40u);
    std::vector<std::string> found;
    const uint16_t codes[] = {ERROR_DISK_FULL, ERROR_WRITE_FAULT};
    for (uint32_t k = 1; k <= writes && found.size() < 20; k++) {
        std::string d = copy_of_base("run");
        qrv_fault_clear();
        qrv_fault_fail(QRV_OP_WRITE, k, codes[k % 2]);
        int st = -1;
        std::string out = load(d, tmp.at("run.csv"), kRunBody, &st);
        qrv_fault_clear();
        for (const std::string& line : problems(d, out)) found.push_back("write " + std::to_string(k) + ": " + line);
    }
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

}  // namespace
