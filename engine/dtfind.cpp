// dtfind - look a field up by name, optionally one element of an array.
#include "engine/internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
dtfield found;  // result buffer, overwritten by the next call
}

const dtfield* dtfind(const dtable* dictionary, const char* name) {
    if (!dictionary || !name) return nullptr;
    const char* bracket = std::strchr(name, '[');
    size_t namelen = bracket ? static_cast<size_t>(bracket - name) : std::strlen(name);
    if (namelen >= DTNAME_BYTES) return nullptr;  // no stored name is that long
    const dtfield* f = nullptr;
    for (int i = 0; i < dictionary->head.nfields; i++) {
        const dtfield* c = &dictionary->fields[i];
        if (std::strlen(c->name) == namelen && std::memcmp(c->name, name, namelen) == 0) {
            f = c;
            break;
        }
    }
    if (!f) return nullptr;
    found = *f;
    if (!bracket) return &found;
    // The subscript is read as atoi would read it; strtol keeps an overlong
    // number from being undefined.
    long n = std::strtol(bracket + 1, nullptr, 10);
    if (n < 1 || n > f->count || std::strchr(bracket + 1, ']') == nullptr) return nullptr;
    found.length = f->elemlen;
    found.offset = static_cast<int16_t>(f->offset + (n - 1) * f->elemlen);
    found.count = 1;
    return &found;
}
