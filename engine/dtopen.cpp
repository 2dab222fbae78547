// dtopen - read a dictionary named by a database-file name, short names
// resolved through the naming module.
#include "engine/internal.h"

dtable* dtopen(const char* name, const char* mode) {
    const char* path = dlpath(name);
    if (!path) return nullptr;
    return dt_open(path, mode);
}
