// dfindk.cpp - the first record whose primary key equals the one in the
// caller's buffer.
#include "engine/btree.h"

int32_t dfindk(void* buffer, dbfile* db) {
    if (!dvalid(db, VC_READ))
        return -1;
    // Index 0 stays selected afterwards: the caller asked by primary key.
    if (db->org == ORG_KEYED && db->curindex != 0)
        dselect(db, 0);
    clrb(db->rec, db->slotlen);
    copy_in(db, buffer);
    db->current = 0;
    xwaits_begin();
    int32_t r = dloc(db, 0, DLOC_FIRST);
    if (r < 0) {
        // Also when the probe limit stopped the search: for a look-up the
        // key is simply not there.  A slot or node that could not be read
        // is another matter (1018).
        derr_set(xwalk_miss(DE_NOKEY));
        db->pos = -1;
        return -1;
    }
    // dloc has just read slot r into the record buffer and found it active
    // with this key: hand it out as dread would, without reading it again.
    copy_out(db, buffer);
    db->current = 1;
    db->pos = r;
    return r;
}
