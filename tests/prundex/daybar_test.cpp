// The bar-graph file: window, slot codes, markers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "prundex/daybar.h"
#include "prundex/fields.h"

namespace {

using namespace prundex;

date3 d3(int y, int m, int d)
{
    date3 r;
    r.year = static_cast<uint8_t>(y - 1900);
    r.month = static_cast<uint8_t>(m);
    r.day = static_cast<uint8_t>(d);
    return r;
}

TEST(DaybarWindow, FromLastMonthToThisMonthNextYear)
{
    const struct {
        date3 today, start, end;
    } cases[] = {
        {d3(1990, 1, 15), d3(1989, 12, 1), d3(1991, 1, 31)},
        {d3(1991, 3, 20), d3(1991, 2, 1), d3(1992, 3, 31)},
        {d3(1991, 2, 10), d3(1991, 1, 1), d3(1992, 2, 28)},  // next year is leap: still 28
        {d3(2026, 12, 22), d3(2026, 11, 1), d3(2027, 12, 31)},
    };
    for (const auto &c : cases) {
        daybar_window w = daybar_window_for(c.today);
        EXPECT_EQ(date_to_day(w.start), date_to_day(c.start));
        EXPECT_EQ(date_to_day(w.end), date_to_day(c.end));
    }
}

TEST(DaybarFile, EmptyImageHeader)
{
    std::vector<unsigned char> img(DAYBAR_BYTES);
    daybar_empty(img.data(), daybar_window_for(d3(1990, 1, 15)));
    EXPECT_EQ(DAYBAR_BYTES, 33308);
    const unsigned char head[8] = {0xff, 0xff, 89, 12, 1, 91, 1, 31};
    EXPECT_EQ(0, memcmp(img.data(), head, 8));
    EXPECT_EQ(img[8], ' ');
    EXPECT_EQ(img[8 + 74 * 449], ' ');
    EXPECT_EQ(img[9], 0);
}

struct occ_rec {
    unsigned char b[94] = {};
    occ_rec(int32_t date, int32_t start, int32_t end, char bar_char, bool bar = true)
    {
        b[0] = bar ? 1 : 0;
        put32(b + 2, date);
        put32(b + 6, start);
        put32(b + 12, end);
        b[84] = static_cast<unsigned char>(bar_char);
    }
};

class DaybarMark : public testing::Test {
protected:
    std::vector<unsigned char> img = std::vector<unsigned char>(DAYBAR_BYTES);
    daybar_window w = daybar_window_for(d3(1990, 1, 15));
    int32_t day0 = date_to_day(w.start);
    void SetUp() override { daybar_empty(img.data(), w); }
    unsigned char *rec(int i) { return img.data() + 8 + 74 * i; }
};

TEST_F(DaybarMark, TenToElevenSetsCodeOneInAllTwelveSlots)
{
    mark_occurrence(img.data(), w, occ_rec(day0 + 3, 36001, 39601, 'o').b);
    EXPECT_EQ(rec(3)[32], 85);
    EXPECT_EQ(rec(3)[33], 85);
    EXPECT_EQ(rec(3)[34], 85);
    EXPECT_EQ(rec(3)[31], 0);
    EXPECT_EQ(rec(3)[35], 0);
    EXPECT_EQ(rec(3)[0], 'o');
}

TEST_F(DaybarMark, SlotsKeepTheLargestCode)
{
    mark_occurrence(img.data(), w, occ_rec(day0, 36001, 36301, 'x').b);  // code 3
    mark_occurrence(img.data(), w, occ_rec(day0, 36001, 36301, 't').b);  // code 2
    EXPECT_EQ(rec(0)[32] & 3, 3);
}

TEST_F(DaybarMark, MarkerPrecedence)
{
    mark_occurrence(img.data(), w, occ_rec(day0 + 1, 36001, 36301, 'o').b);
    mark_occurrence(img.data(), w, occ_rec(day0 + 1, 36001, 36301, 't').b);
    EXPECT_EQ(rec(1)[0], 'o');  // "t" does not replace "o"
    mark_occurrence(img.data(), w, occ_rec(day0 + 1, 36001, 36301, '*').b);
    EXPECT_EQ(rec(1)[0], '*');
    mark_occurrence(img.data(), w, occ_rec(day0 + 2, 36001, 36301, 'x').b);
    EXPECT_EQ(rec(2)[0], ' ');  // not in the list
    mark_occurrence(img.data(), w, occ_rec(day0 + 2, 36001, 36301, DAYBAR_USER_MARKER).b);
    EXPECT_EQ(rec(2)[0], DAYBAR_USER_MARKER);
}

TEST_F(DaybarMark, NoTimesMarksOnlyTheDay)
{
    mark_occurrence(img.data(), w, occ_rec(day0 + 5, 0, 0, '*').b);
    EXPECT_EQ(rec(5)[0], '*');
    for (int b = 2; b < 74; ++b)
        ASSERT_EQ(rec(5)[b], 0);
}

TEST_F(DaybarMark, StartEqualToEndMarksItsSlot)
{
    mark_occurrence(img.data(), w, occ_rec(day0 + 6, 45001, 45001, 't').b);  // 12:30
    // 12:30 is quarter 2 of hour 12, third 0: byte 2 + 36, bits 4-5.
    EXPECT_EQ(rec(6)[38], 2 << 4);
}

TEST_F(DaybarMark, OutsideTheWindowOrWithoutBarFlagNothing)
{
    std::vector<unsigned char> before = img;
    mark_occurrence(img.data(), w, occ_rec(day0 - 1, 36001, 39601, 'o').b);
    mark_occurrence(img.data(), w, occ_rec(date_to_day(w.end) + 1, 36001, 39601, 'o').b);
    mark_occurrence(img.data(), w, occ_rec(day0, 36001, 39601, 'o', false).b);
    mark_occurrence(img.data(), w, occ_rec(day0, 0, 39601, ' ').b);
    EXPECT_EQ(img, before);
}

TEST_F(DaybarMark, TimesPastMidnightStayInsideTheRecord)
{
    mark_occurrence(img.data(), w, occ_rec(day0, 86000, 2000000000, 'o').b);
    EXPECT_EQ(rec(1)[0], ' ');
    EXPECT_EQ(rec(1)[2], 0);
    EXPECT_NE(rec(0)[2 + 3 * 23 + 2], 0);
}

}  // namespace
