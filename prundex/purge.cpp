// The purge test: which records of the occurrence, keyword and expense
// files are older than the purge date.  Every other file keeps all its
// records, because the compared date starts as the purge date itself.
#include "prundex/calendar.h"
#include "prundex/prundex.h"

namespace prundex {

static int32_t field32(const pfield &f, const unsigned char *rec)
{
    if (f.length < 4)
        return 0;
    return le_get32(rec + f.offset);
}

// name equals word (upper case) with its letters a-z taken as upper case.
static bool named(const char *name, const char *word)
{
    if (!name)
        return false;
    for (; *name && *word; ++name, ++word) {
        char c = *name >= 'a' && *name <= 'z' ? static_cast<char>(*name - 'a' + 'A') : *name;
        if (c != *word)
            return false;
    }
    return *name == '\0' && *word == '\0';
}

int is_older(recfile *rf, int32_t purge_day)
{
    const unsigned char *rec = static_cast<const unsigned char *>(rf->buffer);
    int32_t compared = purge_day;
    bool protect_only = false;
    if (R.is_occur || named(rf->name, "KEYWORD")) {
        const pfield *type = R.type_field;
        if (type) {
            unsigned char c = type->length > 0 ? rec[type->offset] : 0;
            if (c == 'Q' || c == 'F') {
                protect_only = true;
            } else {
                const pfield *date = R.date_field;
                if (!date)
                    return 0;
                compared = field32(*date, rec);
            }
        }
    } else if (named(rf->name, "EXPENSE")) {
        const pfield *end = R.period_end_field;
        if (!end)
            return 0;
        compared = field32(*end, rec);
        if (compared == 0)
            return 0;
    }
    if (R.is_occur) {
        const pfield *note = R.note_field;
        if (note)
            protect_note_bytes(static_cast<unsigned char *>(rf->buffer) + note->offset, note->length);
    }
    if (protect_only)
        return 0;
    return compared < purge_day ? 1 : 0;
}

}  // namespace prundex
