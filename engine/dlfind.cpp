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
    unsigned char key[LFREC_BYTES] = {};
    name_put(key + LFREC_DB, dbname, LFREC_NAME_BYTES);
    name_put(key + LFREC_FILE, file, LFREC_NAME_BYTES);
    return engine_db_fetch("lfile", key, s.lfcache, LFREC_BYTES, DE_NOLOCATION);
}
