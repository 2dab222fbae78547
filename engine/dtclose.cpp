// dtclose - free an in-memory dictionary.
#include "engine/internal.h"

int dtclose(dtable* dictionary) {
    if (!dictionary) return 0;
    delete[] dictionary->fields;
    delete[] dictionary->keys;
    delete dictionary;
    return 0;
}
