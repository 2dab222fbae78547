// dcache.h - the cache of a private handle (engine/dcache.cpp).
//
// A handle marked private (dprivate in torva.h) belongs to a caller who
// promises that no other process opens its files while it is open.  Its
// record count, its index file's root table and its size are then kept in
// memory, index nodes in a bounded cache (least recently used evicted,
// dirty ones written back on eviction, at dflush and at dclose), slots
// appended at the end of the data file gather in a write buffer, and a
// scan in physical order reads slots in large pieces.  Shared handles never
// reach this module: the slot and node I/O of dio.cpp and dxio.cpp ask
// db->cache first and otherwise do exactly what they always did.
//
// Same bytes: whatever a private handle leaves in its files once flushed
// equals what a shared handle leaves after the same operations.  Nothing
// here decides what is written, only when.
//
// Not for callers outside engine/ (tests may include it).
#ifndef ENGINE_DCACHE_H
#define ENGINE_DCACHE_H

#include "engine/internal.h"

struct pcache;

// Builds the cache of an open handle: reads the root table and both file
// sizes.  false with the error recorded: 1024 (no memory), 1018 (the sizes
// or the root table cannot be read; an index file shorter than its two
// first blocks is left to shared handles).
bool pc_create(dbfile* db, int64_t cache_bytes);
// Frees the cache without writing anything (dfree: a failed open, or after
// dclose's flush).
void pc_destroy(pcache* c);
// Writes every dirty node, the root table, the header slot and the buffered
// slots back, in file order.  false (1018) when a write fails; what could
// not be written stays dirty, so a later flush tries again.
bool pc_flush(dbfile* db);

// Data file.  Same contract as os_pread / os_pwrite on the data handle:
// bytes transferred, or -1.  A write answers n or -1 (a failed write-back of
// buffered slots it needed to make room also answers -1).
int32_t pc_data_read(dbfile* db, unsigned char* out, int32_t n, int64_t off);
bool pc_data_write(dbfile* db, const unsigned char* in, int32_t n, int64_t off);
// Size of the data file as the handle's writes have made it.
int64_t pc_data_size(const dbfile* db);

// Index file: one whole block, block >= 2 (checked by the caller).
bool pc_node_read(dbfile* db, int32_t block, unsigned char* raw);
bool pc_node_write(dbfile* db, int32_t block, const unsigned char* raw);
// The same without a copy: the cached bytes of block, read in first when
// needed (nullptr as pc_node_read answers false).  Valid until the next call
// into this cache.
const unsigned char* pc_node_bytes(dbfile* db, int32_t block);
// The cached bytes of block for the caller to fill with all NODE_BYTES of
// its new contents, the node marked dirty (nullptr as pc_node_write answers
// false).  Valid until the next call into this cache.
unsigned char* pc_node_for_write(dbfile* db, int32_t block);
// Root-table entry k (0..127).
int32_t pc_root_get(const dbfile* db, int k);
void pc_root_put(dbfile* db, int k, int32_t block);
// Size of the index file as the handle's writes have made it.
int64_t pc_index_size(const dbfile* db);

// The change of one record operation (dinsert, dupdate, ddelete) on a
// private handle: its first change of the cache while dundo has the
// operation open (undo_open_for) begins a journal of the bytes it replaces;
// pc_change_finish ends it, and with failed set first takes every change
// back, so that the files end as a shared handle's rolled-back change leaves
// them once the cache is written back.  A node or slot whose old bytes cannot
// be read is not changed (its write answers false).  pc_change_finish answers
// false when some old bytes could not be put back (the files may be damaged);
// true also when no journal was begun.
bool pc_change_finish(bool failed);

// Write-back order (dprivate_after): db's slots reach its data file only
// after first's buffered slots reached theirs.  false when first already
// follows db (directly or not).  Both handles are private.
bool pc_follow(dbfile* db, dbfile* first);
// A handle is going: no cache follows it any more.
void pc_forget(const dbfile* gone);

// Counters of one cache, for tests and the benchmarks.
struct pcache_stats {
    int32_t capacity_nodes = 0;
    int32_t cached_nodes = 0;
    int32_t dirty_nodes = 0;
    long evictions = 0;
    long writebacks = 0;  // node writes to the file (eviction and flush)
};
pcache_stats pc_stats(const dbfile* db);

#endif
