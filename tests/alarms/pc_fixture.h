// A fresh simulated PC per test, with the alarm programs registered, and
// helpers that read a resident copy the way another program would: from a
// vector through the handler tag and the slot to the identification record.
#ifndef QRV_TESTS_ALARMS_PC_FIXTURE_H
#define QRV_TESTS_ALARMS_PC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alarms/layout.h"
#include "alarms/programs.h"
#include "platform/pc/pc.h"
#include "tests/support/support.h"

namespace alarm_test {

inline uint32_t ticks_of(int h, int m, int s = 0) {
  return static_cast<uint32_t>((h * 3600ull + m * 60ull + s) * PC_TICKS_PER_DAY / 86400ull);
}

// What a vector leads to when it points into a resident copy.
struct found_copy {
  bool ok = false;
  uint16_t seg = 0, handler = 0, slot = 0, ident = 0;
  std::string name;
};

inline found_copy follow(const pc_machine* m, uint8_t vec) {
  found_copy f;
  pc_get_vector(m, vec, &f.seg, &f.handler);
  char tag[4];
  pc_read(m, f.seg, static_cast<uint16_t>(f.handler - 6), tag, 4);
  if (std::memcmp(tag, "SRID", 4) != 0) return f;
  f.slot = pc_peek16(m, f.seg, static_cast<uint16_t>(f.handler - 2));
  f.ident = pc_peek16(m, f.seg, static_cast<uint16_t>(f.slot + 4));
  pc_read(m, f.seg, f.ident, tag, 4);
  if (std::memcmp(tag, "PIDR", 4) != 0) return f;
  char name[8];
  pc_read(m, f.seg, static_cast<uint16_t>(f.ident + 14), name, 8);
  f.name.assign(name, 8);
  f.ok = true;
  return f;
}

// A condition for pc_advance_until: the word at seg:off equals want.
struct word_watch {
  uint16_t seg, off, want;
};
inline bool word_is(pc_machine* m, void* ctx) {
  auto* w = static_cast<word_watch*>(ctx);
  return pc_peek16(m, w->seg, w->off) == w->want;
}

// Records every check a program starts: the check asks for the video mode
// (int 10h, AH = 0Fh) while its in_check word is 1.
struct check_spy {
  pc_machine* m = nullptr;
  uint16_t seg = 0;
  uint16_t in_check_off = 0;
  uint16_t prev_seg = 0, prev_off = 0;
  std::vector<uint32_t> ticks;  // machine tick of each check's start
};

inline void spy_handler(pc_machine* m, pc_regs* r, void* ctx) {
  check_spy* s = static_cast<check_spy*>(ctx);
  if (pc_hi(r->ax) == 0x0F && pc_peek16(m, s->seg, s->in_check_off) == 1) s->ticks.push_back(pc_ticks(m));
  pc_chain(m, s->prev_seg, s->prev_off, r);
}

// Which implementation of each program a test runs: the C++ model, or the
// .COM image (alarms/dos, built into build/dos) on the processor.  BELLFILL
// goes with BELLWICK where its image is built.
struct impl {
  const char* name;
  bool real_bellwick, real_postwick;
};
// Every tick-exact test runs on both; tests with both programs loaded also
// on the two mixed stacks.
inline const impl kBoth[] = {{"Model", false, false}, {"Real", true, true}};
inline const impl kStacks[] = {{"Model", false, false},
                               {"Real", true, true},
                               {"RealBellwickModelPostwick", true, false},
                               {"ModelBellwickRealPostwick", false, true}};
inline std::string impl_name(const ::testing::TestParamInfo<impl>& i) { return i.param.name; }

// The built image of a program ("" when there is none: the real half skips).
inline const std::vector<uint8_t>& built_image(const char* program) {
  static std::vector<std::vector<uint8_t>> cache(3);
  static bool loaded = false;
  static const char* names[] = {"BELLWICK", "POSTWICK", "BELLFILL"};
  if (!loaded) {
    loaded = true;
#ifdef QRV_DOS_DIR
    for (int i = 0; i < 3; ++i)
      pc_read_image((std::string(QRV_DOS_DIR) + "/" + names[i] + ".COM").c_str(), &cache[static_cast<size_t>(i)]);
#endif
  }
  for (int i = 0; i < 3; ++i)
    if (std::string(program) == names[i]) return cache[static_cast<size_t>(i)];
  static const std::vector<uint8_t> none;
  return none;
}

class AlarmPc : public ::testing::TestWithParam<impl> {
 protected:
  pc_machine* m = nullptr;
  check_spy spy;
  bool real_ran = false;  // install() ran a real program on this machine

  void boot(int hour, int minute, int second = 0, uint8_t mode = 3) {
    if (m) pc_destroy(m);
    real_ran = false;
    pc_register_alarm_programs();
    pc_config cfg;
    cfg.start_ticks = ticks_of(hour, minute, second);
    cfg.video_mode = mode;
    m = pc_create(&cfg);
    ASSERT_NE(m, nullptr);
    const impl& p = GetParam();
    if (p.real_bellwick) {
      pc_use_image(m, "BELLWICK", &built_image("BELLWICK"));
      // Until BELLFILL.COM is built the C++ filler fills the real BELLWICK.
      if (!built_image("BELLFILL").empty()) pc_use_image(m, "BELLFILL", &built_image("BELLFILL"));
    }
    if (p.real_postwick) pc_use_image(m, "POSTWICK", &built_image("POSTWICK"));
  }
  void SetUp() override {
    const impl& p = GetParam();
    std::string missing;
    if (p.real_bellwick && built_image("BELLWICK").empty()) missing += " BELLWICK.COM";
    if (p.real_postwick && built_image("POSTWICK").empty()) missing += " POSTWICK.COM";
    if (!missing.empty()) GTEST_SKIP() << "not built:" << missing;
    boot(9, 0);
  }
  void TearDown() override {
    // A fault of real code (a jump where no program lives, runaway code) is
    // a failure whatever the test looked at.
    if (m && (GetParam().real_bellwick || GetParam().real_postwick)) {
      for (const std::string& f : pc_faults(m))
        if (f.find("real code") != std::string::npos) ADD_FAILURE() << f;
      if (real_ran) {
        EXPECT_GT(pc_instructions(m), 0u) << "the real program did not run";
      }
    }
    if (m) pc_destroy(m);
    m = nullptr;
  }

  // Runs a program that must stay resident; answers its segment.
  uint16_t install(const char* program, const char* tail, pc_exec_result* out = nullptr) {
    const impl& p = GetParam();
    real_ran = real_ran || (program[0] == 'B' ? p.real_bellwick : p.real_postwick);
    pc_exec_result r;
    EXPECT_EQ(pc_exec(m, program, tail, &r), 0);
    EXPECT_EQ(r.end, PC_END_RESIDENT) << r.output;
    EXPECT_EQ(r.exit_code, 0);
    if (out) *out = r;
    return static_cast<uint16_t>(r.psp + 0x10);
  }

  // Puts the check spy in front of int 10h, for the copy at `seg`.
  void watch_checks(uint16_t seg, const alarms::program_layout& l) {
    spy = check_spy();
    spy.m = m;
    spy.seg = seg;
    spy.in_check_off = l.in_check;
    pc_get_vector(m, 0x10, &spy.prev_seg, &spy.prev_off);
    pc_set_entry(m, 0xD000, 0x0010, spy_handler, &spy);
    pc_set_vector(m, 0x10, 0xD000, 0x0010);
  }

  uint16_t word(uint16_t seg, uint16_t off) const { return pc_peek16(m, seg, off); }
};

}  // namespace alarm_test

#endif
