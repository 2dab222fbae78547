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
// error; and a next run that updates every card by its key still finds
// each of them.
//
// The first sweep runs cardlin in this process, failing each write through
// the platform's fault hook.  The second runs the real program with
// QRV_FAULT_AT, once with each counted call failing once (a full disk, an
// I/O error), and once with every call failing from some point on: then the
// operation that meets the first failure cannot put its bytes back either,
// so only the cards' own records are checked (each there once) and that
// the failure was reported.  QRV_CARDLIN_FAULT_POINTS=0 runs every point of
// every kind; n runs n evenly spread points of each kind.
#include <gtest/gtest.h>

#include <cstdlib>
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

std::string key_of(int i) {
    char k[8];
    std::snprintf(k, sizeof k, "K%02d", i);
    return k;
}

std::map<std::string, int> counted(const std::vector<std::string>& v) {
    std::map<std::string, int> m;
    for (const std::string& s : v) m[s]++;
    return m;
}

std::string before_body() {
    std::string b = "namekey,fullname,category\n";
    const char* cats[] = {"red", "green", "blue"};
    for (int i = 0; i < 40; i++) b += key_of(i) + ",Person " + key_of(i) + "," + cats[i % 3] + "\n";
    return b;
}

// A run that updates every card of before_body by its key.
std::string next_body() {
    std::string b = "namekey,fullname,category\n";
    for (int i = 0; i < 40; i++) b += key_of(i) + ",Again " + key_of(i) + ",red\n";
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
        // The sweep is over the data files' writes: without a lock file the
        // loader works without one, and no write of the lock file's counts
        // comes between them (a failed count write has nothing for the
        // loader to say, and leaves the data files alone).
        fs::remove(base + "/QUORVEN.LOK");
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
        records_problems(dir, out, &p);
        return p;
    }

    // The cards and "Q " occurrences of dir, and the report in out.
    static void records_problems(const std::string& dir, const std::string& out, std::vector<std::string>* p) {
        std::map<std::string, int> cards = counted(texts_at(dir + "/directry", 281, false, 0));
        std::map<std::string, int> qs = counted(texts_at(dir + "/occur", 95, false, 47, "Q "));
        for (int i = 0; i < 40; i++) {
            const std::string k = key_of(i);
            if (cards[k] != 1) p->push_back(k + " is on " + std::to_string(cards[k]) + " cards");
            if (qs[k] != 1) p->push_back(k + " has " + std::to_string(qs[k]) + " Q occurrences");
        }
        for (const auto& c : cards)
            if (c.second > 1) p->push_back("two cards " + c.first);
        for (const auto& q : qs)
            if (q.second > 1) p->push_back("two Q occurrences " + q.first);
        if (out.find("error") == std::string::npos) p->push_back("no error printed");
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
        // The next run updates every card by its key: a card whose index
        // entry the failure lost would get a second card here.
        out = load(d, tmp.at("next.csv"), next_body(), &st);
        for (const std::string& line : problems(d, out + "error"))
            found.push_back("write " + std::to_string(k) + ", next run: " + line);
    }
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

// The points of a sweep over calls 1..n: every one, or (QRV_CARDLIN_FAULT_POINTS
// or the default for this kind) that many spread evenly, always with the
// first and the last.
std::vector<uint32_t> points(uint32_t n, uint32_t spread) {
    if (const char* e = std::getenv("QRV_CARDLIN_FAULT_POINTS")) spread = static_cast<uint32_t>(std::atoi(e));
    std::vector<uint32_t> v;
    if (spread == 0 || spread >= n) {
        for (uint32_t k = 1; k <= n; k++) v.push_back(k);
        return v;
    }
    for (uint32_t i = 0; i < spread; i++) v.push_back(1 + static_cast<uint32_t>(uint64_t(i) * (n - 1) / (spread - 1)));
    return v;
}

// Runs the cardlin program on dir with the environment settings env.
std::string run_program(const std::string& env, const std::string& csv, const std::string& dir, int* status) {
    std::string out;
    *status = qrvtest::run_capture(env + " " + CARDLIN_BIN + " '" + csv + "' '" + dir + "' , NULL NULL n </dev/null 2>&1",
                                   &out);
    return out;
}

TEST_F(CardlinFaultSweep, TheProgramWithEachCountedCallFailingKeepsEveryCard) {
    const std::string csv = tmp.at("run.csv");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << kRunBody;
    uint32_t calls = 0;
    {
        std::string d = copy_of_base("traced");
        const std::string trace = tmp.at("trace");
        int st = -1;
        run_program("QRV_FAULT_TRACE='" + trace + "'", csv, d, &st);
        ASSERT_EQ(st, 0);
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) calls++;
    }
    ASSERT_GT(calls, 40u);
    struct kind {
        const char* setting;
        bool from_on;
        uint32_t spread;  // points in CI
    } kinds[] = {{"once", false, 0}, {"once:eio", false, 30}, {"from", true, 20}, {"from:eio", true, 10}};
    std::vector<std::string> found;
    for (const kind& kd : kinds) {
        for (uint32_t k : points(calls, kd.spread)) {
            if (found.size() >= 20) break;
            std::string d = copy_of_base("at");
            int st = -1;
            const std::string at = "QRV_FAULT_AT=" + std::to_string(k) + ":" + kd.setting;
            std::string out = run_program(at, csv, d, &st);
            std::vector<std::string> p;
            // The run goes on past a failed write and ends normally; the
            // exit code of a load that did not write everything is the
            // summary's business.
            if (st < 0 || st >= 128) p.push_back("did not end normally: " + std::to_string(st));
            if (!kd.from_on)
                for (const char* f : {"directry", "occur", "keyword"}) qrv_check((d + "/" + f).c_str(), &p);
            records_problems(d, out, &p);
            for (const std::string& line : p) found.push_back(at + ": " + line);
        }
    }
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

}  // namespace
