// CARDLIN against SQLite on the same generated list of people.
//
//   bench_cardlin [--single] [LINES] [WORKDIR]   (defaults 100000 and /tmp)
//
// The list: most lines without a namekey (the key is derived from last and
// first name; names repeat, so the unique-key loop runs), one line in twenty
// with a namekey of its own, every line with a category.  CARDLIN loads it
// into a directory made by make_data_dir.  SQLite does the same work per
// line: the look-ups of the key and the ticket, and the three inserts (card,
// occurrence, keyword) into tables with the same keys and indexes, once with
// a commit per line (synchronous=OFF) in the default rollback-journal mode
// and in WAL mode, and once in one transaction.  The WAL setting is the fair
// peer of the shared load: each line is visible to other processes at once
// and nothing is flushed, as with the shared handle.
//
// Each load runs in a child process so that its peak memory (maxrss) is its
// own; a child that does nothing gives the baseline.  A second, smaller run
// (a tenth of the lines) shows whether the peak grows with the input;
// --single leaves it out.
// This harness measures processes, so it calls fork/wait4 itself rather than
// going through platform/.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

// What one child run gave. A status of -1 stands until a normal exit is seen, so it also covers a
// failed fork and a child ended by a signal.
struct result {
    double seconds = 0;
    long maxrss_kb = 0;
    int status = -1;
};

// Runs fn in a child; wall time and the child's peak memory.
template <class F>
result in_child(F fn) {
    result r;
    std::fflush(nullptr);  // or the child prints the parent's pending output again
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int rc = fn();
        // _exit runs no exit handlers and flushes no streams, so the child's own output must be
        // written out first.
        std::fflush(nullptr);
        _exit(rc);
    }
    int st = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest peak among
    // all children so far and hide a smaller later run.
    if (pid > 0 && wait4(pid, &st, 0, &ru) == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.maxrss_kb = ru.ru_maxrss;
    }
    // The time covers fork, the whole run and the child's exit, for every contender alike.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

// Writes the list and answers its path, or an empty string when the file cannot be opened. The
// seed is fixed, so repeated runs of one build load the same people.
std::string make_csv(const std::string& path, long lines) {
    std::mt19937 rng(4711);
    const char* syl[] = {"ka", "lo", "mi", "nu", "sa", "te", "vo", "ri", "an", "el", "or", "ul", "ba", "de", "fi", "go"};
    // Joins random two-letter syllables and capitalises the first letter: "ka", "lo", "mi" give
    // "Kalomi". `parts` must be at least 1, as w[0] is written.
    auto word = [&](int parts) {
        std::string w;
        for (int i = 0; i < parts; i++) w += syl[rng() % 16];
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        return w;
    };
    std::vector<std::string> last, first;
    // 3000 last names of 4 or 6 letters and 60 first names of 2 or 4 letters. At 100000 lines many
    // pairs repeat, which makes derived keys collide.
    for (int i = 0; i < 3000; i++) last.push_back(word(2 + static_cast<int>(rng() % 2)));
    for (int i = 0; i < 60; i++) first.push_back(word(1 + static_cast<int>(rng() % 2)));
    const char* cats[] = {"client", "supplier", "press", "friend", "staff"};
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "";
    std::fprintf(f, "namekey,lastname,firstname,companyname,category,address1,city,zip,businessphone\n");
    for (long i = 0; i < lines; i++) {
        std::string nk = (i % 20 == 0) ? "N" + std::to_string(i) : "";
        const std::string& ln = last[rng() % last.size()];
        const std::string& fn = first[rng() % first.size()];
        // The address is quoted because it contains a comma; the field splitter must keep it as
        // one field.
        std::fprintf(f, "%s,%s,%s,%s Ltd,%s,\"%u Main Street, Apt %u\",Oslo,%05u,555-%04u\n", nk.c_str(),
                     ln.c_str(), fn.c_str(), ln.c_str(), cats[rng() % 5], static_cast<unsigned>(rng() % 999),
                     static_cast<unsigned>(rng() % 9), static_cast<unsigned>(rng() % 99999),
                     static_cast<unsigned>(rng() % 9999));
    }
    std::fclose(f);
    return path;
}

// Runs inside a child, so sending stdout to /dev/null silences the loader without touching the
// parent's report. 100 and 101 tell a failed set-up.
int run_cardlin(const std::string& csv, const std::string& dir, bool exclusive) {
    if (make_data_dir(dir.c_str()) != 0) return 100;
    if (!std::freopen("/dev/null", "w", stdout)) return 101;
    const char* argv[] = {"cardlin", "--exclusive", csv.c_str(), dir.c_str(), ",", "NULL", "NULL", "n"};
    if (exclusive) return cardlin_main(8, argv);
    // Without the option the program name moves to slot 1 and the array is passed from there, one
    // entry shorter: "cardlin", the list, the directory and the four remaining words.
    argv[1] = "cardlin";
    return cardlin_main(7, argv + 1);
}

// ---- SQLite doing the loader's work -------------------------------------------

struct lite {
    sqlite3* db = nullptr;
    sqlite3_stmt *find_card = nullptr, *find_occ = nullptr, *ins_card = nullptr, *ins_occ = nullptr,
                 *ins_kw = nullptr;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool prepare(lite& L, bool wal) {
    if (wal && !exec(L.db, "PRAGMA journal_mode=WAL")) return false;
    const char* schema =
        "PRAGMA synchronous=OFF;"
        "CREATE TABLE directry(namekey TEXT, fullname TEXT, companykey TEXT, companyname TEXT, category TEXT,"
        " address1 TEXT, city TEXT, zip TEXT, businessphone TEXT);"
        "CREATE INDEX dir0 ON directry(namekey);"
        "CREATE INDEX dir1 ON directry(companykey, namekey);"
        "CREATE TABLE occur(date INT, serial INT, ticket INT, text TEXT, namekey TEXT, type TEXT, category TEXT);"
        "CREATE INDEX occ0 ON occur(date, serial, ticket);"
        "CREATE INDEX occ1 ON occur(type, date, serial);"
        "CREATE INDEX occ2 ON occur(namekey);"
        "CREATE TABLE keyword(category TEXT, date INT, serial INT, ticket INT, type TEXT);"
        "CREATE INDEX kw0 ON keyword(category, date, serial, ticket);"
        "CREATE INDEX kw1 ON keyword(date, serial, ticket);";
    if (!exec(L.db, schema)) return false;
    return sqlite3_prepare_v2(L.db, "SELECT 1 FROM directry WHERE namekey=?", -1, &L.find_card, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(L.db, "SELECT 1 FROM occur WHERE date=? AND serial=? AND ticket=?", -1, &L.find_occ,
                              nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(L.db, "INSERT INTO directry VALUES(?,?,?,?,?,?,?,?,?)", -1, &L.ins_card, nullptr) ==
               SQLITE_OK &&
           sqlite3_prepare_v2(L.db, "INSERT INTO occur VALUES(?,?,?,?,?,?,?)", -1, &L.ins_occ, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(L.db, "INSERT INTO keyword VALUES(?,?,?,?,?)", -1, &L.ins_kw, nullptr) == SQLITE_OK;
}

bool card_exists(lite& L, const std::string& key) {
    // The last call may have left the statement on a row, and SQLite refuses new bindings until it
    // is reset.
    sqlite3_reset(L.find_card);
    sqlite3_bind_text(L.find_card, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(L.find_card) == SQLITE_ROW;
}

int run_sqlite(const std::string& csv, const std::string& dbpath, bool one_transaction, bool wal) {
    fs::remove(dbpath);
    fs::remove(dbpath + "-wal");
    fs::remove(dbpath + "-shm");
    lite L;
    if (sqlite3_open(dbpath.c_str(), &L.db) != SQLITE_OK || !prepare(L, wal)) return 102;
    FILE* in = std::fopen(csv.c_str(), "r");
    if (!in) return 103;
    std::string line;
    std::vector<std::string> v;
    read_line(in, &line);  // header
    if (one_transaction) exec(L.db, "BEGIN");
    int32_t serial = 0;
    int ticket = 1;
    while (read_line(in, &line) == 1) {
        cut_line(&line);
        split_fields(line.data(), line.size(), ',', &v);
        v.resize(9);
        if (!one_transaction) exec(L.db, "BEGIN");
        std::string key = v[0];
        bool exists = !key.empty() && card_exists(L, key);
        if (key.empty()) {
            key = v[1] + (v[1].empty() ? "" : " ") + v[2];
            if (key.size() > 10) key.resize(10);
        }
        for (char& c : key) c = static_cast<char>(key_upper(static_cast<unsigned char>(c)));
        while (!key.empty() && key.back() == ' ') key.pop_back();
        for (int tries = 0; !exists && tries < KEY_CANDIDATES_MAX && card_exists(L, key); tries++)
            next_key_candidate(&key);
        std::string full = v[2] + " " + v[1];
        std::string cat = v[4];
        for (char& c : cat) c = static_cast<char>(key_upper(static_cast<unsigned char>(c)));
        sqlite3_reset(L.ins_card);
        const std::string vals[9] = {key, full, key, v[3], cat, v[5], v[6], v[7], v[8]};
        for (int i = 0; i < 9; i++) sqlite3_bind_text(L.ins_card, i + 1, vals[i].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(L.ins_card) != SQLITE_DONE) return 104;
        // The ticket look-up, as the loader makes sure its occurrence key is free.
        sqlite3_reset(L.find_occ);
        sqlite3_bind_int(L.find_occ, 1, 0);
        sqlite3_bind_int(L.find_occ, 2, serial);
        sqlite3_bind_int(L.find_occ, 3, ticket);
        sqlite3_step(L.find_occ);
        sqlite3_reset(L.ins_occ);
        sqlite3_bind_int(L.ins_occ, 1, 0);
        sqlite3_bind_int(L.ins_occ, 2, serial);
        sqlite3_bind_int(L.ins_occ, 3, ticket);
        sqlite3_bind_text(L.ins_occ, 4, full.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(L.ins_occ, 5, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(L.ins_occ, 6, "Q ", -1, SQLITE_STATIC);
        sqlite3_bind_text(L.ins_occ, 7, cat.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(L.ins_occ) != SQLITE_DONE) return 105;
        sqlite3_reset(L.ins_kw);
        sqlite3_bind_text(L.ins_kw, 1, cat.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(L.ins_kw, 2, 0);
        sqlite3_bind_int(L.ins_kw, 3, serial);
        sqlite3_bind_int(L.ins_kw, 4, ticket);
        sqlite3_bind_text(L.ins_kw, 5, "Q ", -1, SQLITE_STATIC);
        if (sqlite3_step(L.ins_kw) != SQLITE_DONE) return 106;
        if (!one_transaction) exec(L.db, "COMMIT");
        serial++;
        ticket++;
    }
    if (one_transaction) exec(L.db, "COMMIT");
    std::fclose(in);
    for (sqlite3_stmt* s : {L.find_card, L.find_occ, L.ins_card, L.ins_occ, L.ins_kw}) sqlite3_finalize(s);
    sqlite3_close(L.db);
    return 0;
}

// Number of whole slots in a file, or -1 when its size cannot be read. The division drops a
// remainder: 1000 bytes at 300 a slot give 3.
long count_slots(const std::string& path, int slot_bytes) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<long>(n / static_cast<uintmax_t>(slot_bytes));
}

// A base of 0 suppresses the comparison, as for the cardlin row itself. Otherwise the ratio is
// this run's time over cardlin's: 3.0 s against 1.5 s prints 2.00, meaning cardlin was twice as
// fast.
void report(const char* what, long lines, const result& r, double base_seconds) {
    double lps = r.seconds > 0 ? lines / r.seconds : 0;
    std::printf("%-34s %8ld lines %8.2f s %10.0f lines/s  peak %7ld KiB", what, lines, r.seconds, lps,
                r.maxrss_kb);
    if (base_seconds > 0 && r.seconds > 0)
        std::printf("  cardlin speed / this = %.2f", base_seconds > 0 ? r.seconds / base_seconds : 0.0);
    if (r.status != 0) std::printf("  (exit %d)", r.status);
    std::printf("\n");
}

// Each size works in a directory of its own under WORKDIR, so that two
// runs at once (two sizes side by side) do not load into each other's files.
void one_size(long lines, const std::string& work) {
    std::string place = work + "/bench_cardlinXXXXXX";
    if (!mkdtemp(place.data())) {
        std::printf("bench_cardlin: cannot make a directory in %s\n", work.c_str());
        return;
    }
    std::string csv = make_csv(place + "/bench_cardlin.csv", lines);
    std::string dir = place + "/bench_cardlin_dir";
    std::string db = place + "/bench_cardlin.sqlite";
    fs::remove_all(dir);
    result c = in_child([&] { return run_cardlin(csv, dir, false); });
    long cards = count_slots(dir + "/directry", qrv_schema_find("directry")->record_bytes + 1);
    report("cardlin", lines, c, 0);
    fs::remove_all(dir);
    result x = in_child([&] { return run_cardlin(csv, dir, true); });
    report("cardlin --exclusive", lines, x, c.seconds);
    result s1 = in_child([&] { return run_sqlite(csv, db, false, false); });
    report("sqlite, commit per line, sync OFF", lines, s1, c.seconds);
    result s3 = in_child([&] { return run_sqlite(csv, db, false, true); });
    report("sqlite, per line, WAL, sync OFF", lines, s3, c.seconds);
    result s2 = in_child([&] { return run_sqlite(csv, db, true, false); });
    report("sqlite, one transaction", lines, s2, c.seconds);
    std::printf("  cards written by cardlin: %ld of %ld lines\n", cards, lines);
    // Ratios of speed: ours over the best peer of the same kind.
    double per_line_best = std::min(s1.seconds, s3.seconds), best = std::min(per_line_best, s2.seconds);
    std::printf("  shared / best per-line sqlite %.2f   --exclusive / best sqlite %.2f   "
                "--exclusive peak / sqlite one transaction peak %.2f\n",
                per_line_best / c.seconds, best / x.seconds,
                s2.maxrss_kb > 0 ? static_cast<double>(x.maxrss_kb) / static_cast<double>(s2.maxrss_kb) : 0.0);
    fs::remove_all(place);
}

}  // namespace

int main(int argc, char** argv) {
    bool single = false;
    if (argc > 1 && std::strcmp(argv[1], "--single") == 0) {
        single = true;
        argv++;
        argc--;
    }
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: bench_cardlin [--single] [LINES] [WORKDIR]   (defaults 100000, /tmp)\n"
                    "Loads LINES/10 and then LINES generated lines (--single: LINES only) with\n"
                    "CARDLIN shared and --exclusive and with SQLite doing the same work, a commit\n"
                    "per line (rollback journal and WAL, synchronous=OFF) and in one transaction;\n"
                    "prints lines per second, peak memory and ours over the best peer.\n");
        return 0;
    }
    long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    std::string work = argc > 2 ? argv[2] : "/tmp";
    if (lines < 10) lines = 10;
    result base = in_child([] { return 0; });
    std::printf("baseline child: peak %ld KiB\n", base.maxrss_kb);
    if (!single) one_size(lines / 10, work);
    one_size(lines, work);
    return 0;
}
