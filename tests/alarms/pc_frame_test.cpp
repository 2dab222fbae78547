// The order of DOS calls in both installations and in the check routine's
// frame, the process context and stack a check runs in, the registers it
// keeps, and the activity symbols seen from the interrupts a check makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alarms/layout.h"
#include "pc_fixture.h"

namespace {

namespace fs = std::filesystem;
using alarm_test::AlarmPc;
using alarms::layout_of;

// What a check looked like from inside, sampled at one DOS call.
struct context_probe {
  bool seen = false;
  uint16_t psp = 0, dta_seg = 0, dta_off = 0;
  uint16_t ss = 0, sp = 0;
  uint16_t saved_ss = 0, saved_sp = 0;
  uint16_t in_check = 0, cell = 0;
  uint16_t crit_seg = 0, crit_off = 0;
};

// Sits in front of int 21h and writes down every call as "AH", "AH:AL"
// (35h, 25h, 4Ch), "3E:handle" or "31:AL/DX"; consecutive 09h calls count
// as one, since a report may go out in one text or several.
struct dos_spy {
  uint16_t prev_seg = 0, prev_off = 0;
  std::vector<std::string> calls;
  // The copy whose context is probed at `probe_ah`.
  uint16_t seg = 0, in_check_off = 0, saved_stack_off = 0, activity_off = 0, video_seg = 0xB800;
  uint8_t probe_ah = 0xFF;
  context_probe probe;              // at the first such call
  std::vector<uint16_t> cells;      // the activity cell at every such call
};

void dos_spy_handler(pc_machine* m, pc_regs* r, void* ctx) {
  auto* s = static_cast<dos_spy*>(ctx);
  uint8_t ah = pc_hi(r->ax), al = pc_lo(r->ax);
  char buf[24];
  if (ah == 0x35 || ah == 0x25 || ah == 0x4C)
    std::snprintf(buf, sizeof buf, "%02X:%02X", ah, al);
  else if (ah == 0x3E)
    std::snprintf(buf, sizeof buf, "3E:%u", r->bx);
  else if (ah == 0x31)
    std::snprintf(buf, sizeof buf, "31:%02X/%u", al, r->dx);
  else
    std::snprintf(buf, sizeof buf, "%02X", ah);
  if (!(ah == 0x09 && !s->calls.empty() && s->calls.back() == "09")) s->calls.push_back(buf);
  if (ah == s->probe_ah) s->cells.push_back(pc_peek16(m, s->video_seg, s->activity_off));
  if (ah == s->probe_ah && !s->probe.seen) {
    context_probe& p = s->probe;
    p.seen = true;
    pc_regs q = *r;
    q.ax = 0x6200;
    pc_chain(m, s->prev_seg, s->prev_off, &q);
    p.psp = q.bx;
    q = *r;
    q.ax = 0x2F00;
    pc_chain(m, s->prev_seg, s->prev_off, &q);
    p.dta_seg = q.es;
    p.dta_off = q.bx;
    p.ss = r->ss;
    p.sp = r->sp;
    p.saved_ss = pc_peek16(m, s->seg, s->saved_stack_off);
    p.saved_sp = pc_peek16(m, s->seg, static_cast<uint16_t>(s->saved_stack_off + 2));
    p.in_check = pc_peek16(m, s->seg, s->in_check_off);
    p.cell = pc_peek16(m, s->video_seg, s->activity_off);
    pc_get_vector(m, 0x24, &p.crit_seg, &p.crit_off);
  }
  pc_chain(m, s->prev_seg, s->prev_off, r);
  // DOS answers through the carry: hand its flags on to our caller.
  pc_set_return_flags(m, r->flags);
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// The thirteen fixed vectors in the order both programs hook them.
std::string hooks_of(const std::vector<const char*>& extra) {
  std::string s;
  for (const char* v : {"1C", "28", "13", "5C", "F6", "FC", "2A", "05", "17", "F0", "7A", "6B", "09"})
    s += std::string(" 35:") + v + " 25:" + v;
  for (const char* v : extra) s += std::string(" 35:") + v + " 25:" + v;
  return s;
}

class Frame : public AlarmPc {
 protected:
  dos_spy dos;
  qrvtest::TempDir scratch;
  fs::path dir;

  void SetUp() override {
    AlarmPc::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(scratch.path.empty());
    dir = scratch.path;
    spy_on_dos();
  }
  void spy_on_dos() {
    pc_map_drive(m, 'C', dir.c_str());
    dos = dos_spy();
    pc_get_vector(m, 0x21, &dos.prev_seg, &dos.prev_off);
    pc_set_entry(m, 0xD000, 0x0040, dos_spy_handler, &dos);
    pc_set_vector(m, 0x21, 0xD000, 0x0040);
  }
  // Finds saved_stack through the record's word at +12 and BELLWICK's
  // in_check as the first word of the block named at R-2, as another
  // program would.
  void probe(uint16_t seg, const alarms::program_layout& l, uint8_t ah) {
    auto f = alarm_test::follow(m, 0x1C);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.seg, seg);
    dos.seg = seg;
    dos.in_check_off = l.kind == alarms::kBellwick ? word(seg, static_cast<uint16_t>(f.ident - 2)) : l.in_check;
    dos.saved_stack_off = word(seg, static_cast<uint16_t>(f.ident + 12));
    dos.activity_off = l.activity_offset;
    dos.probe_ah = ah;
    dos.probe = context_probe();
    dos.cells.clear();
  }
  uint16_t current_psp() {
    pc_regs r;
    r.ax = 0x6200;
    EXPECT_EQ(pc_run_int(m, 0x21, &r), 0);
    return r.bx;
  }
  std::pair<uint16_t, uint16_t> current_dta() {
    pc_regs r;
    r.ax = 0x2F00;
    EXPECT_EQ(pc_run_int(m, 0x21, &r), 0);
    return {r.es, r.bx};
  }
};

// Installation: version, (BELLWICK) the already-loaded test through 1Ch,
// 28h, 13h, the report, own PSP, handles closed, InDOS address, the hooks
// in their order (read, then set, vector by vector; the network cards
// last), and staying resident with code 0 and the paragraphs of the design.
TEST_P(Frame, InstallationCallsDosInOrder) {
  const struct {
    const char* program;
    const char* tail;
    std::string calls;
  } cases[] = {
      {"BELLWICK", "", "09 35:1C 35:28 35:13 09 62 3E:0 3E:1 3E:2 3E:3 3E:4 34" + hooks_of({}) + " 31:00/255"},
      {"BELLWICK", "/I:5 /I:0x60 /I:9",
       "09 35:1C 35:28 35:13 09 62 3E:0 3E:1 3E:2 3E:3 3E:4 34" + hooks_of({"0D", "60", "71"}) + " 31:00/255"},
      {"POSTWICK", "C:\\ A17 5", "09 62 3E:0 3E:1 3E:3 3E:4 34" + hooks_of({}) + " 31:00/205"},
      {"POSTWICK", "C:\\ A17 5 /I:3 /I:4 /I:10 /I",
       "09 62 3E:0 3E:1 3E:3 3E:4 34" + hooks_of({"0B", "0C", "72", "08"}) + " 31:00/205"},
      // One-time mode: the check runs at once (here: no mail file), then
      // the program ends; no handle is closed and only 24h is touched.
      {"POSTWICK", "C:\\ A17 5 Y N", "09 62 62 50 2F 1A 35:24 25:24 43 1A 50 25:24 4C:00"},
      // Errors end before any vector is read or set.
      {"BELLWICK", "/I:256", "09 35:1C 35:28 35:13 09 4C:01"},
      {"POSTWICK", "C:\\ A17", "09 4C:01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.tail);
    boot(9, 0);
    spy_on_dos();
    pc_exec_result r;
    ASSERT_EQ(pc_exec(m, c.program, c.tail, &r), 0);
    EXPECT_EQ(joined(dos.calls), c.calls);
  }
}

// A second BELLWICK stops at the first tagged vector and touches nothing.
TEST_P(Frame, AlreadyLoadedTestStopsAtTheFirstTaggedVector) {
  install("BELLWICK", "");
  dos.calls.clear();
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "BELLWICK", "/M", &r), 0);
  EXPECT_EQ(joined(dos.calls), "09 35:1C 09 4C:00");
}

// Inside BELLWICK's check (sampled at its clock read): in_check 1, the
// program's own PSP and DTA, the private stack, the interrupted stack in
// saved_stack, the first activity symbol. Afterwards PSP and DTA are the
// interrupted program's again.
TEST_P(Frame, BellwickCheckRunsInItsOwnContext) {
  pc_exec_result r;
  uint16_t seg = install("BELLWICK", "");
  const auto& l = layout_of(alarms::kBellwick);
  uint16_t own = static_cast<uint16_t>(seg - 0x10);
  uint16_t psp_before = current_psp();
  auto dta_before = current_dta();
  ASSERT_NE(psp_before, own);
  uint16_t cell_before = pc_peek16(m, 0xB800, l.activity_offset);
  probe(seg, l, 0x2C);
  dos.calls.clear();
  pc_advance(m, 547);
  ASSERT_TRUE(dos.probe.seen);
  const context_probe& p = dos.probe;
  EXPECT_EQ(joined(dos.calls), "62 50 2F 1A 2C 1A 50");
  EXPECT_EQ(p.in_check, 1);
  EXPECT_EQ(p.psp, own);
  EXPECT_EQ(p.dta_seg, own);
  EXPECT_EQ(p.dta_off, 0x80);
  EXPECT_EQ(p.ss, seg);
  EXPECT_GE(p.sp, l.stack_bottom);
  EXPECT_LT(p.sp, l.stack_top);
  EXPECT_NE(p.saved_ss, seg);
  EXPECT_EQ(p.cell, 0x470D);
  EXPECT_EQ(current_psp(), psp_before);
  EXPECT_EQ(current_dta(), dta_before);
  EXPECT_EQ(pc_peek16(m, 0xB800, l.activity_offset), cell_before);
  EXPECT_EQ(word(seg, l.in_check), 0);
}

// POSTWICK's check also has its critical-error handler on 24h while it
// tests the files, and puts DOS's handler back last.
TEST_P(Frame, PostwickCheckRunsInItsOwnContext) {
  uint16_t seg = install("POSTWICK", "C:\\ A17 1");
  const auto& l = layout_of(alarms::kPostwick);
  uint16_t own = static_cast<uint16_t>(seg - 0x10);
  uint16_t crit_seg = 0, crit_off = 0;
  pc_get_vector(m, 0x24, &crit_seg, &crit_off);
  std::ofstream((dir / "A17.MLW").string()) << "x";
  pc_key_event(m, 0, PC_KEY_ALT, true);
  pc_key_event(m, 0, PC_KEY_LSHIFT, true);
  probe(seg, l, 0x43);
  dos.calls.clear();
  pc_advance(m, 36 + 10);
  ASSERT_TRUE(dos.probe.seen);
  const context_probe& p = dos.probe;
  EXPECT_EQ(joined(dos.calls), "62 50 2F 1A 35:24 25:24 43 43 1A 50 25:24");
  EXPECT_EQ(p.in_check, 1);
  EXPECT_EQ(p.psp, own);
  EXPECT_EQ(p.dta_seg, own);
  EXPECT_EQ(p.dta_off, 0x80);
  EXPECT_EQ(p.ss, seg);
  EXPECT_GE(p.sp, l.stack_bottom);
  EXPECT_LT(p.sp, l.stack_top);
  EXPECT_EQ(p.cell, 0x4702);
  EXPECT_EQ(p.crit_seg, seg);
  EXPECT_EQ(p.crit_off, l.hooks[alarms::hook_index(l, 0x24)].entry);
  EXPECT_EQ(word(seg, l.mail_answered), 1);
  uint16_t s = 0, o = 0;
  pc_get_vector(m, 0x24, &s, &o);
  EXPECT_EQ(s, crit_seg);
  EXPECT_EQ(o, crit_off);
}

// The check routine keeps every register of its caller, and saved_stack
// holds the caller's SS and SP (behind the far call's return address).
struct direct_call {
  uint16_t seg = 0;
  const alarms::program_layout* l = nullptr;
  pc_regs before, after;
};

void call_check_directly(pc_machine* m, pc_regs* r, void* ctx) {
  auto* c = static_cast<direct_call*>(ctx);
  pc_regs x = *r;
  x.ax = 0x1111;
  x.bx = 0x2222;
  x.cx = 0x3333;
  x.dx = 0x4444;
  x.si = 0x5555;
  x.di = 0x6666;
  x.bp = 0x7777;
  x.ds = 0x0888;
  x.es = 0x0999;
  c->before = x;
  pc_call_far(m, c->seg, c->l->check_entry, &x);
  c->after = x;
}

TEST_P(Frame, CheckRoutineKeepsEveryRegister) {
  for (auto kind : {alarms::kBellwick, alarms::kPostwick}) {
    SCOPED_TRACE(kind);
    boot(9, 0);
    spy_on_dos();
    const auto& l = layout_of(kind);
    uint16_t seg = install(kind == alarms::kBellwick ? "BELLWICK" : "POSTWICK",
                           kind == alarms::kBellwick ? "" : "C:\\ A17 1");
    probe(seg, l, kind == alarms::kBellwick ? 0x2C : 0x43);
    direct_call c;
    c.seg = seg;
    c.l = &l;
    ASSERT_EQ(pc_run_call(m, call_check_directly, &c, 100), 0);
    ASSERT_TRUE(dos.probe.seen);
    const pc_regs& b = c.before;
    const pc_regs& a = c.after;
    EXPECT_EQ(a.ax, b.ax);
    EXPECT_EQ(a.bx, b.bx);
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.dx, b.dx);
    EXPECT_EQ(a.si, b.si);
    EXPECT_EQ(a.di, b.di);
    EXPECT_EQ(a.bp, b.bp);
    EXPECT_EQ(a.ds, b.ds);
    EXPECT_EQ(a.es, b.es);
    EXPECT_EQ(a.ss, b.ss);
    EXPECT_EQ(a.sp, b.sp);
    EXPECT_EQ(dos.probe.saved_ss, b.ss);
    EXPECT_EQ(dos.probe.saved_sp, static_cast<uint16_t>(b.sp - 4));
    EXPECT_EQ(word(seg, l.in_check), 0);
  }
}

// The activity cell as the interrupts of one BELLWICK pop-up see it: 0Dh
// when the clock is read, 10h at every tick of the tune, 11h when the
// shift keys are read, and the last symbol still there when the DTA is
// put back; the former word returns at the end.
struct cell_spy {
  uint16_t prev_seg = 0, prev_off = 0;
  uint16_t seg = 0, in_check_off = 0;
  char tag = '?';
};

std::vector<std::pair<char, uint16_t>>* g_cells = nullptr;

void cell_spy_handler(pc_machine* m, pc_regs* r, void* ctx) {
  auto* s = static_cast<cell_spy*>(ctx);
  bool wanted = s->tag != 'k' || pc_hi(r->ax) == 0x02;
  if (wanted && g_cells && pc_peek16(m, s->seg, s->in_check_off) == 1)
    g_cells->push_back({s->tag, pc_peek16(m, 0xB800, 0x13E)});
  pc_chain(m, s->prev_seg, s->prev_off, r);
  pc_set_return_flags(m, r->flags);
}

TEST_P(Frame, BellwickActivitySymbolsSeenFromItsInterrupts) {
  const auto& l = layout_of(alarms::kBellwick);
  std::vector<std::pair<char, uint16_t>> cells;
  g_cells = &cells;
  cell_spy timer, keys;
  uint16_t seg = install("BELLWICK", "");
  uint16_t block = word(seg, alarm_test::follow(m, 0x1C).ident - 2);
  for (auto* s : {&timer, &keys}) {
    s->seg = seg;
    s->in_check_off = l.in_check;
  }
  timer.tag = 't';
  keys.tag = 'k';
  pc_get_vector(m, 0x08, &timer.prev_seg, &timer.prev_off);
  pc_set_entry(m, 0xD000, 0x0080, cell_spy_handler, &timer);
  pc_set_vector(m, 0x08, 0xD000, 0x0080);
  pc_get_vector(m, 0x16, &keys.prev_seg, &keys.prev_off);
  pc_set_entry(m, 0xD000, 0x00C0, cell_spy_handler, &keys);
  pc_set_vector(m, 0x16, 0xD000, 0x00C0);
  uint16_t canary = 0x1E7A;
  pc_poke16(m, 0xB800, 0x13E, canary);
  // 09:00 due and answered at once by the held keys; the block's own
  // entry one is not due, so the scan after the answer finds nothing.
  uint16_t e0 = static_cast<uint16_t>(block + 37), e1 = static_cast<uint16_t>(block + 37 + 54);
  pc_poke8(m, seg, e0, 9);
  pc_poke8(m, seg, e0 + 1, 0);
  pc_poke8(m, seg, e1, 10);
  pc_poke8(m, seg, e1 + 1, 0);
  pc_key_event(m, 0, PC_KEY_ALT, true);
  pc_key_event(m, 0, PC_KEY_RSHIFT, true);
  probe(seg, l, 0x2C);
  pc_advance(m, 546 + 20);
  g_cells = nullptr;
  ASSERT_TRUE(dos.probe.seen);
  EXPECT_EQ(dos.probe.cell, 0x470D);
  std::string seq;
  char buf[16];
  for (const auto& c : cells) {
    std::snprintf(buf, sizeof buf, "%c%02X ", c.first, c.second & 0xFF);
    seq += buf;
    EXPECT_EQ(c.second >> 8, 0x47);
  }
  // The tune's leading tick and its seven ticks, then one shift test.
  EXPECT_EQ(seq, "t10 t10 t10 t10 t10 t10 t10 t10 k11 ");
  EXPECT_EQ(pc_peek8(m, seg, e0 + 1), 0xFF);
  EXPECT_EQ(pc_peek16(m, 0xB800, 0x13E), canary);
}

// With an empty table the last symbol of a check is 0Eh (the clock was
// read): the cell shows 0Dh when the program's DTA is set and 0Eh when the
// interrupted program's DTA is put back.
TEST_P(Frame, BellwickEmptyTableLeavesTheClockSymbolLast) {
  const auto& l = layout_of(alarms::kBellwick);
  uint16_t seg = install("BELLWICK", "");
  probe(seg, l, 0x1A);
  pc_advance(m, 546 + 1);
  ASSERT_EQ(dos.cells.size(), 2u);
  EXPECT_EQ(dos.cells[0], 0x470D);
  EXPECT_EQ(dos.cells[1], 0x470E);
}

// With quiet = 1 a tune takes no time, not even its leading tick: a
// pop-up answered by keys already held then begins and ends within the
// tick at which it fell due. With sound, that tick ends inside the tune.
TEST_P(Frame, QuietTuneTakesNoTime) {
  const struct {
    const char* program;
    const char* tail;
    uint32_t due_ticks;
    bool quiet;
  } cases[] = {
      {"BELLWICK", "/M", 546, true},
      {"BELLWICK", "", 546, false},
      {"POSTWICK", "C:\\ A17 1 /M", 36, true},
      {"POSTWICK", "C:\\ A17 1", 36, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.tail);
    boot(9, 0);
    spy_on_dos();
    std::ofstream((dir / "A17.MLW").string()) << "x";
    bool bell = c.program[0] == 'B';
    const auto& l = layout_of(bell ? alarms::kBellwick : alarms::kPostwick);
    pc_exec_result r;
    uint16_t seg = install(c.program, c.tail, &r);
    if (bell) {
      uint16_t block = word(seg, alarm_test::follow(m, 0x1C).ident - 2);
      pc_poke8(m, seg, block + 37, 9);
      pc_poke8(m, seg, block + 38, 0);
    }
    watch_checks(seg, l);
    pc_key_event(m, 0, PC_KEY_ALT, true);
    pc_key_event(m, 0, PC_KEY_LSHIFT, true);
    pc_advance(m, r.end_tick + c.due_ticks - pc_ticks(m));
    ASSERT_EQ(spy.ticks.size(), 1u);
    EXPECT_EQ(spy.ticks[0], r.end_tick + c.due_ticks);
    EXPECT_EQ(pc_ticks(m), r.end_tick + c.due_ticks);
    EXPECT_EQ(word(seg, l.in_check), c.quiet ? 0 : 1);
    EXPECT_TRUE(pc_speaker_log(m).empty());
    if (c.quiet) {
      if (bell) {
        EXPECT_EQ(pc_peek8(m, seg, word(seg, alarm_test::follow(m, 0x1C).ident - 2) + 38), 0xFF);
      } else {
        EXPECT_EQ(word(seg, l.mail_answered), 1);
      }
    }
    fs::remove(dir / "A17.MLW");
  }
}

INSTANTIATE_TEST_SUITE_P(Impl, Frame, ::testing::ValuesIn(alarm_test::kBoth), alarm_test::impl_name);

}  // namespace
