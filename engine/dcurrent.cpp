// dcurrent.cpp - the steps that several record operations share: taking the
// current record for a change (dupdate, ddelete) and ending a find through
// the current index (dfindi, dfindli, dfindni, dfindpi).
#include "engine/btree.h"

int32_t current_for_change(dbfile* db, int op) {
    if (!dvalid(db, VC_WRITE))
        return -1;
    if (!db->current) {
        derr_set(DE_NOCURRENT);
        return -1;
    }
    const int32_t p = db->pos;
    if (!slot_read(db, p))
        return -1;
    if (db->rec[0] != SLOT_ACTIVE) {
        derr_set(DE_INACTIVE);
        return -1;
    }
    if (!tlimage(db, TL_BEFORE, op))
        return -1;
    return p;
}

int32_t ix_found(void* buffer, dbfile* db, int32_t r, int miss) {
    if (r < 0) {
        derr_set(xwalk_miss(miss));
        db->pos = -1;
        return -1;
    }
    // An entry whose record is no longer active fails the find like no
    // entry at all: no position is left to continue from.  Another program
    // may be half-way through an insert, which adds the entries before it
    // writes the slot: once its slot-choice lock is free the slot is written
    // (or the entry taken back), so the slot is read once more after it.
    if (dread(buffer, r, db) < 0 && (!slots_settled(db) || dread(buffer, r, db) < 0)) {
        if (xwaits_gave_up())
            derr_set(DE_LOCKWAIT);
        db->pos = -1;
        return -1;
    }
    return r;
}

int32_t ix_step_find(void* buffer, dbfile* db, int dir) {
    if (!dvalid(db, VC_READ | VC_INDEX))
        return -1;
    if (db->pos < 0) {
        derr_set(DE_NOPOS);
        db->pos = -1;
        return -1;
    }
    xwaits_begin();
    return ix_found(buffer, db, ix_step(db, dir), DE_NOKEY);
}
