// Fault points for sweeps over whole runs of the real programs: one numbered
// list of the calls that may change a file, one trace of them, and what a
// test may make happen at the k-th: fail it as the host fails it (a full disk
// or an I/O error, once or from then on), or stop the program there (a kill).
// Reads are fault points of their own, numbered apart (a read changes no
// file, so a sweep over the changes keeps its numbers with or without them).
//
//   QRV_FAULT_AT=k[:once|:from][:enospc|:eio]
//       point k (k >= 1) fails; "once" (the default) fails just that point,
//       "from" that point and every later one.  "enospc" (the default) is a
//       full disk, "eio" an I/O error.  "from:enospc" is a disk that is full
//       from point k on: only the calls that need room fail (a write that
//       ends past the file's size, a truncation that grows the file, a
//       mkdir, an open that makes a new file); overwrites within a file,
//       shrinking truncations, renames, deletes, rmdirs and flushes go
//       through, as they do on a full disk.  "from:eio" (a dying disk) fails
//       every point that can fail.  Opens and closes are points that do not
//       fail (but for the new file of "from:enospc").
//   QRV_FAULT_AT=k:read[:once|:from]
//       the k-th read of a file fails instead (an I/O error, DOS error 30,
//       nothing read), once or from then on. "0:read" fails nothing and only
//       numbers the reads (for a trace).
//   QRV_FAULT_AT=k:kill, or QRV_CRASH_AT=k
//       SIGKILL just before point k.  QRV_CRASH_AT may be given beside a
//       QRV_FAULT_AT (a failure at one point, the kill at a later one).
//   QRV_FAULT_AT=k:cut[:lost|:last][:undo|:keep]
//       a power cut just before point k: what was not flushed is lost as
//       the variant says (power_cut.cpp), then SIGKILL.
//   QRV_FAULT_TRACE=path, or QRV_CRASH_TRACE=path (the same trace)
//       appends one line per point to the host file `path`:
//       "<n> <op> <DOS path or ->\n", op one of open, write, truncate, close,
//       rename, delete, mkdir, rmdir, sync; with the read selector also
//       "<n> read <DOS path>" per read, n on the reads' own numbering.
//
// Points: DosOpen and qrv_fopen, writes (DosWrite, DosWriteAt; not to
// standard input, output or error), truncations (DosNewSize, the size given
// to DosOpen), DosClose, renames (DosMove, qrv_replace_file), deletes
// (DosDelete), DosMkDir, DosRmDir and flushes (DosBufReset, qrv_sync_dir),
// each where the host call would be made, so a failure answers what the host
// would: a write on a full disk is short (DOS reports a full disk so), an I/O
// error on a write is 29, a rename or delete answers the code its errno maps
// to. Reads, when the read selector is on: DosRead and DosReadAt of files
// (not standard input), and each fill of the buffer of a file that qrv_fopen
// opened for reading. The variables are read once, at the first point; a
// malformed QRV_FAULT_AT injects nothing. Trace lines are written with one
// host write each, so they survive a kill.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

// What QRV_FAULT_AT asks for at its point.
enum class AtKind { fail, read, kill, cut };

struct FaultSetting {
  uint64_t at = 0;  // 0: never
  AtKind kind = AtKind::fail;
  bool from_on = false;
  int error = ENOSPC;
  bool cut_last_only = false;  // cut: "last" (else "lost")
  bool cut_keep_names = false; // cut: "keep" (else "undo")
};

struct FaultAtState {
  bool settings_read = false;
  FaultSetting fault;
  uint64_t kill_at = 0;  // QRV_CRASH_AT; 0: never
  int trace_fds[2] = {-1, -1};
  bool counting = false;  // any setting that needs the points numbered
  uint64_t calls = 0;
  uint64_t read_calls = 0;
};

FaultAtState g_at;

const char* host_op_name(HostOp op) {
  switch (op) {
    case HostOp::open: return "open";
    case HostOp::write: return "write";
    case HostOp::truncate: return "truncate";
    case HostOp::close: return "close";
    case HostOp::rename: return "rename";
    case HostOp::remove: return "delete";
    case HostOp::mkdir: return "mkdir";
    case HostOp::rmdir: return "rmdir";
    case HostOp::sync: return "sync";
  }
  return "?";
}

bool word_is(const char* p, size_t len, const char* word) { return len == strlen(word) && strncmp(p, word, len) == 0; }

// "k", "k:once", "k:from", "k:eio", "k:from:eio", "k:read", "k:read:from",
// "k:kill", ... ; false when malformed.
bool parse_fault_at(const char* text, FaultSetting* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long k = strtoull(text, &end, 10);
  if (end == text || errno != 0) return false;
  FaultSetting s;
  s.at = k;
  bool seen_mode = false;
  bool seen_error = false;
  bool seen_kind = false;
  bool seen_writes = false;
  bool seen_names = false;
  const char* p = end;
  while (*p == ':') {
    ++p;
    size_t len = strcspn(p, ":");
    if (word_is(p, len, "once") && !seen_mode) {
      seen_mode = true;
    } else if (word_is(p, len, "from") && !seen_mode) {
      seen_mode = true;
      s.from_on = true;
    } else if (word_is(p, len, "enospc") && !seen_error) {
      seen_error = true;
    } else if (word_is(p, len, "eio") && !seen_error) {
      seen_error = true;
      s.error = EIO;
    } else if (word_is(p, len, "read") && !seen_kind) {
      seen_kind = true;
      s.kind = AtKind::read;
    } else if (word_is(p, len, "kill") && !seen_kind) {
      seen_kind = true;
      s.kind = AtKind::kill;
    } else if (word_is(p, len, "cut") && !seen_kind) {
      seen_kind = true;
      s.kind = AtKind::cut;
    } else if (s.kind == AtKind::cut && (word_is(p, len, "lost") || word_is(p, len, "last")) && !seen_writes) {
      seen_writes = true;
      s.cut_last_only = word_is(p, len, "last");
    } else if (s.kind == AtKind::cut && (word_is(p, len, "undo") || word_is(p, len, "keep")) && !seen_names) {
      seen_names = true;
      s.cut_keep_names = word_is(p, len, "keep");
    } else {
      return false;
    }
    p += len;
  }
  if (*p != 0) return false;
  // A read fails as an I/O error only; a kill or a cut has no mode and no
  // error.
  if (s.kind == AtKind::read && seen_error && s.error != EIO) return false;
  if ((s.kind == AtKind::kill || s.kind == AtKind::cut) && (seen_mode || seen_error)) return false;
  // k 0 only numbers the reads.
  if (k == 0 && s.kind != AtKind::read) return false;
  if (s.kind == AtKind::read) s.error = EIO;
  *out = s;
  return true;
}

uint64_t parse_count(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  char* end = nullptr;
  unsigned long long k = strtoull(text, &end, 10);
  return end != nullptr && *end == 0 ? k : 0;
}

void read_fault_settings() {
  g_at.settings_read = true;
  const char* at = getenv("QRV_FAULT_AT");
  if (at != nullptr && *at != 0) {
    FaultSetting parsed;
    if (parse_fault_at(at, &parsed)) g_at.fault = parsed;
  }
  if (g_at.fault.kind == AtKind::cut) cut_arm(g_at.fault.cut_last_only, g_at.fault.cut_keep_names);
  g_at.kill_at = parse_count(getenv("QRV_CRASH_AT"));
  const char* traces[2] = {getenv("QRV_FAULT_TRACE"), getenv("QRV_CRASH_TRACE")};
  for (int i = 0; i < 2; ++i) {
    if (traces[i] == nullptr || *traces[i] == 0) continue;
    if (i == 1 && traces[0] != nullptr && strcmp(traces[0], traces[1]) == 0) continue;
    g_at.trace_fds[i] = open(traces[i], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  g_at.counting = g_at.fault.at != 0 || g_at.kill_at != 0 || g_at.trace_fds[0] >= 0 || g_at.trace_fds[1] >= 0;
}

void settings() {
  if (!g_at.settings_read) read_fault_settings();
}

// Whether a call on a disk with no room left would need some: a growing
// write or truncation, a new directory.
bool needs_room(HostOp op, const Growth* growth) {
  switch (op) {
    case HostOp::open:
    case HostOp::close:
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
  if (g_at.trace_fds[0] < 0 && g_at.trace_fds[1] < 0) return;
  char line[600];
  int len = snprintf(line, sizeof line, "%llu %s %s\n", static_cast<unsigned long long>(n), op,
                     path != nullptr && *path != 0 ? path : "-");
  if (len <= 0) return;
  size_t bytes = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
  for (int fd : g_at.trace_fds) {
    if (fd < 0) continue;
    ssize_t w = write(fd, line, bytes);
    (void)w;
  }
}

bool fails_here(HostOp op, uint64_t n, const Growth* growth) {
  const FaultSetting& f = g_at.fault;
  if (f.at == 0 || f.kind != AtKind::fail || n < f.at) return false;
  if (op == HostOp::open || op == HostOp::close) return false;
  if (!f.from_on) return n == f.at;
  return f.error != ENOSPC || needs_room(op, growth);
}

}  // namespace

bool counting_reads() {
  settings();
  return g_at.fault.kind == AtKind::read;
}

int injected_read_errno(const char* path) {
  if (!counting_reads()) return 0;
  uint64_t n = ++g_at.read_calls;
  trace_call(n, "read", path);
  const FaultSetting& f = g_at.fault;
  if (f.at == 0 || n < f.at) return 0;
  return n == f.at || f.from_on ? EIO : 0;
}

bool injected_no_room_to_create() {
  settings();
  // The open that makes the file is the latest point.
  const FaultSetting& f = g_at.fault;
  return f.at != 0 && f.kind == AtKind::fail && f.from_on && f.error == ENOSPC && g_at.calls >= f.at;
}

int fault_point(HostOp op, const char* path, const Growth* growth) {
  signal_point();
  settings();
  if (!g_at.counting) return 0;
  uint64_t n = ++g_at.calls;
  trace_call(n, host_op_name(op), path);
  if (n == g_at.kill_at || (g_at.fault.kind == AtKind::kill && n == g_at.fault.at)) raise(SIGKILL);
  if (g_at.fault.kind == AtKind::cut && n == g_at.fault.at) cut_power();
  return fails_here(op, n, growth) ? g_at.fault.error : 0;
}

}  // namespace qrv_platform

void qrv_fault_at_reload() {
  using qrv_platform::g_at;
  for (int fd : g_at.trace_fds) {
    if (fd >= 0) close(fd);
  }
  g_at = qrv_platform::FaultAtState();
  qrv_platform::read_fault_settings();
}
