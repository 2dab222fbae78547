// dclose - close a database file handle.
#include "engine/dcache.h"
#include "engine/internal.h"

int dclose(dbfile* db) {
    if (!dvalid(db, VC_NONE)) return -1;
    // The close record is written for handles that could change the file;
    // a failed image does not keep the file open.
    if (db->access != ACC_READ && db->logflag) tlimage(db, TL_CLOSE, TL_OP_CLOSE);
    // A private handle's cache goes to its files first; when that fails the
    // handle is closed all the same (its files are the caller's to discard)
    // and the close answers -1 with 1018.
    bool written = !db->cache || pc_flush(db);
    dfree(db);
    return written ? 1 : -1;
}
