// lockfile_format.h - the bytes of the data directory's lock files, written
// once for every program that touches them: the layer (layer/lockfile.cpp),
// PRUNDEX's lock-out and run lock (prundex/lockout.cpp, prundex/runlock.cpp)
// and the repair's lock-out (tools/qrvcheck/lockout.cpp).
//
// "QUORVEN.LOK" (made by the product's installation, never by these
// programs; numbers little-endian):
//
//   offset      bytes  field
//   0           2      N: number of entries, signed 16-bit
//   2           2      attached-user count, signed 16-bit; -1 = locked out
//   4 + 18*e    18     entry e, e = 0 .. N-1:
//     +0        13     database-file name, NUL-terminated (compared ignoring case)
//     +13       1      open count: shared opens of the file in all programs
//     +14       1      exclusive byte: only its lock matters
//     +15       1      write byte: only its lock matters
//     +16       2      ticket counter, 16-bit: the file's next ticket
//
// Lock regions (item locks and the presence range lie past the end of the
// file: they are only ever locked, never read or written):
//   0                  4      header: held while a program attaches, lets go
//                             or locks the directory out
//   4 + 18*e + 13..15  1 each an entry's open count, exclusive and write bytes
//   4 + 18*N + ((p << b) | e)
//                      1      item lock of record position p of entry e, b the
//                             number of significant bits of N (32-bit arithmetic)
//   2147418112         65536  presence range: each attached program holds one
//                             byte of it while it is attached, so that a
//                             lock-out can tell a live program from a count a
//                             killed one left; it lies past every item lock
//                             of a record position below 2^27
//
// "QRVFRUN.LOK" (PRUNDEX's run lock, in the data directory between runs):
//
//   offset      bytes  field
//   0           <=200  "<MM/DD/YYYY HH:MM:SS> prundex <arguments>" CR LF
//   1073741824  1      run-lock byte: held for the whole of a run, never written
//
// The header, N and every name are outside input: readers bound N by the
// entries the file holds and a name by its 13 bytes.
#ifndef LAYER_LOCKFILE_FORMAT_H
#define LAYER_LOCKFILE_FORMAT_H

#include <cstdint>
#include <string>

namespace lockfile_format {

constexpr char FILE_NAME[] = "QUORVEN.LOK";
constexpr int HEADER_BYTES = 4;
constexpr int OFF_USERS = 2;            // the attached-user count in the header
constexpr int16_t USERS_LOCKED_OUT = -1;
constexpr int ENTRY_BYTES = 18;
constexpr int NAME_BYTES = 13;          // offsets within an entry
constexpr int OFF_COUNT = 13;
constexpr int OFF_EXCLUSIVE = 14;
constexpr int OFF_WRITE = 15;
constexpr int OFF_TICKET = 16;

constexpr int32_t PRESENCE_AT = 0x7FFF0000;
constexpr int32_t PRESENCE_BYTES = 0x10000;
constexpr int PRESENCE_TRIES = 64;      // bytes tried before a program goes without one

constexpr char RUN_LOCK_NAME[] = "QRVFRUN.LOK";
constexpr int32_t RUN_LOCK_AT = 1073741824;

// Where entry e starts.
constexpr int64_t entry_at(int e) { return HEADER_BYTES + static_cast<int64_t>(ENTRY_BYTES) * e; }

}  // namespace lockfile_format

// The one walk over the registered names: calls fn(e, name, count, user)
// for each entry e of the lock file open as `handle` whose open count is
// above 0, in entry order, name in upper case.  Reads with the file pointer
// left alone and takes no lock (the caller holds the header); only the
// entries the file holds whole are read, and the walk stops at the first
// that does not read.  fn may write the entry.  false when N cannot be read.
typedef void (*lock_file_entry_fn)(int e, const std::string& name, int count, void* user);
bool lock_file_each_open(int handle, lock_file_entry_fn fn, void* user);

// The names (", " between them) of the entries of that walk: what a lock-out
// names when live programs hold the directory; "" when none is open or the
// file does not read.
std::string lock_file_open_names(int handle);

// Takes one byte of the presence range for the lock file open as `handle`,
// starting at a place of the range the process id picks and trying
// PRESENCE_TRIES bytes: the byte's offset, or -1 when none could be had (all
// held, or the system offers no byte-range locks).  The byte is held until
// the handle unlocks it or closes.
int32_t lock_file_hold_presence(int handle);

#endif
