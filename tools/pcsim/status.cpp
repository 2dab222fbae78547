// The live view's status line (see status.h).
#include "tools/pcsim/status.h"

#include <cstdio>
#include <vector>

#include "platform/pc/residents.h"

#ifdef QRV_HAVE_ALARMS
#include "alarms/inspect.h"
#endif

namespace {

// Builds the live view's status line by reading the machine's clock, speaker log, shift flags and
// resident programs; live_status_text joins the pieces and fits them to the width. Widths are
// counted in UTF-8 characters, not bytes, by skipping bytes whose top bits are 10, so the
// three-byte note sign takes one column.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string clock_text(const pc_machine* m) {
  // Hundredths of a second since midnight, 8640000 to a day. Multiplying first, in 64 bits, keeps
  // the fraction: half a day of ticks gives 4320000, shown as 12:00:00.
  uint64_t cs = static_cast<uint64_t>(pc_bios_ticks(m)) * 8640000ULL / PC_TICKS_PER_DAY;
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", static_cast<unsigned>(cs / 360000), static_cast<unsigned>(cs / 6000 % 60),
                static_cast<unsigned>(cs / 100 % 60));
  return b;
}

std::string tone_text(const pc_machine* m) {
  const std::vector<pc_tone>& t = pc_speaker_log(m);
  // Nine spaces are as wide as the note sign with a four-digit frequency, so the shift flags stay
  // put when a tone stops.
  if (t.empty() || !t.back().sounding) return std::string(9, ' ');
  // The PC's timer counts a divisor of 0 as 65536; this also avoids dividing by zero.
  uint32_t d = t.back().divisor ? t.back().divisor : 65536;
  char b[32];
  std::snprintf(b, sizeof b, "\u266A %4u Hz", static_cast<unsigned>(PC_CYCLES_PER_SECOND / d));
  return b;
}

std::string hhmm(int minutes) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d:%02d", minutes / 60 % 24, minutes % 60);
  return b;
}

// BELLWICK's alarm table as the clock stands: the latest unanswered alarm
// whose time has come (the one its check shows), else the next one.
std::string next_alarm_text(const pc_machine* m, const pc_resident& r) {
  pc_alarm_block blk;
  if (!pc_read_alarm_block(m, r, &blk)) return "";
  int now = static_cast<int>(static_cast<uint64_t>(pc_bios_ticks(m)) * 1440 / PC_TICKS_PER_DAY);
  int due = -1, next = -1;
  for (const pc_alarm_entry& a : blk.entries) {
    if (a.minute == 0xFF || a.hour > 23 || a.minute > 59) continue;
    int t = a.hour * 60 + a.minute;
    // At 09:20 (560) with alarms at 09:05, 09:19 and 09:30, due ends as 559 and next as 570; due
    // is then shown in preference.
    if (t <= now && t > due) due = t;
    if (t > now && (next < 0 || t < next)) next = t;
  }
  if (due >= 0) return " due " + hhmm(due);
  if (next >= 0) return " next " + hhmm(next);
  return " no alarm";
}

std::string residents_text(const pc_machine* m) {
  std::vector<pc_resident> list = pc_find_residents(m);
  if (list.empty()) return "no resident program";
  std::string out;
  for (const pc_resident& r : list) {
    std::string name;
    // Names come from simulated memory, so control and non-ASCII bytes become "?" and each byte
    // takes one column.
    for (char c : r.name) name += c >= 0x20 && c < 0x7F ? c : '?';
    if (!out.empty()) out += "  ";
    out += name;
    if (r.name == "BELLWICK") out += next_alarm_text(m, r);
#ifdef QRV_HAVE_ALARMS
    int quiet = alarm_copy_quiet(m, r.segment, r.name);
    // A negative answer adds nothing to the line.
    if (quiet >= 0) out += quiet ? " sound off" : " sound on";
#endif
  }
  return out;
}

}  // namespace

int count_columns(const std::string& text) {
  int n = 0;
  for (unsigned char c : text)
    if (!is_continuation(c)) ++n;
  return n;
}

std::string fit_columns(const std::string& text, int columns) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // The cut falls where the next character starts, so no character is split.
    if (n == columns) return text.substr(0, i);
    ++n;
  }
  return text;
}

std::string live_status_text(const pc_machine* m, int columns, const std::string* typing, bool* typing_shown) {
  uint8_t f = pc_shift_flags(m);
  std::string shift = "shift ";
  shift += (f & 8) ? 'A' : '-';
  shift += (f & 4) ? 'C' : '-';
  shift += (f & 3) ? 'S' : '-';
  std::string line = " " + clock_text(m) + " " + tone_text(m) + " " + shift + "  " + residents_text(m);
  if (typing_shown) *typing_shown = false;
  if (typing) {
    std::string tail = "  :" + *typing;
    // A command that does not fit is left out whole, and *typing_shown stays false.
    if (count_columns(line) + count_columns(tail) > columns) return fit_columns(line + " ", columns);
    if (typing_shown) *typing_shown = true;
    return line + tail;
  }
  char extra[48];
  std::snprintf(extra, sizeof extra, "  tick %u  mode %02X ", pc_ticks(m), pc_video_mode(m));
  if (count_columns(line) + count_columns(extra) <= columns) return line + extra;
  return fit_columns(line + " ", columns);
}
