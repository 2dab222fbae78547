// dxio.cpp - index file blocks: nodes, the root table, the free chain.
//
// Index file: 512-byte blocks, block n at byte n * 512, little-endian.
//
//   block 0   root table
//     bytes 4i..4i+3   root node of index i (0..126); 0: index empty
//     bytes 508..511   head of the chain of free nodes; 0: chain empty
//   block 1   not used (all zero)
//   block 2.. nodes, in use or free
//
//   node in use, K keys per node, key length L (6 + K * (L + 4) <= 512):
//     0..1            n, entries in the node (16-bit, 0..K)
//     2..5+4K         K + 1 child block numbers (32-bit); child j holds the
//                     entries between entry j-1 and entry j; all 0 in a leaf
//     6+4K..          K entry slots of L bytes: record number (32-bit), then
//                     the key parts of the index copied from the record
//     rest            zero
//   free node:
//     0..1            -1
//     2..5            next free node (0: end of chain)
//     rest            zero
//
// Children beyond n and entry slots beyond n - 1 are written as zero, so a
// node's bytes follow from its entries and children alone.
#include "engine/btree.h"
#include "engine/dcache.h"

#include <algorithm>
#include <cstring>

namespace {

// The highest block whose byte offset fits a signed 32-bit file position.
const int32_t BLOCK_MAX = (INT32_MAX - (NODE_BYTES - 1)) / NODE_BYTES;

bool block_ok(int32_t block) { return block >= 2 && block <= BLOCK_MAX; }

int32_t offset_of(int32_t block) { return block * NODE_BYTES; }

bool write_raw(dbfile* db, int32_t block, const unsigned char* raw) {
    if (db->cache)
        return pc_node_write(db, block, raw);
    return os_pwrite(db->indexh, raw, NODE_BYTES, offset_of(block)) == NODE_BYTES;
}

bool geometry_ok(int kpn, int keylen) {
    return kpn >= 2 && kpn <= IX_KEYS_MAX && keylen >= 4 && 6 + kpn * (keylen + 4) <= NODE_BYTES;
}

}  // namespace

void xnode_encode(const xnode* x, int kpn, int keylen, unsigned char* out) {
    std::memset(out, 0, NODE_BYTES);
    le_put16(out, x->n);
    if (x->child[0] != 0)
        for (int j = 0; j <= x->n; j++)
            le_put32(out + 2 + 4 * j, x->child[j]);
    std::memcpy(out + 6 + 4 * kpn, x->ent, static_cast<size_t>(x->n) * keylen);
}

bool xnode_decode(const unsigned char* raw, int kpn, int keylen, xnode* x) {
    if (!geometry_ok(kpn, keylen))
        return false;
    int n = le_get16(raw);
    if (n < 0 || n > kpn)
        return false;
    x->n = static_cast<int16_t>(n);
    // Only child n + 1 and the entry after the n entries are cleared, the
    // places an insert shifts into: nothing reads further, and the encoding
    // writes zeros past n entries and n + 1 children whatever the node holds
    // there (clearing the whole node took a third of every decode, and a
    // private handle decodes a dozen nodes per record).
    std::memcpy(x->child, raw + 2, static_cast<size_t>(n + 1) * 4);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    for (int j = 0; j <= n; j++)
        x->child[j] = le_get32(raw + 2 + 4 * j);
#endif
    x->child[n + 1] = 0;
    std::memset(x->ent + static_cast<size_t>(n) * keylen, 0, static_cast<size_t>(keylen));
    // A leaf has no children at all; an internal node needs all n + 1.
    if (x->child[0] == 0) {
        int32_t any = 0;
        for (int j = 1; j <= n; j++)
            any |= x->child[j];
        if (any != 0)
            return false;
    } else {
        for (int j = 0; j <= n; j++)
            if (!block_ok(x->child[j]))
                return false;
    }
    std::memcpy(x->ent, raw + 6 + 4 * kpn, static_cast<size_t>(n) * keylen);
    return true;
}

bool xraw_read(dbfile* db, int32_t block, unsigned char* raw) {
    if (!block_ok(block))
        return false;
    if (db->cache)
        return pc_node_read(db, block, raw);
    return os_pread(db->indexh, raw, NODE_BYTES, offset_of(block)) == NODE_BYTES;
}

// A private handle's nodes are decoded from and encoded into the cache's
// own bytes: the same bytes, without a copy on the way.
bool xnode_read(dbfile* db, int32_t block, xnode* x) {
    if (db->cache) {
        const unsigned char* bytes = block_ok(block) ? pc_node_bytes(db, block) : nullptr;
        if (!bytes || !xnode_decode(bytes, db->kpn, db->keylen, x))
            return false;
        x->block = block;
        return true;
    }
    unsigned char raw[NODE_BYTES];
    if (!xraw_read(db, block, raw) || !xnode_decode(raw, db->kpn, db->keylen, x))
        return false;
    x->block = block;
    return true;
}

bool xnode_write(dbfile* db, const xnode* x) {
    if (!block_ok(x->block))
        return false;
    if (db->cache) {
        unsigned char* bytes = pc_node_for_write(db, x->block);
        if (!bytes)
            return false;
        xnode_encode(x, db->kpn, db->keylen, bytes);
        return true;
    }
    unsigned char raw[NODE_BYTES];
    xnode_encode(x, db->kpn, db->keylen, raw);
    return write_raw(db, x->block, raw);
}

int32_t xroot_read(dbfile* db, int k) {
    unsigned char b[4];
    if (db->cache)
        return k < 0 || k > IX_FREE_HEAD ? 0 : pc_root_get(db, k);
    if (k < 0 || k > IX_FREE_HEAD || os_pread(db->indexh, b, 4, 4 * k) != 4)
        return 0;
    return le_get32(b);
}

bool xroot_write(dbfile* db, int k, int32_t block) {
    if (db->cache) {
        if (k < 0 || k > IX_FREE_HEAD)
            return false;
        pc_root_put(db, k, block);
        return true;
    }
    unsigned char b[4];
    le_put32(b, block);
    return k >= 0 && k <= IX_FREE_HEAD && os_pwrite(db->indexh, b, 4, 4 * k) == 4;
}

// The free-chain lock (root entry 127) is held until the node is taken,
// also when it comes from the end of the file: two programs appending at
// once would otherwise both take the file's size and hand out one block
// twice.  The end-of-file lock point names no bytes and cannot keep them
// apart by itself.
int32_t xnode_alloc(dbfile* db) {
    static const unsigned char zero[NODE_BYTES] = {};
    int16_t saved = db->curindex;
    db->curindex = IX_FREE_HEAD;
    if (!xlock_root(db)) {
        db->curindex = saved;
        return -1;
    }
    int32_t taken = 0;
    bool ok = true;
    // A chain head or head node that could not be read fails the
    // allocation rather than passing the free nodes over.
    read_watch io;
    int32_t head = xroot_read(db, IX_FREE_HEAD);
    if (head != 0 && block_ok(head)) {
        unsigned char raw[NODE_BYTES];
        if (xraw_read(db, head, raw) && le_get16(raw) < 0) {
            ok = xroot_write(db, IX_FREE_HEAD, le_get32(raw + 2));
            taken = head;
        }
    }
    if (io.failed())
        ok = false;
    if (!ok || taken != 0) {
        xunlock_root(db);
        db->curindex = saved;
        if (!ok)
            return -1;
        return write_raw(db, taken, zero) ? taken : -1;
    }

    xlock_end(db);
    int64_t size = db->cache ? pc_index_size(db) : os_size(db->indexh);
    int32_t block = size < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>((size + NODE_BYTES - 1) / NODE_BYTES, INT32_MAX));
    // A cut-short file must not hand out the root table or block 1.
    if (block >= 0 && block < 2)
        block = 2;
    if (block < 0 || !block_ok(block) || !write_raw(db, block, zero))
        block = -1;
    xunlock_end(db);
    xunlock_root(db);
    db->curindex = saved;
    return block;
}

bool xnode_free(dbfile* db, int32_t block) {
    if (!block_ok(block))
        return false;
    int16_t saved = db->curindex;
    db->curindex = IX_FREE_HEAD;
    if (!xlock_root(db)) {
        db->curindex = saved;
        return false;
    }
    unsigned char raw[NODE_BYTES] = {};
    le_put16(raw, -1);
    // An unreadable chain head must not become the end of the chain.
    read_watch io;
    le_put32(raw + 2, xroot_read(db, IX_FREE_HEAD));
    bool ok = !io.failed() && write_raw(db, block, raw) && xroot_write(db, IX_FREE_HEAD, block);
    xunlock_root(db);
    db->curindex = saved;
    return ok;
}
