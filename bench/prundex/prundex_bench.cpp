// prundex_bench: an archive run (mode Y) over an occurrence file of N
// records, about half of them older than the purge date, timed as the user
// runs it (the prundex program, output to /dev/null); then the same job
// with SQLite: the older rows written to a CSV file, deleted, and the table
// rebuilt with its indexes.  Each job runs in a child process of its own,
// so its peak memory (maximum resident set) is its own.
//
//   prundex_bench [N ...]      default: 100000 1000000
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

namespace {

struct job_result {
    double seconds = 0;
    long peak_kb = 0;
    int status = -1;
};

// Runs argv with stdin and stdout on /dev/null and the given environment.
job_result run_child(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    job_result r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        for (const std::string &e : env)
            putenv(const_cast<char *>(strdup(e.c_str())));
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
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
const char *const index_sql =
    "CREATE INDEX occur_key ON occur(date, serial, ticket);"
    "CREATE INDEX occur_type ON occur(type, date, serial);"
    "CREATE INDEX occur_name ON occur(namekey);";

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

// Same spread as qrvdemo: dates from 1 January 1988 to 31 December 1991.
bool make_sqlite(const std::string &path, long n)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL;");
    bool ok = exec(db, schema_sql) && exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO occur VALUES(1,0,?,?,?,?,?,'',?,'WORK','o','X')", -1, &st, nullptr);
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
    exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL;");
    FILE *csv = fopen(csv_path.c_str(), "wb");
    if (!csv)
        return 1;
    fputs("bar,private,date,serial,ticket,endtime,text,namekey,type,category,barchar,note\r\n", csv);
    if (!exec(db, "BEGIN"))
        return 1;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM occur WHERE date < ?1 AND type NOT IN ('Q','F')", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, purge_day);
    long archived = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 12; ++c) {
            const unsigned char *v = sqlite3_column_text(st, c);
            fputs(v ? reinterpret_cast<const char *>(v) : "", csv);
            fputc(c < 11 ? ',' : '\r', csv);
        }
        fputc('\n', csv);
        ++archived;
    }
    sqlite3_finalize(st);
    fclose(csv);
    char sql[512];
    // A new table of the rows that stay, then the indexes built again.
    snprintf(sql, sizeof sql,
             "CREATE TABLE occur_new AS SELECT * FROM occur WHERE NOT (date < %d AND type NOT IN ('Q','F'));"
             "DROP TABLE occur; ALTER TABLE occur_new RENAME TO occur;",
             purge_day);
    if (!exec(db, sql) || !exec(db, index_sql) || !exec(db, "COMMIT"))
        return 1;
    sqlite3_close(db);
    return archived > 0 ? 0 : 1;
}

double mb(long kb)
{
    return static_cast<double>(kb) / 1024.0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            puts("usage: prundex_bench [N ...]   (default 100000 1000000)\n"
                 "Times a PRUNDEX archive run over an occurrence file of N records and the same\n"
                 "job in SQLite; prints records per second, the ratio and peak memory.");
            return 0;
        }
        sizes.push_back(atol(argv[i]));
    }
    if (sizes.empty())
        sizes = {100000, 1000000};
    printf("%10s | %9s %10s %8s | %9s %10s %8s | %6s\n", "records", "prundex s", "rec/s", "peak MB",
           "sqlite s", "rec/s", "peak MB", "ratio");
    fflush(stdout);
    for (long n : sizes) {
        char tmpl[] = "/tmp/prundex-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            return 1;
        std::string root = std::string(tmpl) + "/";
        std::filesystem::create_directories(root + "arch");
        job_result gen = run_child({QRVDEMO_BIN, "--occur", std::to_string(n), "--keyword", "0", "--expense", "0",
                                    "--notes-every", "0", "--", root + "data"},
                                   {});
        if (gen.status != 0) {
            fprintf(stderr, "qrvdemo failed\n");
            return 1;
        }
        job_result pr = run_child({PRUNDEX_BIN, "F:\\", "W", "Y", "A:", "1/1/90", "A", "OCCUR", "ERRS.TXT"},
                                  {"QRV_DRIVE_F=" + root + "data", "QRV_DRIVE_A=" + root + "arch",
                                   "QRV_TODAY=1990-01-15"});
        if (pr.status != 0 || !std::filesystem::exists(root + "arch/OCCUR.ASC")) {
            fprintf(stderr, "prundex run failed\n");
            return 1;
        }
        // The setup runs in a child too: a parent grown by SQLite's page
        // cache would lend its size to the next child's peak (fork counts
        // the pages it shares before exec).
        pid_t setup = fork();
        if (setup == 0)
            _exit(make_sqlite(root + "occur.db", n) ? 0 : 1);
        int setup_status = 0;
        waitpid(setup, &setup_status, 0);
        if (!WIFEXITED(setup_status) || WEXITSTATUS(setup_status) != 0) {
            fprintf(stderr, "sqlite setup failed\n");
            return 1;
        }
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0)
            _exit(sqlite_job(root + "occur.db", root + "occur.csv", 65761));  // 1/1/1990
        int status = 0;
        struct rusage ru;
        wait4(pid, &status, 0, &ru);
        job_result sq;
        sq.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sq.peak_kb = ru.ru_maxrss;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "sqlite job failed\n");
            return 1;
        }
        double pr_rate = static_cast<double>(n) / pr.seconds, sq_rate = static_cast<double>(n) / sq.seconds;
        printf("%10ld | %9.2f %10.0f %8.1f | %9.2f %10.0f %8.1f | %6.2f\n", n, pr.seconds, pr_rate, mb(pr.peak_kb),
               sq.seconds, sq_rate, mb(sq.peak_kb), pr_rate / sq_rate);
        fflush(stdout);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
