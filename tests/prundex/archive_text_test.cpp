// Archive lines: value texts, quoting, layouts, and reading them back.
#include <gtest/gtest.h>

#include <cstring>

#include "prundex/archive_text.h"
#include "prundex/calendar.h"

namespace {

// Checks the text form of archived records in both directions. Going out, a field's bytes become
// text, the text becomes an element with its separator, and the elements become a line; coming
// back, next_token splits the line and parse_value stores each text in a record. The tests place
// bytes by hand in little-endian records, so a descriptor's offset and element length must match
// what was placed there.
pfield field(const char *name, int type, int offset, int elem_len, int count = 1)
{
    pfield f;
    f.name = name;
    f.type = type;
    f.offset = offset;
    f.elem_len = elem_len;
    f.count = count;
    f.length = elem_len * count;
    return f;
}

// A time is stored as seconds since midnight plus one, which leaves 0 free for no time: 12:30:00
// is 12 * 3600 + 30 * 60 + 1 = 45001, and midnight is 1. Zero and negative times give empty text,
// and so does a long of 0.
TEST(FormatValue, TimesAndLongs)
{
    EXPECT_EQ(format_time(1), "00:00:00");
    EXPECT_EQ(format_time(45001), "12:30:00");
    EXPECT_EQ(format_time(45046), "12:30:45");
    EXPECT_EQ(format_time(0), "");
    EXPECT_EQ(format_time(-5), "");
    EXPECT_EQ(format_long(1250), "1250");
    EXPECT_EQ(format_long(-7), "-7");
    EXPECT_EQ(format_long(0), "");
    EXPECT_EQ(format_long(999999999), "999999999");
    EXPECT_EQ(format_long(-999999999), "-999999999");
    // Archives restore what they hold: no value is capped.
    EXPECT_EQ(format_long(1000000000), "1000000000");
    EXPECT_EQ(format_long(INT32_MAX), "2147483647");
    EXPECT_EQ(format_long(-1000000000), "-1000000000");
    EXPECT_EQ(format_long(INT32_MIN), "-2147483648");
}

// Every 32-bit value of a type-9 field comes back from its archive text.
TEST(FormatValue, EveryLongReadsBack)
{
    const pfield l = field("l", FT_LONG, 0, 4);
    for (int32_t v : {0, 1, -1, 999999999, -999999999, 1000000000, -1000000000, 1999999999,
                      INT32_MAX, INT32_MIN, INT32_MIN + 1}) {
        unsigned char rec[4], back[4] = {};
        le_put32(rec, v);
        parse_value(l, back, format_value(l, rec));
        EXPECT_EQ(le_get32(back), v) << format_value(l, rec);
    }
}

TEST(FormatValue, DatesKeepTwoDigitYearsBefore2000AndFourAfter)
{
    EXPECT_EQ(format_date(0), "");
    EXPECT_EQ(format_date(date_to_day(90, 1, 5)), "01/05/90");
    // Years count from 1900, so year 0 is written as 00; 2000 is year 100 and needs four digits to
    // read back as a different date.
    EXPECT_EQ(format_date(date_to_day(0, 1, 1)), "01/01/00");
    EXPECT_EQ(format_date(date_to_day(100, 1, 1)), "01/01/2000");
    EXPECT_EQ(format_date(date_to_day(126, 12, 22)), "12/22/2026");
    EXPECT_EQ(format_date(100), "#100");  // before 1900: no calendar form
    EXPECT_EQ(format_date(INT32_MIN), "#-2147483648");
    EXPECT_EQ(format_date(INT32_MAX), "#2147483647");
}

TEST(FormatValue, ByType)
{
    unsigned char rec[64] = {};
    rec[0] = 'Q';
    le_put16(rec + 2, -12);
    le_put32(rec + 4, 70000);  // type-2 field of element length 4
    rec[8] = 1;
    memcpy(rec + 10, "Lunch", 6);
    rec[20] = 0xAB;
    rec[21] = 0x01;
    EXPECT_EQ(format_value(field("c", FT_CHAR, 0, 1), rec), "Q");
    EXPECT_EQ(format_value(field("c", FT_CHAR, 1, 1), rec), "");
    EXPECT_EQ(format_value(field("i", FT_INT, 2, 2), rec), "-12");
    EXPECT_EQ(format_value(field("i", FT_INT, 4, 4), rec), "70000");
    EXPECT_EQ(format_value(field("f", FT_FLAG, 8, 1), rec), "y");
    EXPECT_EQ(format_value(field("f", FT_FLAG, 9, 1), rec), "n");
    EXPECT_EQ(format_value(field("t", FT_TEXT, 10, 10), rec), "Lunch");
    // Type 11 is written as bytes in hex, two upper-case digits each, in record order: 0xAB 0x01
    // gives AB01.
    EXPECT_EQ(format_value(field("u", 11, 20, 2), rec), "AB01");
}

// The element length is the only bound when no NUL is stored: reading on to a NUL would take in
// efgh and then run past the record.
TEST(FormatValue, FullTextFieldWithoutNulStaysWithinTheField)
{
    unsigned char rec[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_EQ(format_value(field("t", FT_TEXT, 0, 4), rec), "abcd");
}

struct ElementCase {
    const char *value;
    char sep;
    bool ok;
    const char *written;
};

// A value is quoted when it contains the separator or begins with a quote. Quotes inside are not
// doubled, because the reader closes a quoted element at a quote followed by the separator and
// takes other quotes as text. That pair inside a value would close it early: a",b would read back
// as a, so it is refused. A line break is refused too, since CR LF ends the record's line.
TEST(AppendElement, QuotesOnlyWhatTheReaderNeeds)
{
    const ElementCase cases[] = {
        {"Lunch", ',', true, "Lunch,"},
        {"Lunch, team", ',', true, "\"Lunch, team\","},
        {"Lunch, team", '^', true, "Lunch, team^"},
        {"say \"hi\"", ',', true, "say \"hi\","},      // quote inside, no separator
        {"\"hi\"", ',', true, "\"\"hi\"\","},            // begins with a quote
        {"a,\"b", ',', true, "\"a,\"b\","},
        {"a\",b", ',', false, ""},                       // quote then separator
        {"line\r\nbreak", ',', false, ""},
        {"", ',', true, ","},
    };
    for (const ElementCase &c : cases) {
        SCOPED_TRACE(c.value);
        std::string line;
        EXPECT_EQ(append_element(line, c.value, c.sep), c.ok);
        EXPECT_EQ(line, c.written);
    }
}

TEST(AppendElement, EveryWritableValueReadsBack)
{
    const char *values[] = {"plain", "a,b", "\"", "\"\"", "x\"", "\"start", "end\"", "a\"b,c",
                            ",", ",,", "\",", "q\"\"q", "", "^"};
    for (char sep : {',', '^'}) {
        for (const char *v : values) {
            SCOPED_TRACE(testing::Message() << sep << " [" << v << "]");
            std::string line;
            if (!append_element(line, v, sep))
                continue;
            // The second element shows that the reader also leaves pos just past the first
            // separator, not merely that the first text is right.
            ASSERT_TRUE(append_element(line, "next", sep));
            size_t pos = 0;
            std::string got;
            ASSERT_TRUE(next_token(line, &pos, sep, &got));
            EXPECT_EQ(got, v);
            ASSERT_TRUE(next_token(line, &pos, sep, &got));
            EXPECT_EQ(got, "next");
        }
    }
}

// The ASC layout puts commas between elements and none after the last. The PUL layout closes each
// element with ^, and its record line, unlike its header, ends with an extra 1. Both end in CR LF.
TEST(ArchiveLines, AsciiAndPullLayouts)
{
    field_list fields = {field("name", FT_TEXT, 0, 20), field("date", FT_DATE, 20, 4),
                         field("amount", FT_LONG, 24, 4)};
    unsigned char rec[32] = {};
    memcpy(rec, "Lunch", 5);
    le_put32(rec + 20, date_to_day(90, 1, 5));
    le_put32(rec + 24, 1250);
    std::string line;
    archive_layout asc = layout_for('A');
    EXPECT_EQ(asc.ext, ".ASC");
    EXPECT_EQ(archive_header_line(fields, asc), "name,date,amount\r\n");
    ASSERT_TRUE(archive_record_line(fields, rec, asc, &line, nullptr));
    EXPECT_EQ(line, "Lunch,01/05/90,1250\r\n");
    archive_layout pul = layout_for('P');
    EXPECT_EQ(pul.ext, ".PUL");
    EXPECT_EQ(archive_header_line(fields, pul), "name^date^amount^\r\n");
    ASSERT_TRUE(archive_record_line(fields, rec, pul, &line, nullptr));
    EXPECT_EQ(line, "Lunch^01/05/90^1250^1\r\n");
    archive_layout other = layout_for('X');
    EXPECT_EQ(other.ext, "");
    EXPECT_EQ(other.separator, ',');
}

// Day 0 has empty text, but its separator stays, so the flag keeps its place as the third element.
TEST(ArchiveLines, EmptyDateInTheMiddleGivesTwoSeparators)
{
    field_list fields = {field("a", FT_TEXT, 0, 4), field("d", FT_DATE, 4, 4), field("f", FT_FLAG, 8, 1)};
    unsigned char rec[12] = {'x'};
    std::string line;
    ASSERT_TRUE(archive_record_line(fields, rec, layout_for('A'), &line, nullptr));
    EXPECT_EQ(line, "x,,n\r\n");
}

TEST(ArchiveLines, UnwritableValueNamesItsField)
{
    field_list fields = {field("a", FT_TEXT, 0, 8), field("b", FT_TEXT, 8, 8)};
    unsigned char rec[16] = {};
    // A quote followed by a comma cannot be written in the comma layout. Field a is empty and
    // writable, so the name reported must be that of the second field.
    memcpy(rec + 8, "x\",y", 4);
    std::string line, bad;
    EXPECT_FALSE(archive_record_line(fields, rec, layout_for('A'), &line, &bad));
    EXPECT_EQ(bad, "b");
}

struct TokenCase {
    const char *line;
    char sep;
    std::vector<std::string> values;
};

// A separator closes an element rather than opening another: a,b, gives two values and no empty
// third, while a,,c keeps its empty middle. Hence an empty last field of a comma line gives no
// token at all. An opening quote that is never closed takes the rest of the line.
TEST(NextToken, Rules)
{
    const TokenCase cases[] = {
        {"a,b,c", ',', {"a", "b", "c"}},
        {"a,,c", ',', {"a", "", "c"}},
        {"a,b,", ',', {"a", "b"}},
        {"\"Lunch, team\",x", ',', {"Lunch, team", "x"}},
        {"\"say \"hi\" now\",x", ',', {"say \"hi\" now", "x"}},
        {"\"open, to the end", ',', {"open, to the end"}},
        {"name^date^", '^', {"name", "date"}},
        {"Lunch, team^x^1", '^', {"Lunch, team", "x", "1"}},
        {"", ',', {}},
    };
    for (const TokenCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        size_t pos = 0;
        std::string v;
        std::vector<std::string> got;
        while (next_token(line, &pos, c.sep, &v))
            got.push_back(v);
        EXPECT_EQ(got, c.values);
    }
}

TEST(NextToken, LongValuesAreReadWhole)
{
    std::string big(5000, 'z');
    std::string line = big + "," + big;
    size_t pos = 0;
    std::string v;
    ASSERT_TRUE(next_token(line, &pos, ',', &v));
    EXPECT_EQ(v, big);
    ASSERT_TRUE(next_token(line, &pos, ',', &v));
    EXPECT_EQ(v, big);
}

// In these forms any text that is not empty gives at least 1, so 0 keeps meaning no time. Minutes
// count only when seconds follow, and an hour needs a colon after it: 12 alone gives 1, but 12:30
// gives 12 * 3600 + 1 = 43201. A three-digit hour counts as zero.
TEST(ParseTime, Forms)
{
    EXPECT_EQ(parse_time(""), 0);
    EXPECT_EQ(parse_time("12:30:45"), 45046);
    EXPECT_EQ(parse_time("12:30"), 43201);  // minutes ignored without seconds
    EXPECT_EQ(parse_time("12"), 1);
    EXPECT_EQ(parse_time("00:00:00"), 1);
    EXPECT_EQ(parse_time("123:00:00"), 1);
    EXPECT_EQ(parse_time("1:2:3"), 3600 + 120 + 3 + 1);
}

TEST(ParseValue, ByTypeIntoAZeroedRecord)
{
    unsigned char rec[64] = {};
    parse_value(field("c", FT_CHAR, 0, 1), rec, "Qx");
    parse_value(field("i", FT_INT, 2, 2), rec, "-12");
    parse_value(field("l", FT_INT, 4, 4), rec, "+70000");
    parse_value(field("d", FT_DATE, 8, 4), rec, "01/05/90");
    parse_value(field("f", FT_FLAG, 12, 1), rec, "Y");
    parse_value(field("t", FT_TEXT, 13, 4), rec, "abcdefgh");
    parse_value(field("m", FT_TIME, 20, 4), rec, "12:30:45");
    parse_value(field("n", FT_LONG, 24, 4), rec, "-7");
    parse_value(field("u", 12, 28, 2), rec, "ab01");
    parse_value(field("e", FT_DATE, 32, 4), rec, "02/30/90");
    EXPECT_EQ(rec[0], 'Q');
    EXPECT_EQ(le_get16(rec + 2), -12);
    EXPECT_EQ(le_get32(rec + 4), 70000);
    EXPECT_EQ(le_get32(rec + 8), date_to_day(90, 1, 5));
    EXPECT_EQ(rec[12], 1);
    EXPECT_EQ(0, memcmp(rec + 13, "abcd", 4));
    EXPECT_EQ(rec[17], 0);  // cut to the field
    EXPECT_EQ(le_get32(rec + 20), 45046);
    EXPECT_EQ(le_get32(rec + 24), -7);
    EXPECT_EQ(rec[28], 0xAB);
    EXPECT_EQ(rec[29], 0x01);
    EXPECT_EQ(le_get32(rec + 32), 0);  // not a date
}

// Whatever the writer writes, the reader gives back the same bytes.
TEST(ArchiveLines, RecordRoundTripsForEveryType)
{
    // Bytes 1, 41 and 63 belong to no field. They are zero in both records, which the comparison
    // of all 64 bytes relies on; a value placed there would be lost in the text.
    field_list fields = {
        field("c", FT_CHAR, 0, 1),   field("i", FT_INT, 2, 2),    field("i4", FT_INT, 4, 4),
        field("f", FT_FLOAT, 8, 4),  field("d", FT_DOUBLE, 12, 8), field("dt", FT_DATE, 20, 4),
        field("dt2", FT_DATE, 24, 4), field("fl", FT_FLAG, 28, 1),  field("t", FT_TEXT, 29, 12),
        field("tm", FT_TIME, 42, 4), field("l", FT_LONG, 46, 4),   field("u", 12, 50, 3),
        field("t2", FT_TEXT, 53, 10),
    };
    unsigned char rec[64] = {};
    rec[0] = ',';
    le_put16(rec + 2, -30000);
    le_put32(rec + 4, -2000000000);
    // The comparison is by bytes, so the text of a float or double must carry enough digits to
    // give back the very same bits.
    float f = 3.14159f;
    memcpy(rec + 8, &f, 4);
    double d = -1234.5678901234;
    memcpy(rec + 12, &d, 8);
    le_put32(rec + 20, date_to_day(89, 12, 31));
    le_put32(rec + 24, date_to_day(126, 2, 28));
    rec[28] = 1;
    // Eleven bytes in a field of twelve. The text begins with a quote and holds a comma, yet no
    // quote is followed directly by a comma, so it can be written in either layout.
    memcpy(rec + 29, "\"quoted\" ,x", 11);
    le_put32(rec + 42, 45046);
    le_put32(rec + 46, 123456789);
    rec[50] = 0;
    rec[51] = 0xFF;
    rec[52] = 0x10;
    memcpy(rec + 53, "a^b", 3);
    for (char fmt : {'A', 'P'}) {
        SCOPED_TRACE(fmt);
        archive_layout lay = layout_for(fmt);
        std::string line;
        ASSERT_TRUE(archive_record_line(fields, rec, lay, &line, nullptr));
        // Takes off the closing CR LF, which belongs to the line and not to its last value.
        line.resize(line.size() - 2);
        unsigned char back[64] = {};
        size_t pos = 0;
        std::string v;
        for (const pfield &fd : fields) {
            ASSERT_TRUE(next_token(line, &pos, lay.separator, &v)) << fd.name;
            parse_value(fd, back, v);
        }
        EXPECT_EQ(0, memcmp(rec, back, sizeof rec)) << line;
    }
}

}  // namespace
