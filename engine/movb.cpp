// movb - copy bytes from the lowest address upwards.
//
// Callers rely on the upward order when the areas overlap with the target
// below the source (shifting left), so this is a plain forward loop and not
// memmove.
#include "engine/internal.h"

void movb(void* to, const void* from, int32_t n) {
    if (n <= 0 || to == nullptr || from == nullptr) return;
    unsigned char* t = static_cast<unsigned char*>(to);
    const unsigned char* f = static_cast<const unsigned char*>(from);
    for (int32_t i = 0; i < n; i++) t[i] = f[i];
}
