// dupdate.cpp - rewriting the current record: same primary key, secondary
// index entries moved where their keys changed.
#include "engine/btree.h"

#include <cstdlib>
#include <cstring>

namespace {

// Moves the entries of every index whose key parts differ between the
// stored slot old and the new image in db->rec.
bool move_entries(dbfile* db, const unsigned char* old) {
    if (!has_index_file(db))
        return true;
    const int saved = db->curindex;
    unsigned char oe[KEY_MAX_BYTES + 8], ne[KEY_MAX_BYTES + 8];
    bool ok = true;
    for (int k = db->org == ORG_KEYED ? 0 : 1; k <= db->nindex && ok; k++) {
        int len = ix_entry(db, k, db->pos, old, oe);
        ix_entry(db, k, db->pos, db->rec, ne);
        if (std::memcmp(oe, ne, static_cast<size_t>(len)) == 0)
            continue;
        dselect(db, k);
        // A failure here is rolled back by dupdate with the whole change.
        if (ix_remove(db, oe) != IX_DONE || ix_insert(db, ne) != IX_DONE)
            ok = false;
    }
    if (!ok)
        derr_set(DE_IXCHANGE);
    if (saved >= 0)
        dselect(db, saved);
    return ok;
}

int32_t update_record(const void* buffer, dbfile* db) {
    const int32_t p = current_for_change(db, TL_OP_UPDATE);
    if (p < 0)
        return -1;
    const size_t n = static_cast<size_t>(db->slotlen);
    unsigned char* old = static_cast<unsigned char*>(std::malloc(n));
    unsigned char* oldkey = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(db->keybuflen) + 1));
    if (!old || !oldkey) {
        std::free(old);
        std::free(oldkey);
        derr_set(DE_BUFMEM);
        return -1;
    }
    std::memcpy(old, db->rec, n);
    int32_t result = -1;
    int len = key_take(db, 0, old, oldkey);
    copy_in(db, buffer);
    key_take(db, 0, db->rec, db->key);
    if (std::memcmp(oldkey, db->key, static_cast<size_t>(len)) != 0) {
        derr_set(DE_PRIMARY);
        std::memcpy(db->rec, old, n);
    } else if (tlimage(db, TL_AFTER, TL_OP_UPDATE) && move_entries(db, old)) {
        // The stored bytes the field list does not cover stay as they were:
        // db->rec is the stored slot with the caller's fields copied over.
        if (slot_write(db, p))
            result = p;
    }
    std::free(old);
    std::free(oldkey);
    return result;
}

}  // namespace

// A failed entry move or slot write rolls back the whole change: the
// stored record keeps its old entries in every index.
int32_t dupdate(const void* buffer, dbfile* db) {
    undo_begin(db);
    return undo_finish(update_record(buffer, db), db);
}
