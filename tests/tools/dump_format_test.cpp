// Day numbers and time values as qrvdump prints them.
#include <gtest/gtest.h>

#include <string>

#include "tools/qrvdump/dumps.h"

namespace {

TEST(DumpFormat, DayNumbersOfTheCalendar) {
    // Day 1 is 1 January 1800 and 0 means no date. The hundred years before 1900 hold 36524 days,
    // with 24 leap days because 1800 is a common year too, so 1900-01-01 is day 36525. The last
    // two rows lie outside the calendar and print as the bare number.
    const struct { int32_t day; const char* text; } rows[] = {
        {0, "-"},
        {1, "1800-01-01"},
        {36525, "1900-01-01"},
        {36584, "1900-03-01"},     // 1900 is a common year
        {36889, "1900-12-31"},
        {36890, "1901-01-01"},
        {37984, "1903-12-31"},
        {69397, "1990-01-01"},
        {73048, "1999-12-31"},
        {73108, "2000-02-29"},     // 2000 is a leap year
        {-5, "day -5"},
        {2147483647, "day 2147483647"},
    };
    for (const auto& r : rows) {
        char buf[16];
        EXPECT_EQ(std::string(dump_format_date(r.day, buf)), r.text) << r.day;
    }
}

// A date and its day number go both ways, the calendar's edges included;
// a date that is no day answers 0.
TEST(DumpFormat, DayNumbersFromDatesAndBack) {
    const struct { int y, m, d; int32_t day; } rows[] = {
        {1800, 1, 1, 1},     {1900, 1, 1, 36525},  {1900, 3, 1, 36584},   {1990, 1, 1, 69397},
        {2000, 2, 29, 73108}, {2199, 12, 31, 146097}, {1900, 2, 29, 0},    {2001, 4, 31, 0},
        {1799, 12, 31, 0},   {2200, 1, 1, 0},      {1990, 13, 1, 0},      {1990, 1, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(dump_day_from_civil(r.y, r.m, r.d), r.day) << r.y << "-" << r.m << "-" << r.d;
        // Zero marks a refused date, so there is no day to turn back.
        if (r.day == 0) continue;
        int y = 0, m = 0, d = 0;
        ASSERT_TRUE(dump_civil_from_day(r.day, &y, &m, &d)) << r.day;
        EXPECT_EQ(y * 10000 + m * 100 + d, r.y * 10000 + r.m * 100 + r.d) << r.day;
    }
    // Steps of 97 days sample 1 to 146097, the 400 Gregorian years from 1800 to 2199, at shifting
    // points of month and year.
    for (int32_t day = 1; day < 146098; day += 97) {
        int y = 0, m = 0, d = 0;
        ASSERT_TRUE(dump_civil_from_day(day, &y, &m, &d));
        EXPECT_EQ(dump_day_from_civil(y, m, d), day);
    }
}

TEST(DumpFormat, TimeValuesAreSecondsPlusOne) {
    // 10:00:00 is 36000 seconds and is stored as 36001, which leaves 0 free for no time. The last
    // value of a day is 86400; 86401 and the negative rows print as the number after "t".
    const struct { int32_t v; const char* text; } rows[] = {
        {0, "-"}, {1, "00:00:00"}, {36001, "10:00:00"}, {39601, "11:00:00"},
        {86400, "23:59:59"}, {86401, "t 86401"}, {-1, "t -1"}, {-2147483647 - 1, "t -2147483648"},
    };
    for (const auto& r : rows) {
        char buf[16];
        EXPECT_EQ(std::string(dump_format_time(r.v, buf)), r.text) << r.v;
    }
}

}  // namespace
