// One field of a data file's dictionary as PRUNDEX needs it: the archive
// writer, the restore and the purge test work on these, so they do not
// depend on the engine's look-up buffers.
#ifndef PRUNDEX_FIELDS_H
#define PRUNDEX_FIELDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/le.h"     // record bytes are read and written through it
#include "engine/torva.h"  // the field type codes FT_*

struct pfield {
    std::string name;
    int type = 0;
    int length = 0;    // bytes of the whole field in the record
    int offset = 0;    // from the start of the record buffer
    int count = 1;
    int elem_len = 0;
};

using field_list = std::vector<pfield>;

// Size of the record buffer that the source file and its new copy share;
// a record's fields must lie within it.
constexpr int RECBUF_BYTES = 499;

// The field of `fields` called `name`, or null.
const pfield *find_field(const field_list &fields, const char *name);

#endif
