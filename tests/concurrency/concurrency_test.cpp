// Several programs writing one data directory at once: workers (conc_worker)
// inserting, updating and deleting occurrences, keywords and notes, and two
// CARDLIN loads of the sample list, all started together.  Afterwards every
// file must pass qrv_check, every change a worker logged as done must be in
// the files exactly as logged (the logs are replayed into a model), no
// change may have been refused, and the two loads must leave the counts that
// two loads one after the other leave.
//
// QRV_CONC_DIRS=DIR1:DIR2:... gives the data directory as each process sees
// it: process k (workers first, then the two loads) works through DIR(k mod
// n).  All of them must name one directory (say, two mounts of one network
// volume); the test makes its files afresh through DIR1 and checks through
// DIR1.  Unset: a scratch directory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/le.h"
#include "engine/torva.h"
#include "layer/layer.h"
#include "tests/support/support.h"
#include "tools/qrvcheck/check.h"
#include "tools/schema/schema.h"

extern char** environ;

namespace {

const int kOpsPerWorker = 250;

std::string with_slash(std::string d) {
    if (d.empty() || d.back() != '/')
        d += '/';
    return d;
}

std::vector<std::string> dirs_from_env(const std::string& fallback) {
    std::vector<std::string> dirs;
    const char* env = std::getenv("QRV_CONC_DIRS");
    if (env != nullptr) {
        std::stringstream in(env);
        std::string d;
        while (std::getline(in, d, ':'))
            if (!d.empty())
                dirs.push_back(with_slash(d));
    }
    if (dirs.empty())
        dirs.push_back(with_slash(fallback));
    return dirs;
}

// Starts argv with standard output (and error) to out; the pid or -1.
pid_t start(const std::vector<std::string>& argv, const std::string& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int finish(pid_t pid) {
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string text(const unsigned char* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0)
        n++;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Every active record of a data file, in physical order (the whole user data).
std::vector<std::vector<unsigned char>> records(const std::string& path) {
    std::vector<std::vector<unsigned char>> out;
    dbfile* db = dopen(path.c_str(), "r");
    if (db == nullptr)
        return out;
    std::vector<unsigned char> buf(512);
    for (int32_t r = dfind(buf.data(), db); r >= 0; r = dfindn(buf.data(), db))
        out.push_back(buf);
    dclose(db);
    return out;
}

// What the workers' logs say the files hold.
struct model {
    std::map<std::pair<int, int32_t>, std::string> occ;  // (worker, serial) -> "ticket type category note text"
    std::multiset<std::string> kw;                       // "worker category serial ticket type"
    std::map<std::string, std::string> notes;            // name -> lines joined by |
    std::vector<std::string> failures;
};

void replay(int worker, const std::string& log, model* m) {
    std::stringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream w(line);
        std::string what, how;
        w >> what >> how;
        if (what == "fail") {
            m->failures.push_back("worker " + std::to_string(worker) + ": " + line);
        } else if (what == "occ" && how == "put") {
            int32_t serial = 0;
            w >> serial;
            std::string rest;
            std::getline(w, rest);
            m->occ[{worker, serial}] = rest.substr(1);
        } else if (what == "occ" && how == "del") {
            int32_t serial = 0;
            w >> serial;
            m->occ.erase({worker, serial});
        } else if (what == "kw") {
            std::string cat, serial, ticket, type;
            w >> cat >> serial >> ticket;
            std::string key = std::to_string(worker) + " " + cat + " " + serial + " " + ticket;
            if (how == "put") {
                w >> type;
                m->kw.insert(key + " " + type);
            } else {
                // The one put with this key, whatever its type.
                for (auto it = m->kw.begin(); it != m->kw.end(); ++it)
                    if (it->compare(0, key.size() + 1, key + " ") == 0) {
                        m->kw.erase(it);
                        break;
                    }
            }
        } else if (what == "note") {
            std::string name, lines;
            w >> name >> lines;
            if (how == "put")
                m->notes[name] = lines;
            else
                m->notes.erase(name);
        }
    }
}

// The note's text as the layer reads it back, lines joined by |; "?" when
// the note is missing.
std::string read_note(recfile* notes, const std::string& name) {
    notestream* s = note_open(name.c_str(), "R", notes);
    if (s == nullptr)
        return "?";
    std::string joined;
    char line[1024];
    while (note_gets(line, static_cast<int>(sizeof line) - 1, s) != nullptr) {
        std::string l = line;
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        joined += (joined.empty() ? "" : "|") + l;
    }
    note_close(s);
    return joined;
}

struct load_counts {
    size_t cards = 0, occurrences = 0, keywords = 0;
};

// What CARDLIN left: cards, and the occurrences and keywords dated 0 (the
// workers date theirs 60001 and up).
load_counts count_loaded(const std::string& dir) {
    load_counts c;
    c.cards = records(dir + "directry").size();
    for (const auto& r : records(dir + "occur"))
        if (le_get32(r.data() + 2) == 0)
            c.occurrences++;
    for (const auto& r : records(dir + "keyword"))
        if (le_get32(r.data() + 16) == 0)
            c.keywords++;
    return c;
}

class Concurrency : public ::testing::TestWithParam<int> {};

TEST_P(Concurrency, WritersAtOnceLoseNothingAndCorruptNothing) {
    const int workers = GetParam();
    qrvtest::TempDir scratch, logs, reference;
    ASSERT_FALSE(scratch.path.empty());
    const std::vector<std::string> dirs = dirs_from_env(scratch.path);
    const std::string dir = dirs[0];
    ASSERT_EQ(make_data_dir(dir.c_str()), 0) << qrv_schema_error();

    // The counts two loads leave one after the other.
    const std::string ref = with_slash(reference.path);
    ASSERT_EQ(make_data_dir(ref.c_str()), 0);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(finish(start({CARDLIN_BIN, CARDLIN_SAMPLE, ref, ",", "NULL", "NULL", "N"}, logs.at("ref.out"))), 0);
    const load_counts want = count_loaded(ref);
    ASSERT_GT(want.cards, 0u);

    std::vector<pid_t> pids;
    int k = 0;
    for (int w = 1; w <= workers; w++, k++) {
        std::string wd = dirs[static_cast<size_t>(k) % dirs.size()];
        pids.push_back(start({WORKER_BIN, std::to_string(w), std::to_string(kOpsPerWorker),
                              std::to_string(1000 * workers + w), wd, logs.at("w" + std::to_string(w) + ".log")},
                             logs.at("w" + std::to_string(w) + ".out")));
    }
    for (int l = 1; l <= 2; l++, k++) {
        std::string ld = dirs[static_cast<size_t>(k) % dirs.size()];
        pids.push_back(start({CARDLIN_BIN, CARDLIN_SAMPLE, ld, ",", "NULL", "NULL", "N"},
                             logs.at("load" + std::to_string(l) + ".out")));
    }
    for (size_t i = 0; i < pids.size(); i++) {
        ASSERT_GT(pids[i], 0) << "process " << i << " did not start";
        int code = finish(pids[i]);
        std::string name = i < static_cast<size_t>(workers) ? "w" + std::to_string(i + 1)
                                                            : "load" + std::to_string(i + 1 - workers);
        EXPECT_EQ(code, 0) << name << " said:\n" << slurp(logs.at(name + ".out"));
    }

    for (const char* f : {"directry", "occur", "keyword", "notes", "expense"}) {
        std::vector<std::string> findings;
        EXPECT_EQ(qrv_check((dir + f).c_str(), &findings), 0) << f << ": " << (findings.empty() ? "" : findings[0]);
    }

    model m;
    for (int w = 1; w <= workers; w++)
        replay(w, slurp(logs.at("w" + std::to_string(w) + ".log")), &m);
    EXPECT_TRUE(m.failures.empty()) << m.failures.size() << " refused, first: " << m.failures[0];

    // Occurrences and keywords of the workers, as the files hold them.
    std::map<std::pair<int, int32_t>, std::string> occ;
    for (const auto& r : records(dir + "occur")) {
        int32_t date = le_get32(r.data() + 2);
        if (date <= 60000)
            continue;
        std::pair<int, int32_t> key{date - 60000, le_get32(r.data() + 6)};
        std::string note = text(r.data() + 85, 9);
        std::string value = std::to_string(le_get16(r.data() + 10)) + " " + text(r.data() + 58, 3) + " " +
                            text(r.data() + 68, 16) + " " + (note.empty() ? "-" : note) + " " + text(r.data() + 16, 31);
        EXPECT_TRUE(occ.emplace(key, value).second) << "worker " << key.first << " serial " << key.second << " twice";
    }
    std::multiset<std::string> kw;
    for (const auto& r : records(dir + "keyword")) {
        int32_t date = le_get32(r.data() + 16);
        if (date <= 60000)
            continue;
        kw.insert(std::to_string(date - 60000) + " " + text(r.data(), 16) + " " + std::to_string(le_get32(r.data() + 20)) +
                  " " + std::to_string(le_get16(r.data() + 24)) + " " + text(r.data() + 26, 3));
    }
    EXPECT_EQ(occ.size(), m.occ.size());
    for (const auto& e : m.occ) {
        auto it = occ.find(e.first);
        if (it == occ.end())
            ADD_FAILURE() << "worker " << e.first.first << " serial " << e.first.second << " missing: " << e.second;
        else
            EXPECT_EQ(it->second, e.second) << "worker " << e.first.first << " serial " << e.first.second;
    }
    EXPECT_EQ(kw, m.kw);

    // Notes: each logged one reads back as logged, and no other of theirs is left.
    recfile notes;
    unsigned char notebuf[300];
    notes.name = "notes";
    notes.buffer = notebuf;
    notes.mode = "r";
    notes.dir = dir.c_str();
    network_mode = 0;
    ASSERT_EQ(reccmd('o', &notes, 0), 0);
    for (const auto& n : m.notes)
        EXPECT_EQ(read_note(&notes, n.first), n.second) << n.first;
    reccmd('c', &notes, 0);
    std::set<std::string> names;
    for (const auto& r : records(dir + "notes"))
        names.insert(text(r.data(), 10));
    std::set<std::string> want_names;
    for (const auto& n : m.notes)
        want_names.insert(n.first);
    EXPECT_EQ(names, want_names);

    // Each load marked the directory while it ran and took only its own
    // mark away (a load that found the other's would have refused).
    EXPECT_TRUE(load_marks_in(dir).empty()) << load_marks_in(dir).front().leaf;

    // The two loads at once leave what two loads one after the other leave.
    load_counts got = count_loaded(dir);
    EXPECT_EQ(got.cards, want.cards);
    EXPECT_EQ(got.occurrences, want.occurrences);
    EXPECT_EQ(got.keywords, want.keywords);
}

INSTANTIATE_TEST_SUITE_P(Processes, Concurrency, ::testing::Values(2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Workers"; });

}  // namespace
