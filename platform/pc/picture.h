// Pictures of the simulated PC's text screen: a code-page-437 bitmap font
// read from a PSF console font file, and PNG screenshots.
#ifndef QRV_PLATFORM_PC_PICTURE_H
#define QRV_PLATFORM_PC_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc.h"

// 256 glyphs in code-page-437 order, `height` rows of one byte each (8 pixels
// wide, bit 7 leftmost).
struct pc_font {
  int height = 0;
  std::vector<uint8_t> rows;      // 256 * height bytes
  int missing = 0;                // code points the file had no glyph for (drawn as a box)
  std::vector<bool> have;         // per character: the font had its glyph
};

// The console font a Debian system has (package console-setup-linux).
const char* pc_default_font_path();

// The default font, with the glyphs it lacks taken from further console
// fonts of the same size.  Answers 0, or -1 with a message.
int pc_font_load_default(pc_font* out, std::string* error);

// Reads a PSF (version 1 or 2, optionally gzip-compressed) font with a Unicode
// table and picks the glyph of every code-page-437 character.  A font without
// a table is taken to be in code-page-437 order.  Answers 0, or -1 with a
// message in *error for a missing, short or malformed file.
int pc_font_load(const char* path, pc_font* out, std::string* error);
// The same from bytes in memory (not compressed).
int pc_font_parse(const std::vector<uint8_t>& bytes, pc_font* out, std::string* error);

// The 16 colours of the colour text modes, as 0xRRGGBB.
uint32_t pc_text_colour(int index);

// The screen as RGB pixels (8 x height per cell; in 40-column modes a cell is
// 16 pixels wide, each font column doubled, so the picture is 640 wide too).  A graphics mode gives a black 640 x 400 picture.
void pc_screen_pixels(const pc_machine* m, const pc_font& font, int* width, int* height,
                      std::vector<uint8_t>* rgb);

// A PNG (8-bit RGB) of the pixels.  Answers the file's bytes.
std::vector<uint8_t> pc_png_encode(int width, int height, const std::vector<uint8_t>& rgb);

// Writes a PNG of the screen.  Answers 0, or -1 with a message in *error.
int pc_screen_png(const pc_machine* m, const pc_font& font, const char* path, std::string* error);

#endif
