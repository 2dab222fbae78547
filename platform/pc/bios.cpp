// The BIOS of the simulated PC: power-on state of the vector table and the
// BIOS data area, and the BIOS's own handlers (entry points in F000h).
//
// Vector table at power-on: every vector points at a BIOS entry of its own,
// F000:E000h + 4 * vector, so that a chain that ends in the BIOS can be told
// apart per vector; the handlers with work to do are:
//   08h  timer: tick count +1 (wrap and midnight flag at 1800B0h), int 1Ch, EOI
//   09h  keyboard: scan code from port 60h into the shift flags, EOI
//   10h  video: AH=00h set mode, 02h/03h cursor, 0Eh teletype, 0Fh get mode
//   13h  disk, 17h printer, 05h print screen: take their service time, succeed
//   16h  keyboard: AH=02h/12h shift flags, 01h/11h no key (ZF), 00h/10h AX=0
//   0Ah-0Fh other IRQs: EOI
// All others return at once (IRET).  DOS replaces 20h-2Fh (dos.cpp).
#include <cstring>

#include "platform/pc/internal.h"

namespace {

constexpr uint16_t kStubBase = 0xE000;

uint16_t stub_offset(int vec) { return static_cast<uint16_t>(kStubBase + vec * 4); }

int vector_of(const pc_regs* r) { return (r->ip - kStubBase) / 4; }

// A service that takes time lets the ticks go on meanwhile.
void service_time(pc_machine* m, int vec) {
  uint32_t t = m->service_ticks[vec & 0xFF];
  if (t == 0) return;
  bool was = pc_interrupts_enabled(m);
  pc_sti(m);
  pc_spin_ticks(m, t);
  if (!was) pc_cli(m);
}

void bios_iret(pc_machine* m, pc_regs* r, void*) { service_time(m, vector_of(r)); }

void bios_irq_eoi(pc_machine* m, pc_regs*, void*) { pc_out(m, PC_PORT_PIC_COMMAND, 0x20); }

void bios_timer(pc_machine* m, pc_regs* r, void*) {
  uint32_t t = pc_peek32(m, PC_BDA_SEGMENT, PC_BDA_TICKS) + 1;
  if (t >= PC_TICKS_PER_DAY) {
    t = 0;
    pc_poke8(m, PC_BDA_SEGMENT, PC_BDA_MIDNIGHT, 1);
  }
  pc_poke32(m, PC_BDA_SEGMENT, PC_BDA_TICKS, t);
  pc_regs user = *r;
  pc_int(m, 0x1C, &user);
  pc_out(m, PC_PORT_PIC_COMMAND, 0x20);
}

void bios_keyboard(pc_machine* m, pc_regs*, void*) {
  uint8_t code = pc_in(m, PC_PORT_KBD_DATA);
  bool up = (code & 0x80) != 0;
  uint8_t bit = 0, bit2 = 0;
  switch (code & 0x7F) {
    case 0x36: bit = 0x01; break;
    case 0x2A: bit = 0x02; break;
    case 0x1D: bit = 0x04; bit2 = 0x01; break;
    case 0x38: bit = 0x08; bit2 = 0x02; break;
    default: break;
  }
  if (bit) {
    uint8_t f = pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_SHIFT_FLAGS);
    uint8_t f2 = pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_SHIFT_FLAGS2);
    f = up ? static_cast<uint8_t>(f & ~bit) : static_cast<uint8_t>(f | bit);
    f2 = up ? static_cast<uint8_t>(f2 & ~bit2) : static_cast<uint8_t>(f2 | bit2);
    pc_poke8(m, PC_BDA_SEGMENT, PC_BDA_SHIFT_FLAGS, f);
    pc_poke8(m, PC_BDA_SEGMENT, PC_BDA_SHIFT_FLAGS2, f2);
  }
  pc_out(m, PC_PORT_PIC_COMMAND, 0x20);
}

void bios_video(pc_machine* m, pc_regs* r, void*) {
  uint8_t mode = pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_MODE);
  switch (pc_hi(r->ax)) {
    case 0x00:
      pc_video_set_mode(m, pc_lo(r->ax) & 0x7F, (pc_lo(r->ax) & 0x80) == 0);
      break;
    case 0x02:
      pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_CURSOR, r->dx);
      break;
    case 0x03:
      r->dx = pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_CURSOR);
      r->cx = 0x0607;
      break;
    case 0x0E:
      pc_tty_write(m, pc_lo(r->ax));
      break;
    case 0x0F:
      r->ax = pc_word(static_cast<uint8_t>(pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_COLUMNS)), mode);
      pc_set_hi(&r->bx, pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_PAGE));
      break;
    default:
      break;
  }
}

void bios_disk(pc_machine* m, pc_regs* r, void*) {
  service_time(m, 0x13);
  pc_set_hi(&r->ax, 0);
  pc_set_return_flags(m, static_cast<uint16_t>(r->flags & ~PC_FLAG_CF));
}

void bios_printer(pc_machine* m, pc_regs* r, void*) {
  service_time(m, 0x17);
  pc_set_hi(&r->ax, 0x90);  // not busy, selected
}

void bios_kbd_service(pc_machine* m, pc_regs* r, void*) {
  service_time(m, 0x16);
  uint8_t f = pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_SHIFT_FLAGS);
  switch (pc_hi(r->ax)) {
    case 0x02:
      pc_set_lo(&r->ax, f);
      break;
    case 0x12:
      r->ax = pc_word(pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_SHIFT_FLAGS2), f);
      break;
    case 0x01:
    case 0x11:
      pc_set_return_flags(m, static_cast<uint16_t>(r->flags | PC_FLAG_ZF));
      break;
    case 0x00:
    case 0x10:
      r->ax = 0;  // only shift keys exist on this keyboard
      break;
    default:
      break;
  }
}

}  // namespace

bool pc_is_text_mode(int mode) { return (mode >= 0 && mode <= 3) || mode == 7; }

void pc_video_set_mode(pc_machine* m, int mode, bool clear) {
  mode &= 0x7F;
  pc_poke8(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_MODE, static_cast<uint8_t>(mode));
  uint16_t cols = (mode == 0 || mode == 1) ? 40 : (pc_is_text_mode(mode) ? 80 : 40);
  if (mode == 6 || mode == 0x0E || mode == 0x0F || mode == 0x10 || mode == 0x11 || mode == 0x12) cols = 80;
  pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_COLUMNS, cols);
  pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_PAGE_BYTES, static_cast<uint16_t>(pc_is_text_mode(mode) ? cols * 50 : 0x4000));
  pc_poke8(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_PAGE, 0);
  for (int p = 0; p < 8; ++p) pc_poke16(m, PC_BDA_SEGMENT, static_cast<uint16_t>(PC_BDA_CURSOR + 2 * p), 0);
  pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_CRTC_PORT, mode == 7 ? 0x3B4 : 0x3D4);
  uint16_t eq = pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_EQUIPMENT);
  eq = static_cast<uint16_t>((eq & ~0x30) | (mode == 7 ? 0x30 : 0x20));
  pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_EQUIPMENT, eq);
  if (!clear) return;
  if (pc_is_text_mode(mode)) {
    uint16_t seg = mode == 7 ? PC_MONO_TEXT_SEGMENT : PC_COLOUR_TEXT_SEGMENT;
    for (uint32_t i = 0; i < 0x4000; i += 2) pc_poke16(m, seg, static_cast<uint16_t>(i), 0x0720);
  } else if (mode == 0x13 || mode >= 0x0D) {
    for (uint32_t i = 0; i < 0x10000; ++i) pc_poke8(m, 0xA000, static_cast<uint16_t>(i), 0);
  } else {
    for (uint32_t i = 0; i < 0x4000; ++i) pc_poke8(m, PC_COLOUR_TEXT_SEGMENT, static_cast<uint16_t>(i), 0);
  }
}

void pc_set_video_mode(pc_machine* m, int mode) { pc_video_set_mode(m, mode, true); }
int pc_video_mode(const pc_machine* m) { return pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_VIDEO_MODE); }

void pc_tty_write(pc_machine* m, uint8_t ch) {
  int mode = pc_video_mode(m);
  if (!pc_is_text_mode(mode)) return;
  pc_screen_shape s = pc_screen(m);
  uint16_t cur = pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_CURSOR);
  int row = pc_hi(cur), col = pc_lo(cur);
  if (row >= s.rows) row = s.rows - 1;
  if (col >= s.columns) col = s.columns - 1;
  if (ch == '\r') {
    col = 0;
  } else if (ch == '\n') {
    row++;
  } else if (ch == 8) {
    if (col > 0) col--;
  } else if (ch == 7) {
    // The bell is not modelled as a tone; it would not be one of the timer's.
  } else {
    pc_poke8(m, s.segment, static_cast<uint16_t>(row * s.row_bytes + col * 2), ch);
    if (++col >= s.columns) {
      col = 0;
      row++;
    }
  }
  if (row >= s.rows) {
    for (int r = 1; r < s.rows; ++r)
      for (int c = 0; c < s.row_bytes; ++c)
        pc_poke8(m, s.segment, static_cast<uint16_t>((r - 1) * s.row_bytes + c),
                 pc_peek8(m, s.segment, static_cast<uint16_t>(r * s.row_bytes + c)));
    for (int c = 0; c < s.columns; ++c)
      pc_poke16(m, s.segment, static_cast<uint16_t>((s.rows - 1) * s.row_bytes + c * 2), 0x0720);
    row = s.rows - 1;
  }
  pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_CURSOR, pc_word(static_cast<uint8_t>(row), static_cast<uint8_t>(col)));
}

pc_screen_shape pc_screen(const pc_machine* m) {
  pc_screen_shape s;
  int mode = pc_video_mode(m);
  if (!pc_is_text_mode(mode)) return s;
  s.rows = 25;
  s.columns = (mode == 0 || mode == 1) ? 40 : 80;
  s.segment = mode == 7 ? PC_MONO_TEXT_SEGMENT : PC_COLOUR_TEXT_SEGMENT;
  s.row_bytes = static_cast<uint16_t>(s.columns * 2);
  return s;
}

uint16_t pc_screen_cell(const pc_machine* m, int row, int column) {
  pc_screen_shape s = pc_screen(m);
  if (row < 0 || row >= s.rows || column < 0 || column >= s.columns) return 0;
  return pc_peek16(m, s.segment, static_cast<uint16_t>(row * s.row_bytes + column * 2));
}

void pc_bios_install(pc_machine* m) {
  for (int v = 0; v < 256; ++v) {
    pc_handler fn = bios_iret;
    if ((v >= 0x0A && v <= 0x0F)) fn = bios_irq_eoi;
    switch (v) {
      case 0x08: fn = bios_timer; break;
      case 0x09: fn = bios_keyboard; break;
      case 0x10: fn = bios_video; break;
      case 0x13: fn = bios_disk; break;
      case 0x16: fn = bios_kbd_service; break;
      case 0x17: fn = bios_printer; break;
      default: break;
    }
    pc_set_entry(m, PC_BIOS_SEGMENT, stub_offset(v), fn, nullptr);
    pc_set_vector(m, static_cast<uint8_t>(v), PC_BIOS_SEGMENT, stub_offset(v));
  }
  // A far return in ROM, where the idle foreground's frames point.
  pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_KBD_HEAD, 0x001E);
  pc_poke16(m, PC_BDA_SEGMENT, PC_BDA_KBD_TAIL, 0x001E);
  pc_poke16(m, PC_BDA_SEGMENT, 0x0013, 640);  // memory size in KiB
  const char date[] = "06/01/89";
  pc_write(m, 0xF000, 0xFFF5, date, 8);
  pc_poke8(m, 0xF000, 0xFFFE, 0xFC);          // model byte
  pc_video_set_mode(m, m->cfg.video_mode, true);
}
