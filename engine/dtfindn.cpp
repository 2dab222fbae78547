// dtfindn - field n (1-based) of a dictionary.
#include "engine/internal.h"

namespace {
dtfield found;
}

const dtfield* dtfindn(const dtable* dictionary, int n) {
    if (!dictionary || n < 1 || n > dictionary->head.nfields) return nullptr;
    found = dictionary->fields[n - 1];
    return &found;
}
