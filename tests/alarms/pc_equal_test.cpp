// The C++ programs and the .COM images side by side: the same morning of
// BELLWICK and POSTWICK (alarms filled by BELLFILL, a mail flag file that
// comes and goes, Alt+Shift and Ctrl+Shift at fixed ticks) on two machines,
// one all model, one with real programs, must show the same screens at the
// same ticks, sound the same tones and leave the same bytes in the alarm
// block and the resident variables.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <string>

#include "alarms/layout.h"
#include "pc_fixture.h"

namespace {

namespace fs = std::filesystem;
using alarm_test::AlarmPc;
using alarms::layout_of;

class Equal : public AlarmPc {
 protected:
  qrvtest::TempDir scratch;

  // Runs the morning on the machine the parameter makes and answers what
  // it showed and sounded, and the resident bytes at the end.
  std::string morning(const alarm_test::impl& which) {
    fs::path dir = scratch.path;
    fs::remove_all(dir / "MAIL");
    fs::create_directory(dir / "MAIL");
    if (m) pc_destroy(m);
    pc_register_alarm_programs();
    pc_config cfg;
    cfg.start_ticks = alarm_test::ticks_of(8, 59, 0);
    m = pc_create(&cfg);
    if (which.real_bellwick) {
      pc_use_image(m, "BELLWICK", &alarm_test::built_image("BELLWICK"));
      if (!alarm_test::built_image("BELLFILL").empty()) pc_use_image(m, "BELLFILL", &alarm_test::built_image("BELLFILL"));
    }
    if (which.real_postwick) pc_use_image(m, "POSTWICK", &alarm_test::built_image("POSTWICK"));
    pc_map_drive(m, 'C', dir.c_str());
    std::string out;
    pc_exec_result r;
    uint16_t bell = install("BELLWICK", "", &r);
    out += r.output;
    uint16_t post = install("POSTWICK", "C:\\MAIL\\ A17 1", &r);
    out += r.output;
    EXPECT_EQ(pc_exec(m, "BELLFILL", "F=1;H=Today;09:00 Standup|room 4;09:05 Call Bob|the lease;09:20 Lunch", &r), 0);
    out += r.output;
    // BELLWICK's pop-ups come at 1638 and then every 1092 ticks: answer some,
    // once with Ctrl+Shift (quiet from then on); the mail file comes and goes.
    const struct {
      uint32_t tick;
      int key;
    } answers[] = {{2750, PC_KEY_ALT}, {4934, PC_KEY_CTRL}, {8210, PC_KEY_ALT}, {12600, PC_KEY_ALT}};
    for (const auto& a : answers) {
      pc_key_event(m, a.tick, a.key, true);
      pc_key_event(m, a.tick, PC_KEY_LSHIFT, true);
      pc_key_event(m, a.tick + 5, a.key, false);
      pc_key_event(m, a.tick + 5, PC_KEY_LSHIFT, false);
    }
    std::string screen = pc_screen_text(m);
    bool mail_made = false, mail_gone = false;
    while (pc_ticks(m) < 20000) {  // about 18 minutes
      if (!mail_made && pc_ticks(m) >= 3300) mail_made = static_cast<bool>(std::ofstream((dir / "MAIL" / "A17.MLW").string()) << "x");
      if (!mail_gone && pc_ticks(m) >= 9000) mail_gone = fs::remove(dir / "MAIL" / "A17.MLW");
      pc_advance(m, 3);
      std::string now = pc_screen_text(m);
      if (now != screen) out += "--- tick " + std::to_string(pc_ticks(m)) + "\n" + now;
      screen = now;
    }
    for (const pc_tone& t : pc_speaker_log(m))
      out += "tone " + std::to_string(t.divisor) + " " + std::to_string(t.start_tick) + "-" +
             std::to_string(t.end_tick) + "\n";
    // The alarm block, and the resident variables of both programs.
    const auto& lb = layout_of(alarms::kBellwick);
    const auto& lp = layout_of(alarms::kPostwick);
    char b[8];
    for (int i = 0; i < 37 + 54 * 10; ++i) {
      std::snprintf(b, sizeof b, "%02X", pc_peek8(m, bell, static_cast<uint16_t>(lb.alarm_block + i)));
      out += b;
    }
    out += "\n";
    auto words = [&](uint16_t seg, std::initializer_list<uint16_t> offs) {
      for (uint16_t off : offs) {
        std::snprintf(b, sizeof b, "%04X ", pc_peek16(m, seg, off));
        out += b;
      }
      out += "\n";
    };
    for (auto [seg, l] : {std::pair{bell, &lb}, std::pair{post, &lp}})
      words(seg, {l->in_check, l->pending, l->service_depth, l->countdown, l->interval, l->quiet, l->text_mode,
                  l->screen_segment, l->activity_save, l->box_origin});
    words(bell, {lb.skip_next});
    words(post, {lp.mail_answered, lp.urgent_answered, lp.urgent_showing, lp.remind_phase, lp.remind_urgent,
                 lp.keep_watching, lp.crit_seen});
    return out;
  }
};

TEST_P(Equal, MorningOfBothAlarmsLooksAndSoundsTheSame) {
  const alarm_test::impl model{"Model", false, false};
  std::string want = morning(model);
  std::string got = morning(GetParam());
  EXPECT_NE(want.find("Standup"), std::string::npos);  // the pop-ups came
  EXPECT_NE(want.find("tone 4850"), std::string::npos);
  EXPECT_EQ(got, want);
}

const alarm_test::impl kReal[] = {{"Real", true, true},
                                  {"RealBellwickModelPostwick", true, false},
                                  {"ModelBellwickRealPostwick", false, true}};
INSTANTIATE_TEST_SUITE_P(Impl, Equal, ::testing::ValuesIn(kReal), alarm_test::impl_name);

}  // namespace
