// POSTWICK: the resident mail-waiting alarm.
#include "alarms/postwick.h"

#include <string>

#include "alarms/bellwick.h"
#include "alarms/box.h"
#include "alarms/core.h"
#include "alarms/options.h"

namespace alarms {

namespace {

const char kVersion[] = "POSTWICK Version 1.2 (03/23/89)\r\n";
const char kParamError[] = "POSTWICK parameter error\r\n";
constexpr uint16_t kFirstCountdown = 36;  // first check about 2 s after going resident

// Blanks the characters between the two border cells of a box row. A cell is a character byte and
// an attribute byte, hence 2 * c; only the character byte is written, so the colours stay.
void clear_inside(const resident& res, size_t row) {
  for (size_t c = 1; c + 1 < res.l->box_cells; c++)
    res.set_byte(static_cast<uint16_t>(template_row(*res.l, row) + 2 * c), ' ');
}

// DOS function 43h, AL = 00h: present when the carry comes back clear and
// no critical error was answered during the test.
bool file_present(const resident& res, pc_regs* x, uint16_t name) {
  // Cleared before each test, or a critical error answered in an earlier test would make this file
  // look absent.
  res.set_word(res.l->crit_seen, 0);
  // The call works on a copy, so the caller's registers keep their values.
  pc_regs y = *x;
  y.ax = 0x4300;
  y.ds = res.seg;
  y.dx = name;
  pc_int(res.m, 0x21, &y);
  return (y.flags & PC_FLAG_CF) == 0 && res.word(res.l->crit_seen) == 0;
}

void write_asciiz(const resident& res, uint16_t at, const std::string& s) {
  pc_write(res.m, res.seg, at, s.data(), s.size());
  res.set_byte(static_cast<uint16_t>(at + s.size()), 0);
}

// Nothing is stored in the resident block until the command line has been read without error; both
// error paths leave with exit code 1.
void postwick_main(pc_machine* m, pc_regs* r) {
  uint16_t psp = 0;
  resident res = start_program(m, r, kPostwick, kVersion, &psp);
  const program_layout& l = *res.l;
  postwick_params p;
  int rc = read_postwick_words(split_tail(read_command_tail(m, psp)), &p);
  if (rc == kPostwickParamError) {
    dos_print(res, r, kParamError);
    dos_exit(m, r, 1);
    return;
  }
  if (rc == kPostwickNetError) {
    dos_print(res, r, kNetError);
    dos_exit(m, r, 1);
    return;
  }
  dos_print_lines(res, r, postwick_report(p));
  dos_print_lines(res, r, options_report("POSTWICK", p.opts));
  res.set_word(l.quiet, p.opts.quiet);
  for (int i = 0; i < 4; i++) res.set_word(static_cast<uint16_t>(l.net_vectors + 2 * i), p.opts.net_vectors[i]);
  res.set_word(l.remind_urgent, p.remind_urgent ? 1 : 0);
  res.set_word(l.keep_watching, p.keep_watching ? 1 : 0);

  // The row has room for 12 characters behind "for "; a longer identifier
  // is shown cut (the flag files still use it whole).
  std::string shown = p.mail_id.substr(0, kMaxShownMailId);
  put_text_row(res, 2, postwick_for_cell(p.mail_id.size()), ("for " + shown).c_str());
  write_asciiz(res, l.mail_file, p.mail_file);
  write_asciiz(res, l.urgent_file, p.urgent_file);
  res.set_word(l.interval, p.interval_ticks);
  res.set_word(l.countdown, kFirstCountdown);
  choose_screen_and_box(res, r);
  pc_regs x = *r;
  x.ax = 0x6200;
  pc_int(m, 0x21, &x);
  // Function 62h answers the segment of the running program's PSP in BX.
  res.set_word(l.own_psp, x.bx);
  // Without watching, the one check runs here in the foreground and the program ends instead of
  // staying resident.
  if (!p.keep_watching) {
    call_check(res, r);
    dos_exit(m, r, 0);
    return;
  }
  go_resident(res, r);
}

}  // namespace

// Starting values of the alarm's state. The last two are defaults, which postwick_main overwrites
// from words 4 and 5.
void postwick_load_data(const resident& res) {
  const program_layout& l = *res.l;
  for (uint16_t v : {l.mail_answered, l.urgent_answered, l.urgent_showing, l.remind_phase, l.crit_seen})
    res.set_word(v, 0);
  res.set_word(l.remind_urgent, 1);
  res.set_word(l.keep_watching, 1);
}

// One check of the two flag files. The answered flags carry over from check to check, so an item
// confirmed once is not announced again while its file stays.
void postwick_check(const resident& res, pc_regs* x) {
  const program_layout& l = *res.l;
  bool text = res.word(l.text_mode) != 0;
  if (!file_present(res, x, l.mail_file)) {
    // With the mail file gone all answers are forgotten, and the next mail alarms afresh.
    res.set_word(l.mail_answered, 0);
    res.set_word(l.urgent_answered, 0);
    res.set_word(l.remind_phase, 0);
    return;
  }
  if (res.word(l.mail_answered) == 1 && res.word(l.urgent_answered) == 1) {
    res.set_word(l.urgent_showing, 0);
    if (!file_present(res, x, l.urgent_file)) {
      res.set_word(l.urgent_answered, 0);
      res.set_word(l.remind_phase, 0);
      return;
    }
    if (res.word(l.remind_urgent) == 0) return;
    // The phase lets the reminder sound on every second check: the first sets it to 1 silently,
    // the next clears it and plays.
    if (res.word(l.remind_phase) == 0) {
      res.set_word(l.remind_phase, 1);
      return;
    }
    res.set_word(l.remind_phase, 0);
    play_tune(res);
    return;
  }
  res.set_word(l.urgent_showing, 0);
  if (file_present(res, x, l.urgent_file)) {
    res.set_word(l.urgent_showing, 1);
  } else if (res.word(l.mail_answered) == 1) {
    return;
  }
  bool urgent = res.word(l.urgent_showing) == 1;
  if (text) {
    clear_inside(res, 1);
    put_text_row(res, 1, urgent ? 3 : 2, urgent ? "URGENT Mail item" : "Mail item received");
    clear_inside(res, 3);
    save_rect(res);
    for (size_t row = 0; row < l.box_rows; row++) draw_row(res, row);
  }
  if (play_tune(res) != 0) return;
  if (urgent && play_tune(res) != 0) return;
  // Outside text mode the alarm is sound only; no answer is taken, so the next check sounds again.
  if (!text) return;
  put_text_row(res, 3, 3, "Press Alt/Shift");
  draw_row(res, 3);
  int answer = answer_wait(res);
  if (answer < 0) return;
  // Only answer 1 marks the item as seen. Any other answer that is not negative just removes the
  // box, and the next check alarms again.
  if (answer == 1) {
    res.set_word(l.mail_answered, 1);
    if (urgent) res.set_word(l.urgent_answered, 1);
  }
  restore_rect(res);
}

pc_program_main postwick_program() { return postwick_main; }

}  // namespace alarms
