// The simulated PC to the tick: timer and tick count, midnight, the 8259's
// in-service state, InDOS, int 28h at the prompt, calls through vectors in
// memory, the speaker, keys, video modes, programs and DOS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/residents.h"
#include "tests/pc/pc_testing.h"

namespace {

struct machine_fixture : ::testing::Test {
  pc_machine* m = nullptr;
  void SetUp() override { m = pc_create(); }
  void TearDown() override { pc_destroy(m); }
};

// Runs a lambda without captures on the machine as a foreground fragment.
template <typename F>
int run(pc_machine* m, F f, uint32_t max_ticks = 0) {
  static F* saved;
  saved = &f;
  return pc_run_call(m, [](pc_machine* mm, pc_regs* r, void*) { (*saved)(mm, r); }, nullptr, max_ticks);
}

// A resident test program that hooks one vector with a tagged handler and a
// slot, as the alarm programs do, so that chains can be followed in memory.
//   0000  slot (prev off, prev seg, record offset, flags 0040h)
//   0010  word: calls counted
//   0012  word: InDOS seen at the last call
//   0014  word: 1 while a call spins
//   0020  "SRID", slot offset 0000 ; handler entry at 0026
//   0030  word block offset (0), 0032 record "PIDR" ...
struct hook_plan {
  uint8_t vec = 0x1C;
  const char* name = "TESTHOOK";
  bool chain_first = true;
  uint32_t spin_ticks_inside = 0;  // spin this long inside the handler (no EOI)
  bool eoi_and_sti = false;
};
hook_plan g_plan;

constexpr uint16_t kSlot = 0x0000, kCount = 0x0010, kInDos = 0x0012, kBusy = 0x0014, kTag = 0x0020, kEntry = 0x0026,
                   kRecord = 0x0032, kHooks = kRecord + 23;

void hook_handler(pc_machine* m, pc_regs* r, void* ctx) {
  const hook_plan* p = static_cast<const hook_plan*>(ctx);
  uint16_t seg = r->cs;
  if (p->chain_first) pc_chain(m, pc_peek16(m, seg, kSlot + 2), pc_peek16(m, seg, kSlot), r);
  pc_poke16(m, seg, kCount, static_cast<uint16_t>(pc_peek16(m, seg, kCount) + 1));
  uint16_t es = 0, bx = 0;
  pc_regs q = *r;
  q.ax = 0x3400;
  pc_int(m, 0x21, &q);
  es = q.es;
  bx = q.bx;
  pc_poke16(m, seg, kInDos, pc_peek8(m, es, bx));
  if (p->eoi_and_sti) {
    pc_out(m, 0x20, 0x20);
    pc_sti(m);
  }
  // Like a check's in_check: a call that comes in during the spin does not spin again.
  if (p->spin_ticks_inside && pc_peek16(m, seg, kBusy) == 0) {
    pc_poke16(m, seg, kBusy, 1);
    uint64_t end = pc_cycles(m) + static_cast<uint64_t>(p->spin_ticks_inside) * PC_CYCLES_PER_TICK;
    while (pc_cycles(m) < end)
      if (pc_spin(m) != 0) return;
    pc_poke16(m, seg, kBusy, 0);
  }
}

void hook_main(pc_machine* m, pc_regs* r) {
  const hook_plan* p = &g_plan;
  uint16_t seg = r->cs;
  pc_write(m, seg, kTag, "SRID", 4);
  pc_poke16(m, seg, kTag + 4, kSlot);
  pc_poke16(m, seg, kRecord - 2, 0);
  pc_write(m, seg, kRecord, "PIDR", 4);
  pc_poke16(m, seg, kRecord + 4, 1);
  pc_poke16(m, seg, kRecord + 6, kHooks);
  pc_write(m, seg, kRecord + 14, p->name, 8);
  pc_poke8(m, seg, kHooks, p->vec);
  pc_poke16(m, seg, kHooks + 1, kSlot);
  pc_poke16(m, seg, kSlot + 4, kRecord);
  pc_poke16(m, seg, kSlot + 6, 0x0040);
  pc_set_entry(m, seg, kEntry, hook_handler, const_cast<hook_plan*>(p));
  pc_regs q = *r;
  q.ax = static_cast<uint16_t>(0x3500 | p->vec);
  pc_int(m, 0x21, &q);
  pc_poke16(m, seg, kSlot, q.bx);
  pc_poke16(m, seg, kSlot + 2, q.es);
  q = *r;
  q.ax = static_cast<uint16_t>(0x2500 | p->vec);
  q.ds = seg;
  q.dx = kEntry;
  pc_int(m, 0x21, &q);
  q = *r;
  q.ax = 0x3100;
  q.dx = 0x10 + 0x10;  // PSP and 256 bytes
  pc_int(m, 0x21, &q);
}

// Installs a hook program and answers its segment.
uint16_t install_hook(pc_machine* m, const hook_plan& plan) {
  static std::vector<hook_plan> plans;
  g_plan = plan;
  pc_register_program("TESTHOOK", hook_main);
  pc_exec_result res;
  EXPECT_EQ(pc_exec(m, "TESTHOOK", "", &res), 0);
  EXPECT_EQ(res.end, PC_END_RESIDENT);
  return static_cast<uint16_t>(res.psp + 0x10);
}

// ---------------------------------------------------------------------------

TEST(PcMachine, PowerOnMemoryVectorTableAndBiosDataArea) {
  pc_config cfg;
  cfg.start_ticks = 0x10000;
  cfg.video_mode = 7;
  pc_machine* m = pc_create(&cfg);
  // 1 MiB; addresses past its end wrap to its start as on the 8088.
  pc_poke8(m, 0xFFFF, 0x0010, 0x5A);
  EXPECT_EQ(pc_mem(m)[0], 0x5A);
  EXPECT_EQ(pc_peek8(m, 0, 0), 0x5A);
  pc_poke16(m, 0xFFFF, 0x000F, 0x1234);  // the last byte of memory, then the first
  EXPECT_EQ(pc_mem(m)[0xFFFFF], 0x34);
  EXPECT_EQ(pc_mem(m)[0], 0x12);
  pc_poke16(m, 0x2000, 0xFFFF, 0xABCD);  // an offset wraps within its segment
  EXPECT_EQ(pc_peek8(m, 0x2000, 0xFFFF), 0xCD);
  EXPECT_EQ(pc_peek8(m, 0x2000, 0x0000), 0xAB);
  pc_destroy(m);
  m = pc_create(&cfg);
  // Every vector leads to code, the BIOS's or DOS's.
  for (int v = 0; v < 256; ++v) {
    uint16_t seg, off;
    pc_get_vector(m, static_cast<uint8_t>(v), &seg, &off);
    EXPECT_TRUE(pc_has_entry(m, seg, off)) << "vector " << v;
    EXPECT_TRUE(seg == PC_BIOS_SEGMENT || seg == PC_DOS_SEGMENT) << "vector " << v;
  }
  EXPECT_EQ(pc_peek32(m, 0x40, 0x6C), 0x10000u);
  EXPECT_EQ(pc_peek8(m, 0x40, 0x17), 0);
  EXPECT_EQ(pc_peek8(m, 0x40, 0x49), 7);
  EXPECT_EQ(pc_peek16(m, 0xB000, 0), 0x0720);  // a cleared monochrome screen
  pc_destroy(m);
}

TEST_F(machine_fixture, TickCountFollowsTimerTicks) {
  EXPECT_EQ(pc_advance(m, 1), 0);
  EXPECT_EQ(pc_bios_ticks(m), 1u);
  EXPECT_EQ(pc_cycles(m), static_cast<uint64_t>(PC_CYCLES_PER_TICK));
  EXPECT_EQ(pc_advance(m, 1091), 0);
  EXPECT_EQ(pc_bios_ticks(m), 1092u);  // one minute
}

TEST_F(machine_fixture, MidnightWrapSetsFlagAndDosAdvancesTheDate) {
  pc_set_date(m, 1989, 12, 31);
  pc_poke32(m, 0x40, 0x6C, PC_TICKS_PER_DAY - 2);
  pc_advance(m, 1);
  EXPECT_EQ(pc_bios_ticks(m), PC_TICKS_PER_DAY - 1);
  EXPECT_EQ(pc_peek8(m, 0x40, 0x70), 0);
  pc_advance(m, 1);
  EXPECT_EQ(pc_bios_ticks(m), 0u);
  EXPECT_EQ(pc_peek8(m, 0x40, 0x70), 1);
  pc_regs r;
  r.ax = 0x2C00;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_EQ(r.cx, 0x0000);  // 0:00
  EXPECT_EQ(pc_peek8(m, 0x40, 0x70), 0);  // DOS took the flag
  r.ax = 0x2A00;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_EQ(r.cx, 1990);
  EXPECT_EQ(r.dx, 0x0101);
}

TEST_F(machine_fixture, DateFunctionAnswersTheDayOfTheWeek) {
  struct { int y, mo, d, weekday; } cases[] = {
      {1980, 1, 1, 2}, {1989, 6, 1, 4}, {1989, 12, 31, 0}, {1990, 1, 1, 1}, {2000, 2, 29, 2}, {2099, 12, 31, 4}};
  for (auto c : cases) {
    SCOPED_TRACE(c.y * 10000 + c.mo * 100 + c.d);
    ASSERT_EQ(pc_set_date(m, c.y, c.mo, c.d), PC_OK);
    pc_regs r;
    r.ax = 0x2A00;
    ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
    EXPECT_EQ(r.cx, c.y);
    EXPECT_EQ(r.dx, pc_word(static_cast<uint8_t>(c.mo), static_cast<uint8_t>(c.d)));
    EXPECT_EQ(pc_lo(r.ax), c.weekday);  // 0 Sunday
  }
  // A day that does not exist leaves the date alone.
  EXPECT_EQ(pc_set_date(m, 1989, 2, 29), PC_ERR_ARGUMENT);
  EXPECT_EQ(pc_set_date(m, 1989, 13, 1), PC_ERR_ARGUMENT);
  pc_regs r;
  r.ax = 0x2A00;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_EQ(r.cx, 2099);
}

TEST_F(machine_fixture, SetTimeReadsBackThroughDos) {
  struct { int h, mi, s; } cases[] = {{0, 0, 0}, {9, 5, 0}, {12, 0, 1}, {23, 59, 59}, {16, 0, 30}};
  for (auto c : cases) {
    pc_set_time(m, c.h, c.mi, c.s);
    pc_regs r;
    r.ax = 0x2C00;
    ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
    EXPECT_EQ(pc_hi(r.cx), c.h);
    EXPECT_EQ(pc_lo(r.cx), c.mi);
    EXPECT_EQ(pc_hi(r.dx), c.s);
  }
}

TEST_F(machine_fixture, InServiceTimerHoldsFurtherTicksUntilEndOfInterrupt) {
  // The handler spins 3 ticks inside 1Ch without an EOI: the BIOS count sees
  // the first tick, one latched request, and loses the rest.
  hook_plan p;
  p.chain_first = true;
  p.spin_ticks_inside = 3;
  uint16_t seg = install_hook(m, p);
  uint32_t before = pc_bios_ticks(m);
  pc_advance(m, 1);  // the tick that enters the handler
  EXPECT_EQ(pc_pic_in_service(m) & 1, 1);
  EXPECT_EQ(pc_bios_ticks(m), before + 1);
  pc_advance(m, 2);
  EXPECT_EQ(pc_bios_ticks(m), before + 1);  // held back
  EXPECT_EQ(pc_pic_requests(m) & 1, 1);
  EXPECT_EQ(pc_peek16(m, seg, kCount), 1);
}

TEST_F(machine_fixture, EndOfInterruptLetsTicksInDuringAHandler) {
  hook_plan p;
  p.spin_ticks_inside = 3;
  p.eoi_and_sti = true;
  uint16_t seg = install_hook(m, p);
  uint32_t before = pc_bios_ticks(m);
  pc_advance(m, 4);
  // Ticks 2..4 arrive inside the first call (and enter the handler again).
  EXPECT_EQ(pc_bios_ticks(m), before + 4);
  EXPECT_GE(pc_peek16(m, seg, kCount), 2);
  EXPECT_EQ(pc_pic_in_service(m), 0);
}

TEST_F(machine_fixture, InDosIsRaisedWhileDosRunsAndAnsweredByFunction34) {
  pc_regs r;
  r.ax = 0x3400;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_EQ(r.es, PC_DOS_DATA_SEGMENT);
  EXPECT_EQ(r.bx, PC_DOS_INDOS_OFFSET);
  EXPECT_EQ(pc_indos(m), 0);
  pc_destroy(m);
  pc_config cfg;
  cfg.dos_call_cycles = 20000;  // a slow DOS: a tick falls inside one of four calls
  m = pc_create(&cfg);
  hook_plan p;
  uint16_t seg = install_hook(m, p);
  pc_poke16(m, seg, kInDos, 0xFFFF);
  uint16_t before = pc_peek16(m, seg, kCount);
  ASSERT_EQ(run(m, [](pc_machine* mm, pc_regs* r) {
              for (int i = 0; i < 4; ++i) {
                pc_regs q = *r;
                q.ax = 0x3000;
                pc_int(mm, 0x21, &q);
              }
            }),
            0);
  EXPECT_GT(pc_peek16(m, seg, kCount), before);
  EXPECT_EQ(pc_peek16(m, seg, kInDos), 1);  // a tick inside DOS saw InDOS 1
  EXPECT_EQ(pc_indos(m), 0);
}

void count_idle(pc_machine* m, pc_regs* r, void*) {
  pc_poke16(m, 0x50, 0x00, static_cast<uint16_t>(pc_peek16(m, 0x50, 0x00) + 1));
  pc_poke8(m, 0x50, 0x02, pc_indos(m));
}

TEST_F(machine_fixture, PromptWaitIssuesInt28WithInDosSet) {
  pc_set_entry(m, 0x0050, 0x0010, count_idle, nullptr);
  pc_set_vector(m, 0x28, 0x0050, 0x0010);
  pc_advance(m, 2);
  EXPECT_EQ(pc_peek16(m, 0x50, 0), 0);  // a program runs: no idle calls
  pc_set_idle_mode(m, PC_IDLE_PROMPT);
  EXPECT_EQ(pc_indos(m), 1);
  pc_advance(m, 2);
  EXPECT_EQ(pc_peek16(m, 0x50, 0), 2 * PC_CYCLES_PER_TICK / PC_IDLE_PROMPT_CYCLES);
  EXPECT_EQ(pc_peek8(m, 0x50, 2), 1);
  pc_set_idle_mode(m, PC_IDLE_DOS);
  uint16_t n = pc_peek16(m, 0x50, 0);
  pc_advance(m, 2);
  EXPECT_EQ(pc_peek16(m, 0x50, 0), n);
  EXPECT_EQ(pc_indos(m), 1);
}

TEST_F(machine_fixture, ChainsAreFollowedThroughSlotsInMemory) {
  hook_plan a;
  a.name = "FIRSTONE";
  uint16_t seg_a = install_hook(m, a);
  hook_plan b;
  b.name = "SECONDTW";
  uint16_t seg_b = install_hook(m, b);
  ASSERT_NE(seg_a, seg_b);
  uint16_t vs, vo;
  pc_get_vector(m, 0x1C, &vs, &vo);
  EXPECT_EQ(vs, seg_b);
  EXPECT_EQ(pc_peek16(m, seg_b, kSlot + 2), seg_a);  // b's slot names a
  pc_advance(m, 5);
  EXPECT_EQ(pc_peek16(m, seg_a, kCount), 5);
  EXPECT_EQ(pc_peek16(m, seg_b, kCount), 5);
  std::vector<pc_resident> found = pc_find_residents(m);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "SECONDTW");
  EXPECT_EQ(found[1].name, "FIRSTONE");
  EXPECT_EQ(found[1].segment, seg_a);
  ASSERT_EQ(found[1].hooks.size(), 1u);
  EXPECT_EQ(found[1].hooks[0].vector, 0x1C);
  EXPECT_EQ(found[1].hooks[0].prev_segment, PC_BIOS_SEGMENT);
  std::string report = pc_residents_report(m);
  EXPECT_NE(report.find("FIRSTONE at"), std::string::npos);
}

TEST_F(machine_fixture, CallToMemoryWithoutCodeIsAFaultNotACrash) {
  hook_plan a;
  a.chain_first = true;
  uint16_t seg = install_hook(m, a);
  pc_poke16(m, seg, kSlot, 0x1234);  // previous handler: nothing there
  pc_poke16(m, seg, kSlot + 2, 0x5000);
  pc_advance(m, 2);
  EXPECT_EQ(pc_peek16(m, seg, kCount), 2);
  ASSERT_FALSE(pc_faults(m).empty());
  EXPECT_NE(pc_faults(m)[0].find("5000:1234: no code"), std::string::npos);
  EXPECT_EQ(pc_bios_ticks(m), 2u);
}

TEST_F(machine_fixture, ResidentKeepsOnlyItsParagraphsAndExitFreesEverything) {
  hook_plan a;
  uint16_t seg = install_hook(m, a);
  uint16_t psp = static_cast<uint16_t>(seg - 0x10);
  uint16_t mcb = static_cast<uint16_t>(psp - 1);
  EXPECT_EQ(pc_peek8(m, mcb, 0), 'M');
  EXPECT_EQ(pc_peek16(m, mcb, 1), psp);
  EXPECT_EQ(pc_peek16(m, mcb, 3), 0x20);
  EXPECT_TRUE(pc_has_entry(m, seg, kEntry));
  // The next program loads right behind the kept paragraphs.
  pc_register_program("QUITTER", [](pc_machine* mm, pc_regs* r) {
    pc_regs q = *r;
    q.ax = 0x4C07;
    pc_int(mm, 0x21, &q);
  });
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "QUITTER", "", &res), 0);
  EXPECT_EQ(res.end, PC_END_EXIT);
  EXPECT_EQ(res.exit_code, 7);
  EXPECT_EQ(res.psp, psp + 0x21);
  EXPECT_EQ(pc_peek16(m, static_cast<uint16_t>(res.psp - 1), 1), 0);  // given back
}

TEST_F(machine_fixture, ProgramSeesItsTailAndPrintsThroughDos) {
  pc_register_program("ECHOER", [](pc_machine* mm, pc_regs* r) {
    uint8_t n = pc_peek8(mm, r->ds, 0x80);
    std::string tail = pc_read_asciiz(mm, r->ds, 0x81, n);
    std::string text = "tail=[" + tail + "]\r\n$";
    pc_write(mm, r->cs, 0x100, text.data(), text.size());
    pc_regs q = *r;
    q.ax = 0x0900;
    q.ds = r->cs;
    q.dx = 0x100;
    pc_int(mm, 0x21, &q);
    q.ax = 0x3E01;  // close standard output: further text goes nowhere
    q.ax = 0x3E00;
    q.bx = 1;
    pc_int(mm, 0x21, &q);
    q.ax = 0x0900;
    q.dx = 0x100;
    pc_int(mm, 0x21, &q);
    q.ax = 0x3E00;
    q.bx = 1;
    pc_int(mm, 0x21, &q);
    pc_poke8(mm, r->cs, 0x200, (q.flags & PC_FLAG_CF) ? static_cast<uint8_t>(q.ax) : 0);
  });
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "echoer", "/I 3 /M", &res), 0);
  EXPECT_EQ(res.output, "tail=[ /I 3 /M]\r\n");
  EXPECT_EQ(pc_peek8(m, res.psp, 0x80), 8);
  EXPECT_EQ(pc_peek8(m, res.psp, 0x89), 0x0D);
  EXPECT_EQ(pc_peek8(m, static_cast<uint16_t>(res.psp + 0x10), 0x200), 6);  // second close: bad handle
  EXPECT_EQ(pc_screen_text(m).substr(0, 15), "tail=[ /I 3 /M]");
  EXPECT_EQ(pc_exec(m, "NOSUCH", "", &res), PC_ERR_NO_PROGRAM);
  EXPECT_EQ(pc_exec(m, "ECHOER", std::string(127, 'x').c_str(), &res), PC_ERR_ARGUMENT);
}

TEST_F(machine_fixture, ProgramStartsWithItsOwnPspAndDta) {
  pc_register_program("WHOAMI", [](pc_machine* mm, pc_regs* r) {
    pc_regs q = *r;
    q.ax = 0x6200;
    pc_int(mm, 0x21, &q);
    pc_poke16(mm, r->cs, 0x100, q.bx);
    q.ax = 0x2F00;
    pc_int(mm, 0x21, &q);
    pc_poke16(mm, r->cs, 0x102, q.es);
    pc_poke16(mm, r->cs, 0x104, q.bx);
  });
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "WHOAMI", "", &res), 0);
  uint16_t seg = static_cast<uint16_t>(res.psp + 0x10);
  EXPECT_EQ(pc_peek16(m, seg, 0x100), res.psp);
  EXPECT_EQ(pc_peek16(m, seg, 0x102), res.psp);
  EXPECT_EQ(pc_peek16(m, seg, 0x104), 0x80);
  // After the program DOS's own PSP and DTA are current again.
  pc_regs r;
  r.ax = 0x6200;
  ASSERT_EQ(pc_run_int(m, 0x21, &r), 0);
  EXPECT_NE(r.bx, res.psp);
  EXPECT_EQ(pc_peek16(m, r.bx, PC_PSP_PARENT), r.bx);  // the shell is its own parent
}

// A far call (a check routine called through a pointer) returns with RETF:
// what the callee left in the flags reaches the caller, no frame is pushed
// for them, and IF stays as the callee left it.
TEST_F(machine_fixture, FarCallReturnsTheCalleesFlagsAndRegisters) {
  pc_set_entry(m, 0x0050, 0x0020, [](pc_machine* mm, pc_regs* r, void*) {
    pc_poke16(mm, 0x51, 0, r->sp);
    pc_poke16(mm, 0x51, 2, pc_peek16(mm, r->ss, r->sp));               // IP pushed
    pc_poke16(mm, 0x51, 4, pc_peek16(mm, r->ss, static_cast<uint16_t>(r->sp + 2)));  // CS pushed
    r->flags = static_cast<uint16_t>(r->flags | PC_FLAG_CF);
    r->bx = 0xBEEF;
    pc_cli(mm);
  }, nullptr);
  ASSERT_EQ(run(m, [](pc_machine* mm, pc_regs* r) {
              pc_regs q = *r;
              q.cs = 0x1111;
              q.ip = 0x2222;
              q.sp = 0x0300;
              ASSERT_EQ(pc_call_far(mm, 0x0050, 0x0020, &q), 0);
              pc_poke16(mm, 0x51, 6, q.bx);
              pc_poke16(mm, 0x51, 8, q.flags);
              pc_poke16(mm, 0x51, 10, q.sp);
              pc_poke8(mm, 0x51, 12, pc_interrupts_enabled(mm) ? 1 : 0);
              pc_sti(mm);
              // No code behind the pointer: a fault, and the call returns.
              EXPECT_EQ(pc_call_far(mm, 0x0050, 0x0030, &q), PC_ERR_FAULT);
            }),
            0);
  EXPECT_EQ(pc_peek16(m, 0x51, 0), 0x02FC);  // two words, no flags
  EXPECT_EQ(pc_peek16(m, 0x51, 2), 0x2222);
  EXPECT_EQ(pc_peek16(m, 0x51, 4), 0x1111);
  EXPECT_EQ(pc_peek16(m, 0x51, 6), 0xBEEF);
  EXPECT_TRUE(pc_peek16(m, 0x51, 8) & PC_FLAG_CF);
  EXPECT_FALSE(pc_peek16(m, 0x51, 8) & PC_FLAG_IF);
  EXPECT_EQ(pc_peek16(m, 0x51, 10), 0x0300);
  EXPECT_EQ(pc_peek8(m, 0x51, 12), 0);
  ASSERT_EQ(pc_faults(m).size(), 1u);
  EXPECT_NE(pc_faults(m)[0].find("0050:0030: no code"), std::string::npos);
}

TEST_F(machine_fixture, CharacterAndHandleOutputReachTheCapturedOutput) {
  pc_register_program("WRITE40", [](pc_machine* mm, pc_regs* r) {
    pc_write(mm, r->cs, 0x100, "ab", 2);
    pc_regs q = *r;
    q.ax = 0x4000;
    q.bx = 2;
    q.cx = 2;
    q.ds = r->cs;
    q.dx = 0x100;
    pc_int(mm, 0x21, &q);
    pc_poke16(mm, r->cs, 0x200, q.ax);
    q.ax = 0x0200;
    q.dx = 'c';
    pc_int(mm, 0x21, &q);
    q.ax = 0x4000;
    q.bx = 7;  // not a console handle
    q.cx = 2;
    q.dx = 0x100;
    pc_int(mm, 0x21, &q);
    pc_poke16(mm, r->cs, 0x202, (q.flags & PC_FLAG_CF) ? q.ax : 0);
  });
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "WRITE40", "", &res), 0);
  EXPECT_EQ(res.output, "abc");
  EXPECT_EQ(pc_peek16(m, static_cast<uint16_t>(res.psp + 0x10), 0x200), 2);
  EXPECT_EQ(pc_peek16(m, static_cast<uint16_t>(res.psp + 0x10), 0x202), 6);
}

TEST_F(machine_fixture, SpeakerLogsEveryToneWithDivisorAndTicks) {
  pc_trace_ports(m, true);
  ASSERT_EQ(run(m, [](pc_machine* mm, pc_regs*) {
              pc_out(mm, 0x43, 0xB6);
              pc_out(mm, 0x42, 4850 & 0xFF);
              pc_out(mm, 0x42, 4850 >> 8);
              pc_out(mm, 0x61, static_cast<uint8_t>(pc_in(mm, 0x61) | 3));
              uint32_t end = pc_ticks(mm) + 2;
              while (pc_ticks(mm) < end) pc_spin(mm);
              pc_out(mm, 0x61, static_cast<uint8_t>(pc_in(mm, 0x61) & ~3));
              pc_out(mm, 0x43, 0xB6);
              pc_out(mm, 0x42, 3700 & 0xFF);
              pc_out(mm, 0x42, 3700 >> 8);
              pc_out(mm, 0x61, 3);
              end = pc_ticks(mm) + 1;
              while (pc_ticks(mm) < end) pc_spin(mm);
              pc_out(mm, 0x61, 0);
            }),
            0);
  const std::vector<pc_tone>& log = pc_speaker_log(m);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].divisor, 4850);
  EXPECT_EQ(log[0].start_tick, 0u);
  EXPECT_EQ(log[0].end_tick, 2u);
  EXPECT_EQ(log[1].divisor, 3700);
  EXPECT_EQ(log[1].start_tick, 2u);
  EXPECT_EQ(log[1].end_tick, 3u);
  EXPECT_FALSE(log[1].sounding);
  const std::vector<pc_port_access>& ports = pc_port_log(m);
  ASSERT_GE(ports.size(), 5u);
  EXPECT_EQ(ports[0].port, 0x43);
  EXPECT_EQ(ports[0].value, 0xB6);
  EXPECT_EQ(ports[1].value, 4850 & 0xFF);
  EXPECT_EQ(ports[2].value, 4850 >> 8);
  EXPECT_FALSE(ports[3].write);
  EXPECT_EQ(ports[4].value, 3);
}

TEST_F(machine_fixture, KeyEventsReachShiftFlagsThroughTheKeyboardInterrupt) {
  pc_key_event(m, 3, PC_KEY_ALT, true);
  pc_key_event(m, 3, PC_KEY_LSHIFT, true);
  pc_key_event(m, 5, PC_KEY_ALT, false);
  pc_advance(m, 2);
  EXPECT_EQ(pc_shift_flags(m), 0);
  pc_advance(m, 1);
  EXPECT_EQ(pc_shift_flags(m), 0x0A);
  pc_regs r;
  r.ax = 0x0200;
  ASSERT_EQ(pc_run_int(m, 0x16, &r), 0);
  EXPECT_EQ(pc_lo(r.ax), 0x0A);
  pc_advance(m, 2);
  EXPECT_EQ(pc_shift_flags(m), 0x02);
}

TEST_F(machine_fixture, KeysWaitWhileInterruptsAreDisabled) {
  pc_key_event(m, 1, PC_KEY_CTRL, true);
  ASSERT_EQ(run(m, [](pc_machine* mm, pc_regs*) {
              pc_cli(mm);
              while (pc_ticks(mm) < 3) pc_spin(mm);
              pc_poke8(mm, 0x50, 0, pc_shift_flags(mm));
              pc_sti(mm);
              pc_poke8(mm, 0x50, 1, pc_shift_flags(mm));
            }),
            0);
  EXPECT_EQ(pc_peek8(m, 0x50, 0), 0);
  EXPECT_EQ(pc_peek8(m, 0x50, 1), 0x04);
  EXPECT_EQ(pc_bios_ticks(m), 1u);  // one latched tick, the rest lost
}

struct video_case {
  int mode;
  uint16_t segment;
  int columns;
  bool text;
};

TEST_F(machine_fixture, VideoModesAnswerFunction0FAndPlaceRowsAsTheHardware) {
  const video_case cases[] = {{0, 0xB800, 40, true},  {1, 0xB800, 40, true}, {2, 0xB800, 80, true},
                              {3, 0xB800, 80, true},  {7, 0xB000, 80, true}, {4, 0, 40, false},
                              {0x12, 0, 80, false}, {0x13, 0, 40, false}};
  for (const video_case& c : cases) {
    pc_regs r;
    r.ax = static_cast<uint16_t>(c.mode);
    ASSERT_EQ(pc_run_int(m, 0x10, &r), 0);
    r.ax = 0x0F00;
    ASSERT_EQ(pc_run_int(m, 0x10, &r), 0);
    EXPECT_EQ(pc_lo(r.ax), c.mode);
    EXPECT_EQ(pc_hi(r.ax), c.columns);
    pc_screen_shape s = pc_screen(m);
    EXPECT_EQ(s.segment, c.segment);
    EXPECT_EQ(pc_is_text_mode(c.mode), c.text);
    if (c.text) {
      EXPECT_EQ(s.row_bytes, c.columns * 2);
      pc_poke16(m, c.segment, 160, 0x4741);  // 160 bytes in: row 1 at 80 columns, row 2 at 40
      EXPECT_EQ(pc_screen_cell(m, c.columns == 80 ? 1 : 2, 0), 0x4741);
    } else {
      EXPECT_EQ(pc_screen_text(m).rfind("(graphics mode", 0), 0u);
    }
  }
}

TEST_F(machine_fixture, ScreenTextShowsCodePage437) {
  pc_set_video_mode(m, 3);
  const uint8_t cells[] = {0xC9, 0xCD, 0xBB, 0x02, 0x0D, 0x00, 'A'};
  for (size_t i = 0; i < sizeof cells; ++i) pc_poke8(m, 0xB800, static_cast<uint16_t>(i * 2), cells[i]);
  std::string first = pc_screen_text(m).substr(0, std::string("╔═╗☻♪ A").size());
  EXPECT_EQ(first, "╔═╗☻♪ A");
}

TEST_F(machine_fixture, AdvanceStopsInsideARunningHandlerAndContinues) {
  hook_plan p;
  p.spin_ticks_inside = 10;
  p.eoi_and_sti = true;
  p.chain_first = false;
  uint16_t seg = install_hook(m, p);
  pc_advance(m, 3);
  EXPECT_EQ(pc_peek16(m, seg, kCount), 3);  // the second and third ticks nested
  pc_key_event(m, pc_ticks(m), PC_KEY_LSHIFT, true);
  pc_advance(m, 1);
  EXPECT_EQ(pc_shift_flags(m), 0x02);  // a key pressed while the handler spins
  pc_advance(m, 20);
  EXPECT_EQ(pc_pic_in_service(m), 0);
}

TEST_F(machine_fixture, ReturnFlagsReachTheCaller) {
  pc_set_entry(m, 0x0050, 0x0000, [](pc_machine* mm, pc_regs* r, void*) {
    pc_set_return_flags(mm, static_cast<uint16_t>(r->flags | PC_FLAG_CF | PC_FLAG_ZF));
    r->ax = 0x1234;
  }, nullptr);
  pc_set_vector(m, 0x60, 0x0050, 0x0000);
  pc_set_entry(m, 0x0050, 0x0008, [](pc_machine* mm, pc_regs* r, void*) {
    r->flags = static_cast<uint16_t>(r->flags | PC_FLAG_CF);  // not in the frame: lost at IRET
  }, nullptr);
  pc_set_vector(m, 0x61, 0x0050, 0x0008);
  pc_regs r;
  ASSERT_EQ(pc_run_int(m, 0x60, &r), 0);
  EXPECT_EQ(r.ax, 0x1234);
  EXPECT_TRUE(r.flags & PC_FLAG_CF);
  EXPECT_TRUE(r.flags & PC_FLAG_ZF);
  EXPECT_TRUE(r.flags & PC_FLAG_IF);
  r = pc_regs();
  ASSERT_EQ(pc_run_int(m, 0x61, &r), 0);
  EXPECT_FALSE(r.flags & PC_FLAG_CF);
}

TEST_F(machine_fixture, RunLimitReturnsAndTheProgramGoesOnLater) {
  pc_register_program("WAITER", [](pc_machine* mm, pc_regs* r) {
    while (pc_ticks(mm) < 100)
      if (pc_spin(mm) != 0) return;
  });
  pc_exec_result res;
  EXPECT_EQ(pc_exec(m, "WAITER", "", &res, 10), PC_ERR_TIMEOUT);
  EXPECT_EQ(res.end, PC_END_NONE);
  EXPECT_EQ(pc_exec(m, "WAITER", "", &res), PC_ERR_BUSY);
  pc_advance(m, 95);
  EXPECT_EQ(pc_last_exec(m)->end, PC_END_EXIT);
  EXPECT_EQ(pc_last_exec(m)->end_tick, 100u);
}

TEST_F(machine_fixture, KeyboardInterruptsPassThroughAHookOn09) {
  hook_plan p;
  p.vec = 0x09;
  uint16_t seg = install_hook(m, p);
  pc_key_event(m, 2, PC_KEY_CTRL, true);
  pc_key_event(m, 2, PC_KEY_RSHIFT, true);
  pc_key_event(m, 4, PC_KEY_CTRL, false);
  pc_advance(m, 5);
  EXPECT_EQ(pc_peek16(m, seg, kCount), 3);  // one interrupt per scan code
  EXPECT_EQ(pc_shift_flags(m), 0x01);
}

TEST_F(machine_fixture, ProgramsRunOutsideDosAtThePrompt) {
  pc_set_idle_mode(m, PC_IDLE_PROMPT);
  pc_register_program("INDOSME", [](pc_machine* mm, pc_regs* r) { pc_poke8(mm, r->cs, 0x100, pc_indos(mm)); });
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "INDOSME", "", &res), 0);
  EXPECT_EQ(pc_peek8(m, static_cast<uint16_t>(res.psp + 0x10), 0x100), 0);
  EXPECT_EQ(pc_indos(m), 1);  // back at the prompt
}

// The idle mode chosen while a program still runs is what the machine goes
// back to when it ends: DOS at the prompt again has InDOS 1.
TEST_F(machine_fixture, IdleModeChosenDuringARunHoldsAfterIt) {
  pc_register_program("WAIT20", [](pc_machine* mm, pc_regs*) {
    while (pc_ticks(mm) < 20)
      if (pc_spin(mm) != 0) return;
  });
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "WAIT20", "", &res, 5), PC_ERR_TIMEOUT);
  pc_set_idle_mode(m, PC_IDLE_PROMPT);
  EXPECT_EQ(pc_indos(m), 0);  // the program runs outside DOS
  pc_advance(m, 20);
  ASSERT_FALSE(pc_foreground_busy(m));
  EXPECT_EQ(pc_indos(m), 1);
  ASSERT_EQ(pc_exec(m, "WAIT20", "", &res, 5), 0);  // ends at once now
  pc_set_idle_mode(m, PC_IDLE_APP);
  EXPECT_EQ(pc_indos(m), 0);
}

TEST_F(machine_fixture, ARunWaitsUntilTheInterruptedCheckIsOver) {
  hook_plan p;
  p.spin_ticks_inside = 10;
  p.eoi_and_sti = true;
  p.chain_first = false;
  install_hook(m, p);
  pc_advance(m, 1);  // now parked inside the first call, which lasts 10 ticks
  pc_register_program("QUICK", [](pc_machine*, pc_regs*) {});
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "QUICK", "", &res), 0);
  EXPECT_EQ(res.start_tick, 11u);
  EXPECT_TRUE(pc_faults(m).empty());
  EXPECT_EQ(res.end, PC_END_EXIT);
}

// A run whose limit passes before the interrupted handler lets the program
// start: nothing of the previous program's result is handed back as its own,
// and pc_foreground_busy tells when it has ended.
TEST_F(machine_fixture, ARunStillWaitingToStartReportsNothingYet) {
  pc_register_program("SEVEN", [](pc_machine* mm, pc_regs* r) { pc_testing::say_and_exit(mm, r, "7$", 7); });
  hook_plan p;
  p.spin_ticks_inside = 10;
  p.eoi_and_sti = true;
  p.chain_first = false;
  install_hook(m, p);
  pc_exec_result res;
  ASSERT_EQ(pc_exec(m, "SEVEN", "", &res), 0);
  ASSERT_EQ(res.exit_code, 7);
  EXPECT_FALSE(pc_foreground_busy(m));
  pc_advance(m, 1);  // parked inside the first call, which lasts 10 ticks
  pc_register_program("QUICK", [](pc_machine*, pc_regs*) {});
  ASSERT_EQ(pc_exec(m, "QUICK", "", &res, 2), PC_ERR_TIMEOUT);
  EXPECT_EQ(res.end, PC_END_NONE);
  EXPECT_EQ(res.output, "");
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_EQ(pc_last_exec(m)->end, PC_END_NONE);
  EXPECT_TRUE(pc_foreground_busy(m));
  pc_advance(m, 10);
  EXPECT_FALSE(pc_foreground_busy(m));
  EXPECT_EQ(pc_last_exec(m)->end, PC_END_EXIT);
  EXPECT_EQ(pc_last_exec(m)->start_tick, 11u);
}

TEST(PcMachine, DestroyWhileCodeSpinsUnwinds) {
  pc_machine* m = pc_create();
  pc_register_program("FOREVER", [](pc_machine* mm, pc_regs*) {
    for (;;)
      if (pc_spin(mm) != 0) return;
  });
  pc_exec_result res;
  EXPECT_EQ(pc_exec(m, "FOREVER", "", &res, 3), PC_ERR_TIMEOUT);
  pc_destroy(m);
}

}  // namespace
