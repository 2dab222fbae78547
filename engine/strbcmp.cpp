// strbcmp.cpp - blank-padded comparison of character fields.
//
// Character key parts are stored NUL-terminated and NUL-filled, but a value
// typed with trailing blanks must still find the stored one: a string equals
// the same string followed by blanks.
#include "engine/torva.h"

int strbcmp(const char* a, const char* b, int n) {
    int i = 0;
    while (i < n && a[i] != 0 && b[i] != 0) {
        if (a[i] != b[i])
            return static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
        i++;
    }
    if (i >= n)
        return 0;
    // One string has ended; the other may only go on with blanks.
    if (a[i] != 0) {
        for (; i < n && a[i] != 0; i++)
            if (a[i] != ' ')
                return static_cast<signed char>(a[i]) - ' ';
    } else {
        for (; i < n && b[i] != 0; i++)
            if (b[i] != ' ')
                return ' ' - static_cast<signed char>(b[i]);
    }
    return 0;
}
