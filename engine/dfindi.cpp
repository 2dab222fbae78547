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
    return ix_found(buffer, db, r, DE_NOKEY);
}
