// bench_alarm_day: how long the host takes for simulated days of BELLWICK
// with alarms: installed at midnight, a table of alarms through the day
// filled by BELLFILL, every pop-up answered with Alt+Shift a second after it
// came up (or, with --unanswered, left to time out, so that each alarm comes
// back every minute until midnight).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alarms/layout.h"
#include "alarms/programs.h"
#include "platform/pc/pc.h"

namespace {

// Runs a simulated PC through whole days and times the host with a steady clock. The main function
// reads the options, chooses between .COM images and C++ programs, installs BELLWICK, then refills
// the alarm table at the start of each day's loop. Within a day it alternates two waits on
// simulated memory: one for a box on the screen, one for the check to finish. BELLWICK must be
// resident before either wait makes sense, because the second one reads a variable inside its
// segment.
const char kUsage[] =
    "usage: bench_alarm_day [--real|--model] [--days N] [--unanswered] [--every-round] [--images DIR]\n"
    "Runs BELLWICK for N simulated days (default 1) with eight alarms a day and\n"
    "prints the host time it took.\n"
    "  --real        the .COM images (BELLWICK.COM, BELLFILL.COM) on the processor (default)\n"
    "  --model       the C++ programs\n"
    "  --unanswered  leave every pop-up to time out\n"
    "  --every-round execute every round of the wait loops (no counting of idle rounds)\n"
    "  --images DIR  where the .COM images are (default: the build's dos/ folder)\n";

// Two runs of BELLFILL: a command tail holds at most 126 characters.
const char* const kAlarms[] = {
    "H=Bench day;07:30 Gym|before work;09:00 Standup|room 4;10:30 Dentist|bring the card",
    "+;12:15 Lunch|with Bob;14:00 Review|budget;15:45 Call|the bank;17:30 Train;21:00 Call home"};

// One word of simulated memory and the value waited for; it travels through the untyped ctx
// pointer, so it must outlive the pc_advance_until call.
struct watch {
  uint16_t seg, off, want;
};
bool word_is(pc_machine* m, void* ctx) {
  auto* w = static_cast<watch*>(ctx);
  return pc_peek16(m, w->seg, w->off) == w->want;
}

}  // namespace

int main(int argc, char** argv) {
  bool real = true, unanswered = false, every_round = false;
  int days = 1;
  std::string images = QRV_DOS_DIR;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--real") {
      real = true;
    } else if (a == "--model") {
      real = false;
    } else if (a == "--unanswered") {
      unanswered = true;
    } else if (a == "--every-round") {
      every_round = true;
    } else if (a == "--days" && i + 1 < argc) {
      days = std::atoi(argv[++i]);
    } else if (a == "--images" && i + 1 < argc) {
      images = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so such a --days value also ends up as one day.
  if (days < 1) days = 1;
  pc_register_alarm_programs();
  pc_config cfg;
  cfg.skip_wait_rounds = !every_round;
  pc_machine* m = pc_create(&cfg);
  if (real) {
    for (const char* name : {"BELLWICK", "BELLFILL"}) {
      std::vector<uint8_t> image;
      std::string path = images + "/" + name + ".COM";
      if (pc_read_image(path.c_str(), &image) != PC_OK) {
        // Only the filler may be absent: its registered C++ program then runs instead, even under
        // --real. Without BELLWICK's image there is nothing to measure.
        if (std::strcmp(name, "BELLFILL") == 0) {
          std::fprintf(stderr, "bench_alarm_day: no %s, the C++ filler fills\n", path.c_str());
          continue;
        }
        std::fprintf(stderr, "bench_alarm_day: cannot read %s\n", path.c_str());
        return 2;
      }
      pc_use_image(m, name, &image);
    }
  }
  // The clock starts after the images are read, so file loading is left out while installation and
  // table filling count.
  auto start = std::chrono::steady_clock::now();
  pc_exec_result r;
  if (pc_exec(m, "BELLWICK", "", &r) != PC_OK || r.end != PC_END_RESIDENT) {
    std::fprintf(stderr, "bench_alarm_day: BELLWICK did not stay resident:\n%s", r.output.c_str());
    return 1;
  }
  // Taken now because the BELLFILL runs below overwrite r. The PSP is 100h bytes, or 10h
  // paragraphs, long.
  uint16_t seg = static_cast<uint16_t>(r.psp + 0x10);
  const alarms::program_layout& l = alarms::layout_of(alarms::kBellwick);
  int popups = 0;
  uint32_t end = static_cast<uint32_t>(days) * PC_TICKS_PER_DAY;
  for (int d = 0; d < days; ++d) {
    for (const char* tail : kAlarms) {
      if (pc_exec(m, "BELLFILL", tail, &r) != PC_OK || r.exit_code != 0) {
        std::fprintf(stderr, "bench_alarm_day: BELLFILL failed:\n%s", r.output.c_str());
        return 1;
      }
    }
    uint32_t day_end = static_cast<uint32_t>(d + 1) * PC_TICKS_PER_DAY;
    while (pc_ticks(m) < day_end) {
      // The answer-wait symbol in the activity cell: a box waits for keys.
      watch box{0xB800, l.activity_offset, 0x4711};
      // The loop condition keeps the remaining ticks above zero, so the unsigned difference cannot
      // wrap and the wait stops at the day's end.
      if (pc_advance_until(m, word_is, &box, day_end - pc_ticks(m)) != 1) break;
      ++popups;
      if (!unanswered) {
        uint32_t now = pc_ticks(m);
        // At about 18.2 ticks a second, 18 ticks is roughly one second; both keys go down together
        // and are released 3 ticks later.
        pc_key_event(m, now + 18, PC_KEY_ALT, true);
        pc_key_event(m, now + 18, PC_KEY_LSHIFT, true);
        pc_key_event(m, now + 21, PC_KEY_ALT, false);
        pc_key_event(m, now + 21, PC_KEY_LSHIFT, false);
      }
      // Waits for in_check to drop to 0 before looking at the screen again, or the box still
      // showing would be counted twice.
      watch done{seg, l.in_check, 0};
      pc_advance_until(m, word_is, &done, 400);
    }
  }
  if (pc_ticks(m) < end) pc_advance(m, end - pc_ticks(m));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s BELLWICK, %d simulated day(s), %d pop-ups %s: %.2f s host time, %llu instructions, %zu faults\n",
              real ? "real" : "model", days, popups, unanswered ? "left to time out" : "answered", secs,
              static_cast<unsigned long long>(pc_instructions(m)), pc_faults(m).size());
  for (const std::string& f : pc_faults(m)) std::fprintf(stderr, "%s\n", f.c_str());
  // Recorded faults make the exit code 1 even though the timing has been printed.
  int rc = pc_faults(m).empty() ? 0 : 1;
  pc_destroy(m);
  return rc;
}
