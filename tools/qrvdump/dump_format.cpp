// Text forms of day numbers and time values shared by the dump kinds.
#include <cstdio>
#include <cstring>

#include "tools/qrvdump/dumps.h"

namespace {

// Day number 36525 is 1 January 1900, so day 1 is 1 January 1800 on the
// Gregorian calendar.  Days since 1 March of year 0 make the leap days fall
// at the end of each year, which keeps the arithmetic free of month tables.
void civil_from_day(int32_t day, int* y, int* m, int* d) {
    // 1 January 1800 is 657 377 days after 1 March of year 0.
    long z = static_cast<long>(day) - 1 + 657377;
    long era = z / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long yy = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yy + (*m <= 2 ? 1 : 0));
}

// The values are range-checked before formatting, so 16 bytes always hold
// the text; the wide scratch buffer only keeps the compiler's format
// analysis quiet.
char* finish(char* out, const char* scratch) {
    std::snprintf(out, 16, "%.15s", scratch);
    return out;
}

}  // namespace

bool dump_civil_from_day(int32_t day, int* y, int* m, int* d) {
    if (day < 1) return false;
    civil_from_day(day, y, m, d);
    return *y <= 2199;
}

int32_t dump_day_from_civil(int y, int m, int d) {
    // The inverse of civil_from_day: days since 1 March of year 0, made to
    // count from 1 January 1800 as day 1.
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1800 || y > 2199) return 0;
    long yy = m <= 2 ? y - 1 : y;
    long era = yy / 400;
    long yoe = yy - era * 400;
    long mp = m > 2 ? m - 3 : m + 9;
    long doy = (153 * mp + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long z = era * 146097 + doe;
    int32_t day = static_cast<int32_t>(z - 657377 + 1);
    int cy = 0, cm = 0, cd = 0;
    civil_from_day(day, &cy, &cm, &cd);
    return cy == y && cm == m && cd == d ? day : 0;  // 31 April is no day
}

char* dump_format_date(int32_t day, char* out) {
    if (day == 0) {
        std::snprintf(out, 16, "-");
        return out;
    }
    int y = 0, m = 0, d = 0;
    if (day >= 1) civil_from_day(day, &y, &m, &d);
    if (day < 1 || y > 2199) {
        char scratch[48];
        std::snprintf(scratch, sizeof scratch, "day %ld", static_cast<long>(day));
        return finish(out, scratch);
    }
    char scratch[48];
    std::snprintf(scratch, sizeof scratch, "%04d-%02d-%02d", y, m, d);
    return finish(out, scratch);
}

char* dump_format_time(int32_t value, char* out) {
    if (value == 0) {
        std::snprintf(out, 16, "-");
        return out;
    }
    if (value < 0 || value > 86400) {
        char scratch[48];
        std::snprintf(scratch, sizeof scratch, "t %ld", static_cast<long>(value));
        return finish(out, scratch);
    }
    int32_t s = value - 1;
    char scratch[48];
    std::snprintf(scratch, sizeof scratch, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return finish(out, scratch);
}
