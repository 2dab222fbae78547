// The data and the checks shared by the sweeps over the real PRUNDEX
// program (the kill sweep in crash_test.cpp, the failed-call sweep in
// fault_test.cpp): a data set of occurrences with notes and scratch-pad
// notes (and keywords and expenses for list runs), a copy of it on disk,
// and what a user can find there afterwards.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tools/schema/schema.h"

#ifndef PRUNDEX_BIN
#define PRUNDEX_BIN "prundex"
#endif

namespace sweep {

using namespace harness;
namespace fs = std::filesystem;


inline int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    return end && *end == 0 && n >= 0 ? static_cast<int>(n) : fallback;
}

inline std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

inline bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

// The first finding of a check, and how many there are.
inline std::string first_finding(const std::string &findings)
{
    size_t n = static_cast<size_t>(std::count(findings.begin(), findings.end(), '\n'));
    return findings.substr(0, findings.find('\n')) + (n > 1 ? " (and " + std::to_string(n - 1) + " more)" : "");
}

// ---------------------------------------------------------------- the data

struct note_def {
    std::string name, text;
};

// One record and the unique text that finds it in the data file (by
// `id_field`) or in an archive line.
struct rec_def {
    std::string id;
    record rec;
};

struct file_def {
    std::string name;      // host spelling, as make_data_dir writes it
    const char *id_field;  // field holding rec_def::id
    std::vector<rec_def> recs;
};

struct dataset {
    std::vector<file_def> files;  // OCCUR first
    std::vector<note_def> notes;  // every note, scratch-pad notes among them
};

inline std::string note_name(int i)
{
    char b[16];
    snprintf(b, sizeof b, "N%07d", i);
    return b;
}

// Occurrences every five days from September 1989 to early 1990, so that
// about two thirds lie before the purge date 12/31/89.  Some carry a note
// (one of several blocks every fifth), one "X", one shares its neighbour's
// note, one names a note that does not exist; type "Q" ones never go.
inline dataset make_dataset(int n, bool with_others)
{
    dataset d;
    d.files.push_back({"occur", "text", {}});
    for (int i = 1; i <= n; ++i) {
        rec_def o{"", record("occur")};
        char t[32];
        snprintf(t, sizeof t, "Occ-%03d", i);
        o.id = t;
        o.rec.i32("date", day(1989, 9, 1) + 5 * i);
        o.rec.i32("serial", 36001 + 60 * (i % 10));
        o.rec.i16("ticket", static_cast<int16_t>(i));
        o.rec.i32("endtime", 39601);
        o.rec.text("text", o.id);
        o.rec.text("type", i % 9 == 0 ? "Q" : "A");
        o.rec.byte("bar", 1);
        o.rec.byte("barchar", i % 2 ? 'o' : '*');
        std::string note;
        if (i == 10) {
            note = "X";
        } else if (i == 20) {
            note = note_name(19);
        } else if (i == n - 1) {
            note = note_name(9999);
        } else if (i % 3 != 0) {
            note = note_name(i);
            std::string text = "Note of " + o.id + "\r\n";
            if (i % 5 == 0)
                for (int l = 0; l < 6; ++l)
                    text += std::string(70, static_cast<char>('a' + l)) + " line\r\n";
            d.notes.push_back({note, text});
        }
        o.rec.text("note", note);
        d.files[0].recs.push_back(o);
    }
    if (with_others) {
        // Keywords dated like the occurrences; expenses by the end of their
        // period, an open one (no end) always staying.
        d.files.push_back({"keyword", "category", {}});
        d.files.push_back({"expense", "text", {}});
        for (int i = 1; i <= n / 2; ++i) {
            char t[32];
            snprintf(t, sizeof t, "KW-%03d", i);
            rec_def k{t, record("keyword")};
            k.rec.text("category", t);
            k.rec.i32("date", day(1989, 10, 1) + 7 * i);
            k.rec.i32("serial", i);
            k.rec.i16("ticket", static_cast<int16_t>(i));
            k.rec.text("type", "A");
            d.files[1].recs.push_back(k);
            snprintf(t, sizeof t, "Exp-%03d", i);
            rec_def e{t, record("expense")};
            e.rec.i32("date", day(1989, 10, 1) + 7 * i);
            e.rec.i32("period_end", i % 4 == 0 ? 0 : day(1989, 10, 1) + 7 * i + 6);
            e.rec.i16("ticket", static_cast<int16_t>(i));
            e.rec.text("text", t);
            d.files[2].recs.push_back(e);
        }
    }
    for (int m = 1; m <= 3; ++m) {
        char b[16];
        snprintf(b, sizeof b, "M%07d", m);
        d.notes.push_back({b, "Scratch pad " + std::to_string(m) + "\r\nsecond line\r\n"});
    }
    return d;
}

// ---------------------------------------------------------------- a world

// One copy of the files: data/ (the data directory) and arch/ (drive A:).
// With `list`, the run goes over the list file D:JOBS.LST (occur, keyword,
// expense) instead of the one file OCCUR.
struct world {
    bool list = false;
    std::unique_ptr<temp_tree> tree = std::make_unique<temp_tree>();
    std::string data = tree->path("data/");
    std::string arch = tree->path("arch/");
    std::string lists = tree->path("lists/");

    explicit world(bool list_run) : list(list_run) {}
    std::vector<std::string> args() const
    {
        std::vector<std::string> a = {data, "M", "Y", "A:", "12/31/89", "A", list ? "JOBS" : "OCCUR", "ERRS.TXT"};
        if (list)
            a.push_back("D:");
        return a;
    }
    std::map<std::string, std::string> env() const
    {
        return {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", arch}, {"QRV_DRIVE_D", lists}};
    }
    run_result run_prundex(const std::map<std::string, std::string> &extra = {}) const
    {
        std::map<std::string, std::string> e = env();
        for (const auto &kv : extra)
            e[kv.first] = kv.second;
        return run(PRUNDEX_BIN, args(), nullptr, e);
    }
};

// Makes w's data directory and fills it with ds, with the list D:JOBS.LST
// (occur, keyword, expense).  "" or what failed.
inline std::string fill_world(const dataset &ds, world *w)
{
    if (make_data_dir(w->data.c_str()) != 0)
        return qrv_schema_error();
    fs::create_directories(w->arch);
    fs::create_directories(w->lists);
    write_file(w->lists + "JOBS.LST", "occur\r\nkeyword\r\nexpense\r\n");
    for (const file_def &f : ds.files) {
        std::vector<record> recs;
        for (const rec_def &d : f.recs)
            recs.push_back(d.rec);
        if (insert_records(w->data, f.name, recs) != 0)
            return "cannot fill " + f.name;
    }
    for (const note_def &n : ds.notes)
        write_note(w->data, n.name, n.text);
    return "";
}

// After an archive run on w: its archives wait in QRVFARCH\, as an archive
// run whose disk had no room leaves them before its merge-back.
inline void archives_to_qrvfarch(const world &w);

inline void copy_tree(const std::string &from_root, const std::string &to_root)
{
    std::error_code ec;
    fs::copy(from_root, to_root, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
}

inline std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline void archives_to_qrvfarch(const world &w)
{
    fs::create_directories(w.data + "QRVFARCH");
    for (const std::string &n : files_in(w.arch))
        fs::rename(w.arch + n, w.data + "QRVFARCH/" + n);
}

// Files of an unfinished run that the next run must not overwrite.
inline std::vector<std::string> leftovers(const world &w)
{
    std::vector<std::string> out;
    for (const std::string &n : files_in(w.data + "QRVFSAVE"))
        if (n != "DAYBAR.BAR")
            out.push_back(n);
    for (const std::string &n : files_in(w.data + "QRVFARCH"))
        out.push_back(n);
    return out;
}

// Whole entries of a notes flat file: name -> text without its end mark.
inline std::map<std::string, std::string> flat_entries(const std::string &bytes)
{
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t eol = bytes.find('\n', pos);
        if (eol == std::string::npos)
            break;
        std::string name = trimmed(bytes.substr(pos, eol - pos));
        pos = eol + 1;
        size_t mark = bytes.find('\x02', pos);
        if (mark == std::string::npos)
            break;  // torn last entry
        out[name] = bytes.substr(pos, mark - pos);
        size_t next = bytes.find('\n', mark);
        pos = next == std::string::npos ? bytes.size() : next + 1;
    }
    return out;
}

inline int16_t lock_user_count(const world &w)
{
    std::string lok = read_file(w.data + "QUORVEN.LOK");
    return lok.size() >= 4 ? static_cast<int16_t>(static_cast<unsigned char>(lok[2]) |
                                                  (static_cast<unsigned char>(lok[3]) << 8))
                           : -99;
}

struct traced_call {
    int64_t n = 0;
    std::string op, path;
};

// The points a QRV_FAULT_TRACE (or QRV_CRASH_TRACE) file lists, one
// "N OP PATH" line each.
inline void read_trace(const std::string &path, std::vector<traced_call> *calls)
{
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        traced_call c;
        std::istringstream ls(line);
        ls >> c.n >> c.op;
        std::getline(ls, c.path);
        if (!c.path.empty() && c.path[0] == ' ')
            c.path.erase(0, 1);
        calls->push_back(c);
    }
}

// Whether QRV_FAULT_AT=N can fail the point: opens and closes are points
// that never fail.
inline bool may_fail(const traced_call &c) { return c.op != "open" && c.op != "close"; }

inline std::string upper_text(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// A data file's pair as the user had it and as the uninterrupted run left it.
struct pair_bytes {
    std::string old_data, old_index, new_data, new_index;
};

// Files PRUNDEX keeps in the data directory while it replaces a data file's
// pair; while the journal is there, the next run finishes the replacement
// before anything else, and the product stays locked out until it has.
inline const char *const SWAP_JOURNAL = "QRVFSWAP.TMP";
inline const char *const WORK_FILES[] = {"QRVFSWAP.TMP", "QRVFAPND.TMP", "QRVFDATA.TMP", "QRVFINDX.TMP",
                                  "QRVFDOLD.TMP", "QRVFIOLD.TMP"};

}  // namespace sweep
