// BELLWICK on the simulated PC: messages, the already-loaded test, the alarm
// block, the scan, the box and its time formats, answers, skip_next, the
// tune, hot keys, video modes, midnight, and the block filler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarms/layout.h"
#include "pc_fixture.h"

namespace {

using alarm_test::AlarmPc;
using alarm_test::follow;
using alarm_test::word_is;
using alarm_test::word_watch;
using alarms::layout_of;

class Bell : public AlarmPc {
 protected:
  const alarms::program_layout& l = layout_of(alarms::kBellwick);
  uint16_t seg = 0, block = 0;
  uint32_t t0 = 0;

  // Boots at h:m:s, installs BELLWICK with `tail`; the first check comes
  // 546 ticks (30 s) later.
  void start(int h, int mi, int s = 0, const char* tail = "", uint8_t mode = 3) {
    boot(h, mi, s, mode);
    pc_exec_result r;
    seg = install("BELLWICK", tail, &r);
    t0 = r.end_tick;
    auto f = follow(m, 0x1C);
    ASSERT_TRUE(f.ok);
    block = word(seg, f.ident - 2);
    watch_checks(seg, l);
  }
  uint16_t entry(int i) const { return static_cast<uint16_t>(block + 37 + 54 * i); }
  void set_alarm(int i, int h, int mi, const std::string& t1, const std::string& t2 = "") {
    std::string a = t1, b = t2;
    a.resize(18, ' ');
    b.resize(30, ' ');
    pc_poke8(m, seg, entry(i), static_cast<uint8_t>(h));
    pc_poke8(m, seg, entry(i) + 1, static_cast<uint8_t>(mi));
    pc_write(m, seg, entry(i) + 4, a.data(), 18);
    pc_write(m, seg, entry(i) + 23, b.data(), 30);
  }
  void set_heading(const std::string& h) {
    std::string s = h;
    s.resize(30, ' ');
    pc_write(m, seg, block + 6, s.data(), 30);
  }
  uint8_t minute_of(int i) const { return pc_peek8(m, seg, entry(i) + 1); }
  // Box row r as text, the 34 characters of its cells.
  std::string box_row(int r, uint16_t vseg = 0xB800) const {
    std::string s;
    for (int c = 0; c < 34; c++) s += static_cast<char>(pc_peek8(m, vseg, static_cast<uint16_t>(1656 + 160 * r + 2 * c)));
    return s;
  }
  // Runs until the check begins (in_check 1); answers false if none did.
  bool until_in_check(uint16_t want, uint32_t max_ticks = 2000) {
    word_watch w{seg, l.in_check, want};
    return pc_advance_until(m, word_is, &w, max_ticks) == 1;
  }
  void press(int k1, int k2, uint32_t at, uint32_t release) {
    pc_key_event(m, at, k1, true);
    pc_key_event(m, at, k2, true);
    pc_key_event(m, release, k1, false);
    pc_key_event(m, release, k2, false);
  }
  void hold(int k1, int k2) {
    pc_key_event(m, 0, k1, true);
    pc_key_event(m, 0, k2, true);
  }
  void fill_screen_canary() {
    for (uint16_t off = 0; off < 4000; off += 2) pc_poke16(m, 0xB800, off, static_cast<uint16_t>(0x1E00 | ('a' + off % 26)));
  }
};

// The tests with both programs loaded run on the mixed stacks too.
class BellStack : public Bell {};

TEST_P(Bell, Messages) {
  const struct { const char* tail; int end; int code; const char* out; } cases[] = {
      {"", PC_END_RESIDENT, 0,
       "BELLWICK Version 1.2 (04/27/89)\r\nBELLWICK will sound the alarm\r\n"
       "No network interface card interrupt was specified\r\n"},
      {"/m /I:9", PC_END_RESIDENT, 0,
       "BELLWICK Version 1.2 (04/27/89)\r\nBELLWICK will NOT sound the alarm\r\n"
       "Network interface card interrupt(IRQ):71H (09H)\r\n"},
      {"/I:0x60 X /M", PC_END_RESIDENT, 0,
       "BELLWICK Version 1.2 (04/27/89)\r\nBELLWICK will sound the alarm\r\nNetwork interrupt:60H\r\n"},
      {"X", PC_END_EXIT, 1, "BELLWICK Version 1.2 (04/27/89)\r\nNetwork interface card interrupt error"},
      {"/I:1 /I:2 /I:3 /I:4 /I:5", PC_END_EXIT, 1,
       "BELLWICK Version 1.2 (04/27/89)\r\nNetwork interface card interrupt error"},
  };
  for (const auto& c : cases) {
    boot(9, 0);
    pc_exec_result r;
    ASSERT_EQ(pc_exec(m, "BELLWICK", c.tail, &r), 0);
    EXPECT_EQ(r.end, c.end) << c.tail;
    EXPECT_EQ(r.exit_code, c.code) << c.tail;
    EXPECT_EQ(r.output, c.out) << c.tail;
  }
}

TEST_P(BellStack, SecondCopyRefusedUnlessPostwickIsNewerOn1C) {
  pc_map_drive(m, 'C', ".");
  install("BELLWICK", "");
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "BELLWICK", "", &r), 0);
  EXPECT_EQ(r.end, PC_END_EXIT);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "BELLWICK Version 1.2 (04/27/89)\r\nBELLWICK already loaded\r\n");
  // POSTWICK's tagged handler is now the newest on 1Ch: the test reads
  // its name and lets a second BELLWICK in.
  install("POSTWICK", "C:\\ A17 5");
  EXPECT_EQ(follow(m, 0x1C).name, "POSTWICK");
  uint16_t second = install("BELLWICK", "");
  auto f = follow(m, 0x1C);
  EXPECT_EQ(f.name, "BELLWICK");
  EXPECT_EQ(f.seg, second);
}

// A handler without a tag, put in front of a vector by some other program.
struct untagged_hook {
  uint16_t prev_seg = 0, prev_off = 0;
};
void untagged_handler(pc_machine* m, pc_regs* r, void* ctx) {
  auto* h = static_cast<untagged_hook*>(ctx);
  pc_chain(m, h->prev_seg, h->prev_off, r);
  pc_set_return_flags(m, r->flags);
}

// The already-loaded test takes the first of 1Ch, 28h and 13h whose
// handler carries a tag, and only that one decides.
TEST_P(BellStack, AlreadyLoadedTestTakesTheFirstTaggedOf1C28And13) {
  const struct {
    const char* what;
    bool postwick_after;       // POSTWICK installed after the first BELLWICK
    const char* untagged;      // vectors then taken over by untagged handlers
    bool refused;
  } cases[] = {
      {"1Ch untagged: 28h is BELLWICK's", false, "\x1C", true},
      {"1Ch and 28h untagged: 13h is BELLWICK's", false, "\x1C\x28", true},
      {"all three untagged", false, "\x1C\x28\x13", false},
      {"1Ch untagged, 28h POSTWICK's", true, "\x1C", false},
      {"only 13h tagged, by POSTWICK", true, "\x1C\x28", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boot(9, 0);
    pc_map_drive(m, 'C', ".");
    install("BELLWICK", "");
    if (c.postwick_after) install("POSTWICK", "C:\\ A17 5");
    untagged_hook hooks[3];
    size_t n = 0;
    for (const char* v = c.untagged; *v; v++, n++) {
      uint8_t vec = static_cast<uint8_t>(*v);
      pc_get_vector(m, vec, &hooks[n].prev_seg, &hooks[n].prev_off);
      uint16_t off = static_cast<uint16_t>(0x0100 + 0x10 * n);
      pc_set_entry(m, 0xD000, off, untagged_handler, &hooks[n]);
      pc_set_vector(m, vec, 0xD000, off);
    }
    pc_exec_result r;
    ASSERT_EQ(pc_exec(m, "BELLWICK", "", &r), 0);
    EXPECT_EQ(r.end, c.refused ? PC_END_EXIT : PC_END_RESIDENT);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.find("BELLWICK already loaded\r\n") != std::string::npos, c.refused);
  }
}

TEST_P(Bell, AlarmBlockAtTheOffsetInFrontOfTheRecord) {
  start(9, 0);
  ASSERT_NE(block, 0);
  EXPECT_EQ(word(seg, block + 0), 0);
  EXPECT_EQ(word(seg, block + 2), 10);
  EXPECT_EQ(word(seg, block + 4), 0);
  for (int i = 0; i < 30; i++) EXPECT_EQ(pc_peek8(m, seg, block + 6 + i), 0) << i;
  EXPECT_EQ(pc_peek8(m, seg, block + 36), 0);
  for (int i = 37; i < 631; i++) ASSERT_EQ(pc_peek8(m, seg, block + i), 0xFF) << i;
}

TEST_P(Bell, EmptyTableShowsAndSoundsNothing) {
  start(9, 0);
  fill_screen_canary();
  uint16_t cell = pc_peek16(m, 0xB800, 0x13E);
  pc_advance(m, 546 + 5);
  ASSERT_EQ(spy.ticks.size(), 1u);
  EXPECT_TRUE(pc_speaker_log(m).empty());
  EXPECT_EQ(pc_peek16(m, 0xB800, 0x13E), cell);
  EXPECT_EQ(box_row(0)[0], 'a' + 1656 % 26);
}

// Two alarms due: the later one first; Alt+Shift fills the same box with
// the earlier one at once; the screen is saved only once, so the end puts
// back what stood there before the pop-up.
TEST_P(Bell, TwoDueAlarmsOneAfterTheOtherInTheSameBox) {
  start(9, 20);
  set_heading("Today");
  set_alarm(0, 9, 0, "Nine o'clock", "first line two");
  set_alarm(1, 9, 15, "Quarter past", "second line two");
  fill_screen_canary();
  std::string before = pc_screen_text(m);
  ASSERT_TRUE(until_in_check(1));
  uint32_t begin = pc_ticks(m);
  pc_advance(m, 12);
  EXPECT_EQ(box_row(0), "\xC9" + std::string(32, '\xCD') + "\xBB");
  EXPECT_EQ(box_row(1), "\xBA Today                          \xBA");
  EXPECT_EQ(box_row(2), "\xBA Appointment:Quarter past       \xBA");
  EXPECT_EQ(box_row(3), "\xBA second line two                \xBA");
  EXPECT_EQ(box_row(4), "\xBA   Press Alt/Shift ( 9:20am)    \xBA");
  EXPECT_EQ(box_row(5), "\xC8" + std::string(32, '\xCD') + "\xBC");
  EXPECT_EQ(pc_peek16(m, 0xB800, 1656), 0x74C9);
  EXPECT_EQ(pc_peek16(m, 0xB800, 1656 + 160 + 2), 0x4720);
  EXPECT_EQ(pc_peek16(m, 0x0B800, 0x13E), 0x4711);  // answer-wait symbol
  press(PC_KEY_ALT, PC_KEY_LSHIFT, pc_ticks(m), pc_ticks(m) + 3);
  pc_advance(m, 2);
  EXPECT_EQ(minute_of(1), 0xFF);
  EXPECT_EQ(minute_of(0), 0);
  EXPECT_EQ(word(seg, l.in_check), 1);
  pc_advance(m, 10);
  EXPECT_EQ(box_row(2), "\xBA Appointment:Nine o'clock       \xBA");
  press(PC_KEY_ALT, PC_KEY_RSHIFT, pc_ticks(m), pc_ticks(m) + 3);
  ASSERT_TRUE(until_in_check(0, 200));
  EXPECT_EQ(minute_of(0), 0xFF);
  EXPECT_EQ(pc_screen_text(m), before);
  EXPECT_EQ(word(seg, l.skip_next), 0);
  EXPECT_LT(pc_ticks(m) - begin, 60u);
  // Both answered: the next check shows nothing.
  size_t tones = pc_speaker_log(m).size();
  pc_advance(m, 546);
  EXPECT_EQ(spy.ticks.size(), 2u);
  EXPECT_EQ(pc_speaker_log(m).size(), tones);
}

TEST_P(Bell, AnsweredEntryDoesNotHideTheOnesBehindIt) {
  start(9, 20);
  set_alarm(0, 9, 0, "answered");
  pc_poke8(m, seg, entry(0) + 1, 0xFF);
  set_alarm(1, 9, 5, "shown");
  set_alarm(2, 9, 10, "answered too");
  pc_poke8(m, seg, entry(2) + 1, 0xFF);
  set_alarm(3, 9, 30, "not yet");
  ASSERT_TRUE(until_in_check(1));
  pc_advance(m, 10);
  EXPECT_EQ(box_row(2).substr(14, 5), "shown");
}

// The hour and minute compare with the clock: an alarm of 16:00 never
// answered is due up to 23:59 and not at 00:00.
TEST_P(Bell, DueUpToMidnightOnly) {
  const struct { int h, mi; int ah, am; bool due; } cases[] = {
      {23, 59, 16, 0, true}, {0, 0, 16, 0, false}, {9, 0, 9, 0, true}, {9, 0, 9, 1, false},
      {8, 59, 9, 0, false},
  };
  for (const auto& c : cases) {
    start(c.h, c.mi);
    set_alarm(0, c.ah, c.am, "x");
    hold(PC_KEY_ALT, PC_KEY_LSHIFT);
    pc_advance(m, 546 + 20);
    ASSERT_EQ(spy.ticks.size(), 1u);
    EXPECT_EQ(!pc_speaker_log(m).empty(), c.due) << c.h << ":" << c.mi;
    EXPECT_EQ(minute_of(0) == 0xFF, c.due) << c.h << ":" << c.mi;
  }
}

// The table's bytes are not tested: hour and minute compare with the clock
// as signed bytes, and the scan looks at no more than `capacity` entries
// (never more than the ten the table holds).
TEST_P(Bell, ScanComparesSignedBytesAndStopsAtCapacity) {
  const struct {
    const char* what;
    uint16_t capacity;
    int due_entry;      // entries in front of it are answered 09:00 alarms
    uint8_t hour, minute;
    bool due;
  } cases[] = {
      {"hour 80h is -128, earlier than any clock", 10, 0, 0x80, 0, true},
      {"hour FEh is -2", 10, 0, 0xFE, 30, true},
      {"hour 24 lies later than 09:20", 10, 0, 24, 0, false},
      {"minute 80h is -128 within the hour", 10, 0, 9, 0x80, true},
      {"minute 60 within the hour lies later", 10, 0, 9, 60, false},
      {"third entry, capacity 10", 10, 2, 9, 0, true},
      {"third entry, capacity 2", 2, 2, 9, 0, false},
      {"first entry, capacity 0", 0, 0, 9, 0, false},
      {"tenth entry, capacity 10", 10, 9, 9, 0, true},
      {"eleventh entry, capacity 11", 11, 10, 9, 0, false},
      {"eleventh entry, capacity FFFFh", 0xFFFF, 10, 9, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(9, 20);
    pc_poke16(m, seg, block + 2, c.capacity);
    for (int i = 0; i < c.due_entry; i++) {
      set_alarm(i, 9, 0, "answered");
      pc_poke8(m, seg, entry(i) + 1, 0xFF);
    }
    set_alarm(c.due_entry, 9, 0, "x");
    pc_poke8(m, seg, entry(c.due_entry), c.hour);
    pc_poke8(m, seg, entry(c.due_entry) + 1, c.minute);
    hold(PC_KEY_ALT, PC_KEY_LSHIFT);
    pc_advance(m, 546 + 20);
    ASSERT_EQ(spy.ticks.size(), 1u);
    EXPECT_EQ(!pc_speaker_log(m).empty(), c.due);
    EXPECT_EQ(minute_of(c.due_entry) == 0xFF, c.due);
    EXPECT_EQ(word(seg, block + 2), c.capacity);  // BELLWICK never writes it
  }
}

TEST_P(Bell, TimeFormatsInThePromptRow) {
  const struct { uint16_t fmt; int h, mi; const char* text; } cases[] = {
      {0, 0, 10, "12:10am"}, {0, 12, 0, "12:00pm"}, {0, 9, 5, " 9:05am"}, {0, 23, 59, "11:59pm"},
      {1, 9, 5, "0905hrs"},  {1, 17, 30, "1730hrs"}, {2, 9, 5, "09.05  "}, {2, 17, 30, "17.30  "},
  };
  for (const auto& c : cases) {
    start(c.h, c.mi);
    pc_poke16(m, seg, block + 4, c.fmt);
    set_alarm(0, 0, 0, "x");
    ASSERT_TRUE(until_in_check(1));
    pc_advance(m, 10);
    EXPECT_EQ(box_row(4).substr(21, 7), c.text) << c.fmt << " " << c.h << ":" << c.mi;
  }
}

// Unanswered: the box goes after 126 ticks of waiting, skip_next drops the
// next due check, so the alarm comes back at every second check.
TEST_P(Bell, UnansweredAlarmComesBackAtEverySecondCheck) {
  start(9, 0);
  set_alarm(0, 9, 0, "dentist");
  pc_advance(m, 4 * 546 + 1);
  ASSERT_EQ(spy.ticks.size(), 2u);
  EXPECT_EQ(spy.ticks[0], t0 + 546);
  EXPECT_EQ(spy.ticks[1], t0 + 3 * 546);
  EXPECT_EQ(minute_of(0), 0);
  // The skipped check at t0 + 4*546 has just cleared skip_next again.
  EXPECT_EQ(word(seg, l.skip_next), 0);
  EXPECT_EQ(pc_speaker_log(m).size(), 4u);
}

// The pop-up lasts the tune (leading tick, 7 ticks of notes and rests) and
// 126 ticks of waiting; checks falling due meanwhile are dropped by in_check
// and the countdown starts again.
TEST_P(Bell, SecondCheckKeptOutByInCheck) {
  start(9, 0);
  set_alarm(0, 9, 0, "dentist");
  pc_poke16(m, seg, l.interval, 40);
  ASSERT_TRUE(until_in_check(1));
  uint32_t begin = pc_ticks(m);
  EXPECT_EQ(begin, t0 + 546);
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_EQ(pc_ticks(m), begin + 8 + 126);
  ASSERT_EQ(spy.ticks.size(), 1u);
  // Reloads at begin+40, +80, +120 were dropped; then skip_next takes the
  // one at begin+160, so the next check is at begin+200.
  pc_advance(m, 200 - 134 + 1);
  ASSERT_EQ(spy.ticks.size(), 2u);
  EXPECT_EQ(spy.ticks[1], begin + 200);
}

TEST_P(Bell, TunePortsAndLengths) {
  start(9, 0);
  set_alarm(0, 9, 0, "x");
  pc_trace_ports(m, true);
  ASSERT_TRUE(until_in_check(1));
  uint32_t begin = pc_ticks(m);
  pc_advance(m, 20);
  const auto& tones = pc_speaker_log(m);
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].divisor, 4850);
  EXPECT_EQ(tones[0].start_tick, begin + 1);
  EXPECT_EQ(tones[0].end_tick, begin + 3);
  EXPECT_EQ(tones[1].divisor, 3700);
  EXPECT_EQ(tones[1].start_tick, begin + 4);
  EXPECT_EQ(tones[1].end_tick, begin + 6);
  std::string seq;
  char buf[16];
  for (const auto& a : pc_port_log(m)) {
    if (a.port != 0x42 && a.port != 0x43 && a.port != 0x61) continue;
    if (a.write)
      std::snprintf(buf, sizeof buf, "%X<%02X ", a.port, a.value & (a.port == 0x61 ? 3 : 0xFF));
    else
      std::snprintf(buf, sizeof buf, "%X> ", a.port);
    seq += buf;
  }
  EXPECT_EQ(seq,
            "43<B6 42<F2 42<12 61> 61<03 61> 61<00 "  // 4850 for 2 ticks
            "61> 61<00 "                              // rest, 1 tick
            "43<B6 42<74 42<0E 61> 61<03 61> 61<00 "  // 3700 for 2 ticks
            "61> 61<00 ");                            // rest, 2 ticks
}

TEST_P(Bell, AltShiftAlreadyHeldAnswersAtTheFirstTest) {
  start(9, 0);
  set_alarm(0, 9, 0, "x");
  hold(PC_KEY_ALT, PC_KEY_RSHIFT);
  ASSERT_TRUE(until_in_check(1));
  uint32_t begin = pc_ticks(m);
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_EQ(pc_ticks(m), begin + 8);  // the tune only
  EXPECT_EQ(minute_of(0), 0xFF);
  EXPECT_EQ(word(seg, l.quiet), 0);
}

// Ctrl+Shift answers and silences later alarms until the next Ctrl+Shift;
// Alt+Ctrl+Shift answers without touching the sound.
TEST_P(Bell, CtrlShiftTogglesQuiet) {
  start(9, 0);
  set_alarm(0, 9, 0, "one");
  hold(PC_KEY_CTRL, PC_KEY_LSHIFT);
  ASSERT_TRUE(until_in_check(1));
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_EQ(minute_of(0), 0xFF);
  EXPECT_EQ(word(seg, l.quiet), 1);
  EXPECT_EQ(pc_speaker_log(m).size(), 2u);
  pc_key_event(m, 0, PC_KEY_CTRL, false);
  pc_key_event(m, 0, PC_KEY_LSHIFT, false);

  set_alarm(1, 9, 0, "two");
  ASSERT_TRUE(until_in_check(1));
  uint32_t begin = pc_ticks(m);
  pc_advance(m, 3);
  press(PC_KEY_CTRL, PC_KEY_RSHIFT, pc_ticks(m), pc_ticks(m) + 3);
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_LE(pc_ticks(m) - begin, 5u);  // no tune, not even its leading tick
  EXPECT_EQ(pc_speaker_log(m).size(), 2u);
  EXPECT_EQ(word(seg, l.quiet), 0);

  set_alarm(2, 9, 0, "three");
  pc_key_event(m, 0, PC_KEY_ALT, true);
  pc_key_event(m, 0, PC_KEY_CTRL, true);
  pc_key_event(m, 0, PC_KEY_LSHIFT, true);
  ASSERT_TRUE(until_in_check(1));
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_EQ(pc_peek8(m, seg, entry(2) + 1), 0xFF);
  EXPECT_EQ(word(seg, l.quiet), 0);
  EXPECT_EQ(pc_speaker_log(m).size(), 4u);
}

TEST_P(Bell, QuietOptionPlaysNothing) {
  start(9, 0, 0, "/M");
  set_alarm(0, 9, 0, "x");
  hold(PC_KEY_ALT, PC_KEY_LSHIFT);
  pc_advance(m, 546 + 2);
  ASSERT_EQ(spy.ticks.size(), 1u);
  EXPECT_EQ(minute_of(0), 0xFF);
  EXPECT_TRUE(pc_speaker_log(m).empty());
  EXPECT_EQ(word(seg, l.in_check), 0);
}

TEST_P(Bell, FortyColumnModeStillPlacesRows160BytesApart) {
  start(9, 0);
  set_alarm(0, 9, 0, "forty");
  pc_set_video_mode(m, 1);
  ASSERT_TRUE(until_in_check(1));
  pc_advance(m, 10);
  for (int r = 0; r < 6; r++) {
    EXPECT_EQ(pc_peek8(m, 0xB800, static_cast<uint16_t>(1656 + 160 * r)), r == 0 ? 0xC9 : r == 5 ? 0xC8 : 0xBA) << r;
  }
  EXPECT_EQ(box_row(2).substr(14, 5), "forty");
}

// Installed in a graphics mode: the colour choice stands for later text
// pop-ups. In a graphics mode the tune sounds at every check, nothing is
// drawn, and the alarm stays due.
TEST_P(Bell, GraphicsModes) {
  start(9, 0, 0, "", 4);
  EXPECT_EQ(word(seg, l.screen_segment), 0xB800);
  EXPECT_EQ(pc_peek8(m, seg, l.body_attr), 0x47);
  EXPECT_EQ(pc_peek8(m, seg, l.frame_attr), 0x74);
  set_alarm(0, 9, 0, "graphics");
  std::vector<uint8_t> before(4000), after(4000);
  pc_read(m, 0xB800, 0, before.data(), before.size());
  pc_advance(m, 3 * 546 + 10);
  ASSERT_EQ(spy.ticks.size(), 3u);
  EXPECT_EQ(pc_speaker_log(m).size(), 6u);
  EXPECT_EQ(minute_of(0), 0);
  EXPECT_EQ(word(seg, l.skip_next), 0);
  pc_read(m, 0xB800, 0, after.data(), after.size());
  EXPECT_EQ(before, after);

  pc_set_video_mode(m, 3);
  ASSERT_TRUE(until_in_check(1));
  pc_advance(m, 10);
  EXPECT_EQ(pc_peek16(m, 0xB800, 1656), 0x74C9);
  EXPECT_EQ(pc_peek16(m, 0xB800, 1656 + 160 * 2 + 4), 0x4700 | 'A');
}

TEST_P(Bell, MonochromeAtInstallation) {
  start(9, 0, 0, "", 7);
  set_alarm(0, 9, 0, "mono");
  ASSERT_TRUE(until_in_check(1));
  pc_advance(m, 10);
  EXPECT_EQ(pc_peek16(m, 0xB000, 1656), 0x07C9);
  EXPECT_EQ(pc_peek16(m, 0xB000, 1656 + 160 * 2 + 4), 0x7000 | 'A');
  EXPECT_EQ(pc_peek16(m, 0xB000, 0x13E), 0x7011);
}

// A pop-up that runs across midnight: the tick count wraps from 1800AFh to
// 0 and every wait still counts changes of its low word.
TEST_P(Bell, PopupAcrossTheMidnightWrap) {
  start(23, 59, 25);
  set_alarm(0, 23, 59, "late");
  ASSERT_TRUE(until_in_check(1));
  uint32_t begin = pc_ticks(m);
  uint32_t bios_begin = pc_bios_ticks(m);
  EXPECT_GT(bios_begin, 0x1800B0u - 134);
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_EQ(pc_ticks(m), begin + 134);
  EXPECT_LT(pc_bios_ticks(m), 134u);
  const auto& tones = pc_speaker_log(m);
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].end_tick - tones[0].start_tick, 2u);
  EXPECT_EQ(tones[1].end_tick - tones[1].start_tick, 2u);
  // The next checks keep their rhythm; at 00:01 the 23:59 alarm is no
  // longer due.
  pc_advance(m, 2 * 546 + 1 - 134);
  EXPECT_EQ(spy.ticks.size(), 2u);
  EXPECT_EQ(spy.ticks.back(), begin + 2 * 546);
  EXPECT_EQ(tones.size(), 2u);
}

// --- the block filler ---------------------------------------------------------

TEST_P(Bell, FillerWritesTheBlockInAscendingOrder) {
  start(9, 0);
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "BELLFILL", "F=1;H=Monday;10:30 Dentist|Bring the card;09:15 Call Bob|re offer", &r), 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "BELLFILL: 2 alarms written\r\n");
  EXPECT_EQ(word(seg, block + 4), 1);
  std::string heading(30, '\0');
  pc_read(m, seg, block + 6, &heading[0], 30);
  EXPECT_EQ(heading, "Monday" + std::string(24, ' '));
  EXPECT_EQ(pc_peek8(m, seg, entry(0)), 9);
  EXPECT_EQ(pc_peek8(m, seg, entry(0) + 1), 15);
  EXPECT_EQ(pc_peek8(m, seg, entry(1)), 10);
  EXPECT_EQ(pc_peek8(m, seg, entry(1) + 1), 30);
  std::string t1(18, '\0'), t2(30, '\0');
  pc_read(m, seg, entry(1) + 4, &t1[0], 18);
  pc_read(m, seg, entry(1) + 23, &t2[0], 30);
  EXPECT_EQ(t1, "Dentist" + std::string(11, ' '));
  EXPECT_EQ(t2, "Bring the card" + std::string(16, ' '));
  for (int i = entry(2) - block; i < 631; i++) ASSERT_EQ(pc_peek8(m, seg, block + i), 0xFF) << i;
  EXPECT_EQ(word(seg, block + 2), 10);
}

// Under DOS a "|" on the command line is a pipe: "~" separates the two
// texts too, whichever of the two comes first.
TEST_P(Bell, FillerTakesATildeBetweenTheTexts) {
  start(9, 0);
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "BELLFILL", "10:30 Dentist~Bring the card;11:00 a~b|c;11:30 d|e~f", &r), 0);
  EXPECT_EQ(r.output, "BELLFILL: 3 alarms written\r\n");
  const struct { const char* text1; const char* text2; } want[] = {
      {"Dentist", "Bring the card"}, {"a", "b|c"}, {"d", "e~f"}};
  for (int i = 0; i < 3; i++) {
    std::string t1(18, '\0'), t2(30, '\0');
    pc_read(m, seg, entry(i) + 4, &t1[0], 18);
    pc_read(m, seg, entry(i) + 23, &t2[0], 30);
    EXPECT_EQ(t1, want[i].text1 + std::string(18 - std::strlen(want[i].text1), ' ')) << i;
    EXPECT_EQ(t2, want[i].text2 + std::string(30 - std::strlen(want[i].text2), ' ')) << i;
  }
}

// "+" keeps what the table holds, answered entries byte for byte, and sorts
// the new alarms in among them; a table that would pass 10 is left alone.
TEST_P(Bell, FillerAppendsToTheTableWithPlus) {
  start(9, 0);
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "BELLFILL", "10:30 Dentist|Bring the card;08:00 Gym", &r), 0);
  pc_poke8(m, seg, entry(0) + 1, 0xFF);  // 08:00 answered
  ASSERT_EQ(pc_exec(m, "BELLFILL", "+;09:15 Call Bob|re offer;08:00 Early", &r), 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "BELLFILL: 2 alarms written\r\n");
  const struct { uint8_t hour, minute; const char* text1; } want[] = {
      {8, 0, "Early"}, {8, 0xFF, "Gym"}, {9, 15, "Call Bob"}, {10, 30, "Dentist"}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(pc_peek8(m, seg, entry(i)), want[i].hour) << i;
    EXPECT_EQ(pc_peek8(m, seg, entry(i) + 1), want[i].minute) << i;
    std::string t1(18, '\0');
    pc_read(m, seg, entry(i) + 4, &t1[0], 18);
    EXPECT_EQ(t1, want[i].text1 + std::string(18 - std::strlen(want[i].text1), ' ')) << i;
  }
  EXPECT_EQ(pc_peek8(m, seg, entry(4)), 0xFF);

  ASSERT_EQ(pc_exec(m, "BELLFILL", "+;11:00 a;11:01 b;11:02 c;11:03 d;11:04 e;11:05 f;11:06 g", &r), 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "BELLFILL: at most 10 alarms (the table holds 4)\r\n");
  EXPECT_EQ(pc_peek8(m, seg, entry(4)), 0xFF);
  // Without "+" the table is replaced, as before.
  ASSERT_EQ(pc_exec(m, "BELLFILL", "12:00 Lunch", &r), 0);
  EXPECT_EQ(pc_peek8(m, seg, entry(0)), 12);
  EXPECT_EQ(pc_peek8(m, seg, entry(1)), 0xFF);
}

TEST_P(BellStack, FillerFindsBellwickBehindPostwickAndRefusesWithoutIt) {
  pc_map_drive(m, 'C', ".");
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "BELLFILL", "09:00 x", &r), 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "BELLFILL: BELLWICK is not loaded\r\n");
  uint16_t bell = install("BELLWICK", "");
  install("POSTWICK", "C:\\ A17 5");
  ASSERT_EQ(pc_exec(m, "BELLFILL", "09:00 found", &r), 0);
  EXPECT_EQ(r.exit_code, 0);
  auto f = follow(m, 0x1C);
  ASSERT_EQ(f.name, "POSTWICK");
  uint16_t blk = 0;
  // Through POSTWICK's slot to BELLWICK's handler and record.
  uint16_t next_seg = word(f.seg, f.slot + 2);
  EXPECT_EQ(next_seg, bell);
  uint16_t next_off = word(f.seg, f.slot + 0);
  uint16_t slot = word(bell, next_off - 2);
  uint16_t ident = word(bell, slot + 4);
  blk = word(bell, ident - 2);
  EXPECT_EQ(pc_peek8(m, bell, blk + 37), 9);
  std::string t1(5, '\0');
  pc_read(m, bell, blk + 37 + 4, &t1[0], 5);
  EXPECT_EQ(t1, "found");
}

TEST_P(Bell, FillerErrors) {
  start(9, 0);
  const struct { const char* tail; const char* out; } cases[] = {
      {"F=3", "BELLFILL: time format must be 0, 1 or 2\r\n"},
      {"24:00 x", "BELLFILL: bad item \"24:00 x\" (use F=n, H=heading or HH:MM text|text)\r\n"},
      {"9:00 x", "BELLFILL: bad item \"9:00 x\" (use F=n, H=heading or HH:MM text|text)\r\n"},
      {"01:00;02:00;03:00;04:00;05:00;06:00;07:00;08:00;09:00;10:00;11:00", "BELLFILL: at most 10 alarms\r\n"},
  };
  for (const auto& c : cases) {
    pc_exec_result r;
    ASSERT_EQ(pc_exec(m, "BELLFILL", c.tail, &r), 0);
    EXPECT_EQ(r.exit_code, 1) << c.tail;
    EXPECT_EQ(r.output, c.out) << c.tail;
    EXPECT_EQ(pc_peek8(m, seg, entry(0)), 0xFF) << c.tail;
  }
}

// The filler keeps its hands off the table while BELLWICK reads it.
TEST_P(Bell, FillerWaitsWhileInCheckIsSet) {
  start(9, 0);
  pc_poke16(m, seg, block, 1);
  pc_exec_result r;
  EXPECT_EQ(pc_exec(m, "BELLFILL", "09:00 x", &r, 20), PC_ERR_TIMEOUT);
  EXPECT_EQ(pc_peek8(m, seg, entry(0)), 0xFF);
  pc_poke16(m, seg, block, 0);
  pc_advance(m, 1);
  ASSERT_EQ(pc_last_exec(m)->end, PC_END_EXIT);
  EXPECT_EQ(pc_last_exec(m)->exit_code, 0);
  EXPECT_EQ(pc_peek8(m, seg, entry(0)), 9);
}

}  // namespace

namespace {

// A check that runs from the DOS idle interrupt can pop up and wait like one
// from the timer; no second check starts inside it.
TEST_P(Bell, PopupFromTheIdleInterrupt) {
  start(9, 0);
  set_alarm(0, 9, 0, "idle");
  pc_set_indos(m, 1);
  pc_advance(m, 550);
  EXPECT_EQ(word(seg, l.pending), 1);
  EXPECT_TRUE(spy.ticks.empty());
  pc_set_idle_mode(m, PC_IDLE_PROMPT);
  ASSERT_TRUE(until_in_check(1, 5));
  uint32_t begin = pc_ticks(m);
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_EQ(pc_ticks(m) - begin, 8u + 126u);
  EXPECT_EQ(spy.ticks.size(), 1u);
  EXPECT_EQ(word(seg, l.pending), 0);
  EXPECT_EQ(word(seg, l.skip_next), 1);
}

// POSTWICK's notice is on the screen when BELLWICK's check pops up inside
// it: BELLWICK saves that image and puts it back; POSTWICK's own end then
// restores the screen as it was before both.
TEST_P(BellStack, BoxOverAnotherProgramsBoxRestoresIt) {
  qrvtest::TempDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  std::string dir = scratch.path;
  start(9, 0);
  set_alarm(0, 9, 0, "over the mail box");
  ASSERT_EQ(pc_map_drive(m, 'C', dir.c_str()), 0);
  pc_exec_result r;
  uint16_t post = install("POSTWICK", "C:\\ A17 1", &r);
  const auto& pl = layout_of(alarms::kPostwick);
  // POSTWICK's first check comes 36 ticks after it went resident; let it
  // find the mail file just before BELLWICK's check falls due.
  pc_poke16(m, post, pl.countdown, static_cast<uint16_t>(t0 + 546 - 20 - pc_ticks(m)));
  { std::FILE* f = std::fopen((dir + "/A17.MLW").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  fill_screen_canary();
  std::string before = pc_screen_text(m);
  word_watch pw{post, pl.in_check, 1};
  ASSERT_EQ(pc_advance_until(m, word_is, &pw, 600), 1);
  pc_advance(m, 5);
  std::string mail_box = pc_screen_text(m);
  EXPECT_NE(mail_box.find("Mail item received"), std::string::npos);
  ASSERT_TRUE(until_in_check(1, 100));
  pc_advance(m, 10);
  EXPECT_NE(pc_screen_text(m).find("over the mail box"), std::string::npos);
  ASSERT_TRUE(until_in_check(0, 300));
  EXPECT_EQ(word(post, pl.in_check), 1);
  std::string after_bell = pc_screen_text(m);
  EXPECT_NE(after_bell.find("Mail item received"), std::string::npos);
  EXPECT_EQ(after_bell.find("over the mail box"), std::string::npos);
  pw.want = 0;
  ASSERT_EQ(pc_advance_until(m, word_is, &pw, 300), 1);
  EXPECT_EQ(pc_screen_text(m), before);
}

INSTANTIATE_TEST_SUITE_P(Impl, Bell, ::testing::ValuesIn(alarm_test::kBoth), alarm_test::impl_name);
INSTANTIATE_TEST_SUITE_P(Impl, BellStack, ::testing::ValuesIn(alarm_test::kStacks), alarm_test::impl_name);

}  // namespace
