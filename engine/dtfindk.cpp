// dtfindk - the field numbers of index k.
#include "engine/internal.h"

namespace {
int16_t found[DTKEY_PARTS];
}

const int16_t* dtfindk(const dtable* dictionary, int k) {
    if (!dictionary || k < 0 || k > dictionary->head.nindex) return nullptr;
    for (int i = 0; i < DTKEY_PARTS; i++) found[i] = dictionary->keys[k].field[i];
    return found;
}
