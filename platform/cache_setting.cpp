// cache_setting.cpp - the node cache size a user asks for (QRV_CACHE_KIB).
#include "platform/os2.h"

#include <cstdlib>

namespace {

const unsigned long kMinKib = 16;
const unsigned long kMaxKib = 4UL * 1024 * 1024;  // 4 GiB

}  // namespace

int64_t qrv_cache_bytes_setting() {
  // Read at each call: private handles are made a few times a run, and a
  // test (or a program) may change the variable between them.
  const char* text = std::getenv("QRV_CACHE_KIB");
  if (text == nullptr || text[0] < '0' || text[0] > '9') return 0;
  char* end = nullptr;
  unsigned long kib = std::strtoul(text, &end, 10);
  if (*end != 0 || kib < kMinKib || kib > kMaxKib) return 0;
  return static_cast<int64_t>(kib) * 1024;
}
