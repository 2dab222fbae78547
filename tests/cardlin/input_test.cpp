// The loader's input side: options, decoding into code page 437, the two
// record readers (the loader's own line rules and --csv), and the line
// lists of the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"

namespace {

using V = std::vector<std::string>;

// Each row becomes one command line, parsed by a single parse_options call. Rows that stop after
// the code are the refused ones: the remaining members take their defaults and are not compared.
TEST(ParseOptions, OptionsComeFirstAndUnknownOnesAreRefused) {
    const struct {
        V args;
        int code;
        // An index into argv, where 0 is the program name, so {"in.csv", "dir"} gives 1. A "--" is
        // used up as an option: in {"--reject=r.csv", "--", "--csv", "dir"} the index is 3, and
        // "--csv" stays an argument. With options alone, as in {"--encoding=cp437"}, it equals
        // argc, here 2.
        int first_positional = 0;  // the rest is checked when code is 0
        bool csv = false, dry_run = false, match_name = false, strict = false, quiet = false;
        input_encoding encoding = ENCODING_AUTO;
        std::string reject = "";
        // Last, and with a default, so that just the row that needs it has to name it. That row
        // also shows that parsing goes on after --version, since the --csv behind it still takes
        // effect.
        bool version = false;
    } rows[] = {
        {{"in.csv", "dir"}, 0, 1, false, false, false, false, false, ENCODING_AUTO, ""},
        {{"--csv", "--dry-run", "in.csv", "dir"}, 0, 3, true, true, false, false, false, ENCODING_AUTO, ""},
        {{"--match-name", "--strict", "--quiet", "in.csv"}, 0, 4, false, false, true, true, true, ENCODING_AUTO, ""},
        {{"--encoding", "latin-1", "in.csv"}, 0, 3, false, false, false, false, false, ENCODING_LATIN1, ""},
        {{"--encoding=UTF-8", "in.csv"}, 0, 2, false, false, false, false, false, ENCODING_UTF8, ""},
        {{"--encoding=cp437"}, 0, 2, false, false, false, false, false, ENCODING_CP437, ""},
        {{"--reject", "bad.csv", "in.csv"}, 0, 3, false, false, false, false, false, ENCODING_AUTO, "bad.csv"},
        {{"--reject=r.csv", "--", "--csv", "dir"}, 0, 3, false, false, false, false, false, ENCODING_AUTO, "r.csv"},
        // After the first positional argument everything is positional.
        {{"in.csv", "--csv"}, 0, 1, false, false, false, false, false, ENCODING_AUTO, ""},
        {{"-", "dir"}, 0, 1, false, false, false, false, false, ENCODING_AUTO, ""},
        {{"--version", "--csv"}, 0, 3, true, false, false, false, false, ENCODING_AUTO, "", true},
        {{"--bogus", "in.csv"}, CARDLIN_USAGE},
        {{"-x"}, CARDLIN_USAGE},
        {{"--csvx"}, CARDLIN_USAGE},
        {{"--encoding"}, CARDLIN_USAGE},
        {{"--encoding", "ebcdic", "in.csv"}, CARDLIN_USAGE},
        {{"--encodingutf-8"}, CARDLIN_USAGE},
        {{"--reject"}, CARDLIN_USAGE},
        {{"--reject="}, CARDLIN_USAGE},
    };
    for (const auto& r : rows) {
        // Holds pointers into the strings of the row, which outlive the call. There is no closing
        // null pointer as main's argv has, so parse_options has to go by the count.
        std::vector<const char*> argv{"cardlin"};
        std::string joined;
        for (const auto& a : r.args) {
            argv.push_back(a.c_str());
            joined += a + " ";
        }
        cardlin_options o;
        testing::internal::CaptureStderr();
        int code = parse_options(static_cast<int>(argv.size()), argv.data(), &o);
        std::string err = testing::internal::GetCapturedStderr();
        // An ASSERT leaves the whole test, so a wrong code in one row also keeps the later rows
        // from running; the joined arguments tell which row it was.
        ASSERT_EQ(code, r.code) << joined;
        if (code != 0) {
            // rfind with position 0 can match only at the very start, which makes this a "starts
            // with" check.
            EXPECT_EQ(err.rfind("cardlin: ", 0), 0u) << joined << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
            continue;
        }
        EXPECT_TRUE(err.empty()) << joined;
        EXPECT_EQ(o.first_positional, r.first_positional) << joined;
        EXPECT_EQ(o.csv, r.csv) << joined;
        EXPECT_EQ(o.dry_run, r.dry_run) << joined;
        EXPECT_EQ(o.match_name, r.match_name) << joined;
        EXPECT_EQ(o.strict, r.strict) << joined;
        EXPECT_EQ(o.quiet, r.quiet) << joined;
        EXPECT_EQ(o.encoding, r.encoding) << joined;
        // The table has no separate flag for --reject: an empty path stands for "not given". That
        // works because an empty path, "--reject=", is itself refused.
        EXPECT_EQ(o.reject, !r.reject.empty()) << joined;
        EXPECT_EQ(o.reject_path, r.reject) << joined;
        EXPECT_EQ(o.version, r.version) << joined;
    }
}

TEST(ValidUtf8, SequencesRfc3629Allows) {
    // The two answers are independent: non_ascii is expected to be true for malformed bytes too,
    // and empty input counts as valid and plain ASCII.
    const struct { std::string bytes; bool valid, non_ascii; } rows[] = {
        {"plain", true, false},
        {"M\xC3\xBCller", true, true},
        {"\xE2\x82\xAC", true, true},          // euro sign
        {"\xF0\x9F\x98\x80", true, true},      // four bytes
        {"M\xFCller", false, true},            // Latin-1
        {"\xC3", false, true},                 // cut short
        {"\xC0\xAF", false, true},             // overlong
        {"\xED\xA0\x80", false, true},         // surrogate
        {"\xF4\x90\x80\x80", false, true},     // above U+10FFFF
        {"\x82 \xA5", false, true},            // code page 437 bytes
        {"", true, false},
    };
    for (const auto& r : rows) {
        bool non_ascii = false;
        // The length goes in separately, so a sequence cut short, such as a lone C3, has to be
        // recognised from the size.
        EXPECT_EQ(valid_utf8(r.bytes.data(), r.bytes.size(), &non_ascii), r.valid) << r.bytes;
        EXPECT_EQ(non_ascii, r.non_ascii) << r.bytes;
    }
}

// With a count of plain forms asked for, a letter code page 437 lacks is
// written as iconv's transliteration gives it; what has no plain form, and
// bytes that are not UTF-8, stay "?".
TEST(ToCp437, LettersWithoutAFormAreWrittenPlainWhenAsked) {
    // The counts are of characters read, not bytes written: the euro sign becomes three letters,
    // "EUR", but adds 1 to plain. A letter with its own code page 437 byte, such as the u-umlaut,
    // adds to neither count. "O\x92" is split from "Brien" because B is a hex digit and would
    // otherwise be taken into the escape.
    const struct { line_encoding from; std::string in, out; int replaced, plain; } rows[] = {
        {LINE_AS_UTF8, "\xC3\x98stergaard S\xC3\xB8ren", "Ostergaard Soren", 0, 2},
        {LINE_AS_UTF8, "5 \xE2\x82\xAC", "5 EUR", 0, 1},
        {LINE_AS_UTF8, "\xE4\xB8\xAD", "?", 1, 0},
        {LINE_AS_UTF8, "bad \xFC byte", "bad ? byte", 1, 0},
        {LINE_AS_LATIN1, "\xD8le", "Ole", 0, 1},
        {LINE_AS_CP1252, "O\x92" "Brien \x80", "O'Brien EUR", 0, 2},
        {LINE_AS_CP1252, "M\xFCller", "M\x81ller", 0, 0},
    };
    for (const auto& r : rows) {
        std::string out;
        // Starts at -1 so that the rows expecting 0 prove that the count was written, not just
        // left alone.
        int plain = -1;
        EXPECT_EQ(to_cp437(r.in, r.from, &out, &plain), r.replaced) << r.in;
        EXPECT_EQ(out, r.out) << r.in;
        EXPECT_EQ(plain, r.plain) << r.in;
    }
}

TEST(ToCp437, LettersConvertAndTheRestBecomesQuestionMarks) {
    // Without the fourth argument nothing is spelled out: the O-stroke name that gives 0 replaced
    // and 2 plain above gives 2 replaced here. A well-formed character costs one "?" whatever its
    // length, so the four-byte one counts 1.
    const struct { line_encoding from; std::string in, out; int replaced; } rows[] = {
        {LINE_AS_UTF8, "M\xC3\xBCller J\xC3\xBCrgen", "M\x81ller J\x81rgen", 0},
        {LINE_AS_UTF8, "Stra\xC3\x9F" "e", "Stra\xE1" "e", 0},
        {LINE_AS_UTF8, "\xC3\x98stergaard S\xC3\xB8ren", "?stergaard S?ren", 2},  // no O-stroke in 437
        {LINE_AS_UTF8, "5 \xE2\x82\xAC", "5 ?", 1},
        {LINE_AS_UTF8, "smile \xF0\x9F\x98\x80!", "smile ?!", 1},
        {LINE_AS_UTF8, "bad \xFC byte", "bad ? byte", 1},     // not UTF-8: one "?" per byte
        {LINE_AS_UTF8, "cut \xC3", "cut ?", 1},
        {LINE_AS_LATIN1, "H\xE9l\xE8ne Caf\xE9", "H\x82l\x8Ane Caf\x82", 0},
        {LINE_AS_LATIN1, "\xC4\xD6\xDC\xE4\xF6\xFC\xDF", "\x8E\x99\x9A\x84\x94\x81\xE1", 0},
        {LINE_AS_LATIN1, "\xD8 \x93", "? ?", 2},              // O-stroke, a C1 control
        {LINE_AS_CP437, "M\x81ller \xC3\xBC", "M\x81ller \xC3\xBC", 0},  // as it is
        {LINE_AS_UTF8, "ascii only", "ascii only", 0},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(to_cp437(r.in, r.from, &out), r.replaced) << r.in;
        EXPECT_EQ(out, r.out) << r.in;
    }
}

// Reads every record of body; the encoding is decided as for a file.
struct read_back {
    std::vector<input_record> records;
    // Goes through a real temporary file because the reader works on a FILE*.
    read_back(const std::string& body, bool csv, input_encoding enc = ENCODING_AUTO, char delim = ',') {
        FILE* f = std::tmpfile();
        std::fwrite(body.data(), 1, body.size(), f);
        // Moves back to the start, and is also what C requires between writing to a stream and
        // reading from it.
        std::rewind(f);
        input_reader r;
        reader_start(&r, f, csv, delim, enc);
        // The same record is passed to each read, so read_record must leave nothing behind from
        // the one before; the list keeps copies. Any result other than 1 ends the loop.
        input_record rec;
        while (read_record(&r, &rec) == 1) records.push_back(rec);
        std::fclose(f);
    }
};

TEST(ReadRecord, CsvRecordsByRfc4180) {
    const struct { std::string body; V fields; long first, last; } rows[] = {
        {"a,b,c\r\n", V{"a", "b", "c"}, 1, 1},
        {"\"a\"\"b\",z\n", V{"a\"b", "z"}, 1, 1},                     // a doubled quote is one
        {"\"Smith, John\",x", V{"Smith, John", "x"}, 1, 1},
        {"\"Line one\r\nLine two\",Oslo\r\n", V{"Line one Line two", "Oslo"}, 1, 2},
        {"\"a\nb\nc\",d\n", V{"a b c", "d"}, 1, 3},
        {"a,b,\r\n", V{"a", "b", ""}, 1, 1},                           // a trailing delimiter is a field
        {"a,\"\",\n", V{"a", "", ""}, 1, 1},
        {"say \"hi\",x\n", V{"say \"hi\"", "x"}, 1, 1},                // quotes inside an unquoted field
        {"\"ab\"cd,x\n", V{"abcd", "x"}, 1, 1},                        // text after a closing quote
        {"a;\"b;c\";d\n", V{"a", "b;c", "d"}, 1, 1},
    };
    for (const auto& r : rows) {
        // The delimiter is picked from the body: a semicolon anywhere makes it the delimiter. A
        // new comma-separated row must therefore not contain one, even inside quotes.
        read_back got(r.body, true, ENCODING_AUTO, r.body.find(';') != std::string::npos ? ';' : ',');
        ASSERT_EQ(got.records.size(), 1u) << r.body;
        EXPECT_EQ(got.records[0].fields, r.fields) << r.body;
        EXPECT_EQ(got.records[0].first_line, r.first) << r.body;
        EXPECT_EQ(got.records[0].last_line, r.last) << r.body;
        EXPECT_EQ(got.records[0].raw, r.body) << "raw keeps the lines as read";
    }
}

TEST(ReadRecord, CsvLineEndsBlankLinesAndAQuoteLeftOpen) {
    read_back cr("a,b\rc,d\r\re\r\n", true);
    ASSERT_EQ(cr.records.size(), 4u);
    EXPECT_EQ(cr.records[0].fields, (V{"a", "b"}));
    EXPECT_EQ(cr.records[1].fields, (V{"c", "d"}));
    EXPECT_TRUE(cr.records[2].blank);
    EXPECT_EQ(cr.records[3].fields, (V{"e"}));
    EXPECT_EQ(cr.records[3].first_line, 4);

    // The open quote takes in the following line up to the end of the input, so both lines come
    // back as one record.
    read_back open("x,\"never closed\nmore\n", true);
    ASSERT_EQ(open.records.size(), 1u);
    EXPECT_TRUE(open.records[0].unclosed_at_end);
    EXPECT_EQ(open.records[0].last_line, 2);
    EXPECT_EQ(open.records[0].raw, "x,\"never closed\nmore\n");
}

TEST(ReadRecord, LoadersOwnLinesKeepTheirRulesAndReportWhatTheyDrop) {
    // Four lines, one case each: a byte-order mark with a doubled quote, white space only, a quote
    // left open, and a CR in mid-line. Unlike in CSV mode, an open quote ends with its own line,
    // so the fourth line is still read separately.
    read_back got("\xEF\xBB\xBF" "a,\"b\"\"c\"\r\n  \t\r\n\"open,x\nab\rcd\n", false);
    ASSERT_EQ(got.records.size(), 4u);
    EXPECT_EQ(got.records[0].fields, (V{"a", "b\"\"c"})) << "byte-order mark dropped, doubled quote kept";
    EXPECT_EQ(got.records[0].raw, "\xEF\xBB\xBF" "a,\"b\"\"c\"\r\n");
    EXPECT_FALSE(got.records[0].cut_inside) << "CR LF is a line end";
    EXPECT_TRUE(got.records[1].blank);
    EXPECT_TRUE(got.records[2].unclosed_quote);
    EXPECT_EQ(got.records[2].fields, (V{"open,x"}));
    // The record stops at the lone CR: "ab" is kept, "cd" is dropped, and the flag reports it.
    EXPECT_TRUE(got.records[3].cut_inside);
    EXPECT_FALSE(got.records[3].cr_only) << "a file with line feeds is no CR-only file";
    EXPECT_EQ(got.records[3].fields, (V{"ab"}));

    // With no line feed at all the input is one record holding just the fields of the first line;
    // cr_lines tells how many lines there were, here 3.
    read_back cr_only("h1,h2\rA,B\rC,D\r", false);
    ASSERT_EQ(cr_only.records.size(), 1u);
    EXPECT_TRUE(cr_only.records[0].cr_only);
    EXPECT_EQ(cr_only.records[0].cr_lines, 3);
    EXPECT_EQ(cr_only.records[0].fields, (V{"h1", "h2"}));
}

TEST(ReadRecord, AutoEncodingDecidesForTheWholeSource) {
    // A UTF-8 line anywhere makes the source UTF-8; a line that is not valid
    // UTF-8 is then read as Latin-1.  Without any, bytes stay code page 437.
    read_back mixed("Caf\xE9,x\nM\xC3\xBCller,y\n", false);
    ASSERT_EQ(mixed.records.size(), 2u);
    EXPECT_EQ(mixed.records[0].fields[0], "Caf\x82");
    EXPECT_TRUE(mixed.records[0].latin1);
    EXPECT_EQ(mixed.records[1].fields[0], "M\x81ller");
    EXPECT_FALSE(mixed.records[1].latin1);

    // Byte 82 is not valid UTF-8 either, but with no UTF-8 line in the source it passes through
    // and is not marked latin1.
    read_back cp437("Caf\x82,x\n", false);
    EXPECT_EQ(cp437.records.at(0).fields[0], "Caf\x82");
    EXPECT_FALSE(cp437.records.at(0).latin1);

    read_back bom("\xEF\xBB\xBF" "a\nCaf\xE9\n", false);
    EXPECT_EQ(bom.records.at(1).fields[0], "Caf\x82") << "a byte-order mark means UTF-8";

    // A named encoding switches the guessing off: valid UTF-8 stays as two bytes under cp437, and
    // under utf-8 a bad byte becomes "?" and is counted, with no fallback to Latin-1.
    read_back forced("M\xC3\xBCller\n", false, ENCODING_CP437);
    EXPECT_EQ(forced.records.at(0).fields[0], "M\xC3\xBCller");
    read_back strict_utf8("Caf\xE9\n", false, ENCODING_UTF8);
    EXPECT_EQ(strict_utf8.records.at(0).fields[0], "Caf?");
    EXPECT_EQ(strict_utf8.records.at(0).replaced, 1);
}

TEST(LineList, CountsEachLineOnceAndShowsTheFirstFew) {
    line_list none;
    EXPECT_EQ(line_list_text(none), "0");
    line_list one;
    one.add(5);
    one.add(5);
    EXPECT_EQ(line_list_text(one), "1 (line 5)");
    line_list many;
    for (long l = 2; l < 2 + LINE_LIST_SHOWN + 3; l++) many.add(l);
    std::string shown;
    for (long l = 2; l < 2 + LINE_LIST_SHOWN; l++) shown += (l > 2 ? ", " : "") + std::to_string(l);
    EXPECT_EQ(line_list_text(many), std::to_string(LINE_LIST_SHOWN + 3) + " (lines " + shown + ", ...)");
}

}  // namespace
