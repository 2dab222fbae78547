// Console fonts and PNG screenshots of the text screen.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/picture.h"

namespace {

void put16(std::vector<uint8_t>* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>* b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// A PSF 1 font of 256 glyphs, 8 rows each; glyph g is filled with byte g.
// Table: glyph 1 is U+2550 (CP437 CDh), glyph 2 is U+263B (02h) with a
// sequence behind it, glyph 65 is 'A'.
std::vector<uint8_t> psf1_font() {
  std::vector<uint8_t> b = {0x36, 0x04, 0x02, 8};
  for (int g = 0; g < 256; ++g)
    for (int r = 0; r < 8; ++r) b.push_back(static_cast<uint8_t>(g));
  for (int g = 0; g < 256; ++g) {
    if (g == 1) put16(&b, 0x2550);
    if (g == 2) {
      put16(&b, 0x263B);
      put16(&b, 0xFFFE);
      put16(&b, 0x0041);  // a sequence: must not map 'A' here
      put16(&b, 0x0301);
    }
    if (g == 65) put16(&b, 0x0041);
    put16(&b, 0xFFFF);
  }
  return b;
}

TEST(PcFont, Psf1TablePicksCodePage437Glyphs) {
  pc_font f;
  std::string err;
  ASSERT_EQ(pc_font_parse(psf1_font(), &f, &err), 0) << err;
  EXPECT_EQ(f.height, 8);
  EXPECT_EQ(f.rows[0xCD * 8], 1);
  EXPECT_EQ(f.rows[0x02 * 8], 2);
  EXPECT_EQ(f.rows['A' * 8], 65);
  EXPECT_TRUE(f.have['A']);
  EXPECT_FALSE(f.have['B']);
  EXPECT_EQ(f.missing, 256 - 4);  // 00h counts as present: it is blank
}

TEST(PcFont, Psf2WithUtf8Table) {
  std::vector<uint8_t> b = {0x72, 0xB5, 0x4A, 0x86};
  put32(&b, 0);
  put32(&b, 32);
  put32(&b, 1);    // table
  put32(&b, 2);    // glyphs
  put32(&b, 16);   // bytes per glyph
  put32(&b, 16);   // height
  put32(&b, 8);    // width
  for (int g = 0; g < 2; ++g)
    for (int r = 0; r < 16; ++r) b.push_back(static_cast<uint8_t>(0x10 + g));
  const uint8_t table[] = {0xE2, 0x95, 0x94, 0xFF, 'x', 0xFE, 'y', 0xFF};  // U+2554 (C9h); 'x'
  b.insert(b.end(), table, table + sizeof table);
  pc_font f;
  std::string err;
  ASSERT_EQ(pc_font_parse(b, &f, &err), 0) << err;
  EXPECT_EQ(f.rows[0xC9 * 16 + 3], 0x10);
  EXPECT_EQ(f.rows['x' * 16], 0x11);
  EXPECT_FALSE(f.have['y']);
}

TEST(PcFont, MalformedFontsAreErrorsNotCrashes) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x36, 0x04, 0x00, 16, 1, 2, 3},                      // short glyphs
      {0x36, 0x04, 0x00, 0},                                // height 0
      {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0, 32, 0, 0, 0},    // short header
      {'G', 'I', 'F', '8'},
  };
  for (const auto& b : bad) {
    pc_font f;
    std::string err;
    EXPECT_EQ(pc_font_parse(b, &f, &err), -1);
    EXPECT_FALSE(err.empty());
  }
  pc_font f;
  std::string err;
  EXPECT_EQ(pc_font_load("/nonexistent/font.psf", &f, &err), -1);
}

// The colour of pixel (x, y) of an RGB picture w pixels wide.
uint32_t pixel(const std::vector<uint8_t>& rgb, int w, int x, int y) {
  size_t a = (static_cast<size_t>(y) * w + x) * 3;
  return static_cast<uint32_t>((rgb[a] << 16) | (rgb[a + 1] << 8) | rgb[a + 2]);
}

TEST(PcPicture, PngOfTheScreenHasTheCellColours) {
  pc_machine* m = pc_create();
  pc_font f;
  std::string err;
  ASSERT_EQ(pc_font_parse(psf1_font(), &f, &err), 0);
  // Row 0: 'A' light grey on red (47h), then a blank black cell (07h, 00h).
  pc_poke16(m, 0xB800, 0, 0x4741);
  pc_poke16(m, 0xB800, 2, 0x0700);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  pc_screen_pixels(m, f, &w, &h, &rgb);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 200);
  // 'A' is glyph 65 = 01000001b: pixel 1 and 7 foreground, the rest background.
  auto px = [&](int x, int y) { return pixel(rgb, w, x, y); };
  EXPECT_EQ(px(1, 0), 0xAAAAAA);
  EXPECT_EQ(px(0, 0), 0xAA0000);
  EXPECT_EQ(px(7, 5), 0xAAAAAA);
  EXPECT_EQ(px(8, 0), 0x000000);

  std::vector<uint8_t> png = pc_png_encode(w, h, rgb);
  const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
  EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
  EXPECT_EQ(be32(png, 8), 13u);
  EXPECT_EQ(std::memcmp(&png[12], "IHDR", 4), 0);
  EXPECT_EQ(be32(png, 16), 640u);
  EXPECT_EQ(be32(png, 20), 200u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 2);
  EXPECT_EQ(be32(png, 29), crc32(0, &png[12], 17));
  size_t idat = 33;
  uint32_t len = be32(png, idat);
  ASSERT_EQ(std::memcmp(&png[idat + 4], "IDAT", 4), 0);
  EXPECT_EQ(be32(png, idat + 8 + len), crc32(0, &png[idat + 4], len + 4));
  std::vector<uint8_t> raw(static_cast<size_t>(h) * (w * 3 + 1));
  uLongf raw_size = static_cast<uLongf>(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &raw_size, &png[idat + 8], len), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  EXPECT_EQ(raw[0], 0);              // filter byte of row 0
  EXPECT_EQ(raw[1 + 3], 0xAA);       // pixel 1 of row 0: grey
  EXPECT_EQ(raw[1 + 0], 0xAA);       // pixel 0: red
  EXPECT_EQ(raw[1 + 1], 0x00);
  EXPECT_EQ(std::memcmp(&png[png.size() - 8], "IEND", 4), 0);
  pc_destroy(m);
}

// A 40-column PNG used to be 320 pixels wide, each cell squeezed to half the
// width it has on the display.
TEST(PcPicture, FortyColumnModesDrawEachCellTwiceAsWide) {
  pc_machine* m = pc_create();
  pc_set_video_mode(m, 1);
  pc_font f;
  std::string err;
  ASSERT_EQ(pc_font_parse(psf1_font(), &f, &err), 0);
  pc_poke16(m, 0xB800, 0, 0x4741);  // 'A' light grey on red, as above
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  pc_screen_pixels(m, f, &w, &h, &rgb);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 200);
  auto px = [&](int x, int y) { return pixel(rgb, w, x, y); };
  // Font column 1 (foreground) is pixels 2 and 3; column 0 pixels 0 and 1;
  // column 7 pixels 14 and 15; the next cell starts at 16.
  const struct { int x; uint32_t colour; } cases[] = {
      {0, 0xAA0000}, {1, 0xAA0000}, {2, 0xAAAAAA}, {3, 0xAAAAAA}, {4, 0xAA0000},
      {13, 0xAA0000}, {14, 0xAAAAAA}, {15, 0xAAAAAA}, {16, 0x000000},
  };
  for (const auto& c : cases) EXPECT_EQ(px(c.x, 0), c.colour) << "x " << c.x;
  pc_destroy(m);
}

TEST(PcPicture, GraphicsModeGivesABlankPicture) {
  pc_machine* m = pc_create();
  pc_set_video_mode(m, 0x12);
  pc_font f;
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  pc_screen_pixels(m, f, &w, &h, &rgb);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  EXPECT_EQ(rgb.size(), 640u * 400 * 3);
  pc_destroy(m);
}

TEST(PcPicture, DefaultFontCoversCodePage437) {
  pc_font f;
  std::string err;
  if (pc_font_load_default(&f, &err) != 0) GTEST_SKIP() << "no console font installed: " << err;
  EXPECT_EQ(f.height, 16);
  EXPECT_EQ(f.missing, 0);
}

}  // namespace
