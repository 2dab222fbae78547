// Box templates, screen choice and box texts.
#include "alarms/box.h"

#include <cstring>

namespace alarms {

// Builds box rows as text video memory, characters in even bytes and attributes in odd ones, and
// formats the texts that go into them. Characters and attributes are written by separate
// functions, so the image can be laid out first and coloured once the video mode is known. The
// frame attribute is the body attribute with its two halves swapped, as 47h gives 74h.
screen_choice choose_screen(uint8_t video_mode) {
  screen_choice c;
  if (video_mode == 7) {
    c.screen_segment = 0xB000;
    c.body_attr = 0x70;
  } else {
    c.screen_segment = 0xB800;
    c.body_attr = 0x47;
  }
  c.frame_attr = static_cast<uint8_t>(((c.body_attr & 0x0F) << 4) | (c.body_attr >> 4));
  return c;
}

bool is_text_mode(uint8_t video_mode) { return video_mode <= 3 || video_mode == 7; }

void frame_row_chars(uint8_t* row, size_t cells, bool top) {
  for (size_t i = 0; i < cells; i++) row[2 * i] = 0xCD;
  // The corners replace the line characters just written, so a row needs at least one cell.
  row[0] = top ? 0xC9 : 0xC8;
  row[2 * (cells - 1)] = top ? 0xBB : 0xBC;
}

void text_row_chars(uint8_t* row, size_t cells) {
  for (size_t i = 0; i < cells; i++) row[2 * i] = ' ';
  row[0] = 0xBA;
  row[2 * (cells - 1)] = 0xBA;
}

void put_text(uint8_t* row, size_t cells, size_t first, const uint8_t* text, size_t len) {
  // With 10 cells and first = 7, cells 7 and 8 are written and the rest is dropped. The left frame
  // is kept only if first is at least 1.
  for (size_t i = 0; i < len && first + i + 1 < cells; i++) row[2 * (first + i)] = text[i];
}

void put_text(uint8_t* row, size_t cells, size_t first, const char* text) {
  put_text(row, cells, first, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void fill_box_attrs(uint8_t* box, size_t rows, size_t cells, uint8_t body_attr, uint8_t frame_attr) {
  for (size_t r = 0; r < rows; r++) {
    uint8_t* row = box + r * row_bytes(cells);
    bool frame = r == 0 || r + 1 == rows;
    for (size_t i = 0; i < cells; i++) row[2 * i + 1] = frame ? frame_attr : body_attr;
    row[1] = frame_attr;
    row[2 * (cells - 1) + 1] = frame_attr;
  }
}

static void two_digits(char* out, int v, bool blank_zero) {
  // Only the last two digits survive, so 123 gives "23".
  out[0] = static_cast<char>('0' + (v / 10) % 10);
  out[1] = static_cast<char>('0' + v % 10);
  if (blank_zero && out[0] == '0') out[0] = ' ';
}

void format_alarm_time(uint16_t time_format, int hour, int minute, char out[7]) {
  // A negative value would give characters below '0'.
  if (hour < 0) hour = 0;
  if (minute < 0) minute = 0;
  // 14:05 becomes "1405hrs" in format 1, "14.05" and two spaces in format 2, and " 2:05pm"
  // otherwise.
  if (time_format == 1) {
    two_digits(out, hour, false);
    two_digits(out + 2, minute, false);
    std::memcpy(out + 4, "hrs", 3);
  } else if (time_format == 2) {
    two_digits(out, hour, false);
    out[2] = '.';
    two_digits(out + 3, minute, false);
    out[5] = ' ';
    out[6] = ' ';
  } else {
    // Hours 0 and 12 both show as 12; the letter tells them apart.
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    two_digits(out, h12, true);
    out[2] = ':';
    two_digits(out + 3, minute, false);
    out[5] = hour < 12 ? 'a' : 'p';
    out[6] = 'm';
  }
}

// Centres shorter identifiers: length 2 gives 5 + 6 / 2 = 8. The test keeps 8 - len from wrapping
// below zero.
size_t postwick_for_cell(size_t len) { return len > 8 ? 5 : 5 + (8 - len) / 2; }

}  // namespace alarms
