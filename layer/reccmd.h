// Record access dispatcher: the recfile description of one database file and
// the one-letter command interface over the engine.
//
// Include "layer/layer.h" rather than this file; it is split out so that the
// lock-file module can see struct recfile without a cycle.
#pragma once

#include <cstddef>
#include <cstdint>

struct dbfile;   // engine handle (engine/torva.h)
struct lockctx;  // lock context of one data directory (layer/lockfile.h)

// Status words answered by reccmd and left in rec_status.  Any other nonzero
// value is an engine error number (1001..1044) as handed out by derror().
enum : int16_t {
    STATUS_OK = 0,
    STATUS_NOT_OPEN = -1,    // command on a file that is not open
    STATUS_NO_MEMORY = 98,   // the open's memory pre-check was refused
    STATUS_NO_RECORD = 97,   // "x" with no current position
    STATUS_NO_TICKET = 96,   // "t": the lock file's ticket counter could not
                             // be read or written back
    STATUS_IN_USE = 99,      // record or file held by another user, or a
                             // lock release was refused
};

// One database file as a program uses it.  The program owns the recfile
// (usually a static object) and the buffer it points at, and fills name,
// buffer, mode, index and dir before the first command.  Every other field
// is the layer's.
struct recfile {
    struct dbfile* db = nullptr;  // set by "o"/"y"; not cleared by "c"
    const char* name = nullptr;   // file name without directory or extension
    void* buffer = nullptr;       // caller's record buffer (field-list layout)
    const char* mode = nullptr;   // dopen mode; "r..." makes it read-only here
    int32_t position = 0;         // engine position; negative: no current record
    int16_t index = 0;            // current index, handed to dseti/dsetpos
    int16_t is_open = 0;          // 1 while open through the layer
    struct lockctx* lockctx = nullptr;  // lock context it is registered in
    const char* dir = nullptr;    // "" / null or a prefix ending in a separator
    int32_t record_bytes = 0;     // set by "o"/"y": bytes the engine copies to and
                                  // from buffer (-1: the field list is unusable)
};

// Layer-wide state (one copy per program; the layer is not re-entrant).
extern int16_t rec_status;      // status of the last reccmd ("t": 0, or why no ticket was taken)
extern int16_t writes_enabled;  // 0: "w" "u" "d" do nothing, opens use "r"
extern int16_t network_mode;    // 1: the shared lock file QUORVEN.LOK is used
extern int16_t ticket_seed;     // ticket counter when no lock-file entry applies

// reccmd(letter, rf, arg): applies one command letter to rf.
//   "o" open (arg nonzero: exclusive)   "c" close           "z" engine-only close
//   "y" reopen after "z" at position    "s" select index    "g" make position current
//   "f" find by primary key             "p" first key >= buffer on the current index
//   "r" next   "b" previous   "e" last  "x" read the record at position
//   "w" insert buffer  "u" rewrite current  "d" delete current
//   "l" lock current   "n" unlock current   "k" release all item locks of rf
//   "t" next ticket of rf (works on a closed file)
// For the reading letters b e f p r x, arg is the lock mode of the record
// found (0 none, 1 one attempt, 2 up to 20 more); for "l" 0 counts as 1.
// Any other letter does nothing and answers 0.
// Answers rec_status (0, STATUS_*, or an engine error number), except "t",
// which answers the ticket (0..32767) and leaves rec_status 0, or answers 0
// with rec_status 99 (the file's write byte never came free) or 96 (its
// counter could not be read or written): no ticket was taken then.
// Requires rf non-null; name non-null for "o"/"y"; buffer non-null for the
// reading and writing letters.
int16_t reccmd(char letter, recfile* rf, int16_t arg);

// The layer's text for a status: "Item in use" for 99, else "Can't read item".
const char* rec_message(int16_t status);

// Prepared recfiles of the product's files.  All start closed, position 0,
// index 0, mode null; set mode (and rec_notes.buffer) before the first command.
// All but rec_xternal2 use data_dir as their dir; rec_xternal2 has no dir,
// mode "u" and shares rec_xternal's buffer.
constexpr std::size_t REC_DATA_DIR_MAX = 259;  // the engine's longest path
constexpr std::size_t REC_PREPARED_BUFFER_BYTES = 1024;
extern char data_dir[REC_DATA_DIR_MAX + 1];  // shared; NUL-terminated

// Copies dir into data_dir.  Answers 0, or -1 (data_dir unchanged) when dir
// is null or longer than REC_DATA_DIR_MAX characters.
int rec_set_data_dir(const char* dir);

extern recfile rec_notes;
extern recfile rec_occur;
extern recfile rec_directry;
extern recfile rec_keyword;
extern recfile rec_xternal;
extern recfile rec_areacode;
extern recfile rec_telephon;
extern recfile rec_expense;
extern recfile rec_xternal2;

// Field list files "<dir><name>.QRV": at most this many bytes are read and
// this many names are used.
constexpr std::size_t REC_FIELD_LIST_MAX_BYTES = 511;
constexpr int REC_FIELD_LIST_MAX_NAMES = 99;

// Splits the bytes of a field list file into names: each name ends at a NUL,
// the list ends at the first empty name, after max_names names, or at the end
// of the bytes; a last name that is not NUL-ended within n bytes is dropped
// (it may be cut).  Fills names[0..count-1] with pointers into storage (a copy
// of bytes with a NUL after it; it must hold n + 1 bytes) and names[count]
// with "" and answers count.  names must hold max_names + 1 entries.
int rec_split_field_list(const char* bytes, std::size_t n, char* storage,
                         const char** names, int max_names);

// Allocation used by the open's memory pre-check and by note streams.  Tests
// replace it to refuse memory; null restores malloc.  Memory from it is
// released with std::free.
using rec_alloc_fn = void* (*)(std::size_t bytes);
void rec_set_alloc(rec_alloc_fn fn);
void* rec_alloc(std::size_t bytes);
