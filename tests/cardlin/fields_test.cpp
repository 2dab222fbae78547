// The loader's text rules: field splitting, key capitals, target paths,
// line reading and the unique-key candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"

namespace {

// The data pointer and size are handed over separately, so the length, not a closing NUL, marks
// the end of the line. The fresh vector keeps one row's fields out of the next.
std::vector<std::string> split(const std::string& line, char delim = ',') {
    std::vector<std::string> out;
    split_fields(line.data(), line.size(), delim, &out);
    return out;
}

TEST(SplitFields, RulesForQuotedEmptyAndTrailingFields) {
    using V = std::vector<std::string>;
    // Outside quotes each delimiter closes one field and nothing is added after the last: ",,"
    // gives two empty fields and "," gives one. The empty line is the exception, as it still gives
    // one empty field.
    const struct { std::string line; char delim; V fields; } rows[] = {
        {"a,b,c", ',', V{"a", "b", "c"}},
        {"\"Smith, John\",x", ',', V{"Smith, John", "x"}},
        {"a,,c", ',', V{"a", "", "c"}},
        {"a,b,", ',', V{"a", "b"}},                    // trailing delimiter: no empty field
        {"a,\"b\",", ',', V{"a", "b", ""}},             // ...but after a closing quote one
        {"\"b\"", ',', V{"b"}},
        {"\"say \"hi\" now\",z", ',', V{"say \"hi\" now", "z"}},  // inner quotes stay
        {"\"a\"\"b\",z", ',', V{"a\"\"b", "z"}},      // a doubled quote is not reduced
        {"\"open, never closed", ',', V{"open, never closed"}},
        {" \"x\",y", ',', V{" \"x\"", "y"}},           // space first: not quoted
        {"", ',', V{""}},
        {",", ',', V{""}},
        {",,", ',', V{"", ""}},
        {"\"\",\"\"", ',', V{"", ""}},
        {"a;b,c;d", ';', V{"a", "b,c", "d"}},
        {"a\tb", '\t', V{"a", "b"}},
    };
    // The brackets make leading blanks and tabs of a failing line visible.
    for (const auto& r : rows) EXPECT_EQ(split(r.line, r.delim), r.fields) << "[" << r.line << "]";
}

TEST(SplitFields, LongLinesGiveAllTheirFields) {
    std::string line;
    // The numbers take 10 + 180 + 1800 = 1990 digits and the commas 699, so the line has 2689
    // characters.
    for (int i = 0; i < 700; i++) line += (i ? "," : "") + std::to_string(i);
    ASSERT_GT(line.size(), 1022u);
    auto f = split(line);
    ASSERT_EQ(f.size(), 700u);
    EXPECT_EQ(f[699], "699");
}

TEST(KeyUpper, CodePage437Letters) {
    // Small and capital accented letters fold to the same plain capital, as 0x82 and 0x90 both
    // give E, so keys differing only in accent or case meet. 0x91 becomes 0x92, which keeps it a
    // single byte; codes that are no letters stay unchanged.
    const struct { unsigned char in, out; } rows[] = {
        {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'5', '5'}, {' ', ' '},
        {0x81, 'U'}, {0x82, 'E'}, {0x83, 'A'}, {0x84, 'A'}, {0x85, 'A'}, {0x86, 'A'}, {0x87, 'C'},
        {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'},
        {0x91, 0x92}, {0x92, 0x92},
        {0x93, 'O'}, {0x94, 'O'}, {0x95, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0x98, 'Y'},
        {0xA0, 'A'}, {0xA1, 'I'}, {0xA2, 'O'}, {0xA3, 'U'}, {0xA4, 'N'},
        {0x9A, 'U'}, {0x90, 'E'}, {0x8E, 'A'}, {0x8F, 'A'}, {0x80, 'C'}, {0x99, 'O'}, {0xA5, 'N'},
        {0x9B, 0x9B}, {0x9F, 0x9F}, {0xA6, 0xA6}, {0xE1, 0xE1}, {0xFF, 0xFF}, {0x00, 0x00},
    };
    // The cast prints the code as a hex number; an unsigned char would go out as a raw character.
    for (const auto& r : rows) EXPECT_EQ(key_upper(r.in), r.out) << std::hex << int(r.in);
}

TEST(TargetPath, SeparatorRule) {
    // An empty path or one ending in a colon, backslash or slash stays as it is. Anything else
    // gets a backslash, even when its other separators are slashes. A backslash after "C:" would
    // turn the drive's current directory into its root.
    EXPECT_EQ(target_path(""), "");
    EXPECT_EQ(target_path("C:"), "C:");
    EXPECT_EQ(target_path("F:\\DATA\\"), "F:\\DATA\\");
    EXPECT_EQ(target_path("/tmp/x/"), "/tmp/x/");
    EXPECT_EQ(target_path("/tmp/x"), "/tmp/x\\");
}

TEST(CutLine, EndsAtLineFeedCarriageReturnOrNul) {
    // The explicit length 4 carries the NUL into the string; without it the constructor would stop
    // there and the row would hold a plain "a".
    const struct { std::string in, out; } rows[] = {
        {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"ab\rc\n", "ab"}, {std::string("a\0b\n", 4), "a"}, {"", ""},
    };
    // Each row is copied because cut_line shortens the string in place and the table is const.
    for (auto r : rows) {
        cut_line(&r.in);
        EXPECT_EQ(r.in, r.out);
    }
}

TEST(ReadLine, WholeLinesOfAnyLengthAndALastLineWithoutLineFeed) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string big(5000, 'x');
    std::fputs(("short\n" + big + "\nlast").c_str(), f);
    // A stream must be repositioned between writing and reading.
    std::rewind(f);
    std::string line;
    ASSERT_EQ(read_line(f, &line), 1);
    // The line feed stays on the line; removing it is cut_line's work.
    EXPECT_EQ(line, "short\n");
    ASSERT_EQ(read_line(f, &line), 1);
    EXPECT_EQ(line, big + "\n");
    ASSERT_EQ(read_line(f, &line), 1);
    EXPECT_EQ(line, "last");
    // 0 comes only once nothing is left: the last line, though without a line feed, was still
    // answered with 1.
    EXPECT_EQ(read_line(f, &line), 0);
    std::fclose(f);
}

TEST(ReadLine, AnOverlongLineIsSkippedWithoutTakingTheNextOne) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string huge(LINE_MAX_BYTES + 10, 'y');
    std::fputs((huge + "\nnext\n").c_str(), f);
    std::rewind(f);
    std::string line;
    // -1 is distinct from the 0 of end of file, so a caller can pass over this line and read on.
    EXPECT_EQ(read_line(f, &line), -1);
    EXPECT_TRUE(line.empty());
    ASSERT_EQ(read_line(f, &line), 1);
    EXPECT_EQ(line, "next\n");
    std::fclose(f);
}

TEST(NextKeyCandidate, AppendsZerosThenCountsTheTenthCharacter) {
    std::string k = "ABC";
    std::vector<std::string> seen;
    for (int i = 0; i < 9; i++) {
        next_key_candidate(&k);
        seen.push_back(k);
    }
    // ABC grows by one zero a call until it has ten characters, after seven calls. The eighth call
    // finds it full and raises the last character from 0 to 1.
    EXPECT_EQ(seen[0], "ABC0");
    EXPECT_EQ(seen[6], "ABC0000000");
    EXPECT_EQ(seen[7], "ABC0000001");
    EXPECT_EQ(seen[8], "ABC0000002");
    std::string top = "ABCDEFGHI\xFF";
    next_key_candidate(&top);
    EXPECT_EQ(top, "ABCDEFGHI") << "0xFF wraps to a NUL, which ends the key";
}

TEST(NextKeyCandidate, CandidatesComeRoundWithinTheLoadersLimit) {
    std::string k = "AB";
    std::vector<std::string> seen{k};
    for (int i = 0; i < KEY_CANDIDATES_MAX + 300; i++) {
        next_key_candidate(&k);
        seen.push_back(k);
    }
    // From some step on the sequence repeats with a period no longer than the limit.
    bool repeats = false;
    // Only the first KEY_CANDIDATES_MAX + 1 entries are compared. A candidate depends on nothing
    // but the one before it, so a single equal pair proves that the sequence goes round from
    // there.
    for (int i = 0; i < KEY_CANDIDATES_MAX && !repeats; i++)
        for (int j = i + 1; j <= KEY_CANDIDATES_MAX && !repeats; j++) repeats = seen[i] == seen[j];
    EXPECT_TRUE(repeats);
}

// The loader makes KEY_CANDIDATES_MAX + 1 look-ups before it gives up; that
// must cover every distinct candidate of any key, the worst being a full key
// whose tenth character is low (it climbs through nearly every code).
TEST(NextKeyCandidate, TheLoadersLimitCoversEveryDistinctCandidate) {
    // Short keys go through the appending step first; the full ones start counting at different
    // tenth characters. Codes below '0' are passed once and not met again after the wrap, so a low
    // start adds candidates that lie outside the cycle.
    const std::string starts[] = {"A", "AB", "ABCDEFGHI", "ABCDEFGHIJ", "ABCDEFGHI!",
                                  std::string("ABCDEFGHI\x01"), "ABCDEFGH \x7F", "ZZZZZZZZZ\xFE"};
    for (const std::string& start : starts) {
        std::vector<std::string> seen{start};
        std::string k = start;
        for (;;) {
            next_key_candidate(&k);
            // The first repeat ends the search, since everything after it has been seen too.
            if (std::find(seen.begin(), seen.end(), k) != seen.end()) break;
            seen.push_back(k);
            ASSERT_LT(seen.size(), 1000u) << "no repeat from " << start;
        }
        // The starting key is in the list as well, which accounts for the one added to the limit.
        EXPECT_LE(seen.size(), static_cast<size_t>(KEY_CANDIDATES_MAX) + 1) << start;
    }
}

}  // namespace
