// Crash points: a program can be made to kill itself with SIGKILL just
// before its k-th call that may change a file, so that a test can look at
// the files as a power cut or a killed process leaves them at that moment.
//
//   QRV_CRASH_AT=k        SIGKILL just before the k-th counted call (k >= 1)
//   QRV_CRASH_TRACE=path  appends one line per counted call to the host
//                         file `path`: "<n> <op> <DOS path or ->\n"
//
// Counted: DosOpen and qrv_fopen, writes, DosClose, DosMkDir, DosRmDir,
// DosDelete and DosMove (the calls the fault hook counts, minus reads,
// seeks, locks, searches and disk queries, which change nothing).  Both
// variables are read once, at the first counted call.  Trace lines are
// written with one host write each, so they survive the kill.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

struct CrashState {
  bool read = false;
  uint64_t kill_at = 0;   // 0: never
  int trace_fd = -1;
  uint64_t calls = 0;
};

CrashState g_crash;

const char* op_name(qrv_fault_op op) {
  switch (op) {
    case QRV_OP_OPEN: return "open";
    case QRV_OP_WRITE: return "write";
    case QRV_OP_CLOSE: return "close";
    case QRV_OP_MKDIR: return "mkdir";
    case QRV_OP_RMDIR: return "rmdir";
    case QRV_OP_DELETE: return "delete";
    default: return nullptr;
  }
}

void read_settings() {
  g_crash.read = true;
  const char* at = getenv("QRV_CRASH_AT");
  if (at != nullptr && *at != 0) {
    char* end = nullptr;
    unsigned long long k = strtoull(at, &end, 10);
    if (end != nullptr && *end == 0) g_crash.kill_at = k;
  }
  const char* trace = getenv("QRV_CRASH_TRACE");
  if (trace != nullptr && *trace != 0) {
    g_crash.trace_fd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

}  // namespace

void crash_point(qrv_fault_op op, const char* path) {
  const char* name = op_name(op);
  if (name == nullptr) return;
  if (!g_crash.read) read_settings();
  if (g_crash.kill_at == 0 && g_crash.trace_fd < 0) return;
  uint64_t n = ++g_crash.calls;
  if (g_crash.trace_fd >= 0) {
    char line[600];
    int len = snprintf(line, sizeof line, "%llu %s %s\n", static_cast<unsigned long long>(n), name,
                       path != nullptr ? path : "-");
    if (len > 0) {
      size_t bytes = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
      ssize_t w = write(g_crash.trace_fd, line, bytes);
      (void)w;
    }
  }
  if (n == g_crash.kill_at) raise(SIGKILL);
}

}  // namespace qrv_platform
