// PRUNDEX asked to stop: a closed terminal (two hang-ups, the shell's and
// the kernel's), Ctrl+C, and a closed pipe (`prundex ... | head -3`).
//
// The real program runs an archive run over the list, a purge run and the
// merge-back from QRVFARCH\; the platform's QRV_SIGNAL_AT=k:WHAT sends the
// signals (or takes the reader of standard output away) just before the
// k-th call that may change a file, for points spread over the whole run.
// After the stopped run, and before any other run:
//   - it ended by itself, with 128 + the signal (141 for the lost output) or,
//     stopped after its last stopping point, as the run without a stop;
//   - no replacement or append is left unfinished, nothing is left in
//     QRVFSAVE\ or QRVFARCH\, the product is let in again;
//   - every data file's pair is whole and clean, every record is in its data
//     file or in the archive on A: exactly once, every note is whole;
//   - what ERRS.TXT says matches: a scan it says was stopped is undone (the
//     file as it was, no archive of it), and it says so;
// and the next run of the same command finishes.
//
// QRV_STOP_POINTS=n sets the points per kind and way (0: every call).
#include <gtest/gtest.h>

#include <set>

#include "harness.h"
#include "sweep_world.h"

#ifndef QRV_STOP_DEFAULT_POINTS
#define QRV_STOP_DEFAULT_POINTS 10
#endif

namespace {

using namespace harness;
using namespace sweep;

enum kind_id { ARCHIVE_LIST, PURGE_LIST, MERGE_BACK };

struct stop_kind {
    kind_id id;
    const char *name;
};

const stop_kind KINDS[] = {{ARCHIVE_LIST, "archive"}, {PURGE_LIST, "purge"}, {MERGE_BACK, "mergeback"}};

std::vector<std::string> args_of(kind_id k, const world &w)
{
    switch (k) {
    case ARCHIVE_LIST:
        return {w.data, "M", "Y", "A:", "12/31/89", "A", "JOBS", "ERRS.TXT", "D:"};
    case PURGE_LIST:
        return {w.data, "W", "N", "A:", "12/31/89", "A", "JOBS", "ERRS.TXT", "D:"};
    case MERGE_BACK:
        return {w.data, "W", "R", w.data + "QRVFARCH/", "", "A", "JOBS", "ERRS.TXT", "D:"};
    }
    return {};
}

run_result run_on(kind_id k, const world &w, const std::map<std::string, std::string> &extra = {})
{
    std::map<std::string, std::string> e = w.env();
    for (const auto &kv : extra)
        e[kv.first] = kv.second;
    return run(PRUNDEX_BIN, args_of(k, w), nullptr, e);
}

struct reference {
    dataset ds;
    std::unique_ptr<world> before, after;
    std::vector<pair_bytes> pairs;  // by ds.files
    int64_t calls = 0;
    std::string error;
};

const reference &ref_of(kind_id k)
{
    static reference refs[3];
    static bool made[3] = {};
    reference &r = refs[k];
    if (made[k])
        return r;
    made[k] = true;
    r.ds = make_dataset(env_int("QRV_CRASH_OCCURS", 36), true);
    r.before = std::make_unique<world>(true);
    r.error = fill_world(r.ds, r.before.get());
    if (!r.error.empty())
        return r;
    if (k == MERGE_BACK) {
        run_result archived = run_on(ARCHIVE_LIST, *r.before);
        if (archived.exit_code != 0) {
            r.error = "the archive run before failed: " + archived.out.substr(0, 300);
            return r;
        }
        fs::remove(r.before->data + "DAYBAR.BAR");
        archives_to_qrvfarch(*r.before);
    }
    r.after = std::make_unique<world>(true);
    copy_tree(r.before->tree->root(), r.after->tree->root());
    std::string trace = r.after->tree->path("trace");
    run_result res = run_on(k, *r.after, {{"QRV_CRASH_TRACE", trace}});
    if (res.exit_code != 0) {
        r.error = "the run without a stop failed: " + res.out.substr(0, 400);
        return r;
    }
    for (const file_def &f : r.ds.files)
        r.pairs.push_back({read_file(r.before->data + f.name), read_file(r.before->data + f.name + ".i"),
                           read_file(r.after->data + f.name), read_file(r.after->data + f.name + ".i")});
    r.calls = static_cast<int64_t>(lines_of(read_file(trace)).size());
    if (r.calls == 0)
        r.error = "the run without a stop made no counted call";
    return r;
}

size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

// What the stopped run left; one line per thing wrong.
std::vector<std::string> check_stopped(const reference &r, kind_id k, const world &w, const run_result &res,
                                       int want_exit)
{
    std::vector<std::string> bad;
    if (res.exit_code != want_exit && res.exit_code != 0)
        bad.push_back("exit " + std::to_string(res.exit_code) + ": " + res.out.substr(0, 300));
    if (res.exit_code == want_exit && !contains(res.out, "PRUNDEX stopped "))
        bad.push_back("exit " + std::to_string(want_exit) + " without saying it stopped");
    std::string errs = read_file(w.data + "ERRS.TXT");
    // Stopped at the start prompt: nothing was changed, the archives of a
    // merge-back still wait in QRVFARCH\.
    bool nothing_done = contains(res.out, "before any file job; nothing was changed.");
    if (lock_user_count(w) != 0)
        bad.push_back("the product is left locked out (user count " + std::to_string(lock_user_count(w)) + ")");
    for (const char *f : WORK_FILES)
        if (exists(w.data + f))
            bad.push_back("left " + std::string(f));
    for (const std::string &n : leftovers(w))
        if (!nothing_done || k != MERGE_BACK)
            bad.push_back("left " + n + " in QRVFSAVE or QRVFARCH");
    for (size_t i = 0; i < r.ds.files.size(); ++i) {
        const file_def &f = r.ds.files[i];
        const pair_bytes &p = r.pairs[i];
        std::string data = read_file(w.data + f.name), index = read_file(w.data + f.name + ".i");
        bool old_pair = data == p.old_data && index == p.old_index;
        bool new_pair = data == p.new_data && index == p.new_index;
        std::string found = check_file(w.data, f.name);
        if (!found.empty())
            bad.push_back("qrvcheck " + f.name + ": " + first_finding(found));
        // An archive or purge job is all or nothing; a merge-back merges
        // every archive before it stops.
        if (nothing_done ? !old_pair : k == MERGE_BACK ? !new_pair : !(old_pair || new_pair))
            bad.push_back(f.name + " is neither the old nor the new pair");
        std::string job = upper_text(f.name);
        bool said_stopped = contains(errs, "during the scan of " + job + ".\r\n");
        bool said_undone = contains(errs, job + " ... the file job is undone; " + job + " is as it was.\r\n");
        if (said_stopped != said_undone)
            bad.push_back("ERRS.TXT says the scan of " + job + (said_stopped ? " stopped but not that it was undone"
                                                                              : " was undone but not that it stopped"));
        if (said_undone && !old_pair)
            bad.push_back("ERRS.TXT says " + job + " is as it was, but it is not");
        std::string archive = read_file(w.arch + job + ".ASC") + read_file(w.data + "QRVFARCH/" + job + ".ASC");
        std::vector<record> recs = read_records(w.data, f.name);
        for (const rec_def &d : f.recs) {
            size_t in_file = 0;
            for (const record &x : recs)
                if (x.get_text(f.id_field) == d.id)
                    ++in_file;
            size_t held = in_file + occurrences(archive, d.id + ",");
            bool purged = k == PURGE_LIST && new_pair;
            if (held > 1 || (held == 0 && !purged))
                bad.push_back("record " + d.id + " is held " + std::to_string(held) + " times");
        }
    }
    std::map<std::string, std::string> flat;
    for (const auto &e : flat_entries(read_file(w.arch + "NOTES.FLT") + read_file(w.data + "QRVFARCH/NOTES.FLT")))
        flat[e.first] = e.second;
    std::string nf = check_file(w.data, "notes");
    if (!nf.empty())
        bad.push_back("qrvcheck notes: " + first_finding(nf));
    for (const note_def &n : r.ds.notes) {
        std::string text;
        bool here = read_note(w.data, n.name, &text) && trimmed(text) == trimmed(n.text);
        bool on_a = flat.count(n.name) && contains(flat[n.name] + "\x02", trimmed(n.text) + "\x02");
        // A purge drops the notes of the occurrences it drops.
        if (!here && !on_a && k != PURGE_LIST)
            bad.push_back("note " + n.name + " is nowhere whole");
    }
    return bad;
}

const int PER_KIND = env_int("QRV_STOP_POINTS", QRV_STOP_DEFAULT_POINTS);

std::vector<int64_t> points_of(int64_t calls)
{
    std::vector<int64_t> out;
    if (PER_KIND == 0 || PER_KIND >= calls) {
        for (int64_t k = 1; k <= calls; ++k)
            out.push_back(k);
        return out;
    }
    for (int i = 0; i < PER_KIND; ++i)
        out.push_back(1 + (calls - 1) * i / (PER_KIND - 1));
    return out;
}

class StopDuring : public testing::TestWithParam<stop_kind> {};

// Two hang-ups, Ctrl+C, and standard output losing its reader, at points
// spread over the run.
TEST_P(StopDuring, TheRunStopsCleanlyAndSaysWhatItDid)
{
    const kind_id k = GetParam().id;
    const reference &r = ref_of(k);
    ASSERT_EQ(r.error, "");
    struct way {
        const char *what;
        int exit_code;
    } ways[] = {{"HUP,HUP", 128 + 1}, {"INT", 128 + 2}, {"PIPE", 128 + 13}};
    std::vector<std::string> bad;
    int stopped = 0, points = 0;
    for (const way &h : ways) {
        for (int64_t at : points_of(r.calls)) {
            // Ctrl+C was sound before; a few of its points suffice.
            if (h.exit_code == 130 && at % 3 != 1)
                continue;
            ++points;
            world w(true);
            copy_tree(r.before->tree->root(), w.tree->root());
            std::string setting = std::to_string(at) + ":" + h.what;
            run_result res = run_on(k, w, {{"QRV_SIGNAL_AT", setting}});
            if (res.exit_code == h.exit_code)
                ++stopped;
            std::string where = std::string(GetParam().name) + " " + setting + ": ";
            for (const std::string &b : check_stopped(r, k, w, res, h.exit_code))
                bad.push_back(where + b);
            run_result again = run_on(k, w);
            if (again.exit_code != 0)
                bad.push_back(where + "next run: exit " + std::to_string(again.exit_code) + ": " +
                              again.out.substr(0, 300));
        }
    }
    printf("%s: %d points, %d of them stopped the run\n", GetParam().name, points, stopped);
    EXPECT_GT(stopped, 0);
    std::string shown;
    for (size_t i = 0; i < bad.size() && i < 30; ++i)
        shown += bad[i] + "\n";
    EXPECT_TRUE(bad.empty()) << bad.size() << " problems, first:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Runs, StopDuring, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<stop_kind> &i) { return std::string(i.param.name); });

// `prundex ... | head -3`: the reader goes after three lines.  The run stops
// at its next stopping point (141), never half-way through a replacement,
// and says so on standard error.
TEST(StopByAClosedPipe, HeadOfTheOutputStopsTheRunCleanly)
{
    const reference &r = ref_of(ARCHIVE_LIST);
    ASSERT_EQ(r.error, "");
    world w(true);
    copy_tree(r.before->tree->root(), w.tree->root());
    std::string cmd = "'" PRUNDEX_BIN "'";
    for (const std::string &a : args_of(ARCHIVE_LIST, w))
        cmd += " '" + a + "'";
    std::string script = "exec 2>'" + w.tree->path("err") + "'; " + cmd +
                         " </dev/null | head -3 >/dev/null; echo \"${PIPESTATUS[0]}\" >'" + w.tree->path("code") +
                         "'";
    std::map<std::string, std::string> env = w.env();
    run_result sh = run("/bin/bash", {"-c", script}, nullptr, env);
    ASSERT_EQ(sh.exit_code, 0) << sh.out;
    int code = std::stoi(read_file(w.tree->path("code")));
    run_result res;
    res.exit_code = code;
    res.out = read_file(w.tree->path("err"));
    EXPECT_EQ(code, 141) << res.out;
    EXPECT_TRUE(contains(res.out, "PRUNDEX stopped because its output could not be written")) << res.out;
    for (const std::string &b : check_stopped(r, ARCHIVE_LIST, w, res, 141))
        ADD_FAILURE() << b;
    EXPECT_EQ(run_on(ARCHIVE_LIST, w).exit_code, 0);
}

}  // namespace
