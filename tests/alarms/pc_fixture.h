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

class AlarmPc : public ::testing::Test {
 protected:
  pc_machine* m = nullptr;
  check_spy spy;

  void boot(int hour, int minute, int second = 0, uint8_t mode = 3) {
    if (m) pc_destroy(m);
    pc_register_alarm_programs();
    pc_config cfg;
    cfg.start_ticks = ticks_of(hour, minute, second);
    cfg.video_mode = mode;
    m = pc_create(&cfg);
    ASSERT_NE(m, nullptr);
  }
  void SetUp() override { boot(9, 0); }
  void TearDown() override {
    if (m) pc_destroy(m);
    m = nullptr;
  }

  // Runs a program that must stay resident; answers its segment.
  uint16_t install(const char* program, const char* tail, pc_exec_result* out = nullptr) {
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
