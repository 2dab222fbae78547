// bench_engine - the engine's keyed file of occurrence records against
// SQLite on the same workload, in one run:
//   1. insert N records (primary key date, serial, ticket; index namekey)
//   2. N look-ups by primary key (dfindk), in another random order
//   3. one scan of all records in primary-key order
//   4. deletion of half the records, each found by its key first
// SQLite runs it three times: autocommit (one commit per row) with
// synchronous=OFF in its default rollback-journal mode (no fsync; the
// journal file is made and removed at every commit), the same in WAL mode
// (journal_mode=WAL, synchronous=OFF: every row visible to other processes
// at once and nothing flushed, as with our shared handle), and everything
// in one transaction.  Prints operations per second per phase, the ratio
// of the shared handle to the better per-row setting and of the private
// handle to the best peer, and each contender's peak memory: every
// contender runs in a child process of its own (getrusage of the child).
//
// --syscalls runs the engine part again under strace (with --records
// 20000 unless given) and prints system calls per operation of each phase.
#include "engine/btree.h"
#include "tools/qrvcheck/check.h"
#include "tools/schema/schema.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#ifdef QRV_HAVE_BDB
#include <db.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One generated record's key fields. namekey holds up to ten characters and a zero byte; fill
// copies all eleven bytes.
struct key {
    int32_t date;
    int32_t serial;
    int16_t ticket;
    char namekey[11];
};

// Settings of a run. markers, private_only and a cleared check are what count_syscalls asks of the
// copy it starts under strace.
struct options {
    long records = 200000;
    bool sqlite = true;
    bool syscalls = false;
    bool markers = false;
    bool check = true;
    bool private_only = false;
    std::string dir;
};

double now_s() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so differences are usable as
    // durations.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A system call strace shows with this name between the phases.
void marker(const options& o, const char* phase) {
    if (!o.markers)
        return;
    // The path is not meant to exist; the access call only has to appear in the trace.
    // count_syscalls searches for the same prefix and skips its 18 characters, so both places must
    // change together.
    std::string p = std::string("/qrv-bench-marker/") + phase;
    (void)access(p.c_str(), F_OK);
}

// Makes n distinct keys in random order; the same seed gives the same set. Quotient and remainder
// of i by 40 already make date and serial unique together. For i = 83 the date is 68525 + 2 =
// 68527, the serial 28800 + 2700 + 1 = 31501 and the ticket 1 + 6 = 7.
std::vector<key> make_keys(long n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<key> k(static_cast<size_t>(n));
    for (long i = 0; i < n; i++) {
        key& x = k[static_cast<size_t>(i)];
        x.date = 36525 + 32000 + static_cast<int32_t>(i / 40);         // about 40 items a day
        x.serial = 8 * 3600 + static_cast<int32_t>(i % 40) * 900 + 1;  // start times
        x.ticket = static_cast<int16_t>(1 + i % 7);
        // Drawn from 20000 names, so the default 200000 records share each name about ten times
        // and the second index holds many equal keys.
        std::snprintf(x.namekey, sizeof x.namekey, "N%07u", static_cast<unsigned>(rng() % 20000));
    }
    // Without the shuffle the records would go in by ascending key, the easiest case for a B-tree.
    std::shuffle(k.begin(), k.end(), rng);
    return k;
}

// ---------------------------------------------------------------- engine

int f_date, f_serial, f_ticket, f_namekey, f_text, f_type, f_recbytes;

void put_dict16(std::vector<unsigned char>& b, size_t at, int v) { le_put16(b.data() + at, v); }

// Where the fields lie in a record; every contender's child needs them.
bool find_fields() {
    const qrv_file_def* f = qrv_schema_find("occur");
    if (!f)
        return false;
    f_date = qrv_field_offset("occur", "date");
    f_serial = qrv_field_offset("occur", "serial");
    f_ticket = qrv_field_offset("occur", "ticket");
    f_namekey = qrv_field_offset("occur", "namekey");
    f_text = qrv_field_offset("occur", "text");
    f_type = qrv_field_offset("occur", "type");
    f_recbytes = f->record_bytes;
    return true;
}

// Dictionary of the product's occurrence file with two indexes: the
// three-part primary key and namekey.
bool write_dictionary(const std::string& path) {
    const qrv_file_def* f = qrv_schema_find("occur");
    if (!f)
        return false;
    std::vector<unsigned char> b(24, 0);
    put_dict16(b, 0, 2);
    put_dict16(b, 2, 20);
    put_dict16(b, 4 + 4, f->record_bytes + 1);
    put_dict16(b, 4 + 6, 1);
    put_dict16(b, 4 + 8, ORG_KEYED);
    put_dict16(b, 4 + 14, 1);
    put_dict16(b, 4 + 16, f->nfields);
    int fieldno[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < f->nfields; i++) {
        const qrv_field_def& d = f->fields[i];
        size_t at = b.size();
        b.resize(at + 34, 0);
        put_dict16(b, at, 32);
        std::memcpy(b.data() + at + 2, d.name, std::strlen(d.name));
        put_dict16(b, at + 2 + 18, d.type);
        put_dict16(b, at + 2 + 20, d.count * d.elem_len);
        put_dict16(b, at + 2 + 22, d.offset);
        put_dict16(b, at + 2 + 24, d.count);
        put_dict16(b, at + 2 + 26, d.elem_len);
        const char* names[5] = {"date", "serial", "ticket", "namekey", "text"};
        for (int j = 0; j < 5; j++)
            if (std::strcmp(d.name, names[j]) == 0)
                fieldno[j] = i + 1;
    }
    int keys[2][3] = {{fieldno[0], fieldno[1], fieldno[2]}, {fieldno[3], 0, 0}};
    for (auto& k : keys) {
        size_t at = b.size();
        b.resize(at + 18, 0);
        put_dict16(b, at, 16);
        for (int j = 0; j < 3; j++)
            put_dict16(b, at + 2 + 2 * j, k[j]);
    }
    FILE* out = std::fopen((path + ".d").c_str(), "wb");
    if (!out)
        return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), out) == b.size();
    return std::fclose(out) == 0 && ok;
}

// Builds a whole record from a key. The buffer is cleared first, so nothing of the previous record
// remains and the unset fields are zero. write_dictionary must have run.
void fill(unsigned char* r, const key& k) {
    std::memset(r, 0, static_cast<size_t>(f_recbytes));
    le_put32(r + f_date, k.date);
    le_put32(r + f_serial, k.serial);
    le_put16(r + f_ticket, k.ticket);
    std::memcpy(r + f_namekey, k.namekey, sizeof k.namekey);
    // The limit of 31 bytes includes the closing zero.
    std::snprintf(reinterpret_cast<char*>(r + f_text), 31, "Meeting about item %d", k.serial);
    std::memcpy(r + f_type, "AP", 2);
}

struct result {
    double insert = 0, lookup = 0, scan = 0, del = 0;  // operations per second
    bool ok = true;
    long peak_kb = 0;  // the child's maximum resident set at the end of the workload
};

// Taken before the engine's file check, which holds more than the workload.
long own_peak_kb() {
    struct rusage ru;
    return getrusage(RUSAGE_SELF, &ru) == 0 ? ru.ru_maxrss : 0;
}

// private_handle: the handle caches (dprivate); the insert phase then ends
// with the flush that writes its nodes and slots, so the rate counts them.
result run_engine(const options& o, const std::vector<key>& keys, const std::vector<key>& probe,
                  bool private_handle) {
    result res;
    std::string path = o.dir + "/occur";
    if (!write_dictionary(path)) {
        std::fprintf(stderr, "bench_engine: cannot write the dictionary in %s\n", o.dir.c_str());
        res.ok = false;
        return res;
    }
    dbfile* w = dopen(path.c_str(), "w");
    if (w)
        dclose(w);
    dbfile* db = w ? dopen(path.c_str(), "u") : nullptr;
    if (!db) {
        std::fprintf(stderr, "bench_engine: cannot open %s (engine error %d)\n", path.c_str(), derror());
        res.ok = false;
        return res;
    }
    if (private_handle && dprivate(db, 0) != 0) {
        std::fprintf(stderr, "bench_engine: dprivate failed (engine error %d)\n", derror());
        res.ok = false;
    }
    std::vector<unsigned char> r(static_cast<size_t>(f_recbytes));
    const double n = static_cast<double>(keys.size());

    marker(o, "insert");
    double t = now_s();
    for (const key& k : keys) {
        fill(r.data(), k);
        if (dinsert(r.data(), db) < 0) {
            std::fprintf(stderr, "bench_engine: dinsert failed (engine error %d)\n", derror());
            res.ok = false;
            break;
        }
    }
    if (dflush(db) != 0)
        res.ok = false;
    res.insert = n / (now_s() - t);

    marker(o, "lookup");
    t = now_s();
    for (const key& k : probe) {
        fill(r.data(), k);
        if (dfindk(r.data(), db) < 0) {
            std::fprintf(stderr, "bench_engine: dfindk failed (engine error %d)\n", derror());
            res.ok = false;
            break;
        }
    }
    res.lookup = static_cast<double>(probe.size()) / (now_s() - t);

    marker(o, "scan");
    t = now_s();
    dseti(0, db);
    std::memset(r.data(), 0, r.size());
    long seen = 0;
    for (int32_t p = dfindi(r.data(), db); p > 0; p = dfindni(r.data(), db))
        seen++;
    res.scan = static_cast<double>(seen) / (now_s() - t);
    if (seen != static_cast<long>(keys.size())) {
        std::fprintf(stderr, "bench_engine: scan saw %ld records, not %zu\n", seen, keys.size());
        res.ok = false;
    }

    // Only in the strace run: an update that moves the record's namekey
    // entry (dfindk, then dupdate), for the system calls of an update.
    if (o.markers) {
        marker(o, "update");
        for (size_t i = 0; i < keys.size() / 4; i++) {
            key k = probe[i];
            fill(r.data(), k);
            std::snprintf(k.namekey, sizeof k.namekey, "U%07u", static_cast<unsigned>(i % 10000000));
            if (dfindk(r.data(), db) < 0) {
                res.ok = false;
                break;
            }
            fill(r.data(), k);
            if (dupdate(r.data(), db) < 0) {
                std::fprintf(stderr, "bench_engine: dupdate failed (engine error %d)\n", derror());
                res.ok = false;
                break;
            }
        }
    }

    marker(o, "delete");
    t = now_s();
    size_t half = keys.size() / 2;
    for (size_t i = 0; i < half; i++) {
        fill(r.data(), probe[i]);
        if (dfindk(r.data(), db) < 0 || ddelete(db) < 0) {
            std::fprintf(stderr, "bench_engine: delete failed (engine error %d)\n", derror());
            res.ok = false;
            break;
        }
    }
    if (dflush(db) != 0)
        res.ok = false;
    res.del = static_cast<double>(half) / (now_s() - t);
    marker(o, "end");
    if (dclose(db) != 1)
        res.ok = false;
    res.peak_kb = own_peak_kb();
    if (o.check) {
        std::vector<std::string> findings;
        if (qrv_check(path.c_str(), &findings) != 0) {
            std::fprintf(stderr, "bench_engine: the file is not sound afterwards: %s\n", findings[0].c_str());
            res.ok = false;
        }
    }
    return res;
}

// ---------------------------------------------------------------- SQLite

bool exec(sqlite3* db, const char* sql) {
    // SQLite allocates the message, so it must be given back with sqlite3_free, which accepts a
    // null pointer.
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "bench_engine: sqlite: %s: %s\n", sql, err ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Insert, look-up and delete all number date, serial and ticket as parameters 1 to 3, so one
// function serves all three.
void bind_key(sqlite3_stmt* s, const key& k) {
    sqlite3_bind_int(s, 1, k.date);
    sqlite3_bind_int(s, 2, k.serial);
    sqlite3_bind_int(s, 3, k.ticket);
}

enum sqlite_mode { PER_ROW, PER_ROW_WAL, ONE_TX };

result run_sqlite(const options& o, const std::vector<key>& keys, const std::vector<key>& probe, sqlite_mode mode) {
    result res;
    const bool one_tx = mode == ONE_TX;
    std::string path = o.dir + (one_tx ? "/one_tx.db" : mode == PER_ROW_WAL ? "/per_row_wal.db" : "/per_row.db");
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        res.ok = false;
        return res;
    }
    res.ok = (mode != PER_ROW_WAL || exec(db, "PRAGMA journal_mode=WAL")) && exec(db, "PRAGMA synchronous=OFF") &&
             exec(db, "CREATE TABLE occur(bar INT, private INT, date INT, serial INT, ticket INT, endtime INT,"
                      " text TEXT, namekey TEXT, type TEXT, category TEXT, note TEXT)") &&
             exec(db, "CREATE INDEX occur_key ON occur(date, serial, ticket)") &&
             exec(db, "CREATE INDEX occur_name ON occur(namekey)");
    sqlite3_stmt *ins = nullptr, *sel = nullptr, *all = nullptr, *del = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO occur VALUES(0, 0, ?1, ?2, ?3, 0, ?4, ?5, 'AP', '', '')", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM occur WHERE date=?1 AND serial=?2 AND ticket=?3 LIMIT 1", -1, &sel, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM occur ORDER BY date, serial, ticket", -1, &all, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM occur WHERE date=?1 AND serial=?2 AND ticket=?3", -1, &del, nullptr);
    if (!res.ok || !ins || !sel || !all || !del) {
        res.ok = false;
        sqlite3_close(db);
        return res;
    }
    char text[32];
    const double n = static_cast<double>(keys.size());

    double t = now_s();
    if (one_tx)
        exec(db, "BEGIN");
    for (const key& k : keys) {
        bind_key(ins, k);
        std::snprintf(text, sizeof text, "Meeting about item %d", k.serial);
        sqlite3_bind_text(ins, 4, text, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, k.namekey, -1, SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE)
            res.ok = false;
        sqlite3_reset(ins);
    }
    if (one_tx)
        exec(db, "COMMIT");
    res.insert = n / (now_s() - t);

    t = now_s();
    if (one_tx)
        exec(db, "BEGIN");
    for (const key& k : probe) {
        bind_key(sel, k);
        if (sqlite3_step(sel) != SQLITE_ROW)
            res.ok = false;
        sqlite3_reset(sel);
    }
    if (one_tx)
        exec(db, "COMMIT");
    res.lookup = static_cast<double>(probe.size()) / (now_s() - t);

    t = now_s();
    long seen = 0;
    while (sqlite3_step(all) == SQLITE_ROW)
        seen++;
    sqlite3_reset(all);
    res.scan = static_cast<double>(seen) / (now_s() - t);

    t = now_s();
    if (one_tx)
        exec(db, "BEGIN");
    size_t half = keys.size() / 2;
    for (size_t i = 0; i < half; i++) {
        bind_key(del, probe[i]);
        if (sqlite3_step(del) != SQLITE_DONE)
            res.ok = false;
        sqlite3_reset(del);
    }
    if (one_tx)
        exec(db, "COMMIT");
    res.del = static_cast<double>(half) / (now_s() - t);

    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_finalize(all);
    sqlite3_finalize(del);
    sqlite3_close(db);
    res.peak_kb = own_peak_kb();
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    return res;
}

// ---------------------------------------------------------------- Berkeley DB

#ifdef QRV_HAVE_BDB
// The same workload on Berkeley DB without transactions or an environment:
// the records in a B-tree keyed by an ascending number (as slots are
// numbered), and two secondary B-trees, (date, serial, ticket) and namekey,
// kept by the library (associate).  Each of the three gets a cache of 4 MiB,
// the private handle's default.
void be_put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Big-endian, sign flipped: byte order is numeric order.
void primary_key_of(const unsigned char* r, unsigned char* out) {
    // Writes ten bytes: four for the date, four for the serial, two for the ticket. Flipping the
    // sign bit moves negative numbers below positive ones: -1 becomes 7F FF FF FF, and a serial of
    // 28801 becomes 80 00 70 81.
    be_put32(out, static_cast<uint32_t>(le_get32(r + f_date)) ^ 0x80000000u);
    be_put32(out + 4, static_cast<uint32_t>(le_get32(r + f_serial)) ^ 0x80000000u);
    uint16_t t = static_cast<uint16_t>(le_get16(r + f_ticket) ^ 0x8000);
    out[8] = static_cast<unsigned char>(t >> 8);
    out[9] = static_cast<unsigned char>(t);
}

int by_key(DB*, const DBT*, const DBT* data, DBT* skey) {
    // The key is not present in the record in this form, so it needs memory of its own.
    // DB_DBT_APPMALLOC hands that memory to the library, which frees it.
    unsigned char* k = static_cast<unsigned char*>(std::malloc(10));
    primary_key_of(static_cast<const unsigned char*>(data->data), k);
    std::memset(skey, 0, sizeof *skey);
    skey->data = k;
    skey->size = 10;
    skey->flags = DB_DBT_APPMALLOC;
    return 0;
}

int by_name(DB*, const DBT*, const DBT* data, DBT* skey) {
    std::memset(skey, 0, sizeof *skey);
    // The name lies ready in the record, so the key simply points into it; with no flag set, the
    // library does not free it.
    skey->data = static_cast<unsigned char*>(data->data) + f_namekey;
    skey->size = 11;
    return 0;
}

// Opens an emptied B-tree, or answers null. Cache size and flags must be set before the open.
DB* bdb_open(const std::string& path, bool dups) {
    DB* d = nullptr;
    if (db_create(&d, nullptr, 0) != 0)
        return nullptr;
    d->set_cachesize(d, 0, 4 * 1024 * 1024, 1);
    // Sorted duplicates are needed in a secondary tree whose key repeats, as namekey does.
    if (dups)
        d->set_flags(d, DB_DUPSORT);
    if (d->open(d, nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE | DB_TRUNCATE, 0644) != 0) {
        // A handle whose open failed still has to be closed to release it.
        d->close(d, 0);
        return nullptr;
    }
    return d;
}

result run_bdb(const options& o, const std::vector<key>& keys, const std::vector<key>& probe) {
    result res;
    std::string base = o.dir + "/bdb";
    DB* prim = bdb_open(base + ".db", false);
    DB* s_key = bdb_open(base + "_key.db", true);
    DB* s_name = bdb_open(base + "_name.db", true);
    if (!prim || !s_key || !s_name || prim->associate(prim, nullptr, s_key, by_key, 0) != 0 ||
        prim->associate(prim, nullptr, s_name, by_name, 0) != 0) {
        std::fprintf(stderr, "bench_engine: cannot set up Berkeley DB in %s\n", o.dir.c_str());
        res.ok = false;
        return res;
    }
    std::vector<unsigned char> r(static_cast<size_t>(f_recbytes));
    const double n = static_cast<double>(keys.size());
    double t = now_s();
    uint32_t recno = 0;
    for (const key& k : keys) {
        fill(r.data(), k);
        unsigned char kb[4];
        be_put32(kb, ++recno);
        DBT dk, dd;
        std::memset(&dk, 0, sizeof dk);
        std::memset(&dd, 0, sizeof dd);
        dk.data = kb;
        dk.size = 4;
        dd.data = r.data();
        dd.size = static_cast<u_int32_t>(r.size());
        if (prim->put(prim, nullptr, &dk, &dd, 0) != 0)
            res.ok = false;
    }
    res.insert = n / (now_s() - t);

    t = now_s();
    for (const key& k : probe) {
        fill(r.data(), k);
        unsigned char kb[10];
        primary_key_of(r.data(), kb);
        DBT dk, dd;
        std::memset(&dk, 0, sizeof dk);
        std::memset(&dd, 0, sizeof dd);
        dk.data = kb;
        dk.size = 10;
        if (s_key->get(s_key, nullptr, &dk, &dd, 0) != 0)
            res.ok = false;
    }
    res.lookup = static_cast<double>(probe.size()) / (now_s() - t);

    t = now_s();
    DBC* c = nullptr;
    long seen = 0;
    if (s_key->cursor(s_key, nullptr, &c, 0) == 0) {
        DBT dk, dd;
        std::memset(&dk, 0, sizeof dk);
        std::memset(&dd, 0, sizeof dd);
        while (c->get(c, &dk, &dd, DB_NEXT) == 0)
            seen++;
        c->close(c);
    }
    res.scan = static_cast<double>(seen) / (now_s() - t);
    if (seen != static_cast<long>(keys.size()))
        res.ok = false;

    t = now_s();
    size_t half = keys.size() / 2;
    for (size_t i = 0; i < half; i++) {
        fill(r.data(), probe[i]);
        unsigned char kb[10];
        primary_key_of(r.data(), kb);
        DBT dk;
        std::memset(&dk, 0, sizeof dk);
        dk.data = kb;
        dk.size = 10;
        if (s_key->del(s_key, nullptr, &dk, 0) != 0)
            res.ok = false;
    }
    res.del = static_cast<double>(half) / (now_s() - t);
    s_name->close(s_name, 0);
    s_key->close(s_key, 0);
    prim->close(prim, 0);
    res.peak_kb = own_peak_kb();
    for (const char* f : {".db", "_key.db", "_name.db"})
        std::remove((base + f).c_str());
    return res;
}
#else
result run_bdb(const options&, const std::vector<key>&, const std::vector<key>&) {
    result res;
    res.ok = false;
    return res;
}
#endif

// ---------------------------------------------------------------- system calls

// Runs the engine part under strace and counts the system calls between
// the phase markers.
void count_syscalls(const char* self, const options& o) {
    std::string log = o.dir + "/strace.log";
    // The default count is taken as "not given" and cut to 20000, since tracing slows every system
    // call.
    long n = o.records == 200000 ? 20000 : o.records;
    // The copy gets this run's directory through --dir, so it does not remove it at its end. Its
    // table is dropped; only the trace matters.
    std::string cmd = "strace -f -qq -o '" + log + "' '" + self + "' --records " + std::to_string(n) +
                      " --no-sqlite --no-check --markers" + (o.private_only ? " --private-only" : "") + " --dir '" +
                      o.dir + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_engine: strace run failed (is strace installed?)\n");
        return;
    }
    FILE* f = std::fopen(log.c_str(), "r");
    if (!f)
        return;
    const char* phases[] = {"insert", "lookup", "scan", "update", "delete", "end"};
    // Five phases are counted. "end" is the sixth name, at index 5, and only closes the last
    // phase.
    const int NPHASE = 5;
    // Calls per phase by name, in the order first seen.
    std::vector<std::string> names;
    std::vector<std::vector<long>> by_name;
    long counts[NPHASE] = {0, 0, 0, 0, 0};
    int phase = -1;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        const char* m = std::strstr(line, "/qrv-bench-marker/");
        if (m) {
            // Runs up to and including "end", whose index then makes the test below skip all later
            // calls.
            for (int i = 0; i <= NPHASE; i++)
                if (std::strncmp(m + 18, phases[i], std::strlen(phases[i])) == 0)
                    phase = i;
            continue;
        }
        const char* paren = std::strchr(line, '(');
        // Calls before the first marker belong to start-up and creating the file and are not
        // charged to a phase.
        if (phase < 0 || phase >= NPHASE || !paren)
            continue;
        counts[phase]++;
        // "PID name(...": the name runs from after the first blank to "(".
        const char* start = std::strchr(line, ' ');
        const char* from = start && start < paren ? start + 1 : line;
        std::string name(from, static_cast<size_t>(paren - from));
        size_t at = std::find(names.begin(), names.end(), name) - names.begin();
        // A name seen for the first time gets a row of zeros, keeping names and by_name the same
        // length.
        if (at == names.size()) {
            names.push_back(name);
            by_name.push_back(std::vector<long>(NPHASE, 0));
        }
        by_name[at][static_cast<size_t>(phase)]++;
    }
    std::fclose(f);
    std::remove(log.c_str());
    // Operations per phase, matching the loops of run_engine: 20000 records make 20000 inserts,
    // look-ups and scan steps, 5000 updates and 10000 deletions.
    double ops[NPHASE] = {double(n), double(n), double(n), double(n / 4), double(n / 2)};
    std::printf("\nsystem calls per operation (strace, %ld records, %s handle):\n", n,
                o.private_only ? "private" : "shared");
    const char* what[NPHASE] = {"insert", "look-up (dfindk)", "scan step (dfindni)", "update (dfindk + dupdate)",
                                "delete (dfindk + ddelete)"};
    for (int i = 0; i < NPHASE; i++) {
        std::printf("  %-26s %6.2f  ", what[i], counts[i] / ops[i]);
        for (size_t j = 0; j < names.size(); j++)
            if (by_name[j][static_cast<size_t>(i)] != 0)
                std::printf(" %s %.2f", names[j].c_str(), by_name[j][static_cast<size_t>(i)] / ops[i]);
        std::printf("\n");
    }
}

// shared/row is the shared handle over SQLite per row with its rollback
// journal, shared/bestrow over the better of the two per-row settings,
// priv/best the private handle over the best peer of the phase.
void row(const char* what, double e, double p, double a, double w, double b, double bdb, bool sqlite) {
    if (sqlite) {
        double row_best = std::max(a, w), best = std::max(std::max(row_best, b), bdb);
        std::printf("  %-8s %10.0f %10.0f %12.0f %12.0f %12.0f %10.0f %10.2f %10.2f %10.2f %10.2f %10.2f\n", what, e,
                    p, a, w, b, bdb, e / a, e / row_best, p / b, p / bdb, p / best);
    } else {
        std::printf("  %-8s %10.0f %10.0f\n", what, e, p);
    }
}

// Runs fn in a child process and hands its result back through a pipe,
// with the child's peak memory: each contender's maximum resident set is
// then its own, not the largest of those before it.
template <class F>
result in_child(F fn) {
    result r;
    r.ok = false;
    int fd[2];
    if (pipe(fd) != 0)
        return r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        result c = fn();
        ssize_t put = write(fd[1], &c, sizeof c);
        _exit(put == static_cast<ssize_t>(sizeof c) ? 0 : 1);
    }
    close(fd[1]);
    if (pid < 0) {
        close(fd[0]);
        return r;
    }
    result got;
    bool have = read(fd[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
    close(fd[0]);
    int st = 0;
    struct rusage ru;
    std::memset(&ru, 0, sizeof ru);
    if (wait4(pid, &st, 0, &ru) == pid && have && WIFEXITED(st) && WEXITSTATUS(st) == 0)
        r = got;
    if (r.peak_kb == 0)
        r.peak_kb = ru.ru_maxrss;
    return r;
}

void usage(FILE* to) {
    std::fputs("usage: bench_engine [--records N] [--no-sqlite] [--syscalls] [--dir DIR]\n"
               "Inserts N occurrence records (default 200000) into a keyed engine file,\n"
               "looks each up by primary key, scans them in key order and deletes half;\n"
               "then the same on SQLite with one commit per row (synchronous=OFF, in\n"
               "rollback-journal and in WAL mode), with one transaction, and on Berkeley\n"
               "DB.  Each contender runs in a child process; its peak memory is printed.\n"
               "--syscalls also counts the engine's system calls per operation under\n"
               "strace.  DIR (default: a new directory in /tmp) holds the files while\n"
               "the run lasts.\n",
               to);
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--records" && i + 1 < argc) {
            o.records = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--no-sqlite") {
            o.sqlite = false;
        } else if (a == "--syscalls") {
            o.syscalls = true;
        } else if (a == "--markers") {
            o.markers = true;
        } else if (a == "--private-only") {
            o.private_only = true;
        } else if (a == "--no-check") {
            o.check = false;
        } else if (a == "--dir" && i + 1 < argc) {
            o.dir = argv[++i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (o.records < 2 || o.records > 2000000) {
        std::fprintf(stderr, "bench_engine: --records must be 2 to 2000000\n");
        return 2;
    }
    bool own_dir = o.dir.empty();
    if (own_dir) {
        char t[] = "/tmp/qrvbenchXXXXXX";
        if (!mkdtemp(t)) {
            std::fprintf(stderr, "bench_engine: cannot make a directory in /tmp\n");
            return 1;
        }
        o.dir = t;
    }
    // Every contender makes the keys itself, in its own child, so that the
    // parent holds nothing a child's resident set would count; the
    // baseline child makes them and does nothing else.
    auto with_keys = [&](auto run) {
        return in_child([&] {
            std::vector<key> keys = make_keys(o.records, 1);
            std::vector<key> probe = keys;
            std::shuffle(probe.begin(), probe.end(), std::mt19937(2));
            return run(keys, probe);
        });
    };
    using keyset = const std::vector<key>&;
    if (!find_fields()) {
        std::fprintf(stderr, "bench_engine: the occurrence file is not in the schema\n");
        return 1;
    }
    result base = with_keys([](keyset, keyset) { return result(); });

    // --private-only (the strace run of the private handle) runs it alone,
    // in the place of the shared one.
    result e = with_keys([&](keyset k, keyset p) { return run_engine(o, k, p, o.private_only); });
    result pv;
    if (!o.markers)
        pv = with_keys([&](keyset k, keyset p) { return run_engine(o, k, p, true); });
    result a, w, b, bdb;
    if (o.sqlite) {
        a = with_keys([&](keyset k, keyset p) { return run_sqlite(o, k, p, PER_ROW); });
        w = with_keys([&](keyset k, keyset p) { return run_sqlite(o, k, p, PER_ROW_WAL); });
        b = with_keys([&](keyset k, keyset p) { return run_sqlite(o, k, p, ONE_TX); });
        bdb = with_keys([&](keyset k, keyset p) { return run_bdb(o, k, p); });
    }
    if (!o.markers) {
        std::printf("%ld occurrence records; operations per second\n", o.records);
        if (o.sqlite)
            std::printf("  %-8s %10s %10s %12s %12s %12s %10s %10s %10s %10s %10s %10s\n", "phase", "shared",
                        "private", "sqlite/row", "sqlite/wal", "sqlite/1tx", "bdb", "shared/row", "shared/bestrow",
                        "priv/1tx", "priv/bdb", "priv/best");
        row("insert", e.insert, pv.insert, a.insert, w.insert, b.insert, bdb.insert, o.sqlite);
        row("look-up", e.lookup, pv.lookup, a.lookup, w.lookup, b.lookup, bdb.lookup, o.sqlite);
        row("scan", e.scan, pv.scan, a.scan, w.scan, b.scan, bdb.scan, o.sqlite);
        row("delete", e.del, pv.del, a.del, w.del, b.del, bdb.del, o.sqlite);
        std::printf("peak memory before the file check, KiB over the %ld KiB of a child that only makes the keys:\n",
                    base.peak_kb);
        std::printf("  shared %ld  private %ld", e.peak_kb - base.peak_kb, pv.peak_kb - base.peak_kb);
        if (o.sqlite)
            std::printf("  sqlite/row %ld  sqlite/wal %ld  sqlite/1tx %ld  bdb %ld", a.peak_kb - base.peak_kb,
                        w.peak_kb - base.peak_kb, b.peak_kb - base.peak_kb, bdb.peak_kb - base.peak_kb);
        std::printf("\n");
    }
    if (o.syscalls) {
        count_syscalls(argv[0], o);
        o.private_only = true;
        count_syscalls(argv[0], o);
    }
    if (own_dir) {
        std::string cmd = "rm -rf '" + o.dir + "'";
        (void)std::system(cmd.c_str());
    }
    bool ok = e.ok && (o.markers || pv.ok) && (!o.sqlite || (a.ok && w.ok && b.ok));
#ifdef QRV_HAVE_BDB
    ok = ok && (!o.sqlite || bdb.ok);
#endif
    return ok ? 0 : 1;
}
