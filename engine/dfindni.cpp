// dfindni.cpp - the next record in current-index order, from the index cursor.
#include "engine/btree.h"

int32_t dfindni(void* buffer, dbfile* db) {
    if (!dvalid(db, VC_READ | VC_INDEX))
        return -1;
    if (db->pos < 0) {
        derr_set(DE_NOPOS);
        db->pos = -1;
        return -1;
    }
    int32_t r = ix_step(db, IX_NEXT);
    if (r < 0) {
        derr_set(DE_NOKEY);
        db->pos = -1;
        return -1;
    }
    // An entry whose record is no longer active fails the find like no
    // entry at all: no position is left to continue from.
    if (dread(buffer, r, db) < 0) {
        db->pos = -1;
        return -1;
    }
    return r;
}
