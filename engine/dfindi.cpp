// dfindi.cpp - first record at or after the key parts in the caller's
// buffer, in the order of the current index.
#include "engine/btree.h"

int32_t dfindi(void* buffer, dbfile* db) {
    if (!dvalid(db, VC_READ | VC_INDEX))
        return -1;
    clrb(db->rec, db->slotlen);
    copy_in(db, buffer);
    unsigned char e[KEY_MAX_BYTES + 8];
    // Record number 0 sorts before every real record with the same parts.
    ix_entry(db, db->curindex, 0, db->rec, e);
    xwaits_begin();
    int32_t r = ix_search(db, e, IX_FIRST_AT_OR_AFTER);
    int32_t found = ix_found(buffer, db, r, DE_NOKEY);
    // The entry was read before its record was deleted by another program:
    // by the time ix_found has waited for that delete, the entry is gone, so
    // the search is asked again.  An answer that stays on the same inactive
    // record is a damaged index and fails as before.
    for (int again = 0; found < 0 && r >= 0 && derr_pending() == DE_INACTIVE && again < 8; ++again) {
        const int32_t before = r;
        r = ix_search(db, e, IX_FIRST_AT_OR_AFTER);
        if (r == before)
            break;
        derr_clear();
        found = ix_found(buffer, db, r, DE_NOKEY);
    }
    return found;
}
