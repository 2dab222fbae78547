// dfindli.cpp - the last record in current-index order.
#include "engine/btree.h"

int32_t dfindli(void* buffer, dbfile* db) {
    if (!dvalid(db, VC_READ | VC_INDEX))
        return -1;
    xwaits_begin();
    int32_t r = ix_tolast(db) ? ix_step(db, IX_PREV) : -1;
    return ix_found(buffer, db, r, DE_EOF);
}
