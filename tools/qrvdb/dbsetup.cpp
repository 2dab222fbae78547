// dbsetup - the engine's own databases: making them and adding records.
//
// Both are keyed files with data offset 1 and no slot reuse; their
// dictionaries follow the dictionary byte table in engine/dt_open.cpp:
//
//   dbase (user data 212 bytes, slot 213)   lfile (user data 200, slot 201)
//   field  type     offset length           field     type     offset length
//   name   7 text   0      32               db        7 text   0      32
//   spare  1 char   32     64               file      7 text   32     32
//   dir    7 text   96     45               spare     1 char   64     64
//   log    7 text   141    71               location  7 text   128    72
//   index 0: name                           index 0: db, file
//
// A new index file is 1024 zero bytes (empty root table and block 1).
#include "tools/qrvdb/dbsetup.h"

#include "common/le.h"
#include "engine/torva.h"
#include "platform/os2.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string last_error;

int fail(const std::string& why) {
    last_error = why;
    return -1;
}

struct fielddef {
    const char* name;
    int type, offset, length;
};

const fielddef dbase_fields[] = {{"name", FT_TEXT, 0, 32}, {"spare", FT_CHAR, 32, 64},
                                 {"dir", FT_TEXT, 96, 45},  {"log", FT_TEXT, 141, 71}};
const fielddef lfile_fields[] = {{"db", FT_TEXT, 0, 32}, {"file", FT_TEXT, 32, 32},
                                 {"spare", FT_CHAR, 64, 64}, {"location", FT_TEXT, 128, 72}};

std::vector<unsigned char> dictionary(const fielddef* f, int nf, int userbytes, const std::vector<int>& key) {
    std::vector<unsigned char> b(4 + 20, 0);
    le_put16(&b[0], 2);   // version
    le_put16(&b[2], 20);  // header length
    unsigned char* h = &b[4];
    le_put32(h + 0, 0);
    le_put16(h + 4, userbytes + 1);
    le_put16(h + 6, 1);
    le_put16(h + 8, ORG_KEYED);
    le_put16(h + 10, 0);
    le_put16(h + 12, 1);
    le_put16(h + 14, 0);  // nindex
    le_put16(h + 16, nf);
    le_put16(h + 18, 0);
    for (int i = 0; i < nf; i++) {
        unsigned char r[2 + 32] = {};
        le_put16(r, 32);
        std::strncpy(reinterpret_cast<char*>(r + 2), f[i].name, 15);
        le_put16(r + 2 + 18, f[i].type);
        le_put16(r + 2 + 20, f[i].length);
        le_put16(r + 2 + 22, f[i].offset);
        le_put16(r + 2 + 24, 1);
        le_put16(r + 2 + 26, f[i].length);
        b.insert(b.end(), r, r + sizeof r);
    }
    unsigned char k[2 + 16] = {};
    le_put16(k, 16);
    for (size_t i = 0; i < key.size(); i++) le_put16(k + 2 + 2 * i, key[i]);
    b.insert(b.end(), k, k + sizeof k);
    return b;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    HFILE h = 0;
    uint16_t action = 0;
    if (DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) != NO_ERROR)
        return false;
    uint32_t done = 0;
    bool ok = bytes.empty() ||
              (DosWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) == NO_ERROR &&
               done == bytes.size());
    if (DosClose(h) != NO_ERROR) ok = false;
    return ok;
}

std::string dbase_dir(const char* home) {
    if (!home || !home[0]) {
        const char* d = torvadir("dbase");
        return d ? d : "";
    }
    std::string h = home;
    return h + (h.back() == '/' ? "" : "/") + "dbase";
}

bool make_db(const std::string& path, const fielddef* f, int nf, int userbytes, const std::vector<int>& key) {
    return write_file(path + ".d", dictionary(f, nf, userbytes, key)) && write_file(path, {}) &&
           write_file(path + ".i", std::vector<unsigned char>(1024, 0));
}

// Copies text into a record field of width bytes; false when it does not
// fit with its NUL (a name of exactly the width is refused too: the engine
// compares names as shorter than the field).
bool put_text(unsigned char* rec, int at, int width, const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n >= static_cast<size_t>(width)) return false;
    std::memcpy(rec + at, text, n);
    return true;
}

// Inserts rec, or rewrites the record with the same primary key.
int upsert(const std::string& path, unsigned char* rec, int userbytes) {
    dbfile* db = dopen(path.c_str(), "u");
    if (!db) return fail("cannot open " + path + ": engine error " + std::to_string(derror()));
    std::vector<unsigned char> probe(rec, rec + userbytes);
    int32_t r;
    if (dfindk(probe.data(), db) > 0)
        r = dupdate(rec, db);
    else
        r = dinsert(rec, db);
    int e = r < 0 ? derror() : 0;
    dclose(db);
    if (r < 0) return fail("cannot write " + path + ": engine error " + std::to_string(e));
    return 0;
}

std::string field(const unsigned char* rec, int at, int width) {
    return std::string(reinterpret_cast<const char*>(rec + at), strnlen(reinterpret_cast<const char*>(rec + at), width));
}

}  // namespace

const char* dbsetup_error() { return last_error.c_str(); }

int dbsetup_create(const char* home) {
    std::string dir = dbase_dir(home);
    if (dir.empty()) return fail("home directory name too long");
    // The home directory and its dbase folder are made level by level, so a
    // fresh TORVA works.  DosMkDir answers 5 for a name that exists already
    // (and for a level we may not write, which the writes below then name);
    // any other answer stops at the level that could not be made.
    for (size_t cut = dir.find('/', 1);; cut = dir.find('/', cut + 1)) {
        std::string level = dir.substr(0, cut);
        uint16_t rc = level.empty() || level.back() == '/' ? NO_ERROR : DosMkDir(level.c_str(), 0);
        if (rc != NO_ERROR && rc != ERROR_ACCESS_DENIED)
            return fail("cannot make directory " + level + " (set TORVA to a directory you can write)");
        if (cut == std::string::npos) break;
    }
    // The product's own programs keep their databases and locations here
    // too: making them anew would throw all of that away.
    for (const char* which : {"/dbase", "/lfile"}) {
        std::string base = dir + which;
        int64_t size = 0;
        for (const std::string& p : {base, base + ".d", base + ".i"})
            if (qrv_path_size(p.c_str(), &size) == NO_ERROR)
                return fail(base + " exists already (remove it to start afresh)");
    }
    if (!make_db(dir + "/dbase", dbase_fields, 4, DBREC_BYTES, {1}))
        return fail("cannot write " + dir + "/dbase");
    if (!make_db(dir + "/lfile", lfile_fields, 4, LFREC_BYTES, {1, 2}))
        return fail("cannot write " + dir + "/lfile");
    return 0;
}

int dbsetup_add_db(const char* home, const char* name, const char* dir, const char* log) {
    unsigned char rec[DBREC_BYTES] = {};
    if (!name || !name[0] || !put_text(rec, DBREC_NAME, DBREC_NAME_BYTES, name))
        return fail("database name must have 1 to 31 characters");
    if (!dir || !dir[0] || !put_text(rec, DBREC_DIR, DBREC_LOG - DBREC_DIR, dir))
        return fail("database directory must have 1 to 44 characters");
    if (!put_text(rec, DBREC_LOG, DBREC_BYTES - DBREC_LOG, log)) return fail("log path must have at most 70 characters");
    if (std::strchr(name, '~')) return fail("a database name cannot hold \"~\"");
    return upsert(dbase_dir(home) + "/dbase", rec, DBREC_BYTES);
}

int dbsetup_add_file(const char* home, const char* db, const char* file, const char* location) {
    unsigned char rec[LFREC_BYTES] = {};
    if (!db || !db[0] || !put_text(rec, LFREC_DB, LFREC_NAME_BYTES, db))
        return fail("database name must have 1 to 31 characters");
    if (!file || !file[0] || !put_text(rec, LFREC_FILE, LFREC_NAME_BYTES, file))
        return fail("file name must have 1 to 31 characters");
    if (!location || !location[0] || !put_text(rec, LFREC_LOC, LFREC_BYTES - LFREC_LOC, location))
        return fail("location must have 1 to 71 characters");
    return upsert(dbase_dir(home) + "/lfile", rec, LFREC_BYTES);
}

int dbsetup_list_dbs(const char* home, dbsetup_db_fn fn, void* user) {
    std::string path = dbase_dir(home) + "/dbase";
    dbfile* db = dopen(path.c_str(), "r");
    if (!db) return fail("cannot open " + path + ": engine error " + std::to_string(derror()));
    unsigned char rec[DBREC_BYTES];
    int n = 0;
    for (int32_t p = dfind(rec, db); p > 0; p = dfindn(rec, db), n++)
        fn(field(rec, DBREC_NAME, DBREC_NAME_BYTES).c_str(), field(rec, DBREC_DIR, DBREC_LOG - DBREC_DIR).c_str(),
           field(rec, DBREC_LOG, DBREC_BYTES - DBREC_LOG).c_str(), user);
    dclose(db);
    return n;
}

int dbsetup_list_files(const char* home, dbsetup_file_fn fn, void* user) {
    std::string path = dbase_dir(home) + "/lfile";
    dbfile* db = dopen(path.c_str(), "r");
    if (!db) return fail("cannot open " + path + ": engine error " + std::to_string(derror()));
    unsigned char rec[LFREC_BYTES];
    int n = 0;
    for (int32_t p = dfind(rec, db); p > 0; p = dfindn(rec, db), n++)
        fn(field(rec, LFREC_DB, LFREC_NAME_BYTES).c_str(), field(rec, LFREC_FILE, LFREC_NAME_BYTES).c_str(),
           field(rec, LFREC_LOC, LFREC_BYTES - LFREC_LOC).c_str(), user);
    dclose(db);
    return n;
}
