// Failed calls for fault sweeps: a program can be made to see its k-th call
// that changes a file fail as the host fails it (a full disk or an I/O
// error), so that a test can look at what one failed write, rename or delete
// leaves behind in the real programs.
//
//   QRV_FAULT_AT=k[:once|:from][:enospc|:eio]
//   QRV_FAULT_AT=k:read[:once|:from]
//       the k-th counted call (k >= 1) fails; "once" (the default) fails just
//       that call, "from" that call and every counted call after it.
//       "enospc" (the default) is a full disk, "eio" an I/O error.
//       "from:enospc" is a disk that is full from the k-th call on: only the
//       calls that need room fail (a write that ends past the file's size,
//       a truncation that grows the file, a mkdir, and the creation of a
//       new file by DosOpen, which is not counted itself); overwrites within
//       a file, shrinking truncations, renames, deletes, rmdirs and flushes
//       go through, as they do on a full disk.  "from:eio" (a dying disk)
//       fails every counted call.
//       "read" fails the k-th read of a file instead (an I/O error, DOS
//       error 30, nothing read), once or from then on; reads are numbered
//       on their own, so a write's number is the same with or without it.
//       "0:read" fails nothing and only numbers the reads (for a trace).
//   QRV_FAULT_TRACE=path
//       appends one line per counted call to the host file `path`:
//       "<n> <op> <DOS path or ->\n", op one of write, truncate, rename,
//       delete, mkdir, rmdir, sync; with the read selector also one line
//       "<n> read <DOS path>" per read, n on the reads' own numbering.
//
// Counted: writes (DosWrite, DosWriteAt; not to standard input, output or
// error), truncations (DosNewSize, the size given to DosOpen), renames
// (DosMove), deletes (DosDelete), DosMkDir, DosRmDir and flushes
// (DosBufReset, qrv_sync_dir). Reads, when the read selector is on: DosRead
// and DosReadAt of files (not standard input), and each fill of the buffer of
// a file that qrv_fopen opened for reading. The failure is made where the host call would
// be made, so the program sees what the host would answer: a write on a full
// disk is short (DOS reports a full disk so), an I/O error on a write is 29,
// a rename or delete answers the code its errno maps to. Both variables are
// read once, at the first counted call; a malformed QRV_FAULT_AT injects
// nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

struct FaultAtState {
  bool settings_read = false;
  uint64_t fail_at = 0;  // 0: never
  bool from_on = false;
  int error = ENOSPC;
  bool reads = false;    // the read selector: fail_at counts reads
  int trace_fd = -1;
  uint64_t calls = 0;
  uint64_t read_calls = 0;
};

FaultAtState g_at;

const char* host_op_name(HostOp op) {
  switch (op) {
    case HostOp::write: return "write";
    case HostOp::truncate: return "truncate";
    case HostOp::rename: return "rename";
    case HostOp::remove: return "delete";
    case HostOp::mkdir: return "mkdir";
    case HostOp::rmdir: return "rmdir";
    case HostOp::sync: return "sync";
  }
  return "?";
}

// "k", "k:once", "k:from", "k:eio", "k:from:eio", "k:read", "k:read:from",
// ... ; false when malformed.
bool parse_fault_at(const char* text, FaultAtState* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long k = strtoull(text, &end, 10);
  if (end == text || errno != 0) return false;
  bool from_on = false;
  int error = ENOSPC;
  bool reads = false;
  bool seen_mode = false;
  bool seen_error = false;
  const char* p = end;
  while (*p == ':') {
    ++p;
    size_t len = strcspn(p, ":");
    if (len == 4 && strncmp(p, "once", 4) == 0 && !seen_mode) {
      seen_mode = true;
    } else if (len == 4 && strncmp(p, "from", 4) == 0 && !seen_mode) {
      seen_mode = true;
      from_on = true;
    } else if (len == 6 && strncmp(p, "enospc", 6) == 0 && !seen_error) {
      seen_error = true;
    } else if (len == 3 && strncmp(p, "eio", 3) == 0 && !seen_error) {
      seen_error = true;
      error = EIO;
    } else if (len == 4 && strncmp(p, "read", 4) == 0 && !reads) {
      reads = true;
    } else {
      return false;
    }
    p += len;
  }
  if (*p != 0) return false;
  // A read fails with an I/O error only; k 0 counts the reads and fails none.
  if (reads && seen_error && error != EIO) return false;
  if (k == 0 && !reads) return false;
  out->fail_at = k;
  out->from_on = from_on;
  out->error = reads ? EIO : error;
  out->reads = reads;
  return true;
}

void read_fault_settings() {
  g_at.settings_read = true;
  const char* at = getenv("QRV_FAULT_AT");
  if (at != nullptr && *at != 0) {
    FaultAtState parsed;
    if (parse_fault_at(at, &parsed)) {
      g_at.fail_at = parsed.fail_at;
      g_at.from_on = parsed.from_on;
      g_at.error = parsed.error;
      g_at.reads = parsed.reads;
    }
  }
  const char* trace = getenv("QRV_FAULT_TRACE");
  if (trace != nullptr && *trace != 0) {
    g_at.trace_fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

// Whether a call on a disk with no room left would need some: a growing
// write or truncation, a new directory.
bool needs_room(HostOp op, const Growth* growth) {
  switch (op) {
    case HostOp::rename:
    case HostOp::remove:
    case HostOp::rmdir:
    case HostOp::sync: return false;
    case HostOp::mkdir: return true;
    case HostOp::write:
    case HostOp::truncate: break;
  }
  if (growth == nullptr || growth->fd < 0) return true;
  struct stat st;
  if (fstat(growth->fd, &st) != 0) return true;
  int64_t start = growth->offset;
  if (start < 0) {
    off_t at = lseek(growth->fd, 0, SEEK_CUR);
    if (at < 0) return true;
    start = static_cast<int64_t>(at);
  }
  return start + growth->bytes > static_cast<int64_t>(st.st_size);
}

// One host write per line, so that lines survive a kill.
void trace_call(uint64_t n, const char* op, const char* path) {
  if (g_at.trace_fd < 0) return;
  char line[600];
  int len = snprintf(line, sizeof line, "%llu %s %s\n", static_cast<unsigned long long>(n), op,
                     path != nullptr && *path != 0 ? path : "-");
  if (len > 0) {
    size_t bytes = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
    ssize_t w = write(g_at.trace_fd, line, bytes);
    (void)w;
  }
}

}  // namespace

bool counting_reads() {
  if (!g_at.settings_read) read_fault_settings();
  return g_at.reads;
}

int injected_read_errno(const char* path) {
  if (!counting_reads()) return 0;
  uint64_t n = ++g_at.read_calls;
  trace_call(n, "read", path);
  if (g_at.fail_at == 0 || n < g_at.fail_at) return 0;
  return n == g_at.fail_at || g_at.from_on ? EIO : 0;
}

bool injected_no_room_to_create() {
  if (!g_at.settings_read) read_fault_settings();
  // Not a counted call: it fails once the next counted call would be the
  // k-th or a later one.
  return g_at.fail_at != 0 && !g_at.reads && g_at.from_on && g_at.error == ENOSPC && g_at.calls + 1 >= g_at.fail_at;
}

int injected_errno(HostOp op, const char* path, const Growth* growth) {
  if (!g_at.settings_read) read_fault_settings();
  if (g_at.fail_at == 0 && g_at.trace_fd < 0) return 0;
  uint64_t n = ++g_at.calls;
  trace_call(n, host_op_name(op), path);
  if (g_at.fail_at == 0 || g_at.reads) return 0;
  if (n == g_at.fail_at && !g_at.from_on) return g_at.error;
  if (!g_at.from_on || n < g_at.fail_at) return 0;
  if (g_at.error == ENOSPC && !needs_room(op, growth)) return 0;
  return g_at.error;
}

}  // namespace qrv_platform

void qrv_fault_at_reload() {
  using qrv_platform::g_at;
  if (g_at.trace_fd >= 0) close(g_at.trace_fd);
  g_at = qrv_platform::FaultAtState();
  qrv_platform::read_fault_settings();
}
