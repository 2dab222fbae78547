// dlpath - the path under which a database-file name is opened.
//
// "dir/file" or "dir\file" is a path already and passes unchanged.
// "db~file" names file in database db (an empty db: the "DBASE" one).  A
// plain name is looked up in the current database; when there is none, or
// the look-up fails, the name is used as it is (the look-up's error stays
// pending).
#include "engine/internal.h"

#include <cstring>

namespace {

enum { TILDE_NAME_MAX = 70, PART_MAX = 32 };

// The current database: the one dbopen made current, else "DBASE"'s.
const unsigned char* current_db() {
    namestate& s = name_state();
    if (s.current[0]) return s.current;
    return dbfind(nullptr);
}

// Location of file in database db, joined to the database directory when
// it is relative.  nullptr when a look-up fails.
const char* joined(const char* db, const char* file) {
    namestate& s = name_state();
    const unsigned char* loc = dlfind(db, file);
    if (!loc) return nullptr;
    char where[LFREC_BYTES - LFREC_LOC + 1] = {};
    std::memcpy(where, loc + LFREC_LOC, LFREC_BYTES - LFREC_LOC);
    const unsigned char* rec = s.current[0] && name_is(s.current + DBREC_NAME, db) ? s.current : dbfind(db);
    if (!rec) return nullptr;
    if (where[0] == '/' || where[0] == '\\') {
        std::strcpy(s.path, where);
        return s.path;
    }
    char dir[DBREC_LOG - DBREC_DIR + 1] = {};
    std::memcpy(dir, rec + DBREC_DIR, DBREC_LOG - DBREC_DIR);
    // Both parts are bounded by their record fields, so this always fits.
    std::strcpy(s.path, dir);
    std::strcat(s.path, "/");
    std::strcat(s.path, where);
    return s.path;
}

}  // namespace

const char* dlpath(const char* name) {
    if (!name) {
        derr_set(DE_DBNAME);
        return nullptr;
    }
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return name;
    const char* tilde = std::strchr(name, '~');
    if (tilde) {
        if (std::strlen(name) >= TILDE_NAME_MAX) {
            derr_set(DE_DBNAME);
            return nullptr;
        }
        char db[TILDE_NAME_MAX] = {};
        char file[TILDE_NAME_MAX] = {};
        std::memcpy(db, name, static_cast<size_t>(tilde - name));
        std::strcpy(file, tilde + 1);
        if (!db[0]) {
            const unsigned char* rec = dbfind(nullptr);
            if (!rec) return nullptr;
            std::memcpy(db, rec + DBREC_NAME, DBREC_NAME_BYTES);
        }
        if (std::strlen(db) >= PART_MAX || std::strlen(file) >= PART_MAX) {
            derr_set(DE_DBNAME);
            return nullptr;
        }
        return joined(db, file);
    }
    const unsigned char* cur = current_db();
    if (!cur) return name;
    char db[DBREC_NAME_BYTES + 1] = {};
    std::memcpy(db, cur + DBREC_NAME, DBREC_NAME_BYTES);
    const char* path = joined(db, name);
    return path ? path : name;
}
