// dseti.cpp - choosing the current index of a handle.
#include "engine/btree.h"

int dseti(int k, dbfile* db) {
    if (!dvalid(db, VC_INDEX))
        return -1;
    if (k == 0 && db->org != ORG_KEYED) {
        derr_set(DE_INDEX0);
        return -1;
    }
    if (k < 0 || k > db->nindex) {
        derr_set(DE_INDEXNO);
        return -1;
    }
    // A cursor left in another index would be stepped with this index's
    // node geometry and order: forget it, so that dfindni / dfindpi answer
    // "no further entry" until a search places it again.
    if (k != db->curindex)
        db->cursor.block = 0;
    dselect(db, k);
    return db->keylen;
}
