// dclose - close a database file handle.
#include "engine/internal.h"

int dclose(dbfile* db) {
    if (!dvalid(db, VC_NONE)) return -1;
    // The close record is written for handles that could change the file;
    // a failed image does not keep the file open.
    if (db->access != ACC_READ && db->logflag) tlimage(db, TL_CLOSE, TL_OP_CLOSE);
    dfree(db);
    return 1;
}
