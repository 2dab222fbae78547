// The little-endian helpers: the bytes each value gives, and back.
#include "common/le.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row of the 16-bit table. value is a plain int so that a row can hold 65535, which no int16_t
// can; read_back is therefore kept apart, here -1.
struct case16 {
    int value;
    unsigned char bytes[2];
    int16_t read_back;
};

// Needs no read_back: four bytes hold the whole int32_t, so value is also what must come back.
struct case32 {
    int32_t value;
    unsigned char bytes[4];
};

TEST(LittleEndian, SixteenBitValuesGiveTheirBytesLowFirstAndReadBackSigned) {
    const case16 cases[] = {
        {0, {0x00, 0x00}, 0},
        {1, {0x01, 0x00}, 1},
        {0x1234, {0x34, 0x12}, 0x1234},
        {32767, {0xff, 0x7f}, 32767},
        {-1, {0xff, 0xff}, -1},
        {-32768, {0x00, 0x80}, -32768},
        {65535, {0xff, 0xff}, -1},   // only the low 16 bits are kept
        {9999, {0x0f, 0x27}, 9999},
    };
    for (const case16& c : cases) {
        // 0xaa occurs in none of the expected bytes, so a byte left unwritten fails its comparison
        // too.
        unsigned char got[4] = {0xaa, 0xaa, 0xaa, 0xaa};
        le_put16(got + 1, c.value);
        EXPECT_EQ(got[0], 0xaa) << c.value;  // canaries: exactly two bytes written
        EXPECT_EQ(got[1], c.bytes[0]) << c.value;
        EXPECT_EQ(got[2], c.bytes[1]) << c.value;
        EXPECT_EQ(got[3], 0xaa) << c.value;
        EXPECT_EQ(le_get16(got + 1), c.read_back) << c.value;
    }
}

TEST(LittleEndian, ThirtyTwoBitValuesGiveTheirBytesLowFirstAndReadBack) {
    const case32 cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},
        {1, {0x01, 0x00, 0x00, 0x00}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {-1, {0xff, 0xff, 0xff, 0xff}},
        {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
        {INT32_MAX, {0xff, 0xff, 0xff, 0x7f}},
        {1073741824, {0x00, 0x00, 0x00, 0x40}},
        {36525, {0xad, 0x8e, 0x00, 0x00}},
    };
    for (const case32& c : cases) {
        // One canary, the four bytes under test, one canary.
        unsigned char got[6] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
        le_put32(got + 1, c.value);
        EXPECT_EQ(got[0], 0xaa) << c.value;
        EXPECT_EQ(std::memcmp(got + 1, c.bytes, 4), 0) << c.value;
        EXPECT_EQ(got[5], 0xaa) << c.value;
        EXPECT_EQ(le_get32(got + 1), c.value) << c.value;
    }
}

// A round trip shows only that put and get agree; the byte order itself is pinned by the tables
// above.
TEST(LittleEndian, EveryByteReadsBackThroughBothWidths) {
    // A value built of every byte value at every position comes back whole.
    for (int b = 0; b < 256; ++b) {
        // 7 is odd, so b * 7 cut to a byte still takes each value once: 37 gives 259, stored as 3.
        unsigned char p[4] = {static_cast<unsigned char>(b), static_cast<unsigned char>(255 - b),
                              static_cast<unsigned char>(b ^ 0x5a), static_cast<unsigned char>(b * 7)};
        unsigned char q[4] = {};
        // The value passed on may be negative: b = 0 gives bytes 00 ff, read as -256, which must
        // store as 00 ff again.
        le_put16(q, le_get16(p));
        EXPECT_EQ(std::memcmp(p, q, 2), 0) << b;
        le_put32(q, le_get32(p));
        EXPECT_EQ(std::memcmp(p, q, 4), 0) << b;
    }
}

}  // namespace
