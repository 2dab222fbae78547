// day_numbers.h - the product's day numbers: the storage form of every date
// field (signed 32-bit, 36525 = 1 January 1900, 0 = no date) and the
// three-byte date form that PRUNDEX keeps in memory and writes to the
// bar-graph file.  The arithmetic is the product's own (common/day_numbers.cpp)
// and must give the numbers the programs that wrote the files gave.
#ifndef COMMON_DAY_NUMBERS_H
#define COMMON_DAY_NUMBERS_H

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

#endif
