// dprivate - mark a handle private (its files cached) and flush its cache.
#include "engine/dcache.h"
#include "engine/internal.h"
#include "platform/os2.h"

int dprivate(dbfile* db, int64_t cache_bytes) {
    if (!dvalid(db, VC_NONE)) return -1;
    if (db->cache) return 0;
    // Two handles of this program on one file share its OS handles; the
    // other one would read nodes this cache has not yet written.
    if (db->dataent->refs > 1 || (db->indexent && db->indexent->refs > 1)) {
        derr_set(DE_OPEN);
        return -1;
    }
    // The user's setting comes before the size a program picked for its job.
    int64_t bytes = qrv_cache_bytes_setting();
    if (bytes == 0) bytes = cache_bytes > 0 ? cache_bytes : static_cast<int64_t>(DCACHE_DEFAULT_BYTES);
    if (!pc_create(db, bytes)) return -1;
    db->dataent->held_private = true;
    if (db->indexent) db->indexent->held_private = true;
    return 0;
}

int dflush(dbfile* db) {
    if (!dvalid(db, VC_NONE)) return -1;
    if (!db->cache) return 0;
    return pc_flush(db) ? 0 : -1;
}

int dprivate_after(dbfile* db, dbfile* first) {
    if (!dvalid(db, VC_NONE) || !dvalid(first, VC_NONE)) return -1;
    if (!db->cache || !first->cache || !pc_follow(db, first)) {
        derr_set(DE_HANDLE);
        return -1;
    }
    return 0;
}
