// Pop-up boxes kept ready-made as rows of text video memory, the screen
// choice made at installation, and the texts the two programs put into
// their boxes. Pure byte work: the caller owns the buffers (the templates
// live in the resident program's segment).
//
// A template row is N cells of two bytes, exactly as in text video memory:
//   byte 2*i     character (code page 437)
//   byte 2*i+1   attribute
// Frame rows: C9h CDh.. BBh (top), C8h CDh.. BCh (bottom).
// Text rows:  BAh, N-2 cells of text, BAh.
#ifndef QRV_ALARMS_BOX_H
#define QRV_ALARMS_BOX_H

#include <cstddef>
#include <cstdint>

namespace alarms {

// What the video mode at installation decides.
struct screen_choice {
  uint16_t screen_segment = 0xB800;
  uint8_t body_attr = 0x47;
  uint8_t frame_attr = 0x74;
};

// Mode 7 (monochrome) gives B000h with 70h/07h; every other mode, graphics
// modes included, B800h with 47h/74h.
screen_choice choose_screen(uint8_t video_mode);

// A text mode is 0, 1, 2, 3 or 7.
bool is_text_mode(uint8_t video_mode);

// Bytes of one row of `cells` cells.
constexpr size_t row_bytes(size_t cells) { return cells * 2; }

// Writes the characters of a frame row (top or bottom); attributes are
// left as they are.
void frame_row_chars(uint8_t* row, size_t cells, bool top);

// Writes BAh at both ends and fills the inside with spaces.
void text_row_chars(uint8_t* row, size_t cells);

// Puts `len` characters from `text` into cells first.. of a row.
// Characters that would reach the last cell (the frame) are dropped.
void put_text(uint8_t* row, size_t cells, size_t first, const uint8_t* text, size_t len);
void put_text(uint8_t* row, size_t cells, size_t first, const char* text);

// Fills the attributes of a box of `rows` rows: rows 0 and rows-1 are frame
// rows (all frame_attr); every other row gets body_attr with frame_attr in
// its first and last cell.
void fill_box_attrs(uint8_t* box, size_t rows, size_t cells, uint8_t body_attr, uint8_t frame_attr);

// The seven characters BELLWICK writes between "(" and ")" of its prompt
// row, for the time of the check. Formats other than 0, 1 and 2 are shown
// as format 0.
void format_alarm_time(uint16_t time_format, int hour, int minute, char out[7]);

// Box cell where POSTWICK's "for" text begins for an identifier of `len`
// characters.
size_t postwick_for_cell(size_t len);

// Longest identifier POSTWICK's "for" row can show.
constexpr size_t kMaxShownMailId = 12;

}  // namespace alarms

#endif
