// Entry order per type code, blank-padded strings, and the node byte layout.
#include "tests/btree/fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The table checks the sign alone, and the two calls after it pin the exact value: the difference
// of the first two characters that differ, with a blank standing in for the end of the shorter
// string.
TEST(Strbcmp, BlankPaddedComparison) {
    struct {
        const char* a;
        const char* b;
        int n;
        int sign;
    } cases[] = {
        {"ab", "ab ", 3, 0},     // trailing blank equals the end
        {"ab", "abc", 3, -1},    // a letter after the end is greater
        {"abc", "ab", 3, 1},
        {"ab ", "ab", 3, 0},
        {"x", "y", 0, 0},        // nothing compared
        {"abc", "abd", 3, -1},
        {"abc", "abd", 2, 0},    // only n characters count
        {"ab  x", "ab", 5, 1},   // blanks, then a letter
        {"ab", "ab   ", 2, 0},
        {"", "", 5, 0},
        {"\xe9", "e", 1, -1},    // characters are signed 8-bit
        {"a!", "a", 2, 1},       // '!' (33) is above the blank
        {"a\x1f", "a", 2, -1},   // control characters sort below the blank
    };
    for (const auto& c : cases) {
        int r = strbcmp(c.a, c.b, c.n);
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << "\" over " << c.n;
    }
    // The end of "ab" counts as a blank, so the result is 32 - 99 = -67; in the mirrored call
    // below, 'z' against the end gives 122 - 32 = 90.
    EXPECT_EQ(strbcmp("ab", "abc", 3), ' ' - 'c');
    EXPECT_EQ(strbcmp("abz", "ab", 3), 'z' - ' ');
}

// Entries of one part of the given type; a and b hold the part's bytes.
int cmp1(int type, int len, int count, const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
         int32_t ra = 1, int32_t rb = 1, bool withrec = true) {
    // Each call builds two whole entries, a 4-byte record number followed by len key bytes, and
    // hands them to ix_compare with a one-part key.
    keypart parts[DTKEY_PARTS];
    parts[0].length = static_cast<int16_t>(len);
    parts[0].type = static_cast<int16_t>(type);
    parts[0].count = static_cast<int16_t>(count);
    // len covers the whole part, so an array's element length comes from the division: 8 bytes in
    // 2 elements makes 4. count must divide len without a remainder.
    parts[0].elemlen = static_cast<int16_t>(len / count);
    std::vector<unsigned char> ea(4 + len), eb(4 + len);
    le_put32(ea.data(), ra);
    le_put32(eb.data(), rb);
    std::memcpy(ea.data() + 4, a.data(), static_cast<size_t>(len));
    std::memcpy(eb.data() + 4, b.data(), static_cast<size_t>(len));
    int r = ix_compare(parts, ea.data(), eb.data(), withrec);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Low byte first, in two's complement: -5 becomes fb ff.
std::vector<unsigned char> i16(std::initializer_list<int> v) {
    std::vector<unsigned char> b;
    for (int x : v) {
        b.push_back(static_cast<unsigned char>(x & 0xff));
        b.push_back(static_cast<unsigned char>((x >> 8) & 0xff));
    }
    return b;
}
std::vector<unsigned char> i32(int32_t x) {
    std::vector<unsigned char> b(4);
    le_put32(b.data(), x);
    return b;
}
std::vector<unsigned char> f32(float x) {
    std::vector<unsigned char> b(4);
    std::memcpy(b.data(), &x, 4);
    return b;
}
std::vector<unsigned char> f64(double x) {
    std::vector<unsigned char> b(8);
    std::memcpy(b.data(), &x, 8);
    return b;
}
// Cuts s at len and fills what is left with NUL; a string of len characters or more gets no
// terminator.
std::vector<unsigned char> str(const char* s, int len) {
    std::vector<unsigned char> b(static_cast<size_t>(len), 0);
    std::memcpy(b.data(), s, std::min<size_t>(std::strlen(s), static_cast<size_t>(len)));
    return b;
}

TEST(EntryOrder, EachTypeCodeComparesItsOwnWay) {
    EXPECT_EQ(cmp1(FT_INT, 2, 1, i16({-1}), i16({1})), -1) << "signed 16-bit";
    EXPECT_EQ(cmp1(FT_INT, 4, 1, i32(-70000), i32(5)), -1) << "signed 32-bit beyond 2 bytes";
    EXPECT_EQ(cmp1(FT_LONG, 4, 1, i32(70000), i32(5)), 1);
    EXPECT_EQ(cmp1(FT_DATE, 4, 1, i32(36525), i32(36524)), 1);
    EXPECT_EQ(cmp1(FT_TIME, 4, 1, i32(1), i32(86400)), -1);
    // FT_FLOAT appears here with 4 and with 8 bytes: the part's length picks the precision.
    EXPECT_EQ(cmp1(FT_FLOAT, 4, 1, f32(-1.5f), f32(0.25f)), -1) << "single precision";
    EXPECT_EQ(cmp1(FT_FLOAT, 4, 1, f32(2.0f), f32(2.0f), 3, 3), 0);
    EXPECT_EQ(cmp1(FT_DOUBLE, 8, 1, f64(1e10), f64(-1e10)), 1) << "double precision";
    EXPECT_EQ(cmp1(FT_FLOAT, 8, 1, f64(0.5), f64(0.75)), -1);
    EXPECT_EQ(cmp1(FT_FLAG, 1, 1, {0x80}, {0x01}), -1) << "signed first byte";
    EXPECT_EQ(cmp1(FT_FLAG, 2, 1, {1, 9}, {1, 0}), 0) << "only the first byte counts";
    EXPECT_EQ(cmp1(FT_TEXT, 6, 1, str("abc\0x", 6), str("abc", 6)), 0) << "stops at a common NUL";
    // The NUL that fills the rest sorts below the blank (0 against 32), while the same bytes taken
    // as FT_CHAR are equal further down.
    EXPECT_EQ(cmp1(FT_TEXT, 6, 1, str("ab", 6), str("ab ", 6)), -1) << "no blank padding for text";
    // 0xe9 is 233 here and sorts above 'e' (101); strbcmp takes the same byte as -23 and puts it
    // below.
    EXPECT_EQ(cmp1(FT_TEXT, 2, 1, {0xe9, 0}, {'e', 0}), 1) << "unsigned bytes";
    EXPECT_EQ(cmp1(FT_CHAR, 6, 1, str("ab", 6), str("ab ", 6)), 0) << "blank padding for characters";
    EXPECT_EQ(cmp1(0, 2, 1, {1, 2}, {3, 4}), 0) << "unknown types compare equal";
    EXPECT_EQ(cmp1(12, 2, 1, {1, 2}, {3, 4}, 5, 4), 1) << "then the record number decides";
}

TEST(EntryOrder, ArraysCompareElementByElement) {
    EXPECT_EQ(cmp1(FT_INT, 4, 2, i16({1, -5}), i16({1, 3})), -1);
    EXPECT_EQ(cmp1(FT_INT, 4, 2, i16({2, -5}), i16({1, 3})), 1);
    // Characters: each element blank-padded on its own.
    std::vector<unsigned char> a = str("ab", 4), b = str("ab  ", 4);
    std::vector<unsigned char> a2 = a, b2 = b;
    a2.insert(a2.end(), {'x', 0, 0, 0});
    b2.insert(b2.end(), {'x', ' ', ' ', ' '});
    EXPECT_EQ(cmp1(FT_CHAR, 8, 2, a2, b2), 0);
    b2[4] = 'y';
    EXPECT_EQ(cmp1(FT_CHAR, 8, 2, a2, b2), -1);
    // Over the whole length at once the second element's NUL would end it.
    std::vector<unsigned char> c = {'a', 0, 'z', 0}, d = {'a', 0, 'b', 0};
    // As one string of 4, both sides end at byte 1 and 'z' and 'b' are not reached. As two
    // elements of 2, the second pair is compared and 'z' is greater.
    EXPECT_EQ(cmp1(FT_CHAR, 4, 1, c, d), 0);
    EXPECT_EQ(cmp1(FT_CHAR, 4, 2, c, d), 1);
}

TEST(EntryOrder, RecordNumbersBreakTiesOnlyWhenAsked) {
    EXPECT_EQ(cmp1(FT_INT, 2, 1, i16({4}), i16({4}), 2, 10), -1);
    EXPECT_EQ(cmp1(FT_INT, 2, 1, i16({4}), i16({4}), 10, 2), 1);
    EXPECT_EQ(cmp1(FT_INT, 2, 1, i16({4}), i16({4}), 2, 10, false), 0);
    EXPECT_EQ(cmp1(FT_INT, 2, 1, i16({3}), i16({4}), 10, 2), -1) << "parts first";
}

TEST(EntryOrder, PartsCompareInKeyOrder) {
    // A part's offset counts from the end of the 4-byte record number: parts[1] at offset 2 starts
    // at byte 6 of the entry. A part of length 0 closes the table, whatever stands after it.
    keypart parts[DTKEY_PARTS];
    parts[0] = keypart{2, 0, FT_INT, 1, 2};
    parts[1] = keypart{3, 2, FT_CHAR, 1, 3};
    parts[2] = keypart{0, 0, FT_INT, 1, 2};  // ends the table
    parts[3] = keypart{2, 5, FT_INT, 1, 2};  // never looked at
    // The last two bytes differ (1 and 9) and lie where parts[3] points, so a comparison that ran
    // past the end of the table would show up as a wrong result in the equal case below.
    unsigned char a[4 + 5 + 2] = {1, 0, 0, 0, 7, 0, 'a', 'b', 'c', 1, 0};
    unsigned char b[4 + 5 + 2] = {1, 0, 0, 0, 7, 0, 'a', 'b', 'd', 9, 0};
    EXPECT_LT(ix_compare(parts, a, b, true), 0);
    b[8] = 'c';
    EXPECT_EQ(ix_compare(parts, a, b, true), 0);
    b[4] = 6;
    EXPECT_GT(ix_compare(parts, a, b, true), 0);
}

// ---------------------------------------------------------------- node bytes

TEST(NodeBytes, EncodeDecodeRoundTripAtTheDocumentedOffsets) {
    // A node takes at most K entries of L bytes each. The block holds a 2-byte count, K + 1 child
    // numbers of 4 bytes and then the entries, which therefore start at 2 + 4 * 7 = 30 and, with
    // three of them, end at byte 59.
    const int K = 6, L = 10;
    xnode x;
    x.n = 3;
    for (int j = 0; j <= 3; j++)
        x.child[j] = 100 + j;
    for (int i = 0; i < 3 * L; i++)
        x.ent[i] = static_cast<unsigned char>(i + 1);
    // raw starts with undefined contents, so the zero checks below hold only if xnode_encode
    // writes the block to its end.
    unsigned char raw[NODE_BYTES];
    xnode_encode(&x, K, L, raw);
    EXPECT_EQ(le_get16(raw), 3);
    for (int j = 0; j <= 3; j++)
        EXPECT_EQ(le_get32(raw + 2 + 4 * j), 100 + j);
    for (int j = 4; j <= K; j++)
        EXPECT_EQ(le_get32(raw + 2 + 4 * j), 0) << "children beyond n are zero";
    EXPECT_EQ(raw[6 + 4 * K], 1);
    EXPECT_EQ(raw[6 + 4 * K + 3 * L - 1], 3 * L);
    for (int i = 6 + 4 * K + 3 * L; i < NODE_BYTES; i++)
        ASSERT_EQ(raw[i], 0) << "byte " << i;
    xnode y;
    ASSERT_TRUE(xnode_decode(raw, K, L, &y));
    EXPECT_EQ(y.n, 3);
    EXPECT_EQ(0, std::memcmp(y.child, x.child, sizeof y.child));
    EXPECT_EQ(0, std::memcmp(y.ent, x.ent, 3 * L));
}

TEST(NodeBytes, DecodeRefusesWhatNoNodeHolds) {
    const int K = 6, L = 10;
    xnode x, y;
    x.n = 2;
    x.child[0] = 5;
    x.child[1] = 6;
    x.child[2] = 7;
    unsigned char raw[NODE_BYTES];
    xnode_encode(&x, K, L, raw);
    // The unpatched block must decode, or the refusals below would prove nothing about the
    // patches.
    ASSERT_TRUE(xnode_decode(raw, K, L, &y));
    struct {
        const char* what;
        int at;
        int32_t value;
        bool wide;
    } bad[] = {
        {"count above K", 0, K + 1, false},
        {"free node", 0, -1, false},
        {"child 0 in an internal node", 2 + 4 * 1, 0, true},
        {"child in the root table", 2 + 4 * 2, 0, true},
        {"child 1 (block 1)", 2 + 4 * 2, 1, true},
        {"child beyond any file", 2, 0x7fffffff, true},
    };
    for (const auto& b : bad) {
        unsigned char r2[NODE_BYTES];
        std::memcpy(r2, raw, NODE_BYTES);
        if (b.wide)
            le_put32(r2 + b.at, b.value);
        else
            le_put16(r2 + b.at, b.value);
        EXPECT_FALSE(xnode_decode(r2, K, L, &y)) << b.what;
    }
    EXPECT_FALSE(xnode_decode(raw, 0, L, &y)) << "no node geometry for K 0";
    // 64 entries of 100 bytes would need 6400 bytes, far beyond one 512-byte block.
    EXPECT_FALSE(xnode_decode(raw, 64, 100, &y)) << "entries beyond the block";
}

}  // namespace
