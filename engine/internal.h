// internal.h - in-memory structures shared by the engine's modules.
//
// Not for callers outside engine/ (tests may include it).  Everything that
// touches file bytes goes through the little-endian helpers of common/le.h, never a
// struct cast; everything that touches the operating system goes through
// the os_* wrappers (engine/osfile.cpp), which sit on platform/os2.h.
#ifndef ENGINE_INTERNAL_H
#define ENGINE_INTERNAL_H

#include "common/le.h"
#include "engine/torva.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Sizes.
// ---------------------------------------------------------------------------
enum {
    SLOT_ACTIVE = 'a',       // status byte of an active record
    SLOT_DELETED = 'd',      // status byte of a deleted slot
    SLOT_UNUSED = 0,         // never used
    NODE_BYTES = 512,        // one index block
    IX_NEW_BYTES = 1024,     // a new index file: blocks 0 and 1, all zero
    IX_MAX_INDEX = 126,      // highest index number (root table entries 0..126)
    IX_FREE_HEAD = 127,      // root table entry 127: head of the free chain
    KEY_MAX_BYTES = 249,     // longest key an index node holds two of
    OPENFILE_PATH = 260,     // normalised path, NUL included (longer: refused, never cut)
    DICT_NAME_MAX = 260      // name + ".d" must stay below this (a path of OPENFILE_PATH)
};

// Access bits of a handle (from the open mode).
enum { ACC_READ = 1, ACC_WRITE = 2, ACC_UPDATE = 4, ACC_APPEND = 8 };

// Operation classes for validation (bits; 0 = no class).
enum { VC_NONE = 0, VC_READ = 1, VC_WRITE = 2, VC_INDEX = 4 };

// Access of an openfile entry.
enum { OF_READONLY = 0, OF_READWRITE = 2 };

// Operating-system file handle as the engine keeps it; -1 = none.
typedef int oshandle;

// ---------------------------------------------------------------------------
// Shared open files (engine/dio.cpp).  One entry per distinct normalised
// path; a database file opened twice shares its OS handles.
// ---------------------------------------------------------------------------
struct openfile {
    oshandle handle = -1;
    char path[OPENFILE_PATH] = {};  // normalised: "C:\DIR\FILE", upper case
    int16_t access = OF_READONLY;   // OF_READONLY or OF_READWRITE
    int16_t refs = 0;
    bool held_private = false;      // a private handle owns it: no second acquire
    openfile* next = nullptr;
};

// Normalises path into out (OPENFILE_PATH bytes).  false (1002) when the
// current directory of the drive cannot be read or the result is too long.
bool fnormalise(const char* path, char* out);
// Finds or opens path (access OF_READONLY / OF_READWRITE wanted).  nullptr
// with 1002 (cannot open; open read-only but read/write wanted) or 1024.
openfile* facquire(const char* path, int access);
// The entry's OS handle while it is in the list, else -1.
oshandle fhandle(const openfile* entry);
// Drops one reference of the entry holding handle; closes and frees it with
// the last one.  Answers the handle, or -1 when no entry holds it.
int frelease(oshandle handle);
// Head of the list (newest first), for tests and checks.
openfile* fhead();

// ---------------------------------------------------------------------------
// Handles.
// ---------------------------------------------------------------------------

struct pcache;

// One part of a key, built by dopen from the field it names.  A part with
// length <= 0 ends a key-part table early.
struct keypart {
    int16_t length = 0;   // bytes of the part
    int16_t offset = 0;   // from the start of the user data
    int16_t type = 0;     // FT_*
    int16_t count = 0;    // elements
    int16_t elemlen = 0;  // bytes per element
};
typedef keypart keytable[DTKEY_PARTS];

// Field list entry built by dblist; the list ends with an entry of length 0.
struct fieldent {
    int16_t length = 0;
    int16_t recoff = 0;   // offset in the record buffer: field offset + data offset
    int32_t bufoff = 0;   // offset in the caller's buffer (a long list may pass 32767)
    int16_t type = 0;
};

// Where the last index search or step stopped (B-tree modules).
struct ixcursor {
    int32_t block = 0;                 // node; <= 0: none
    int16_t slot = -1;                 // entry slot; -1 before first / after last
    unsigned char copy[NODE_BYTES] = {};  // the node as it was then
};

struct dbfile {
    char* name = nullptr;           // path given to dopen
    oshandle datah = -1;            // refreshed from dataent by every validation
    int16_t slotlen = 0;
    int16_t dataoff = 0;
    int32_t nrec = 0;               // hashed: header count; else last dnrec
    dtable* dict = nullptr;
    fieldent* flist = nullptr;      // nullptr: caller's buffer is the whole user data
    int32_t nflist = 0;             // entries in flist (a zero-length field does not end it)
    unsigned char* rec = nullptr;   // slotlen bytes: one slot
    unsigned char* key = nullptr;   // keybuflen bytes
    int16_t keybuflen = 0;          // longest key length of all indexes
    uint8_t access = 0;             // ACC_*
    int16_t current = 0;            // 1 when rec holds the current record
    int32_t pos = 1;                // current record number; -1 undefined
    int32_t probestep = 0;          // quadratic probing state
    int32_t probecount = 0;         // probes of the current key search
    int32_t probelimit = 0;         // hashed: reccount / 2 + 1; else 0
    int32_t firstdeleted = 0;       // first deleted slot seen by the last dloc (0: none)
    int16_t flags = 0;
    int16_t org = 0;
    int16_t hashmeth = 0;
    int16_t probemeth = 0;
    int16_t nindex = 0;
    keytable* parts = nullptr;      // nindex + 1 key-part tables
    oshandle indexh = -1;           // index file (files with one only)
    int16_t curindex = -1;          // selected index; -1 none yet
    int16_t kpn = 0;                // keys per node of the current index
    int16_t keylen = 0;             // key length of the current index
    ixcursor cursor;
    unsigned char* node = nullptr;  // NODE_BYTES work buffer (files with an index file)
    keypart* curparts = nullptr;    // parts[curindex]
    dbfile* next = nullptr;         // list of open handles
    openfile* dataent = nullptr;
    openfile* indexent = nullptr;
    uint8_t logflag = 0;            // write images to the transaction log
    int16_t logid = 0;              // handle identifier in log images
    pcache* cache = nullptr;        // private handles only (engine/dcache.cpp)
    bool damaged = false;           // a failed change could not be undone (ddamaged)
};

// Head of the list of open handles (newest first).
dbfile* dhead();
// Unlinks a handle and frees it with everything it owns (file entries
// released, dictionary, buffers).  For dclose and failed opens.
void dfree(dbfile* db);

// True when the file keeps an index file (keyed, or nindex > 0).
bool has_index_file(const dbfile* db);
// Selects index k (0..nindex, unchecked): current parts, key length, keys
// per node.  Used by dopen and dseti.
void dselect(dbfile* db, int k);
// Key length of index k: 4 + the sum of its part lengths (unchecked k).
int keylen_of(const dbfile* db, int k);
// Keys per node for a key length (even; 0 when the key is too long).
int keys_per_node(int keylen);
// Copies the key parts of index k from a slot image (record buffer layout:
// user data at dataoff) to out; answers their total length.
int key_take(const dbfile* db, int k, const unsigned char* slot, unsigned char* out);

// Writes a new, empty index file (blocks 0 and 1 all zero) at path,
// creating or truncating it.  false: 1021 (or 1004 when it cannot be
// created).
bool ixfile_create(const char* path);

// ---------------------------------------------------------------------------
// Validation and slot I/O (engine/dio.cpp).
// ---------------------------------------------------------------------------

// The first step of every operation on a handle: in the list (1008), class
// allowed by the access (1010, 1013), index file present for VC_INDEX
// (1027), file entries still listed (1008).  A failure leaves pos at -1.
bool dvalid(dbfile* db, int cls);
// Reads slot of record p into db->rec.  false: 1017 / 1018, rec cleared.
bool slot_read(dbfile* db, int32_t p);
// Writes db->rec as the slot of record p (file grows as needed; committed
// when p is above the record count).  false: 1017 (rec cleared) / 1018.
bool slot_write(dbfile* db, int32_t p);
// Caller's buffer <-> record buffer through the field list.
void copy_in(dbfile* db, const void* buffer);
void copy_out(const dbfile* db, void* buffer);
// Record count without validation (dnrec's body).
int32_t nrec_of(dbfile* db);
// dread's body without validation: p, or -1 (1016, 1017, 1018).
int32_t read_record(dbfile* db, void* buffer, int32_t p);

// ---------------------------------------------------------------------------
// Error record (engine/derror.cpp).
// ---------------------------------------------------------------------------

// Records an error: number stored, pending set.
void derr_set(int number);
// Clears the pending flag only.
void derr_clear();
// The number when pending, else 0; leaves the record as it is.
int derr_pending();

// ---------------------------------------------------------------------------
// Transaction log hook for the record operations (engine/tlimage.cpp).
// dinsert / dupdate / ddelete call tlimage(db, type, op) from torva.h at the
// points the log layout names; it answers true at once unless logging is on
// and the handle's log flag is set.  dclose calls it for the close record.
// ---------------------------------------------------------------------------

// Log state, engine-wide (engine/dlon.cpp).
enum { TL_PATH_BYTES = 256, TL_USER_MAX = 63 };
struct tlstate {
    bool on = true;                 // the logging switch
    char path[TL_PATH_BYTES] = {};  // empty: no log remembered
    oshandle handle = -1;           // -1: closed
    int64_t end = 0;                // where the next item goes (set by tlsize)
    char user[TL_USER_MAX + 1] = {};
    bool head_due = true;           // run header still to write: once per run, again after dlon
};
tlstate& tl_state();
// Writes one item (16-bit length, then n bytes) at the log's end.  true
// when written, or when the switch is off.  No error recorded here.
bool tl_item(const void* bytes, int n);

// Naming state, engine-wide (engine/torvadir.cpp).  Results are handed
// back in these buffers and overwritten by the next call.
enum { TORVADIR_BYTES = 200, DLPATH_BYTES = 256 };
struct namestate {
    bool home_read = false;
    char home[TORVADIR_BYTES] = {};            // "TORVA" or the default, read once
    char joined[TORVADIR_BYTES] = {};          // torvadir's result
    unsigned char dbcache[DBREC_BYTES] = {};   // last record dbfind found
    unsigned char lfcache[LFREC_BYTES] = {};   // last record dlfind found
    unsigned char current[DBREC_BYTES] = {};   // set by dbopen; empty name: none
    char path[DLPATH_BYTES] = {};              // dlpath's result
};
namestate& name_state();
// The name bytes of a record (32 bytes, NUL-padded) equal text exactly.
bool name_is(const unsigned char* field, const char* text);
// Copies at most width characters of text into a zeroed name field.
void name_put(unsigned char* field, const char* text, int width);
// Opens "dbase/<which>" under the home directory read-only; nullptr (the
// open's error, or 1006 when its user data is longer than userbytes).
dbfile* engine_db_open(const char* which, int userbytes);
// Reads the record of "dbase/<which>" whose primary key is in key (bytes
// long, the database's user data at most that) into cache.  cache, or
// nullptr: the open's error, or missing (cache cleared) when no record has
// that key.
const unsigned char* engine_db_fetch(const char* which, const unsigned char* key, unsigned char* cache, int bytes,
                                     int missing);

// Forgets everything program-wide that the naming and log modules keep
// (torvadir's cached home, the look-up caches, the current database, the
// log state).  For tests only.
void naming_reset();
void tl_reset();

// ---------------------------------------------------------------------------
// Operating-system wrappers (engine/osfile.cpp), all on platform/os2.h.
// ---------------------------------------------------------------------------

// Opens an existing file, deny-none sharing; rw nonzero: read/write.
oshandle os_open(const char* path, int rw);
// Creates or truncates path (read/write); answers the handle or -1.
oshandle os_create(const char* path);
int os_close(oshandle h);
// Positional read / write: bytes transferred, or -1.  One system call each
// where the platform allows.
int32_t os_pread(oshandle h, void* buf, int32_t n, int64_t offset);
int32_t os_pwrite(oshandle h, const void* buf, int32_t n, int64_t offset);
// How many os_pread calls the operating system refused so far (an I/O
// error, a volume gone), as against reads that came back short at the end
// of a file.  An operation compares it before and after a step to tell a
// slot or node that is not there from one that could not be read: the
// latter is never "nothing found", "no further record" or "never used".
uint64_t os_read_failures();
// Counts a read that could not be made for another reason than the file's
// end (a private handle's cache that could not make room for a node).
void os_read_refused();
// Watches one step for a refused read: failed() is true when a read was
// refused since the watch began.
struct read_watch {
    uint64_t at = os_read_failures();
    bool failed() const { return os_read_failures() != at; }
};
// File size in bytes, or -1.
int64_t os_size(oshandle h);
// Makes a grown file's size reach the directory (duplicate and close).
bool os_commit(oshandle h);
// Writes the file's bytes to the disk (fsync).
bool os_sync(oshandle h);
// Cuts the file back (or extends it) to size bytes.
bool os_truncate(oshandle h, int64_t size);
// True when path names an existing file.
bool os_exists(const char* path);
// Current drive (1 = A) and current directory of a drive (without leading
// "\"), as the platform reports them.  false when refused.
bool os_curdisk(int* drive);
bool os_curdir(int drive, char* out, int outbytes);

// ---------------------------------------------------------------------------
// Before-images of one change (engine/dundo.cpp).  dinsert, dupdate and
// ddelete open a change, and on failure roll it back: every range that a
// positioned write overwrote gets its old bytes again (newest first) and
// every file it grew is cut back, so the data and index files are as they
// were before the operation.  Only db's data and index file are covered
// (not the log).  Changes nest; the outermost one counts.
// ---------------------------------------------------------------------------

void undo_begin(const dbfile* db);
// Forgets the change's before-images (the change stands).
void undo_end();
// Puts every byte the change wrote back; the change stays open, empty.
// Records no error (the failure that caused it is the one to report).
// false when some old bytes or an old size could not be put back (read back
// to tell): the files may be damaged.
bool undo_rollback();
// True while a change of db is open (a private handle's cache journals what
// the change replaces, engine/dcache.cpp).
bool undo_open_for(const dbfile* db);
// The hooks of os_pread / os_pwrite / os_truncate: true while a change is
// open and h is one of its files.
bool undo_covers(oshandle h);
void undo_saw(oshandle h, const void* buf, int32_t n, int64_t offset, int32_t got);
// false: the old bytes (or the file size) cannot be read; the write must
// not happen.
bool undo_before_write(oshandle h, int32_t n, int64_t offset);
bool undo_before_resize(oshandle h);
// The hook of os_size: the size of h as the change saw it (kept when the
// change knew no size of h yet).
void undo_size_seen(oshandle h, int64_t bytes);
// The hook of a failed or short os_pwrite: notes it when h is one of the
// open change's files (a private handle's change cannot be rolled back, so
// a failed write leaves its files in doubt).
void undo_write_failed(oshandle h);
// Ends the change of an operation on db that answers result: rolled back
// when it is negative (a private handle's in its cache), kept otherwise.  A
// roll-back that could not put everything back marks db damaged.  Answers
// result.
int32_t undo_finish(int32_t result, dbfile* db);

#endif
