// Day numbers, the purge-date reading and the note-byte protection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "prundex/archive_text.h"
#include "prundex/calendar.h"

#include <cstdint>

namespace {

struct DayCase {
    int year, month, day;
    int32_t number;
};

TEST(Calendar, KnownDayNumbers)
{
    const DayCase cases[] = {
        {0, 1, 1, 36525},    {0, 3, 1, 36584},    {0, 12, 31, 36889},  {1, 1, 1, 36890},
        {3, 12, 31, 37984},  {90, 1, 1, 69397},   {99, 12, 31, 73048}, {100, 1, 1, 73049},
        {100, 2, 29, 73108}, {100, 3, 1, 73109},
    };
    for (const DayCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(date_to_day(c.year, c.month, c.day), c.number);
        date3 d = day_to_date(c.number);
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.month, c.month);
        EXPECT_EQ(d.day, c.day);
    }
}

TEST(Calendar, MissingPartsGiveNoDate)
{
    EXPECT_EQ(date_to_day(90, 0, 5), 0);
    EXPECT_EQ(date_to_day(90, 5, 0), 0);
    date3 d = day_to_date(0);
    EXPECT_EQ(d.year, 0);
    EXPECT_EQ(d.month, 0);
    EXPECT_EQ(d.day, 0);
}

// Regression: day number INT32_MIN overflowed when 1900 was taken off
// (the sanitizer build stops there).  Days outside the calendar give a
// date that maps back to another day number, which the archive writer
// shows as "#" and the number.
TEST(Calendar, DayNumbersAtTheEndsOfTheRangeDoNotOverflow)
{
    const int32_t numbers[] = {INT32_MIN, INT32_MIN + 1, INT32_MIN + 36523, INT32_MIN + 36524, -1, 1, 36524,
                               INT32_MAX - 1, INT32_MAX};
    for (int32_t n : numbers) {
        SCOPED_TRACE(n);
        date3 d = day_to_date(n);
        EXPECT_NE(date_to_day(d), n);
    }
}

TEST(Calendar, LeapDayIsOneBeforeMarchFirst)
{
    EXPECT_EQ(date_to_day(92, 2, 29) + 1, date_to_day(92, 3, 1));
    EXPECT_EQ(date_to_day(0, 2, 28) + 1, date_to_day(0, 3, 1));  // 1900 is common
}

TEST(Calendar, DayToDateInvertsEveryDayFrom1900To2099)
{
    int32_t last = date_to_day(199, 12, 31);
    int32_t expected = 36525;
    for (int32_t n = 36525; n <= last; ++n, ++expected) {
        date3 d = day_to_date(n);
        ASSERT_EQ(date_to_day(d), n) << n;
        ASSERT_GE(d.day, 1);
        ASSERT_LE(d.day, days_in_month(d.month, d.year)) << n;
    }
}

TEST(Calendar, DayOfYearCountsFebruaryOfYearsDivisibleByFour)
{
    EXPECT_EQ(day_of_year(1, 0, 1), 1);
    EXPECT_EQ(day_of_year(3, 0, 1), 61);  // counts 1900 as leap on its own
    EXPECT_EQ(day_of_year(3, 1, 1), 60);
    EXPECT_EQ(day_of_year(12, 92, 31), 366);
}

struct DateText {
    const char *text;
    int rc;
    int year, month, day;  // expected date when rc is 0 (0,0,0: day 0)
};

TEST(ParseDate, Forms)
{
    const DateText cases[] = {
        {"12/31/89", 0, 89, 12, 31},
        {"12-31-89", 0, 89, 12, 31},
        {"123189", 0, 89, 12, 31},
        {"1/5/90", 0, 90, 1, 5},
        {"1/5/1990", 0, 90, 1, 5},  // four-digit year is that year, not 1919
        {"2/29/2000", 0, 100, 2, 29},
        {"12/31/2099", 0, 199, 12, 31},
        {"", 0, 0, 0, 0},
        {"2/29/1900", -1, 0, 0, 0},
        {"2/29/89", -1, 0, 0, 0},
        {"13/1/90", -1, 0, 0, 0},
        {"0/1/90", -1, 0, 0, 0},
        {"4/31/90", -1, 0, 0, 0},
        {"1/0/90", -1, 0, 0, 0},
        {"x/1/90", -1, 0, 0, 0},
        {"1/5/", -1, 0, 0, 0},
        {"1/5/190", -1, 0, 0, 0},
        {"1/5/2100", -1, 0, 0, 0},
        {"1/5/90x", -1, 0, 0, 0},
        {"1/5/19900", -1, 0, 0, 0},
    };
    for (const DateText &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t day = -7;
        EXPECT_EQ(parse_date(c.text, &day), c.rc);
        if (c.rc == 0)
            EXPECT_EQ(day, date_to_day(c.year, c.month, c.day));
        else
            EXPECT_EQ(parse_date_value(c.text), 0);
    }
}

TEST(ProtectNoteBytes, ReplacesTwoAndTwentySixUpToTheNul)
{
    unsigned char text[] = {'A', 2, 26, 'B', 0, 2, 26};
    protect_note_bytes(text, 7);
    const unsigned char want[] = {'A', 130, 154, 'B', 0, 2, 26};
    EXPECT_EQ(0, memcmp(text, want, sizeof want));
}

}  // namespace

// A two-digit year typed on the command line today means this century for
// 00-68 (POSIX %y); "01/01/26" used to be 1926 and purged nothing.  Archive
// values keep 19YY: their writer used MM/DD/YY only for 1900-1999.
TEST(ParseDate, TwoDigitYearsOnTheCommandLine)
{
    struct YearCase {
        const char *text;
        int posix_year;  // since 1900
        int archive_year;
    };
    const YearCase cases[] = {
        {"01/01/26", 126, 26}, {"12/31/68", 168, 68}, {"12/31/69", 69, 69}, {"12/31/99", 99, 99},
        {"1/5/00", 100, 0},    {"1/5/0", 100, 0},     {"1/5/9", 109, 9},    {"2/29/00", 100, -1},
        {"1/5/1926", 26, 26},  {"1/5/2026", 126, 126},
    };
    for (const YearCase &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t day = -7;
        const char *slash = strrchr(c.text, '/');
        int month = atoi(c.text), mday = atoi(strchr(c.text, '/') + 1);
        ASSERT_NE(slash, nullptr);
        ASSERT_EQ(parse_date(c.text, &day, YEARS_POSIX), 0);
        EXPECT_EQ(day, date_to_day(c.posix_year, month, mday));
        if (c.archive_year < 0) {
            EXPECT_EQ(parse_date(c.text, &day, YEARS_19YY), -1);  // 1900 had no 29 February
        } else {
            ASSERT_EQ(parse_date(c.text, &day), 0);
            EXPECT_EQ(day, date_to_day(c.archive_year, month, mday));
        }
    }
}

// Day numbers read from a damaged or foreign record: no date, written as
// "#<number>" in an archive, and never an overflow (INT_MIN once did).
TEST(Calendar, DayNumbersOutsideTheCalendarAreNoDate)
{
    const int32_t last = date_to_day(255, 12, 31);
    for (int32_t n : {INT32_MIN, INT32_MIN + 1, -1, 1, 36524, last + 1, INT32_MAX}) {
        date3 d = day_to_date(n);
        EXPECT_EQ(d.month, 0) << n;
        EXPECT_EQ(d.day, 0) << n;
        EXPECT_EQ(format_date(n), "#" + std::to_string(n)) << n;
    }
    date3 d = day_to_date(last);
    EXPECT_EQ(d.year, 255);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 31);
}
