// The resident core shared by BELLWICK and POSTWICK on the simulated PC:
// the program image (identification record, handler tags, vector slots,
// hook table, box templates, tune) written into the program's segment, the
// timer, idle, counting and critical-error handlers, the check routine's
// frame, the installation steps both programs share, and the pop-up
// services (screen, hot keys, tick wait, tune).
//
// Every resident variable lives in simulated memory at the offsets of
// alarms/layout.h, so another program (or a test) sees what this code sees.
// Functions marked [machine] run only on the machine's side (see pc.h).
#ifndef QRV_ALARMS_CORE_H
#define QRV_ALARMS_CORE_H

#include <cstdint>
#include <string>

#include "alarms/layout.h"
#include "platform/pc/pc.h"

namespace alarms {

// One resident copy: the machine, its segment and its layout.
struct resident {
  pc_machine* m = nullptr;
  uint16_t seg = 0;
  const program_layout* l = nullptr;
  // Register set of the code that runs now (the check on its private
  // stack, or the installer); services copy it for their own calls.
  pc_regs* regs = nullptr;

  uint16_t word(uint16_t off) const { return pc_peek16(m, seg, off); }
  void set_word(uint16_t off, uint16_t v) const { pc_poke16(m, seg, off, v); }
  uint8_t byte(uint16_t off) const { return pc_peek8(m, seg, off); }
  void set_byte(uint16_t off, uint8_t v) const { pc_poke8(m, seg, off, v); }
};

// [machine] Writes the bytes of a freshly loaded copy into `seg` (records,
// tags, slots, hook table, templates without attributes, tune, and the
// program's own initial data) and registers the entry points of its
// handlers and of its check routine.
void load_image(const resident& res);

// [machine] Installation steps 1 and 2, the same for both programs: a
// fresh copy of program `kind` loaded into the segment it runs in (CS),
// DS, ES and SS pointed there, the stack at the layout's top, and
// `version` printed. `*psp` gets the PSP segment DS held at entry.
resident start_program(pc_machine* m, pc_regs* r, program_kind kind, const char* version, uint16_t* psp);

// [machine] Prints `text` with DOS function 09h; DOS ends it at a "$".
void dos_print(const resident& res, pc_regs* r, const std::string& text);

// [machine] Prints a report of CR LF-ended lines one line at a time, the CR LF
// as a text of its own, so that a "$" typed into one line (a mail path, say)
// ends only what is left of that line. For lines without a "$" the bytes
// printed are those of one dos_print of the whole report.
void dos_print_lines(const resident& res, pc_regs* r, const std::string& report);

// [machine] Installation step 6: video mode, screen segment, attributes
// into the templates, box origin.
void choose_screen_and_box(const resident& res, pc_regs* r);

// [machine] Installation steps 10 to 13: close handles, InDOS address,
// hook the vectors, stay resident. Does not return to DOS itself: the
// caller's main returns right after.
void go_resident(const resident& res, pc_regs* r);

// [machine] Ends the program with `code` (DOS function 4Ch).
void dos_exit(pc_machine* m, pc_regs* r, uint8_t code);

// Reads the command tail from the PSP (length byte clamped to what a PSP
// can hold).
std::string read_command_tail(pc_machine* m, uint16_t psp);

// --- pop-up services, inside a check ---------------------------------------

// [machine] Waits for the n-th change of the low word of the BIOS tick
// count (n <= 0 waits for one change). Answers 0, or PC_ERR_STOPPED.
int wait_ticks(pc_machine* m, int n);

// [machine] Answers 1 when Alt+Shift or Ctrl+Shift is held (Ctrl+Shift
// without Alt toggles `quiet`), else 0.
int hotkey_test(const resident& res);

// [machine] Waits up to 126 ticks for the answer. Answers 1 answered,
// 0 timed out, PC_ERR_STOPPED.
int answer_wait(const resident& res);

// [machine] Plays the program's tune unless `quiet`. Answers 0 or
// PC_ERR_STOPPED.
int play_tune(const resident& res);

// [machine] Screen under the box: save, draw one template row, restore.
void save_rect(const resident& res);
void draw_row(const resident& res, size_t row);
void restore_rect(const resident& res);

// [machine] Writes `ch` with body_attr into the activity cell (text modes).
void set_activity(const resident& res, uint8_t ch);

// Offset of template row `row`.
inline uint16_t template_row(const program_layout& l, size_t row) {
  return static_cast<uint16_t>(l.templates + row * l.box_cells * 2);
}

// The programs' own parts, called by the check frame and by load_image.
void bellwick_check(const resident& res, pc_regs* x);
void postwick_check(const resident& res, pc_regs* x);
void bellwick_load_data(const resident& res);
void postwick_load_data(const resident& res);

// [machine] Far-calls the check routine of `res` (POSTWICK's one-time mode).
int call_check(const resident& res, pc_regs* r);

}  // namespace alarms

#endif
