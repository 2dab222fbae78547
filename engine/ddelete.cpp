// ddelete.cpp - deleting the current record: its index entries, its slot,
// the deleted-slot chain, and for hashed files with linear probing the
// clean-up of deleted slots that no probe chain needs any more.
#include "engine/btree.h"

#include <cstring>

namespace {

// Slot p was just deleted in a hashed file with linear probing.  When the
// slot after it has never been used, no probe chain runs through p, nor
// through the deleted slots right before it: they become never used, so
// that later searches stop earlier.
//
// A hashed file's table may reach past the end of its data file (slots
// never written yet): such a slot has never been used, so the walk stops
// there as at any slot that is not deleted.  A slot the operating system
// refused to read fails the delete (rolled back by ddelete): it may be a
// deleted slot the walk must not stop at, or the record after p.
int32_t clean_probe_run(dbfile* db, int32_t p) {
    const int32_t rc = db->nrec;
    int32_t q = p >= rc ? 1 : p + 1;
    read_watch io;
    if (!slot_read(db, q)) {
        if (io.failed())
            return -1;
        derr_clear();
        return q - 1;
    }
    if (db->rec[0] != SLOT_UNUSED)
        return q;
    int32_t s = p;
    for (int32_t i = 0; i < rc; i++) {
        if (!slot_read(db, s)) {
            if (io.failed() || derr_pending() != DE_RANGE)
                return -1;
            derr_clear();
            return s;
        }
        if (db->rec[0] != SLOT_DELETED)
            return s;
        clrb(db->rec, db->slotlen);
        if (!slot_write(db, s))
            return -1;
        s = s == 1 ? rc : s - 1;
    }
    return s;
}

// Everything ddelete writes; any failure returns -1 and ddelete rolls the
// change back, so the record stays active with all its entries and the
// chain as it was.
int32_t delete_record(dbfile* db) {
    const int32_t p = current_for_change(db, TL_OP_DELETE);
    if (p < 0)
        return -1;
    if (!dix_remove(db))
        return -1;
    clrb(db->rec, db->slotlen);
    const bool chain = (db->org == ORG_SEQUENTIAL || db->org == ORG_KEYED) && (db->flags & DTF_REUSE);
    if (chain) {
        if (!slot_read(db, 0))
            return -1;
        // A header that is not active counts as an empty chain: its link
        // bytes must not be pushed as the next deleted slot.
        if (db->rec[0] != SLOT_ACTIVE)
            clrb(db->rec, db->slotlen);
        db->rec[0] = SLOT_DELETED;
        if (!slot_write(db, p))
            return -1;
        clrb(db->rec, db->slotlen);
        le_put32(db->rec + db->dataoff, p);
        db->rec[0] = SLOT_ACTIVE;
        if (!slot_write(db, 0))
            return -1;
    } else {
        db->rec[0] = SLOT_DELETED;
        if (!slot_write(db, p))
            return -1;
    }
    if (db->org == ORG_HASHED && db->probemeth == 1)
        return clean_probe_run(db, p);
    return p;
}

}  // namespace

// Under the data file's slot-choice lock, like an insert: two deletes at
// once would otherwise both link their slot to one old chain head, and an
// insert could pop a slot whose push is still being written (or rolled
// back).
int32_t ddelete(dbfile* db) {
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
    int32_t r = undo_finish(delete_record(db), db);
    xunlock_slots(db);
    if (r >= 0)
        db->current = 0;
    return r;
}
