// dlfind - a file's record in the file-location list.
//
// Location record (user data of "dbase/lfile" under the home directory):
//
//   bytes      meaning
//   0..31      database name, NUL-padded  } the primary key
//   32..63     file name, NUL-padded      }
//   64..127    not used by the engine
//   128..199   location, NUL-terminated: absolute when it starts with "/"
//              or "\", else relative to the database directory
#include "engine/internal.h"

#include <cstring>


const unsigned char* dlfind(const char* dbname, const char* file) {
    namestate& s = name_state();
    char dbbuf[DBREC_NAME_BYTES + 1] = {};
    if (!dbname || !dbname[0]) {
        const unsigned char* rec = dbfind(nullptr);
        if (!rec) return nullptr;
        std::memcpy(dbbuf, rec + DBREC_NAME, DBREC_NAME_BYTES);
        dbname = dbbuf;
    }
    if (!file) file = "";
    if (s.lfcache[0] && name_is(s.lfcache + LFREC_DB, dbname) && name_is(s.lfcache + LFREC_FILE, file))
        return s.lfcache;
    dbfile* db = engine_db_open("lfile", LFREC_BYTES);
    if (!db) return nullptr;
    std::memset(s.lfcache, 0, sizeof s.lfcache);
    name_put(s.lfcache + LFREC_DB, dbname, LFREC_NAME_BYTES);
    name_put(s.lfcache + LFREC_FILE, file, LFREC_NAME_BYTES);
    int32_t found = dfindk(s.lfcache, db);
    dclose(db);
    if (found < 0) {
        std::memset(s.lfcache, 0, sizeof s.lfcache);
        derr_set(DE_NOLOCATION);
        return nullptr;
    }
    return s.lfcache;
}
