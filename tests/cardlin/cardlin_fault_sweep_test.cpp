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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <csignal>
#include <sstream>

#include "cardlin/cardlin.h"
#include "layer/loadmark.h"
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

// ---- whole or nothing ------------------------------------------------------

// What the directory holds of one card: its card fields, its "Q "
// occurrences and their keywords.  A line is loaded whole or not at all
// when each card's picture is the one before the run or the one after the
// run without a failure.  Cards with the keys the inputs give (K..) are
// known by their key; others by their full name, since a line left out
// gives the next card of that surname the key it would have taken.
struct picture_set {
    std::map<std::string, std::string> cards;  // identity -> picture
    std::vector<std::string> strays;           // records that belong to no card
};

picture_set pictures(const std::string& dir) {
    picture_set out;
    const std::string cards = file_bytes(dir + "/directry");
    const std::string occs = file_bytes(dir + "/occur");
    const std::string kws = file_bytes(dir + "/keyword");
    auto text = [](const std::string& b, size_t at, size_t n) {
        return std::string(b.data() + at, strnlen(b.data() + at, n));
    };
    // Keyword categories by the occurrence key (date, serial, ticket).
    std::map<std::string, std::vector<std::string>> kw_of;
    for (size_t s = 1; (s + 1) * 31 <= kws.size(); s++)
        if (kws[s * 31] == 'a') kw_of[kws.substr(s * 31 + 1 + 16, 10)].push_back(text(kws, s * 31 + 1, 16));
    std::map<std::string, std::vector<std::string>> q_of;  // by name key
    std::map<std::string, bool> occ_keys;
    for (size_t s = 0; (s + 1) * 95 <= occs.size(); s++) {
        size_t r = s * 95 + 1;
        if (occs[s * 95] != 'a') continue;
        const std::string key = occs.substr(r + 2, 10);
        occ_keys[key] = true;
        if (occs.compare(r + 58, 2, "Q ") != 0) continue;
        std::vector<std::string> k = kw_of[key];
        std::sort(k.begin(), k.end());
        std::string q = text(occs, r + 16, 31) + "/" + text(occs, r + 68, 16) + " keywords";
        for (const std::string& c : k) q += " " + c;
        q_of[text(occs, r + 47, 11)].push_back(q);
    }
    for (const auto& k : kw_of)
        if (!occ_keys.count(k.first)) out.strays.push_back("a keyword " + k.second.front() + " of no occurrence");
    std::map<std::string, int> keys;
    for (size_t s = 0; (s + 1) * 281 <= cards.size(); s++) {
        size_t r = s * 281 + 1;
        if (cards[s * 281] != 'a') continue;
        const std::string key = text(cards, r, 11), full = text(cards, r + 11, 26);
        if (keys[key]++) out.strays.push_back("two cards with the key " + key);
        std::vector<std::string> q = q_of[key];
        q_of.erase(key);
        std::sort(q.begin(), q.end());
        std::string pic = full + "|" + text(cards, r + 48, 26) + "|" + text(cards, r + 74, 16) + "|";
        for (const std::string& e : q) pic += "[" + e + "]";
        const bool given_key = key.size() == 3 && key[0] == 'K';
        const std::string id = given_key ? key : "name " + full;
        if (out.cards.count(id)) out.strays.push_back("two cards " + id);
        out.cards[id] = pic;
    }
    for (const auto& q : q_of)
        if (!q.second.empty()) out.strays.push_back("a Q occurrence of " + q.first + " without a card");
    return out;
}

// Every card as it was before or as the whole run leaves it.
void whole_or_nothing(const picture_set& before, const picture_set& after, const picture_set& now,
                      std::vector<std::string>* p) {
    for (const std::string& s : now.strays) p->push_back(s);
    std::map<std::string, bool> ids;
    for (const auto* set : {&before, &after, &now})
        for (const auto& c : set->cards) ids[c.first] = true;
    for (const auto& id : ids) {
        auto pic = [&](const picture_set& s) {
            auto it = s.cards.find(id.first);
            return it == s.cards.end() ? std::string("(none)") : it->second;
        };
        const std::string n = pic(now);
        if (n != pic(before) && n != pic(after))
            p->push_back(id.first + " is half loaded: " + n + " (before: " + pic(before) + ", after: " + pic(after) + ")");
    }
}

// Every card as the whole run leaves it.
void as_after(const picture_set& after, const picture_set& now, std::vector<std::string>* p) {
    for (const std::string& s : now.strays) p->push_back(s);
    for (const auto& c : after.cards) {
        auto it = now.cards.find(c.first);
        if (it == now.cards.end())
            p->push_back(c.first + " is missing");
        else if (it->second != c.second)
            p->push_back(c.first + " is " + it->second + ", not " + c.second);
    }
    for (const auto& c : now.cards)
        if (!after.cards.count(c.first)) p->push_back(c.first + " should not be there: " + c.second);
}

std::vector<std::string> findings_of(const std::string& dir) {
    std::vector<std::string> p;
    for (const char* f : {"directry", "occur", "keyword"}) {
        std::vector<std::string> one;
        qrv_check((dir + "/" + f).c_str(), &one);
        for (const std::string& s : one) p.push_back(std::string(f) + ": " + s);
    }
    return p;
}

// The points of a sweep over calls 1..n: every one, or (QRV_CARDLIN_FAULT_POINTS
// or the default for this kind) that many spread evenly, always with the
// first and the last.
std::vector<uint32_t> points(uint32_t n, uint32_t spread, const char* setting = "QRV_CARDLIN_FAULT_POINTS") {
    if (const char* e = std::getenv(setting)) spread = static_cast<uint32_t>(std::atoi(e));
    std::vector<uint32_t> v;
    if (spread == 0 || spread >= n) {
        for (uint32_t k = 1; k <= n; k++) v.push_back(k);
        return v;
    }
    for (uint32_t i = 0; i < spread; i++) v.push_back(1 + static_cast<uint32_t>(uint64_t(i) * (n - 1) / (spread - 1)));
    return v;
}

// Runs the cardlin program on dir with the environment settings env.
std::string run_program(const std::string& env, const std::string& csv, const std::string& dir, int* status,
                        const std::string& options = "") {
    std::string out;
    *status = qrvtest::run_capture(env + " " + CARDLIN_BIN + " " + options + " '" + csv + "' '" + dir +
                                       "' , NULL NULL n </dev/null 2>&1",
                                   &out);
    return out;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The repair command a damage message names, when this build's qrvcheck has it.
bool repair_available() {
    std::string out;
    qrvtest::run_capture(std::string(QRVCHECK_BIN) + " --help 2>&1", &out);
    return contains(out, "--repair");
}

// One failed run and the user's next one, judged.  `dying`: every call
// fails from some point on (from:eio), so a failed change may not be
// undone; the run must then say which file may be damaged and how to repair
// it, and the repair followed by the same load again must leave every card
// whole and once.  Otherwise every card is as before or as after the run,
// the files are clean, a run that did not say it failed left exactly what
// the run without a failure leaves, and a failed one said so in its exit
// code.  The next run loads the same input again (--match-name, so that
// cards without a key already made are updated) and must leave everything
// as the whole run does.
struct judge {
    picture_set before, after;
    bool repair = false;
    int damaged_points = 0, unrepaired_points = 0, silent_points = 0;

    void failed_run(const std::string& at, const std::string& dir, int st, const std::string& out, bool dying,
                    std::vector<std::string>* found) {
        std::vector<std::string> p;
        if (st < 0 || st >= 128) p.push_back("did not end normally: " + std::to_string(st));
        const bool said_damaged = contains(out, "may be damaged");
        const std::vector<std::string> findings = findings_of(dir);
        if (said_damaged) {
            damaged_points++;
            if (!dying) p.push_back("said a file may be damaged: " + out.substr(out.find("File ")).substr(0, 200));
            if (st != CARDLIN_DAMAGED) p.push_back("said a file may be damaged, exit code " + std::to_string(st));
            if (!contains(out, "Repair it with: qrvcheck --repair ")) p.push_back("no repair command named");
        }
        for (const std::string& f : findings) {
            const std::string file = f.substr(0, f.find(':'));
            if (!said_damaged || !contains(out, "/" + file + " may be damaged"))
                p.push_back("qrvcheck " + f + " (and no word that " + file + " may be damaged)");
        }
        const picture_set now = pictures(dir);
        std::vector<std::string> half;
        whole_or_nothing(before, after, now, &half);
        const bool half_said = said_damaged || contains(out, "could not be taken back");
        for (const std::string& h : half)
            if (!half_said) p.push_back(h + " (and not said)");
        if (!contains(out, "error") && st == 0) {
            silent_points++;
            // Tickets come from the clock without a lock file: the records,
            // not the bytes, must be the whole run's.
            std::vector<std::string> d;
            as_after(after, now, &d);
            for (const std::string& line : d) p.push_back("said nothing, but " + line);
        } else if (st == 0) {
            // A lock-file write or a delete of the load's mark made good by
            // its second try leaves nothing wrong: it is said, and the load
            // counts as done.
            std::string rest = out;
            for (const char* again : {"QUORVEN.LOK write error: ", "Load mark remove error:"})
                for (size_t at = rest.find(again); at != std::string::npos; at = rest.find(again))
                    rest.erase(at, rest.find('\n', at) - at);
            std::vector<std::string> d;
            as_after(after, now, &d);
            if (contains(rest, "error") || !contains(out, "made again") || !d.empty())
                p.push_back("printed an error but exit code 0");
        } else if (!contains(out, "error")) {
            p.push_back("exit code " + std::to_string(st) + " and no error printed");
        }
        for (const std::string& line : p) found->push_back(at + ": " + line);
        next_run(at, dir, out, said_damaged, found);
    }

    // A run cut off by a power cut: CARDLIN flushes nothing, so the cut may
    // take back any of the run's writes and new names, and leave an index
    // with findings.  The recovery the docs promise: qrvcheck of the
    // directory, `qrvcheck --repair` of it when it finds something, then the
    // same load again with --match-name; after it every card is once as the
    // whole run leaves it and qrvcheck finds nothing, but for what the docs
    // name as a cut's cost: keywords of an occurrence that did not reach the
    // disk while they did stay (a keyword of no occurrence, or one written a
    // second time for the card's occurrence), counted in stray_points.
    int stray_points = 0;
    void cut_run(const std::string& at, const std::string& dir, int st, std::vector<std::string>* found) {
        // The lock file's opens vary a little from run to run: a point near
        // the end may not be reached, and the run then ends whole.
        if (st != 128 + SIGKILL && st != 0) found->push_back(at + ": ended with " + std::to_string(st));
        std::string checked;
        if (qrvtest::run_capture(std::string(QRVCHECK_BIN) + " '" + dir + "' 2>&1", &checked) != 0) {
            damaged_points++;
            std::string out;
            int rc = qrvtest::run_capture(std::string(QRVCHECK_BIN) + " --repair '" + dir + "' 2>&1", &out);
            if (rc != 0) found->push_back(at + ": the repair failed (" + std::to_string(rc) + "): " + out.substr(0, 300));
        }
        std::vector<std::string> p;
        next_run(at, dir, "", false, &p);
        bool strays = false;
        for (const std::string& line : p) {
            if (stray_keyword(line))
                strays = true;
            else
                found->push_back(line);
        }
        if (strays) stray_points++;
    }

    // "a keyword X of no occurrence", or "name N is A, not B" where A is B
    // with a keyword twice.
    static bool stray_keyword(const std::string& line) {
        if (contains(line, " of no occurrence")) return true;
        size_t is = line.find(" is "), no = line.find(", not ");
        if (is == std::string::npos || no == std::string::npos || no < is) return false;
        auto spaced = [](std::string t) {
            for (size_t at = t.find(']'); at != std::string::npos; at = t.find(']', at + 2)) t.insert(at, " ");
            return t;
        };
        std::string got = spaced(line.substr(is + 4, no - is - 4)), want = spaced(line.substr(no + 6));
        std::istringstream words(got);
        std::string w, last, collapsed;
        while (words >> w) {
            if (w != last || w.find('[') != std::string::npos) collapsed += (collapsed.empty() ? "" : " ") + w;
            last = w;
        }
        return collapsed != got && collapsed == want;
    }

    void next_run(const std::string& at, const std::string& dir, const std::string& failed_out, bool damaged,
                  std::vector<std::string>* found) {
        if (damaged) {
            if (!repair) {
                unrepaired_points++;
                return;
            }
            for (const char* f : {"directry", "occur", "keyword"}) {
                if (!contains(failed_out, "/" + std::string(f) + " may be damaged")) continue;
                std::string out;
                int st = qrvtest::run_capture(std::string(QRVCHECK_BIN) + " --repair '" + dir + "/" + f + "' 2>&1", &out);
                if (st != 0) found->push_back(at + ": the repair of " + f + " failed (" + std::to_string(st) + "): " + out);
            }
        }
        int st = -1;
        std::string out = again ? again(dir, &st) : run_program("", csv, dir, &st, options + "--match-name");
        // A load that did not end (its mark left by a dying disk) is
        // refused, naming the repair of the directory: the user runs it.
        if (st == CARDLIN_DAMAGED && contains(out, "did not end")) {
            std::string rep;
            int rs = qrvtest::run_capture(std::string(QRVCHECK_BIN) + " --repair '" + dir + "' 2>&1", &rep);
            if (rs != 0) found->push_back(at + ": the repair of the directory failed (" + std::to_string(rs) + "): " + rep);
            out = again ? again(dir, &st) : run_program("", csv, dir, &st, options + "--match-name");
        }
        std::vector<std::string> p;
        if (st != 0) p.push_back("exit code " + std::to_string(st) + ": " + out.substr(0, 300));
        for (const std::string& f : findings_of(dir)) p.push_back("qrvcheck " + f);
        as_after(after, pictures(dir), &p);
        for (const std::string& line : p) found->push_back(at + ", next run: " + line);
    }

    std::string csv;
    std::string options;  // of the load and of the next one ("--exclusive ")
    // The next run, when not the program's.
    std::function<std::string(const std::string& dir, int* st)> again;
};

class CardlinProgramSweep : public CardlinFaultSweep {
protected:
    std::string csv;
    uint32_t calls = 0;
    uint32_t reads = 0;              // reads of the run, numbered apart from the other calls
    std::vector<uint32_t> failable;  // the points that may fail, of calls 1..
    uint32_t all_points = 0;         // every point of the run
    judge j;
    void SetUp() override {
        CardlinFaultSweep::SetUp();
        csv = tmp.at("run.csv");
        std::ofstream(csv, std::ios::binary | std::ios::trunc) << kRunBody;
        std::string d = copy_of_base("traced");
        const std::string trace = tmp.at("trace");
        int st = -1;
        run_program("QRV_FAULT_TRACE='" + trace + "'", csv, d, &st);
        ASSERT_EQ(st, 0);
        failable = qrvtest::failable_points(trace);
        calls = static_cast<uint32_t>(failable.size());
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) all_points++;
        const std::string read_trace = tmp.at("reads");
        run_program("QRV_FAULT_AT=0:read QRV_FAULT_TRACE='" + read_trace + "'", csv, copy_of_base("read"), &st);
        ASSERT_EQ(st, 0);
        std::ifstream rin(read_trace);
        for (std::string line; std::getline(rin, line);)
            if (line.find(" read ") != std::string::npos) reads++;
        j.before = pictures(base);
        j.after = pictures(d);
        j.csv = csv;
        ASSERT_TRUE(repair_available()) << "the damage message names qrvcheck --repair";
        j.repair = true;
    }
};

struct kind {
    const char* setting;
    bool dying;
    uint32_t spread;  // points in CI
    bool reads;       // k counts reads
};

TEST_F(CardlinProgramSweep, EachCountedCallFailingLeavesEveryLineWholeOrNotAtAllAndTheNextRunFinishesIt) {
    ASSERT_GT(calls, 40u);
    ASSERT_GT(reads, 40u);
    // A failed read (a bad sector, a volume gone) changes nothing, so the
    // same checks hold as for a failed write that could be undone.
    const kind kinds[] = {{"once", false, 0, false},     {"once:eio", false, 30, false}, {"from", false, 30, false},
                          {"from:eio", true, 15, false}, {"read", false, 30, true},      {"read:from", false, 15, true}};
    std::vector<std::string> found;
    for (const kind& kd : kinds) {
        for (uint32_t i : points(kd.reads ? reads : calls, kd.spread)) {
            if (found.size() >= 20) break;
            // Reads are numbered apart; the other points index the ones that may fail.
            const uint32_t k = kd.reads ? i : failable[i - 1];
            std::string d = copy_of_base("at");
            int st = -1;
            const std::string at = "QRV_FAULT_AT=" + std::to_string(k) + ":" + kd.setting;
            std::string out = run_program(at, csv, d, &st);
            j.failed_run(at, d, st, out, kd.dying, &found);
        }
    }
    std::printf("%u points that may fail and %u reads; %d points said a file may be damaged (repaired, then loaded "
                "again), %d points failed no call\n",
                calls, reads, j.damaged_points, j.silent_points);
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

// The same run asked to stop (QRV_SIGNAL_AT, at the fault points):
// two hang-ups (a closed terminal), Ctrl+C, standard output losing its
// reader.  The load finishes the line under way, says where it stopped and
// ends with 128 + the signal (141 for the output), every line whole or not
// at all; the same load again with --match-name finishes it.
TEST_F(CardlinProgramSweep, AStopRequestFinishesTheLineUnderWayAndSaysWhereItStopped) {
    const uint32_t stop_calls = all_points;
    ASSERT_GT(stop_calls, 20u);
    int st = -1;
    struct way {
        const char* what;
        int code;
        const char* said;
    } ways[] = {{"HUP,HUP", 129, "Loading stopped by signal 1 "},
                {"INT", 130, "Loading stopped by signal 2 "},
                {"PIPE", 141, "cardlin: Loading stopped because its output could not be written "}};
    std::vector<std::string> found;
    int stopped = 0;
    for (const way& w : ways) {
        for (uint32_t k : points(stop_calls, 12)) {
            std::string dir = copy_of_base("stop");
            const std::string at = "QRV_SIGNAL_AT=" + std::to_string(k) + ":" + w.what;
            std::string out = run_program(at, csv, dir, &st);
            std::vector<std::string> p;
            if (st == w.code) {
                stopped++;
                if (!contains(out, w.said)) p.push_back("exit " + std::to_string(st) + " but not \"" + w.said + "\"");
            } else if (st != 0) {
                p.push_back("exit code " + std::to_string(st) + ": " + out.substr(0, 300));
            }
            for (const std::string& f : findings_of(dir)) p.push_back("qrvcheck " + f);
            std::vector<std::string> half;
            whole_or_nothing(j.before, j.after, pictures(dir), &half);
            p.insert(p.end(), half.begin(), half.end());
            for (const std::string& line : p) found.push_back(at + ": " + line);
            j.next_run(at, dir, out, false, &found);
        }
    }
    EXPECT_GT(stopped, 0);
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

// A power cut at a spread of points of the run (QRV_SWEEP_ALL=1: every
// point, in every variant), each followed by the recovery cut_run states.
TEST_F(CardlinProgramSweep, APowerCutCostsAtMostTheLoadAndRepairThenTheSameLoadBringItBack) {
    ASSERT_GT(all_points, 40u);
    const char* const variants[] = {"cut:lost:undo", "cut:last:undo", "cut:lost:keep", "cut:last:keep"};
    const char* all = std::getenv("QRV_SWEEP_ALL");
    const bool every = all != nullptr && std::string(all) == "1";
    std::vector<std::string> settings;
    for (uint32_t k : points(all_points, every ? 0 : 24)) {
        if (every) {
            for (const char* v : variants) settings.push_back(std::to_string(k) + ":" + v);
        } else {
            settings.push_back(std::to_string(k) + ":" + variants[settings.size() % 4]);
        }
    }
    std::vector<std::string> found;
    for (const std::string& setting : settings) {
        if (found.size() >= 20) break;
        std::string d = copy_of_base("cut");
        int st = -1;
        const std::string at = "QRV_FAULT_AT=" + setting;
        run_program(at, csv, d, &st);
        j.cut_run(at, d, st, &found);
    }
    std::printf("%u points, %zu power cuts; %d left findings (repaired, then loaded again); %d left keywords of a lost "
                "occurrence\n",
                all_points, settings.size(), j.damaged_points, j.stray_points);
    std::string text;
    for (const std::string& s : found) text += s + "\n";
    EXPECT_TRUE(found.empty()) << text;
}

// The same run in this process, on a disk that is full from each counted
// call on (QRV_FAULT_AT=k:from read again by the platform): every insert
// that needs room fails, and what the line wrote before it must go back.
TEST_F(CardlinFaultSweep, ADiskFullFromEachCallOnLeavesEveryLineWholeOrNotAtAll) {
    auto set = [](const std::string& at, const std::string& trace) {
        if (at.empty()) unsetenv("QRV_FAULT_AT"); else setenv("QRV_FAULT_AT", at.c_str(), 1);
        if (trace.empty()) unsetenv("QRV_FAULT_TRACE"); else setenv("QRV_FAULT_TRACE", trace.c_str(), 1);
        qrv_fault_at_reload();
    };
    const std::string csv = tmp.at("run.csv");
    auto in_process = [&](const std::string& dir, int* st, bool match_name) {
        const char* argv[] = {"cardlin", "--match-name", csv.c_str(), dir.c_str(), ",", "NULL", "NULL", "n"};
        testing::internal::CaptureStdout();
        *st = match_name ? cardlin_main(8, argv) : cardlin_main(7, argv + 1);
        return testing::internal::GetCapturedStdout();
    };
    judge j;
    j.csv = csv;
    j.again = [&](const std::string& dir, int* st) { return in_process(dir, st, true); };
    uint32_t calls = 0;
    std::vector<uint32_t> failable;  // the points that may fail
    {
        std::string d = copy_of_base("traced");
        int st = -1;
        std::ofstream(csv, std::ios::binary | std::ios::trunc) << kRunBody;
        set("", tmp.at("trace"));
        in_process(d, &st, false);
        set("", "");
        ASSERT_EQ(st, 0);
        failable = qrvtest::failable_points(tmp.at("trace"));
        calls = static_cast<uint32_t>(failable.size());
        j.before = pictures(base);
        j.after = pictures(d);
    }
    ASSERT_GT(calls, 40u);
    std::vector<std::string> found;
    int failed_runs = 0;
    for (uint32_t k : failable) {
        if (found.size() >= 20) break;
        std::string d = copy_of_base("run");
        int st = -1;
        set(std::to_string(k) + ":from", "");
        std::string out = in_process(d, &st, false);
        set("", "");
        if (st != 0) failed_runs++;
        j.failed_run("in process, " + std::to_string(k) + ":from", d, st, out, false, &found);
    }
    EXPECT_GT(failed_runs, 0) << "the new cards need room";
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

// ---- with the lock file ------------------------------------------------------

// The user count and every file's open count of dir's lock file.
std::vector<int> lock_counts(const std::string& dir) {
    const std::string b = file_bytes(dir + "/QUORVEN.LOK");
    std::vector<int> out;
    if (b.size() < 4) return out;
    const int n = static_cast<int16_t>(static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8));
    out.push_back(static_cast<int16_t>(static_cast<unsigned char>(b[2]) | (static_cast<unsigned char>(b[3]) << 8)));
    for (int e = 0; e < n && static_cast<size_t>(4 + 18 * e + 14) <= b.size(); e++)
        out.push_back(static_cast<unsigned char>(b[static_cast<size_t>(4 + 18 * e + 13)]));
    return out;
}

std::string lock_problem(const std::string& dir) {
    std::vector<int> c = lock_counts(dir);
    if (c.empty()) return "the lock file is gone or cut short";
    for (size_t i = 0; i < c.size(); i++)
        if (c[i] != 0)
            return (i == 0 ? std::string("the user count") : "the open count of entry " + std::to_string(i - 1)) +
                   " is left at " + std::to_string(c[i]);
    return "";
}

// The load into a directory with its lock file: CARDLIN's own writes to it
// (the user count, each file's registration and its release, the tickets)
// are counted calls too.  Each call failed once, as a full disk and as an
// I/O error: the data files as above, the lock file's counts back at 0
// (a registration left behind would keep an exclusive opener out), the
// failure said, and the next load works.
TEST(CardlinLockFileSweep, EachCallFailedOnceLeavesTheLockFileCountsRightAndIsSaid) {
    TempDir tmp;
    const std::string base = tmp.at("base");
    ASSERT_EQ(make_data_dir(base.c_str()), 0) << qrv_schema_error();
    int st = -1;
    qrv_fault_clear();
    load(base, tmp.at("before.csv"), before_body(), &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(lock_problem(base), "");
    const std::string csv = tmp.at("run.csv");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << kRunBody;
    auto fresh = [&](const std::string& leaf) {
        std::string d = tmp.at(leaf);
        fs::remove_all(d);
        fs::copy(base, d, fs::copy_options::recursive);
        return d;
    };
    judge j;
    j.csv = csv;
    std::vector<uint32_t> lock_calls;
    uint32_t calls = 0;
    std::vector<uint32_t> failable;  // the points that may fail
    {
        std::string d = fresh("traced");
        const std::string trace = tmp.at("trace");
        run_program("QRV_FAULT_TRACE='" + trace + "'", csv, d, &st);
        ASSERT_EQ(st, 0);
        failable = qrvtest::failable_points(trace);
        calls = static_cast<uint32_t>(failable.size());
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            uint32_t n = static_cast<uint32_t>(std::atol(line.c_str()));
            if (contains(line, "QUORVEN.LOK") && std::count(failable.begin(), failable.end(), n)) {
                lock_calls.push_back(n);
            }
        }
        j.before = pictures(base);
        j.after = pictures(d);
    }
    ASSERT_GT(lock_calls.size(), 6u) << "registrations, releases, tickets";
    // In CI every lock-file call and a spread of the others.
    std::vector<uint32_t> pts;
    for (uint32_t i : points(calls, 20)) pts.push_back(failable[i - 1]);
    pts.insert(pts.end(), lock_calls.begin(), lock_calls.end());
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    std::vector<std::string> found;
    for (const char* how : {"once", "once:eio"}) {
        for (uint32_t k : pts) {
            if (found.size() >= 20) break;
            std::string d = fresh("at");
            const std::string at = "QRV_FAULT_AT=" + std::to_string(k) + ":" + how;
            std::string out = run_program(at, csv, d, &st);
            if (!contains(out, "error")) found.push_back(at + ": no failure said");
            std::string lp = lock_problem(d);
            if (!lp.empty()) found.push_back(at + ": " + lp);
            j.failed_run(at, d, st, out, false, &found);
            lp = lock_problem(d);
            if (!lp.empty()) found.push_back(at + ", next run: " + lp);
        }
    }
    std::printf("%u points that may fail, %zu of them on the lock file; %zu points\n", calls, lock_calls.size(),
                pts.size());
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

// The reads of a traced run of the program whose path ends in tail (letter
// case aside), by their read number.
std::vector<uint32_t> reads_of(const std::string& trace, const std::string& tail) {
    std::vector<uint32_t> out;
    std::ifstream in(trace);
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string t = upper(tail);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(" read ");
        if (at == std::string::npos) continue;
        std::string path = upper(line.substr(at + 6));
        if (path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0)
            out.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, at))));
    }
    return out;
}

// A copy of the 40 cards of before_body in a directory that keeps its lock
// file: its ticket counter, not the clock, gives the tickets, so that two
// runs of one load make the same reads in the same order.
std::string with_lock_file(const TempDir& tmp, const std::string& leaf) {
    const std::string d = tmp.at(leaf);
    fs::remove_all(d);
    if (make_data_dir(d.c_str()) != 0) return "";
    int st = -1;
    load(d, tmp.at(leaf + ".csv"), before_body(), &st);
    return st == 0 ? d : "";
}

// A fresh copy of the directory from, at leaf.
std::string copy_to(const TempDir& tmp, const std::string& from, const std::string& leaf) {
    const std::string d = tmp.at(leaf);
    fs::remove_all(d);
    fs::copy(from, d, fs::copy_options::recursive);
    return d;
}

// A read of the source list that failed used to end the list there as if it
// were its end: exit 0, "Lines not written: 0", the rest of the list not
// loaded, and once the line it cut short loaded as a card.  Each read of a
// long list after the first failing (once, and from then on): the load stops
// with exit 4 and says after which line, every card it loaded is a whole
// line of the list, and loading the list again finishes it.
TEST_F(CardlinFaultSweep, SourceReadFailingMidFileStopsTheLoadAndSaysWhere) {
    std::string body = "namekey,fullname,category\n";
    for (int i = 0; i < 304; i++) {
        char line[128];
        std::snprintf(line, sizeof line, "L%03d,Person number %03d with a longer full name,%s\n", i, i,
                      i % 2 ? "odd" : "even");
        body += line;
    }
    const std::string csv = tmp.at("long.csv");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << body;
    int st = -1;
    const std::string locked = with_lock_file(tmp, "long-base");
    ASSERT_FALSE(locked.empty());
    auto fresh = [&]() { return copy_to(tmp, locked, "long-at"); };
    const std::string trace = tmp.at("long-reads");
    run_program("QRV_FAULT_AT=0:read QRV_FAULT_TRACE='" + trace + "'", csv, fresh(), &st);
    ASSERT_EQ(st, 0);
    const std::vector<uint32_t> source_reads = reads_of(trace, "long.csv");
    ASSERT_GE(source_reads.size(), 3u) << "the list is read in several pieces";
    for (size_t i = 1; i < source_reads.size(); i++) {
        for (const char* how : {":read", ":read:from"}) {
            const std::string at = "QRV_FAULT_AT=" + std::to_string(source_reads[i]) + how;
            SCOPED_TRACE(at);
            const std::string d = fresh();
            std::string out = run_program(at, csv, d, &st);
            // From then on a look-up in a target file may be the first read
            // to fail: the load stops there instead (exit 5).
            if (std::strcmp(how, ":read") == 0) {
                EXPECT_EQ(st, CARDLIN_SOURCE) << out.substr(out.size() > 600 ? out.size() - 600 : 0);
                EXPECT_TRUE(contains(out, "Unable to read input file: ")) << out.substr(0, 300);
            } else {
                EXPECT_TRUE(st == CARDLIN_SOURCE || st == CARDLIN_NOT_ALL_WRITTEN) << st;
            }
            EXPECT_TRUE(contains(out, "the lines after it were not read")) << out.substr(0, 300);
            const std::vector<std::string> names = texts_at(d + "/directry", 281, false, 11);
            int loaded = 0;
            for (const std::string& n : names) {
                if (n.rfind("Person number ", 0) != 0) continue;
                loaded++;
                EXPECT_EQ(n.size(), 25u) << "a card from a line cut short: " << n;
            }
            EXPECT_LE(loaded, 304);
            EXPECT_TRUE(findings_of(d).empty());
            std::string again = run_program("", csv, d, &st);
            EXPECT_EQ(st, 0) << again.substr(0, 300);
            EXPECT_EQ(counted(texts_at(d + "/directry", 281, false, 0)).size(), 40u + 304u);
        }
    }
}

// A look-up in directry.i whose read failed was taken for "no such card":
// exit 0, no error line, and a second card with the key K00.  Each read of
// directry.i failing once, for a line that updates K00: never two cards
// K00, and a failure is said with a nonzero exit code.
TEST_F(CardlinFaultSweep, DirectoryIndexReadFailingNeverMakesASecondCard) {
    const std::string csv = tmp.at("k00.csv");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << "namekey,fullname,category\nK00,Person K00 Again,red\n";
    int st = -1;
    const std::string locked = with_lock_file(tmp, "k00-base");
    ASSERT_FALSE(locked.empty());
    auto fresh = [&]() { return copy_to(tmp, locked, "k00-at"); };
    const std::string trace = tmp.at("k00-reads");
    run_program("QRV_FAULT_AT=0:read QRV_FAULT_TRACE='" + trace + "'", csv, fresh(), &st);
    ASSERT_EQ(st, 0);
    const std::vector<uint32_t> index_reads = reads_of(trace, "directry.i");
    ASSERT_FALSE(index_reads.empty());
    for (uint32_t k : index_reads) {
        const std::string at = "QRV_FAULT_AT=" + std::to_string(k) + ":read";
        SCOPED_TRACE(at);
        const std::string d = fresh();
        std::string out = run_program(at, csv, d, &st);
        std::map<std::string, int> cards = counted(texts_at(d + "/directry", 281, false, 0));
        EXPECT_EQ(cards["K00"], 1) << out;
        EXPECT_EQ(cards.size(), 40u) << out;
        if (st == 0) {
            EXPECT_FALSE(contains(out, "error")) << out;
        } else {
            EXPECT_TRUE(contains(out, "read error")) << out;
        }
        EXPECT_TRUE(findings_of(d).empty());
    }
}

// ---- a load that did not end ------------------------------------------------

// Runs a shell command; its exit code, 128 + the signal for one killed by a
// signal (the shell may exec it), and its output (standard error too).
int run_shell(const std::string& cmd, std::string* out) {
    int st = qrvtest::run_capture(cmd + " 2>&1", out);
    return st < 0 ? 128 + 9 : st;
}

std::string bytes_of_files(const std::string& dir) {
    std::string all;
    for (const char* f : {"directry", "directry.i", "occur", "occur.i", "keyword", "keyword.i"}) all += file_bytes(dir + "/" + f) + "|";
    return all;
}

bool any_mark_file(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("QRVLD", 0) == 0) return true;
    return false;
}

// A bigger run for the --exclusive loads: the update run, then new people
// enough for the cached files to write slots and nodes back in the middle
// of the load (with QRV_CACHE_KIB=16 as well).
std::string big_body() {
    std::string b = kRunBody;
    const char* cats[] = {"red", "", "blue", "green"};
    for (int i = 0; i < 600; i++)
        b += ",,Surname" + std::to_string(i) + ",First" + std::to_string(i % 17) + "," + cats[i % 4] + "\n";
    return b;
}

// The numbered lines of a QRV_CRASH_TRACE or QRV_FAULT_TRACE file.
std::vector<std::string> trace_lines(const std::string& path) {
    std::vector<std::string> v;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

// A load killed (SIGKILL) at one of its calls: from the moment its mark
// holds its text to its last call, the next load, a PRUNDEX run and
// qrvcheck each say that a load did not end and name the repair, and the
// load and PRUNDEX change nothing; the repair of the directory, then the
// same load with --match-name, leave every card as the whole load leaves
// it and the files clean.  A kill before the mark holds its text leaves
// the data files as they were: the next load just loads.  CI: a spread of
// the kill points of a shared and of an --exclusive load;
// QRV_CARDLIN_KILL_POINTS=n: n of each, 0: every one.
TEST_F(CardlinFaultSweep, AKilledLoadIsSaidByTheNextLoadPrundexAndQrvcheckAndItsRepairAndReloadFinishIt) {
    const std::string csv = tmp.at("big.csv");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << big_body();
    const std::string drive_a = tmp.at("a");
    fs::create_directories(drive_a);
    const struct { const char* options; uint32_t spread; } loads[] = {{"", 8}, {"--exclusive ", 6}};
    std::vector<std::string> found;
    int refused = 0;
    for (const auto& ld : loads) {
        const std::string env = "QRV_CACHE_KIB=16";
        std::string traced = copy_of_base("traced");
        int st = -1;
        run_program(env + " QRV_CRASH_TRACE='" + tmp.at("ktrace") + "'", csv, traced, &st, ld.options);
        ASSERT_EQ(st, 0) << ld.options;
        const std::vector<std::string> trace = trace_lines(tmp.at("ktrace"));
        fs::remove(tmp.at("ktrace"));
        uint32_t mark_open = 0;
        for (uint32_t i = 0; i < trace.size() && mark_open == 0; i++)
            if (contains(trace[i], " open ") && contains(trace[i], "QRVLD001.RUN")) mark_open = i + 1;
        ASSERT_GT(mark_open, 0u) << "the load makes its mark";
        ASSERT_TRUE(contains(trace.back(), "delete") && contains(trace.back(), "QRVLD001.RUN"))
            << "the mark goes last: " << trace.back();
        const picture_set before = pictures(base), after = pictures(traced);
        ASSERT_TRUE(after.strays.empty()) << after.strays.front();
        std::vector<uint32_t> pts = {mark_open, mark_open + 1};
        const uint32_t first = mark_open + 2, n = static_cast<uint32_t>(trace.size()) - first + 1;
        for (uint32_t k : points(n, ld.spread, "QRV_CARDLIN_KILL_POINTS")) pts.push_back(first + k - 1);
        for (uint32_t k : pts) {
            if (found.size() >= 20) break;
            const std::string at = std::string(ld.options) + "QRV_CRASH_AT=" + std::to_string(k);
            std::string d = copy_of_base("killed");
            std::string out;
            run_program(env + " QRV_CRASH_AT=" + std::to_string(k), csv, d, &st, ld.options);
            if (st != 128 + 9 && st != -1) found.push_back(at + ": not killed (" + std::to_string(st) + ")");
            std::vector<std::string> p;
            if (k < first) {
                // Nothing of the data files has changed: the next load loads.
                if (bytes_of_files(d) != bytes_of_files(base)) p.push_back("a data file changed before the mark");
                out = run_program(env, csv, d, &st, ld.options);
                if (st != 0) p.push_back("the next load: exit " + std::to_string(st) + ": " + out.substr(0, 300));
                as_after(after, pictures(d), &p);
            } else {
                refused++;
                const std::string left = bytes_of_files(d);
                out = run_program(env, csv, d, &st, ld.options);
                if (st != CARDLIN_DAMAGED || !contains(out, "A load into " + d + " did not end: cardlin, PID ") ||
                    !contains(out, "Repair them with: qrvcheck --repair " + d))
                    p.push_back("the next load: exit " + std::to_string(st) + ": " + out.substr(0, 400));
                st = run_shell("QRV_DRIVE_A='" + drive_a + "' " + PRUNDEX_BIN + " '" + d + "/' W N A: 12/31/89 A OCCUR ERRS.TXT </dev/null", &out);
                if (st != 2 || !contains(out, "did not end (cardlin, PID ") || !contains(out, "qrvcheck --repair " + d + "/"))
                    p.push_back("PRUNDEX: exit " + std::to_string(st) + ": " + out.substr(0, 400));
                if (bytes_of_files(d) != left) p.push_back("the refused load or PRUNDEX changed a data file");
                st = run_shell(std::string(QRVCHECK_BIN) + " '" + d + "'", &out);
                if (st != 1 || !contains(out, d + ": a load did not end: cardlin, PID "))
                    p.push_back("qrvcheck: exit " + std::to_string(st) + ": " + out.substr(0, 400));
                st = run_shell(std::string(QRVCHECK_BIN) + " --repair '" + d + "'", &out);
                if (st != 0 || any_mark_file(d)) p.push_back("qrvcheck --repair: exit " + std::to_string(st) + ": " + out);
                out = run_program(env, csv, d, &st, std::string(ld.options) + "--match-name");
                if (st != 0) p.push_back("the load again: exit " + std::to_string(st) + ": " + out.substr(0, 300));
                for (const std::string& f : findings_of(d)) p.push_back("qrvcheck " + f);
                as_after(after, pictures(d), &p);
            }
            // A mark cut short (killed before its text) may stay; it means nothing.
            if (!load_marks_in(d + "/").empty()) p.push_back("a mark is left at the end");
            for (const std::string& line : p) found.push_back(at + ": " + line);
        }
        (void)before;
        std::printf("%sload: %zu kill points, the mark holds its text from %u on; %zu killed here\n", ld.options,
                    trace.size(), first, pts.size());
    }
    EXPECT_GT(refused, 0);
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

// Two loads side by side: a live load's mark (held here) is left alone by
// a load that runs meanwhile, which makes and removes its own; qrvcheck
// does not count it and the repair waits for it; once the live load ends,
// its mark is gone, and one whose load died is said.
TEST_F(CardlinFaultSweep, ALoadBesideAnotherKeepsItsOwnMarkAndLeavesTheOthersAlone) {
    const std::string csv = tmp.at("run.csv");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << kRunBody;
    std::string d = copy_of_base("beside");
    load_mark live;
    ASSERT_EQ(load_mark_begin(d + "/", "cardlin", "directry occur keyword", "other.csv", &live), 0);
    int st = -1;
    std::string out = run_program("", csv, d, &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<load_mark_seen> marks = load_marks_in(d + "/");
    ASSERT_EQ(marks.size(), 1u) << "the load took its own mark away";
    EXPECT_EQ(marks[0].leaf, "QRVLD001.RUN");
    EXPECT_TRUE(marks[0].live);
    EXPECT_EQ(marks[0].source, "other.csv");
    EXPECT_EQ(run_shell(std::string(QRVCHECK_BIN) + " '" + d + "'", &out), 0) << out;
    EXPECT_EQ(run_shell(std::string(QRVCHECK_BIN) + " --repair '" + d + "'", &out), 4) << out;
    EXPECT_TRUE(contains(out, "a load is in progress (cardlin, PID ")) << out;
    EXPECT_EQ(load_mark_end(&live), 0);
    EXPECT_FALSE(any_mark_file(d));

    // The same mark, its load gone (the lock ends with it), is a load that
    // did not end.
    ASSERT_EQ(load_mark_begin(d + "/", "cardlin", "directry occur keyword", "other.csv", &live), 0);
    load_mark_keep(&live);
    out = run_program("", csv, d, &st);
    EXPECT_EQ(st, CARDLIN_DAMAGED) << out;
    EXPECT_TRUE(contains(out, "did not end: cardlin, PID ")) << out;
}

// ---- an --exclusive load's failed write and its recovery -------------------

// The file a traced call is on: "directry", "occur.i", "QUORVEN.LOK" ...
std::string file_of(const std::string& trace_line) {
    size_t sep = trace_line.find_last_of("\\/");
    return sep == std::string::npos ? trace_line : trace_line.substr(sep + 1);
}

// For each counted call of an --exclusive load failing (QRV_FAULT_AT), the
// documented recovery (qrvcheck --repair of each file said to be damaged,
// or of the directory when a load did not end, then the same load with
// --match-name) must end in the state that the same failure, a failed call
// of the same file at the same stage, and the same recovery give on a
// shared load: the same cards with their occurrences and keywords, each
// once, and clean files; and no failed data-file call may exit 0.  CI: a
// spread of each kind; QRV_CARDLIN_FAULT_POINTS=0: every call, each kind.
TEST_F(CardlinFaultSweep, AnExclusiveLoadsFailedWriteAndRecoveryEndWhereASharedLoadsDo) {
    const std::string csv = tmp.at("big.csv");
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << big_body();
    const std::string env = "QRV_CACHE_KIB=16 ";
    judge ex, sh;
    ex.csv = sh.csv = csv;
    ex.options = "--exclusive ";
    ex.repair = sh.repair = true;
    std::vector<std::string> ex_trace, sh_trace;
    for (judge* j : {&ex, &sh}) {
        std::string d = copy_of_base("traced");
        int st = -1;
        run_program(env + "QRV_FAULT_TRACE='" + tmp.at("ftrace") + "'", csv, d, &st, j->options);
        ASSERT_EQ(st, 0);
        (j == &ex ? ex_trace : sh_trace) = trace_lines(tmp.at("ftrace"));
        fs::remove(tmp.at("ftrace"));
        j->before = pictures(base);
        j->after = pictures(d);
        ASSERT_TRUE(j->after.strays.empty()) << j->after.strays.front();
    }
    ASSERT_EQ(ex.after.cards, sh.after.cards) << "the two loads write the same cards";
    // The calls of each file that may fail, in order, in each load's trace
    // (opens and closes are points a kill stops at, which nothing fails).
    auto may_fail = [](const std::string& line) {
        std::istringstream words(line);
        std::string n, op;
        words >> n >> op;
        return op != "open" && op != "close" && op != "read";
    };
    std::map<std::string, std::vector<uint32_t>> sh_calls, ex_calls;
    std::vector<uint32_t> ex_failable;
    for (uint32_t i = 0; i < sh_trace.size(); i++)
        if (may_fail(sh_trace[i])) sh_calls[file_of(sh_trace[i])].push_back(i + 1);
    for (uint32_t i = 0; i < ex_trace.size(); i++)
        if (may_fail(ex_trace[i])) {
            ex_calls[file_of(ex_trace[i])].push_back(i + 1);
            ex_failable.push_back(i + 1);
        }
    const kind kinds[] = {{"once", false, 10, false}, {"once:eio", false, 4, false}, {"from", false, 4, false}, {"from:eio", true, 4, false}};
    std::vector<std::string> found;
    int compared = 0;
    for (const kind& kd : kinds) {
        for (uint32_t i : points(static_cast<uint32_t>(ex_failable.size()), kd.spread)) {
            if (found.size() >= 20) break;
            const uint32_t k = ex_failable[i - 1];
            const std::string f = file_of(ex_trace[k - 1]);
            const std::vector<uint32_t>& mine = ex_calls[f];
            const size_t nth = static_cast<size_t>(std::find(mine.begin(), mine.end(), k) - mine.begin());
            const std::vector<uint32_t>& theirs = sh_calls[f];
            const std::string at = "--exclusive QRV_FAULT_AT=" + std::to_string(k) + ":" + kd.setting + " (" + f + ")";
            std::string d = copy_of_base("ex");
            int st = -1;
            fs::remove(tmp.at("ftrace"));
            std::string out = run_program(env + "QRV_FAULT_TRACE='" + tmp.at("ftrace") + "' QRV_FAULT_AT=" +
                                              std::to_string(k) + ":" + kd.setting,
                                          csv, d, &st, ex.options);
            // Without a lock file tickets come from the clock, so the calls
            // of two runs may differ a little: this run's own trace says
            // whether its k-th call was made, and the run says itself which
            // failed call it made good (a delete of its mark made again).
            const std::vector<std::string> made = trace_lines(tmp.at("ftrace"));
            const bool failed_one = made.size() >= k && may_fail(made[k - 1]);
            if (st == 0 && failed_one && std::string(kd.setting).rfind("once", 0) == 0 && !contains(out, "made again"))
                found.push_back(at + ": exit 0 after a failed call: " + out.substr(out.size() > 400 ? out.size() - 400 : 0));
            // Every --exclusive failure of a data or index file may leave a
            // cache half written: said as damage, repaired, loaded again.
            ex.failed_run(at, d, st, out, true, &found);
            if (theirs.empty()) continue;
            const uint32_t twin = theirs[std::min(theirs.size() - 1, nth * theirs.size() / std::max<size_t>(1, mine.size()))];
            std::string ds = copy_of_base("sh");
            const std::string sat = "shared QRV_FAULT_AT=" + std::to_string(twin) + ":" + kd.setting + " (" + f + ")";
            out = run_program(env + "QRV_FAULT_AT=" + std::to_string(twin) + ":" + kd.setting, csv, ds, &st);
            sh.failed_run(sat, ds, st, out, kd.dying, &found);
            const picture_set a = pictures(d), b = pictures(ds);
            compared++;
            if (a.cards != b.cards || a.strays != b.strays)
                found.push_back(at + ": after the recovery not what " + sat + " and its recovery leave");
        }
    }
    std::printf("%zu counted calls of the --exclusive load, %zu of the shared one; %d points compared, %d said a file "
                "may be damaged\n",
                ex_trace.size(), sh_trace.size(), compared, ex.damaged_points);
    std::string all;
    for (const std::string& s : found) all += s + "\n";
    EXPECT_TRUE(found.empty()) << all;
}

}  // namespace
