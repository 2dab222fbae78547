// The shared item-lock file "QUORVEN.LOK" of a data directory: which files are
// open and how often, who holds a file exclusively, who writes a file, which
// records are being edited, and the next ticket of each file. The byte table
// of the file is in layer/lockfile_format.h.
//
// Everything here is switched by network_mode together with writes_enabled
// (layer/reccmd.h): while either is 0 every operation succeeds at once and
// touches no file. So does every operation on a file whose directory has no
// usable lock file (missing, unreadable header, user count -1, no byte-range
// locks, a bad entry count, no memory for the tables) or whose name is not in
// it; tickets then come from ticket_seed.
//
// Waits for the header, an open count byte or a write byte last while another
// program holds them (33 or 32), pausing after the first few tries, up to the
// lock-wait limit (qrv_lock_wait_ms, a minute by default). A handle that no
// longer reaches its server (64, qrv_handle_lost) is never waited for; the
// platform then refuses every write and lock of the drive, so the step that
// follows fails. Any other answer of the system is taken as "no locks
// available" and the step goes on.
#pragma once

#include <cstdint>

#include "layer/reccmd.h"

// What this program keeps of an entry whose file it holds exclusively: no
// other program can register the file, so its write byte guards nothing
// but the ticket counter, which is taken in runs (see lock_ticket).
struct lock_alone_entry {
  int held = 0;                // 1 from the granted exclusive "o" to its "c"
  int left = 0;                // tickets of the reserved run not handed out yet
  int16_t next = 0;            // the next of them
  int16_t reserved_end = 0;    // the counter as the reservation wrote it
};

// One data directory's lock file as this program uses it. The fields are the
// module's; tests read them.
struct lockctx {
  int handle = -1;             // lock-file handle (file_open_shared)
  int16_t n = 0;               // entry count N as read when attaching
  int16_t entries = 0;         // entries the file holds (N, or fewer when it is cut short)
  int32_t presence = -1;       // presence byte held while the context lives, or -1
  int write_hold = -1;         // entry whose write byte lock_write_hold keeps, or -1
  int b = 0;                   // significant bits of N
  char* names = nullptr;       // 13*N + 13 bytes: entry names, 13 bytes each
  int32_t* held = nullptr;     // item-lock offsets held, capacity 3*N
  int held_count = 0;
  int open_count = 0;          // recfiles registered through this context
  lock_alone_entry* alone = nullptr;  // per entry, made at the first exclusive registration
  char dir[260] = {};          // directory prefix, compared ignoring case (a host path may be long)
  lockctx* next = nullptr;
};

// At "o": registers rf in its directory's lock file. exclusive nonzero asks
// for the file alone. Answers 0 when registered (or nothing to register),
// else a refusal: the system's code when another program holds the file
// exclusively, or, for an exclusive request, the other programs' open count.
// Sets rf->lockctx on success; leaves it null after a refusal.
// While a file is held exclusively, its write byte is not taken for its
// writes (no other program can have it open) and its tickets come from runs
// reserved in the counter; the run's unused rest is given back when the file
// is closed, so the lock file then holds what ticket-by-ticket steps leave.
// A second registration of such a file in this program is refused (32): it
// would let go of the exclusive byte.
int lock_register(recfile* rf, int exclusive);

// At "c" and after a failed open: releases rf's item locks, takes one off the
// file's open count and the exclusive byte, and lets the context go when no
// registered file of its directory is left. Clears rf->lockctx. Does nothing
// to the counts for a recfile that is not registered (rf->lockctx null), but
// still releases the item locks of its file that this program took, and a
// context that no registered file keeps.
void lock_deregister(recfile* rf);

// Around "w", "u", "d" and "t": the file's write byte. lock_write_begin
// answers 0 when held (or nothing to hold, or the system cannot lock it),
// else the conflict code of another program's hold (33 or 32), which callers
// repeat until it answers 0, or 64 when the lock file's handle no longer
// reaches its server (qrv_handle_lost: never worth repeating).
// lock_write_end answers the unlock's code.
int lock_write_begin(recfile* rf);
int lock_write_end(recfile* rf);

// Keeps rf's write byte from now until lock_write_release, across any number
// of writes and tickets of the file (their own begin and end then leave it
// held). For a program whose change is a look-up followed by writes, such as
// a loader that gives each new card a name key no other card has: no other
// program that keeps to the write byte can write the file in between.
// Waits like the other waits here (about a minute at most); answers 0 when
// held (or nothing to hold), else the conflict code (or 64, as above). One
// file per context at a time.
int lock_write_hold(recfile* rf);
void lock_write_release(recfile* rf);

// While the write byte is held: stores the file's ticket counter in *value,
// writes counter + 1 back (16-bit) and answers 0; answers 1 when no entry
// applies (the caller then uses ticket_seed), and -1 when the counter could
// not be read or written: no ticket then, for a number that did not come
// from the counter would be handed out again by it. For a file held
// exclusively the counter moves kTicketRun ahead at once and the tickets in
// between are handed out from memory; another program that takes a ticket
// of the file meanwhile (without opening it) gets one after the run.
int lock_ticket(recfile* rf, int16_t* value);

// Item lock of record `position`: 0 when now held by this program (also when
// it already was), -1 when the held-lock table is full (3*N offsets), else
// the system's conflict code.
int lock_item(recfile* rf, int32_t position);
// Answers 0 (also when this program does not hold it) or the code of a
// failed unlock.
int unlock_item(recfile* rf, int32_t position);
// At "k" and inside lock_deregister: every item lock of rf's file.
void unlock_file_items(recfile* rf);

// Entry step of reccmd: makes rf's context current.
void lock_use(recfile* rf);

// The lock-out switch on data_dir's lock file: 'L' writes -1 into the user
// count, 'U' writes 0, 'C' answers -1 when the count is -1, else 0 when
// network_mode is 1, else 1 when users are attached and 0 when none are.
// Answers 0 when the file cannot be opened or its header read, and for any
// other letter. The header lock is taken around the change.
int lock_out(char letter);
// The same on the lock file of directory prefix `dir`.
int lock_out_dir(const char* dir, char letter);

// Who holds a file of directory prefix `dir`, as its lock file tells, for a
// refused registration's message. Asked without any lock of this program on
// that lock file (let its contexts go first): the presence bytes of this
// program's own context would count as another live program's.
struct lock_holders {
  bool readable = false;       // the lock file was opened and its header read
  int16_t users = 0;           // attached-user count (-1: locked out)
  int open_count = -1;         // the file's open count, -1 when it has no entry
  bool exclusive = false;      // another program holds the file's exclusive byte
  bool live = false;           // some program holds a presence byte (is attached)
};
lock_holders lock_file_holders(const char* dir, const char* name);

// Writes to lock files that failed since the program started.  Each write
// is tried twice: `failed` counts the writes whose first try failed, `lost`
// those whose second try failed too (that count or ticket was left as it
// was: a registration or the user count may be left one too high).
struct lock_file_trouble {
  long failed = 0;
  long lost = 0;
};
lock_file_trouble lock_file_write_failures();

// Lets every context go (item locks, user count, handle), e.g. at program end.
// recfiles that pointed at one are treated as not registered afterwards.
void lock_release_all();

// The context list and the current context (tests).
lockctx* lock_contexts();
lockctx* lock_current();
