// Today's date and time; QRV_TODAY pins it so that date-driven runs
// (purge windows, the bar-graph month range) can be tested.
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/internal.h"

namespace {

// Supplies local time, sleeps, the retry pauses and time limit of lock waits, the process id and
// the host name. DosGetDateTime takes its answer from QRV_TODAY through parse_today, or else from
// host_now. A lock waiter calls qrv_lock_wait_again after each failed try; it checks the elapsed
// time against qrv_lock_wait_ms and then pauses through qrv_lock_pause. The limit lives in
// file-level variables shared by all waits.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday (Sakamoto's method).
int weekday(int y, int m, int d) {
  static const int kT[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the year before, so that a leap day falls at the
  // year's end. For 2024-02-29, y becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 3 + 29 = 2545,
  // which leaves 4, a Thursday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kT[m - 1] + d) % 7;
}

bool digits(const char* s, int n, int* value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS".
bool parse_today(const char* s, DATETIME* out) {
  size_t len = strlen(s);
  // Must come first: the fixed positions read below lie inside the string only for these two
  // lengths.
  if (len != 10 && len != 19) return false;
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!digits(s, 4, &y) || s[4] != '-' || !digits(s + 5, 2, &mo) || s[7] != '-' || !digits(s + 8, 2, &d)) {
    return false;
  }
  if (len == 19) {
    if (s[10] != 'T' || !digits(s + 11, 2, &h) || s[13] != ':' || !digits(s + 14, 2, &mi) || s[16] != ':' ||
        !digits(s + 17, 2, &se)) {
      return false;
    }
  }
  // The month is tested before month_days uses it as a table index.
  if (y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > month_days(y, mo)) return false;
  if (h > 23 || mi > 59 || se > 59) return false;
  *out = DATETIME();
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint8_t>(mo);
  out->day = static_cast<uint8_t>(d);
  out->hours = static_cast<uint8_t>(h);
  out->minutes = static_cast<uint8_t>(mi);
  out->seconds = static_cast<uint8_t>(se);
  out->weekday = static_cast<uint8_t>(weekday(y, mo, d));
  out->timezone = -1;
  return true;
}

void host_now(DATETIME* out) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm t;
  localtime_r(&secs, &t);
  *out = DATETIME();
  out->hours = static_cast<uint8_t>(t.tm_hour);
  out->minutes = static_cast<uint8_t>(t.tm_min);
  // A leap second can arrive as 60 and is held at 59.
  out->seconds = static_cast<uint8_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  out->hundredths = static_cast<uint8_t>(tv.tv_usec / 10000);
  out->day = static_cast<uint8_t>(t.tm_mday);
  out->month = static_cast<uint8_t>(t.tm_mon + 1);
  out->year = static_cast<uint16_t>(t.tm_year + 1900);
  // tm_gmtoff is seconds east of UTC, while this field gets minutes west: 3600 becomes -60.
  out->timezone = static_cast<int16_t>(-t.tm_gmtoff / 60);
  out->weekday = static_cast<uint8_t>(t.tm_wday);
}

}  // namespace

uint16_t DosGetDateTime(DATETIME* date_time) {
  if (date_time == nullptr) return ERROR_INVALID_PARAMETER;
  const char* fixed = getenv("QRV_TODAY");
  if (fixed != nullptr && fixed[0] != 0) {
    if (parse_today(fixed, date_time)) return NO_ERROR;
    // A malformed pin still leaves the host's time in the output; only the return code tells the
    // caller.
    host_now(date_time);
    return ERROR_INVALID_PARAMETER;
  }
  host_now(date_time);
  return NO_ERROR;
}

uint16_t DosSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return NO_ERROR;
  }
  struct timespec want;
  want.tv_sec = static_cast<time_t>(milliseconds / 1000);
  want.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal may end the pause early; a shorter wait is harmless here.
  nanosleep(&want, nullptr);
  return NO_ERROR;
}

void qrv_lock_pause(long attempt) {
  if (attempt <= 4) return;
  if (attempt <= 16) {
    DosSleep(0);
    return;
  }
  // 0.1 ms doubling to 2 ms.
  long shift = attempt - 17;
  // Attempt 17 gives 100 us, 18 gives 200, 21 gives 1600, and from 22 on it is 2000. Testing the
  // shift first keeps a long wait from shifting past the width of long.
  long us = shift >= 5 ? 2000 : 100L << shift;
  if (us > 2000) us = 2000;
  struct timespec want;
  want.tv_sec = 0;
  want.tv_nsec = us * 1000L;
  nanosleep(&want, nullptr);
}

namespace {

const uint32_t kLockWaitDefaultMs = 60000;
const uint32_t kLockWaitMaxMs = 86400000;
uint32_t g_lock_wait_set_ms = 0;   // qrv_set_lock_wait_ms; 0: not set
uint32_t g_lock_wait_env_ms = 0;   // QRV_LOCK_WAIT_MS; 0: not read yet or not usable
bool g_lock_wait_env_read = false;

int64_t monotonic_us() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

// A value set by the program wins over the environment, which wins over the default. The
// environment is read at most once, so later changes to it have no effect.
uint32_t qrv_lock_wait_ms() {
  if (g_lock_wait_set_ms != 0) return g_lock_wait_set_ms;
  if (!g_lock_wait_env_read) {
    g_lock_wait_env_read = true;
    const char* text = getenv("QRV_LOCK_WAIT_MS");
    char* end = nullptr;
    // strtoul accepts a minus sign and wraps the number, hence the separate check for '-' below.
    unsigned long v = text != nullptr ? strtoul(text, &end, 10) : 0;
    // A value that is not a plain number in range is ignored.
    if (text != nullptr && end != text && *end == 0 && text[0] != '-' && v >= 1 && v <= kLockWaitMaxMs) {
      g_lock_wait_env_ms = static_cast<uint32_t>(v);
    }
  }
  return g_lock_wait_env_ms != 0 ? g_lock_wait_env_ms : kLockWaitDefaultMs;
}

void qrv_set_lock_wait_ms(uint32_t milliseconds) {
  // Zero withdraws the setting, so the environment or the default applies again.
  g_lock_wait_set_ms = milliseconds > kLockWaitMaxMs ? kLockWaitMaxMs : milliseconds;
}

bool qrv_lock_wait_again(qrv_lock_wait* wait) {
  // The monotonic clock is read without a system call (vDSO), so a wait
  // that ends after a try or two costs nothing extra.
  int64_t now = monotonic_us();
  // A negative start marks a wait not yet begun, so the caller must set it before the first call.
  // That call pauses and returns true, as no time has passed yet.
  if (wait->started_us < 0) wait->started_us = now;
  if (now - wait->started_us >= static_cast<int64_t>(qrv_lock_wait_ms()) * 1000) return false;
  qrv_lock_pause(++wait->attempt);
  return true;
}

uint32_t qrv_process_id() { return static_cast<uint32_t>(getpid()); }

void qrv_host_name(char* out, size_t cap) {
  if (cap == 0) return;
  char name[256] = {};
  // The zeroed last byte keeps the name terminated even if the host cuts it short.
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::snprintf(out, cap, "%s", name);
}
