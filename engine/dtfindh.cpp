// dtfindh - the header of a dictionary.
#include "engine/internal.h"

const dthead* dtfindh(const dtable* dictionary) {
    if (!dictionary) return nullptr;
    return &dictionary->head;
}
