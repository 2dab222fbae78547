// PRUNDEX killed in the middle of an archive run.
//
// The real program runs a monthly archive run (Y, then the copy pass to
// drive A:) over an occurrence file with notes and scratch-pad notes.  A
// first run with QRV_CRASH_TRACE lists every call that may change a file;
// then, for points chosen from every phase of that run (start, scan,
// copy-back, notes rebuild, bar-graph rebuild, archive copy), a fresh copy of
// the data is archived again with QRV_CRASH_AT=k, which kills the program
// with SIGKILL just before its k-th such call.  What the kill leaves must
// satisfy:
//   - the user's data and index files are both the old ones or both the
//     new ones, byte for byte, and the checker finds nothing wrong in them;
//   - every record is in the data file or in an archive (QRVFARCH\ or A:);
//   - every note, whole, is in the notes file or in a notes flat file
//     (QRVFSAVE\NOTES.FLT, QRVFARCH\NOTES.FLT, A:NOTES.FLT);
//   - DAYBAR.BAR is missing or whole.
// A replacement that had begun (its journal written) may be half done at
// the kill, but then the product is still locked out.  Then PRUNDEX runs
// again, as the user would: it must finish or undo what the killed run left,
// and then either finish, or stop and name the files it will not
// overwrite; either way with the same guarantees, the pair whole and the
// lock file reset.
//
// QRV_CRASH_POINTS=n sets the points per phase (0: every call);
// QRV_CRASH_OCCURS=n the number of occurrences.  See docs/crash.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "harness.h"
#include "sweep_world.h"
#include "platform/os2.h"
#include "tools/schema/schema.h"

#ifndef QRV_CRASH_DEFAULT_POINTS
#define QRV_CRASH_DEFAULT_POINTS 40
#endif

namespace {

using namespace harness;
using namespace sweep;
namespace fs = std::filesystem;

const int KILLED = 128 + 9;
// ---------------------------------------------------------------- the run traced

struct phase {
    std::string name;
    int64_t first = 0, last = 0;  // call numbers, inclusive
};

const char *const PHASES[] = {"start", "scan", "copy-back", "notes-rebuild", "daybar", "archive-copy"};


// The phases of a traced run, from the first call that touches each one's
// own file.
std::vector<phase> phases_of(const std::vector<traced_call> &calls)
{
    struct marker {
        const char *phase;
        const char *op;
        const char *path_part;
    };
    const marker markers[] = {
        {"scan", "open", "QRVFARCH\\OCCUR.ASC"},  {"copy-back", "open", "QRVFDATA.TMP"},
        {"notes-rebuild", "delete", "\\NOTES.I"}, {"daybar", "open", "DAYBAR.BAR"},  // delete: or rename
        {"archive-copy", "open", "A:.\\"},
    };
    std::vector<phase> out{{"start", 1, 0}};
    size_t from = 0;
    for (const marker &m : markers) {
        for (size_t i = from; i < calls.size(); ++i) {
            bool op_fits = calls[i].op == m.op || (std::string(m.op) == "delete" && calls[i].op == "rename");
            if (op_fits && contains(upper_text(calls[i].path), m.path_part)) {
                out.back().last = calls[i].n - 1;
                out.push_back({m.phase, calls[i].n, 0});
                from = i;
                break;
            }
        }
    }
    out.back().last = calls.empty() ? 0 : calls.back().n;
    return out;
}


// What the uninterrupted run starts from and ends with.
struct reference {
    bool list = false;
    std::unique_ptr<world> before;  // the data as the user had it
    dataset ds;
    std::vector<pair_bytes> pairs;  // by ds.files
    std::string new_daybar;
    std::vector<traced_call> calls;
    std::vector<phase> phases;
    std::string error;
};

void make_reference(reference &r)
{
    r.before = std::make_unique<world>(r.list);
    r.ds = make_dataset(env_int("QRV_CRASH_OCCURS", 36), r.list);
    if (make_data_dir(r.before->data.c_str()) != 0) {
        r.error = qrv_schema_error();
        return;
    }
    fs::create_directories(r.before->arch);
    fs::create_directories(r.before->lists);
    write_file(r.before->lists + "JOBS.LST", "occur\r\nkeyword\r\nexpense\r\n");
    for (const file_def &f : r.ds.files) {
        std::vector<record> recs;
        for (const rec_def &d : f.recs)
            recs.push_back(d.rec);
        if (insert_records(r.before->data, f.name, recs) != 0) {
            r.error = "cannot fill " + f.name;
            return;
        }
    }
    for (const note_def &n : r.ds.notes)
        write_note(r.before->data, n.name, n.text);

    world w(r.list);
    copy_tree(r.before->tree->root(), w.tree->root());
    std::string trace = w.tree->path("trace");
    run_result res = w.run_prundex({{"QRV_CRASH_TRACE", trace}});
    if (res.exit_code != 0 || !contains(res.out, "Process completed")) {
        r.error = "the uninterrupted run failed: " + res.out;
        return;
    }
    for (const file_def &f : r.ds.files) {
        pair_bytes p;
        p.old_data = read_file(r.before->data + f.name);
        p.old_index = read_file(r.before->data + f.name + ".i");
        p.new_data = read_file(w.data + f.name);
        p.new_index = read_file(w.data + f.name + ".i");
        if (p.old_data == p.new_data)
            r.error = "the uninterrupted run did not change " + f.name;
        r.pairs.push_back(p);
    }
    r.new_daybar = read_file(w.data + "DAYBAR.BAR");
    read_trace(trace, &r.calls);
    r.phases = phases_of(r.calls);
}

// The reference of the single-file run (false) or of the list run (true),
// made once per test program.
const reference &ref(bool list = false)
{
    static reference r[2];
    static bool made[2] = {false, false};
    if (!made[list]) {
        made[list] = true;
        r[list].list = list;
        make_reference(r[list]);
    }
    return r[list];
}

// ---------------------------------------------------------------- the checks


// What a user can find after a kill; one line per thing lost or torn.
// `killed`: the state right after the kill, where a committed replacement
// may be half done (the journal says so and the product is locked out).
std::vector<std::string> check_state(const world &w, const reference &r, bool killed)
{
    std::vector<std::string> bad;
    bool journal = killed && exists(w.data + SWAP_JOURNAL);
    bool locked_out = lock_user_count(w) == -1;
    for (size_t i = 0; i < r.ds.files.size(); ++i) {
        const file_def &f = r.ds.files[i];
        const pair_bytes &p = r.pairs[i];
        std::string data = read_file(w.data + f.name);
        std::string index = read_file(w.data + f.name + ".i");
        bool data_exists = exists(w.data + f.name), index_exists = exists(w.data + f.name + ".i");
        int dg = !data_exists ? -1 : data == p.old_data ? 0 : data == p.new_data ? 1 : 2;
        int ig = !index_exists ? -1 : index == p.old_index ? 0 : index == p.new_index ? 1 : 2;
        const char *gen[] = {"missing", "old", "new", "neither old nor new"};
        bool pair_ok = dg == ig && dg >= 0 && dg != 2;
        if (!pair_ok && !(journal && locked_out))
            bad.push_back(f.name + " is " + gen[dg + 1] + ", " + f.name + ".i is " + gen[ig + 1]);
        if (pair_ok) {
            std::string found = check_file(w.data, f.name);
            if (!found.empty())
                bad.push_back("qrvcheck " + f.name + ": " + first_finding(found));
        }

        // Records: in the data file or as a line of an archive (mid-
        // replacement the new copy holds them: checked after the next run);
        // never twice in the data file.
        std::map<std::string, int> in_file;
        for (const record &k : read_records(w.data, f.name))
            in_file[k.get_text(f.id_field)]++;
        std::string upper_name = upper_text(f.name);
        std::string archives =
            read_file(w.data + "QRVFARCH/" + upper_name + ".ASC") + read_file(w.arch + upper_name + ".ASC");
        for (const rec_def &d : f.recs) {
            if (!in_file.count(d.id) && !contains(archives, d.id + ",") && !journal)
                bad.push_back("record " + d.id + " is nowhere");
            if (in_file.count(d.id) && in_file[d.id] > 1)
                bad.push_back("record " + d.id + " is in the data file twice");
        }
    }
    std::string nf = check_file(w.data, "notes");
    if (!nf.empty() && !(journal && locked_out))
        bad.push_back("qrvcheck notes: " + first_finding(nf));

    // Notes: whole in the notes file or in a flat file.
    std::map<std::string, std::string> flats;
    for (const std::string &p :
         {w.data + "QRVFSAVE/NOTES.FLT", w.data + "QRVFARCH/NOTES.FLT", w.arch + "NOTES.FLT"}) {
        for (const auto &e : flat_entries(read_file(p)))
            flats[e.first] += e.second + "\x02";  // every whole copy counts
    }
    for (const note_def &n : r.ds.notes) {
        std::string text;
        bool here = read_note(w.data, n.name, &text) && trimmed(text) == trimmed(n.text);
        bool flat = flats.count(n.name) && contains(flats[n.name], trimmed(n.text) + "\x02");
        if (!here && !flat)
            bad.push_back("note " + n.name + " is nowhere whole");
    }

    if (exists(w.data + "DAYBAR.BAR") && read_file(w.data + "DAYBAR.BAR") != r.new_daybar)
        bad.push_back("DAYBAR.BAR is torn");
    return bad;
}

// One kill at call k and the run after it; problems prefixed with k.
std::vector<std::string> crash_at(int64_t k, const reference &r)
{
    std::vector<std::string> bad;
    world w(r.list);
    copy_tree(r.before->tree->root(), w.tree->root());
    run_result killed = w.run_prundex({{"QRV_CRASH_AT", std::to_string(k)}});
    std::string at = "kill at " + std::to_string(k) + ": ";
    if (killed.exit_code != KILLED) {
        bad.push_back(at + "not killed (exit " + std::to_string(killed.exit_code) + ")");
        return bad;
    }
    for (const std::string &b : check_state(w, r, true))
        bad.push_back(at + b);
    // QRV_CRASH_KEEP=<host dir>: what the kill left is copied there, per point.
    const char *keep = getenv("QRV_CRASH_KEEP");
    if (keep && *keep)
    {
        std::error_code ec;
        fs::create_directories(std::string(keep) + "/" + std::to_string(k), ec);
        copy_tree(w.tree->root(), std::string(keep) + "/" + std::to_string(k) + "/");
    }

    run_result again = w.run_prundex();
    std::string next = at + "next run: ";
    if (lock_user_count(w) != 0)
        bad.push_back(next + "lock file not reset");
    for (const char *f : WORK_FILES)
        if (exists(w.data + f))
            bad.push_back(next + "left " + f);
    for (const std::string &b : check_state(w, r, false))
        bad.push_back(next + b);
    std::vector<std::string> left = leftovers(w);
    if (again.exit_code == 2) {
        // It stopped: what it found must be named and still be there.  The
        // one thing it may not clear up itself is a committed archive in
        // QRVFARCH\ waiting for its copy to drive A:, and then the copy run
        // the message asks for must finish the job.
        for (const std::string &n : left)
            if (!contains(again.out, n))
                bad.push_back(next + "message does not name " + n);
        std::vector<std::string> saved = files_in(w.data + "QRVFSAVE");
        saved.erase(std::remove(saved.begin(), saved.end(), "DAYBAR.BAR"), saved.end());
        std::vector<std::string> rerun_args = w.args();
        std::string then;
        if (saved.empty() && !files_in(w.data + "QRVFARCH").empty()) {
            rerun_args[2] = "C";
            then = at + "copy run: ";
        } else {
            // The message's other advice: move the files away and run again.
            // Nothing may be lost without them.
            std::string away = w.tree->path("moved/");
            for (const char *dir : {"QRVFSAVE/", "QRVFARCH/"}) {
                fs::create_directories(away + dir);
                for (const std::string &n : files_in(w.data + dir))
                    fs::rename(w.data + dir + n, away + dir + n);
            }
            then = at + "run after moving them away: ";
        }
        run_result rerun = run(PRUNDEX_BIN, rerun_args, nullptr, w.env());
        if (rerun.exit_code != 0)
            bad.push_back(then + "did not finish: " + rerun.out.substr(0, 300));
        for (const std::string &b : check_state(w, r, false))
            bad.push_back(then + b);
        if (!leftovers(w).empty())
            bad.push_back(then + "left files in QRVFSAVE or QRVFARCH");
    } else if (again.exit_code != 0 || !contains(again.out, "Process completed")) {
        bad.push_back(next + "did not finish (exit " + std::to_string(again.exit_code) +
                      "): " + again.out.substr(0, 300));
    } else if (!left.empty()) {
        bad.push_back(next + "finished but left files in QRVFSAVE or QRVFARCH");
    }
    return bad;
}

// The points of one phase: `per_phase` evenly spread, plus every call that
// creates, renames or deletes a file or directory (and the call after it),
// since those are where one file turns into another.  `thin`: of those,
// the renames and deletes only.
std::vector<int64_t> points_of(const phase &p, const reference &r, int per_phase, bool thin)
{
    std::set<int64_t> pts;
    int64_t len = p.last - p.first + 1;
    if (len <= 0)
        return {};
    if (per_phase == 0 || per_phase >= len) {
        for (int64_t k = p.first; k <= p.last; ++k)
            pts.insert(k);
    } else {
        for (int i = 0; i < per_phase; ++i)
            pts.insert(p.first + (len - 1) * i / std::max(1, per_phase - 1));
        for (const traced_call &c : r.calls) {
            if (c.n < p.first || c.n > p.last || c.op == "write" || c.op == "truncate" || c.op == "close" ||
                c.op == "sync")
                continue;
            if (thin && c.op != "delete" && c.op != "rename")
                continue;
            pts.insert(c.n);
            if (!thin && c.n + 1 <= p.last)
                pts.insert(c.n + 1);
        }
    }
    return std::vector<int64_t>(pts.begin(), pts.end());
}

// Kills at every point of pts; one failure listing the first problems.
void sweep(const reference &r, const phase &p, std::vector<int64_t> pts)
{
    // QRV_CRASH_ONLY=k: just that point (in the phase that holds it).
    int only = env_int("QRV_CRASH_ONLY", 0);
    if (only > 0) {
        if (only < p.first || only > p.last)
            GTEST_SKIP() << "point " << only << " lies in another phase";
        pts = {only};
    }
    ASSERT_FALSE(pts.empty());
    printf("%s: %zu kill points among calls %lld..%lld\n", p.name.c_str(), pts.size(),
           static_cast<long long>(p.first), static_cast<long long>(p.last));
    std::vector<std::string> bad;
    for (int64_t k : pts)
        for (const std::string &b : crash_at(k, r))
            bad.push_back(b);
    std::string shown;
    for (size_t i = 0; i < bad.size() && i < 25; ++i)
        shown += bad[i] + "\n";
    EXPECT_TRUE(bad.empty()) << bad.size() << " problems at " << pts.size() << " points of calls " << p.first
                             << ".." << p.last << ", first:\n"
                             << shown;
}

const int PER_PHASE = env_int("QRV_CRASH_POINTS", QRV_CRASH_DEFAULT_POINTS);
// The sanitizer build's small default: the renames and deletes only.
const bool THIN = PER_PHASE != 0 && PER_PHASE < 20;

// ---------------------------------------------------------------- tests

TEST(CrashHarness, UninterruptedRunArchivesTheOlderRecordsAndTracesEveryPhase)
{
    const reference &r = ref();
    ASSERT_EQ(r.error, "");
    std::set<std::string> kept;
    for (const record &k : read_records(r.before->data, "occur"))
        kept.insert(k.get_text("text"));
    EXPECT_EQ(kept.size(), r.ds.files[0].recs.size());
    EXPECT_EQ(r.new_daybar.size(), 33308u);
    std::vector<std::string> names;
    for (const phase &p : r.phases) {
        names.push_back(p.name);
        EXPECT_LE(p.first, p.last) << p.name;
    }
    EXPECT_EQ(names, std::vector<std::string>(std::begin(PHASES), std::end(PHASES)));
}

TEST(CrashHarness, CrashPointKillsJustBeforeTheChosenCall)
{
    const reference &r = ref();
    ASSERT_EQ(r.error, "");
    world w(false);
    copy_tree(r.before->tree->root(), w.tree->root());
    std::string trace = w.tree->path("trace");
    run_result killed = w.run_prundex({{"QRV_CRASH_AT", "3"}, {"QRV_CRASH_TRACE", trace}});
    EXPECT_EQ(killed.exit_code, KILLED);
    std::string t = read_file(trace);
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 3) << t;  // the third call is traced, not made
    EXPECT_EQ(read_file(w.data + "occur"), r.pairs[0].old_data);
}

class CrashDuring : public testing::TestWithParam<const char *> {};

TEST_P(CrashDuring, NothingIsLostAndTheNextRunIsSafe)
{
    const reference &r = ref();
    ASSERT_EQ(r.error, "");
    auto p = std::find_if(r.phases.begin(), r.phases.end(),
                          [](const phase &x) { return x.name == GetParam(); });
    ASSERT_NE(p, r.phases.end()) << "phase not in the traced run";
    sweep(r, *p, points_of(*p, r, PER_PHASE, THIN));
}

INSTANTIATE_TEST_SUITE_P(Phases, CrashDuring, testing::ValuesIn(PHASES),
                         [](const testing::TestParamInfo<const char *> &i) {
                             std::string n;
                             for (const char *c = i.param; *c; ++c)
                                 if (*c != '-')
                                     n += *c;
                             return n;
                         });

// The list run: three file jobs, each with its own commit, then the copy
// pass for three archives.
TEST(CrashDuringList, NothingIsLostAndTheNextRunIsSafe)
{
    const reference &r = ref(true);
    ASSERT_EQ(r.error, "");
    ASSERT_FALSE(r.calls.empty());
    phase whole{"list run", 1, r.calls.back().n};
    sweep(r, whole, points_of(whole, r, PER_PHASE == 0 ? 0 : 3 * PER_PHASE, true));
}

// ---------------------------------------------------------------- restore

// The merge-back of the list run's archives, typed as a restore from the
// temporary archive directory (as the second pass of an archive run whose
// archive disk has no room runs it): the data directory the list run left,
// with A:'s archives moved into QRVFARCH\.
struct restore_reference {
    std::unique_ptr<world> before;    // the data before the restore
    std::vector<pair_bytes> pairs;    // by ref(true).ds.files: before and after
    std::vector<traced_call> calls;
    std::string error;
};

std::vector<std::string> restore_args(const world &w)
{
    return {w.data, "W", "R", w.data + "QRVFARCH/", "", "A", "JOBS", "ERRS.TXT", "D:"};
}

run_result run_restore(const world &w, const std::map<std::string, std::string> &extra = {})
{
    std::map<std::string, std::string> e = w.env();
    for (const auto &kv : extra)
        e[kv.first] = kv.second;
    return run(PRUNDEX_BIN, restore_args(w), nullptr, e);
}

const restore_reference &restore_ref()
{
    static restore_reference r;
    static bool made = false;
    if (made)
        return r;
    made = true;
    const reference &a = ref(true);
    if (!a.error.empty()) {
        r.error = a.error;
        return r;
    }
    r.before = std::make_unique<world>(true);
    copy_tree(a.before->tree->root(), r.before->tree->root());
    run_result archived = r.before->run_prundex();
    if (archived.exit_code != 0) {
        r.error = "the archive run failed: " + archived.out;
        return r;
    }
    fs::create_directories(r.before->data + "QRVFARCH");
    for (const std::string &n : files_in(r.before->arch))
        fs::rename(r.before->arch + n, r.before->data + "QRVFARCH/" + n);
    fs::remove(r.before->data + "DAYBAR.BAR");

    world w(true);
    copy_tree(r.before->tree->root(), w.tree->root());
    std::string trace = w.tree->path("trace");
    run_result res = run_restore(w, {{"QRV_CRASH_TRACE", trace}});
    if (res.exit_code != 0 || !contains(res.out, "Process completed") || !files_in(w.data + "QRVFARCH").empty()) {
        r.error = "the uninterrupted restore failed: " + res.out;
        return r;
    }
    for (const file_def &f : a.ds.files) {
        pair_bytes p;
        p.old_data = read_file(r.before->data + f.name);
        p.old_index = read_file(r.before->data + f.name + ".i");
        p.new_data = read_file(w.data + f.name);
        p.new_index = read_file(w.data + f.name + ".i");
        r.pairs.push_back(p);
    }
    std::istringstream in(read_file(trace));
    std::string line;
    while (std::getline(in, line)) {
        traced_call c;
        std::istringstream ls(line);
        ls >> c.n >> c.op;
        r.calls.push_back(c);
    }
    return r;
}

// After a kill of the restore (killed: right after it, a committed
// replacement may be half done while the product is locked out) or after
// the restore run again: the pairs old or new and clean, every record in its
// data file (once) or in its archive, every note in the notes file or in
// the archived notes.
std::vector<std::string> check_restore_state(const world &w, bool killed, bool finished)
{
    const reference &a = ref(true);
    const restore_reference &r = restore_ref();
    std::vector<std::string> bad;
    bool journal = killed && exists(w.data + SWAP_JOURNAL);
    bool excused = journal && lock_user_count(w) == -1;
    for (size_t i = 0; i < a.ds.files.size(); ++i) {
        const file_def &f = a.ds.files[i];
        const pair_bytes &p = r.pairs[i];
        std::string data = read_file(w.data + f.name);
        std::string index = read_file(w.data + f.name + ".i");
        int dg = data == p.old_data ? 0 : data == p.new_data ? 1 : 2;
        int ig = index == p.old_index ? 0 : index == p.new_index ? 1 : 2;
        const char *gen[] = {"old", "new", "neither old nor new"};
        bool pair_ok = dg == ig && dg != 2;
        if (!pair_ok && !excused)
            bad.push_back(f.name + " is " + gen[dg] + ", " + f.name + ".i is " + gen[ig]);
        if (finished && dg != 1)
            bad.push_back(f.name + " is not the merged file");
        if (pair_ok) {
            std::string found = check_file(w.data, f.name);
            if (!found.empty())
                bad.push_back("qrvcheck " + f.name + ": " + first_finding(found));
        }
        std::map<std::string, int> in_file;
        for (const record &k : read_records(w.data, f.name))
            in_file[k.get_text(f.id_field)]++;
        std::string archive = read_file(w.data + "QRVFARCH/" + upper_text(f.name) + ".ASC");
        for (const rec_def &d : f.recs) {
            if (!in_file.count(d.id) && !contains(archive, d.id + ",") && !journal)
                bad.push_back("record " + d.id + " is nowhere");
            if (in_file.count(d.id) && in_file[d.id] > 1)
                bad.push_back("record " + d.id + " is in the data file twice");
        }
    }
    std::string nf = check_file(w.data, "notes");
    if (!nf.empty() && !excused)
        bad.push_back("qrvcheck notes: " + first_finding(nf));
    std::map<std::string, std::string> flat = flat_entries(read_file(w.data + "QRVFARCH/NOTES.FLT"));
    for (const note_def &n : a.ds.notes) {
        std::string text;
        bool here = read_note(w.data, n.name, &text) && trimmed(text) == trimmed(n.text);
        bool in_flat = flat.count(n.name) && trimmed(flat[n.name]) == trimmed(n.text);
        if (!here && !(in_flat && !finished) && !excused)
            bad.push_back("note " + n.name + " is " + (finished ? "not back" : "nowhere whole"));
    }
    return bad;
}

std::vector<std::string> restore_crash_at(int64_t k)
{
    const restore_reference &r = restore_ref();
    std::vector<std::string> bad;
    world w(true);
    copy_tree(r.before->tree->root(), w.tree->root());
    run_result killed = run_restore(w, {{"QRV_CRASH_AT", std::to_string(k)}});
    std::string at = "kill at " + std::to_string(k) + ": ";
    if (killed.exit_code != KILLED) {
        bad.push_back(at + "not killed (exit " + std::to_string(killed.exit_code) + ")");
        return bad;
    }
    for (const std::string &b : check_restore_state(w, true, false))
        bad.push_back(at + b);
    // The user runs the restore again: it must finish the merge, each record
    // once, and leave no archive, journal or copy behind.
    run_result again = run_restore(w);
    std::string next = at + "restore again: ";
    if (again.exit_code != 0 || !contains(again.out, "Process completed"))
        bad.push_back(next + "did not finish (exit " + std::to_string(again.exit_code) +
                      "): " + again.out.substr(0, 300));
    if (lock_user_count(w) != 0)
        bad.push_back(next + "lock file not reset");
    for (const char *f : WORK_FILES)
        if (exists(w.data + f))
            bad.push_back(next + "left " + f);
    for (const std::string &b : check_restore_state(w, false, true))
        bad.push_back(next + b);
    if (!leftovers(w).empty())
        bad.push_back(next + "left files in QRVFSAVE or QRVFARCH");
    return bad;
}

TEST(CrashDuringRestore, NothingIsLostNothingTornAndTheRestoreCanBeRunAgain)
{
    const restore_reference &r = restore_ref();
    ASSERT_EQ(r.error, "");
    ASSERT_FALSE(r.calls.empty());
    std::set<int64_t> pts;
    int64_t last = r.calls.back().n;
    int per = PER_PHASE == 0 ? 0 : 4 * PER_PHASE;
    if (per == 0 || per >= last) {
        for (int64_t k = 1; k <= last; ++k)
            pts.insert(k);
    } else {
        for (int i = 0; i < per; ++i)
            pts.insert(1 + (last - 1) * i / std::max(1, per - 1));
        for (const traced_call &c : r.calls)
            if (c.op == "delete" || c.op == "rename" || (!THIN && (c.op == "open" || c.op == "mkdir")))
                pts.insert(c.n);
    }
    int only = env_int("QRV_CRASH_ONLY", 0);
    if (only > 0)
        pts = {only};
    printf("restore: %zu kill points among calls 1..%lld\n", pts.size(), static_cast<long long>(last));
    std::vector<std::string> bad;
    for (int64_t k : pts)
        for (const std::string &b : restore_crash_at(k))
            bad.push_back(b);
    std::string shown;
    for (size_t i = 0; i < bad.size() && i < 25; ++i)
        shown += bad[i] + "\n";
    EXPECT_TRUE(bad.empty()) << bad.size() << " problems at " << pts.size() << " points, first:\n" << shown;
}

}  // namespace
