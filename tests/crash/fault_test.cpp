// PRUNDEX with one failed call.
//
// The real program runs five kinds of run over the sweep data set (an
// archive run over a list with notes, a restore from A:, the merge-back from
// QRVFARCH\ that an archive run takes when its disk has no room, a purge
// run, a copy run of archives waiting in QRVFARCH\).  A first run of each
// with QRV_FAULT_TRACE numbers every call that changes a file; then, for
// chosen points k, a fresh copy of the data is run again with
// QRV_FAULT_AT=k (a full disk or an I/O error at that call, once or from it
// on).  After the failed run, and again after the run a user starts next:
//   - every data file's pair is the old one or the new one, byte for byte,
//     and the checker finds nothing wrong in it or in the notes file (while a
//     committed replacement is unfinished the product must be locked out);
//   - every record is in its data file or in an archive exactly once (a
//     purged record may be gone once its file is the new one);
//   - every note is whole in the notes file or in a notes flat file;
//   - a run that did not say it failed left exactly what the run without a
//     failure leaves;
//   - after the next run (and the one its message asks for) nothing is left
//     over: no journal, no temporary file, the lock file reset.
//
// QRV_FAULT_POINTS=n sets the spread of points per run kind (0: every call,
// each as a full disk, an I/O error, a full disk from then on and a dying
// disk from then on);
// QRV_FAULT_ONLY=k[:once|:from][:enospc|:eio] runs just that point;
// QRV_FAULT_KEEP=<host dir> keeps what each failed run left.
// See docs/crash.md.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>

#include "harness.h"
#include "sweep_world.h"

#ifndef QRV_FAULT_DEFAULT_POINTS
#define QRV_FAULT_DEFAULT_POINTS 12
#endif
#ifndef QRV_CUT_DEFAULT_POINTS
#define QRV_CUT_DEFAULT_POINTS 8
#endif

namespace {

using namespace harness;
using namespace sweep;

// ---------------------------------------------------------------- run kinds

enum kind_id { ARCHIVE_LIST, RESTORE_FROM_A, MERGE_BACK, PURGE_LIST, COPY_WAITING };

struct run_kind {
    kind_id id;
    const char *name;
};

const run_kind KINDS[] = {
    {ARCHIVE_LIST, "archive"}, {RESTORE_FROM_A, "restore"}, {MERGE_BACK, "mergeback"},
    {PURGE_LIST, "purge"},     {COPY_WAITING, "copy"},
};

std::vector<std::string> args_of(kind_id k, const world &w)
{
    switch (k) {
    case ARCHIVE_LIST:
        return {w.data, "M", "Y", "A:", "12/31/89", "A", "JOBS", "ERRS.TXT", "D:"};
    case RESTORE_FROM_A:
        return {w.data, "W", "R", "A:", "", "A", "OCCUR", "ERRS.TXT"};
    case MERGE_BACK:
        return {w.data, "W", "R", w.data + "QRVFARCH/", "", "A", "JOBS", "ERRS.TXT", "D:"};
    case PURGE_LIST:
        return {w.data, "W", "N", "A:", "12/31/89", "A", "JOBS", "ERRS.TXT", "D:"};
    case COPY_WAITING:
        return {w.data, "W", "C", "A:", "12/31/89", "A", "JOBS", "ERRS.TXT", "D:"};
    }
    return {};
}

run_result run_kind_on(kind_id k, const world &w, const std::map<std::string, std::string> &extra = {})
{
    std::map<std::string, std::string> e = w.env();
    for (const auto &kv : extra)
        e[kv.first] = kv.second;
    return run(PRUNDEX_BIN, args_of(k, w), nullptr, e);
}

// Every regular file of the data directory and drive A: (relative path ->
// bytes); an empty diagnostics file is nothing.
std::map<std::string, std::string> tree_files(const world &w)
{
    std::map<std::string, std::string> out;
    for (const std::string &top : {std::string("data/"), std::string("arch/")}) {
        std::string root = w.tree->path(top);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            std::string rel = top + it->path().string().substr(root.size());
            std::string bytes = read_file(it->path().string());
            // The run lock's text names the run (its paths and start).  The
            // product's lock file is judged after the next run, which must
            // reset it.
            if ((rel == "data/ERRS.TXT" && bytes.empty()) || rel == "data/QRVFRUN.LOK" ||
                rel == "data/QUORVEN.LOK")
                continue;
            out[rel] = bytes;
        }
    }
    return out;
}

struct kind_reference {
    kind_id id = ARCHIVE_LIST;
    dataset ds;
    std::unique_ptr<world> before, after;  // the data before, and after the run without a failure
    std::vector<pair_bytes> pairs;         // by ds.files
    std::vector<traced_call> calls;
    std::vector<traced_call> reads;  // the reads of the run without a failure, numbered apart
    std::string error;
};

// Makes the data a run kind starts from: the sweep data set, and for the
// restores and the copy run the state an archive run leaves for them.
std::string make_before(kind_id k, const dataset &ds, world *w)
{
    std::string filled = fill_world(ds, w);
    if (!filled.empty())
        return filled;
    if (k == ARCHIVE_LIST || k == PURGE_LIST)
        return "";
    run_result archived = run_kind_on(ARCHIVE_LIST, *w);
    if (archived.exit_code != 0 || !contains(archived.out, "Process completed"))
        return "the archive run before failed: " + archived.out.substr(0, 300);
    fs::remove(w->data + "DAYBAR.BAR");
    if (k == RESTORE_FROM_A)
        return "";
    archives_to_qrvfarch(*w);
    return "";
}

const kind_reference &kind_ref(kind_id k)
{
    static kind_reference refs[5];
    static bool made[5] = {};
    kind_reference &r = refs[k];
    if (made[k])
        return r;
    made[k] = true;
    r.id = k;
    r.ds = make_dataset(env_int("QRV_CRASH_OCCURS", 36), true);
    r.before = std::make_unique<world>(true);
    r.error = make_before(k, r.ds, r.before.get());
    if (!r.error.empty())
        return r;
    r.after = std::make_unique<world>(true);
    copy_tree(r.before->tree->root(), r.after->tree->root());
    std::string trace = r.after->tree->path("trace");
    run_result res = run_kind_on(k, *r.after, {{"QRV_FAULT_TRACE", trace}});
    if (res.exit_code != 0 || !contains(res.out, "Process completed") || contains(res.out, "Errors were recorded")) {
        r.error = "the run without a failure failed: " + res.out.substr(0, 400);
        return r;
    }
    for (const file_def &f : r.ds.files) {
        pair_bytes p;
        p.old_data = read_file(r.before->data + f.name);
        p.old_index = read_file(r.before->data + f.name + ".i");
        p.new_data = read_file(r.after->data + f.name);
        p.new_index = read_file(r.after->data + f.name + ".i");
        r.pairs.push_back(p);
    }
    read_trace(trace, &r.calls);
    if (r.calls.empty())
        r.error = "the run without a failure made no counted call";
    // Reads are numbered apart: one more run without a failure, with the
    // read selector only numbering them.
    world counted(true);
    copy_tree(r.before->tree->root(), counted.tree->root());
    std::string read_trace_path = counted.tree->path("reads");
    run_kind_on(k, counted, {{"QRV_FAULT_AT", "0:read"}, {"QRV_FAULT_TRACE", read_trace_path}});
    std::vector<traced_call> traced;
    read_trace(read_trace_path, &traced);
    for (const traced_call &c : traced)
        if (c.op == "read")
            r.reads.push_back(c);
    if (r.reads.empty())
        r.error = "the run without a failure made no read";
    return r;
}

// ---------------------------------------------------------------- the checks

struct places {
    int in_file = 0, in_temp_archive = 0, on_archive_disk = 0;
};

// Where each record of f is: its data file, QRVFARCH\, drive A:.
std::map<std::string, places> record_places(const world &w, const file_def &f)
{
    std::map<std::string, places> out;
    for (const record &k : read_records(w.data, f.name))
        out[k.get_text(f.id_field)].in_file++;
    std::string name = upper_text(f.name) + ".ASC";
    std::string temp = read_file(w.data + "QRVFARCH/" + name);
    std::string disk = read_file(w.arch + name);
    for (const rec_def &d : f.recs) {
        std::string key = d.id + ",";
        for (const auto &text : {std::make_pair(&temp, &places::in_temp_archive),
                                 std::make_pair(&disk, &places::on_archive_disk)}) {
            int n = 0;
            for (size_t pos = text.first->find(key); pos != std::string::npos; pos = text.first->find(key, pos + 1))
                ++n;
            out[d.id].*(text.second) += n;
        }
    }
    return out;
}

// Whole notes: in the notes file, and in any notes flat file.
std::set<std::string> whole_notes(const world &w, const dataset &ds)
{
    std::map<std::string, std::string> flats;
    for (const std::string &p : {w.data + "QRVFSAVE/NOTES.FLT", w.data + "QRVFARCH/NOTES.FLT", w.arch + "NOTES.FLT"})
        for (const auto &e : flat_entries(read_file(p)))
            flats[e.first] += e.second + "\x02";
    std::set<std::string> out;
    for (const note_def &n : ds.notes) {
        std::string text;
        bool here = read_note(w.data, n.name, &text) && trimmed(text) == trimmed(n.text);
        bool flat = flats.count(n.name) && contains(flats[n.name], trimmed(n.text) + "\x02");
        if (here || flat)
            out.insert(n.name);
    }
    return out;
}

// What a user finds; one line per thing lost, doubled or torn.  `failed`:
// right after the failed run, where a committed replacement may be left
// unfinished while the product stays locked out.
std::vector<std::string> check_state(const kind_reference &r, const world &w, bool failed)
{
    std::vector<std::string> bad;
    bool journal = failed && exists(w.data + SWAP_JOURNAL);
    bool excused = journal && lock_user_count(w) == -1;
    if (journal && !excused)
        bad.push_back("a replacement is unfinished but the product is not locked out");
    // A restore from A: leaves the archive there: its records count once
    // in the data file.
    bool disk_counts = r.id != RESTORE_FROM_A;
    for (size_t i = 0; i < r.ds.files.size(); ++i) {
        const file_def &f = r.ds.files[i];
        const pair_bytes &p = r.pairs[i];
        std::string data = read_file(w.data + f.name);
        std::string index = read_file(w.data + f.name + ".i");
        int dg = !exists(w.data + f.name) ? -1 : data == p.old_data ? 0 : data == p.new_data ? 1 : 2;
        int ig = !exists(w.data + f.name + ".i") ? -1 : index == p.old_index ? 0 : index == p.new_index ? 1 : 2;
        if (p.old_data == p.new_data && dg == 0)
            dg = ig;  // a file the run does not change: either name fits
        const char *gen[] = {"missing", "old", "new", "neither old nor new"};
        // A third pair is a merge-back's (an archive run whose archives
        // could not go to A: puts them back): it must be whole and clean.
        bool pair_ok = dg == ig && dg >= 0;
        if (!pair_ok && !excused)
            bad.push_back(f.name + " is " + gen[dg + 1] + ", " + f.name + ".i is " + gen[ig + 1]);
        if (pair_ok) {
            std::string found = check_file(w.data, f.name);
            if (!found.empty())
                bad.push_back("qrvcheck " + f.name + ": " + first_finding(found));
        }
        if (journal)
            continue;  // the new copy holds them: judged after the next run
        std::map<std::string, places> before = record_places(*r.before, f);
        std::map<std::string, places> after = record_places(*r.after, f);
        std::map<std::string, places> now = record_places(w, f);
        for (const rec_def &d : f.recs) {
            const places &b = before[d.id], &a = after[d.id], &n = now[d.id];
            if (b.in_file + b.in_temp_archive + b.on_archive_disk == 0)
                continue;
            int count = n.in_file + n.in_temp_archive + (disk_counts ? n.on_archive_disk : 0);
            bool somewhere = count > 0 || n.on_archive_disk > 0;
            bool kept_by_run = a.in_file + a.in_temp_archive + a.on_archive_disk > 0;
            // Right after the failed run a copy it could not delete may
            // still be there: the next run must clear it.
            if (n.in_file > 1)
                bad.push_back("record " + d.id + " is in " + f.name + " " + std::to_string(n.in_file) + " times");
            else if (count > 1 && !failed)
                bad.push_back("record " + d.id + " is held " + std::to_string(count) + " times (file " +
                              std::to_string(n.in_file) + ", QRVFARCH " + std::to_string(n.in_temp_archive) +
                              ", A: " + std::to_string(n.on_archive_disk) + ")");
            else if (!somewhere && (kept_by_run || dg != 1))
                bad.push_back("record " + d.id + " is nowhere");
        }
    }
    std::string nf = check_file(w.data, "notes");
    if (!nf.empty() && !excused)
        bad.push_back("qrvcheck notes: " + first_finding(nf));
    if (!journal) {
        std::set<std::string> before = whole_notes(*r.before, r.ds);
        std::set<std::string> after = whole_notes(*r.after, r.ds);
        std::set<std::string> now = whole_notes(w, r.ds);
        std::string occur_now = read_file(w.data + "occur");
        bool occur_new = occur_now == r.pairs[0].new_data && occur_now != r.pairs[0].old_data;
        for (const std::string &n : before)
            if (!now.count(n) && (after.count(n) || !occur_new))
                bad.push_back("note " + n + " is nowhere whole");
    }
    return bad;
}

// The run said it failed: an exit code other than 0, or errors recorded, or
// the product left locked out with the reason given.
bool said_it_failed(const run_result &res)
{
    return res.exit_code != 0 || contains(res.out, "Errors were recorded") ||
           contains(res.out, "QUORVEN stays locked out") || !contains(res.out, "Process completed");
}

// A run that says nothing about a failure must leave what the run without
// one leaves.
std::vector<std::string> differences(const kind_reference &r, const world &w)
{
    std::vector<std::string> bad;
    std::map<std::string, std::string> want = tree_files(*r.after);
    std::map<std::string, std::string> got = tree_files(w);
    for (const auto &kv : want)
        if (!got.count(kv.first))
            bad.push_back(kv.first + " is missing");
        else if (got[kv.first] != kv.second)
            bad.push_back(kv.first + " differs");
    for (const auto &kv : got)
        if (!want.count(kv.first))
            bad.push_back(kv.first + " is left over");
    return bad;
}

// The run a user starts after the failed one: the same command again.  When
// it stops (exit 2) naming files of an unfinished run, the user follows its
// message: a copy run when only archives wait in QRVFARCH\, otherwise the
// files are moved away and the command run once more.
std::vector<std::string> next_runs(const kind_reference &r, world &w, const std::string &at)
{
    std::vector<std::string> bad;
    run_result again = run_kind_on(r.id, w);
    std::string next = at + "next run: ";
    if (again.exit_code == 2) {
        std::vector<std::string> left = leftovers(w);
        for (const std::string &n : left)
            if (!contains(again.out, n))
                bad.push_back(next + "message does not name " + n);
        if (left.empty() && !contains(again.out, "Unable to") && !contains(again.out, "cannot"))
            bad.push_back(next + "stopped without a reason: " + again.out.substr(0, 300));
        std::vector<std::string> saved = files_in(w.data + "QRVFSAVE");
        saved.erase(std::remove(saved.begin(), saved.end(), "DAYBAR.BAR"), saved.end());
        run_result rerun;
        if (saved.empty() && !files_in(w.data + "QRVFARCH").empty()) {
            next = at + "copy run: ";
            rerun = run_kind_on(COPY_WAITING, w);
        } else {
            std::string away = w.tree->path("moved/");
            for (const char *dir : {"QRVFSAVE/", "QRVFARCH/"}) {
                fs::create_directories(away + dir);
                for (const std::string &n : files_in(w.data + dir))
                    fs::rename(w.data + dir + n, away + dir + n);
            }
            next = at + "run after moving them away: ";
            rerun = run_kind_on(r.id, w);
        }
        if (rerun.exit_code != 0)
            bad.push_back(next + "did not finish (exit " + std::to_string(rerun.exit_code) +
                          "): " + rerun.out.substr(0, 300));
    } else if (r.id == RESTORE_FROM_A && again.exit_code == 5 &&
               !contains(read_file(w.data + "ERRS.TXT"), "Insert error")) {
        // A restore from A: run again reports the records it already merged
        // as duplicates (exit 5, errors recorded).
    } else if (again.exit_code != 0 || !contains(again.out, "Process completed")) {
        bad.push_back(next + "did not finish (exit " + std::to_string(again.exit_code) +
                      "): " + again.out.substr(0, 300));
    } else if (contains(again.out, "Errors were recorded") && r.id != RESTORE_FROM_A) {
        // A restore from A: run again reports the records it already merged
        // as duplicates; any other run has no reason to.
        bad.push_back(next + "recorded errors: " + read_file(w.data + "ERRS.TXT").substr(0, 300));
    }
    if (lock_user_count(w) != 0)
        bad.push_back(next + "lock file not reset");
    for (const char *f : WORK_FILES)
        if (exists(w.data + f))
            bad.push_back(next + "left " + f);
    for (const char *f : {"QRVFAPND.DON", "QRVFSWAP.NEW", "QRVFNDAT.TMP", "QRVFNIDX.TMP", "QRVFBOLD.TMP"})
        if (exists(w.data + f))
            bad.push_back(next + "left " + f);
    if (!leftovers(w).empty())
        bad.push_back(next + "left files in QRVFSAVE or QRVFARCH");
    for (const std::string &b : check_state(r, w, false))
        bad.push_back(next + b);
    return bad;
}

// While a committed replacement is unfinished its files keep findings and
// the product stays locked out until the next run finishes it: the failed
// run's last line must say so.
std::vector<std::string> unfinished_replacement_said(const world &w, const run_result &failed, const std::string &at)
{
    if (!exists(w.data + SWAP_JOURNAL))
        return {};
    std::vector<std::string> lines = lines_of(failed.out);
    std::string last = lines.empty() ? std::string() : lines.back();
    if (last.rfind("run PRUNDEX again to finish replacing ", 0) == 0)
        return {};
    return {at + "left a replacement unfinished, but its last line is \"" + last + "\""};
}

// QRV_FAULT_KEEP=<host dir>: what the run at `setting` left, its output and
// the numbered points of the run without a fault go to <dir>/<setting>/.
void keep_what_is_left(const kind_reference &r, const world &w, const std::string &setting, const std::string &out)
{
    const char *keep = getenv("QRV_FAULT_KEEP");
    if (!keep || !*keep)
        return;
    std::string to = std::string(keep) + "/" + setting + "/";
    std::error_code ec;
    fs::create_directories(to, ec);
    copy_tree(w.tree->root(), to);
    write_file(to + "output.txt", out);
    std::string points;
    for (const traced_call &c : r.calls)
        points += std::to_string(c.n) + " " + c.op + " " + c.path + "\n";
    write_file(to + "points.txt", points);
}

std::vector<std::string> fail_at(const kind_reference &r, const std::string &setting)
{
    std::vector<std::string> bad;
    world w(true);
    copy_tree(r.before->tree->root(), w.tree->root());
    run_result failed = run_kind_on(r.id, w, {{"QRV_FAULT_AT", setting}});
    std::string at = std::string(KINDS[r.id].name) + " fail at " + setting + ": ";
    if (failed.exit_code < 0 || failed.exit_code > 5) {
        bad.push_back(at + "ended with " + std::to_string(failed.exit_code) + ": " + failed.out.substr(0, 300));
        return bad;
    }
    for (const std::string &b : check_state(r, w, true))
        bad.push_back(at + b);
    for (const std::string &b : unfinished_replacement_said(w, failed, at))
        bad.push_back(b);
    keep_what_is_left(r, w, setting, failed.out);
    if (contains(failed.out, "Errors were recorded") && failed.exit_code != 5)
        bad.push_back(at + "errors were recorded, but the exit code is " + std::to_string(failed.exit_code));
    if (failed.exit_code == 0 && said_it_failed(failed))
        bad.push_back(at + "exit code 0 after: " + failed.out.substr(failed.out.size() > 300 ? failed.out.size() - 300 : 0));
    if (!said_it_failed(failed)) {
        for (const std::string &d : differences(r, w))
            bad.push_back(at + "said \"Process completed\" but " + d);
        if (lock_user_count(w) != 0)
            bad.push_back(at + "said \"Process completed\" but left the lock file's user count at " +
                          std::to_string(lock_user_count(w)));
    }
    for (const std::string &b : next_runs(r, w, at))
        bad.push_back(b);
    return bad;
}

// ---------------------------------------------------------------- points

const int PER_KIND = env_int("QRV_FAULT_POINTS", QRV_FAULT_DEFAULT_POINTS);

// `take` of the numbers in v, evenly spread, the first and the last among
// them.
std::vector<int64_t> spread(const std::vector<int64_t> &v, size_t take)
{
    std::vector<int64_t> out;
    size_t n = v.size();
    take = std::min(n, take);
    for (size_t i = 0; i < take; ++i)
        out.push_back(v[take == 1 ? 0 : (n - 1) * i / (take - 1)]);
    return out;
}

// The settings of a sweep over r's calls: `per` evenly spread writes and
// `per` of the other calls (renames, deletes, directories, flushes), by
// turns as a full disk, an I/O error, a disk full from then on and a dying
// disk (every call failing from then on), and `per` reads, by turns failing
// once and from then on; per == 0: every call, each in all four ways, and
// every read both ways.
std::vector<std::string> settings_of(const kind_reference &r, int per)
{
    std::vector<std::string> out;
    std::vector<int64_t> writes, others;
    for (const traced_call &c : r.calls)
        if (may_fail(c))
            (c.op == "write" ? writes : others).push_back(c.n);
    if (per == 0) {
        for (const traced_call &c : r.calls)
            for (const char *how : {":enospc", ":eio", ":from", ":from:eio"})
                if (may_fail(c))
                    out.push_back(std::to_string(c.n) + how);
        for (const traced_call &c : r.reads)
            for (const char *how : {":read", ":read:from"})
                out.push_back(std::to_string(c.n) + how);
        return out;
    }
    std::vector<int64_t> reads;
    for (const traced_call &c : r.reads)
        reads.push_back(c.n);
    int j = 0;
    for (int64_t n : spread(reads, static_cast<size_t>(per)))
        out.push_back(std::to_string(n) + (j++ % 2 ? ":read:from" : ":read"));
    std::set<int64_t> pts;
    for (const std::vector<int64_t> *v : {&writes, &others}) {
        for (int64_t n : spread(*v, static_cast<size_t>(per)))
            pts.insert(n);
    }
    int i = 0;
    for (int64_t k : pts) {
        const char *how = i % 4 == 3 ? ":from:eio" : i % 4 == 2 ? ":from" : i % 2 ? ":eio" : ":enospc";
        out.push_back(std::to_string(k) + how);
        ++i;
    }
    return out;
}

void sweep_kind(kind_id k)
{
    const kind_reference &r = kind_ref(k);
    ASSERT_EQ(r.error, "");
    std::vector<std::string> settings = settings_of(r, PER_KIND);
    const char *only = getenv("QRV_FAULT_ONLY");
    if (only && *only)
        settings = {only};
    size_t failable = std::count_if(r.calls.begin(), r.calls.end(), may_fail);
    printf("%s: %zu failed calls among %zu calls that may fail (%zu points)\n", KINDS[k].name, settings.size(),
           failable, r.calls.size());
    std::vector<std::string> bad;
    for (const std::string &s : settings)
        for (const std::string &b : fail_at(r, s))
            bad.push_back(b);
    std::string shown;
    // The first problems of each point.
    std::string last_point;
    int of_point = 0, points_shown = 0;
    for (const std::string &b : bad) {
        std::string point = b.substr(0, b.find(": "));
        if (point != last_point) {
            last_point = point;
            of_point = 0;
            ++points_shown;
        }
        if (points_shown <= 25 && ++of_point <= 3)
            shown += b + "\n";
    }
    EXPECT_TRUE(bad.empty()) << bad.size() << " problems at " << settings.size() << " points, first:\n" << shown;
}

void PrintTo(const run_kind &k, std::ostream *os) { *os << k.name; }

class FaultDuring : public testing::TestWithParam<run_kind> {};

TEST_P(FaultDuring, NothingIsLostTheRunSaysItFailedAndTheNextRunClearsUp)
{
    sweep_kind(GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultDuring, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<run_kind> &i) { return std::string(i.param.name); });


// ---------------------------------------------------------------- power cuts

// The ways a cut leaves what was not flushed: every write since a file's
// last flush gone or all there but its last, every name change since its
// directory's last flush undone or kept.
const char *const CUT_VARIANTS[] = {"cut:lost:undo", "cut:last:undo", "cut:lost:keep", "cut:last:keep"};

// A power cut at `setting`, then the recovery the docs promise: the same
// command again (following its message as a user would); after it nothing
// may be lost and the checker must find nothing.
std::vector<std::string> cut_at(const kind_reference &r, const std::string &setting)
{
    std::vector<std::string> bad;
    world w(true);
    copy_tree(r.before->tree->root(), w.tree->root());
    run_result cut = run_kind_on(r.id, w, {{"QRV_FAULT_AT", setting}});
    std::string at = std::string(KINDS[r.id].name) + " power cut at " + setting + ": ";
    if (cut.exit_code != 128 + SIGKILL)
        bad.push_back(at + "the run was not cut (exit " + std::to_string(cut.exit_code) + ")");
    keep_what_is_left(r, w, setting, cut.out);
    for (const std::string &b : next_runs(r, w, at))
        bad.push_back(b);
    return bad;
}

// The cuts of a sweep over r's points: `per` evenly spread points and `per`
// of the flushes and renames (where what is flushed changes), by turns in
// each variant; per == 0: every point in every variant.
std::vector<std::string> cuts_of(const kind_reference &r, int per)
{
    std::vector<std::string> out;
    if (per == 0) {
        for (const traced_call &c : r.calls)
            for (const char *v : CUT_VARIANTS)
                out.push_back(std::to_string(c.n) + ":" + v);
        return out;
    }
    std::vector<int64_t> all, turns;
    for (const traced_call &c : r.calls) {
        all.push_back(c.n);
        if (c.op == "sync" || c.op == "rename")
            turns.push_back(c.n);
    }
    std::set<int64_t> pts;
    for (const std::vector<int64_t> *v : {&all, &turns}) {
        size_t n = v->size();
        size_t take = std::min(n, static_cast<size_t>(per));
        for (size_t i = 0; i < take; ++i)
            pts.insert((*v)[take == 1 ? 0 : (n - 1) * i / (take - 1)]);
    }
    int i = 0;
    for (int64_t k : pts)
        out.push_back(std::to_string(k) + ":" + CUT_VARIANTS[i++ % 4]);
    return out;
}

// QRV_SWEEP_ALL=1: every point in every variant; else QRV_CUT_POINTS
// (default QRV_CUT_DEFAULT_POINTS) per kind.
const int CUTS_PER_KIND = getenv("QRV_SWEEP_ALL") && std::string(getenv("QRV_SWEEP_ALL")) == "1"
                              ? 0
                              : env_int("QRV_CUT_POINTS", QRV_CUT_DEFAULT_POINTS);

class PowerCutDuring : public testing::TestWithParam<run_kind> {};

TEST_P(PowerCutDuring, NothingIsLostAndTheSameCommandAgainLeavesNoFinding)
{
    const kind_reference &r = kind_ref(GetParam().id);
    ASSERT_EQ(r.error, "");
    std::vector<std::string> cuts = cuts_of(r, CUTS_PER_KIND);
    const char *only = getenv("QRV_CUT_ONLY");
    if (only && *only)
        cuts = {only};
    printf("%s: %zu power cuts among %zu points\n", GetParam().name, cuts.size(), r.calls.size());
    std::vector<std::string> bad;
    for (const std::string &c : cuts)
        for (const std::string &b : cut_at(r, c))
            bad.push_back(b);
    std::string shown;
    for (size_t i = 0; i < bad.size() && i < 25; ++i)
        shown += bad[i] + "\n";
    EXPECT_TRUE(bad.empty()) << bad.size() << " problems at " << cuts.size() << " cuts, first:\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutDuring, testing::ValuesIn(KINDS),
                         [](const testing::TestParamInfo<run_kind> &i) { return std::string(i.param.name); });


// ---------------------------------------------------------------- one call each

// The call number of the nth counted call `op` on a path ending in `tail`
// (letter case aside) in the run without a failure, or 0.
int64_t call_of(const kind_reference &r, const std::string &op, const std::string &tail, int nth)
{
    std::string t = upper_text(tail);
    for (const traced_call &c : op == "read" ? r.reads : r.calls) {
        std::string p = upper_text(c.path);
        if (c.op == op && p.size() >= t.size() && p.compare(p.size() - t.size(), t.size(), t) == 0 && --nth == 0)
            return c.n;
    }
    return 0;
}

// One chosen point of a kind of run: the nth call `op` on a path ending in
// `tail`, and what happens there (":eio", ":cut:lost:keep", ...).
struct one_case {
    const char *what;
    kind_id kind;
    const char *op, *tail;
    int nth;
    const char *how;
};

// The QRV_FAULT_AT setting of c (a failure when the call is missing).
std::string setting_of(const one_case &c)
{
    const kind_reference &r = kind_ref(c.kind);
    EXPECT_EQ(r.error, "") << c.what;
    int64_t k = call_of(r, c.op, c.tail, c.nth);
    EXPECT_GT(k, 0) << c.what << ": no such call in the run";
    return k > 0 ? std::to_string(k) + c.how : "";
}

void expect_none(const one_case &c, const std::vector<std::string> &bad)
{
    std::string shown;
    for (size_t i = 0; i < bad.size() && i < 5; ++i)
        shown += bad[i] + "\n";
    EXPECT_TRUE(bad.empty()) << c.what << ":\n" << shown;
}

// Each case is a failure that once lost records or notes, committed a
// damaged file or passed for success; the full checks above apply to it,
// and the failed run must have said so.
TEST(OneFailedCall, EachLeavesNothingLostAndIsReported)
{
    const one_case cases[] = {
        {"merge-back: the rename that moves the user's occur aside", MERGE_BACK, "rename", "\\occur", 1, ":eio"},
        {"merge-back: the rename of the new notes index", MERGE_BACK, "rename", "QRVFNIDX.TMP", 1, ":enospc"},
        {"archive run: the delete of the keyword dictionary copy", ARCHIVE_LIST, "delete", "QRVFSAVE\\KEYWORD.D", 1,
         ":eio"},
        {"archive run: the delete of the occur new copy", ARCHIVE_LIST, "delete", "QRVFSAVE\\OCCUR", 1, ":eio"},
        {"archive run: the delete of the occur new index copy", ARCHIVE_LIST, "delete", "QRVFSAVE\\OCCUR.I", 1,
         ":eio"},
        {"copy run: the delete of the append journal", COPY_WAITING, "delete", "QRVFAPND.TMP", 3, ":eio"},
        {"copy run: the delete of the copied keyword archive", COPY_WAITING, "delete", "QRVFARCH\\KEYWORD.ASC", 1,
         ":eio"},
        {"copy run: the delete of the copied notes flat file", COPY_WAITING, "delete", "QRVFARCH\\NOTES.FLT", 1,
         ":eio"},
        {"copy run: the write of the append's done mark", COPY_WAITING, "sync", "QRVFAPND.DON", 1, ":eio"},
        {"restore from A:: a write to the occur index copy", RESTORE_FROM_A, "write", "QRVFSAVE\\OCCUR.I", 3,
         ":enospc"},
        {"merge-back: the 8th write to the notes index copy", MERGE_BACK, "write", "QRVFSAVE\\NOTES.I", 8, ":eio"},
        {"archive run: the bar-graph image", ARCHIVE_LIST, "write", "QRVFSAVE\\DAYBAR.BAR", 2, ":enospc"},
        {"archive run: the list of archives to measure", ARCHIVE_LIST, "write", "QRVFARCH\\QUORDSIZ.TMP", 1,
         ":eio"},
        // The lock-out that keeps the product away, and its reset at the end:
        // a run that could not lock the product out must not start, and one
        // whose reset failed must not pass for a clean run.
        {"archive run: the lock-out written into the lock file", ARCHIVE_LIST, "write", "QUORVEN.LOK", 1, ":eio"},
        {"archive run: the reset of the lock file's user count", ARCHIVE_LIST, "write", "QUORVEN.LOK", 2, ":eio"},
        {"purge run: the reset of the lock file's user count", PURGE_LIST, "write", "QUORVEN.LOK", 2, ":enospc"},
        // Failed reads that once passed for the end of the data: a scan that
        // lost a record, a note or a scratch-pad note cut short, a restore
        // that left notes out.
        {"archive run: a read of the keyword file in its scan", ARCHIVE_LIST, "read", "\\keyword", 2, ":read"},
        {"archive run: a read of the expense file in its scan", ARCHIVE_LIST, "read", "\\expense", 3, ":read"},
        {"archive run: a read of the notes index copy", ARCHIVE_LIST, "read", "QRVFSAVE\\NOTES.I", 5, ":read"},
        {"archive run: a read of the notes copy", ARCHIVE_LIST, "read", "QRVFSAVE\\NOTES", 10, ":read"},
        {"restore from A:: a read of the saved notes index", RESTORE_FROM_A, "read", "QRVFSAVE\\NOTES.I", 3,
         ":read"},
        {"merge-back: reads of the notes flat file from then on", MERGE_BACK, "read", "NOTES.FLT", 1, ":read:from"},
        {"archive run: a read of the occur index for the bar graph", ARCHIVE_LIST, "read", "\\occur.i", 3, ":read"},
    };
    for (const one_case &c : cases) {
        std::string setting = setting_of(c);
        if (setting.empty())
            continue;
        const kind_reference &r = kind_ref(c.kind);
        world w(true);
        copy_tree(r.before->tree->root(), w.tree->root());
        run_result failed = run_kind_on(c.kind, w, {{"QRV_FAULT_AT", setting}});
        EXPECT_TRUE(said_it_failed(failed)) << c.what << ": " << failed.out.substr(0, 300);
        expect_none(c, fail_at(r, setting));
    }
}

// Each case is a cut where PRUNDEX once lost records or notes, or held them
// twice, because something was not on the disk before the step that relied
// on it; the full power-cut checks apply.
TEST(OneCut, WhatACommitReliesOnIsOnTheDiskFirst)
{
    const one_case cases[] = {
        {"archive run: the archive was not flushed before the commit", ARCHIVE_LIST, "rename", "QRVFDATA.TMP", 1,
         ":cut:lost:keep"},
        {"purge run: the kept notes flat file was not flushed before the commit", PURGE_LIST, "rename", "QRVFDATA.TMP",
         1, ":cut:lost:keep"},
        {"purge run: the rebuilt notes file was not flushed before the kept notes flat file went", PURGE_LIST, "sync",
         "QRVFSWAP.TMP", 2, ":cut:lost:keep"},
        {"archive run: a committed job's new copy came back without its journal", ARCHIVE_LIST, "sync",
         "QRVFSWAP.TMP", 2, ":cut:lost:undo"},
        {"merge-back: a merged archive came back without its journal", MERGE_BACK, "sync", "QRVFSWAP.TMP", 3,
         ":cut:lost:undo"},
        {"copy run: a copied archive came back without its append journal", COPY_WAITING, "delete", "QRVFAPND.TMP", 2,
         ":cut:lost:undo"},
    };
    for (const one_case &c : cases) {
        std::string setting = setting_of(c);
        if (!setting.empty())
            expect_none(c, cut_at(kind_ref(c.kind), setting));
    }
}

}  // namespace
