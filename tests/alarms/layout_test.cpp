// Segment layouts: resident size of the design, nothing overlapping, the
// hook tables' stored order.
#include "alarms/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using alarms::layout_of;

// The probes at 0, 15 and 16 pin the rounding: the result grows by one only when a full 16 bytes
// is reached, on top of a base of 18.
TEST(Layout, ResidentParagraphsOfTheDesign) {
  EXPECT_EQ(layout_of(alarms::kBellwick).keep_paragraphs, 255);
  EXPECT_EQ(layout_of(alarms::kPostwick).keep_paragraphs, 205);
  EXPECT_EQ(alarms::resident_paragraphs(0), 18);
  EXPECT_EQ(alarms::resident_paragraphs(15), 18);
  EXPECT_EQ(alarms::resident_paragraphs(16), 19);
}

TEST(Layout, RegionsDoNotOverlapAndStayInFrontOfTheInstaller) {
  for (auto kind : {alarms::kBellwick, alarms::kPostwick}) {
    const auto& l = layout_of(kind);
    std::vector<std::pair<unsigned, unsigned>> r;
    for (size_t i = 0; i < l.n_hooks; i++) {
      // Each region is a start offset and a length. A handler's region begins 6 bytes before its
      // entry point, so it runs through entry + 9.
      r.push_back({l.hooks[i].entry - 6u, 16u});
      r.push_back({l.hooks[i].slot, 8u});
    }
    r.push_back({l.check_entry, 16u});
    // The word in front of the record counts as part of it. With 17 hooks the region is 2 + 23 + 3
    // * 18 = 79 bytes.
    r.push_back({l.ident - 2u, 2u + 23u + 3u * unsigned(l.n_hooks + 1)});
    // A screen cell is a character byte and an attribute byte, so 34 cells take 68 bytes.
    unsigned row = unsigned(l.box_cells) * 2;
    r.push_back({l.templates, row * unsigned(l.box_rows)});
    r.push_back({l.screen_save, row * unsigned(l.box_rows)});
    r.push_back({l.stack_bottom, 512u});
    // 631 is a 37-byte header plus eleven 54-byte entries.
    if (kind == alarms::kBellwick) r.push_back({l.alarm_block, 631u});
    std::sort(r.begin(), r.end());
    // Once sorted by start, comparing neighbours covers every pair; regions may touch.
    for (size_t i = 1; i < r.size(); i++) EXPECT_LE(r[i - 1].first + r[i - 1].second, r[i].first);
    EXPECT_LE(r.back().first + r.back().second, l.install_code);
    EXPECT_EQ(l.stack_top, l.stack_bottom + 512);
  }
}

// DOS enters a .COM at its first byte: the first 16 bytes of the segment
// are the entry jump's, no tag or variable may lie there.
TEST(Layout, FirstParagraphIsLeftToTheEntryJump) {
  for (auto kind : {alarms::kBellwick, alarms::kPostwick}) {
    const auto& l = layout_of(kind);
    for (size_t i = 0; i < l.n_hooks; i++) EXPECT_GE(l.hooks[i].entry - 6u, 16u) << i;
    EXPECT_GE(l.check_entry, 16u);
  }
}

TEST(Layout, HookTableOrder) {
  const auto& b = layout_of(alarms::kBellwick);
  const uint8_t bell[] = {0x1C, 0x28, 0x05, 0x09, 0x13, 0x17, 0x2A, 0x5C, 0x6B,
                          0x7A, 0xF0, 0xF6, 0xFC, 0, 0, 0, 0};
  // Must stop the test on a mismatch, since the loop indexes bell by n_hooks. The trailing zeros
  // count too: 13 + 4 = 17.
  ASSERT_EQ(b.n_hooks, sizeof bell);
  for (size_t i = 0; i < b.n_hooks; i++) EXPECT_EQ(b.hooks[i].vector, bell[i]) << i;
  const auto& p = layout_of(alarms::kPostwick);
  const uint8_t post[] = {0x1C, 0x28, 0x13, 0x24, 0x5C, 0xF6, 0xFC, 0x2A, 0x05, 0x17,
                          0xF0, 0x7A, 0x6B, 0x09, 0x16, 0, 0, 0, 0};
  ASSERT_EQ(p.n_hooks, sizeof post);
  for (size_t i = 0; i < p.n_hooks; i++) EXPECT_EQ(p.hooks[i].vector, post[i]) << i;
  // Positions count from 0, and a vector missing from the table gives -1.
  EXPECT_EQ(alarms::hook_index(p, 0x24), 3);
  EXPECT_EQ(alarms::hook_index(b, 0x24), -1);
}

}  // namespace
