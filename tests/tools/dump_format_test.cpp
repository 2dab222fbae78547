// Day numbers and time values as qrvdump prints them.
#include <gtest/gtest.h>

#include <string>

#include "tools/qrvdump/dumps.h"

namespace {

TEST(DumpFormat, DayNumbersOfTheCalendar) {
    // Day 1 is the first day, so 1900-01-01 is 1 + 100 * 365 + 24 leap days = 36525. Zero prints
    // as a dash, and the negative and far-off rows fall back to the raw number.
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

TEST(DumpFormat, TimeValuesAreSecondsPlusOne) {
    // The value 39601 stands for 39600 seconds, 11 * 3600, after midnight. That leaves 0 free to
    // mean no time, and makes 86400 the last value of a day.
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
