// Day numbers count from 1 January 1800 (day 1); 36525 is 1 January 1900.
// The arithmetic below is the product's own and must give the same numbers
// as the programs that wrote the files, so it follows their steps rather
// than a general Gregorian formula.
#include "common/day_numbers.h"

const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int32_t day_of_year(int month, int year, int day)
{
    int32_t n = day;
    for (int m = 1; m < month && m <= 12; ++m)
        n += month_days[m - 1];
    if (month >= 3 && year % 4 == 0)
        n += 1;
    return n;
}

bool is_leap_year(int year)
{
    return year % 4 == 0 && year != 0;
}

int days_in_month(int month, int year)
{
    if (month < 1 || month > 12)
        return 0;
    return month_days[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

int32_t date_to_day(int year, int month, int day)
{
    if (month == 0 || day == 0)
        return 0;
    int32_t y = year;
    int32_t n = 36524 + 1461 * (y / 4) + 365 * (y % 4);
    if (y % 4 != 0)
        n += 1;
    n += day_of_year(month, year, day);
    if (y != 0 || month > 2)
        n -= 1;
    return n;
}

int32_t date_to_day(date3 d)
{
    return date_to_day(d.year, d.month, d.day);
}

date3 day_to_date(int32_t n)
{
    date3 r;
    // Day numbers come from files: one before 1900 or past the last year a
    // date holds (2155) is no date (and would overflow the sums below).
    if (n < 36525 || n > date_to_day(255, 12, 31))
        return r;
    // A day number from a damaged record may lie anywhere: the first days
    // of the 32-bit range must not wrap when 1900 is taken off (the result
    // for any day outside the calendar is a date no caller accepts).
    n = n < INT32_MIN + 36524 ? INT32_MIN : n - 36524;
    int32_t y;
    int32_t first_len;
    if (n < 1461) {
        y = 0;
        first_len = 365;
    } else {
        n += 1;
        int32_t q = n / 1461;
        n -= 1461 * q;
        y = 4 * q;
        first_len = 366;
    }
    int32_t len = first_len;
    while (n > len) {
        n -= len;
        y += 1;
        len = 365;
    }
    if (n == 0) {
        n = 365;
        y -= 1;
    }
    int total = 0;
    int month = 1;
    for (; month <= 12; ++month) {
        int ml = month_days[month - 1] + (month == 2 && is_leap_year(y) ? 1 : 0);
        if (total + ml >= n)
            break;
        total += ml;
    }
    if (month > 12)  // only reachable for day numbers outside the calendar
        month = 12;
    r.year = static_cast<uint8_t>(y);
    r.month = static_cast<uint8_t>(month);
    r.day = static_cast<uint8_t>(n - total);
    return r;
}
