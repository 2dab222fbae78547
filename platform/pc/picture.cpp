// PSF fonts and PNG pictures of the text screen.
//
// PSF 1:  0  2  36h 04h     2 mode (bit 0: 512 glyphs, bit 1: Unicode table)
//         3  1  bytes per glyph (= height); glyphs follow from offset 4; the
//            table gives per glyph 16-bit code points, FFFEh starts a sequence,
//            FFFFh ends the glyph's entry.
// PSF 2:  0  4  72h B5h 4Ah 86h   4 version  8 header size  12 flags (bit 0:
//            table)  16 glyph count  20 bytes per glyph  24 height  28 width;
//            the table gives per glyph UTF-8 texts, FEh starts a sequence,
//            FFh ends the glyph's entry.
// PNG:    signature, IHDR (width, height, 8-bit, colour type 2), one IDAT of
//         the zlib-compressed rows (each with filter byte 0), IEND.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/picture.h"

namespace {

// Turns a PSF font and the machine's text screen into a PNG file. pc_font_load unpacks the font
// file into memory and pc_font_parse reads its glyphs and Unicode table; pick_glyphs then reorders
// them into 256 bitmaps indexed by character code, which is the form pc_screen_pixels draws from.
// pc_screen_png runs the second half: cells to RGB pixels, pixels to PNG bytes, bytes to disk. The
// fallible calls return 0 or -1 with a text in *error, and a pc_font is filled only once the font
// data has passed its checks.
void put_be32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before its shift because a byte promotes to signed int, and 80h or
  // more shifted by 24 would not fit there.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// Joining the two in body lets one crc32 call do. type must have at least four characters.
void chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  put_be32(out, static_cast<uint32_t>(crc32(0L, body.data(), static_cast<uInt>(body.size()))));
}

// Decodes one UTF-8 character at b[*i]; answers 0xFFFFFFFF for a bad one.
uint32_t utf8_at(const std::vector<uint8_t>& b, size_t end, size_t* i) {
  uint8_t c = b[*i];
  int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  // A bad lead byte, or a character that would run past end, uses up one byte only, so the
  // caller's loop still moves on and can resynchronise at the next byte.
  if (n < 0 || *i + n >= end + (n == 0 ? 1 : 0)) {
    ++*i;
    return 0xFFFFFFFF;
  }
  // The lead byte keeps its low 6 - n bits and each following byte adds six more. E2h 96h B6h has
  // n = 2: 2, then 96h, then 25B6h.
  uint32_t u = n == 0 ? c : c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) u = (u << 6) | (b[*i + k] & 0x3F);
  *i += n + 1;
  return u;
}

// Fills out with one glyph of height bytes per character code, so the glyph of ch starts at
// rows[ch * height]. With a table, the first glyph listing the wanted code point wins; without
// one, the glyph number is taken as the character code.
void pick_glyphs(const std::vector<uint8_t>& glyphs, int height, size_t count,
                 const std::vector<std::vector<uint32_t>>& table, pc_font* out) {
  out->height = height;
  out->rows.assign(256 * height, 0);
  out->missing = 0;
  out->have.assign(256, true);
  for (int ch = 0; ch < 256; ++ch) {
    uint32_t want = pc_cp437_unicode(static_cast<uint8_t>(ch));
    // Fonts draw the two pointers of 10h and 11h under either name.
    uint32_t also = ch == 0x10 ? 0x25B6 : ch == 0x11 ? 0x25C0 : want;
    long found = -1;
    if (table.empty()) {
      found = ch < static_cast<int>(count) ? ch : -1;
    } else {
      for (size_t g = 0; g < table.size() && found < 0; ++g)
        for (uint32_t u : table[g])
          if (u == want || u == also) {
            found = static_cast<long>(g);
            break;
          }
      // -2 keeps the zeroed rows and still counts as present, so neither the box below nor a
      // fallback font replaces it.
      if (found < 0 && ch == 0) found = -2;  // 00h is blank
    }
    uint8_t* dst = &out->rows[ch * height];
    if (found >= 0) {
      std::memcpy(dst, &glyphs[found * height], height);
    } else if (found == -1) {
      out->missing++;
      out->have[ch] = false;
      // A missing character shows as a hollow box, inset two rows at top and bottom. At height 16
      // the bars are rows 2 and 13, with the sides between them.
      for (int r = 2; r < height - 2; ++r) dst[r] = (r == 2 || r == height - 3) ? 0x7E : 0x42;
    }
  }
}

}  // namespace

const char* pc_default_font_path() { return "/usr/share/consolefonts/Uni2-VGA16.psf.gz"; }

// Only a failure of the first font is an error. Fallbacks that cannot be loaded are skipped, and
// the boxes drawn for missing characters then stay.
int pc_font_load_default(pc_font* out, std::string* error) {
  if (pc_font_load(pc_default_font_path(), out, error) != 0) return -1;
  // The VGA font lacks most of the symbols below 20h; a second font of the
  // same shape has them.
  static const char* const fallbacks[] = {"/usr/share/consolefonts/FullGreek-VGA16.psf.gz",
                                          "/usr/share/consolefonts/Lat15-VGA16.psf.gz"};
  for (const char* path : fallbacks) {
    if (out->missing == 0) break;
    pc_font more;
    std::string ignored;
    // Equal heights are required because the glyph copy below uses out->height as its byte count
    // for both fonts.
    if (pc_font_load(path, &more, &ignored) != 0 || more.height != out->height) continue;
    for (int ch = 0; ch < 256; ++ch) {
      // Only gaps are filled, so glyphs of the first font are kept and an earlier fallback takes
      // precedence over a later one.
      if (out->have[ch] || !more.have[ch]) continue;
      std::memcpy(&out->rows[ch * out->height], &more.rows[ch * more.height], out->height);
      out->have[ch] = true;
      out->missing--;
    }
  }
  return 0;
}

int pc_font_parse(const std::vector<uint8_t>& b, pc_font* out, std::string* error) {
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
    int mode = b[2], height = b[3];
    size_t count = (mode & 1) ? 512 : 256;
    // For 256 glyphs of height 16 the file needs at least 4 + 4096 = 4100 bytes. The table is not
    // part of this check; its loops stop at the end of the data instead.
    if (height < 1 || height > 32 || b.size() < 4 + count * height) {
      *error = "font file too short";
      return -1;
    }
    std::vector<uint8_t> glyphs(b.begin() + 4, b.begin() + 4 + static_cast<long>(count * height));
    std::vector<std::vector<uint32_t>> table;
    if (mode & 2) {
      size_t at = 4 + count * height;
      table.resize(count);
      for (size_t g = 0; g < count && at + 1 < b.size(); ++g) {
        bool in_seq = false;
        while (at + 1 < b.size()) {
          uint16_t u = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
          at += 2;
          if (u == 0xFFFF) break;
          if (u == 0xFFFE) in_seq = true;
          // Code points after the first FFFEh belong to combined sequences, not to single
          // characters, so they are read past but not recorded until FFFFh ends the entry.
          if (!in_seq) table[g].push_back(u);
        }
      }
    }
    pick_glyphs(glyphs, height, count, table, out);
    return 0;
  }
  if (b.size() >= 32 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86) {
    uint32_t header = le32(b, 8), flags = le32(b, 12), count = le32(b, 16), bytes = le32(b, 20), height = le32(b, 24),
             width = le32(b, 28);
    // At width 8 a row is one byte, so bytes per glyph must equal the height. The drawing code
    // relies on this one-byte row.
    if (width != 8 || height < 1 || height > 32 || bytes != height || count > 65536 || header < 32 ||
        b.size() < header + static_cast<size_t>(count) * bytes) {
      *error = "font is not 8 pixels wide or is too short";
      return -1;
    }
    std::vector<uint8_t> glyphs(b.begin() + header, b.begin() + header + static_cast<long>(count) * bytes);
    std::vector<std::vector<uint32_t>> table;
    if (flags & 1) {
      size_t at = header + static_cast<size_t>(count) * bytes;
      table.resize(count);
      for (size_t g = 0; g < count && at < b.size(); ++g) {
        bool in_seq = false;
        while (at < b.size()) {
          // FFh and FEh never occur in valid UTF-8, so they can be tested before decoding without
          // cutting a character apart.
          if (b[at] == 0xFF) {
            ++at;
            break;
          }
          if (b[at] == 0xFE) {
            in_seq = true;
            ++at;
            continue;
          }
          uint32_t u = utf8_at(b, b.size(), &at);
          if (!in_seq && u != 0xFFFFFFFF) table[g].push_back(u);
        }
      }
    }
    pick_glyphs(glyphs, static_cast<int>(height), count, table, out);
    return 0;
  }
  *error = "not a PSF font";
  return -1;
}

int pc_font_load(const char* path, pc_font* out, std::string* error) {
  // gzopen also reads files that are not compressed, so plain .psf files work through the same
  // path.
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) {
    *error = std::string("cannot open font ") + path;
    return -1;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[16384];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) {
    bytes.insert(bytes.end(), buf, buf + n);
    // The limit of 4 MiB applies to the unpacked size and is tested after each block, so a small
    // file that expands hugely stops early.
    if (bytes.size() > (4u << 20)) {
      gzclose(f);
      *error = "font file too large";
      return -1;
    }
  }
  gzclose(f);
  if (n < 0) {
    *error = std::string("cannot read font ") + path;
    return -1;
  }
  return pc_font_parse(bytes, out, error);
}

// Colours are 0xRRGGBB, and only the low four bits of index count. Entry 6 has half the green of
// the regular pattern, giving brown instead of dark yellow.
uint32_t pc_text_colour(int index) {
  static const uint32_t c[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return c[index & 15];
}

void pc_screen_pixels(const pc_machine* m, const pc_font& font, int* width, int* height, std::vector<uint8_t>* rgb) {
  pc_screen_shape s = pc_screen(m);
  int fh = font.height > 0 ? font.height : 16;
  // With no text rows to show, the result is a black picture of 640 by 400, so callers still get
  // valid dimensions.
  if (s.rows == 0) {
    *width = 640;
    *height = 400;
    rgb->assign(640 * 400 * 3, 0);
    return;
  }
  bool mono = pc_video_mode(m) == 7;
  // A 40-column mode fills the same 640 pixels as an 80-column one: each
  // cell is drawn twice as wide, as the display stretches it.
  int cell_w = s.columns <= 40 ? 16 : 8;
  *width = s.columns * cell_w;
  *height = s.rows * fh;
  rgb->assign(static_cast<size_t>(*width) * *height * 3, 0);
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.columns; ++c) {
      uint16_t cell = pc_screen_cell(m, r, c);
      uint8_t ch = static_cast<uint8_t>(cell & 0xFF), attr = static_cast<uint8_t>(cell >> 8);
      // Attribute 1Fh gives white (15) on blue (1). Bit 7 is masked off, so the background is one
      // of the first eight colours.
      uint32_t fg = pc_text_colour(attr & 15), bg = pc_text_colour((attr >> 4) & 7);
      if (mono) {
        // In mode 7 the attribute selects a style, not colours: 70h is black on grey, 07h grey on
        // black, 0Fh white on black, and 00h black on black, which hides the character.
        bool inverse = (attr & 0x70) == 0x70 && (attr & 7) == 0;
        bg = inverse ? 0xAAAAAA : 0x000000;
        fg = inverse ? 0x000000 : ((attr & 7) == 0 ? 0x000000 : ((attr & 8) ? 0xFFFFFF : 0xAAAAAA));
      }
      for (int y = 0; y < fh; ++y) {
        uint8_t bits = font.rows.empty() ? 0 : font.rows[ch * fh + y];
        for (int x = 0; x < cell_w; ++x) {
          // Bit 7 is the leftmost pixel. In a 16-pixel cell x = 4 and x = 5 both give bit position
          // 2, mask 20h, which doubles the width.
          uint32_t px = (bits & (0x80 >> (x * 8 / cell_w))) ? fg : bg;
          size_t at = (static_cast<size_t>(r * fh + y) * *width + c * cell_w + x) * 3;
          (*rgb)[at] = static_cast<uint8_t>(px >> 16);
          (*rgb)[at + 1] = static_cast<uint8_t>(px >> 8);
          (*rgb)[at + 2] = static_cast<uint8_t>(px);
        }
      }
    }
  }
}

// rgb must hold width * height * 3 bytes, row by row from the top.
std::vector<uint8_t> pc_png_encode(int width, int height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
  for (int y = 0; y < height; ++y) {
    // Each row starts with filter byte 0, meaning unfiltered. A row 640 pixels wide thus takes
    // 1921 bytes.
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + static_cast<long>(y) * width * 3, rgb.begin() + static_cast<long>(y + 1) * width * 3);
  }
  // compressBound gives the worst-case size; compress2 then overwrites packed_size with the length
  // really used, and the resize drops the rest.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put_be32(&ihdr, static_cast<uint32_t>(width));
  put_be32(&ihdr, static_cast<uint32_t>(height));
  // These five bytes are bit depth 8, colour type 2 (RGB), then compression, filter method and
  // interlace, all 0. With the two sizes they make up the 13 bytes of IHDR.
  ihdr.push_back(8);
  ihdr.push_back(2);
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  chunk(&out, "IHDR", ihdr);
  chunk(&out, "IDAT", packed);
  chunk(&out, "IEND", {});
  return out;
}

int pc_screen_png(const pc_machine* m, const pc_font& font, const char* path, std::string* error) {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  pc_screen_pixels(m, font, &w, &h, &rgb);
  std::vector<uint8_t> png = pc_png_encode(w, h, rgb);
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    *error = std::string("cannot create ") + path;
    return -1;
  }
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose stands first so that it runs even after a failed write. Its result matters too, since
  // buffered data may reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    *error = std::string("cannot write ") + path;
    return -1;
  }
  return 0;
}
