// The error record, the message table and the byte helpers.
#include <gtest/gtest.h>

#include "engine/internal.h"
#include "engine/torva.h"

#include <cstring>
#include <set>
#include <string>

namespace {

// derror() answers the recorded number and sets it back to 0, while derr_pending() just looks; the
// order of the calls here is what tells them apart.
TEST(ErrorRecord, HandedOutOnce) {
    derror();
    EXPECT_EQ(derror(), 0);
    derr_set(DE_EOF);
    EXPECT_EQ(derr_pending(), DE_EOF);
    EXPECT_EQ(derror(), DE_EOF);
    EXPECT_EQ(derror(), 0);
    EXPECT_EQ(derr_pending(), 0);
    derr_set(DE_RANGE);
    derr_set(DE_SHORTIO);  // a later error overwrites
    EXPECT_EQ(derror(), DE_SHORTIO);
    derr_set(DE_RANGE);
    derr_clear();
    EXPECT_EQ(derror(), 0);
}

TEST(ErrorRecord, EveryNumberHasItsOwnText) {
    const int numbers[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
                           1014, 1015, 1016, 1017, 1018, 1019, 1021, 1023, 1024, 1025, 1026, 1027, 1028,
                           1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043};
    // insert() gives false in second when the text was met before, so two numbers sharing a
    // message fail here.
    std::set<std::string> seen;
    for (int n : numbers) {
        std::string t = derrmsg(n);
        EXPECT_NE(t, "unknown engine error") << n;
        EXPECT_TRUE(seen.insert(t).second) << n << " repeats " << t;
    }
    EXPECT_STREQ(derrmsg(0), "");
    // 1020 is one of the gaps in the list above and must get the fallback text, while 0 is no
    // error and gives an empty one.
    EXPECT_STREQ(derrmsg(1020), "unknown engine error");
    EXPECT_STREQ(derrmsg(-1), "unknown engine error");
}

TEST(Bytes, LittleEndianRoundTrip) {
    unsigned char b[4];
    // The negative values show that the sign survives; a round trip would pass in either byte
    // order, so single bytes are checked after it.
    for (int v : {0, 1, -1, 0x1234, -32768, 32767}) {
        le_put16(b, v);
        EXPECT_EQ(le_get16(b), v);
    }
    le_put16(b, 0x1234);
    EXPECT_EQ(b[0], 0x34);
    EXPECT_EQ(b[1], 0x12);
    for (int32_t v : {0, 1, -1, 0x12345678, INT32_MIN, INT32_MAX}) {
        le_put32(b, v);
        EXPECT_EQ(le_get32(b), v);
    }
    le_put32(b, 0x01020304);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[3], 1);
}

TEST(Bytes, ClearAndMove) {
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A count of zero or below must touch nothing.
    clrb(b, 0);
    clrb(b, -3);
    EXPECT_EQ(b[0], 1);
    clrb(b + 1, 2);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 4);
    unsigned char c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    movb(c, c + 2, -1);
    EXPECT_EQ(c[0], 1);
    // Upward copy over an overlap with the target below the source.
    movb(c, c + 2, 6);
    const unsigned char want[8] = {3, 4, 5, 6, 7, 8, 7, 8};
    EXPECT_EQ(std::memcmp(c, want, 8), 0);
    // Target above the source: the low-to-high order repeats the pattern.
    unsigned char e[6] = {1, 2, 0, 0, 0, 0};
    // e[4] is copied from e[2], which has already become 1, so the pair 1, 2 repeats; memmove
    // would leave 1 2 1 2 0 0.
    movb(e + 2, e, 4);
    const unsigned char want2[6] = {1, 2, 1, 2, 1, 2};
    EXPECT_EQ(std::memcmp(e, want2, 6), 0);
}

}  // namespace
