// btree.h - internal interface of the B-tree modules (dxio, dxloc, dix,
// dxlock, dlock, dloc): index nodes, the tree walks, the lock points and
// key location.  Not for callers outside engine/ (tests and the check tool
// may include it).
#ifndef ENGINE_BTREE_H
#define ENGINE_BTREE_H

#include "engine/internal.h"


enum {
    IX_KEYS_MAX = 64,        // most entries a node can hold (key length 4: 62)
    IX_DEPTH_MAX = 34,       // deeper than the held-lock list can follow: damaged
    IX_HELD_MAX = 35         // held-lock list entries
};

// One index node, decoded.  Entries lie one after another, keylen bytes
// each, with room for one entry beyond the node's K while shifting.
// An encoded node is fully determined by its n entries and n + 1 children;
// what lies beyond them (zero in a node built here; after a decode, zero
// only for child n + 1 and entry n, the places an insert shifts into) is
// never read and never encoded.
struct xnode {
    int32_t block;
    int16_t n;
    int32_t child[IX_KEYS_MAX + 2];
    unsigned char ent[NODE_BYTES + KEY_MAX_BYTES + 8];
    xnode() : block(0), n(0), child{}, ent{} {}
    // A node that xnode_read fills next (it sets every member, and its
    // callers drop a node it did not read): not zeroed first, since a
    // private handle's insert decodes a dozen nodes per record.
    struct to_read {};
    explicit xnode(to_read) : block(0), n(0) {}
};

// Index-file I/O of the current index (dxio.cpp).  All answer false on a
// failed or short read/write; a node whose count is outside 0..K (or which
// is free) does not decode (false).  No error is recorded here: the tree
// operation that called decides what the failure means.
void xnode_encode(const xnode* x, int kpn, int keylen, unsigned char* out);
bool xnode_decode(const unsigned char* raw, int kpn, int keylen, xnode* x);
bool xnode_read(dbfile* db, int32_t block, xnode* x);
bool xnode_write(dbfile* db, const xnode* x);
bool xraw_read(dbfile* db, int32_t block, unsigned char* raw);
// Root-table entry of index k; a root that cannot be read counts as 0 (a
// caller that must tell a refused read from an empty index watches
// os_read_failures).
int32_t xroot_read(dbfile* db, int k);
bool xroot_write(dbfile* db, int k, int32_t block);
// A zeroed node from the free chain, else appended; -1 when its write fails.
int32_t xnode_alloc(dbfile* db);
bool xnode_free(dbfile* db, int32_t block);

// Comparison and searching (dxloc.cpp).
// Entries a and b (record number then key parts per parts, at most
// DTKEY_PARTS); negative, 0 or positive; record numbers break ties when
// withrec.
int ix_compare(const keypart* parts, const unsigned char* a, const unsigned char* b, bool withrec);
// Number of entries of x that sort before entry; *found when x holds an
// equal entry (record number included): it is entry pos.
int xnode_search(const dbfile* db, const unsigned char* entry, const xnode* x, bool* found);
enum { IX_FIRST_AT_OR_AFTER = 0, IX_LAST_BEFORE = 1 };
enum { IX_NEXT = 0, IX_PREV = 1 };
// Record number found (cursor set), or -1.
int32_t ix_search(dbfile* db, const unsigned char* entry, int mode);
int32_t ix_step(dbfile* db, int dir);
// Cursor after the last entry; false when the index is empty or unreadable.
bool ix_tolast(dbfile* db);
// Builds the entry of index k for record recno from a slot image into out;
// answers its length (the key length of index k).
int ix_entry(const dbfile* db, int k, int32_t recno, const unsigned char* slot, unsigned char* out);

// Changing one index (dix.cpp): the current index.
const int IX_DONE = 1, IX_EXISTS = -1, IX_MISSING = -2, IX_IOERR = -3;
int ix_insert(dbfile* db, const unsigned char* entry);  // IX_DONE, IX_EXISTS, IX_IOERR
int ix_remove(dbfile* db, const unsigned char* entry);  // IX_DONE, IX_MISSING, IX_IOERR
// The entries of the record in db->rec (number db->pos) in every index of
// the index file.  false: 1028 (current index restored); the entries of the
// indexes before the failing one are changed already, so a caller rolls
// its change back (dundo.cpp).
bool dix_add(dbfile* db);
bool dix_remove(dbfile* db);

// Rebuilding an index file (ixrebuild.cpp), for the repair tool.
// Opens database file name with its data file read-only and the existing
// file ixpath (not name + ".i") as its index file, read/write.  nullptr:
// the errors of dopen.
dbfile* dopen_index_at(const char* name, const char* ixpath);
// Writes a new index file at ixpath (created, or emptied) for database file
// name: one entry in every index of the index file for each active record
// of the data file, put in by the engine's own insert in record order, so
// the tree is the one a file loaded in that order by dinsert has.  The data
// file and the dictionary are only read; ixpath's bytes are flushed to the
// disk (its directory entry is the caller's).  Every slot must read whole
// (a partial or unreadable one fails, it is never stepped over).  Answers
// the number of records indexed, or -1: 1004 / 1021 (ixpath cannot be
// made), the open's errors, 1018 (a slot or a write-back), 1028 (an
// insert), 1027 (the file keeps no index file).  After a failure ixpath
// holds no usable index (the caller removes it).
int32_t ix_rebuild(const char* name, const char* ixpath);

// Shared steps of the record operations (dcurrent.cpp).
// The current record read into db->rec and its before-image logged (op is
// the log's operation code) ahead of a change: its record number, or -1
// with the error recorded.
int32_t current_for_change(dbfile* db, int op);
// Ends a find through the current index on the record number r the walk
// answered: a negative r records error miss; else the record is read into
// buffer.  The record number, or -1 with no position left.
int32_t ix_found(void* buffer, dbfile* db, int32_t r, int miss);
// The next (IX_NEXT) or previous (IX_PREV) record from the index cursor.
int32_t ix_step_find(void* buffer, dbfile* db, int dir);

// Lock points (dxlock.cpp) over the region primitive (dlock.cpp).
enum { DLOCK_UNLOCK = 0, DLOCK_LOCK = 1 };
enum { DLOCK_AT_END = -1 };   // offset meaning "the current end of the file"
// dlock's answer when the handle no longer reaches the file's server
// (qrv_handle_lost): every lock may be gone, and waiting cannot mend it.
enum { DLOCK_LOST = -2 };
// 0 granted, -1 busy.  Grants every request.
int dlock(oshandle h, int32_t offset, int32_t bytes, int op);
// The same on any file, neither counted nor recorded (the data-file lock).
int dregion(oshandle h, int32_t offset, int32_t bytes, int op);
// Lock and unlock requests the primitive has seen (tests: every walk gives
// back what it took).
void dlock_counts(long* locks, long* unlocks);
// Records every request, in order, into calls (at most capacity; *count
// says how many) until called again with nullptr (tests: lock order).
struct dlock_call {
    int op;
    int32_t offset;
    int32_t bytes;
};
void dlock_record(dlock_call* calls, int capacity, int* count);
// A lock point waits while another program holds its region, up to the
// lock-wait limit (qrv_lock_wait_ms, platform/os2.h); false when the wait
// gave up: the region is not held, and the walk fails (a change with 1028,
// rolled back by its record operation; a find with 1044, DE_LOCKWAIT, never
// its "nothing found" 1009 or "no further record" 1011).
bool xlock_root(dbfile* db);
// A find calls xwaits_begin before its walk; xwaits_gave_up then tells a
// miss that a lock wait caused (DE_LOCKWAIT: the record may well be there)
// from a key that is not there.
void xwaits_begin();
bool xwaits_gave_up();
// Why a find that began with xwaits_begin found nothing: 1044 when a lock
// wait gave up, 1018 when a read of a node, a root entry or a slot was
// refused on the way (the record may well be there), else miss (1009,
// 1011).
int xwalk_miss(int miss);
void xunlock_root(dbfile* db);
bool xlock_node(dbfile* db, int32_t block);
void xunlock_node(dbfile* db, int32_t block);
void xlock_end(dbfile* db);
void xunlock_end(dbfile* db);
// The data file's slot-choice lock: one byte at DATA_CHOICE_BYTE, held from
// reading the record count and the deleted-slot chain until the new slot is
// written (dinsert), and around pushing a slot on the chain (ddelete).
enum { DATA_CHOICE_BYTE = 0x7FFFFFFE };
// false: the wait gave up (as the lock points above), the byte is not held.
bool xlock_slots(dbfile* db);
void xunlock_slots(dbfile* db);
// Waits until no other program holds the slot-choice lock (an insert or
// delete in progress), for a reader that found an index entry whose slot is
// not (yet, or no longer) active.  false on a private handle (nothing to
// wait for) and when the wait gave up.
bool slots_settled(dbfile* db);
void xremember(int32_t what);   // a node, or -1 for the root entry
void xrelease_all(dbfile* db);
int xheld_count();               // for tests

// Key location (dloc.cpp).
enum { DLOC_FIRST = 0, DLOC_NEXT = 1 };
int32_t dloc(dbfile* db, int k, int mode);
// True when the last dloc stopped because the probe limit was reached.
bool dloc_hit_limit();
// Hash of key parts (methods 0 and 2; others 0), as a magnitude.
uint32_t key_hash(const unsigned char* key, int n, int method);

#endif
