// torva.h - the keyed-record database engine: its one public header.
//
// Every operation answers a number or a pointer: a record number, a length
// or a handle on success, -1 (or nullptr) on failure.  A failing operation
// leaves an engine error number (1001..1044, below) for derror(); nothing
// here prints, throws or stops the program.  The engine keeps program-wide
// state (open handles and files, the error record, look-up buffers) and is
// not re-entrant: one thread only.
//
// Texts and records handed back by look-ups (dtfind, dtfindn, dtfindk,
// torvadir, dbfind, dlfind, dlpath) live in engine buffers until the next
// call of the same operation.
#ifndef ENGINE_TORVA_H
#define ENGINE_TORVA_H

#include <cstdint>

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

// The handle of one open database file.  Opaque to callers; owned by the
// engine from dopen() to dclose().
struct dbfile;

// Field type codes.
enum {
    FT_CHAR = 1,    // characters, blank-padded comparison
    FT_INT = 2,     // signed integer: 16-bit if element length 2, else 32-bit
    FT_FLOAT = 3,   // floating point: single if element length 4, else double
    FT_DATE = 4,    // day number (signed 32-bit, 36525 = 1 January 1900)
    FT_DOUBLE = 5,  // floating point, as FT_FLOAT
    FT_FLAG = 6,    // flag bytes
    FT_TEXT = 7,    // NUL-terminated text
    FT_TIME = 8,    // seconds since midnight plus 1
    FT_LONG = 9     // 32-bit integer
};

// File organisations (dictionary header).
enum { ORG_SEQUENTIAL = 1, ORG_HASHED = 3, ORG_KEYED = 5 };

// Dictionary header flag bit 0: deleted slots are reused (header slot 0).
enum { DTF_REUSE = 1 };

// The dictionary header as stored (raw, 100 bytes, zero beyond the stored
// length) and its interpreted words.
enum { DTHEAD_BYTES = 100 };
struct dthead {
    unsigned char raw[DTHEAD_BYTES];
    int32_t reccount = 0;   // hashed files: number of slots
    int16_t slotlen = 0;    // bytes per slot, status byte included
    int16_t dataoff = 0;    // user data offset within a slot (>= 1)
    int16_t org = 0;        // ORG_*
    int16_t hashmeth = 0;   // 0 shift-and-add, 2 rotate-and-xor, else hash 0
    int16_t probemeth = 0;  // 1 linear, 2 quadratic
    int16_t nindex = 0;     // number of the last index (0..126)
    int16_t nfields = 0;    // number of field records
    int16_t flags = 0;      // DTF_REUSE
};

// One field descriptor, in memory.
enum { DTNAME_BYTES = 16 };
struct dtfield {
    char name[DTNAME_BYTES];  // NUL-terminated, name[15] always NUL
    int16_t type = 0;         // FT_*
    int16_t length = 0;       // total bytes: count times element length
    int16_t offset = 0;       // from the start of the user data
    int16_t flag0 = 0;        // stored flag bit 0
    int16_t count = 0;        // elements (1 for a plain field)
    int16_t elemlen = 0;      // bytes per element
    int16_t flag1 = 0;        // stored flag bit 1
    int16_t wordb = 0;        // carried word B
    int16_t worda = 0;        // carried word A
    int16_t flag2 = 0;        // stored flag bit 2
};

// One index record: up to eight 1-based field numbers in key order; the list
// ends at the first number <= 0 or after the eighth.  Index 0 is the primary
// key, 1..nindex are secondary indexes.
enum { DTKEY_PARTS = 8 };
struct dtkey {
    int16_t field[DTKEY_PARTS];
};

// An in-memory dictionary.  Owned by whoever opened it; dtclose() frees it.
// head.nfields entries in fields, head.nindex + 1 entries in keys.
struct dtable {
    dthead head;
    dtfield* fields = nullptr;
    dtkey* keys = nullptr;
};

// ---------------------------------------------------------------------------
// Engine error numbers, handed out once by derror().
// ---------------------------------------------------------------------------
enum {
    DE_NOHANDLEMEM = 1001,  // no memory for a database handle
    DE_OPEN = 1002,         // file missing / cannot be opened / already open read-only
    DE_NODICT = 1003,       // the handle has no dictionary
    DE_CREATE = 1004,       // a data or index file cannot be created
    DE_MODE = 1005,         // open mode not "r", "u", "a" or "w"
    DE_BADDICT = 1006,      // bad dictionary (version, a key naming a missing field, bad sizes)
    DE_KEYMEM = 1007,       // no memory for key tables
    DE_HANDLE = 1008,       // not an open handle, or its file entry is gone
    DE_NOKEY = 1009,        // no record with this key / no further record in index order
    DE_NOREAD = 1010,       // reading from a handle opened "w" or "a"
    DE_EOF = 1011,          // no further record in physical order / empty index
    DE_FULL = 1012,         // hashed file full
    DE_NOWRITE = 1013,      // writing to a handle opened "r"
    DE_NOCURRENT = 1014,    // no current record
    DE_PRIMARY = 1015,      // update would change the primary key
    DE_INACTIVE = 1016,     // the record at this position is not active
    DE_RANGE = 1017,        // record number out of range
    DE_SHORTIO = 1018,      // short read or write of a slot
    DE_LISTMEM = 1019,      // no memory for a field list
    DE_IXWRITE = 1021,      // a new index file cannot be written
    DE_NOFIELD = 1023,      // field name not in the dictionary
    DE_BUFMEM = 1024,       // no memory for buffers or file entries
    DE_INDEX0 = 1025,       // index 0 selected on a file that is not keyed
    DE_INDEXNO = 1026,      // index number out of range
    DE_NOINDEX = 1027,      // operation needs an index file
    DE_IXCHANGE = 1028,     // adding or removing an index entry failed
    DE_NOPOS = 1033,        // no current position to continue from
    DE_DICTMODE = 1034,     // dictionary open mode is not "r"
    DE_DICTMEM = 1035,      // no memory reading a dictionary, or path too long
    DE_DICTREAD = 1036,     // dictionary file ends early or cannot be read
    DE_NODBASE = 1037,      // environment variable "DBASE" not set
    DE_NOLOCATION = 1038,   // file not in the file-location list
    DE_LOGOPEN = 1039,      // another log file is already open
    DE_LOGWRITE = 1040,     // writing to the log failed
    DE_LOGSEEK = 1041,      // positioning in the log failed
    DE_NODATABASE = 1042,   // database not in the database directory
    DE_DBNAME = 1043,       // malformed database~file name
    DE_LOCKWAIT = 1044      // another program held a lock past the lock-wait limit
};

// Answers the pending error number and clears the pending flag; 0 when no
// error is pending.  The number itself stays in the error record.  Ask only
// after a failure value: successful operations do not clear it.
int derror();

// Answers a short English text for an engine error number ("" for 0,
// "unknown engine error" for a number outside the table).  Never nullptr.
const char* derrmsg(int number);

// ---------------------------------------------------------------------------
// Database location and naming
// ---------------------------------------------------------------------------

// Database record of the database directory (engine database "dbase/dbase").
enum {
    DBREC_BYTES = 212,
    DBREC_NAME = 0,       // 32 bytes, NUL-padded
    DBREC_NAME_BYTES = 32,
    DBREC_DIR = 96,       // database directory, NUL-terminated (to byte 140)
    DBREC_LOG = 141       // transaction log path, NUL-terminated; empty: no log
};
// Location record of the file-location list (engine database "dbase/lfile").
enum {
    LFREC_BYTES = 200,
    LFREC_DB = 0,         // database name, 32 bytes NUL-padded
    LFREC_FILE = 32,      // file name, 32 bytes NUL-padded
    LFREC_NAME_BYTES = 32,
    LFREC_LOC = 128       // location path, NUL-terminated; relative to the database directory
};

// The library home directory ("TORVA", default "/torva/lib", read once) when
// sub is nullptr or empty, else home + "/" + sub (no "/" added when home ends
// with "/" or sub starts with "/").  Result in an engine buffer; nullptr only
// when the joined path does not fit (200 bytes).
const char* torvadir(const char* sub);

// The database record (DBREC_BYTES) of database name (nullptr or "": the
// value of "DBASE"), or nullptr (1037, 1042, or the open's error).
const unsigned char* dbfind(const char* name);

// The location record (LFREC_BYTES) of file in database db (nullptr or "":
// the "DBASE" database), or nullptr (1038, or the errors of dbfind / open).
const unsigned char* dlfind(const char* db, const char* file);

// Makes database name (nullptr or "": "DBASE") current and opens its log if
// it has one.  0, or -1.
int dbopen(const char* name);

// The path under which database-file name is to be opened: unchanged when it
// holds "/" or "\"; "db~file" resolved through the location list; a plain
// name resolved in the current database, or unchanged when there is none or
// the look-up fails (its error then stays pending).  nullptr when the name
// is malformed (1043) or a db~file look-up fails.
const char* dlpath(const char* name);

// ---------------------------------------------------------------------------
// Dictionaries and opening a database file
// ---------------------------------------------------------------------------

// Reads dictionary name + ".d".  mode must begin with "r" (else 1034).
// nullptr on failure: 1002, 1006, 1034, 1035, 1036.
dtable* dt_open(const char* name, const char* mode);

// dt_open() on dlpath(name); fails when dlpath fails.
dtable* dtopen(const char* name, const char* mode);

// Frees a dictionary from dtopen/dt_open.  Answers 0 (also for nullptr).
int dtclose(dtable* dictionary);

// The field named name, optionally "name[n]" for element n (1..count) of an
// array field (length = element length, offset moved, count 1).  nullptr
// when there is no such field or the subscript is bad.  Engine buffer.
const dtfield* dtfind(const dtable* dictionary, const char* name);

// Field n (1..nfields), or nullptr.  Engine buffer.
const dtfield* dtfindn(const dtable* dictionary, int n);

// The dictionary header, or nullptr for nullptr.
const dthead* dtfindh(const dtable* dictionary);

// The eight field numbers of index k (0..nindex), or nullptr.  Engine buffer.
const int16_t* dtfindk(const dtable* dictionary, int k);

// Opens database file name (path of the data file; dictionary name + ".d",
// index file name + ".i").  mode[0]: "r" read, "u" update, "a" append,
// "w" write (create or empty data and index file first).  A missing index
// file is created empty (1002 then stays pending).  After the open: position
// 1, no current record, index nindex selected.  nullptr on failure: 1001,
// 1002, 1004, 1005, 1006, 1007, 1021, 1024, 1034..1036.
dbfile* dopen(const char* name, const char* mode);

// Closes a handle (writes the close image when logging; a private handle
// writes its cache back first).  1, or -1 (1008; 1018 when a private
// handle's write-back failed: the handle is closed all the same).
int dclose(dbfile* db);

// Private handles.  The caller promises that no other process opens the
// handle's files until dclose.  The handle then keeps its record count, its
// index file's root table and size in memory, index nodes in a cache of at
// most cache_bytes (0: DCACHE_DEFAULT_BYTES; the environment variable
// QRV_CACHE_KIB, when set, comes before both; least recently used nodes go
// first, written back when changed), gathers appended slots in a write
// buffer, reads a physical-order scan in large pieces, and takes none of the
// index lock points.  The files' bytes after dflush or dclose are exactly
// those a shared handle leaves after the same operations, also after one
// that failed: its change is taken back in the cache.  A failed write-back
// fails the operation that needed it (1018 for a slot, 1028 for an index
// change), or dflush or dclose.  Within this program no second
// handle may open the files while the private one is open (dopen: 1002).
// 0, or -1: 1008; 1002 when another handle of this program has the files
// open; 1018 when the file sizes or the root table cannot be read (an index
// file shorter than 1024 bytes); 1024.  Private already: 0, setting kept.
enum { DCACHE_DEFAULT_BYTES = 4 * 1024 * 1024 };
int dprivate(dbfile* db, int64_t cache_bytes);

// Write-back order of two private handles whose records refer to each
// other's: the slots db buffers reach its data file only after the slots
// first buffers reached first's (and those of the handle first follows, and
// so on), so that a failed or stopped write-back never leaves a record on
// the disk without the one it refers to.  A slot write of db that needs
// first's to go first fails with 1018 when they cannot be written.  Index
// nodes keep no order (they are rebuilt from the slots).  0, or -1: 1008
// (a handle not open or not private, db == first, or first already
// following db).  Kept until either handle is closed.
int dprivate_after(dbfile* db, dbfile* first);

// 1 when a change through this handle failed and could not be undone: a
// write failed and putting the old bytes back failed too (a dying disk; on a
// private handle, bytes its cache had already written back).  Its data or index file may
// then be damaged (qrvcheck tells; its repair rebuilds the indexes from the
// data file).  0 otherwise, also for a handle that is not open.  Stays set
// until the handle is closed; records no error.
int ddamaged(const dbfile* db);

// Writes a private handle's cache back to its files (nothing for a shared
// handle).  0, or -1 (1008, 1018; what could not be written stays cached).
int dflush(dbfile* db);

// Mends the deleted-slot chain of data file name (a file that reuses its
// slots, not hashed) from its slots, for qrvcheck --repair: the deleted
// slots that no link of the chain reaches are joined to its sound
// beginning, and a bad link after it is cut; a failed write leaves the chain
// as it was (engine/dmendchain.cpp says how).  The file must not be open in
// any program.  Answers the number of slots joined (0: nothing to do, or
// only a bad link cut; *changed says whether a write was made), or one of
// the failures below (after DMEND_NO_DICTIONARY derror() tells why; the
// others record no error).  A file that reuses no slots answers 0.
enum {
    DMEND_NO_DICTIONARY = -1,  // the dictionary cannot be read
    DMEND_NO_READ = -2,        // the data file cannot be opened or read
    DMEND_NO_WRITE = -3,       // a write failed: the chain is as it was
    DMEND_NO_FLUSH = -4        // written, but the flush to the disk failed
};
int32_t dmendchain(const char* name, int* changed);

// Chooses the fields that the caller's record buffer holds, in buffer order:
// names is an array ended by nullptr or "" ("name[n]" allowed).  Fields are
// placed one after another, each aligned by dalign() for its type.  Answers
// the buffer length in bytes, or -1 (1003, 1008, 1019, 1023; after 1023 the
// entries before the bad name stay in force).
int32_t dblist(const char* const* names, dbfile* db);

// ---------------------------------------------------------------------------
// Data files and record I/O
// ---------------------------------------------------------------------------

// Number of record slots (hashed: the dictionary count; else from the file
// size, partial slot counted, header slot not counted).  -1 (1008).
int32_t dnrec(dbfile* db);

// Makes record p current and copies it to buffer.  p, or -1 (1008, 1010,
// 1016, 1017, 1018).
int32_t dread(void* buffer, int32_t p, dbfile* db);

// First active record in physical order, copied to buffer; its number, or
// -1 (1011 at the end; 1018 when a slot could not be read: never taken for
// the end).
int32_t dfind(void* buffer, dbfile* db);

// Next active record in physical order after the current one.  Its number
// (no error left pending), or -1 (1011 at the end, 1033 without a position,
// 1018 when a slot could not be read: the scan stops there, it does not step
// over it).
int32_t dfindn(void* buffer, dbfile* db);

// Sets n bytes to zero; nothing for n <= 0.
void clrb(void* buffer, int32_t n);

// Copies n bytes from the lowest address upwards; nothing for n <= 0.
void movb(void* to, const void* from, int32_t n);

// Offset at which a field of this type and element length may start in the
// caller's buffer (alignment 1 for types 1, 6, 7; 4 for types 4, 8; the
// element length otherwise; then align()).
int dalign(int offset, int type, int elemlen);

// offset when alignment < 2, else the next even offset.
int align(int offset, int alignment);

// ---------------------------------------------------------------------------
// Index and record operations (B-trees, finding, inserting, updating,
// deleting).  Section owned by the B-tree modules; declarations and
// contracts below may be refined there.
// ---------------------------------------------------------------------------

// Blank-padded comparison of two character strings over at most n chars.
int strbcmp(const char* a, const char* b, int n);

// Finding records; each answers the record number found (copied to buffer,
// made current) or -1 with an error recorded.  A slot or index node that
// could not be read gives 1018, never 1009 or 1011: the record may be there.
int32_t dfindi(void* buffer, dbfile* db);    // first at or after the key parts in buffer, current index
int32_t dfindni(void* buffer, dbfile* db);   // next in current-index order
int32_t dfindpi(void* buffer, dbfile* db);   // previous in current-index order
int32_t dfindli(void* buffer, dbfile* db);   // last in current-index order
int32_t dfindk(void* buffer, dbfile* db);    // first with this primary key
int32_t dsetpos(int32_t p, int k, dbfile* db);  // make p (0: current) current, position index k on it
int dseti(int k, dbfile* db);                // select index k; its key length, or -1

// Changing records.
int32_t dinsert(const void* buffer, dbfile* db);  // record number of the new record, or -1
int32_t dupdate(const void* buffer, dbfile* db);  // rewrites the current record; its number, or -1
int32_t ddelete(dbfile* db);                      // deletes the current record; >= 0, or -1

// ---------------------------------------------------------------------------
// Transaction log
// ---------------------------------------------------------------------------

// Image types and operation codes of log records.
enum { TL_CLOSE = 2, TL_BEFORE = 5, TL_AFTER = 6 };
enum { TL_OP_DELETE = 3, TL_OP_CLOSE = 8, TL_OP_INSERT = 13, TL_OP_RUN = 14, TL_OP_UPDATE = 23 };

// Logging on; remembers the user name (nullptr: empty, at most 63 chars)
// for the run header, which becomes due again.  Answers 0.
int dlon(const char* name);

// Logging off: the log steps then succeed without writing.  Answers 0.
int dloff();

// Sets (on != 0) or clears the handle's log flag: changes to this file are
// then written to the open log.  0, or -1 (1008).
int dsetlog(dbfile* db, int on);

// Opens the existing log file path (not created).  false: 1002, or 1039
// when another log is open.  The same path again: true, not reopened.
bool tlopen(const char* path);

// Closes the log and forgets its path (so another may be opened).  0.
int tlclose();

// Writes one image of the handle's record buffer (TL_BEFORE / TL_AFTER) or
// a close record (TL_CLOSE) under operation code op.  true when written or
// when logging does not apply to this handle; false: 1008, 1040, 1041.
bool tlimage(dbfile* db, int type, int op);

// Writes an operation record (the run header first when it is due).
bool tlhead(int op);

// Positions at the end of the log, writing the file header when empty.
bool tlsize();

// Commits the log to disk.
bool tllock();

#endif
