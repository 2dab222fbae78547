// dalign - where a field of a given type may start in the caller's buffer.
//
// Character, flag and text fields pack byte by byte; dates and times start
// even; every other type by its element length, which align() turns into
// "even when the element is two bytes or more".
#include "engine/internal.h"

int dalign(int offset, int type, int elemlen) {
    int alignment;
    switch (type) {
    case FT_CHAR:
    case FT_FLAG:
    case FT_TEXT:
        alignment = 1;
        break;
    case FT_DATE:
    case FT_TIME:
        alignment = 4;
        break;
    default:
        alignment = elemlen;
        break;
    }
    return align(offset, alignment);
}
