// dnrec - number of record slots of a data file.
//
// Other users may append at any time, so the count comes from the file
// size on every call (hashed files have a fixed table size instead).
#include "engine/dcache.h"
#include "engine/internal.h"

#include <climits>

int32_t nrec_of(dbfile* db) {
    if (db->org == ORG_HASHED) return db->nrec;
    int64_t size = db->cache ? pc_data_size(db) : os_size(db->datah);
    if (size < 0) {
        derr_set(DE_SHORTIO);
        return -1;
    }
    int64_t n = (size + db->slotlen - 1) / db->slotlen;
    if ((db->flags & DTF_REUSE) && n > 0) n--;
    if (n > INT32_MAX) n = INT32_MAX;
    db->nrec = static_cast<int32_t>(n);
    return db->nrec;
}

int32_t dnrec(dbfile* db) {
    if (!dvalid(db, VC_NONE)) return -1;
    return nrec_of(db);
}
