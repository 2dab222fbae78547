// File handles, reads and writes, byte-range locks and disk information.
//
// Locks sit on open-file-description locks (F_OFD_SETLK), which conflict
// between processes and between separately opened handles of one process,
// but not between two requests through one description. DOS answers 33 in
// that case too, so a per-process table of held ranges catches it first; the
// table also names each range's owning handle, so that an unlock must come
// through the handle that locked, and closing a handle releases its ranges
// even while a duplicate of it keeps the description open.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "platform/internal.h"

namespace qrv_platform {
namespace {

// Each handle number is the host descriptor itself, so it indexes g_handles directly and goes
// straight into the host calls. DosOpen and DosDupHandle obtain a descriptor and hand it to
// remember, which records the caller's access mode, the file's identity and its path; later calls
// find that record through lookup. Reads and writes pass through read_all and write_all, which ask
// the fault hook first and then loop over partial transfers. DosFileLocks keeps g_held in step
// with the host's locks, and own_table must run before g_held is relied on, since a fork may have
// made it stale. DosClose releases ranges while the descriptor is still open.
struct Handle {
  bool open = false;
  int access = OPEN_ACCESS_READWRITE;  // what the caller asked for
  dev_t dev = 0;
  ino_t ino = 0;
  std::string dos;  // the path it was opened with, for fault traces
};

// One locked range, covering offset up to but not including offset + length. The device and inode
// pair lets two handles on the same file be seen to collide, while owner decides who may unlock.
struct HeldRange {
  dev_t dev = 0;
  ino_t ino = 0;
  HFILE owner = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

// Indexed by descriptor and grown only by remember, so it may contain slots for descriptors that
// were not opened here; their open flag is false.
std::vector<Handle> g_handles;
std::vector<HeldRange> g_held;
// The process whose ranges g_held lists; own_table empties the list when this differs from the
// running process.
pid_t g_held_pid = 0;

// Stops one short of 0xFFFF, the value by which DosDupHandle's caller asks for any free handle, so
// that number can't also be a real one.
const int kMaxHandle = 0xFFFE;

bool is_std(HFILE h) { return h <= 2; }

// The pointer goes into g_handles and is good only until remember next grows that vector.
Handle* lookup(HFILE h) {
  if (h >= g_handles.size() || !g_handles[h].open) return nullptr;
  return &g_handles[h];
}

// A forked child shares its parent's descriptions, so the parent's ranges
// are not the child's to release or to count as its own.
// The process id, asked once per process: a child made by fork asks anew
// (the handler clears it), so the check below costs no call per lock.
pid_t g_my_pid = 0;
// A forked child inherits both this flag and the registered handler, so it doesn't register a
// second one.
bool g_fork_handler = false;

// Suppose process 100 holds a range and forks 101. In the child the handler has zeroed g_my_pid,
// getpid gives 101, g_held_pid still says 100, and the inherited list is dropped.
void own_table() {
  if (!g_fork_handler) {
    g_fork_handler = true;
    pthread_atfork(nullptr, nullptr, [] { g_my_pid = 0; });
  }
  if (g_my_pid == 0) g_my_pid = getpid();
  pid_t me = g_my_pid;
  if (g_held_pid != me) {
    // The entries are forgotten without an unlock: the description is shared with the parent, so
    // F_UNLCK here would remove the parent's lock too.
    g_held.clear();
    g_held_pid = me;
  }
}

// same: the handle fd duplicates, whose identity it shares (no status
// query then); nullptr for a new open.
uint16_t remember(int fd, int access, const char* dos, const Handle* same = nullptr) {
  struct stat st;
  if (same != nullptr) {
    st.st_dev = same->dev;
    st.st_ino = same->ino;
  } else if (fstat(fd, &st) != 0) {
    // remember takes over fd: on failure it closes it, so callers just return the error.
    close(fd);
    return ERROR_OPEN_FAILED;
  }
  if (fd > kMaxHandle) {
    close(fd);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  // Growing may move every record, so dos must not point into this table; DosDupHandle passes
  // copies for that reason.
  if (static_cast<size_t>(fd) >= g_handles.size()) g_handles.resize(static_cast<size_t>(fd) + 1);
  Handle& h = g_handles[static_cast<size_t>(fd)];
  h = Handle();
  h.open = true;
  h.access = access;
  h.dev = st.st_dev;
  h.ino = st.st_ino;
  h.dos = dos;
  return NO_ERROR;
}

// The recorded access must be checked here because the host won't refuse on its own: DosOpen often
// gets a read-write descriptor for a caller who asked for less. A standard handle passes without a
// record, but once a file has been duplicated onto it the record's access applies.
bool may_read(HFILE h) {
  if (is_std(h) && lookup(h) == nullptr) return true;
  Handle* e = lookup(h);
  return e != nullptr && e->access != OPEN_ACCESS_WRITEONLY;
}

bool may_write(HFILE h) {
  if (is_std(h) && lookup(h) == nullptr) return true;
  Handle* e = lookup(h);
  return e != nullptr && e->access != OPEN_ACCESS_READONLY;
}

bool known(HFILE h) { return lookup(h) != nullptr || is_std(h); }

// F_OFD_SETLK doesn't wait: a conflict comes back at once as -1 with errno set. The kernel
// requires l_pid to be 0 for this command.
int ofd_lock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

// Must run while h is still an open descriptor, since the unlock goes through it.
void release_ranges_of(HFILE h) {
  // Nothing held, nothing to release: a close then costs no getpid.
  if (g_held.empty()) return;
  // In a forked child this empties the list first, so the loop can't unlock the parent's ranges.
  own_table();
  for (size_t i = 0; i < g_held.size();) {
    if (g_held[i].owner == h) {
      ofd_lock(h, F_UNLCK, g_held[i].offset, g_held[i].length);
      // Erasing moves the next entry into slot i, so i must not advance here or that entry would
      // be skipped.
      g_held.erase(g_held.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

uint16_t do_unlock(HFILE h, const Handle& e, int64_t offset, int64_t length) {
  for (size_t i = 0; i < g_held.size(); ++i) {
    const HeldRange& r = g_held[i];
    if (r.owner == h && r.dev == e.dev && r.ino == e.ino && r.offset == offset && r.length == length) {
      if (ofd_lock(h, F_UNLCK, offset, length) != 0) {
        if (!errno_means_lost(errno)) return ERROR_LOCK_VIOLATION;
        note_handle_lost(h);
        return ERROR_NETNAME_DELETED;
      }
      g_held.erase(g_held.begin() + static_cast<long>(i));
      return NO_ERROR;
    }
  }
  return ERROR_LOCK_VIOLATION;
}

}  // namespace

// Only a conflict is one that waiting can end. Any other failure of a lock
// request (not connected, a revoked handle, an I/O error) is no conflict:
// taken for one, the caller would wait and then go on as if it still held
// the locks it had, which the server may have given to another PC.
uint16_t lock_answer(int err) {
  switch (err) {
    case EAGAIN:
    case EACCES: return ERROR_LOCK_VIOLATION;
    case ENOLCK: return ERROR_SHARING_BUFFER_EXCEEDED;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_INVALID_FUNCTION;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_NETNAME_DELETED;
  }
}

namespace {

// The fault hook's answer for a call through `h`: a lost handle counts as
// found, as the host's own answer would.
uint16_t hooked(uint16_t rc, HFILE h) {
  if (rc == ERROR_NETNAME_DELETED) note_handle_lost(h);
  return rc;
}

uint16_t do_lock(HFILE h, const Handle& e, int64_t offset, int64_t length) {
  for (const HeldRange& r : g_held) {
    if (r.dev == e.dev && r.ino == e.ino && offset < r.offset + r.length && r.offset < offset + length) {
      return ERROR_LOCK_VIOLATION;
    }
  }
  int rc = ofd_lock(h, F_WRLCK, offset, length);
  while (rc != 0 && errno == EINTR) rc = ofd_lock(h, F_WRLCK, offset, length);
  // A host file opened for reading only can carry only shared locks.
  if (rc != 0 && errno == EBADF) rc = ofd_lock(h, F_RDLCK, offset, length);
  if (rc != 0) {
    uint16_t answer = lock_answer(errno);
    if (answer == ERROR_NETNAME_DELETED) note_handle_lost(h);
    return answer;
  }
  HeldRange r;
  r.dev = e.dev;
  r.ino = e.ino;
  r.owner = h;
  r.offset = offset;
  r.length = length;
  g_held.push_back(r);
  return NO_ERROR;
}

uint16_t check_range(const FILELOCK* l) {
  // A length of 0 must be refused because the host would read it as "to the end of the file and
  // beyond".
  if (l->lOffset < 0 || l->lRange < 1) return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

uint16_t write_all(HFILE h, const void* buffer, uint32_t count, bool at, int64_t offset,
                   uint32_t* done) {
  uint32_t allowed = count;
  uint16_t rc = fault_enter(QRV_OP_WRITE, nullptr, &allowed);
  // The disk a test fills or fails is the data's, not the console's: a
  // write to standard output is counted, and goes through.
  if (is_std(h)) {
    rc = NO_ERROR;
    allowed = count;
  }
  if (rc != NO_ERROR) return hooked(rc, h);
  if (!known(h)) return ERROR_INVALID_HANDLE;
  if (!may_write(h)) return ERROR_ACCESS_DENIED;
  if (handle_refused(h)) return ERROR_NETNAME_DELETED;
  if (!is_std(h)) {
    Growth growth;
    growth.fd = h;
    growth.offset = at ? offset : -1;
    growth.bytes = count;
    int err = fault_point(HostOp::write, handle_path(h), &growth);
    // A full disk is a short write (nothing moved), as below.
    if (err == ENOSPC) {
      *done = 0;
      return NO_ERROR;
    }
    if (err != 0) return ERROR_WRITE_FAULT;
    cut_note_write(h, at ? offset : -1, allowed);
  }
  const char* p = static_cast<const char*>(buffer);
  uint32_t total = 0;
  while (total < allowed) {
    ssize_t n = at ? pwrite(h, p + total, allowed - total, static_cast<off_t>(offset + total))
                   : write(h, p + total, allowed - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write, as DOS reports it.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      fault_written(total);
      if (errno_means_lost(errno)) {
        note_handle_lost(h);
        return ERROR_NETNAME_DELETED;
      }
      if (total > 0) break;
      return errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_WRITE_FAULT;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  fault_written(total);
  *done = total;
  return NO_ERROR;
}

uint16_t read_all(HFILE h, void* buffer, uint32_t count, bool at, int64_t offset, uint32_t* done) {
  uint32_t allowed = count;
  uint16_t rc = fault_enter(QRV_OP_READ, nullptr, &allowed);
  if (rc != NO_ERROR) return hooked(rc, h);
  if (!known(h)) return ERROR_INVALID_HANDLE;
  if (!may_read(h)) return ERROR_ACCESS_DENIED;
  // An injected I/O error answers what the host's EIO does below.
  if (!is_std(h) && injected_read_errno(handle_path(h)) != 0) return ERROR_READ_FAULT;
  char* p = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < allowed) {
    ssize_t n = at ? pread(h, p + total, allowed - total, static_cast<off_t>(offset + total))
                   : read(h, p + total, allowed - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno_means_lost(errno)) {
        note_handle_lost(h);
        return ERROR_NETNAME_DELETED;
      }
      if (total > 0) break;
      return errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_READ_FAULT;
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    // Terminals and pipes hand over what they have; waiting for more would
    // hang a prompt.
    if (is_std(h)) break;
  }
  *done = total;
  return NO_ERROR;
}

}  // namespace

// The pointer belongs to the handle's record: closing or replacing the handle, or opening another
// one that grows the table, can invalidate it. Copy the text to keep it longer.
const char* handle_path(HFILE handle) {
  Handle* e = lookup(handle);
  return e != nullptr ? e->dos.c_str() : "";
}

bool handle_device(HFILE handle, dev_t* dev) {
  Handle* e = lookup(handle);
  if (e == nullptr) return false;
  *dev = e->dev;
  return true;
}

}  // namespace qrv_platform

using namespace qrv_platform;

uint16_t DosOpen(const char* path, HFILE* handle, uint16_t* action, uint32_t size_bytes,
                 uint16_t attribute, uint16_t open_flag, uint16_t open_mode, uint32_t reserved) {
  if (path == nullptr || handle == nullptr || action == nullptr || reserved != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  int if_exists = open_flag & 0x0F;
  int if_new = (open_flag >> 4) & 0x0F;
  if (if_exists > 2 || if_new > 1 || (open_flag & 0xFF00) != 0) return ERROR_INVALID_PARAMETER;
  int access = open_mode & 0x07;
  if (access > 2) return ERROR_INVALID_ACCESS;
  uint16_t rc = fault_enter(QRV_OP_OPEN, path, nullptr);
  if (rc != NO_ERROR) return rc;
  fault_point(HostOp::open, path);  // an open does not fail there

  Resolved r;
  rc = resolve_path(path, if_new == 1, &r);
  if (rc != NO_ERROR) return rc;

  int flags = O_CLOEXEC;
  if (open_mode & OPEN_FLAGS_WRITE_THROUGH) flags |= O_DSYNC;
  int host_access = access == OPEN_ACCESS_WRITEONLY ? O_WRONLY : O_RDWR;
  uint16_t act = FILE_EXISTED;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    struct stat st;
    bool exists = stat(r.host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (exists) {
      if (if_exists == 0) return ERROR_OPEN_FAILED;
      int f = flags | (if_exists == 2 ? O_TRUNC : 0);
      act = if_exists == 2 ? FILE_TRUNCATED : FILE_EXISTED;
      if (if_exists == 2) cut_note_replace(r.host);
      // No access-time updates where the host lets this process ask for
      // that (the file's owner); elsewhere the plain open.
      fd = open(r.host.c_str(), f | host_access | O_NOATIME);
      if (fd < 0 && errno == EPERM) fd = open(r.host.c_str(), f | host_access);
      // Read-only callers still get a read-write description where the host
      // allows it, so that their locks are exclusive ones.
      if (fd < 0 && access == OPEN_ACCESS_READONLY && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        fd = open(r.host.c_str(), f | O_RDONLY);
      }
      if (fd < 0) {
        if (errno == ENOENT) continue;  // vanished meanwhile: try as new
        return dos_error_from_errno(errno, ERROR_OPEN_FAILED);
      }
    } else {
      if (if_new == 0) return ERROR_FILE_NOT_FOUND;
      if (injected_no_room_to_create()) return ERROR_DISK_FULL;
      act = FILE_CREATED;
      fd = open(r.host.c_str(), flags | host_access | O_CREAT | O_EXCL, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;  // made meanwhile: open it as existing
        return dos_error_from_errno(errno, ERROR_OPEN_FAILED);
      }
      cut_note_create(r.host, fd);
    }
  }
  if (fd < 0) return ERROR_OPEN_FAILED;
  if ((act == FILE_CREATED || act == FILE_TRUNCATED) && size_bytes > 0) {
    Growth growth;
    growth.fd = fd;
    growth.offset = 0;
    growth.bytes = size_bytes;
    int injected = fault_point(HostOp::truncate, path, &growth);
    if (injected == 0) cut_note_truncate(fd, size_bytes);
    if (injected != 0 || ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) {
      uint16_t err = dos_error_from_errno(injected != 0 ? injected : errno, ERROR_DISK_FULL);
      close(fd);
      return err;
    }
  }
  rc = remember(fd, access, path);
  if (rc != NO_ERROR) return rc;
  own_table();
  *handle = static_cast<HFILE>(fd);
  *action = act;
  return NO_ERROR;
}

uint16_t DosClose(HFILE handle) {
  uint16_t rc = fault_enter(QRV_OP_CLOSE, nullptr, nullptr);
  if (lookup(handle) == nullptr) return is_std(handle) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
  fault_point(HostOp::close, handle_path(handle));  // a close does not fail there
  if (rc == ERROR_NETNAME_DELETED) note_handle_lost(handle);
  release_ranges_of(handle);
  int closed = close(handle);
  // Noted before the slot is cleared, so that the loss names the file.
  if (closed != 0 && errno_means_lost(errno)) {
    note_handle_lost(handle);
    rc = rc != NO_ERROR ? rc : ERROR_NETNAME_DELETED;
  }
  g_handles[handle] = Handle();
  if (rc != NO_ERROR) return rc;
  return closed == 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
}

// A null buffer is accepted when count_bytes is 0. The 0 offset passed on is ignored, since `at`
// is false.
uint16_t DosRead(HFILE handle, void* buffer, uint32_t count_bytes, uint32_t* done_bytes) {
  if (done_bytes == nullptr || (buffer == nullptr && count_bytes > 0)) return ERROR_INVALID_PARAMETER;
  return read_all(handle, buffer, count_bytes, false, 0, done_bytes);
}

uint16_t DosWrite(HFILE handle, const void* buffer, uint32_t count_bytes, uint32_t* done_bytes) {
  if (done_bytes == nullptr || (buffer == nullptr && count_bytes > 0)) return ERROR_INVALID_PARAMETER;
  return write_all(handle, buffer, count_bytes, false, 0, done_bytes);
}

// Reads through pread, so the position used by DosRead and DosChgFilePtr doesn't move.
uint16_t DosReadAt(HFILE handle, void* buffer, uint32_t count_bytes, int64_t offset, uint32_t* done_bytes) {
  if (done_bytes == nullptr || (buffer == nullptr && count_bytes > 0) || offset < 0) return ERROR_INVALID_PARAMETER;
  return read_all(handle, buffer, count_bytes, true, offset, done_bytes);
}

uint16_t DosWriteAt(HFILE handle, const void* buffer, uint32_t count_bytes, int64_t offset,
                    uint32_t* done_bytes) {
  if (done_bytes == nullptr || (buffer == nullptr && count_bytes > 0) || offset < 0) return ERROR_INVALID_PARAMETER;
  return write_all(handle, buffer, count_bytes, true, offset, done_bytes);
}

// The target is worked out in 64 bits and checked before the pointer moves, so a refused seek
// leaves the position alone. For a 1000-byte file, method 2 with distance -100 gives 900, and
// -1001 gives ERROR_NEGATIVE_SEEK.
uint16_t DosChgFilePtr(HFILE handle, int32_t distance, uint16_t method, uint32_t* new_position) {
  if (new_position == nullptr || method > 2) return ERROR_INVALID_PARAMETER;
  uint16_t rc = fault_enter(QRV_OP_SEEK, nullptr, nullptr);
  if (rc != NO_ERROR) return rc;
  if (!known(handle)) return ERROR_INVALID_HANDLE;
  int64_t base = 0;
  if (method == 1) {
    off_t cur = lseek(handle, 0, SEEK_CUR);
    if (cur < 0) return errno == ESPIPE ? ERROR_SEEK_ON_DEVICE : ERROR_INVALID_HANDLE;
    base = cur;
  } else if (method == 2) {
    struct stat st;
    if (fstat(handle, &st) != 0) return ERROR_INVALID_HANDLE;
    // Only a regular file's st_size is taken as an end to count from.
    if (!S_ISREG(st.st_mode)) return ERROR_SEEK_ON_DEVICE;
    base = st.st_size;
  }
  int64_t target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  // Positions stop at 2147483647, although the size queries can report larger files.
  if (target > INT32_MAX) return ERROR_INVALID_PARAMETER;
  off_t got = lseek(handle, static_cast<off_t>(target), SEEK_SET);
  if (got < 0) return errno == ESPIPE ? ERROR_SEEK_ON_DEVICE : ERROR_INVALID_HANDLE;
  *new_position = static_cast<uint32_t>(got);
  return NO_ERROR;
}

// Asks fstat, so the file position is untouched, unlike qrv_size_at_end.
uint16_t DosQFileSize(HFILE handle, int64_t* size_bytes) {
  if (size_bytes == nullptr) return ERROR_INVALID_PARAMETER;
  if (!known(handle)) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (fstat(handle, &st) != 0) return ERROR_INVALID_HANDLE;
  *size_bytes = static_cast<int64_t>(st.st_size);
  return NO_ERROR;
}

// One lseek both measures the file and leaves the pointer at its end, so a DosWrite that follows
// appends. Use DosQFileSize where the position must survive.
uint16_t qrv_size_at_end(HFILE handle, int64_t* size_bytes) {
  if (size_bytes == nullptr) return ERROR_INVALID_PARAMETER;
  if (lookup(handle) == nullptr) return ERROR_INVALID_HANDLE;
  off_t end = lseek(handle, 0, SEEK_END);
  if (end < 0) return errno == ESPIPE ? ERROR_SEEK_ON_DEVICE : ERROR_INVALID_HANDLE;
  *size_bytes = static_cast<int64_t>(end);
  return NO_ERROR;
}

uint16_t DosNewSize(HFILE handle, uint32_t size_bytes) {
  if (lookup(handle) == nullptr) return ERROR_INVALID_HANDLE;
  if (!may_write(handle)) return ERROR_ACCESS_DENIED;
  uint32_t allowed = 0;
  uint16_t rc = fault_enter(QRV_OP_WRITE, nullptr, &allowed);
  if (rc != NO_ERROR) return rc;
  Growth growth;
  growth.fd = handle;
  growth.offset = 0;
  growth.bytes = size_bytes;
  int injected = fault_point(HostOp::truncate, handle_path(handle), &growth);
  if (injected != 0) return dos_error_from_errno(injected, ERROR_WRITE_FAULT);
  cut_note_truncate(handle, size_bytes);
  if (ftruncate(handle, static_cast<off_t>(size_bytes)) != 0) return dos_error_from_errno(errno, ERROR_WRITE_FAULT);
  return NO_ERROR;
}

uint16_t DosBufReset(HFILE handle) {
  if (!known(handle)) return ERROR_INVALID_HANDLE;
  if (lookup(handle) == nullptr) return NO_ERROR;
  if (fault_point(HostOp::sync, handle_path(handle)) != 0) return ERROR_WRITE_FAULT;
  if (fsync(handle) != 0 && errno != EINVAL && errno != EROFS) {
    if (!errno_means_lost(errno)) return ERROR_WRITE_FAULT;
    note_handle_lost(handle);
    return ERROR_NETNAME_DELETED;
  }
  cut_note_file_flush(handle);
  return NO_ERROR;
}

// *new_handle is input as well as output: 0xFFFF asks for a free number, anything else names the
// handle to replace. Both handles then share one file position, but locks stay with the handle
// that took them.
uint16_t DosDupHandle(HFILE old_handle, HFILE* new_handle) {
  if (new_handle == nullptr) return ERROR_INVALID_PARAMETER;
  if (!known(old_handle)) return ERROR_INVALID_HANDLE;
  int access = OPEN_ACCESS_READWRITE;
  std::string dos;
  Handle original;
  bool ours = false;
  if (Handle* e = lookup(old_handle)) {
    access = e->access;
    dos = e->dos;
    // A copy, not a pointer, because remember may move or overwrite the record.
    original = *e;
    ours = true;
  }
  int fd = -1;
  if (*new_handle == 0xFFFF) {
    // Starting at 3 keeps a closed standard handle's number from being given out.
    fd = fcntl(old_handle, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return dos_error_from_errno(errno, ERROR_TOO_MANY_OPEN_FILES);
  } else {
    HFILE target = *new_handle;
    // This must come before the release below, which would otherwise drop the handle's own locks;
    // dup3 also rejects equal numbers.
    if (target == old_handle) return NO_ERROR;
    // Only our own handles and the standard ones may be replaced; anything
    // else belongs to some library of the host.
    if (!known(target) && fcntl(target, F_GETFD) >= 0) return ERROR_INVALID_HANDLE;
    // Duplicating onto target closes it silently, so its ranges must be released while it still
    // refers to the old file.
    if (lookup(target) != nullptr) release_ranges_of(target);
    // dup2 leaves close-on-exec off, so a redirected standard handle reaches programs started
    // later; other handles stay private.
    fd = is_std(target) ? dup2(old_handle, target) : dup3(old_handle, target, O_CLOEXEC);
    if (fd < 0) return dos_error_from_errno(errno, ERROR_INVALID_HANDLE);
  }
  uint16_t rc = remember(fd, access, dos.c_str(), ours ? &original : nullptr);
  if (rc != NO_ERROR) return rc;
  *new_handle = static_cast<HFILE>(fd);
  return NO_ERROR;
}

uint16_t DosFileLocks(HFILE handle, const FILELOCK* unlock, const FILELOCK* lock) {
  // The hook sees which file is locked: the engine's own index and data
  // file locks come between those of the lock file.
  uint16_t rc = fault_enter(QRV_OP_LOCK, lookup(handle) != nullptr ? handle_path(handle) : nullptr, nullptr);
  if (rc != NO_ERROR) return hooked(rc, handle);
  Handle* e = lookup(handle);
  if (e == nullptr) return ERROR_INVALID_HANDLE;
  // Unlocks still go through: they give back what the server may still hold.
  if (lock != nullptr && handle_refused(handle)) return ERROR_NETNAME_DELETED;
  if (unlock != nullptr && (rc = check_range(unlock)) != NO_ERROR) return rc;
  if (lock != nullptr && (rc = check_range(lock)) != NO_ERROR) return rc;
  own_table();
  if (unlock != nullptr) {
    rc = do_unlock(handle, *e, unlock->lOffset, unlock->lRange);
    if (rc != NO_ERROR) return rc;
  }
  if (lock != nullptr) return do_lock(handle, *e, lock->lOffset, lock->lRange);
  return NO_ERROR;
}

namespace qrv_platform {

// Describes the disk in sectors of at most 512 bytes. 4096-byte blocks give 8 sectors per unit,
// and 1000 blocks remain 1000 units.
FsAllocation fs_allocation(uint64_t block_bytes, uint64_t blocks, uint64_t blocks_available,
                           int64_t bytes_left) {
  if (block_bytes == 0) block_bytes = 512;
  uint64_t sector = block_bytes < 512 ? block_bytes : 512;
  uint64_t per_unit = block_bytes / sector;
  if (per_unit == 0) per_unit = 1;
  // The unit can be smaller than the block when the block isn't a multiple of 512: 1000-byte
  // blocks give a 512-byte unit, and 1000 of them become 1000 + 953 = 1953 units.
  uint64_t unit = sector * per_unit;
  // Block counts times block size can exceed 64 bits only on absurd input;
  // divide first so that it cannot.
  uint64_t units = blocks / unit * block_bytes + blocks % unit * block_bytes / unit;
  uint64_t avail = blocks_available / unit * block_bytes + blocks_available % unit * block_bytes / unit;
  if (bytes_left >= 0 && avail > static_cast<uint64_t>(bytes_left) / unit) {
    // Rounds down to whole units: 10000 bytes left with 4096-byte units leaves 2.
    avail = static_cast<uint64_t>(bytes_left) / unit;
  }
  // Callers multiply the three numbers in 32 signed bits.
  uint64_t max_units = static_cast<uint64_t>(INT32_MAX) / unit;
  // With 4096-byte units the limit is 524287, so a disk of 2000000 such blocks reports 524287.
  if (units > max_units) units = max_units;
  if (avail > max_units) avail = max_units;
  // Keeps the total from falling below the free count; avail is already clamped, so the total
  // stays within the limit.
  if (avail > units) units = avail;
  FsAllocation a;
  a.sectors_per_unit = static_cast<uint32_t>(per_unit);
  a.units = static_cast<uint32_t>(units);
  a.units_available = static_cast<uint32_t>(avail);
  a.bytes_per_sector = static_cast<uint16_t>(sector);
  return a;
}

}  // namespace qrv_platform

uint16_t DosQFSInfo(uint16_t drive, uint16_t level, void* buffer, uint16_t buffer_bytes) {
  uint16_t rc = fault_enter(QRV_OP_QFSINFO, nullptr, nullptr);
  if (rc != NO_ERROR) return rc;
  int d = drive == 0 ? current_drive() : drive;
  std::string root = d <= 26 ? drive_root(d) : std::string();
  if (root.empty()) return ERROR_INVALID_DRIVE;
  if (level != FSINFO_LEVEL_ALLOCATION) return ERROR_INVALID_LEVEL;
  if (buffer == nullptr || buffer_bytes < FSALLOCATE_BYTES) return ERROR_BUFFER_OVERFLOW;
  struct statvfs vs;
  if (statvfs(root.c_str(), &vs) != 0) return ERROR_INVALID_DRIVE;
  uint64_t frsize = vs.f_frsize != 0 ? vs.f_frsize : vs.f_bsize;
  FsAllocation a = fs_allocation(frsize, vs.f_blocks, vs.f_bavail, fault_disk_left());
  unsigned char* out = static_cast<unsigned char*>(buffer);
  // Unsigned fields: their low 32 (16) bits, as the helpers write them.
  le_put32(out + 0, static_cast<int32_t>(static_cast<uint32_t>(vs.f_fsid)));
  le_put32(out + 4, static_cast<int32_t>(a.sectors_per_unit));
  le_put32(out + 8, static_cast<int32_t>(a.units));
  le_put32(out + 12, static_cast<int32_t>(a.units_available));
  le_put16(out + 16, a.bytes_per_sector);
  return NO_ERROR;
}
