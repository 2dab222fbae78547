// PRUNDEX's reading of typed and archived dates, over the day numbers of
// common/day_numbers.cpp.
#include "prundex/calendar.h"

#include <cctype>
#include <cstdint>

// Reads one or two digits as the month and the day are written.
static bool read_part(const char *&p, int *value)
{
    // The end of the text is no digit either, so p never moves past it; p[1] is read only after a
    // digit.
    if (!isdigit(static_cast<unsigned char>(p[0])))
        return false;
    if (isdigit(static_cast<unsigned char>(p[1]))) {
        *value = (p[0] - '0') * 10 + (p[1] - '0');
        p += 2;
    } else {
        *value = p[0] - '0';
        p += 1;
    }
    return true;
}

int parse_date(const char *text, int32_t *day, two_digit_years rule)
{
    *day = 0;
    // An empty text is a valid answer, day 0, not an error.
    if (text == nullptr || text[0] == '\0')
        return 0;
    const char *p = text;
    int month = 0, mday = 0;
    if (!read_part(p, &month))
        return -1;
    // Steps over one character of any kind but a digit. It may be missing: 123189 splits into 12,
    // 31 and 89 because read_part takes two digits when it can.
    if (*p != '\0' && !isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (!read_part(p, &mday))
        return -1;
    if (*p != '\0' && !isdigit(static_cast<unsigned char>(*p)))
        ++p;
    int digits = 0;
    int year = 0;
    // Stopping at five digits keeps year small; five are refused below.
    while (isdigit(static_cast<unsigned char>(p[digits])) && digits < 5) {
        year = year * 10 + (p[digits] - '0');
        ++digits;
    }
    if (p[digits] != '\0')
        return -1;
    if (digits == 1 || digits == 2) {
        // Years count from 1900: 26 becomes 126 (2026) under YEARS_POSIX and stays 26 (1926)
        // otherwise.
        if (rule == YEARS_POSIX && year <= 68)
            year += 100;
    } else if (digits == 4) {
        if (year < 1900 || year > 2099)
            return -1;
        year -= 1900;
    } else {
        return -1;
    }
    // The month is checked before it is handed to days_in_month.
    if (month < 1 || month > 12)
        return -1;
    if (mday < 1 || mday > days_in_month(month, year))
        return -1;
    *day = date_to_day(year, month, mday);
    return 0;
}

int32_t parse_date_value(const char *text)
{
    int32_t day = 0;
    if (parse_date(text, &day) != 0)
        return 0;
    return day;
}

void protect_note_bytes(unsigned char *text, int n)
{
    for (int i = 0; i < n && text[i] != 0; ++i) {
        if (text[i] == 2)
            text[i] = 130;
        else if (text[i] == 26)
            text[i] = 154;
    }
}
