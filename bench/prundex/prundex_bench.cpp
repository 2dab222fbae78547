// prundex_bench: an archive run (mode Y) over an occurrence file of N
// records, about half of them older than the purge date, timed as the user
// runs it (the prundex program, output to /dev/null); then the same job
// with SQLite: the older rows written to a CSV file, deleted, and the table
// rebuilt with its indexes.  Each job runs in a child process of its own,
// so its peak memory (maximum resident set) is its own.
//
// With --notes each size runs twice: without notes, then with a note on
// every 5th occurrence as qrvdemo makes them (the note's text in the notes
// file, its name in the record), the peers' rows carrying the same text in
// their note column; the with/without ratio of each contender follows.
// --syscalls counts PRUNDEX's system calls (strace -c -f) of each run.
//
//   prundex_bench [--notes] [--syscalls] [N ...]      default: 100000 1000000
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>
#ifdef QRV_HAVE_BDB
#include <db.h>
#endif

namespace {

// What one timed job yields. The status is the exit code, or -1 when the child did not exit by
// itself, for instance when a signal ended it.
struct job_result {
    double seconds = 0;
    long peak_kb = 0;
    int status = -1;
};

// Runs argv with stdin and stdout on /dev/null and the given environment.
job_result run_child(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    job_result r;
    // The clock starts before fork and stops after wait4, so the seconds include starting and
    // ending the process, not just its work.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        // putenv keeps the pointer it is given instead of copying the text, so each entry gets its
        // own copy, which lasts until execv replaces the process image. The parent's environment
        // does not change.
        for (const std::string &e : env)
            putenv(const_cast<char *>(strdup(e.c_str())));
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        // execv needs a null pointer at the end of the list. It does no PATH search, so argv[0]
        // has to be a path to the program.
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 reaches the caller as a nonzero status.
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    // wait4 gives the resource usage of this one child; getrusage for children would give the
    // largest peak among those waited for so far.
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peak_kb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The occurrence table as a relational table, with the file's three
// indexes: (date, serial, ticket), (type, date, serial), (namekey).
const char *const schema_sql =
    "CREATE TABLE occur(bar INT, private INT, date INT, serial INT, ticket INT, endtime INT,"
    " text TEXT, namekey TEXT, type TEXT, category TEXT, barchar TEXT, note TEXT);";
// Kept apart from the table so that make_sqlite can load the rows first and index them afterwards,
// and sqlite_job can run the same text again after its rebuild.
const char *const index_sql =
    "CREATE INDEX occur_key ON occur(date, serial, ticket);"
    "CREATE INDEX occur_type ON occur(type, date, serial);"
    "CREATE INDEX occur_name ON occur(namekey);";

// Takes several statements separated by semicolons and stops at the first that fails. The message
// is allocated by SQLite and has to be released with sqlite3_free.
bool exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        fprintf(stderr, "sqlite: %s\n", err ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// The text qrvdemo gives a note (its title there varies; the length is
// about the same).
const char *const note_text = "Note for Budget Review\r\nBring the papers.\r\n";

bool has_note(long i, long notes_every)
{
    return notes_every > 0 && i % notes_every == 0;
}

// Same spread as qrvdemo: dates from 1 January 1988 to 31 December 1991.
bool make_sqlite(const std::string &path, long n, long notes_every)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL;");
    bool ok = exec(db, schema_sql) && exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO occur VALUES(1,0,?,?,?,?,?,'',?,'WORK','o',?)", -1, &st, nullptr);
    uint32_t seed = 1;
    const int first = 64665, last = 66125;  // day numbers of 1/1/1988 and 12/31/1991
    for (long i = 0; ok && i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        int date = first + static_cast<int>(((seed >> 8) & 0xffffff) % static_cast<uint32_t>(last - first + 1));
        sqlite3_bind_int(st, 1, date);
        sqlite3_bind_int(st, 2, 28801 + static_cast<int>(i % 1000) * 30);
        sqlite3_bind_int(st, 3, static_cast<int>(i % 30000 + 1));
        sqlite3_bind_int(st, 4, 30601);
        sqlite3_bind_text(st, 5, "Budget Review", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 6, i % 25 == 0 ? "Q" : "A", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, has_note(i, notes_every) ? note_text : "X", -1, SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && exec(db, "COMMIT") && exec(db, index_sql);
    sqlite3_close(db);
    return ok;
}

// The timed SQLite job, in a child process.
int sqlite_job(const std::string &path, const std::string &csv_path, int purge_day)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return 1;
    // The synchronous setting belongs to the connection, not to the database file, so it is made
    // again here.
    exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL;");
    FILE *csv = fopen(csv_path.c_str(), "wb");
    if (!csv)
        return 1;
    fputs("bar,private,date,serial,ticket,endtime,text,namekey,type,category,barchar,note\r\n", csv);
    if (!exec(db, "BEGIN"))
        return 1;
    sqlite3_stmt *st = nullptr;
    // The CREATE TABLE below negates this same condition, so a row goes either to the CSV file or
    // to the new table. Change both together, and the test in bdb_job with them, or the jobs no
    // longer compare.
    sqlite3_prepare_v2(db, "SELECT * FROM occur WHERE date < ?1 AND type NOT IN ('Q','F')", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, purge_day);
    long archived = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 12; ++c) {
            // Integers are converted to text here, and an SQL NULL comes back as a null pointer,
            // written as an empty field. Fields are not quoted; the values from make_sqlite hold
            // no commas.
            const unsigned char *v = sqlite3_column_text(st, c);
            fputs(v ? reinterpret_cast<const char *>(v) : "", csv);
            fputc(c < 11 ? ',' : '\r', csv);
        }
        fputc('\n', csv);
        ++archived;
    }
    // The statement must be finished before DROP TABLE, which fails while a read of the table is
    // still open.
    sqlite3_finalize(st);
    fclose(csv);
    char sql[512];
    // A new table of the rows that stay, then the indexes built again.
    snprintf(sql, sizeof sql,
             "CREATE TABLE occur_new AS SELECT * FROM occur WHERE NOT (date < %d AND type NOT IN ('Q','F'));"
             "DROP TABLE occur; ALTER TABLE occur_new RENAME TO occur;",
             purge_day);
    // DROP TABLE removed the old indexes too, so their names are free again; CREATE TABLE AS
    // copies rows but no indexes.
    if (!exec(db, sql) || !exec(db, index_sql) || !exec(db, "COMMIT"))
        return 1;
    sqlite3_close(db);
    return archived > 0 ? 0 : 1;
}

#ifdef QRV_HAVE_BDB
// The same job on Berkeley DB without transactions: records in a B-tree
// keyed by an ascending number, the file's three indexes as secondary
// B-trees kept by the library; the job scans the records with a cursor,
// writes the older ones to a CSV file and puts the others into a new
// primary with its three secondaries.  4 MiB of cache per database.  A
// record with a note carries the note's text after the fixed part.
struct brec {
    // Stored as raw bytes, 80 in all: four integers and 64 bytes of text. The text lengths include
    // the terminating zero.
    int32_t date, serial, ticket, endtime;
    char text[31], namekey[11], type[2], category[11], note[9];
};

// High byte first, because the B-tree compares keys byte by byte by default; in this order that
// agrees with numeric order.
void be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Builds the key of one secondary index from a record: 0 is date, serial, ticket; 1 is type, date,
// serial; 2 is the name key. The library calls it through by_key, by_type and by_name when a
// record is put into the primary.
int sec_key(const DBT *data, DBT *skey, int which)
{
    const brec *r = static_cast<const brec *>(data->data);
    unsigned char *k = static_cast<unsigned char *>(malloc(16));
    u_int32_t n = 0;
    if (which == 0) {
        // Flipping the sign bit makes signed numbers sort correctly as unsigned bytes: -1 becomes
        // 7fffffff and 0 becomes 80000000. Date 65369 is stored as 80 00 ff 59.
        be32(k, static_cast<uint32_t>(r->date) ^ 0x80000000u);
        be32(k + 4, static_cast<uint32_t>(r->serial) ^ 0x80000000u);
        be32(k + 8, static_cast<uint32_t>(r->ticket) ^ 0x80000000u);
        n = 12;
    } else if (which == 1) {
        memcpy(k, r->type, 2);
        be32(k + 2, static_cast<uint32_t>(r->date) ^ 0x80000000u);
        be32(k + 6, static_cast<uint32_t>(r->serial) ^ 0x80000000u);
        n = 10;
    } else {
        memcpy(k, r->namekey, 11);
        n = 11;
    }
    memset(skey, 0, sizeof *skey);
    skey->data = k;
    skey->size = n;
    // Tells the library that the key was allocated with malloc and that it must free it, so k must
    // not point to a local or static buffer.
    skey->flags = DB_DBT_APPMALLOC;
    return 0;
}
int by_key(DB *, const DBT *, const DBT *d, DBT *s) { return sec_key(d, s, 0); }
int by_type(DB *, const DBT *, const DBT *d, DBT *s) { return sec_key(d, s, 1); }
int by_name(DB *, const DBT *, const DBT *d, DBT *s) { return sec_key(d, s, 2); }

DB *bdb_open(const std::string &path, bool dups, bool create)
{
    DB *d = nullptr;
    if (db_create(&d, nullptr, 0) != 0)
        return nullptr;
    // Cache size and flags must be set before open. With no shared environment, each handle has a
    // cache of its own.
    d->set_cachesize(d, 0, 4 * 1024 * 1024, 1);
    // Secondary keys repeat, since many records share a type, date and serial, and make_bdb leaves
    // all name keys empty. Without this flag a second record with the same key would be refused.
    if (dups)
        d->set_flags(d, DB_DUPSORT);
    if (d->open(d, nullptr, path.c_str(), nullptr, DB_BTREE, create ? DB_CREATE | DB_TRUNCATE : 0, 0644) != 0) {
        // A handle must be closed even when its open failed.
        d->close(d, 0);
        return nullptr;
    }
    return d;
}

// A primary with its three secondaries under base; false when any fails.
bool bdb_open_set(const std::string &base, DB *set[4])
{
    // On failure some handles may already be open; they stay in set, where bdb_close_set can close
    // them and skip the null ones.
    set[0] = bdb_open(base + ".db", false, true);
    set[1] = bdb_open(base + "_key.db", true, true);
    set[2] = bdb_open(base + "_type.db", true, true);
    set[3] = bdb_open(base + "_name.db", true, true);
    for (int i = 0; i < 4; i++)
        if (!set[i])
            return false;
    // From here on a put into set[0] also updates the three secondaries. They must be associated
    // before the first put, as flag 0 does not index records already present.
    return set[0]->associate(set[0], nullptr, set[1], by_key, 0) == 0 &&
           set[0]->associate(set[0], nullptr, set[2], by_type, 0) == 0 &&
           set[0]->associate(set[0], nullptr, set[3], by_name, 0) == 0;
}

void bdb_close_set(DB *set[4])
{
    // Runs backwards so that the secondaries are closed before their primary.
    for (int i = 3; i >= 0; i--)
        if (set[i])
            set[i]->close(set[i], 0);
}

bool bdb_put(DB *prim, uint32_t recno, const brec &r, const char *note, size_t note_bytes)
{
    unsigned char kb[4];
    be32(kb, recno);
    DBT k, d;
    memset(&k, 0, sizeof k);
    memset(&d, 0, sizeof d);
    k.data = kb;
    k.size = 4;
    std::vector<unsigned char> whole(sizeof r + note_bytes);
    memcpy(whole.data(), &r, sizeof r);
    if (note_bytes)
        memcpy(whole.data() + sizeof r, note, note_bytes);
    d.data = whole.data();
    d.size = static_cast<u_int32_t>(whole.size());
    return prim->put(prim, nullptr, &k, &d, 0) == 0;
}

// Same spread as make_sqlite.
bool make_bdb(const std::string &base, long n, long notes_every)
{
    DB *set[4] = {};
    bool ok = bdb_open_set(base, set);
    uint32_t seed = 1;
    const int first = 64665, last = 66125;
    for (long i = 0; ok && i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        brec r;
        memset(&r, 0, sizeof r);
        r.date = first + static_cast<int>(((seed >> 8) & 0xffffff) % static_cast<uint32_t>(last - first + 1));
        r.serial = 28801 + static_cast<int>(i % 1000) * 30;
        r.ticket = static_cast<int>(i % 30000 + 1);
        r.endtime = 30601;
        strcpy(r.text, "Budget Review");
        strcpy(r.type, i % 25 == 0 ? "Q" : "A");
        strcpy(r.category, "WORK");
        strcpy(r.note, "X");
        bool note = has_note(i, notes_every);
        ok = bdb_put(set[0], static_cast<uint32_t>(i + 1), r, note_text, note ? strlen(note_text) : 0);
    }
    bdb_close_set(set);
    return ok;
}

int bdb_job(const std::string &base, const std::string &csv_path, int purge_day)
{
    DB *src = bdb_open(base + ".db", false, false);
    DB *dst[4] = {};
    if (!src || !bdb_open_set(base + "_new", dst))
        return 1;
    FILE *csv = fopen(csv_path.c_str(), "wb");
    if (!csv)
        return 1;
    DBC *c = nullptr;
    if (src->cursor(src, nullptr, &c, 0) != 0)
        return 1;
    DBT k, d;
    memset(&k, 0, sizeof k);
    memset(&d, 0, sizeof d);
    long archived = 0;
    uint32_t kept = 0;
    while (c->get(c, &k, &d, DB_NEXT) == 0) {
        brec r;
        memcpy(&r, d.data, sizeof r);
        const char *note = static_cast<const char *>(d.data) + sizeof r;
        size_t note_bytes = d.size - sizeof r;
        if (r.date < purge_day && r.type[0] != 'Q' && r.type[0] != 'F') {
            fprintf(csv, "1,0,%d,%d,%d,%d,%s,%s,%s,%s,o,", r.date, r.serial, r.ticket, r.endtime, r.text, r.namekey,
                    r.type, r.category);
            if (note_bytes)
                fwrite(note, 1, note_bytes, csv);
            else
                fputs(r.note, csv);
            fputs("\r\n", csv);
            ++archived;
        } else if (!bdb_put(dst[0], ++kept, r, note, note_bytes)) {
            return 1;
        }
    }
    c->close(c);
    fclose(csv);
    src->close(src, 0);
    bdb_close_set(dst);
    return archived > 0 ? 0 : 1;
}
#endif

// Linux gives the maximum resident set in KiB, so this yields MiB.
double mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}


struct size_row {
    job_result pr, sq, bd;
    long calls = -1, writes = -1;  // PRUNDEX's, under strace -c -f (--syscalls)
};

// Total calls and write calls from the summary strace -c writes: the
// "calls" column is the fourth, the name the last.
void read_strace_summary(const std::string &path, size_row *row)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::vector<std::string> w;
        for (char *t = strtok(line, " \t\n"); t; t = strtok(nullptr, " \t\n"))
            w.push_back(t);
        if (w.size() < 5 || !isdigit(static_cast<unsigned char>(w[0][0])))
            continue;
        long calls = atol(w[3].c_str());
        if (w.back() == "total")
            row->calls = calls;
        else if (w.back() == "write")
            row->writes = calls;
    }
    fclose(f);
}

// One size: the data made by qrvdemo, the PRUNDEX run, the SQLite and
// Berkeley DB jobs; false when any fails (said on standard error).
bool run_size(long n, long notes_every, bool syscalls, size_row *row)
{
    char tmpl[] = "/tmp/prundex-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    std::string root = std::string(tmpl) + "/";
    struct cleanup {
        std::string dir;
        ~cleanup()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } done{root};
    std::filesystem::create_directories(root + "arch");
    std::vector<std::string> gen_argv = {QRVDEMO_BIN, "--occur",       std::to_string(n),           "--keyword", "0",
                                         "--expense", "0",             "--notes-every", std::to_string(notes_every),
                                         "--",        root + "data"};
    if (run_child(gen_argv, {}).status != 0) {
        fprintf(stderr, "qrvdemo failed\n");
        return false;
    }
    std::vector<std::string> pr_argv = {PRUNDEX_BIN, "F:\\", "W", "Y", "A:", "1/1/90", "A", "OCCUR", "ERRS.TXT"};
    std::vector<std::string> pr_env = {"QRV_DRIVE_F=" + root + "data", "QRV_DRIVE_A=" + root + "arch",
                                       "QRV_TODAY=1990-01-15"};
    if (syscalls) {
        // The same run on a copy of the data, counted; the timed run below
        // is not slowed by the tracer.
        std::filesystem::copy(root + "data", root + "data2", std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(root + "arch2");
        std::vector<std::string> traced = {"/usr/bin/strace", "-c", "-f", "-o", root + "strace.txt"};
        traced.insert(traced.end(), pr_argv.begin(), pr_argv.end());
        job_result t = run_child(traced, {"QRV_DRIVE_F=" + root + "data2", "QRV_DRIVE_A=" + root + "arch2",
                                          "QRV_TODAY=1990-01-15"});
        if (t.status != 0)
            fprintf(stderr, "the strace run failed (is strace installed?)\n");
        else
            read_strace_summary(root + "strace.txt", row);
    }
    row->pr = run_child(pr_argv, pr_env);
    if (row->pr.status != 0 || !std::filesystem::exists(root + "arch/OCCUR.ASC")) {
        fprintf(stderr, "prundex run failed\n");
        return false;
    }
    // The setup runs in a child too: a parent grown by SQLite's page
    // cache would lend its size to the next child's peak (fork counts
    // the pages it shares before exec).
    pid_t setup = fork();
    if (setup == 0)
        _exit(make_sqlite(root + "occur.db", n, notes_every) ? 0 : 1);
    int setup_status = 0;
    waitpid(setup, &setup_status, 0);
    if (!WIFEXITED(setup_status) || WEXITSTATUS(setup_status) != 0) {
        fprintf(stderr, "sqlite setup failed\n");
        return false;
    }
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0)
        _exit(sqlite_job(root + "occur.db", root + "occur.csv", 65761));  // 1/1/1990
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    row->sq.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    row->sq.peak_kb = ru.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "sqlite job failed\n");
        return false;
    }
#ifdef QRV_HAVE_BDB
    pid_t bsetup = fork();
    if (bsetup == 0)
        _exit(make_bdb(root + "bdb", n, notes_every) ? 0 : 1);
    waitpid(bsetup, &setup_status, 0);
    t0 = std::chrono::steady_clock::now();
    pid = fork();
    if (pid == 0)
        _exit(bdb_job(root + "bdb", root + "bdb.csv", 65761));
    wait4(pid, &status, 0, &ru);
    row->bd.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    row->bd.peak_kb = ru.ru_maxrss;
    if (!WIFEXITED(setup_status) || WEXITSTATUS(setup_status) != 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fprintf(stderr, "berkeley db job failed\n");
        return false;
    }
#endif
    return true;
}

double rate(long n, const job_result &j)
{
    return j.seconds > 0 ? static_cast<double>(n) / j.seconds : 0;
}

void print_row(long n, const char *notes, const size_row &r)
{
    double pr_rate = rate(n, r.pr), sq_rate = rate(n, r.sq), bd_rate = rate(n, r.bd);
    double best = std::max(sq_rate, bd_rate);
    printf("%10ld %5s | %9.2f %10.0f %8.1f | %9.2f %10.0f %8.1f | %9.2f %10.0f %8.1f | %6.2f %6.2f %6.2f", n, notes,
           r.pr.seconds, pr_rate, mb(r.pr.peak_kb), r.sq.seconds, sq_rate, mb(r.sq.peak_kb), r.bd.seconds, bd_rate,
           mb(r.bd.peak_kb), pr_rate / sq_rate, bd_rate > 0 ? pr_rate / bd_rate : 0.0, pr_rate / best);
    if (r.calls >= 0)
        printf(" | %9ld %9ld", r.calls, r.writes);
    printf("\n");
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes;
    bool notes = false, syscalls = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            puts("usage: prundex_bench [--notes] [--syscalls] [N ...]   (default 100000 1000000)\n"
                 "Times a PRUNDEX archive run over an occurrence file of N records and the same\n"
                 "job in SQLite and Berkeley DB; prints records per second, the ratios and peak\n"
                 "memory.  --notes runs each size again with a note on every 5th occurrence\n"
                 "(the peers' rows carrying the note's text) and prints the with/without\n"
                 "ratios; --syscalls counts PRUNDEX's system calls and write calls (strace).");
            return 0;
        }
        if (strcmp(argv[i], "--notes") == 0)
            notes = true;
        else if (strcmp(argv[i], "--syscalls") == 0)
            syscalls = true;
        else
            sizes.push_back(atol(argv[i]));
    }
    if (sizes.empty())
        sizes = {100000, 1000000};
    printf("%10s %5s | %9s %10s %8s | %9s %10s %8s | %9s %10s %8s | %6s %6s %6s%s\n", "records", "notes",
           "prundex s", "rec/s", "peak MB", "sqlite s", "rec/s", "peak MB", "bdb s", "rec/s", "peak MB", "/sqlite",
           "/bdb", "/best", syscalls ? " |     calls    writes" : "");
    fflush(stdout);
    for (long n : sizes) {
        size_row plain;
        if (!run_size(n, 0, syscalls, &plain))
            return 1;
        print_row(n, "no", plain);
        if (!notes)
            continue;
        size_row with;
        if (!run_size(n, 5, syscalls, &with))
            return 1;
        print_row(n, "1/5", with);
        printf("%10ld with notes / without, time: prundex %.2f  sqlite %.2f  bdb %.2f", n,
               with.pr.seconds / plain.pr.seconds, with.sq.seconds / plain.sq.seconds,
               plain.bd.seconds > 0 ? with.bd.seconds / plain.bd.seconds : 0.0);
        if (with.calls >= 0 && plain.calls > 0)
            printf("; prundex system calls %.1f, write calls %.1f", static_cast<double>(with.calls) / plain.calls,
                   plain.writes > 0 ? static_cast<double>(with.writes) / plain.writes : 0.0);
        printf("\n");
        fflush(stdout);
    }
    return 0;
}
