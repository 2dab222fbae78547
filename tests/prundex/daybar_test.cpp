// The bar-graph file: window, slot codes, markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "prundex/daybar.h"
#include "prundex/fields.h"

namespace {

using namespace prundex;

// Checks the bar-graph image: an 8-byte header holding the window, then 74-byte records, one for
// each day from the window's start. daybar_window_for chooses the days, daybar_empty must lay out
// the image first, and mark_occurrence then adds one occurrence at a time. Byte 0 of a record is
// the day's marker. From byte 2 on, each hour has three bytes, one for each five-minute third of a
// quarter, and each byte holds a two-bit code for each of the four quarters.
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
    // The header and 450 records: 8 + 74 * 450 = 33308. The last record is therefore number 449.
    EXPECT_EQ(DAYBAR_BYTES, 33308);
    const unsigned char head[8] = {0xff, 0xff, 89, 12, 1, 91, 1, 31};
    EXPECT_EQ(0, memcmp(img.data(), head, 8));
    EXPECT_EQ(img[8], ' ');
    EXPECT_EQ(img[8 + 74 * 449], ' ');
    EXPECT_EQ(img[9], 0);
}

// Builds the bytes of an occurrence at the offsets mark_occurrence reads: bar flag, date, start,
// end and bar character. Times are seconds since midnight plus one, with 0 for none, and the
// remaining bytes stay zero.
struct occ_rec {
    unsigned char b[94] = {};
    occ_rec(int32_t date, int32_t start, int32_t end, char bar_char, bool bar = true)
    {
        b[0] = bar ? 1 : 0;
        le_put32(b + 2, date);
        le_put32(b + 6, start);
        le_put32(b + 12, end);
        b[84] = static_cast<unsigned char>(bar_char);
    }
};

// Gives each test a fresh, empty image. Members are initialised in the order declared, so w must
// stay above day0, which is computed from it.
class DaybarMark : public testing::Test {
protected:
    std::vector<unsigned char> img = std::vector<unsigned char>(DAYBAR_BYTES);
    daybar_window w = daybar_window_for(d3(1990, 1, 15));
    int32_t day0 = date_to_day(w.start);
    void SetUp() override { daybar_empty(img.data(), w); }
    unsigned char *rec(int i) { return img.data() + 8 + 74 * i; }
};

// 36001 is 10:00 and 39601 is 11:00. Hour 10 starts at byte 2 + 3 * 10 = 32, and code 1 in all
// four bit pairs is 1 + 4 + 16 + 64 = 85. The end is exclusive, so byte 35, the start of hour 11,
// stays 0.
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

// The marker has its own ranking, apart from the slot codes: "t" has the higher slot code, 2
// against 1 for "o", yet "o" wins as marker.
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
    // The copy of the whole image catches a stray write to any byte. The day after the window
    // would be record 427, still inside the 450, so only this comparison would show it. The day
    // before would be record -1, which begins 66 bytes before the image.
    std::vector<unsigned char> before = img;
    mark_occurrence(img.data(), w, occ_rec(day0 - 1, 36001, 39601, 'o').b);
    mark_occurrence(img.data(), w, occ_rec(date_to_day(w.end) + 1, 36001, 39601, 'o').b);
    mark_occurrence(img.data(), w, occ_rec(day0, 36001, 39601, 'o', false).b);
    mark_occurrence(img.data(), w, occ_rec(day0, 0, 39601, ' ').b);
    EXPECT_EQ(img, before);
}

// The end is cut at midnight, or the slots would run on into the next day's record and past the
// image. 86000 is 23:53:19, so the slots at 23:50 and 23:55 are marked; the latter lies in byte
// 73, the last of the record.
TEST_F(DaybarMark, TimesPastMidnightStayInsideTheRecord)
{
    mark_occurrence(img.data(), w, occ_rec(day0, 86000, 2000000000, 'o').b);
    EXPECT_EQ(rec(1)[0], ' ');
    EXPECT_EQ(rec(1)[2], 0);
    EXPECT_NE(rec(0)[2 + 3 * 23 + 2], 0);
}

TEST_F(DaybarMark, UnalignedStartRoundsDownToItsSlot)
{
    // Slots are counted in steps of 300 from the rounded start while below the end. From 36000
    // that gives 36000 and 36300, both below 36301, hence two slots; 36150 rounds down to 10:00
    // and gives one, as the next step is 10:05, the end itself.
    const struct {
        int32_t start, end;
        int slots;  // five-minute slots of hour 10 marked from 10:00 on
    } cases[] = {
        {36299, 36400, 2},  // 10:04:58 to 10:06:39: the 10:00 and 10:05 slots
        {36150, 36301, 1},  // 10:02:29 to 10:05: the 10:00 slot only
        {36000, 36301, 2},  // a multiple of 300 stays as it is
        {36000, 36300, 1},
        {36301, 36302, 1},  // 10:05 for a second
    };
    for (const auto &c : cases) {
        // Codes only rise, so the image must be emptied by hand between cases.
        SetUp();
        mark_occurrence(img.data(), w, occ_rec(day0, c.start, c.end, 'x').b);
        int first = c.start >= 36300 && c.start < 36600 ? 1 : 0;
        for (int slot = 0; slot < 12; ++slot) {
            int q = slot / 3, k = slot % 3;
            int code = (rec(0)[2 + 3 * 10 + k] >> (2 * q)) & 3;
            bool marked = slot >= first && slot < first + c.slots;
            EXPECT_EQ(code, marked ? 3 : 0) << c.start << "-" << c.end << " slot " << slot;
        }
        // 36000 is strictly 9:59:59, but it counts as 10:00: byte 31, which holds the 9:55 slot,
        // must stay 0.
        EXPECT_EQ(rec(0)[2 + 3 * 9 + 2], 0) << c.start;
    }
}

TEST_F(DaybarMark, ACodeOnlyRisesAndLeavesTheOtherBitPairs)
{
    // 10:05 is quarter 0, third 1 (byte 33, bits 0-1); 10:20 quarter 1,
    // third 1 (byte 33, bits 2-3).
    mark_occurrence(img.data(), w, occ_rec(day0, 36301, 36601, 'u').b);  // code 1
    mark_occurrence(img.data(), w, occ_rec(day0, 37201, 37501, 'x').b);  // code 3
    EXPECT_EQ(rec(0)[33], 1 | 3 << 2);
    mark_occurrence(img.data(), w, occ_rec(day0, 36301, 36601, 't').b);  // 2 > 1
    EXPECT_EQ(rec(0)[33], 2 | 3 << 2);
    mark_occurrence(img.data(), w, occ_rec(day0, 37201, 37501, 'o').b);  // 1 < 3
    EXPECT_EQ(rec(0)[33], 2 | 3 << 2);
    mark_occurrence(img.data(), w, occ_rec(day0, 36301, 36601, ' ').b);  // a space is code 3
    EXPECT_EQ(rec(0)[33], 3 | 3 << 2);
}

TEST_F(DaybarMark, MarkerTakesTheLaterCharacterOfTheList)
{
    // Lowest first; 0 and bytes above 127 count as a space, anything else
    // never becomes the marker.
    const unsigned char list[] = {' ', 't', DAYBAR_USER_MARKER, 'o', '*'};
    const unsigned char others[] = {0, 0x80 | '*', 0xff, 'x', 'T', 'O'};
    // Each pair gets a day of its own, so no marker carries over from an earlier pair. The 61 days
    // used fit within the window's 427.
    int i = 0;
    for (unsigned char a : list) {
        for (unsigned char b : list) {
            mark_occurrence(img.data(), w, occ_rec(day0 + i, 0, 0, static_cast<char>(a)).b);
            mark_occurrence(img.data(), w, occ_rec(day0 + i, 0, 0, static_cast<char>(b)).b);
            // The position in the list is the rank, so the later pointer is the expected marker.
            const unsigned char *pa = std::find(list, list + 5, a), *pb = std::find(list, list + 5, b);
            EXPECT_EQ(rec(i)[0], pa > pb ? a : b) << a << " then " << b;
            ++i;
        }
        for (unsigned char b : others) {
            mark_occurrence(img.data(), w, occ_rec(day0 + i, 0, 0, static_cast<char>(a)).b);
            mark_occurrence(img.data(), w, occ_rec(day0 + i, 0, 0, static_cast<char>(b)).b);
            EXPECT_EQ(rec(i)[0], a) << a << " then " << int(b);
            ++i;
        }
    }
    for (unsigned char b : others) {
        mark_occurrence(img.data(), w, occ_rec(day0 + i, 36001, 36301, static_cast<char>(b)).b);
        EXPECT_EQ(rec(i)[0], ' ') << int(b);
        EXPECT_EQ(rec(i)[32] & 3, 3) << int(b);  // but its slot is marked
        ++i;
    }
}

TEST_F(DaybarMark, NoStartOrNoDateWithASpaceMarksNothing)
{
    std::vector<unsigned char> before = img;
    mark_occurrence(img.data(), w, occ_rec(day0, 0, 0, ' ').b);
    EXPECT_EQ(img, before);
    // A start without an end marks no slot; the marker still counts.
    mark_occurrence(img.data(), w, occ_rec(day0 + 1, 36001, 0, 'o').b);
    EXPECT_EQ(rec(1)[0], 'o');
    for (int b = 2; b < 74; ++b)
        ASSERT_EQ(rec(1)[b], 0);
    // The last day of the window is inside it.
    mark_occurrence(img.data(), w, occ_rec(date_to_day(w.end), 0, 0, '*').b);
    EXPECT_EQ(rec(date_to_day(w.end) - day0)[0], '*');
}

}  // namespace
