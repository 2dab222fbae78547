// Stop points for tests of the stop signals: a program can be made to send
// itself signals, or lose the reader of its standard output, just before its
// k-th fault point (a call that may change a file), as closing a terminal
// window or the end of `| head` does at a moment a test cannot choose.
//
//   QRV_SIGNAL_AT=k:WHAT[,WHAT...]   WHAT: HUP, INT or TERM (that signal is
//                                    raised), PIPE (standard output becomes a
//                                    pipe whose reader has gone)
//
// The points are QRV_FAULT_AT's (a QRV_FAULT_TRACE of the same run numbers
// them).  Read once, at the first point.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

struct SignalState {
  bool read = false;
  uint64_t at = 0;  // 0: never
  std::string what;
  uint64_t calls = 0;
};

SignalState g_signal;

void read_settings() {
  g_signal.read = true;
  const char* v = getenv("QRV_SIGNAL_AT");
  if (v == nullptr || *v == 0) return;
  char* end = nullptr;
  unsigned long long k = strtoull(v, &end, 10);
  if (end == nullptr || *end != ':') return;
  g_signal.at = k;
  g_signal.what = end + 1;
}

// Standard output's reader goes: the next write to it fails with EPIPE.
void lose_stdout_reader() {
  int p[2];
  if (pipe(p) != 0) return;
  close(p[0]);
  dup2(p[1], 1);
  close(p[1]);
}

void deliver(const std::string& what) {
  size_t from = 0;
  while (from <= what.size()) {
    size_t comma = what.find(',', from);
    std::string one = what.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (one == "HUP") raise(SIGHUP);
    else if (one == "INT") raise(SIGINT);
    else if (one == "TERM") raise(SIGTERM);
    else if (one == "PIPE") lose_stdout_reader();
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
}

}  // namespace

void signal_point() {
  if (!g_signal.read) read_settings();
  if (g_signal.at == 0) return;
  if (++g_signal.calls == g_signal.at) deliver(g_signal.what);
}

}  // namespace qrv_platform
