// The two programs' segment layouts.
#include "alarms/layout.h"

#include <cassert>

namespace alarms {

namespace {

struct hook_spec {
  uint8_t vector;
  handler_kind kind;
};

// Hook-table entries in stored order.
const hook_spec kBellwickHooks[] = {
    {0x1C, kTimerHandler}, {0x28, kIdleHandler}, {0x05, kCounting},     {0x09, kCounting},
    {0x13, kCountingFlags}, {0x17, kCounting},   {0x2A, kCountingFlags}, {0x5C, kCountingFlags},
    {0x6B, kCounting},     {0x7A, kCounting},    {0xF0, kCounting},      {0xF6, kCounting},
    {0xFC, kCounting},     {0x00, kNetCounting}, {0x00, kNetCounting},   {0x00, kNetCounting},
    {0x00, kNetCounting},
};
const hook_spec kPostwickHooks[] = {
    {0x1C, kTimerHandler}, {0x28, kIdleHandler},   {0x13, kCountingFlags}, {0x24, kCritHandler},
    {0x5C, kCountingFlags}, {0xF6, kCounting},     {0xFC, kCounting},      {0x2A, kCountingFlags},
    {0x05, kCounting},     {0x17, kCounting},      {0xF0, kCounting},      {0x7A, kCounting},
    {0x6B, kCounting},     {0x09, kCounting},      {0x16, kNeverHooked},   {0x00, kNetCounting},
    {0x00, kNetCounting},  {0x00, kNetCounting},   {0x00, kNetCounting},
};

// Room each handler takes: its tag and the code behind the entry point.
constexpr uint16_t kHandlerRoom = 16;

// DOS starts a .COM at its first byte (PSP:0100h, which is offset 0 of the
// program segment): the segment opens with the jump to the installation
// code, in front of the first handler's tag.
constexpr uint16_t kEntryJumpRoom = 16;

struct cursor {
  uint16_t at = 0;
  uint16_t take(uint16_t bytes) {
    uint16_t here = at;
    at = static_cast<uint16_t>(at + bytes);
    return here;
  }
};

program_layout build(program_kind kind) {
  program_layout l{};
  bool bell = kind == kBellwick;
  l.kind = kind;
  l.name = bell ? "BELLWICK" : "POSTWICK";
  l.box_cells = bell ? 34 : 22;
  l.box_rows = bell ? 6 : 5;
  l.box_position = bell ? 0x0678 : 0x067A;
  l.activity_offset = bell ? 0x13E : 0x9E;
  const hook_spec* specs = bell ? kBellwickHooks : kPostwickHooks;
  l.n_hooks = bell ? sizeof kBellwickHooks / sizeof kBellwickHooks[0]
                   : sizeof kPostwickHooks / sizeof kPostwickHooks[0];

  cursor c;
  c.take(kEntryJumpRoom);
  // Code: the handlers (each behind its tag) and the check routine.
  for (size_t i = 0; i < l.n_hooks; i++) {
    l.hooks[i].vector = specs[i].vector;
    l.hooks[i].kind = specs[i].kind;
    l.hooks[i].entry = static_cast<uint16_t>(c.take(kHandlerRoom) + kTagBytes);
  }
  l.check_entry = c.take(kHandlerRoom);

  // Variables.
  l.in_check = c.take(2);
  l.pending = c.take(2);
  l.service_depth = c.take(2);
  l.countdown = c.take(2);
  l.interval = c.take(2);
  l.quiet = c.take(2);
  l.net_vectors = c.take(8);
  l.indos_ptr = c.take(4);
  l.own_psp = c.take(2);
  l.saved_psp = c.take(2);
  l.saved_dta = c.take(4);
  l.saved_stack = c.take(4);
  l.text_mode = c.take(2);
  l.screen_segment = c.take(2);
  l.activity_save = c.take(2);
  l.body_attr = c.take(1);
  l.frame_attr = c.take(1);
  l.box_origin = c.take(2);
  l.skip_next = c.take(2);
  l.mail_answered = c.take(2);
  l.urgent_answered = c.take(2);
  l.urgent_showing = c.take(2);
  l.remind_phase = c.take(2);
  l.remind_urgent = c.take(2);
  l.keep_watching = c.take(2);
  l.crit_seen = c.take(2);

  // Identification record, hook table, slots.
  c.take(2);  // word at R-2
  l.ident = c.take(kIdentHooks);
  l.hook_table = c.take(static_cast<uint16_t>(3 * (l.n_hooks + 1)));
  for (size_t i = 0; i < l.n_hooks; i++) l.hooks[i].slot = c.take(kSlotBytes);

  uint16_t row = static_cast<uint16_t>(l.box_cells * 2);
  l.templates = c.take(static_cast<uint16_t>(row * l.box_rows));
  l.screen_save = c.take(static_cast<uint16_t>(row * l.box_rows));
  l.tune = c.take(10);
  l.tune_durations = c.take(10);
  if (bell) {
    l.alarm_block = c.take(kAlarmBlockBytes);
    l.in_check = l.alarm_block;  // where the filling program can see it
  } else {
    l.mail_file = c.take(128);
    l.urgent_file = c.take(128);
  }
  if (c.at & 1) c.take(1);
  l.stack_bottom = c.take(512);
  l.stack_top = c.at;
  // The rest up to the installation code is the room of the handlers'
  // and the check's code, so that the resident copy keeps the size of the
  // design: 255 paragraphs (BELLWICK), 205 (POSTWICK), PSP included.
  l.install_code = bell ? 0x0ED0 : 0x0BB0;
  assert(c.at <= l.install_code);
  l.keep_paragraphs = resident_paragraphs(l.install_code);
  return l;
}

}  // namespace

const program_layout& layout_of(program_kind kind) {
  static const program_layout bell = build(kBellwick);
  static const program_layout post = build(kPostwick);
  return kind == kBellwick ? bell : post;
}

int hook_index(const program_layout& l, uint8_t vector) {
  for (size_t i = 0; i < l.n_hooks; i++)
    if (l.hooks[i].vector == vector && l.hooks[i].kind != kNetCounting) return static_cast<int>(i);
  return -1;
}

}  // namespace alarms
