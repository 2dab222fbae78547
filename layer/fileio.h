// OS file primitives under the shared lock file: a file that many programs
// keep open at once, raw reads and writes at explicit offsets, and
// byte-range locks. Every operation answers a plain signed number, prints
// nothing and keeps no state; all co-ordination is in the system's locks,
// which belong to the open handle and end with it.
#pragma once

#include <cstdint>

// Opens an existing file for reading and writing, deny-none sharing, errors
// returned as codes (DosOpen flag 0x0001, mode 0x2042, size 0, attribute 0).
// Never creates the file. Answers the handle, or -1 on any error.
int file_open_shared(const char* path);

// Answers DosClose's code (0 = closed). The handle's locks end with it.
int file_close(int handle);

// Reads / writes at the file pointer. Answers the bytes moved (fewer than
// `count_bytes` at end of file or on a full disk), or -1 on an error or a
// negative count.
int32_t file_read(int handle, void* buffer, int32_t count_bytes);
int32_t file_write(int handle, const void* buffer, int32_t count_bytes);

// Moves the file pointer; method 0 counts from the start of the file (the
// only method the lock file uses; 1 and 2 are passed on). Answers the new
// position, or -1.
int32_t file_seek(int handle, int32_t distance, int method);

// Locks [offset, offset + length). Answers 0 when the range is now held by
// this program, also when this program held it already (it stays held);
// otherwise the system's code with nothing changed: 1 when the file system
// offers no byte-range locks, 33 (or another code) when someone else holds
// an overlapping range. Never waits or retries.
int try_lock(int handle, int32_t offset, int32_t length);

// One unlock request for exactly a range this handle locked. Answers the
// system's code (0 = unlocked, 33 = not held so).
int file_unlock(int handle, int32_t offset, int32_t length);
