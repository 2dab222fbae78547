// The bar-graph file's pieces that tests check byte by byte (layout in
// daybar.cpp).
#ifndef PRUNDEX_DAYBAR_H
#define PRUNDEX_DAYBAR_H

#include "prundex/calendar.h"

namespace prundex {

constexpr int DAYBAR_HEADER_BYTES = 8;
constexpr int DAYBAR_DAY_BYTES = 74;
constexpr int DAYBAR_DAYS = 450;
constexpr int DAYBAR_BYTES = DAYBAR_HEADER_BYTES + DAYBAR_DAY_BYTES * DAYBAR_DAYS;  // 33308

// The third day marker of the precedence list (space, "t", this, "o", "*"):
// the product keeps it in a user setting that PRUNDEX does not read; "u",
// the other bar character with slot code 1, stands in for it.
constexpr unsigned char DAYBAR_USER_MARKER = 'u';

struct daybar_window {
    date3 start, end;
};

// From the first day of last month to today's month of next year (on day
// month_days of that month, 28 for February).
daybar_window daybar_window_for(date3 today);
int slot_code(unsigned char bar_char);
// Header and 450 empty day records into image (DAYBAR_BYTES).
void daybar_empty(unsigned char *image, const daybar_window &w);
// Enters the occurrence record occ (94 bytes) into its day record of image.
void mark_occurrence(unsigned char *image, const daybar_window &w, const unsigned char *occ);
// Writes save_dir DAYBAR.BAR from the occurrence file: 0, -1 (not made,
// or no occurrence to read: an empty image may be there), or -2 when a
// write failed (reported, the file deleted).
int write_daybar();

}  // namespace prundex

#endif
