// Shared between the platform modules only.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/os2.h"

namespace qrv_platform {

// Counts the call and answers the error an injected fault or the callback
// asks for (0: go ahead). For reads and writes *max_bytes (when not null) is
// lowered to what a short transfer or the disk limit allows.
uint16_t fault_enter(qrv_fault_op op, const char* path, uint32_t* max_bytes);
// Crash points (crash_point.cpp): counts a call that may change a file and
// kills the process with SIGKILL when QRV_CRASH_AT names this call.
void crash_point(qrv_fault_op op, const char* path);
// Stop points (signal_point.cpp): counts the same calls and, when
// QRV_SIGNAL_AT names this one, sends the program the signals it names.
void signal_point(qrv_fault_op op);
// Host calls that change a file, as QRV_FAULT_AT counts them (fault_at.cpp).
enum class HostOp { write, truncate, rename, remove, mkdir, rmdir, sync };
// The room a write or truncation needs: the host file `fd`, and the size it
// asks of it (`offset` + `bytes`; `offset` -1: the file's position).
// Read only when a disk that is full from some call on is asked for.
struct Growth {
  int fd = -1;
  int64_t offset = -1;
  int64_t bytes = 0;
};
// Counts the call (and traces it) and answers the errno an injected failure
// gives it (ENOSPC or EIO), or 0 to make the host call. `path` is the DOS path
// the call works on, or null; `growth` (writes and truncations) tells whether
// the call needs room the file does not have (null: it does).
int injected_errno(HostOp op, const char* path, const Growth* growth = nullptr);
// True when a new file may not be made now: a disk full from some call on
// ("from:enospc") has reached that call.  Not a counted call.
bool injected_no_room_to_create();
// DOS path a handle was opened with ("" for standard handles and unknown ones).
const char* handle_path(HFILE handle);
// Charges bytes actually written against the disk limit.
void fault_written(uint32_t bytes);
// Room left under the disk limit, or -1 for no limit.
int64_t fault_disk_left();

// A resolved DOS path.
struct Resolved {
  std::string host;   // host path of the file or directory
  int drive = 0;      // 1 = A ...
  bool exists = false;
};
// Resolves `dos` as the header's drive rules say. With `allow_missing_last`
// the last component may be absent (its spelling is kept, exists = false).
uint16_t resolve_path(const char* dos, bool allow_missing_last, Resolved* out);
// Host root directory of drive (1 = A ...), or "" when unmapped.
std::string drive_root(int drive);
// Current drive (1 = A ...).
int current_drive();

// DosQFSInfo's numbers from the host's block size and counts, clamped so
// that bytes per sector x sectors per unit x units stays within 2^31-1;
// bytes_left >= 0 caps the room available (the fault hook's full disk).
struct FsAllocation {
  uint32_t sectors_per_unit = 0;
  uint32_t units = 0;
  uint32_t units_available = 0;
  uint16_t bytes_per_sector = 0;
};
FsAllocation fs_allocation(uint64_t block_bytes, uint64_t blocks, uint64_t blocks_available,
                           int64_t bytes_left);

// Lost handles (lost_handles.cpp, qrv_handle_lost in os2.h). True for an
// errno of a read, write or close that says the handle no longer reaches
// the file's server.
bool errno_means_lost(int err);
// The answer of a lock request that the host refused with `err`.
uint16_t lock_answer(int err);
// The host file system of one of our open handles; false for any other.
bool handle_device(HFILE handle, dev_t* dev);
// Records that `handle`'s locks may be gone (the first time only).
void note_handle_lost(HFILE handle);
// True when a write or lock through `handle` must be refused since a loss.
bool handle_refused(HFILE handle);

// Maps a host errno onto the nearest DOS code.
uint16_t dos_error_from_errno(int err, uint16_t fallback);

}  // namespace qrv_platform
