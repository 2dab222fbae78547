// lockfile_format.cpp - what every program that touches a lock file shares:
// the walk over the registered names and the taking of a presence byte.
#include "layer/lockfile_format.h"

#include "common/le.h"
#include "layer/fileio.h"
#include "platform/os2.h"

namespace {

// A short read counts as a failure, so no caller uses a partly filled buffer.
bool read_at(int handle, void* buffer, uint32_t bytes, int64_t at) {
  uint32_t done = 0;
  return DosReadAt(static_cast<HFILE>(handle), buffer, bytes, at, &done) == NO_ERROR && done == bytes;
}

}  // namespace

bool lock_file_each_open(int handle, lock_file_entry_fn fn, void* user) {
  using namespace lockfile_format;
  unsigned char n_bytes[2] = {0, 0};
  if (!read_at(handle, n_bytes, 2, 0)) return false;
  int n = le_get16(n_bytes);
  int64_t size = 0;
  // With size 0 the loop below runs no turn, and the walk still answers true.
  if (DosQFileSize(static_cast<HFILE>(handle), &size) != NO_ERROR) size = 0;
  // Entry e is read only when its end lies within the file: with N = 3 and 50 bytes, entries 0 and
  // 1 end at 22 and 40, but entry 2 would end at 58. A negative N walks nothing.
  for (int e = 0; e < n && entry_at(e + 1) <= size; ++e) {
    unsigned char entry[OFF_COUNT + 1] = {};
    if (!read_at(handle, entry, sizeof entry, entry_at(e))) break;
    if (entry[OFF_COUNT] == 0) continue;
    std::string name;
    for (int i = 0; i < NAME_BYTES && entry[i] != 0; ++i)
      name += static_cast<char>(entry[i] >= 'a' && entry[i] <= 'z' ? entry[i] - 'a' + 'A' : entry[i]);
    fn(e, name, entry[OFF_COUNT], user);
  }
  return true;
}

std::string lock_file_open_names(int handle) {
  std::string names;
  lock_file_each_open(
      handle,
      [](int, const std::string& name, int, void* user) {
        std::string* out = static_cast<std::string*>(user);
        *out += (out->empty() ? "" : ", ") + name;
      },
      &names);
  return names;
}

int32_t lock_file_hold_presence(int handle) {
  using namespace lockfile_format;
  // The product wraps in 32 bits and the modulo below keeps its low 16. As the multiplier is odd,
  // ids that differ in those bits start at different bytes: id 1 at 31153, id 2 at 62306.
  uint32_t start = static_cast<uint32_t>(qrv_process_id()) * 2654435761u;
  for (int i = 0; i < PRESENCE_TRIES; ++i) {
    int32_t at = PRESENCE_AT + static_cast<int32_t>((start + static_cast<uint32_t>(i)) % PRESENCE_BYTES);
    int answer = try_lock(handle, at, 1);
    if (answer == 0) return at;
    // Only these two codes mean the byte is taken and the next is worth trying.
    if (answer != ERROR_LOCK_VIOLATION && answer != ERROR_SHARING_VIOLATION) return -1;
  }
  return -1;
}
