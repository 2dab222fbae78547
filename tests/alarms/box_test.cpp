// Box templates, screen choice, BELLWICK's time texts and POSTWICK's "for"
// placement.
#include "alarms/box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the helpers behind the pop-up boxes against tables of expected values, without a
// simulated PC. Video modes are paired with segment, attributes and the text-mode answer; a small
// box is built in memory and compared byte by byte; time texts and the cell of a word follow. The
// tests share no state, and each failure message names its case.
TEST(ScreenChoice, ByModeAtInstallation) {
  const struct { uint8_t mode; uint16_t seg; uint8_t body; uint8_t frame; bool text; } cases[] = {
      {7, 0xB000, 0x70, 0x07, true},  {3, 0xB800, 0x47, 0x74, true}, {0, 0xB800, 0x47, 0x74, true},
      {1, 0xB800, 0x47, 0x74, true},  {2, 0xB800, 0x47, 0x74, true}, {4, 0xB800, 0x47, 0x74, false},
      {6, 0xB800, 0x47, 0x74, false}, {0x12, 0xB800, 0x47, 0x74, false},
  };
  for (const auto& c : cases) {
    auto s = alarms::choose_screen(c.mode);
    // A uint8_t would be printed as a character, so the mode is widened to int.
    EXPECT_EQ(s.screen_segment, c.seg) << int(c.mode);
    EXPECT_EQ(s.body_attr, c.body) << int(c.mode);
    EXPECT_EQ(s.frame_attr, c.frame) << int(c.mode);
    EXPECT_EQ(alarms::is_text_mode(c.mode), c.text) << int(c.mode);
  }
}

TEST(BoxTemplate, FrameAndTextRowsWithAttributes) {
  const size_t cells = 6, rows = 3;
  // No expected byte is 0xEE, so a byte that the helpers leave unwritten shows up as a mismatch.
  std::vector<uint8_t> box(rows * alarms::row_bytes(cells), 0xEE);
  alarms::frame_row_chars(&box[0], cells, true);
  alarms::text_row_chars(&box[alarms::row_bytes(cells)], cells);
  // Cell 0 and cell 5 hold the frame, so a text starting at cell 1 has room for four letters,
  // "abcd".
  alarms::put_text(&box[alarms::row_bytes(cells)], cells, 1, "abcdefgh");  // cut before the frame
  alarms::frame_row_chars(&box[2 * alarms::row_bytes(cells)], cells, false);
  // Characters stand at even offsets and attributes at odd ones; frame cells get 0x74, inner text
  // cells 0x47.
  alarms::fill_box_attrs(box.data(), rows, cells, 0x47, 0x74);
  const uint8_t want[] = {
      0xC9, 0x74, 0xCD, 0x74, 0xCD, 0x74, 0xCD, 0x74, 0xCD, 0x74, 0xBB, 0x74,
      0xBA, 0x74, 'a',  0x47, 'b',  0x47, 'c',  0x47, 'd',  0x47, 0xBA, 0x74,
      0xC8, 0x74, 0xCD, 0x74, 0xCD, 0x74, 0xCD, 0x74, 0xCD, 0x74, 0xBC, 0x74,
  };
  ASSERT_EQ(box.size(), sizeof want);
  for (size_t i = 0; i < sizeof want; i++) EXPECT_EQ(box[i], want[i]) << i;
}

TEST(AlarmTime, ThreeFormats) {
  const struct { uint16_t fmt; int h; int m; const char* text; } cases[] = {
      {0, 9, 5, " 9:05am"},  {0, 12, 30, "12:30pm"}, {0, 0, 10, "12:10am"}, {0, 12, 0, "12:00pm"},
      {0, 23, 59, "11:59pm"}, {0, 11, 59, "11:59am"}, {0, 13, 0, " 1:00pm"}, {0, 10, 0, "10:00am"},
      {1, 9, 5, "0905hrs"},  {1, 17, 30, "1730hrs"}, {1, 0, 0, "0000hrs"},
      {2, 9, 5, "09.05  "},  {2, 17, 30, "17.30  "},
      {7, 9, 5, " 9:05am"},  // an undefined format is shown as format 0
  };
  for (const auto& c : cases) {
    char out[7];
    // The seven characters fill the array without a closing zero, hence the explicit length below.
    alarms::format_alarm_time(c.fmt, c.h, c.m, out);
    EXPECT_EQ(std::string(out, 7), c.text) << c.fmt << " " << c.h << ":" << c.m;
  }
}

TEST(PostwickBox, ForCell) {
  // The cell moves left by one for every two more letters, from 8 at length 1, and stays at 5 from
  // length 7 on.
  const struct { size_t len; size_t cell; } cases[] = {
      {1, 8}, {3, 7}, {4, 7}, {7, 5}, {8, 5}, {10, 5}, {12, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(alarms::postwick_for_cell(c.len), c.cell) << c.len;
}

}  // namespace
