// dxloc.cpp - entry order and the read-only walks of an index: node search,
// search first-at-or-after / last-before, step next / previous, to last.
//
// Entry (key length L bytes): record number (32-bit), then the key parts of
// the index in order.  Entries sort by their parts, part by part, an array
// part element by element, each by its type code; equal parts sort by
// record number.  Node layout: dxio.cpp.
#include "engine/btree.h"

#include <cstring>

namespace {

int sign_of(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

int cmp_int(const unsigned char* a, const unsigned char* b, int len) {
    if (len == 2)
        return sign_of(static_cast<int64_t>(le_get16(a)) - le_get16(b));
    if (len >= 4)
        return sign_of(static_cast<int64_t>(le_get32(a)) - le_get32(b));
    // Odd widths from a hand-made dictionary: compare what the part holds.
    return sign_of(static_cast<int64_t>(static_cast<signed char>(a[0])) - static_cast<signed char>(b[0]));
}

int cmp_float(const unsigned char* a, const unsigned char* b, int len) {
    double x, y;
    if (len == 4) {
        uint32_t ua = static_cast<uint32_t>(le_get32(a)), ub = static_cast<uint32_t>(le_get32(b));
        float fa, fb;
        std::memcpy(&fa, &ua, 4);
        std::memcpy(&fb, &ub, 4);
        x = fa;
        y = fb;
    } else if (len >= 8) {
        uint64_t ua = static_cast<uint32_t>(le_get32(a)) | (static_cast<uint64_t>(static_cast<uint32_t>(le_get32(a + 4))) << 32);
        uint64_t ub = static_cast<uint32_t>(le_get32(b)) | (static_cast<uint64_t>(static_cast<uint32_t>(le_get32(b + 4))) << 32);
        std::memcpy(&x, &ua, 8);
        std::memcpy(&y, &ub, 8);
    } else {
        return 0;
    }
    if (x == y)
        return 0;
    return x < y ? -1 : 1;
}

int cmp_text(const unsigned char* a, const unsigned char* b, int len) {
    for (int i = 0; i < len; i++) {
        if (a[i] != b[i])
            return a[i] - b[i];
        if (a[i] == 0)
            return 0;
    }
    return 0;
}

int cmp_typed(int type, const unsigned char* a, const unsigned char* b, int len) {
    if (len <= 0)
        return 0;
    switch (type) {
    case FT_CHAR:
        return strbcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), len);
    case FT_INT:
    case FT_DATE:
    case FT_TIME:
    case FT_LONG:
        return cmp_int(a, b, len);
    case FT_FLOAT:
    case FT_DOUBLE:
        return cmp_float(a, b, len);
    case FT_FLAG:
        return static_cast<signed char>(a[0]) - static_cast<signed char>(b[0]);
    case FT_TEXT:
        return cmp_text(a, b, len);
    default:
        return 0;
    }
}

const unsigned char* entry_at(const xnode* x, int i, int keylen) { return x->ent + i * keylen; }

}  // namespace

int ix_compare(const keypart* parts, const unsigned char* a, const unsigned char* b, bool withrec) {
    int off = 4;
    for (int i = 0; i < DTKEY_PARTS && parts[i].length > 0; i++) {
        const keypart& p = parts[i];
        int c = 0;
        if (p.count == 1) {
            c = cmp_typed(p.type, a + off, b + off, p.length);
        } else if (p.elemlen > 0) {
            for (int e = 0; e < p.count && (e + 1) * p.elemlen <= p.length && c == 0; e++)
                c = cmp_typed(p.type, a + off + e * p.elemlen, b + off + e * p.elemlen, p.elemlen);
        }
        if (c != 0)
            return c;
        off += p.length;
    }
    if (!withrec)
        return 0;
    return sign_of(static_cast<int64_t>(le_get32(a)) - le_get32(b));
}

int xnode_search(const dbfile* db, const unsigned char* entry, const xnode* x, bool* found) {
    int lo = 1, hi = x->n;
    while (hi >= lo) {
        int mid = (lo + hi) / 2;
        int c = ix_compare(db->curparts, entry, entry_at(x, mid - 1, db->keylen), true);
        if (c <= 0)
            hi = mid - 1;
        if (c >= 0)
            lo = mid + 1;
    }
    *found = lo - hi > 1;
    return hi;
}

int ix_entry(const dbfile* db, int k, int32_t recno, const unsigned char* slot, unsigned char* out) {
    le_put32(out, recno);
    return 4 + key_take(db, k, slot, out + 4);
}

// A node that cannot be read ends the walk with nothing found: the cursor
// keeps its old place rather than pointing into a subtree never seen.
int32_t ix_search(dbfile* db, const unsigned char* entry, int mode) {
    if (!xlock_root(db))
        return -1;
    int32_t block = xroot_read(db, db->curindex);
    if (block == 0) {
        xunlock_root(db);
        return -1;
    }
    bool held = xlock_node(db, block);
    xunlock_root(db);
    if (!held)
        return -1;

    int32_t result = -1;
    int32_t candblock = 0;
    int candslot = -1;
    unsigned char candcopy[NODE_BYTES];
    xnode x;
    for (int depth = 0;; depth++) {
        if (depth >= IX_DEPTH_MAX || !xnode_read(db, block, &x)) {
            xunlock_node(db, block);
            return -1;
        }
        bool found = false;
        int pos = xnode_search(db, entry, &x, &found);
        int cand = mode == IX_FIRST_AT_OR_AFTER ? pos : pos - 1;
        if (cand >= 0 && cand < x.n) {
            candblock = block;
            candslot = cand;
            xnode_encode(&x, db->kpn, db->keylen, candcopy);
            result = le_get32(entry_at(&x, cand, db->keylen));
        }
        if ((mode == IX_FIRST_AT_OR_AFTER && found) || x.child[0] == 0)
            break;
        int32_t child = x.child[pos];
        held = xlock_node(db, child);
        xunlock_node(db, block);
        if (!held)
            return -1;
        block = child;
    }
    xunlock_node(db, block);
    if (candblock != 0) {
        db->cursor.block = candblock;
        db->cursor.slot = static_cast<int16_t>(candslot);
        std::memcpy(db->cursor.copy, candcopy, NODE_BYTES);
    }
    return result;
}

bool ix_tolast(dbfile* db) {
    if (!xlock_root(db))
        return false;
    int32_t block = xroot_read(db, db->curindex);
    if (block == 0) {
        xunlock_root(db);
        return false;
    }
    bool held = xlock_node(db, block);
    xunlock_root(db);
    if (!held)
        return false;
    xnode x;
    for (int depth = 0;; depth++) {
        if (depth >= IX_DEPTH_MAX || !xnode_read(db, block, &x)) {
            xunlock_node(db, block);
            return false;
        }
        if (x.child[0] == 0)
            break;
        int32_t child = x.child[x.n];
        held = xlock_node(db, child);
        xunlock_node(db, block);
        if (!held)
            return false;
        block = child;
    }
    xunlock_node(db, block);
    db->cursor.block = block;
    db->cursor.slot = -1;
    xnode_encode(&x, db->kpn, db->keylen, db->cursor.copy);
    return true;
}

namespace {

// The fresh node answers only when it is a leaf still holding the cursor's
// entry: another handle may have split, merged or freed it since, and then
// the whole tree is searched again for the cursor's entry.
int32_t step_once(dbfile* db, int dir) {
    ixcursor& cur = db->cursor;
    if (cur.block <= 0)
        return -1;
    const int L = db->keylen;
    xnode fresh;
    // A lock whose wait gave up ends the step: the search from the root
    // below would only wait again behind the same holder.
    if (!xlock_node(db, cur.block))
        return -1;
    bool ok = xnode_read(db, cur.block, &fresh);
    xunlock_node(db, cur.block);

    auto take = [&](int slot) {
        xnode_encode(&fresh, db->kpn, L, cur.copy);
        cur.slot = static_cast<int16_t>(slot);
        return le_get32(entry_at(&fresh, slot, L));
    };

    int slot = cur.slot;
    if (ok && fresh.child[0] == 0) {
        int from = slot == -1 ? fresh.n : slot;
        int nb = dir == IX_NEXT ? from + 1 : from - 1;
        bool same = slot == -1 ||
                    (slot < fresh.n &&
                     std::memcmp(entry_at(&fresh, slot, L), cur.copy + 6 + 4 * db->kpn + slot * L, L) == 0);
        if (same && nb >= 0 && nb < fresh.n)
            return take(nb);
    }
    if (slot < 0 || slot >= db->kpn)
        return -1;

    unsigned char entry[KEY_MAX_BYTES + 8];
    std::memcpy(entry, cur.copy + 6 + 4 * db->kpn + slot * L, L);
    if (ok && fresh.child[0] == 0) {
        bool found = false;
        int pos = xnode_search(db, entry, &fresh, &found);
        int nb = dir == IX_NEXT ? pos + 1 : pos - 1;
        if (found && nb >= 0 && nb < fresh.n)
            return take(nb);
    }
    if (dir == IX_NEXT) {
        le_put32(entry, static_cast<int32_t>(static_cast<uint32_t>(le_get32(entry)) + 1u));
        return ix_search(db, entry, IX_FIRST_AT_OR_AFTER);
    }
    return ix_search(db, entry, IX_LAST_BEFORE);
}

}  // namespace

// Every step must move strictly forward (next) or backward (previous) from
// the cursor's entry.  In a sound tree it always does; in a damaged one
// (entries out of order, a child that points back up) the search from the
// root can land before the entry it started from, and a walk of the index
// would then go round for ever: such a step ends the walk instead.
int32_t ix_step(dbfile* db, int dir) {
    ixcursor& cur = db->cursor;
    const int L = db->keylen;
    unsigned char from[KEY_MAX_BYTES + 8];
    const bool have_from = cur.block > 0 && cur.slot >= 0 && cur.slot < db->kpn && L <= KEY_MAX_BYTES + 8;
    if (have_from)
        std::memcpy(from, cur.copy + 6 + 4 * db->kpn + cur.slot * L, static_cast<size_t>(L));
    int32_t r = step_once(db, dir);
    if (r < 0 || !have_from || cur.slot < 0 || cur.slot >= db->kpn)
        return r;
    int c = ix_compare(db->curparts, cur.copy + 6 + 4 * db->kpn + cur.slot * L, from, true);
    if (dir == IX_NEXT ? c > 0 : c < 0)
        return r;
    return -1;
}
