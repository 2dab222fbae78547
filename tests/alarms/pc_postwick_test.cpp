// POSTWICK on the simulated PC: its words and messages, the flag files on
// host files through the drive map, every row of the answer table, the
// urgent reminder, the box, the critical-error vector and one-time mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "alarms/layout.h"
#include "pc_fixture.h"

namespace {

namespace fs = std::filesystem;
using alarm_test::AlarmPc;
using alarm_test::follow;
using alarm_test::word_is;
using alarm_test::word_watch;
using alarms::layout_of;

class Post : public AlarmPc {
 protected:
  const alarms::program_layout& l = layout_of(alarms::kPostwick);
  uint16_t seg = 0;
  uint32_t t0 = 0;
  qrvtest::TempDir scratch;
  fs::path dir;

  void SetUp() override {
    AlarmPc::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(scratch.path.empty());
    dir = scratch.path;
    fs::create_directory(dir / "MAIL");
  }
  void boot_mapped(int h = 9, int mi = 0, uint8_t mode = 3) {
    boot(h, mi, 0, mode);
    ASSERT_EQ(pc_map_drive(m, 'C', dir.c_str()), 0);
  }
  void start(const char* tail = "C:\\MAIL\\ A17 1") {
    for (const auto& e : fs::directory_iterator(dir / "MAIL")) fs::remove(e.path());
    boot_mapped();
    pc_exec_result r;
    seg = install("POSTWICK", tail, &r);
    t0 = r.end_tick;
    watch_checks(seg, l);
  }
  void flag(const char* name, bool present) {
    fs::path p = dir / "MAIL" / name;
    if (present)
      std::ofstream(p.string()) << "x";
    else
      fs::remove(p);
  }
  void mail(bool present) { flag("A17.MLW", present); }
  void urgent(bool present) { flag("A17.URG", present); }
  std::string box_row(int r) const {
    std::string s;
    for (int c = 0; c < 22; c++) s += static_cast<char>(pc_peek8(m, 0xB800, static_cast<uint16_t>(1658 + 160 * r + 2 * c)));
    return s;
  }
  bool until_in_check(uint16_t want, uint32_t max_ticks) {
    word_watch w{seg, l.in_check, want};
    return pc_advance_until(m, word_is, &w, max_ticks) == 1;
  }
  // Lets the next tick run a check.
  void check_now() { pc_poke16(m, seg, l.countdown, 1); }
  void hold_answer() {
    pc_key_event(m, 0, PC_KEY_ALT, true);
    pc_key_event(m, 0, PC_KEY_LSHIFT, true);
  }
  void release_answer() {
    pc_key_event(m, 0, PC_KEY_ALT, false);
    pc_key_event(m, 0, PC_KEY_LSHIFT, false);
  }
};

TEST_P(Post, Messages) {
  const char* v = "POSTWICK Version 1.2 (03/23/89)\r\n";
  const struct { const char* tail; int end; int code; std::string out; } cases[] = {
      {"", PC_END_EXIT, 1, std::string(v) + "POSTWICK parameter error\r\n"},
      {"C:\\MAIL\\ A17", PC_END_EXIT, 1, std::string(v) + "POSTWICK parameter error\r\n"},
      {"C:\\MAIL\\ A17 X", PC_END_EXIT, 1, std::string(v) + "POSTWICK parameter error\r\n"},
      {"C:\\MAIL\\ A17 5 Y Y /I:0x100", PC_END_EXIT, 1, std::string(v) + "Network interface card interrupt error"},
      {"C:\\MAIL\\ A17 15", PC_END_RESIDENT, 0,
       std::string(v) +
           "Mail Path:C:\\MAIL\\\r\nMail ID:A17\r\nCheck Interval:15\r\n"
           "POSTWICK will remind you of Urgent mail\r\nPOSTWICK will continue to monitor mail\r\n"
           "POSTWICK will sound the alarm\r\nNo network interface card interrupt was specified\r\n"},
      {"C:\\MAIL\\ A17 0 /M /I:3", PC_END_RESIDENT, 0,
       std::string(v) +
           "Mail Path:C:\\MAIL\\\r\nMail ID:A17\r\nCheck Interval:0\r\n"
           "POSTWICK will remind you of Urgent mail\r\nPOSTWICK will continue to monitor mail\r\n"
           "POSTWICK will NOT sound the alarm\r\nNetwork interface card interrupt(IRQ):0BH (03H)\r\n"},
      {"C:\\MAIL\\ A17 3 no no", PC_END_EXIT, 0,
       std::string(v) +
           "Mail Path:C:\\MAIL\\\r\nMail ID:A17\r\nCheck Interval:3\r\n"
           "POSTWICK will NOT remind you of Urgent mail\r\nPOSTWICK will execute one time only\r\n"
           "POSTWICK will sound the alarm\r\nNo network interface card interrupt was specified\r\n"},
      // A "$" typed into a word ends DOS's text there: only the rest of that
      // report line is lost, never the lines after it (the whole report used
      // to stop at the "$").
      {"C:\\MA$IL\\ A17 5 Y Y", PC_END_RESIDENT, 0,
       std::string(v) +
           "Mail Path:C:\\MA\r\nMail ID:A17\r\nCheck Interval:5\r\n"
           "POSTWICK will remind you of Urgent mail\r\nPOSTWICK will continue to monitor mail\r\n"
           "POSTWICK will sound the alarm\r\nNo network interface card interrupt was specified\r\n"},
      {"C:\\MAIL\\ A$17 5 Y Y /M", PC_END_RESIDENT, 0,
       std::string(v) +
           "Mail Path:C:\\MAIL\\\r\nMail ID:A\r\nCheck Interval:5\r\n"
           "POSTWICK will remind you of Urgent mail\r\nPOSTWICK will continue to monitor mail\r\n"
           "POSTWICK will NOT sound the alarm\r\nNo network interface card interrupt was specified\r\n"},
  };
  for (const auto& c : cases) {
    boot_mapped();
    pc_exec_result r;
    ASSERT_EQ(pc_exec(m, "POSTWICK", c.tail, &r), 0);
    EXPECT_EQ(r.end, c.end) << c.tail;
    EXPECT_EQ(r.exit_code, c.code) << c.tail;
    EXPECT_EQ(r.output, c.out) << c.tail;
  }
}

TEST_P(Post, IntervalAndFirstCheck) {
  const struct { const char* tail; uint16_t ticks; } cases[] = {
      {"C:\\MAIL\\ A17 0", 10920}, {"C:\\MAIL\\ A17 15", 1092}, {"C:\\MAIL\\ A17 9", 9828},
  };
  for (const auto& c : cases) {
    start(c.tail);
    EXPECT_EQ(word(seg, l.interval), c.ticks) << c.tail;
    pc_advance(m, 36 + c.ticks + 1);
    ASSERT_EQ(spy.ticks.size(), 2u) << c.tail;
    EXPECT_EQ(spy.ticks[0], t0 + 36) << c.tail;
    EXPECT_EQ(spy.ticks[1], t0 + 36 + c.ticks) << c.tail;
  }
}

// Every row of the answer table: answers so far, the two files, what a
// check shows and sounds, and the answers after it (Alt+Shift held).
TEST_P(Post, AnswerTable) {
  const struct {
    uint16_t mail_ans, urgent_ans;
    bool mail, urgent, remind;
    uint16_t phase;
    const char* row1;  // nullptr: no box
    size_t tones;
    uint16_t mail_after, urgent_after;
  } cases[] = {
      {1, 1, false, true, true, 0, nullptr, 0, 0, 0},
      {1, 0, false, false, true, 0, nullptr, 0, 0, 0},
      {0, 0, true, false, true, 0, "\xBA Mail item received \xBA", 1, 1, 0},
      {0, 0, true, true, true, 0, "\xBA  URGENT Mail item  \xBA", 2, 1, 1},
      {1, 0, true, false, true, 0, nullptr, 0, 1, 0},
      {1, 0, true, true, true, 0, "\xBA  URGENT Mail item  \xBA", 2, 1, 1},
      {1, 1, true, false, true, 0, nullptr, 0, 1, 0},
      {1, 1, true, true, true, 0, nullptr, 0, 1, 1},  // reminder: first check of the pair
      {1, 1, true, true, true, 1, nullptr, 1, 1, 1},  // reminder: the beep
      {1, 1, true, true, false, 1, nullptr, 0, 1, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n++);
    start(c.remind ? "C:\\MAIL\\ A17 1 Y" : "C:\\MAIL\\ A17 1 N");
    pc_advance(m, 40);  // past the first check, with no files yet
    ASSERT_EQ(spy.ticks.size(), 1u);
    pc_poke16(m, seg, l.mail_answered, c.mail_ans);
    pc_poke16(m, seg, l.urgent_answered, c.urgent_ans);
    pc_poke16(m, seg, l.remind_phase, c.phase);
    mail(c.mail);
    urgent(c.urgent);
    hold_answer();
    std::string canary = box_row(1);
    check_now();
    bool caught = until_in_check(1, 3);
    std::string row1 = caught ? box_row(1) : canary;
    std::string row2 = caught ? box_row(2) : "";
    pc_advance(m, 20);
    ASSERT_EQ(spy.ticks.size(), 2u);
    if (c.row1) {
      EXPECT_EQ(row1, c.row1);
      EXPECT_EQ(row2, "\xBA      for A17       \xBA");
    } else {
      EXPECT_EQ(row1, canary);
    }
    EXPECT_EQ(box_row(1), canary);  // restored
    EXPECT_EQ(pc_speaker_log(m).size(), c.tones);
    for (const auto& t : pc_speaker_log(m)) {
      EXPECT_EQ(t.divisor, 4850);
      EXPECT_EQ(t.end_tick - t.start_tick, 2u);
    }
    EXPECT_EQ(word(seg, l.mail_answered), c.mail_after);
    EXPECT_EQ(word(seg, l.urgent_answered), c.urgent_after);
    release_answer();
  }
}

TEST_P(Post, UrgentReminderBeepsAtEverySecondCheckUntilTheFileGoes) {
  start();
  mail(true);
  urgent(true);
  hold_answer();
  pc_advance(m, 40 + 200);
  ASSERT_EQ(spy.ticks.size(), 1u);
  EXPECT_EQ(pc_speaker_log(m).size(), 2u);  // the urgent notice
  EXPECT_EQ(word(seg, l.urgent_answered), 1);
  release_answer();
  const size_t want[] = {2, 3, 3, 4};
  for (size_t i = 0; i < 4; i++) {
    pc_advance(m, 1092);
    EXPECT_EQ(pc_speaker_log(m).size(), want[i]) << i;
  }
  urgent(false);
  pc_advance(m, 1092);
  EXPECT_EQ(word(seg, l.urgent_answered), 0);
  EXPECT_EQ(word(seg, l.mail_answered), 1);
  pc_advance(m, 2 * 1092);
  EXPECT_EQ(pc_speaker_log(m).size(), 4u);
  // A new urgent file brings the urgent notice back.
  urgent(true);
  pc_advance(m, 1092 + 10);
  EXPECT_EQ(pc_speaker_log(m).size(), 6u);
}

// The mail beep: one note of 4850 for 2 ticks after the leading tick,
// sounded twice for urgent mail, with the timer and speaker writes of the
// tune player.
TEST_P(Post, MailBeepPortsAndLengths) {
  const struct { bool urgent; const char* ports; } cases[] = {
      {false, "43<B6 42<F2 42<12 61> 61<03 61> 61<00 "},
      {true, "43<B6 42<F2 42<12 61> 61<03 61> 61<00 43<B6 42<F2 42<12 61> 61<03 61> 61<00 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urgent);
    start();
    mail(true);
    urgent(c.urgent);
    pc_trace_ports(m, true);
    ASSERT_TRUE(until_in_check(1, 40));
    uint32_t begin = pc_ticks(m);
    pc_advance(m, 10);
    const auto& tones = pc_speaker_log(m);
    ASSERT_EQ(tones.size(), c.urgent ? 2u : 1u);
    for (size_t i = 0; i < tones.size(); i++) {
      EXPECT_EQ(tones[i].divisor, 4850);
      EXPECT_EQ(tones[i].start_tick, begin + 1 + 3 * i);
      EXPECT_EQ(tones[i].end_tick, begin + 3 + 3 * i);
    }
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
    EXPECT_EQ(seq, c.ports);
  }
}

TEST_P(Post, CtrlShiftAnswersAndSilencesTheReminderToo) {
  start();
  mail(true);
  urgent(true);
  pc_key_event(m, 0, PC_KEY_CTRL, true);
  pc_key_event(m, 0, PC_KEY_RSHIFT, true);
  pc_advance(m, 40 + 200);
  EXPECT_EQ(word(seg, l.quiet), 1);
  EXPECT_EQ(word(seg, l.urgent_answered), 1);
  pc_key_event(m, 0, PC_KEY_CTRL, false);
  pc_key_event(m, 0, PC_KEY_RSHIFT, false);
  pc_advance(m, 4 * 1092);
  EXPECT_EQ(spy.ticks.size(), 5u);
  EXPECT_EQ(pc_speaker_log(m).size(), 2u);
}

TEST_P(Post, UnansweredNoticeComesAtEveryCheck) {
  start();
  mail(true);
  pc_advance(m, 36);
  ASSERT_TRUE(until_in_check(1, 2));
  ASSERT_TRUE(until_in_check(0, 200));
  EXPECT_EQ(pc_ticks(m), t0 + 36 + 3 + 126);
  pc_advance(m, 2 * 1092);
  EXPECT_EQ(spy.ticks.size(), 3u);
  EXPECT_EQ(pc_speaker_log(m).size(), 3u);
  EXPECT_EQ(word(seg, l.mail_answered), 0);
}

TEST_P(Post, UrgentFileWithoutMailFileShowsNothing) {
  start();
  urgent(true);
  pc_advance(m, 36 + 2 * 1092 + 10);
  EXPECT_EQ(spy.ticks.size(), 3u);
  EXPECT_TRUE(pc_speaker_log(m).empty());
}

TEST_P(Post, PromptRowWhileWaiting) {
  start();
  mail(true);
  ASSERT_TRUE(until_in_check(1, 40));
  EXPECT_EQ(box_row(3), "\xBA                    \xBA");  // blank while the beep sounds
  pc_advance(m, 5);
  EXPECT_EQ(box_row(0), "\xC9" + std::string(20, '\xCD') + "\xBB");
  EXPECT_EQ(box_row(3), "\xBA  Press Alt/Shift   \xBA");
  EXPECT_EQ(box_row(4), "\xC8" + std::string(20, '\xCD') + "\xBC");
  EXPECT_EQ(pc_peek16(m, 0xB800, 0x9E), 0x4702);  // activity symbol, row 0 column 79
  ASSERT_TRUE(until_in_check(0, 200));
  EXPECT_NE(pc_peek16(m, 0xB800, 0x9E), 0x4702);
}

TEST_P(Post, ForLineIsCentredAndLongIdentifiersAreCut) {
  const struct { const char* id; const char* row; } cases[] = {
      {"A17X", "\xBA      for A17X      \xBA"},
      {"ABCDEFGH", "\xBA    for ABCDEFGH    \xBA"},
      {"ABCDEFGHIJ", "\xBA    for ABCDEFGHIJ  \xBA"},
      {"ABCDEFGHIJKLMNOP", "\xBA    for ABCDEFGHIJKL\xBA"},
  };
  for (const auto& c : cases) {
    std::string tail = std::string("C:\\MAIL\\ ") + c.id + " 1";
    start(tail.c_str());
    flag((std::string(c.id) + ".MLW").c_str(), true);
    ASSERT_TRUE(until_in_check(1, 40)) << c.id;
    EXPECT_EQ(box_row(2), c.row) << c.id;
  }
}

// The mail path is joined to the identifier as typed: with "C:\MAIL" the
// file tested is C:\MAILA17.MLW, and C:\MAIL\A17.MLW brings no notice.
TEST_P(Post, PathWithoutBackslash) {
  const struct { bool in_mail_dir, joined; bool notice; } cases[] = {
      {true, false, false},
      {false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joined ? "MAILA17.MLW" : "MAIL\\A17.MLW");
    fs::remove(dir / "MAILA17.MLW");
    start("C:\\MAIL A17 1");
    flag("A17.MLW", c.in_mail_dir);
    if (c.joined) std::ofstream((dir / "MAILA17.MLW").string()) << "x";
    pc_advance(m, 36 + 10);
    ASSERT_EQ(spy.ticks.size(), 1u);
    EXPECT_EQ(pc_speaker_log(m).size(), c.notice ? 1u : 0u);
    EXPECT_EQ(word(seg, l.in_check), c.notice ? 1 : 0);  // a notice waits for its answer
    if (c.notice) {
      EXPECT_EQ(box_row(1), "\xBA Mail item received \xBA");
    }
  }
  fs::remove(dir / "MAILA17.MLW");
}

// During a check vector 24h leads to POSTWICK's tagged handler and slot
// (hook-table entry 4); after every check it is DOS's own again.
struct crit_probe {
  bool seen = false;
  std::string name;
  uint16_t slot = 0;
};

TEST_P(Post, CriticalErrorVectorHookedOnlyDuringACheck) {
  start();
  uint16_t dseg = 0, doff = 0;
  pc_get_vector(m, 0x24, &dseg, &doff);
  mail(true);
  for (int round = 0; round < 2; round++) {
    ASSERT_TRUE(until_in_check(1, 1200)) << round;
    pc_advance(m, 5);
    auto f = follow(m, 0x24);
    ASSERT_TRUE(f.ok) << round;
    EXPECT_EQ(f.name, "POSTWICK");
    EXPECT_EQ(f.slot, l.hooks[3].slot);
    EXPECT_EQ(word(seg, f.slot + 0), doff);
    EXPECT_EQ(word(seg, f.slot + 2), dseg);
    ASSERT_TRUE(until_in_check(0, 200)) << round;
    uint16_t s = 0, o = 0;
    pc_get_vector(m, 0x24, &s, &o);
    EXPECT_EQ(s, dseg) << round;
    EXPECT_EQ(o, doff) << round;
  }
}

// A drive that is not ready: the critical error is answered with ignore, so
// DOS's prompt never appears. DOS then lets the attribute call succeed; a
// test during which a critical error was answered still counts the file as
// absent, so no notice announces mail that could not be seen.
TEST_P(Post, NotReadyDriveShowsNoNoticeAndNoPrompt) {
  start();
  mail(true);
  urgent(true);
  uint16_t dseg = 0, doff = 0;
  pc_get_vector(m, 0x24, &dseg, &doff);
  pc_set_drive_not_ready(m, 'C', true);
  pc_advance(m, 36 + 1092 + 10);
  EXPECT_EQ(spy.ticks.size(), 2u);
  EXPECT_TRUE(pc_speaker_log(m).empty());
  uint16_t s = 0, o = 0;
  pc_get_vector(m, 0x24, &s, &o);
  EXPECT_EQ(s, dseg);
  EXPECT_EQ(o, doff);
  EXPECT_TRUE(pc_faults(m).empty());
  // Back on line, the waiting mail is announced at the next check.
  pc_set_drive_not_ready(m, 'C', false);
  pc_advance(m, 1092 + 10);
  EXPECT_EQ(pc_speaker_log(m).size(), 2u);
}

TEST_P(Post, OneTimeModeRunsOneCheckWithItsFullWait) {
  boot_mapped();
  std::map<int, std::pair<uint16_t, uint16_t>> before;
  for (int v = 0; v < 256; v++) pc_get_vector(m, static_cast<uint8_t>(v), &before[v].first, &before[v].second);
  mail(true);
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "POSTWICK", "C:\\MAIL\\ A17 1 Y N", &r), 0);
  EXPECT_EQ(r.end, PC_END_EXIT);
  EXPECT_EQ(r.exit_code, 0);
  // The beep (leading tick and two ticks) and 126 ticks of waiting.
  EXPECT_EQ(r.end_tick - r.start_tick, 3u + 126u);
  ASSERT_EQ(pc_speaker_log(m).size(), 1u);
  for (int v = 0; v < 256; v++) {
    uint16_t s = 0, o = 0;
    pc_get_vector(m, static_cast<uint8_t>(v), &s, &o);
    EXPECT_EQ(s, before[v].first) << v;
    EXPECT_EQ(o, before[v].second) << v;
  }
  // Without mail the one check shows nothing and the program ends at once.
  mail(false);
  ASSERT_EQ(pc_exec(m, "POSTWICK", "C:\\MAIL\\ A17 1 Y N", &r), 0);
  EXPECT_EQ(r.end, PC_END_EXIT);
  EXPECT_LE(r.end_tick - r.start_tick, 1u);
}

TEST_P(Post, GraphicsModeBeepsAtEveryCheck) {
  start();
  pc_set_video_mode(m, 0x12);
  mail(true);
  urgent(true);
  hold_answer();
  pc_advance(m, 36 + 2 * 1092 + 10);
  EXPECT_EQ(spy.ticks.size(), 3u);
  EXPECT_EQ(pc_speaker_log(m).size(), 6u);
  EXPECT_EQ(word(seg, l.mail_answered), 0);
}

INSTANTIATE_TEST_SUITE_P(Impl, Post, ::testing::ValuesIn(alarm_test::kBoth), alarm_test::impl_name);

}  // namespace
