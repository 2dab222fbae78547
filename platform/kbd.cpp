// Keys for the programs' prompts: one key at a time without echo from a
// terminal, or one byte of piped input. End of input has its own answer so
// that a prompt waiting for the space bar ends instead of hanging.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/host_console.h"
#include "platform/internal.h"

namespace qrv_platform {
// The terminal's mode while a prompt holds it raw, for a stop signal to put
// back (host_console.cpp).
volatile sig_atomic_t g_term_raw = 0;
struct termios g_term_saved;
int g_term_fd = 0;
}  // namespace qrv_platform

namespace {

int g_kbd_fd = -1;

int input_fd() { return g_kbd_fd >= 0 ? g_kbd_fd : 0; }

// 1 a byte, 0 end of input, -1 error, 2 nothing waiting (no-wait only).
int read_key(int fd, bool wait, unsigned char* c) {
  if (!wait) {
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    int n = poll(&p, 1, 0);
    if (n < 0) return -1;
    if (n == 0) return 2;
  }
  for (;;) {
    if (wait) {
      if (qrv_stop_signal() != 0) return -1;
      // Waiting in poll rather than read: poll is never restarted after a
      // signal, so a stop signal ends the wait.
      struct pollfd p;
      p.fd = fd;
      p.events = POLLIN;
      p.revents = 0;
      if (poll(&p, 1, -1) < 0) {
        if (errno == EINTR && qrv_stop_signal() == 0) continue;
        return -1;
      }
    }
    ssize_t n = read(fd, c, 1);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno == EINTR && qrv_stop_signal() == 0) continue;
    return -1;
  }
}

}  // namespace

void qrv_kbd_input(int fd) { g_kbd_fd = fd; }

uint16_t KbdCharIn(KBDKEYINFO* key, uint16_t wait, uint16_t keyboard) {
  if (key == nullptr || keyboard != 0 || wait > IO_NOWAIT) return ERROR_INVALID_PARAMETER;
  *key = KBDKEYINFO();
  int fd = input_fd();
  unsigned char c = 0;
  int got;
  struct termios saved;
  if (isatty(fd) && tcgetattr(fd, &saved) == 0) {
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    qrv_platform::g_term_saved = saved;
    qrv_platform::g_term_fd = fd;
    qrv_platform::g_term_raw = 1;
    tcsetattr(fd, TCSANOW, &raw);
    got = read_key(fd, wait == IO_WAIT, &c);
    qrv_restore_terminal();
  } else {
    got = read_key(fd, wait == IO_WAIT, &c);
  }
  if (got == 2) return NO_ERROR;
  if (got == 0) return ERROR_HANDLE_EOF;
  if (got < 0) return ERROR_READ_FAULT;
  key->chChar = c;
  key->fbStatus = 0x40;
  key->time = static_cast<uint32_t>(time(nullptr));
  return NO_ERROR;
}
