// dbfind - a database's record in the database directory.
//
// Database record (user data of "dbase/dbase" under the home directory):
//
//   bytes      meaning
//   0..31      database name, NUL-padded (the primary key)
//   32..95     not used by the engine
//   96..140    database directory, NUL-terminated
//   141..211   transaction log path, NUL-terminated; empty: no log
#include "engine/internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Opens one of the engine's own databases read-only; its user data must fit
// the caller's record area.
dbfile* open_engine_db(const char* which, int userbytes) {
    const char* dir = torvadir("dbase");
    if (!dir) {
        derr_set(DE_OPEN);
        return nullptr;
    }
    std::string path = std::string(dir) + "/" + which;
    dbfile* db = dopen(path.c_str(), "r");
    if (db && db->slotlen - db->dataoff > userbytes) {
        dclose(db);
        derr_set(DE_BADDICT);
        return nullptr;
    }
    return db;
}

}  // namespace

dbfile* engine_db_open(const char* which, int userbytes) { return open_engine_db(which, userbytes); }

const unsigned char* engine_db_fetch(const char* which, const unsigned char* key, unsigned char* cache, int bytes,
                                     int missing) {
    dbfile* db = open_engine_db(which, bytes);
    if (!db) return nullptr;
    // The cache changes only once the database is open: a failed open
    // leaves the previous record, which still matches its own name.
    std::memcpy(cache, key, static_cast<size_t>(bytes));
    int32_t found = dfindk(cache, db);
    dclose(db);
    if (found < 0) {
        std::memset(cache, 0, static_cast<size_t>(bytes));
        derr_set(missing);
        return nullptr;
    }
    return cache;
}

const unsigned char* dbfind(const char* name) {
    namestate& s = name_state();
    if (!name || !name[0]) {
        name = std::getenv("DBASE");
        if (!name || !name[0]) {
            derr_set(DE_NODBASE);
            return nullptr;
        }
    }
    if (s.dbcache[0] && name_is(s.dbcache, name)) return s.dbcache;
    unsigned char key[DBREC_BYTES] = {};
    name_put(key + DBREC_NAME, name, DBREC_NAME_BYTES);
    return engine_db_fetch("dbase", key, s.dbcache, DBREC_BYTES, DE_NODATABASE);
}
