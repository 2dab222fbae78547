// dcache - the cache of a private handle: index nodes, the root table, the
// header slot, appended slots and read-ahead of a physical-order scan.
//
// What it holds (all bytes exactly as they are or will be in the files):
//
//   index file   block 0 (the root table, 512 bytes) always; nodes (blocks
//                2..) in a table of at most `capacity` entries, chained by
//                block number and ordered from most to least recently used;
//                the file's size as the writes have made it
//   data file    slot 0 (the header slot of a file that reuses slots) once
//                read or written; one write buffer of slots appended at the
//                end of the file, contiguous from the size on disk; one
//                read window of a sequential scan; the size on disk
//
// Nothing is read ahead for random access (a look-up reads its one slot),
// and the write buffer only takes slots that extend the file; a slot
// rewritten in place is written at once, and reflected in the read window.
//
// Every write-back goes through os_pwrite, so the platform's fault hooks
// see it; a failed one leaves the bytes dirty and answers false to the
// operation that needed it (an eviction, a full write buffer, dflush,
// dclose).
#include "engine/dcache.h"

#include "engine/btree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

enum {
    MIN_NODES = 8,
    WRITE_BUFFER_BYTES = 64 * 1024,
    READ_WINDOW_BYTES = 64 * 1024,
    FLUSH_RUN_BLOCKS = 128   // a run of adjacent dirty nodes is one write of at most this many
};

// What the cache knows of one node; its bytes lie apart (pcache::nodes), so
// that the look-up and the recency list walk a small table.
struct centry {
    int32_t block = 0;  // 0: free
    bool dirty = false;
    int32_t newer = -1, older = -1;  // LRU list (indices)
    int32_t chain = -1;              // next in the hash bucket
};

// What one record operation (dinsert, dupdate, ddelete) changed in the
// cache, so that a failed one can be taken back as a shared handle's is
// (dundo.cpp): the files then end as they were, byte for byte, once the
// cache is written back.  Begun at the operation's first change of the
// cache, while dundo has the operation's change open.
struct node_image {
    int32_t block = 0;
    bool had = false;  // the block lay within the index file when the change began
    unsigned char bytes[NODE_BYTES] = {};
};
struct slot_image {
    int64_t off = 0;
    int32_t held = 0;  // bytes of the range the file (or the write buffer) held
    std::vector<unsigned char> bytes;
};
struct cjournal {
    bool active = false;
    unsigned char roots[NODE_BYTES] = {};
    bool roots_dirty = false;
    int64_t index_size = 0;
    std::vector<node_image> nodes;
    std::vector<unsigned char> header;
    bool header_held = false, header_dirty = false;
    int64_t data_end = 0;  // disk size plus buffered bytes
    std::vector<slot_image> slots;
};

}  // namespace

struct pcache {
    cjournal journal;
    // Index file.
    unsigned char roots[NODE_BYTES] = {};
    bool roots_dirty = false;
    int64_t index_size = 0;
    centry* entries = nullptr;
    unsigned char* nodes = nullptr;  // capacity blocks: entry i's bytes at i * NODE_BYTES
    int32_t capacity = 0;
    int32_t used = 0;         // entries handed out so far (free ones lie beyond)
    int32_t* buckets = nullptr;
    int32_t nbuckets = 0;     // a power of two
    int32_t newest = -1, oldest = -1;
    long evictions = 0, writebacks = 0;
    unsigned char* run = nullptr;  // FLUSH_RUN_BLOCKS blocks: staging for adjacent dirty nodes

    // Data file.
    int64_t disk_size = 0;     // bytes of the data file on disk
    int64_t grown_from = -1;   // size before the first append since the last commit; -1: none
    unsigned char* header = nullptr;  // slot 0, slotlen bytes
    bool header_held = false, header_dirty = false;
    unsigned char* wbuf = nullptr;
    int32_t wcap = 0;          // whole slots
    int32_t wlen = 0;          // bytes buffered, from disk_size on
    unsigned char* rwin = nullptr;
    int64_t roff = 0;
    int32_t rlen = 0;
    int64_t last_read_end = -1;

    // The handle whose buffered slots reach the disk before any slot of
    // this one (dprivate_after), or null.
    dbfile* after = nullptr;
};

namespace {

pcache* cache_of(const dbfile* db) { return db->cache; }

unsigned char* bytes_of(const pcache* c, int32_t i) { return c->nodes + static_cast<size_t>(i) * NODE_BYTES; }

uint32_t bucket_of(const pcache* c, int32_t block) {
    return (static_cast<uint32_t>(block) * 2654435761u) & static_cast<uint32_t>(c->nbuckets - 1);
}

int32_t find(const pcache* c, int32_t block) {
    for (int32_t i = c->buckets[bucket_of(c, block)]; i >= 0; i = c->entries[i].chain)
        if (c->entries[i].block == block)
            return i;
    return -1;
}

void unlink_lru(pcache* c, int32_t i) {
    centry& e = c->entries[i];
    if (e.newer >= 0)
        c->entries[e.newer].older = e.older;
    else
        c->newest = e.older;
    if (e.older >= 0)
        c->entries[e.older].newer = e.newer;
    else
        c->oldest = e.newer;
    e.newer = e.older = -1;
}

void make_newest(pcache* c, int32_t i) {
    if (c->newest == i)
        return;
    if (c->entries[i].newer >= 0 || c->entries[i].older >= 0 || c->oldest == i)
        unlink_lru(c, i);
    centry& e = c->entries[i];
    e.older = c->newest;
    e.newer = -1;
    if (c->newest >= 0)
        c->entries[c->newest].newer = i;
    c->newest = i;
    if (c->oldest < 0)
        c->oldest = i;
}

void unhash(pcache* c, int32_t i) {
    int32_t* link = &c->buckets[bucket_of(c, c->entries[i].block)];
    while (*link != i)
        link = &c->entries[*link].chain;
    *link = c->entries[i].chain;
    c->entries[i].chain = -1;
}

void hash_in(pcache* c, int32_t i) {
    uint32_t b = bucket_of(c, c->entries[i].block);
    c->entries[i].chain = c->buckets[b];
    c->buckets[b] = i;
}

bool write_node(dbfile* db, pcache* c, int32_t i) {
    centry& e = c->entries[i];
    if (os_pwrite(db->indexh, bytes_of(c, i), NODE_BYTES, static_cast<int64_t>(e.block) * NODE_BYTES) != NODE_BYTES)
        return false;
    e.dirty = false;
    c->writebacks++;
    return true;
}

// An entry for block, taken free or from the least recently used one
// (written back first when dirty).  -1 when that write fails.
int32_t take_entry(dbfile* db, pcache* c, int32_t block) {
    int32_t i;
    if (c->used < c->capacity) {
        i = c->used++;
    } else {
        i = c->oldest;
        centry& victim = c->entries[i];
        if (victim.dirty && !write_node(db, c, i))
            return -1;
        unhash(c, i);
        unlink_lru(c, i);
        c->evictions++;
    }
    c->entries[i].block = block;
    c->entries[i].dirty = false;
    hash_in(c, i);
    make_newest(c, i);
    return i;
}

// An entry taken out of the cache without a write (the entry just taken for
// a read that failed, or a node a failed change had appended): it goes back
// to being the oldest, clean and unnamed.
void drop_entry(pcache* c, int32_t i) {
    unhash(c, i);
    unlink_lru(c, i);
    c->entries[i].block = 0;
    c->entries[i].dirty = false;
    if (c->oldest >= 0) {
        c->entries[c->oldest].older = i;
        c->entries[i].newer = c->oldest;
    } else {
        c->newest = i;
    }
    c->oldest = i;
    // A nameless entry must never be found: give it an impossible block
    // that hashes somewhere harmless.
    c->entries[i].block = -1;
    hash_in(c, i);
}

// --------------------------------------------------------------- data file

int64_t buffer_end(const pcache* c) { return c->disk_size + c->wlen; }

// --------------------------------------------------------------- the change journal

pcache* journal_owner = nullptr;  // the cache whose journal is active
const dbfile* journal_db = nullptr;

// Starts c's journal at the first change of an operation dundo has open.
void journal_start(const dbfile* db, pcache* c) {
    cjournal& j = c->journal;
    if (j.active || !undo_open_for(db))
        return;
    j.active = true;
    std::memcpy(j.roots, c->roots, NODE_BYTES);
    j.roots_dirty = c->roots_dirty;
    j.index_size = c->index_size;
    j.nodes.clear();
    j.header.assign(c->header, c->header + db->slotlen);
    j.header_held = c->header_held;
    j.header_dirty = c->header_dirty;
    j.data_end = buffer_end(c);
    j.slots.clear();
    journal_owner = c;
    journal_db = db;
}

// The old bytes of block before its first change; false when they cannot be
// read (the change must not go on without them).
bool journal_node(dbfile* db, pcache* c, int32_t block, int32_t cached) {
    cjournal& j = c->journal;
    if (!j.active)
        return true;
    for (const node_image& n : j.nodes)
        if (n.block == block)
            return true;
    node_image n;
    n.block = block;
    n.had = static_cast<int64_t>(block) * NODE_BYTES + NODE_BYTES <= j.index_size;
    if (cached >= 0) {
        std::memcpy(n.bytes, bytes_of(c, cached), NODE_BYTES);
    } else if (n.had && os_pread(db->indexh, n.bytes, NODE_BYTES, static_cast<int64_t>(block) * NODE_BYTES) !=
                            NODE_BYTES) {
        return false;
    }
    j.nodes.push_back(n);
    return true;
}

// The bytes of the data file at off as this handle sees them (on disk, then
// in the write buffer); answers how many there are, or -1.
int32_t view_read(dbfile* db, pcache* c, unsigned char* out, int32_t n, int64_t off) {
    int32_t got = 0;
    if (off < c->disk_size) {
        int32_t want = static_cast<int32_t>(std::min<int64_t>(n, c->disk_size - off));
        int32_t r = os_pread(db->datah, out, want, off);
        if (r != want)
            return -1;
        got = want;
    }
    int64_t at = off + got;
    if (got < n && at >= c->disk_size && at < buffer_end(c)) {
        int32_t more = static_cast<int32_t>(std::min<int64_t>(n - got, buffer_end(c) - at));
        std::memcpy(out + got, c->wbuf + (at - c->disk_size), static_cast<size_t>(more));
        got += more;
    }
    return got;
}

// Old bytes of a slot range before it is overwritten in place; false when
// they cannot be read.  Ranges past the data's end when the change began
// need none: the end goes back.
bool journal_slot(dbfile* db, pcache* c, int32_t n, int64_t off) {
    cjournal& j = c->journal;
    if (!j.active || off >= j.data_end)
        return true;
    slot_image im;
    im.off = off;
    int32_t want = static_cast<int32_t>(std::min<int64_t>(n, j.data_end - off));
    im.bytes.resize(static_cast<size_t>(want));
    int32_t got = view_read(db, c, im.bytes.data(), want, off);
    if (got < 0)
        return false;
    im.held = got;
    im.bytes.resize(static_cast<size_t>(got));
    j.slots.push_back(std::move(im));
    return true;
}

// Puts bytes back at off, wherever they live now (disk or write buffer).
bool put_back(dbfile* db, pcache* c, const unsigned char* in, int32_t n, int64_t off) {
    int32_t done = 0;
    if (off < c->disk_size) {
        int32_t on_disk = static_cast<int32_t>(std::min<int64_t>(n, c->disk_size - off));
        if (os_pwrite(db->datah, in, on_disk, off) != on_disk)
            return false;
        done = on_disk;
    }
    if (done < n) {
        int64_t at = off + done;
        int32_t more = static_cast<int32_t>(std::min<int64_t>(n - done, buffer_end(c) - at));
        if (more > 0)
            std::memcpy(c->wbuf + (at - c->disk_size), in + done, static_cast<size_t>(more));
    }
    return true;
}

void journal_clear(pcache* c) {
    c->journal.active = false;
    c->journal.nodes.clear();
    c->journal.slots.clear();
    if (journal_owner == c) {
        journal_owner = nullptr;
        journal_db = nullptr;
    }
}

// Takes back every change the journal holds, newest first.  false when
// some old bytes could not be put back on disk.
bool journal_rollback(dbfile* db, pcache* c) {
    cjournal& j = c->journal;
    bool ok = true;
    for (size_t k = j.nodes.size(); k-- > 0;) {
        const node_image& n = j.nodes[k];
        int32_t i = find(c, n.block);
        if (!n.had) {
            if (i >= 0)
                drop_entry(c, i);
        } else if (i >= 0) {
            std::memcpy(bytes_of(c, i), n.bytes, NODE_BYTES);
            c->entries[i].dirty = true;
        } else if (os_pwrite(db->indexh, n.bytes, NODE_BYTES, static_cast<int64_t>(n.block) * NODE_BYTES) !=
                   NODE_BYTES) {
            ok = false;
        }
    }
    if (has_index_file(db)) {
        std::memcpy(c->roots, j.roots, NODE_BYTES);
        c->roots_dirty = j.roots_dirty || c->roots_dirty;
        // Nodes the change appended may have reached the disk when the cache
        // made room: the file is cut back to where it ended.
        int64_t on_disk = os_size(db->indexh);
        if (on_disk > j.index_size && !os_truncate(db->indexh, j.index_size))
            ok = false;
        c->index_size = j.index_size;
    }
    for (size_t k = j.slots.size(); k-- > 0;)
        if (!put_back(db, c, j.slots[k].bytes.data(), j.slots[k].held, j.slots[k].off))
            ok = false;
    if (c->disk_size > j.data_end) {
        if (!os_truncate(db->datah, j.data_end))
            ok = false;
        c->disk_size = j.data_end;
        c->wlen = 0;
    } else {
        c->wlen = static_cast<int32_t>(j.data_end - c->disk_size);
    }
    std::memcpy(c->header, j.header.data(), j.header.size());
    c->header_held = j.header_held;
    c->header_dirty = j.header_dirty;
    c->rlen = 0;
    c->last_read_end = -1;
    return ok;
}

bool flush_wbuf(dbfile* db, pcache* c);

// Before a slot of this handle reaches its file, the buffered slots of the
// handle it follows go to theirs (and so on up the chain): a record that
// refers to another is never on the disk without it.
// A failure there fails this handle's change like a failed write of its
// own: the change stays half in the cache, and the handle says damaged.
bool predecessors_written(dbfile* db, const pcache* c) {
    if (c->after == nullptr || c->after->cache == nullptr)
        return true;
    if (flush_wbuf(c->after, c->after->cache))
        return true;
    undo_write_failed(db->datah);
    return false;
}

// Writes the buffered slots: one write.  A write that leaves the file
// ending inside a slot cuts it back to where the buffer began, as a failed
// slot write of a shared handle does.
bool flush_wbuf(dbfile* db, pcache* c) {
    if (c->wlen == 0)
        return true;
    if (!predecessors_written(db, c))
        return false;
    int32_t done = os_pwrite(db->datah, c->wbuf, c->wlen, c->disk_size);
    if (done != c->wlen) {
        int64_t size = os_size(db->datah);
        if (size > c->disk_size && size < c->disk_size + c->wlen)
            os_truncate(db->datah, c->disk_size);
        return false;
    }
    if (c->grown_from < 0)
        c->grown_from = c->disk_size;
    c->disk_size += c->wlen;
    c->wlen = 0;
    return true;
}

// The read window follows every write that overlaps it.
void reflect(pcache* c, const unsigned char* in, int32_t n, int64_t off) {
    int64_t lo = std::max(off, c->roff), hi = std::min(off + n, c->roff + c->rlen);
    if (lo < hi)
        std::memcpy(c->rwin + (lo - c->roff), in + (lo - off), static_cast<size_t>(hi - lo));
}

bool is_header(const dbfile* db, const pcache* c, int32_t n, int64_t off) {
    return (db->flags & DTF_REUSE) && off == 0 && n == db->slotlen && c->disk_size >= n;
}

}  // namespace

bool pc_create(dbfile* db, int64_t cache_bytes) {
    pcache* c = new (std::nothrow) pcache;
    if (!c) {
        derr_set(DE_BUFMEM);
        return false;
    }
    int64_t per = static_cast<int64_t>(sizeof(centry)) + NODE_BYTES + 2 * static_cast<int64_t>(sizeof(int32_t));
    int64_t n = cache_bytes / per;
    if (n < MIN_NODES)
        n = MIN_NODES;
    if (n > (1 << 24))
        n = 1 << 24;
    c->capacity = static_cast<int32_t>(n);
    c->nbuckets = 1;
    while (c->nbuckets < c->capacity)
        c->nbuckets <<= 1;
    c->wcap = std::max<int32_t>(1, WRITE_BUFFER_BYTES / db->slotlen) * db->slotlen;
    // calloc: pages of the node table are touched only as nodes come in, so
    // memory grows with the nodes held, up to the setting.
    c->entries = static_cast<centry*>(std::calloc(static_cast<size_t>(c->capacity), sizeof(centry)));
    c->nodes = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(c->capacity), NODE_BYTES));
    c->buckets = static_cast<int32_t*>(std::malloc(static_cast<size_t>(c->nbuckets) * sizeof(int32_t)));
    c->run = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(FLUSH_RUN_BLOCKS) * NODE_BYTES));
    c->header = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(db->slotlen)));
    c->wbuf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(c->wcap)));
    c->rwin = static_cast<unsigned char*>(std::malloc(READ_WINDOW_BYTES));
    if (!c->entries || !c->nodes || !c->buckets || !c->run || !c->header || !c->wbuf || !c->rwin) {
        pc_destroy(c);
        derr_set(DE_BUFMEM);
        return false;
    }
    for (int32_t i = 0; i < c->capacity; i++) {
        c->entries[i].newer = c->entries[i].older = c->entries[i].chain = -1;
    }
    for (int32_t i = 0; i < c->nbuckets; i++)
        c->buckets[i] = -1;

    c->disk_size = os_size(db->datah);
    bool ok = c->disk_size >= 0;
    if (ok && has_index_file(db)) {
        c->index_size = os_size(db->indexh);
        ok = c->index_size >= IX_NEW_BYTES &&
             os_pread(db->indexh, c->roots, NODE_BYTES, 0) == NODE_BYTES;
    }
    if (!ok) {
        pc_destroy(c);
        derr_set(DE_SHORTIO);
        return false;
    }
    db->cache = c;
    return true;
}

void pc_destroy(pcache* c) {
    if (!c)
        return;
    journal_clear(c);
    std::free(c->entries);
    std::free(c->nodes);
    std::free(c->buckets);
    std::free(c->run);
    std::free(c->header);
    std::free(c->wbuf);
    std::free(c->rwin);
    delete c;
}

bool pc_flush(dbfile* db) {
    pcache* c = cache_of(db);
    bool ok = true;
    // Dirty nodes in block order, adjacent ones in one write.
    if (has_index_file(db)) {
        int32_t* dirty = static_cast<int32_t*>(std::malloc(static_cast<size_t>(c->used + 1) * sizeof(int32_t)));
        int32_t nd = 0;
        if (!dirty)
            ok = false;
        for (int32_t i = 0; dirty && i < c->used; i++)
            if (c->entries[i].dirty && c->entries[i].block >= 2)
                dirty[nd++] = i;
        std::sort(dirty, dirty + nd, [c](int32_t a, int32_t b) { return c->entries[a].block < c->entries[b].block; });
        for (int32_t s = 0; s < nd;) {
            int32_t e = s + 1;
            while (e < nd && e - s < FLUSH_RUN_BLOCKS && c->entries[dirty[e]].block == c->entries[dirty[e - 1]].block + 1)
                e++;
            int32_t first = c->entries[dirty[s]].block;
            for (int32_t j = s; j < e; j++)
                std::memcpy(c->run + static_cast<size_t>(j - s) * NODE_BYTES, bytes_of(c, dirty[j]), NODE_BYTES);
            int32_t bytes = (e - s) * NODE_BYTES;
            if (os_pwrite(db->indexh, c->run, bytes, static_cast<int64_t>(first) * NODE_BYTES) == bytes) {
                for (int32_t j = s; j < e; j++)
                    c->entries[dirty[j]].dirty = false;
                c->writebacks += e - s;
            } else {
                ok = false;
            }
            s = e;
        }
        std::free(dirty);
        if (c->roots_dirty) {
            if (os_pwrite(db->indexh, c->roots, NODE_BYTES, 0) == NODE_BYTES)
                c->roots_dirty = false;
            else
                ok = false;
        }
    }
    if (c->header_dirty) {
        if (predecessors_written(db, c) && os_pwrite(db->datah, c->header, db->slotlen, 0) == db->slotlen)
            c->header_dirty = false;
        else
            ok = false;
    }
    if (!flush_wbuf(db, c))
        ok = false;
    // The grown file reaches the directory once, not after every slot.
    if (ok && c->grown_from >= 0) {
        if (os_commit(db->datah))
            c->grown_from = -1;
        else
            ok = false;
    }
    if (!ok)
        derr_set(DE_SHORTIO);
    return ok;
}

int32_t pc_data_read(dbfile* db, unsigned char* out, int32_t n, int64_t off) {
    pcache* c = cache_of(db);
    if (n <= 0 || off < 0)
        return os_pread(db->datah, out, n, off);
    if (is_header(db, c, n, off)) {
        if (!c->header_held) {
            if (os_pread(db->datah, c->header, n, 0) != n)
                return os_pread(db->datah, out, n, off);
            c->header_held = true;
        }
        std::memcpy(out, c->header, static_cast<size_t>(n));
        return n;
    }
    int32_t got;
    if (off >= c->disk_size) {
        // Beyond the file on disk: only the write buffer can hold it.
        int64_t avail = buffer_end(c) - off;
        got = avail <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(n, avail));
        if (got > 0)
            std::memcpy(out, c->wbuf + (off - c->disk_size), static_cast<size_t>(got));
    } else if (off >= c->roff && off + n <= c->roff + c->rlen) {
        std::memcpy(out, c->rwin + (off - c->roff), static_cast<size_t>(n));
        got = n;
    } else if (off == c->last_read_end && n <= READ_WINDOW_BYTES) {
        // The second of two slots in a row: a scan.  Read a window of whole
        // slots from here, no further than the file on disk.
        int64_t want = std::min<int64_t>((READ_WINDOW_BYTES / n) * static_cast<int64_t>(n), c->disk_size - off);
        int32_t r = os_pread(db->datah, c->rwin, static_cast<int32_t>(want), off);
        if (r < 0) {
            c->rlen = 0;
            return -1;
        }
        c->roff = off;
        c->rlen = r;
        got = std::min(n, r);
        std::memcpy(out, c->rwin, static_cast<size_t>(got));
    } else {
        got = os_pread(db->datah, out, n, off);
    }
    if (got >= 0)
        c->last_read_end = off + got;
    return got;
}

bool pc_data_write(dbfile* db, const unsigned char* in, int32_t n, int64_t off) {
    pcache* c = cache_of(db);
    if (n <= 0 || off < 0)
        return os_pwrite(db->datah, in, n, off) == n;
    journal_start(db, c);
    if (!is_header(db, c, n, off) && !journal_slot(db, c, n, off))
        return false;
    reflect(c, in, n, off);
    if (is_header(db, c, n, off)) {
        std::memcpy(c->header, in, static_cast<size_t>(n));
        c->header_held = true;
        c->header_dirty = true;
        return true;
    }
    if (c->wlen > 0 && off >= c->disk_size && off <= buffer_end(c)) {
        if (off + n <= c->disk_size + c->wcap) {
            std::memcpy(c->wbuf + (off - c->disk_size), in, static_cast<size_t>(n));
            c->wlen = static_cast<int32_t>(std::max<int64_t>(c->wlen, off + n - c->disk_size));
            return true;
        }
        if (!flush_wbuf(db, c))
            return false;
    } else if (c->wlen > 0 && off + n > c->disk_size) {
        // Past a gap or across the buffer's start: the buffer goes first so
        // that the file grows in order.
        if (!flush_wbuf(db, c))
            return false;
    }
    if (c->wlen == 0 && off == c->disk_size && n <= c->wcap) {
        std::memcpy(c->wbuf, in, static_cast<size_t>(n));
        c->wlen = n;
        return true;
    }
    if (!predecessors_written(db, c))
        return false;
    if (os_pwrite(db->datah, in, n, off) != n) {
        int64_t size = os_size(db->datah);
        if (size > off && size < off + n)
            os_truncate(db->datah, off);
        return false;
    }
    if (off + n > c->disk_size) {
        if (c->grown_from < 0)
            c->grown_from = c->disk_size;
        c->disk_size = off + n;
    }
    return true;
}

int64_t pc_data_size(const dbfile* db) { return buffer_end(cache_of(db)); }

bool pc_follow(dbfile* db, dbfile* first) {
    for (const dbfile* h = first; h != nullptr; h = h->cache ? h->cache->after : nullptr)
        if (h == db)
            return false;
    cache_of(db)->after = first;
    return true;
}

void pc_forget(const dbfile* gone) {
    for (dbfile* h = dhead(); h != nullptr; h = h->next)
        if (h->cache && h->cache->after == gone)
            h->cache->after = nullptr;
}

// --------------------------------------------------------------- index file

const unsigned char* pc_node_bytes(dbfile* db, int32_t block) {
    pcache* c = cache_of(db);
    int32_t i = find(c, block);
    if (i >= 0) {
        make_newest(c, i);
        return bytes_of(c, i);
    }
    // Blocks beyond the index file's size are not there, as for a shared
    // handle's read that comes back short.
    if (static_cast<int64_t>(block) * NODE_BYTES + NODE_BYTES > c->index_size)
        return nullptr;
    i = take_entry(db, c, block);
    if (i < 0) {
        // The node is there but cannot be brought in: for the walk that
        // asked, as a read that failed, never as a node that is not there.
        os_read_refused();
        return nullptr;
    }
    if (os_pread(db->indexh, bytes_of(c, i), NODE_BYTES, static_cast<int64_t>(block) * NODE_BYTES) !=
        NODE_BYTES) {
        drop_entry(c, i);
        return nullptr;
    }
    return bytes_of(c, i);
}

bool pc_node_read(dbfile* db, int32_t block, unsigned char* raw) {
    const unsigned char* bytes = pc_node_bytes(db, block);
    if (!bytes)
        return false;
    std::memcpy(raw, bytes, NODE_BYTES);
    return true;
}

unsigned char* pc_node_for_write(dbfile* db, int32_t block) {
    pcache* c = cache_of(db);
    journal_start(db, c);
    int32_t i = find(c, block);
    if (!journal_node(db, c, block, i))
        return nullptr;
    if (i >= 0)
        make_newest(c, i);
    else
        i = take_entry(db, c, block);
    if (i < 0)
        return nullptr;
    c->entries[i].dirty = true;
    int64_t end = static_cast<int64_t>(block) * NODE_BYTES + NODE_BYTES;
    if (end > c->index_size)
        c->index_size = end;
    return bytes_of(c, i);
}

bool pc_node_write(dbfile* db, int32_t block, const unsigned char* raw) {
    unsigned char* bytes = pc_node_for_write(db, block);
    if (!bytes)
        return false;
    std::memcpy(bytes, raw, NODE_BYTES);
    return true;
}

int32_t pc_root_get(const dbfile* db, int k) { return le_get32(cache_of(db)->roots + 4 * k); }

void pc_root_put(dbfile* db, int k, int32_t block) {
    pcache* c = cache_of(db);
    journal_start(db, c);
    le_put32(c->roots + 4 * k, block);
    c->roots_dirty = true;
}

int64_t pc_index_size(const dbfile* db) { return cache_of(db)->index_size; }

bool pc_change_finish(bool failed) {
    pcache* c = journal_owner;
    if (c == nullptr)
        return true;
    // journal_db is the handle the journal began for: still open, since its
    // cache is (dclose frees the cache, and with it the journal).
    dbfile* db = const_cast<dbfile*>(journal_db);
    bool ok = !failed || journal_rollback(db, c);
    journal_clear(c);
    return ok;
}

pcache_stats pc_stats(const dbfile* db) {
    pcache_stats s;
    const pcache* c = db ? cache_of(db) : nullptr;
    if (!c)
        return s;
    s.capacity_nodes = c->capacity;
    for (int32_t i = 0; i < c->used; i++) {
        if (c->entries[i].block >= 2) {
            s.cached_nodes++;
            if (c->entries[i].dirty)
                s.dirty_nodes++;
        }
    }
    s.evictions = c->evictions;
    s.writebacks = c->writebacks;
    return s;
}
