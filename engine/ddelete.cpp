// ddelete.cpp - deleting the current record: its index entries, its slot,
// the deleted-slot chain, and for hashed files with linear probing the
// clean-up of deleted slots that no probe chain needs any more.
#include "engine/btree.h"

#include <cstdlib>
#include <cstring>

namespace {

// Slot p was just deleted in a hashed file with linear probing.  When the
// slot after it has never been used, no probe chain runs through p, nor
// through the deleted slots right before it: they become never used, so
// that later searches stop earlier.
int32_t clean_probe_run(dbfile* db, int32_t p) {
    const int32_t rc = db->nrec;
    int32_t q = p >= rc ? 1 : p + 1;
    if (!slot_read(db, q)) {
        derr_clear();
        return q - 1;
    }
    if (db->rec[0] != SLOT_UNUSED)
        return q;
    int32_t s = p;
    for (int32_t i = 0; i < rc; i++) {
        if (!slot_read(db, s))
            return -1;
        if (db->rec[0] != SLOT_DELETED)
            return s;
        clrb(db->rec, db->slotlen);
        if (!slot_write(db, s))
            return -1;
        s = s == 1 ? rc : s - 1;
    }
    return s;
}

}  // namespace

int32_t ddelete(dbfile* db) {
    const int32_t p = current_for_change(db, TL_OP_DELETE);
    if (p < 0)
        return -1;
    if (!dix_remove(db)) {
        dix_restore(db);
        derr_set(DE_IXCHANGE);
        return -1;
    }
    // Kept so that the entries can be put back if the slot cannot be
    // marked deleted: an active record must stay in its indexes.
    const size_t n = static_cast<size_t>(db->slotlen);
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(n));
    if (!copy) {
        dix_restore(db);
        derr_set(DE_BUFMEM);
        return -1;
    }
    std::memcpy(copy, db->rec, n);
    auto undo = [&]() {
        int err = derr_pending();
        std::memcpy(db->rec, copy, n);
        dix_restore(db);
        std::free(copy);
        if (err != 0)
            derr_set(err);
        return -1;
    };

    clrb(db->rec, db->slotlen);
    const bool chain = (db->org == ORG_SEQUENTIAL || db->org == ORG_KEYED) && (db->flags & DTF_REUSE);
    if (chain) {
        // Read and written under the slot-choice lock, like an insert's pop:
        // two deletes at once would otherwise both link to one old head.
        xlock_slots(db);
        if (!slot_read(db, 0)) {
            xunlock_slots(db);
            return undo();
        }
        // A header that is not active counts as an empty chain: its link
        // bytes must not be pushed as the next deleted slot.
        if (db->rec[0] != SLOT_ACTIVE)
            clrb(db->rec, db->slotlen);
        db->rec[0] = SLOT_DELETED;
        if (!slot_write(db, p)) {
            xunlock_slots(db);
            return undo();
        }
        std::free(copy);
        clrb(db->rec, db->slotlen);
        le_put32(db->rec + db->dataoff, p);
        db->rec[0] = SLOT_ACTIVE;
        bool headed = slot_write(db, 0);
        xunlock_slots(db);
        if (!headed)
            return -1;
    } else {
        db->rec[0] = SLOT_DELETED;
        if (!slot_write(db, p))
            return undo();
        std::free(copy);
    }
    db->current = 0;
    if (db->org == ORG_HASHED && db->probemeth == 1)
        return clean_probe_run(db, p);
    return p;
}
