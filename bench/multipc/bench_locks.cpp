// bench_locks: what one byte-range lock costs on a given file system.
//
//   bench_locks [--count N] FILE
//
// Opens FILE (an existing file; a host or DOS path) as the programs open the
// lock file and times N lock-and-unlock pairs of one byte through
// DosFileLocks, each pair on another item-lock byte beyond the end of the
// file, the way item locks fall. Prints microseconds per pair. Exit status 0,
// 1 when the file cannot be opened or a lock is refused, 2 for a bad command
// line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os2.h"

namespace {

void usage(FILE* to) {
  fprintf(to,
          "usage: bench_locks [--count N] FILE\n"
          "Times N (default 2000) lock-and-unlock pairs of one byte on FILE through\n"
          "DosFileLocks and prints microseconds per pair. Exit status 0, 1 when FILE\n"
          "cannot be opened or a lock is refused, 2 for a bad command line.\n");
}

}  // namespace

int main(int argc, char** argv) {
  long count = 2000;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    }
    if (strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      char* end = nullptr;
      count = strtol(argv[++i], &end, 10);
      if (*end != '\0' || count < 1 || count > 10000000) {
        fprintf(stderr, "bench_locks: --count wants a number from 1 to 10000000\n");
        return 2;
      }
    } else if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      fprintf(stderr, "bench_locks: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i + 1 != argc) {
    usage(stderr);
    return 2;
  }
  HFILE h = 0;
  uint16_t action = 0;
  uint16_t rc = DosOpen(argv[i], &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0);
  if (rc != NO_ERROR) {
    fprintf(stderr, "bench_locks: %s: cannot open (error %u)\n", argv[i], rc);
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < count; ++n) {
    FILELOCK range;
    range.lOffset = static_cast<int32_t>(1000 + n % 4096);
    range.lRange = 1;
    rc = DosFileLocks(h, nullptr, &range);
    if (rc == NO_ERROR) rc = DosFileLocks(h, &range, nullptr);
    if (rc != NO_ERROR) {
      fprintf(stderr, "bench_locks: %s: lock refused (error %u)\n", argv[i], rc);
      DosClose(h);
      return 1;
    }
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  printf("%s: %ld lock-and-unlock pairs, %.2f us per pair\n", argv[i], count, us / static_cast<double>(count));
  DosClose(h);
  return 0;
}
