// ixrebuild - a new index file for a database file, made from its slots.
//
// The repair tool (qrvcheck --repair) calls this when an index file no
// longer agrees with the data file (a failed change whose rollback could
// not write the old bytes back).  The entries go in through dix_add, the
// same call dinsert makes, so keys, entry order and node shapes follow the
// engine's own rules; the handle is private, so the tree is built in the
// node cache and written once, in block order.
#include "engine/btree.h"

namespace {

// Every active slot's entries, in record order.  A slot that does not read
// whole is a failure here, not a slot to step over as a scan would: its
// record would be left out of the new index.
int32_t add_every_record(dbfile* db) {
    const int32_t n = nrec_of(db);
    if (n < 0)
        return -1;
    int32_t added = 0;
    for (int32_t p = 1; p <= n; p++) {
        if (!slot_read(db, p)) {
            // The last slot of a hashed table may lie past the file's end.
            if (db->org == ORG_HASHED && derr_pending() == DE_RANGE) {
                derr_clear();
                break;
            }
            derr_set(DE_SHORTIO);
            return -1;
        }
        if (db->rec[0] != SLOT_ACTIVE)
            continue;
        db->pos = p;
        if (!dix_add(db))
            return -1;
        added++;
    }
    return added;
}

}  // namespace

int32_t ix_rebuild(const char* name, const char* ixpath) {
    if (!name || !ixpath) {
        derr_set(DE_OPEN);
        return -1;
    }
    if (!ixfile_create(ixpath))
        return -1;
    dbfile* db = dopen_index_at(name, ixpath);
    if (!db)
        return -1;
    if (!has_index_file(db)) {
        dclose(db);
        derr_set(DE_NOINDEX);
        return -1;
    }
    int32_t added = dprivate(db, 0) == 0 ? add_every_record(db) : -1;
    if (added >= 0 && dflush(db) != 0)
        added = -1;
    if (added >= 0 && !os_sync(db->indexh)) {
        derr_set(DE_IXWRITE);
        added = -1;
    }
    int err = added < 0 ? derr_pending() : 0;
    if (dclose(db) < 0 && added >= 0) {
        err = DE_SHORTIO;
        added = -1;
    }
    if (added < 0)
        derr_set(err ? err : DE_IXCHANGE);
    return added;
}
