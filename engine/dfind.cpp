// dfind - first active record in physical order.
#include "engine/internal.h"

int32_t dfind(void* buffer, dbfile* db) {
    if (!dvalid(db, VC_READ)) return -1;
    db->pos = 1;
    db->current = 0;
    return dfindn(buffer, db);
}
