// Shared between the platform modules only.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "platform/os2.h"

namespace qrv_platform {

// Counts the call and answers the error an injected fault or the callback
// asks for (0: go ahead). For reads and writes *max_bytes (when not null) is
// lowered to what a short transfer or the disk limit allows.
uint16_t fault_enter(qrv_fault_op op, const char* path, uint32_t* max_bytes);
// The fault points (fault_at.cpp): the host calls that may change a file,
// in one numbered list.
enum class HostOp { open, write, truncate, close, rename, remove, mkdir, rmdir, sync };
// Stop points (signal_point.cpp): counts each fault point and, when
// QRV_SIGNAL_AT names this one, sends the program the signals it names.
void signal_point();
// The room a write or truncation needs: the host file `fd`, and the size it
// asks of it (`offset` + `bytes`; `offset` -1: the file's position).
// Read only when a disk that is full from some call on is asked for.
struct Growth {
  int fd = -1;
  int64_t offset = -1;
  int64_t bytes = 0;
};
// A fault point, made just before the host call: numbers it (and traces it)
// while any fault setting is on, stops the program when the setting asks to
// at this point, and answers the errno an injected failure gives it (ENOSPC
// or EIO), or 0 to make the host call. `path` is the DOS path the call works
// on, or null; `growth` (writes and truncations) tells whether the call needs
// room the file does not have (null: it does).
int fault_point(HostOp op, const char* path, const Growth* growth = nullptr);
// Whether QRV_FAULT_AT's read selector is on, so that reads are counted.
bool counting_reads();
// Counts a read of a file (when reads are counted) and traces it; answers
// EIO when the setting fails this read, else 0.
int injected_read_errno(const char* path);
// A stdio stream over host descriptor `fd` (which it then owns) whose
// buffer fills are counted reads of the DOS file `dos` (fault_stream.cpp);
// null with errno set when it cannot be made (`fd` is closed then).
FILE* counted_read_stream(int fd, const char* dos, const char* mode);
// True when the open being made may not make a new file: a disk full from
// some point on ("from:enospc") has reached that point.
bool injected_no_room_to_create();
// A power cut (power_cut.cpp): while one is armed, the platform records each
// change not yet flushed, and cut_power() leaves the files as the cut's
// variant says and kills the process.  Every note is a no-op unarmed.
void cut_arm(bool lose_last_only, bool keep_names);
[[noreturn]] void cut_power();
// Before a write of `bytes` at `offset` (-1: the position) to host fd.
void cut_note_write(int fd, int64_t offset, int64_t bytes);
// Before a truncation of host fd to new_size.
void cut_note_truncate(int fd, int64_t new_size);
// Before an open that empties the existing host file.
void cut_note_replace(const std::string& host);
// After an open made the new host file (fd).
void cut_note_create(const std::string& host, int fd);
// Before a delete, or a rename over an existing file: holds that file so
// that the cut can put it back; the answer goes to the note made after the
// host call worked.
int cut_hold(const std::string& host);
void cut_note_delete(const std::string& host, int held);
void cut_note_rename(const std::string& from, const std::string& to, int held);
// After a mkdir, an rmdir.
void cut_note_mkdir(const std::string& host);
void cut_note_rmdir(const std::string& host);
// After a flush of host fd, and of host directory `dir`.
void cut_note_file_flush(int fd);
void cut_note_dir_flush(const std::string& dir);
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
