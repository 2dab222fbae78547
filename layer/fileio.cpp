// OS file primitives over the OS/2 family calls (platform/os2.h).
#include "layer/fileio.h"

#include "platform/os2.h"

namespace {

const uint16_t kOpenExisting = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;  // 0x0001
const uint16_t kSharedReadWrite =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE;  // 0x2042

// Turns away the -1 of a failed open before any cast to HFILE, so it never reaches a system call
// as a handle number.
bool valid_handle(int handle) { return handle >= 0 && handle <= 0xFFFE; }

}  // namespace

int file_open_shared(const char* path) {
  if (path == nullptr) return -1;
  HFILE h = 0;
  uint16_t action = 0;
  if (DosOpen(path, &h, &action, 0, 0, kOpenExisting, kSharedReadWrite, 0) != NO_ERROR) return -1;
  return h;
}

int file_close(int handle) {
  if (!valid_handle(handle)) return ERROR_INVALID_HANDLE;
  return DosClose(static_cast<HFILE>(handle));
}

int32_t file_read(int handle, void* buffer, int32_t count_bytes) {
  if (!valid_handle(handle) || count_bytes < 0) return -1;
  uint32_t done = 0;
  // Reaching the end of the file is no error here: done then holds fewer bytes, or 0, so a caller
  // that needs them all compares the count, as read_at in the lock file code does.
  if (DosRead(static_cast<HFILE>(handle), buffer, static_cast<uint32_t>(count_bytes), &done) != NO_ERROR) {
    return -1;
  }
  return static_cast<int32_t>(done);
}

int32_t file_write(int handle, const void* buffer, int32_t count_bytes) {
  if (!valid_handle(handle) || count_bytes < 0) return -1;
  uint32_t done = 0;
  if (DosWrite(static_cast<HFILE>(handle), buffer, static_cast<uint32_t>(count_bytes), &done) != NO_ERROR) {
    return -1;
  }
  return static_cast<int32_t>(done);
}

int32_t file_seek(int handle, int32_t distance, int method) {
  // The method is checked before it is narrowed to 16 bits: 65536 would otherwise become 0 and
  // seek from the start.
  if (!valid_handle(handle) || method < 0 || method > 2) return -1;
  uint32_t pos = 0;
  if (DosChgFilePtr(static_cast<HFILE>(handle), distance, static_cast<uint16_t>(method), &pos) != NO_ERROR) {
    return -1;
  }
  return static_cast<int32_t>(pos);
}

int try_lock(int handle, int32_t offset, int32_t length) {
  if (!valid_handle(handle)) return ERROR_INVALID_HANDLE;
  HFILE h = static_cast<HFILE>(handle);
  FILELOCK range;
  range.lOffset = offset;
  range.lRange = length;
  // The second argument names a range to unlock and the third a range to lock; null leaves that
  // half out.
  uint16_t refused = DosFileLocks(h, nullptr, &range);
  if (refused == NO_ERROR) return 0;
  // Only our own lock can be undone here; if the unlock fails too, someone
  // else holds the range (or the file system has no locks at all).
  if (DosFileLocks(h, &range, nullptr) != NO_ERROR) return refused;
  // The unlock worked, so the range was this handle's own and has just been given up. Locking it
  // again restores the hold, and the code of this second request is the answer.
  return DosFileLocks(h, nullptr, &range);
}

int file_unlock(int handle, int32_t offset, int32_t length) {
  if (!valid_handle(handle)) return ERROR_INVALID_HANDLE;
  FILELOCK range;
  range.lOffset = offset;
  range.lRange = length;
  return DosFileLocks(static_cast<HFILE>(handle), &range, nullptr);
}
