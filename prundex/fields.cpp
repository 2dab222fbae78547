/*
 * Looks up a field by exact, case-sensitive name; first match wins.
 */
#include "prundex/fields.h"

#include <cstring>

// The result points into the caller's vector, so reallocation invalidates it.
const pfield *find_field(const field_list &fields, const char *name)
{
    for (const pfield &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}
