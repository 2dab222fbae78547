// movb - copy bytes from the lowest address upwards.
//
// Callers rely on the upward order when the areas overlap with the target
// below the source (shifting left); memmove gives that same result, and
// only a target inside the source needs the plain forward loop.
#include "engine/internal.h"

#include <cstdint>
#include <cstring>

void movb(void* to, const void* from, int32_t n) {
    if (n <= 0 || to == nullptr || from == nullptr) return;
    unsigned char* t = static_cast<unsigned char*>(to);
    const unsigned char* f = static_cast<const unsigned char*>(from);
    // Only a target that starts inside the source differs from memmove (the
    // upward copy then repeats the source's first bytes); any other areas,
    // the record copies of every read and write among them, move as one.
    uintptr_t ta = reinterpret_cast<uintptr_t>(t), fa = reinterpret_cast<uintptr_t>(f);
    if (ta <= fa || ta >= fa + static_cast<uintptr_t>(n)) {
        std::memmove(t, f, static_cast<size_t>(n));
        return;
    }
    for (int32_t i = 0; i < n; i++) t[i] = f[i];
}
