// dloc.cpp - key location: the slot of a record whose key parts of index k
// equal those in the record buffer.  Hashed files probe from the key's home
// slot (linear or quadratic); sequential files scan from record 1; keyed
// files and secondary indexes start at the first index entry at or after
// the key and step on.
//
// The probe count and step live in the handle; the first deleted slot seen
// on the way stays there (firstdeleted) for a hashed insertion.
#include "engine/btree.h"

#include <cstdlib>
#include <cstring>

namespace {

bool limit_hit = false;

// Key parts of a hashed or sequential file's primary key live in no index
// node, so they may be longer than an index key: room grows as needed.
unsigned char* keyroom = nullptr;
size_t keyroom_bytes = 0;

bool room_for(size_t n) {
    if (n <= keyroom_bytes)
        return true;
    unsigned char* p = static_cast<unsigned char*>(std::realloc(keyroom, n));
    if (!p)
        return false;
    keyroom = p;
    keyroom_bytes = n;
    return true;
}

bool limit_reached(const dbfile* db) { return db->probelimit > 0 && db->probecount >= db->probelimit; }

}  // namespace

uint32_t key_hash(const unsigned char* key, int n, int method) {
    uint32_t h = 0;
    for (int i = 0; i < n; i++) {
        uint32_t b = key[i] & 0x7f;
        if (method == 0)
            h = h * 2 + b;
        else if (method == 2)
            h = ((h << 5) | (h >> 27)) ^ b;
    }
    // The absolute value of the signed sum; the most negative one keeps its
    // magnitude instead of staying negative.
    int32_t s = static_cast<int32_t>(h);
    return s < 0 ? 0u - h : h;
}

bool dloc_hit_limit() { return limit_hit; }

// Whether the index entry the cursor stands on has the key want (lk bytes).
static bool cursor_entry_is(const dbfile* db, const unsigned char* want, int lk) {
    return db->cursor.slot >= 0 &&
           std::memcmp(db->cursor.copy + 6 + 4 * db->kpn + db->cursor.slot * db->keylen + 4, want, lk) == 0;
}

int32_t dloc(dbfile* db, int k, int mode) {
    limit_hit = false;
    if (k < 0 || k > db->nindex)
        return -1;
    const size_t need = static_cast<size_t>(keylen_of(db, k));
    if (!room_for(2 * need + 8)) {
        derr_set(DE_BUFMEM);
        return -1;
    }
    unsigned char* want = keyroom;
    unsigned char* got = keyroom + need + 4;
    const int lk = key_take(db, k, db->rec, want);
    const bool hashed = db->org == ORG_HASHED && k == 0;
    const bool scan = db->org == ORG_SEQUENTIAL && k == 0;
    const bool indexed = !hashed && !scan && has_index_file(db) && (k > 0 || db->org == ORG_KEYED) &&
                         need <= KEY_MAX_BYTES;
    if (!hashed && !scan && !indexed)
        return -1;
    if (hashed && db->nrec <= 0) {
        derr_set(DE_RANGE);
        return -1;
    }
    if (indexed && db->curindex != k)
        dselect(db, k);

    int32_t slot = db->pos;
    bool probe_next = mode == DLOC_NEXT;
    if (!probe_next) {
        db->probecount = 0;
        db->probestep = 1;
        if (hashed) {
            slot = static_cast<int32_t>(key_hash(want, lk, db->hashmeth) % static_cast<uint32_t>(db->nrec)) + 1;
        } else if (scan) {
            slot = 1;
        } else {
            unsigned char e[KEY_MAX_BYTES + 8];
            le_put32(e, 0);
            std::memcpy(e + 4, want, lk);
            slot = ix_search(db, e, IX_FIRST_AT_OR_AFTER);
            // A private handle's index and slots change only through it, so
            // the entry's key is its slot's key: an entry with another key
            // answers "not there" without the slot read, as reading it would
            // (an active slot with another key ends a keyed look-up).
            if (db->cache && db->org == ORG_KEYED && slot > 0 && !cursor_entry_is(db, want, lk)) {
                derr_clear();
                db->firstdeleted = 0;
                db->pos = slot;
                return -1;
            }
        }
    }
    derr_clear();
    db->firstdeleted = 0;

    bool match = false;
    for (;;) {
        if (probe_next) {
            // Equal keys all along the chain must not keep an insertion
            // probing for ever: the limit holds whatever the slots held.
            if (limit_reached(db))
                break;
            if (hashed) {
                if (db->probemeth == 2) {
                    slot = static_cast<int32_t>((static_cast<int64_t>(slot) + db->probestep - 1) % db->nrec) + 1;
                    db->probestep += 2;
                } else {
                    slot = slot % db->nrec + 1;
                }
                db->probecount++;
            } else if (scan) {
                slot++;
            } else {
                slot = ix_step(db, IX_NEXT);
            }
        }
        probe_next = true;
        bool read = slot_read(db, slot);
        // A slot the index names but that is not active may belong to another
        // program's insert, whose entries go in before its slot: read it again
        // once that insert is done.
        if (indexed && (!read || db->rec[0] != SLOT_ACTIVE) && slot > 0 && slots_settled(db))
            read = slot_read(db, slot);
        if (!read)
            break;
        int status = db->rec[0];
        if (status == SLOT_UNUSED)
            break;
        if (status == SLOT_DELETED) {
            if (db->firstdeleted == 0)
                db->firstdeleted = slot;
        } else {
            key_take(db, k, db->rec, got);
            if (std::memcmp(got, want, lk) == 0) {
                match = true;
                break;
            }
            // An entry of this key whose slot holds another record was left
            // by another program's change that did not end (a PC cut off
            // the network between its entry and its slot): the record of
            // this key may stand under the next entry, which the look-up
            // would otherwise never reach, and a loader would then make a
            // second record of the key.
            if (db->org == ORG_KEYED && indexed && cursor_entry_is(db, want, lk))
                continue;
            if (db->org == ORG_KEYED)
                break;
        }
        if (limit_reached(db))
            break;
    }
    db->pos = slot;
    if (match)
        return slot;
    if (limit_reached(db)) {
        derr_set(DE_FULL);
        limit_hit = true;
    }
    return -1;
}
