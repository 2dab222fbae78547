// The host terminal for pcsim's live view (see term.h).
#include "platform/pc/term.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Holds the settings in force before the switch to raw mode; they are there to be put back while
// g_raw is true.
struct termios g_saved;
bool g_raw = false;
}  // namespace

bool pc_term_is_tty() { return ::isatty(0) == 1; }

int pc_term_raw(bool on) {
  if (on) {
    // A second switch on changes nothing: fetching the settings again would overwrite the saved
    // ones with the raw ones.
    if (g_raw || !pc_term_is_tty()) return g_raw ? 0 : -1;
    if (::tcgetattr(0, &g_saved) != 0) return -1;
    struct termios t = g_saved;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    // With VMIN and VTIME both 0 a read returns at once, so the waiting is left to poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(0, TCSANOW, &t) != 0) return -1;
    g_raw = true;
    return 0;
  }
  if (!g_raw) return 0;
  g_raw = false;
  return ::tcsetattr(0, TCSANOW, &g_saved) == 0 ? 0 : -1;
}

int pc_term_read(char* buf, int cap, int timeout_ms) {
  struct pollfd p;
  p.fd = 0;
  p.events = POLLIN;
  p.revents = 0;
  // poll would wait without end on a negative timeout, so it counts as 0.
  int rc = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (rc <= 0) return -1;
  // A hang-up also leads to read, which hands over bytes still waiting or answers 0.
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t n = ::read(0, buf, static_cast<size_t>(cap));
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? -1 : 0;
    return static_cast<int>(n);
  }
  return -1;
}

void pc_term_write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

int64_t pc_now_ms() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool pc_term_size(int* rows, int* cols) {
  struct winsize w;
  if (::ioctl(1, TIOCGWINSZ, &w) != 0 || w.ws_row == 0) return false;
  *rows = w.ws_row;
  *cols = w.ws_col;
  return true;
}
