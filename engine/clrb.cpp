// clrb - clear bytes.
#include "engine/internal.h"

#include <cstring>

void clrb(void* buffer, int32_t n) {
    // A negative n would turn into a huge size_t below.
    if (n <= 0 || buffer == nullptr) return;
    std::memset(buffer, 0, static_cast<size_t>(n));
}
