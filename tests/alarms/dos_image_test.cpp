// The built BELLWICK.COM, POSTWICK.COM and BELLFILL.COM read as files: every
// byte that the C++ programs put into a fresh copy's segment (identification
// record, hook table, slots, handler tags, variables, box templates, tune,
// alarm block) stands at the same offset in the image, the first bytes jump
// to the installation code, the resident size and the messages are the
// model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alarms/core.h"
#include "alarms/layout.h"
#include "alarms/options.h"
#include "platform/pc/pc.h"

namespace {

using alarms::layout_of;

#ifdef QRV_DOS_DIR
std::vector<uint8_t> read_image(const char* name) {
  std::ifstream in(std::string(QRV_DOS_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint16_t word_at(const std::vector<uint8_t>& img, size_t off) {
  return static_cast<uint16_t>(img.at(off) | img.at(off + 1) << 8);
}

bool holds(const std::vector<uint8_t>& img, const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  return std::search(img.begin(), img.end(), bytes.begin(), bytes.end()) != img.end();
}

// What the model writes into a freshly loaded copy, before installation.
std::vector<uint8_t> model_image(alarms::program_kind kind) {
  pc_machine* m = pc_create();
  alarms::resident res;
  res.m = m;
  res.seg = 0x3000;
  res.l = &layout_of(kind);
  alarms::load_image(res);
  std::vector<uint8_t> seg(res.l->install_code);
  pc_read(m, res.seg, 0, seg.data(), seg.size());
  pc_destroy(m);
  return seg;
}

struct program_case {
  const char* file;
  alarms::program_kind kind;
  std::vector<std::string> messages;  // "$"-ended texts of the program
};

class DosImage : public ::testing::TestWithParam<program_case> {};

TEST_P(DosImage, ResidentPartIsTheModelsByteForByte) {
  const program_case& c = GetParam();
  const auto& l = layout_of(c.kind);
  std::vector<uint8_t> img = read_image(c.file);
  ASSERT_GT(img.size(), l.install_code) << c.file;
  std::vector<uint8_t> model = model_image(c.kind);

  // The entry jump (relative, so it lands right whatever CS is) into the
  // installation code; the model leaves those 16 bytes to it.
  ASSERT_EQ(img[0], 0xE9);
  unsigned target = (3u + word_at(img, 1)) & 0xFFFF;
  EXPECT_GE(target, l.install_code);
  EXPECT_LT(target, img.size());

  struct region {
    const char* what;
    unsigned from, to;
  };
  std::vector<region> regions;
  for (size_t i = 0; i < l.n_hooks; i++) regions.push_back({"handler tag", l.hooks[i].entry - 6u, l.hooks[i].entry});
  regions.push_back({"variables", l.pending, l.ident - 2u});
  regions.push_back({"record, hook table, slots", l.ident - 2u, l.templates});
  regions.push_back({"box templates", l.templates, l.screen_save});
  regions.push_back({"screen save", l.screen_save, l.tune});
  regions.push_back({"tune", l.tune, l.tune_durations + 10u});
  if (c.kind == alarms::kBellwick) regions.push_back({"alarm block", l.alarm_block, l.alarm_block + 631u});
  else regions.push_back({"flag-file names", l.mail_file, l.urgent_file + 128u});
  for (const region& r : regions)
    for (unsigned off = r.from; off < r.to; off++)
      ASSERT_EQ(img[off], model[off]) << r.what << " at offset " << std::hex << off;

  // Installation step 13: DOS function 31h keeping the model's paragraphs.
  std::string stay = {'\xB8', '\x00', '\x31', '\xBA', static_cast<char>(l.keep_paragraphs & 0xFF),
                      static_cast<char>(l.keep_paragraphs >> 8), '\xCD', '\x21'};
  EXPECT_TRUE(holds(img, stay)) << "mov ax,3100h / mov dx," << l.keep_paragraphs << " / int 21h";

  for (const std::string& text : c.messages) EXPECT_TRUE(holds(img, text + "$")) << text;
}

// The records as another program reads them, by the layout's constants
// rather than by the model's bytes.
TEST_P(DosImage, RecordsReadAsTheLayoutSays) {
  const program_case& c = GetParam();
  const auto& l = layout_of(c.kind);
  std::vector<uint8_t> img = read_image(c.file);
  ASSERT_GT(img.size(), l.install_code);
  const unsigned R = l.ident;
  EXPECT_EQ(std::string(img.begin() + R, img.begin() + R + 4), "PIDR");
  EXPECT_EQ(word_at(img, R + alarms::kIdentVersion), 1);
  EXPECT_EQ(word_at(img, R + alarms::kIdentHookTable), R + alarms::kIdentHooks);
  EXPECT_EQ(word_at(img, R + 8) | word_at(img, R + 10), 0);
  EXPECT_EQ(word_at(img, R + alarms::kIdentSavedStack), l.saved_stack);
  EXPECT_EQ(std::string(img.begin() + R + alarms::kIdentName, img.begin() + R + alarms::kIdentName + 8), l.name);
  EXPECT_EQ(img[R + 22], 0);
  EXPECT_EQ(word_at(img, R - 2), 0) << "the block's offset is stored at installation";
  for (size_t i = 0; i < l.n_hooks; i++) {
    unsigned e = R + alarms::kIdentHooks + 3 * static_cast<unsigned>(i);
    EXPECT_EQ(img[e], l.hooks[i].vector) << i;
    uint16_t slot = word_at(img, e + 1);
    EXPECT_EQ(slot, l.hooks[i].slot) << i;
    EXPECT_EQ(std::string(img.begin() + l.hooks[i].entry - 6, img.begin() + l.hooks[i].entry - 2), "SRID") << i;
    EXPECT_EQ(word_at(img, l.hooks[i].entry - 2), slot) << i;
    EXPECT_EQ(word_at(img, slot + alarms::kSlotIdent), R) << i;
    EXPECT_EQ(word_at(img, slot + alarms::kSlotFlags), 0x0040) << i;
    EXPECT_EQ(word_at(img, slot + alarms::kSlotPrevOff) | word_at(img, slot + alarms::kSlotPrevSeg), 0) << i;
  }
  unsigned end = R + alarms::kIdentHooks + 3 * static_cast<unsigned>(l.n_hooks);
  EXPECT_EQ(img[end] | word_at(img, end + 1), 0);
  if (c.kind == alarms::kBellwick) {
    unsigned b = l.alarm_block;
    EXPECT_EQ(word_at(img, b + alarms::kBlockInCheck), 0);
    EXPECT_EQ(word_at(img, b + alarms::kBlockCapacity), alarms::kAlarmCapacity);
    EXPECT_EQ(word_at(img, b + alarms::kBlockTimeFormat), 0);
    for (unsigned i = alarms::kBlockTable; i < alarms::kAlarmBlockBytes; i++) ASSERT_EQ(img[b + i], 0xFF) << i;
  }
}

TEST_P(DosImage, CheckEntryAndHandlersJumpIntoTheCodeRoom) {
  const program_case& c = GetParam();
  const auto& l = layout_of(c.kind);
  std::vector<uint8_t> img = read_image(c.file);
  ASSERT_GT(img.size(), l.install_code);
  // A near jump from `at` must land behind the private stack, in front of the
  // installation code: the room of the handlers' and the check's code.
  auto lands_in_code = [&](unsigned at) {
    unsigned target = (at + 3u + word_at(img, at + 1)) & 0xFFFF;
    return img[at] == 0xE9 && target >= l.stack_top && target < l.install_code;
  };
  EXPECT_TRUE(lands_in_code(l.check_entry));
  for (size_t i = 0; i < l.n_hooks; i++) {
    unsigned e = l.hooks[i].entry;
    if (l.hooks[i].kind == alarms::kNeverHooked) {
      EXPECT_EQ(img[e], 0xCF) << "IRET at the never-hooked entry";
    } else if (l.hooks[i].kind == alarms::kTimerHandler || l.hooks[i].kind == alarms::kIdleHandler ||
               l.hooks[i].kind == alarms::kCritHandler) {
      EXPECT_TRUE(lands_in_code(e)) << i;
    } else {
      // push bx / mov bx, slot / jmp to the counting code
      EXPECT_EQ(img[e], 0x53) << i;
      EXPECT_EQ(img[e + 1], 0xBB) << i;
      EXPECT_EQ(word_at(img, e + 2), l.hooks[i].slot) << i;
      EXPECT_TRUE(lands_in_code(e + 4)) << i;
    }
  }
}

std::string report_line(const char* program, bool quiet) {
  return std::string(program) + (quiet ? " will NOT sound the alarm\r\n" : " will sound the alarm\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DosImage,
    ::testing::Values(
        program_case{"BELLWICK.COM", alarms::kBellwick,
                     {"BELLWICK Version 1.2 (04/27/89)\r\n", "BELLWICK already loaded\r\n", alarms::kNetError,
                      report_line("BELLWICK", false), report_line("BELLWICK", true),
                      "No network interface card interrupt was specified\r\n"}},
        program_case{"POSTWICK.COM", alarms::kPostwick,
                     {"POSTWICK Version 1.2 (03/23/89)\r\n", "POSTWICK parameter error\r\n", alarms::kNetError,
                      report_line("POSTWICK", false), report_line("POSTWICK", true), "Mail Path:", "Mail ID:",
                      "Check Interval:", "POSTWICK will remind you of Urgent mail\r\n",
                      "POSTWICK will NOT remind you of Urgent mail\r\n", "POSTWICK will continue to monitor mail\r\n",
                      "POSTWICK will execute one time only\r\n"}}),
    [](const ::testing::TestParamInfo<program_case>& i) { return std::string(i.param.file).substr(0, 8); });

TEST(DosImageFiller, IsASmallComFile) {
  std::vector<uint8_t> img = read_image("BELLFILL.COM");
  ASSERT_FALSE(img.empty());
  EXPECT_LT(img.size(), 0xFF00u);
  EXPECT_TRUE(holds(img, "BELLFILL: $"));
}
#else
TEST(DosImage, NotBuilt) { GTEST_SKIP() << "nasm was not found: the .COM programs are not built"; }
#endif

}  // namespace
