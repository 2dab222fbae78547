// The resident core on the simulated PC, to the tick: the records and tags
// as bytes, hooking, countdown and reload, deferral while DOS or a counted
// service is busy, the idle path, in_check, and the installation exits.
#include <gtest/gtest.h>

#include <map>

#include "alarms/layout.h"
#include "pc_fixture.h"

namespace {

using alarm_test::AlarmPc;
using alarm_test::follow;
using alarms::layout_of;

struct vec_value {
  uint16_t seg = 0, off = 0;
};

std::map<int, vec_value> vectors_of(pc_machine* m) {
  std::map<int, vec_value> v;
  for (int i = 0; i < 256; i++) pc_get_vector(m, static_cast<uint8_t>(i), &v[i].seg, &v[i].off);
  return v;
}

struct install_case {
  const char* program;
  const char* tail;
  alarms::program_kind kind;
  uint16_t block_word_nonzero;
  uint16_t paragraphs;
  uint8_t net[4];
};

// The tests with both programs loaded run on the mixed stacks too.
class AlarmPcStack : public AlarmPc {};

// Every hook-table entry as another program reads it: vector byte, slot
// with the previous handler, the record's offset and the flags word, and
// the vector pointing back through a tagged handler to the same slot.
TEST_P(AlarmPc, RecordsTagsAndSlotsAsBytes) {
  const install_case cases[] = {
      {"BELLWICK", "", alarms::kBellwick, 1, 255, {0, 0, 0, 0}},
      {"POSTWICK", "C:\\ A17 5", alarms::kPostwick, 0, 205, {0, 0, 0, 0}},
      {"BELLWICK", "/I:3 /I:9 /I:0x60 /I:5", alarms::kBellwick, 1, 255, {0x0B, 0x71, 0x60, 0x0D}},
      {"POSTWICK", "C:\\ A17 5 /I:3 /I:9 /I:0x60 /I:5", alarms::kPostwick, 0, 205, {0x0B, 0x71, 0x60, 0x0D}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.tail);
    boot(9, 0);
    pc_map_drive(m, 'C', ".");
    auto before = vectors_of(m);
    pc_exec_result r;
    uint16_t seg = install(c.program, c.tail, &r);
    EXPECT_EQ(r.kept_paragraphs, c.paragraphs);
    const auto& l = layout_of(c.kind);

    auto f = follow(m, 0x1C);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.seg, seg);
    EXPECT_EQ(f.name, c.program);
    uint16_t R = f.ident;
    EXPECT_EQ(word(seg, R + 4), 1);
    EXPECT_EQ(word(seg, R + 6), R + 23);
    EXPECT_EQ(pc_peek32(m, seg, R + 8), 0u);
    EXPECT_EQ(word(seg, R + 12), l.saved_stack);
    EXPECT_EQ(pc_peek8(m, seg, R + 22), 0);
    EXPECT_EQ(word(seg, R - 2) != 0, c.block_word_nonzero != 0);

    size_t card = 0;
    size_t n = 0;
    for (uint16_t e = R + 23;; e = static_cast<uint16_t>(e + 3), n++) {
      uint8_t vec = pc_peek8(m, seg, e);
      uint16_t slot = word(seg, e + 1);
      if (vec == 0 && slot == 0) break;
      ASSERT_LT(n, l.n_hooks);
      EXPECT_EQ(vec, l.hooks[n].vector) << n;
      EXPECT_EQ(word(seg, slot + 4), R) << n;
      EXPECT_EQ(word(seg, slot + 6), 0x0040) << n;
      int hooked = vec;
      if (vec == 0) hooked = c.net[card++];
      if (vec == 0x24 || vec == 0x16 || hooked == 0) {
        // Not hooked (24h only during a check, 16h never, a free card).
        EXPECT_EQ(pc_peek32(m, seg, slot), 0u) << n;
        continue;
      }
      EXPECT_EQ(word(seg, slot + 0), before[hooked].off) << n;
      EXPECT_EQ(word(seg, slot + 2), before[hooked].seg) << n;
      auto g = follow(m, static_cast<uint8_t>(hooked));
      ASSERT_TRUE(g.ok) << n;
      EXPECT_EQ(g.slot, slot) << n;
      EXPECT_EQ(g.name, c.program);
    }
    EXPECT_EQ(n, l.n_hooks);
    EXPECT_EQ(pc_peek8(m, seg, R + 23 + 3 * l.n_hooks), 0);
    EXPECT_EQ(word(seg, R + 23 + 3 * l.n_hooks + 1), 0);
    // POSTWICK never points 24h or 16h at itself outside a check.
    if (c.kind == alarms::kPostwick) {
      EXPECT_FALSE(follow(m, 0x24).ok);
      EXPECT_FALSE(follow(m, 0x16).ok);
    }
  }
}

// BELLWICK closes handles 0 to 4 before going resident; POSTWICK keeps
// standard error (handle 2) open.
TEST_P(AlarmPcStack, HandlesClosedWhenGoingResident) {
  pc_map_drive(m, 'C', ".");
  pc_exec_result r;
  install("BELLWICK", "", &r);
  for (int h = 0; h < 5; h++) EXPECT_EQ(pc_peek8(m, r.psp, 0x18 + h), 0xFF) << h;
  install("POSTWICK", "C:\\ A17 5", &r);
  for (int h = 0; h < 5; h++) EXPECT_EQ(pc_peek8(m, r.psp, 0x18 + h) == 0xFF, h != 2) << h;
}

TEST_P(AlarmPc, OptionErrorTouchesNoVector) {
  auto before = vectors_of(m);
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "BELLWICK", "/I:256", &r), 0);
  EXPECT_EQ(r.end, PC_END_EXIT);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "BELLWICK Version 1.2 (04/27/89)\r\nNetwork interface card interrupt error");
  auto after = vectors_of(m);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(after[i].seg, before[i].seg) << i;
    EXPECT_EQ(after[i].off, before[i].off) << i;
  }
}

class CoreTiming : public AlarmPc {
 protected:
  uint16_t seg = 0;
  uint32_t t0 = 0;
  const alarms::program_layout& l = layout_of(alarms::kBellwick);
  void SetUp() override {
    AlarmPc::SetUp();
    if (IsSkipped()) return;
    pc_exec_result r;
    seg = install("BELLWICK", "", &r);
    t0 = r.end_tick;
    watch_checks(seg, l);
  }
  void advance_to(uint32_t tick) {
    ASSERT_GE(tick, pc_ticks(m));
    pc_advance(m, tick - pc_ticks(m));
  }
};

TEST_P(CoreTiming, CountdownAndReload) {
  EXPECT_EQ(word(seg, l.countdown), 546);
  EXPECT_EQ(word(seg, l.interval), 546);
  advance_to(t0 + 100);
  EXPECT_EQ(word(seg, l.countdown), 446);
  advance_to(t0 + 3 * 546 + 1);
  ASSERT_EQ(spy.ticks.size(), 3u);
  EXPECT_EQ(spy.ticks[0], t0 + 546);
  EXPECT_EQ(spy.ticks[1], t0 + 2 * 546);
  EXPECT_EQ(spy.ticks[2], t0 + 3 * 546);
  EXPECT_EQ(word(seg, l.countdown), 545);
  EXPECT_EQ(word(seg, l.pending), 0);
  EXPECT_EQ(word(seg, l.in_check), 0);
}

TEST_P(CoreTiming, DueWhileInDosRunsAtTheFirstFreeTick) {
  advance_to(t0 + 540);
  pc_set_indos(m, 1);
  advance_to(t0 + 600);
  EXPECT_TRUE(spy.ticks.empty());
  EXPECT_EQ(word(seg, l.pending), 1);
  // Reloaded when due, and not counted down while pending.
  EXPECT_EQ(word(seg, l.countdown), 546);
  pc_set_indos(m, 0);
  advance_to(t0 + 602);
  ASSERT_EQ(spy.ticks.size(), 1u);
  EXPECT_EQ(spy.ticks[0], t0 + 601);
  EXPECT_EQ(word(seg, l.pending), 0);
  // Counting goes on from the reload at the check's tick.
  advance_to(t0 + 601 + 546 + 1);
  ASSERT_EQ(spy.ticks.size(), 2u);
  EXPECT_EQ(spy.ticks[1], t0 + 601 + 546);
}

TEST_P(CoreTiming, DueWhileDosWaitsForInputRunsFromTheIdleInterrupt) {
  advance_to(t0 + 540);
  pc_set_idle_mode(m, PC_IDLE_PROMPT);
  advance_to(t0 + 548);
  ASSERT_EQ(spy.ticks.size(), 1u);
  EXPECT_EQ(spy.ticks[0], t0 + 546);
  EXPECT_EQ(word(seg, l.pending), 0);
}

// A counted BIOS service in progress defers the check to the first tick
// after it ends.
TEST_P(CoreTiming, DueWhileACountedServiceRuns) {
  advance_to(t0 + 530);
  pc_set_service_ticks(m, 0x13, 30);
  pc_regs r;
  r.ax = 0x0201;
  ASSERT_EQ(pc_run_int(m, 0x13, &r), 0);
  uint32_t end = pc_ticks(m);
  EXPECT_GE(end, t0 + 559);
  EXPECT_TRUE(spy.ticks.empty());
  EXPECT_EQ(word(seg, l.pending), 1);
  EXPECT_EQ(word(seg, l.service_depth), 0);
  pc_advance(m, 2);
  ASSERT_EQ(spy.ticks.size(), 1u);
  EXPECT_EQ(spy.ticks[0], end + 1);
}

// Network card on IRQ 0: every tick arrives inside a counted call, so only
// the DOS idle interrupt can run the check.
TEST_P(AlarmPc, Irq0NetworkVectorChecksOnlyFromTheIdleInterrupt) {
  const auto& l = layout_of(alarms::kBellwick);
  pc_exec_result r;
  uint16_t seg = install("BELLWICK", "/I", &r);
  EXPECT_NE(r.output.find("Network interface card interrupt(IRQ):08H (00H)\r\n"), std::string::npos);
  watch_checks(seg, l);
  pc_advance(m, 3 * 546);
  EXPECT_TRUE(spy.ticks.empty());
  EXPECT_EQ(word(seg, l.pending), 1);
  pc_set_idle_mode(m, PC_IDLE_PROMPT);
  uint32_t now = pc_ticks(m);
  pc_advance(m, 1);
  ASSERT_EQ(spy.ticks.size(), 1u);
  EXPECT_EQ(spy.ticks[0], now);  // the first idle interrupt comes within the tick
  EXPECT_EQ(word(seg, l.pending), 0);
}

// The counting handlers of 13h, 2Ah and 5Ch hand the service's flags to the
// caller; the others give the caller's own flags back.
void fake_service(pc_machine* m, pc_regs* r, void*) {
  r->ax = 0x1234;
  pc_set_return_flags(m, static_cast<uint16_t>(PC_FLAG_CF | PC_FLAG_ZF));
}

TEST_P(AlarmPc, CountingHandlersAndFlags) {
  pc_set_entry(m, 0xD000, 0x0200, fake_service, nullptr);
  for (uint8_t v : {0x13, 0x17, 0x2A, 0x5C, 0xF0}) pc_set_vector(m, v, 0xD000, 0x0200);
  install("BELLWICK", "");
  const struct { uint8_t vec; bool service_flags; } cases[] = {
      {0x13, true}, {0x2A, true}, {0x5C, true}, {0x17, false}, {0xF0, false},
  };
  for (const auto& c : cases) {
    pc_regs r;
    r.flags = 0;
    ASSERT_EQ(pc_run_int(m, c.vec, &r), 0);
    EXPECT_EQ(r.ax, 0x1234) << int(c.vec);
    EXPECT_EQ((r.flags & PC_FLAG_CF) != 0, c.service_flags) << int(c.vec);
    EXPECT_EQ((r.flags & PC_FLAG_ZF) != 0, c.service_flags) << int(c.vec);
  }
}

INSTANTIATE_TEST_SUITE_P(Impl, AlarmPc, ::testing::ValuesIn(alarm_test::kBoth), alarm_test::impl_name);
INSTANTIATE_TEST_SUITE_P(Impl, CoreTiming, ::testing::ValuesIn(alarm_test::kBoth), alarm_test::impl_name);
INSTANTIATE_TEST_SUITE_P(Impl, AlarmPcStack, ::testing::ValuesIn(alarm_test::kStacks), alarm_test::impl_name);

}  // namespace
