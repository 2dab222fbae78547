// dsetpos.cpp - makes record p current and places index k's cursor on it.
#include "engine/btree.h"

int32_t dsetpos(int32_t p, int k, dbfile* db) {
    if (!dvalid(db, VC_READ))
        return -1;
    if (p == 0)
        p = db->pos;
    int32_t count = db->org == ORG_HASHED ? db->nrec : nrec_of(db);
    if (p < 0 || p > count) {
        derr_set(DE_RANGE);
        return -1;
    }
    if (k < 0 || k > db->nindex) {
        derr_set(DE_INDEXNO);
        return -1;
    }
    // A file without an index file still gets its record made current; its
    // failed index validation has set the position to -1, and a failure
    // further on leaves it there.
    int32_t before = db->pos;
    if (dseti(k, db) < 0 && db->pos == -1)
        before = -1;
    auto fail = [&](int err) {
        if (err != 0)
            derr_set(err);
        db->pos = before;
        return -1;
    };
    if (!slot_read(db, p))
        return fail(0);
    if (db->rec[0] != SLOT_ACTIVE)
        return fail(DE_INACTIVE);
    key_take(db, k, db->rec, db->key);

    if (db->org == ORG_HASHED) {
        xwaits_begin();
        int32_t r = dloc(db, k, DLOC_FIRST);
        while (r != p) {
            if (r < 0)
                return fail(xwalk_miss(DE_NOKEY));
            r = dloc(db, k, DLOC_NEXT);
        }
    } else if (db->org == ORG_KEYED) {
        unsigned char e[KEY_MAX_BYTES + 8];
        ix_entry(db, k, p, db->rec, e);
        xwaits_begin();
        if (ix_search(db, e, IX_FIRST_AT_OR_AFTER) != p)
            return fail(xwalk_miss(DE_NOKEY));
    }
    db->pos = p;
    db->current = 1;
    return p;
}
