// Resident core: program image, handlers, check frame, installation tail.
#include "alarms/core.h"

#include <cstring>
#include <vector>

#include "alarms/box.h"
#include "alarms/options.h"

namespace alarms {

namespace {

// Runs the resident side of both programs and the installation steps they share. The timer handler
// counts ticks down and far-calls the check routine, or marks the check pending when DOS or a
// counted service is busy; a later tick or the idle handler then runs it. The check routine moves
// to a private stack, switches PSP and transfer area, calls the program's own check and undoes it
// all in turn. Handlers find their copy through CS and share state only through words in that
// segment, which must be filled before the vectors are hooked.
struct handler_ctx {
  program_kind kind;
  int hook;  // index in hooks[], -1 for the check routine
};

// One context per handler and program, never written after it is built;
// the handlers find their copy's segment in CS, everything else in memory.
struct handler_ctx_table {
  // The second index is the hook number plus one, so element 0 belongs to the check routine, whose
  // hook is -1.
  handler_ctx ctx[2][kMaxHooks + 1];
};

const handler_ctx* ctx_of(program_kind kind, int hook) {
  // Static, because the machine keeps pointers to these contexts for as long as the handlers are
  // registered.
  static const handler_ctx_table table = [] {
    handler_ctx_table t{};
    for (int k = 0; k < 2; k++)
      for (int h = -1; h < static_cast<int>(kMaxHooks); h++)
        t.ctx[k][h + 1] = handler_ctx{static_cast<program_kind>(k), h};
    return t;
  }();
  return &table.ctx[kind][hook + 1];
}

resident res_of(pc_machine* m, uint16_t seg, void* ctx) {
  const handler_ctx* c = static_cast<const handler_ctx*>(ctx);
  // The regs pointer stays null here; the check routine sets it before it calls services that need
  // it.
  resident res;
  res.m = m;
  res.seg = seg;
  res.l = &layout_of(c->kind);
  return res;
}

int dos(pc_machine* m, pc_regs* x) { return pc_int(m, 0x21, x); }

uint16_t prev_seg(const resident& res, const hook_entry& h) { return res.word(h.slot + kSlotPrevSeg); }
uint16_t prev_off(const resident& res, const hook_entry& h) { return res.word(h.slot + kSlotPrevOff); }

void timer_handler(pc_machine* m, pc_regs* r, void* ctx) {
  resident res = res_of(m, r->cs, ctx);
  const program_layout& l = *res.l;
  const hook_entry& h = l.hooks[static_cast<const handler_ctx*>(ctx)->hook];
  pc_regs x = *r;
  // The earlier handlers run first, on a copy, so the interrupted program's registers stay as they
  // were.
  if (pc_chain(m, prev_seg(res, h), prev_off(res, h), &x) == PC_ERR_STOPPED) return;
  // A pending check skips the countdown and is tried again on every tick.
  if (res.word(l.pending) == 0) {
    uint16_t left = static_cast<uint16_t>(res.word(l.countdown) - 1);
    res.set_word(l.countdown, left);
    // The signed test lets a countdown that was already 0 wrap to FFFFh, which is -1, and expire
    // at once instead of after 65535 more ticks.
    if (static_cast<int16_t>(left) > 0) return;
  }
  res.set_word(l.countdown, res.word(l.interval));
  // Ticks keep arriving while a check waits, and a second check would overwrite the private stack.
  if (res.word(l.in_check) != 0) return;
  if (l.kind == kBellwick && res.word(l.skip_next) != 0) {
    res.set_word(l.skip_next, 0);
    return;
  }
  // The InDOS address is kept as offset, then segment. A nonzero byte means DOS is in use and
  // cannot be entered again from a tick.
  uint8_t indos = pc_peek8(m, res.word(l.indos_ptr + 2), res.word(l.indos_ptr));
  if (indos != 0 || res.word(l.service_depth) != 0) {
    res.set_word(l.pending, 1);
    return;
  }
  // The check waits on ticks and shift keys: the controller must let the
  // next timer and keyboard interrupts through while it runs.
  pc_out(m, PC_PORT_PIC_COMMAND, 0x20);
  // The check gets its own register copy, so the interrupted program's set is not touched.
  pc_regs y = *r;
  pc_call_far(m, res.seg, l.check_entry, &y);
}

void idle_handler(pc_machine* m, pc_regs* r, void* ctx) {
  resident res = res_of(m, r->cs, ctx);
  const program_layout& l = *res.l;
  const hook_entry& h = l.hooks[static_cast<const handler_ctx*>(ctx)->hook];
  pc_regs x = *r;
  if (pc_chain(m, prev_seg(res, h), prev_off(res, h), &x) == PC_ERR_STOPPED) return;
  // DOS issues interrupt 28h while it waits for console input. InDOS is nonzero then, yet
  // functions above 0Ch may be called, so that byte is not tested here.
  if (res.word(l.pending) != 0) {
    pc_regs y = *r;
    pc_call_far(m, res.seg, l.check_entry, &y);
  }
}

void counting_handler(pc_machine* m, pc_regs* r, void* ctx) {
  resident res = res_of(m, r->cs, ctx);
  const program_layout& l = *res.l;
  const hook_entry& h = l.hooks[static_cast<const handler_ctx*>(ctx)->hook];
  // While this count is above zero the timer handler postpones its check. It is a count and not a
  // flag because one service may call another.
  res.set_word(l.service_depth, static_cast<uint16_t>(res.word(l.service_depth) + 1));
  // The caller sees the service's registers; its flags only for the
  // services that report through carry and zero.
  pc_chain(m, prev_seg(res, h), prev_off(res, h), r);
  // The return from the interrupt would otherwise bring back the caller's old flags and lose the
  // service's result.
  if (h.kind == kCountingFlags) pc_set_return_flags(m, r->flags);
  res.set_word(l.service_depth, static_cast<uint16_t>(res.word(l.service_depth) - 1));
}

void crit_handler(pc_machine* m, pc_regs* r, void* ctx) {
  // Ignore, so DOS's prompt never reaches the user's screen. DOS may then
  // let the call look successful; the mark makes the file test count such
  // a file as absent instead of announcing mail that nobody could see.
  resident res = res_of(m, r->cs, ctx);
  res.set_word(res.l->crit_seen, 1);
  pc_sti(m);
  // AL = 0 is the "ignore" answer to a critical error.
  pc_set_lo(&r->ax, 0);
}

void set_vector(const resident& res, pc_regs* base, uint8_t vec, uint16_t seg, uint16_t off) {
  // Function 25h takes the new address in DS:DX, so a copy keeps the caller's DS intact.
  pc_regs x = *base;
  x.ax = pc_word(0x25, vec);
  x.ds = seg;
  x.dx = off;
  dos(res.m, &x);
}

// Reads vector `vec` into the slot of hook `h` and points it at the handler.
void hook(const resident& res, pc_regs* base, const hook_entry& h, uint8_t vec) {
  pc_regs x = *base;
  x.ax = pc_word(0x35, vec);
  dos(res.m, &x);
  // The old address must be in the slot before the vector changes, since the handler chains
  // through that slot from its first call on.
  res.set_word(h.slot + kSlotPrevOff, x.bx);
  res.set_word(h.slot + kSlotPrevSeg, x.es);
  set_vector(res, base, vec, res.seg, h.entry);
}

void check_routine(pc_machine* m, pc_regs* r, void* ctx) {
  resident res = res_of(m, r->cs, ctx);
  const program_layout& l = *res.l;
  bool bell = l.kind == kBellwick;
  uint16_t entry_flags = r->flags;

  // Set before interrupts are enabled again, so that a nested tick finds it.
  res.set_word(l.in_check, 1);
  // Interrupts stay off until SS and SP both point to the private stack.
  pc_cli(m);
  res.set_word(l.saved_stack, r->ss);
  res.set_word(l.saved_stack + 2, r->sp);
  // The machine pushes the frames of interrupts that arrive during the
  // check onto the stack of *r, so *r itself moves to the private stack.
  const pc_regs caller = *r;
  pc_regs& x = *r;
  x.ss = res.seg;
  x.sp = l.stack_top;
  // Nine words, 18 bytes; the exit path relies on this count and pops them in reverse order.
  for (uint16_t v : {caller.ax, caller.bx, caller.cx, caller.dx, caller.si, caller.di, caller.ds, caller.es, caller.bp})
    pc_push(m, &x, v);
  pc_sti(m);
  res.regs = &x;

  // The mode is asked at each check, because the running program may have changed it since
  // installation.
  x.ax = 0x0F00;
  pc_int(m, 0x10, &x);
  bool text = is_text_mode(pc_lo(x.ax));
  res.set_word(l.text_mode, text ? 1 : 0);
  if (text) {
    // Saves character and attribute of the activity cell together; the exit path puts them back.
    res.set_word(l.activity_save, pc_peek16(m, res.word(l.screen_segment), l.activity_offset));
    set_activity(res, bell ? 0x0D : 0x02);
  }

  // String operations must run upwards, whatever direction the interrupted program had set.
  x.flags = static_cast<uint16_t>(x.flags & ~PC_FLAG_DF);
  x.ds = res.seg;
  x.es = res.seg;

  // File handles and the owner of DOS calls depend on the current PSP. Function 62h reads it and
  // 50h switches to this program's own.
  x.ax = 0x6200;
  dos(m, &x);
  res.set_word(l.saved_psp, x.bx);
  x.ax = 0x5000;
  x.bx = res.word(l.own_psp);
  dos(m, &x);
  // Function 2Fh answers in ES:BX, so ES is pointed back to the resident segment afterwards.
  x.ax = 0x2F00;
  dos(m, &x);
  res.set_word(l.saved_dta, x.bx);
  res.set_word(l.saved_dta + 2, x.es);
  x.es = res.seg;
  // The transfer area moves to offset 80h of the program's own PSP, so file searches do not
  // overwrite the interrupted program's data.
  x.ax = 0x1A00;
  x.ds = res.word(l.own_psp);
  x.dx = 0x80;
  dos(m, &x);
  x.ds = res.seg;
  int crit = hook_index(l, 0x24);
  // The critical-error vector is taken only for the length of a POSTWICK check; go_resident does
  // not hook it.
  if (!bell && crit >= 0) hook(res, &x, l.hooks[crit], 0x24);

  if (bell)
    bellwick_check(res, &x);
  else
    postwick_check(res, &x);

  x.ax = 0x1A00;
  // DS is borrowed for the saved segment and must be set back before the next step.
  x.ds = res.word(l.saved_dta + 2);
  x.dx = res.word(l.saved_dta);
  dos(m, &x);
  x.ds = res.seg;
  x.ax = 0x5000;
  x.bx = res.word(l.saved_psp);
  dos(m, &x);
  if (!bell && crit >= 0) {
    const hook_entry& h = l.hooks[crit];
    set_vector(res, &x, 0x24, prev_seg(res, h), prev_off(res, h));
  }

  // Cleared only after the check, so a check started from either handler settles the postponed
  // request.
  res.set_word(l.pending, 0);
  if (text) pc_poke16(m, res.word(l.screen_segment), l.activity_offset, res.word(l.activity_save));

  pc_cli(m);
  x.ss = res.seg;
  // Recomputed from the layout instead of taken from the running SP: 18 bytes below the top is
  // where the nine pushes ended.
  x.sp = static_cast<uint16_t>(l.stack_top - 18);
  pc_regs back = caller;
  uint16_t* regs[] = {&back.bp, &back.es, &back.ds, &back.di, &back.si, &back.dx, &back.cx, &back.bx, &back.ax};
  for (uint16_t* reg : regs) *reg = pc_pop(m, &x);
  back.ss = res.word(l.saved_stack);
  back.sp = res.word(l.saved_stack + 2);
  // The caller gets its entry flags back except that interrupts stay off.
  back.flags = static_cast<uint16_t>(entry_flags & ~PC_FLAG_IF);
  *r = back;
  // Cleared last, when the private stack is no longer in use and another check may start on it.
  res.set_word(l.in_check, 0);
}

pc_handler handler_for(handler_kind kind) {
  switch (kind) {
    case kTimerHandler: return timer_handler;
    case kIdleHandler: return idle_handler;
    case kCritHandler: return crit_handler;
    // No handler is registered for such a hook, though load_image still gives it a tag, a slot and
    // a table entry.
    case kNeverHooked: return nullptr;
    default: return counting_handler;
  }
}

}  // namespace

void load_image(const resident& res) {
  const program_layout& l = *res.l;
  // Handlers, each behind its tag.
  for (size_t i = 0; i < l.n_hooks; i++) {
    const hook_entry& h = l.hooks[i];
    // In front of each entry stand four tag bytes and then the slot offset, the layout
    // already_loaded walks back from a vector.
    pc_write(res.m, res.seg, static_cast<uint16_t>(h.entry - kTagBytes), "SRID", 4);
    res.set_word(static_cast<uint16_t>(h.entry - 2), h.slot);
    res.set_word(h.slot + kSlotPrevOff, 0);
    res.set_word(h.slot + kSlotPrevSeg, 0);
    res.set_word(h.slot + kSlotIdent, l.ident);
    res.set_word(h.slot + kSlotFlags, 0x0040);
    pc_handler fn = handler_for(h.kind);
    if (fn != nullptr) pc_set_entry(res.m, res.seg, h.entry, fn, const_cast<handler_ctx*>(ctx_of(l.kind, static_cast<int>(i))));
  }
  pc_set_entry(res.m, res.seg, l.check_entry, check_routine, const_cast<handler_ctx*>(ctx_of(l.kind, -1)));

  // Identification record and hook table.
  res.set_word(static_cast<uint16_t>(l.ident - 2), 0);
  pc_write(res.m, res.seg, l.ident, "PIDR", 4);
  res.set_word(l.ident + kIdentVersion, 1);
  res.set_word(l.ident + kIdentHookTable, l.hook_table);
  pc_poke32(res.m, res.seg, l.ident + 8, 0);
  res.set_word(l.ident + kIdentSavedStack, l.saved_stack);
  pc_write(res.m, res.seg, l.ident + kIdentName, l.name, 8);
  res.set_byte(l.ident + 22, 0);
  for (size_t i = 0; i < l.n_hooks; i++) {
    // Each table entry takes three bytes, the vector number and the word offset of its slot; a
    // zero entry closes the table.
    uint16_t e = static_cast<uint16_t>(l.hook_table + 3 * i);
    res.set_byte(e, l.hooks[i].vector);
    res.set_word(e + 1, l.hooks[i].slot);
  }
  uint16_t end = static_cast<uint16_t>(l.hook_table + 3 * l.n_hooks);
  res.set_byte(end, 0);
  res.set_word(end + 1, 0);

  // Box template characters; attributes come at installation.
  std::vector<uint8_t> box(l.box_rows * l.box_cells * 2, 0);
  for (size_t r = 0; r < l.box_rows; r++) {
    uint8_t* row = &box[r * l.box_cells * 2];
    if (r == 0 || r + 1 == l.box_rows)
      frame_row_chars(row, l.box_cells, r == 0);
    else
      text_row_chars(row, l.box_cells);
  }
  // Must be written before the programs' own data, whose texts go into these rows.
  pc_write(res.m, res.seg, l.templates, box.data(), box.size());

  // Tunes: count and divisors, then durations (offset 0 never read).
  const uint16_t bell_div[] = {8, 0, 3700, 0, 4850};
  const uint16_t bell_len[] = {0, 2, 2, 1, 2};
  const uint16_t post_div[] = {2, 4850, 0, 0, 0};
  const uint16_t post_len[] = {0, 2, 0, 0, 0};
  bool bell = l.kind == kBellwick;
  for (int i = 0; i < 5; i++) {
    res.set_word(static_cast<uint16_t>(l.tune + 2 * i), bell ? bell_div[i] : post_div[i]);
    res.set_word(static_cast<uint16_t>(l.tune_durations + 2 * i), bell ? bell_len[i] : post_len[i]);
  }
  if (bell)
    bellwick_load_data(res);
  else
    postwick_load_data(res);
}

std::string read_command_tail(pc_machine* m, uint16_t psp) {
  uint8_t len = pc_peek8(m, psp, PC_PSP_TAIL_LENGTH);
  // The length byte can say up to 255, more than the tail area holds.
  if (len > kMaxTailBytes) len = kMaxTailBytes;
  std::string tail(len, '\0');
  if (len) pc_read(m, psp, PC_PSP_TAIL, &tail[0], len);
  return tail;
}

void dos_print(const resident& res, pc_regs* r, const std::string& text) {
  // The text goes into the installation part, which is never kept.
  uint16_t at = static_cast<uint16_t>(res.l->install_code + 0x20);
  std::string s = text + "$";
  // The cut leaves 3FFh characters and the closing "$", 400h bytes in all.
  if (s.size() > 0x400) s = s.substr(0, 0x3FF) + "$";
  pc_write(res.m, res.seg, at, s.data(), s.size());
  pc_regs x = *r;
  x.ax = 0x0900;
  x.ds = res.seg;
  x.dx = at;
  dos(res.m, &x);
}

void dos_print_lines(const resident& res, pc_regs* r, const std::string& report) {
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find("\r\n", start);
    if (end == std::string::npos) {
      dos_print(res, r, report.substr(start));
      return;
    }
    // An empty line prints only its CR LF. A last line without CR LF is printed as it stands.
    if (end > start) dos_print(res, r, report.substr(start, end - start));
    dos_print(res, r, "\r\n");
    start = end + 2;
  }
}

resident start_program(pc_machine* m, pc_regs* r, program_kind kind, const char* version, uint16_t* psp) {
  resident res;
  res.m = m;
  res.seg = r->cs;
  res.l = &layout_of(kind);
  res.regs = r;
  *psp = r->ds;
  // The PSP segment must be taken from DS before DS is replaced below, and the image must be in
  // place before the stack and print area are used.
  load_image(res);
  r->ds = r->es = r->ss = res.seg;
  r->sp = res.l->stack_top;
  dos_print(res, r, version);
  return res;
}

void dos_exit(pc_machine* m, pc_regs* r, uint8_t code) {
  pc_regs x = *r;
  x.ax = pc_word(0x4C, code);
  dos(m, &x);
}

void choose_screen_and_box(const resident& res, pc_regs* r) {
  const program_layout& l = *res.l;
  pc_regs x = *r;
  x.ax = 0x0F00;
  pc_int(res.m, 0x10, &x);
  screen_choice c = choose_screen(pc_lo(x.ax));
  res.set_word(l.screen_segment, c.screen_segment);
  res.set_byte(l.body_attr, c.body_attr);
  res.set_byte(l.frame_attr, c.frame_attr);
  std::vector<uint8_t> box(l.box_rows * l.box_cells * 2);
  // Reads the rows back so that only attributes change and the characters from load_image survive.
  pc_read(res.m, res.seg, l.templates, box.data(), box.size());
  fill_box_attrs(box.data(), l.box_rows, l.box_cells, c.body_attr, c.frame_attr);
  pc_write(res.m, res.seg, l.templates, box.data(), box.size());
  res.set_word(l.box_origin, static_cast<uint16_t>(0 + l.box_position));
}

void go_resident(const resident& res, pc_regs* r) {
  const program_layout& l = *res.l;
  pc_regs x = *r;
  for (uint16_t h = 0; h <= 4; h++) {
    if (l.kind == kPostwick && h == 2) continue;  // standard error stays open
    x.ax = 0x3E00;
    x.bx = h;
    dos(res.m, &x);
  }
  // Function 34h gives the address of the InDOS byte in ES:BX. It is stored before the first hook,
  // because the timer handler reads through it.
  x.ax = 0x3400;
  dos(res.m, &x);
  res.set_word(l.indos_ptr, x.bx);
  res.set_word(l.indos_ptr + 2, x.es);
  x.es = res.seg;

  const uint8_t order[] = {0x1C, 0x28, 0x13, 0x5C, 0xF6, 0xFC, 0x2A, 0x05, 0x17, 0xF0, 0x7A, 0x6B, 0x09};
  // The index is used directly, so each vector listed here needs an entry in the layouts of both
  // programs.
  for (uint8_t v : order) hook(res, &x, l.hooks[hook_index(l, v)], v);
  size_t card = 0;
  // Pairs the network hooks with up to four chosen vectors in order. The first zero ends the list,
  // so 60h, 0, 61h, 0 hooks only 60h.
  for (size_t i = 0; i < l.n_hooks && card < 4; i++) {
    if (l.hooks[i].kind != kNetCounting) continue;
    uint8_t v = static_cast<uint8_t>(res.word(static_cast<uint16_t>(l.net_vectors + 2 * card)));
    if (v == 0) break;
    hook(res, &x, l.hooks[i], v);
    card++;
  }

  // Function 31h ends the program but keeps DX paragraphs of its memory, with exit code 0 in AL.
  x.ax = 0x3100;
  x.dx = l.keep_paragraphs;
  dos(res.m, &x);
}

int call_check(const resident& res, pc_regs* r) {
  pc_regs x = *r;
  return pc_call_far(res.m, res.seg, res.l->check_entry, &x);
}

// --- pop-up services --------------------------------------------------------

int wait_ticks(pc_machine* m, int n) {
  // The first change may come at once, so n = 2 lasts between one and two full ticks. Testing for
  // a change, not for a larger value, also copes with the count starting over.
  uint16_t last = pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_TICKS);
  do {
    uint16_t now;
    // Spinning gives the machine time to deliver the timer interrupt that moves the count.
    while ((now = pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_TICKS)) == last)
      if (pc_spin(m) != 0) return PC_ERR_STOPPED;
    last = now;
    n--;
  } while (n > 0);
  return 0;
}

int hotkey_test(const resident& res) {
  pc_regs x = *res.regs;
  x.ax = 0x0200;
  pc_int(res.m, 0x16, &x);
  uint8_t flags = pc_lo(x.ax);
  // Bits 0 and 1 are the two shift keys, bit 2 is Ctrl and bit 3 is Alt.
  if ((flags & 0x03) == 0) return 0;
  // Alt is tested before Ctrl, so holding all three answers without touching the quiet word.
  if (flags & 0x08) return 1;
  if (flags & 0x04) {
    res.set_word(res.l->quiet, static_cast<uint16_t>(1 - res.word(res.l->quiet)));
    return 1;
  }
  return 0;
}

int answer_wait(const resident& res) {
  // 126 ticks are about 7 seconds. The keys are tested before the count, so there is one last test
  // after the final tick.
  int n = 126;
  for (;;) {
    if (res.l->kind == kBellwick) set_activity(res, 0x11);
    if (hotkey_test(res)) return 1;
    if (n <= 0) return 0;
    if (wait_ticks(res.m, 1) != 0) return PC_ERR_STOPPED;
    n--;
  }
}

static void port_delay(pc_machine* m) { pc_spin(m, 4); }

int play_tune(const resident& res) {
  const program_layout& l = *res.l;
  if (res.word(l.quiet) != 0) return 0;
  // Starts on a fresh tick, so that the first note gets its full length.
  if (wait_ticks(res.m, 1) != 0) return PC_ERR_STOPPED;
  uint16_t c = res.word(l.tune);
  if (c > 8) c = 8;  // the tables hold four notes
  // The count word doubles as a byte offset: 8 leads to offsets 8, 6, 4 and 2 in both tables.
  for (uint16_t i = c; i >= 2; i = static_cast<uint16_t>(i - 2)) {
    uint16_t d = res.word(static_cast<uint16_t>(l.tune + i));
    // A zero divisor is a rest: the speaker stays off but the duration still runs.
    if (d != 0) {
      // B6h selects timer channel 2, square wave, with the low byte of the divisor sent before the
      // high byte.
      pc_out(res.m, PC_PORT_TIMER_CONTROL, 0xB6);
      port_delay(res.m);
      pc_out(res.m, PC_PORT_TIMER2, pc_lo(d));
      port_delay(res.m);
      pc_out(res.m, PC_PORT_TIMER2, pc_hi(d));
      port_delay(res.m);
      uint8_t gate = pc_in(res.m, PC_PORT_SPEAKER);
      port_delay(res.m);
      // Bits 0 and 1 open the timer gate and the speaker; the other bits of the port belong to
      // other devices and are kept.
      pc_out(res.m, PC_PORT_SPEAKER, static_cast<uint8_t>(gate | 0x03));
    }
    int rc = wait_ticks(res.m, static_cast<int16_t>(res.word(static_cast<uint16_t>(l.tune_durations + i))));
    // Silenced before the result is tested, so the speaker does not keep sounding when the machine
    // stops.
    uint8_t gate = pc_in(res.m, PC_PORT_SPEAKER);
    pc_out(res.m, PC_PORT_SPEAKER, static_cast<uint8_t>(gate & ~0x03));
    if (rc != 0) return rc;
  }
  return 0;
}

void save_rect(const resident& res) {
  const program_layout& l = *res.l;
  uint16_t vseg = res.word(l.screen_segment);
  uint16_t origin = res.word(l.box_origin);
  size_t n = l.box_cells * 2;
  std::vector<uint8_t> row(n);
  for (size_t r = 0; r < l.box_rows; r++) {
    // Screen rows lie 160 bytes apart, 80 cells of two bytes, while the save area holds the box
    // rows without gaps.
    pc_read(res.m, vseg, static_cast<uint16_t>(origin + 160 * r), row.data(), n);
    pc_write(res.m, res.seg, static_cast<uint16_t>(l.screen_save + r * n), row.data(), n);
  }
}

void draw_row(const resident& res, size_t r) {
  const program_layout& l = *res.l;
  size_t n = l.box_cells * 2;
  std::vector<uint8_t> row(n);
  // Copies characters and attributes together, so the template must be complete before it is
  // drawn.
  pc_read(res.m, res.seg, template_row(l, r), row.data(), n);
  pc_write(res.m, res.word(l.screen_segment), static_cast<uint16_t>(res.word(l.box_origin) + 160 * r),
           row.data(), n);
}

void restore_rect(const resident& res) {
  const program_layout& l = *res.l;
  uint16_t vseg = res.word(l.screen_segment);
  uint16_t origin = res.word(l.box_origin);
  size_t n = l.box_cells * 2;
  std::vector<uint8_t> row(n);
  for (size_t r = 0; r < l.box_rows; r++) {
    // Needs an earlier save_rect of the same box origin, and leaves the saved copy in place.
    pc_read(res.m, res.seg, static_cast<uint16_t>(l.screen_save + r * n), row.data(), n);
    pc_write(res.m, vseg, static_cast<uint16_t>(origin + 160 * r), row.data(), n);
  }
}

void set_activity(const resident& res, uint8_t ch) {
  const program_layout& l = *res.l;
  // Relies on text_mode from the current check; in graphics modes the cell would be pixels.
  if (res.word(l.text_mode) == 0) return;
  // The attribute is the high byte of the word, so it lands in the odd byte behind the character.
  pc_poke16(res.m, res.word(l.screen_segment), l.activity_offset, pc_word(res.byte(l.body_attr), ch));
}

}  // namespace alarms
