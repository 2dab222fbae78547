// Calendar arithmetic of PRUNDEX: day numbers (36525 = 1 January 1900,
// 0 = no date) and the three-byte date form kept in memory and written to
// the bar-graph file.
#ifndef PRUNDEX_CALENDAR_H
#define PRUNDEX_CALENDAR_H

#include <cstdint>

struct date3 {
    uint8_t year = 0;   // years since 1900
    uint8_t month = 0;  // 1-12, 0 = no date
    uint8_t day = 0;    // 1-31, 0 = no date
};

// Lengths of January..December, February without its leap day.
extern const int month_days[12];

// day + the lengths of the months before `month`, +1 from March on when
// `year` (since 1900) is divisible by 4.  Counts 1900 as leap on its own;
// date_to_day corrects for it.  REQUIRES: 1 <= month <= 12.
int32_t day_of_year(int month, int year, int day);

// Day number of a date; 0 when month or day is 0.  Exact for 1900-2099.
int32_t date_to_day(date3 d);
int32_t date_to_day(int year, int month, int day);

// Inverse of date_to_day over 1900-2099; 0 answers (0,0,0).
date3 day_to_date(int32_t n);

// True when `year` (since 1900) has 366 days by the calendar's rule.
bool is_leap_year(int year);

// Number of days of `month` (1-12) in `year` (since 1900).
int days_in_month(int month, int year);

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
