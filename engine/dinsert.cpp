// dinsert.cpp - adding a record: choosing its slot, its index entries, the
// slot write.
//
// Sequential and keyed files with flags bit 0 set reuse deleted slots
// through the chain headed by slot 0 (layout in dio.cpp): a stack, the most
// recently deleted slot first.  Hashed files take the slot where probing
// for the key stopped, or the first deleted slot seen on the way.
#include "engine/btree.h"

#include <cstring>

namespace {

int32_t slot_from_chain(dbfile* db) {
    int32_t c = nrec_of(db);
    if (c < 0)
        return -1;
    if (!(db->flags & DTF_REUSE))
        return c + 1;
    // A header or chain slot the operating system refused to read is not
    // an empty file or a broken chain: writing a fresh header over it would
    // drop the chain of deleted slots.
    read_watch io;
    if (!slot_read(db, 0)) {
        if (io.failed())
            return -1;
        // An empty file: start it with an empty header slot.
        clrb(db->rec, db->slotlen);
        return slot_write(db, 0) ? c + 1 : -1;
    }
    if (db->rec[0] != SLOT_ACTIVE)
        return c + 1;
    int32_t h = le_get32(db->rec + db->dataoff);
    if (h >= 1 && h <= c && slot_read(db, h) && db->rec[0] != SLOT_ACTIVE) {
        // Slot h's link becomes the chain head.
        db->rec[0] = SLOT_ACTIVE;
        return slot_write(db, 0) ? h : -1;
    }
    if (io.failed()) {
        derr_set(DE_SHORTIO);
        return -1;
    }
    clrb(db->rec, db->slotlen);
    return slot_write(db, 0) ? c + 1 : -1;
}

int32_t slot_by_hash(dbfile* db, const void* buffer) {
    if (db->nrec <= 0) {
        derr_set(DE_RANGE);
        return -1;
    }
    clrb(db->rec, db->slotlen);
    copy_in(db, buffer);
    const bool reuse = (db->flags & DTF_REUSE) != 0;
    // Probing stops at a slot it cannot read; that slot is not a free one
    // (it may hold a record), so the insert fails instead of taking it.
    read_watch io;
    int32_t r = dloc(db, 0, DLOC_FIRST);
    while (r >= 0 && !(reuse && db->firstdeleted != 0))
        r = dloc(db, 0, DLOC_NEXT);
    if (io.failed()) {
        derr_set(DE_SHORTIO);
        return -1;
    }
    if (dloc_hit_limit()) {
        derr_set(DE_FULL);
        return -1;
    }
    if (reuse && db->firstdeleted != 0)
        return db->firstdeleted;
    return db->pos;
}

// Everything dinsert writes; any failure returns -1 and dinsert rolls the
// change back, so the chain head, the entries already added and a slot
// written in part go back together.
int32_t insert_record(const void* buffer, dbfile* db) {
    int32_t p;
    if (db->org == ORG_SEQUENTIAL || db->org == ORG_KEYED) {
        p = slot_from_chain(db);
    } else if (db->org == ORG_HASHED) {
        p = slot_by_hash(db, buffer);
    } else {
        derr_set(DE_BADDICT);
        p = -1;
    }
    if (p < 0)
        return -1;
    db->pos = p;
    clrb(db->rec, db->slotlen);
    copy_in(db, buffer);
    if (!dix_add(db))
        return -1;
    db->rec[0] = SLOT_ACTIVE;
    if (!tlimage(db, TL_AFTER, TL_OP_INSERT) || !slot_write(db, p))
        return -1;
    return p;
}

}  // namespace

// The slot is chosen and written under one lock of the data file: another
// program inserting at the same time would otherwise count the same end of
// the file, or pop the same deleted slot, and the two records would share a
// slot.  The index entries go in while it is held, because the slot counts
// as taken only once it is written (and a failed insert is rolled back
// before another program may choose again).
int32_t dinsert(const void* buffer, dbfile* db) {
    if (!dvalid(db, VC_WRITE))
        return -1;
    // Another program that keeps the slot choice longer than the lock-wait
    // limit: nothing is written, and the change fails as one whose entries
    // could not be changed.
    if (!xlock_slots(db)) {
        derr_set(DE_IXCHANGE);
        return -1;
    }
    undo_begin(db);
    int32_t p = undo_finish(insert_record(buffer, db), db);
    xunlock_slots(db);
    if (p >= 0)
        db->current = 1;
    return p;
}
