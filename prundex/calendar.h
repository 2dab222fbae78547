// PRUNDEX's dates: reading a date typed on the command line or kept in an
// archive, over the product's day numbers (common/day_numbers.h, included
// here), and the note-reference protection of the purge test.
#ifndef PRUNDEX_CALENDAR_H
#define PRUNDEX_CALENDAR_H

#include <cstdint>

#include "common/day_numbers.h"

// How a year of one or two digits is read.  Archive files wrote MM/DD/YY
// only for 1900-1999; a date typed on the command line today means this
// century for 00-68, as POSIX %y reads it (69-99 are 19YY).
enum two_digit_years { YEARS_19YY, YEARS_POSIX };

// Reads a purge or archive date such as 12/31/89, 12-31-89, 123189 or
// 1/5/1990.  Two-digit years by `rule`; a four-digit year is that year
// (1900-2099).  An empty text is day 0.  Answers 0 and the day number in
// *day, or -1 for a text that is not a valid date (month outside 1-12, day
// outside its month, missing digits, trailing characters).
int parse_date(const char *text, int32_t *day, two_digit_years rule = YEARS_19YY);

// The lenient reading used for archive values: like parse_date, but a text
// that is not a valid date answers 0 (no date).
int32_t parse_date_value(const char *text);

// Makes the text of a note reference safe to store in a notes flat file,
// where byte 2 ends a note and byte 26 is end-of-file in text mode:
// 2 becomes 130 and 26 becomes 154.  Works on the first n bytes, stopping at
// a NUL.
void protect_note_bytes(unsigned char *text, int n);

#endif
