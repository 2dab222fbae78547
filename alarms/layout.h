// Where everything of a resident alarm program lies in its segment.
//
// Each program is one segment (code and data together) that starts right
// behind its PSP (program segment = PSP segment + 10h). The resident part
// comes first, behind the 16 bytes of the jump that DOS's start at offset 0
// takes to the installation code; the installation code lies at the end and
// is given back to DOS. All words are little-endian.
//
// Identification record, offsets relative to its "PIDR" tag (R):
//   R-2   u16   offset of the shared data block (BELLWICK: alarm block;
//               POSTWICK: 0)
//   R+0   4     "PIDR"
//   R+4   u16   record version, 1
//   R+6   u16   offset of the hook table (R+23)
//   R+8   4     zero, reserved
//   R+12  u16   offset of saved_stack
//   R+14  8     program name, "BELLWICK" or "POSTWICK", no terminator
//   R+22  u8    00h
//   R+23  3*k   hook table: vector byte, u16 offset of its slot; ended by
//               three zero bytes
//
// Vector slot (8 bytes, one per hook-table entry):
//   +0 u16 previous handler offset   +2 u16 previous handler segment
//   +4 u16 offset of the record (R)  +6 u16 flags, 0040h
//
// Handler tag (6 bytes in front of every handler's entry point):
//   +0 "SRID"   +4 u16 offset of the handler's vector slot
//   +6 the handler's entry point
//
// Resident variables (words unless noted):
//   in_check pending service_depth countdown interval quiet
//   net_vectors[4] indos_ptr(far) own_psp saved_psp saved_dta(far)
//   saved_stack(SS, SP) text_mode screen_segment activity_save
//   body_attr(u8) frame_attr(u8) box_origin skip_next
//   POSTWICK also: mail_answered urgent_answered urgent_showing remind_phase
//   remind_urgent keep_watching crit_seen (set by the critical-error handler)
// BELLWICK's in_check is the first word of its alarm block.
#ifndef QRV_ALARMS_LAYOUT_H
#define QRV_ALARMS_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace alarms {

enum program_kind { kBellwick = 0, kPostwick = 1 };

// What a hook-table entry's handler does.
enum handler_kind {
  kTimerHandler,     // 1Ch
  kIdleHandler,      // 28h
  kCounting,         // counts around the service, gives the caller's flags back
  kCountingFlags,    // counts, and hands the service's flags to the caller
  kCritHandler,      // POSTWICK's 24h handler, only during a check
  kNeverHooked,      // POSTWICK's 16h: a slot of its own, never hooked
  kNetCounting,      // network card 1..4 (vector byte 00h in the table)
};

constexpr size_t kMaxHooks = 19;

struct hook_entry {
  uint8_t vector;       // as stored in the hook table (00h for the network cards)
  handler_kind kind;
  uint16_t slot;        // offset of the vector slot
  uint16_t entry;       // offset of the handler's entry point (tag at entry-6)
};

struct program_layout {
  program_kind kind;
  const char* name;         // "BELLWICK" / "POSTWICK"
  size_t box_cells;         // 34 / 22
  size_t box_rows;          // 6 / 5
  uint16_t box_position;    // 0678h / 067Ah
  uint16_t activity_offset; // 13Eh / 9Eh
  uint16_t keep_paragraphs; // what the resident copy keeps, PSP included

  // variables
  uint16_t in_check, pending, service_depth, countdown, interval, quiet;
  uint16_t net_vectors, indos_ptr, own_psp, saved_psp, saved_dta, saved_stack;
  uint16_t text_mode, screen_segment, activity_save, body_attr, frame_attr;
  uint16_t box_origin, skip_next;
  uint16_t mail_answered, urgent_answered, urgent_showing, remind_phase;
  uint16_t remind_urgent, keep_watching, crit_seen;

  uint16_t ident;           // R, the "PIDR" tag
  uint16_t hook_table;      // R+23
  size_t n_hooks;
  hook_entry hooks[kMaxHooks];
  uint16_t check_entry;     // far entry of the check routine
  uint16_t stack_bottom, stack_top;  // private stack, 512 bytes
  uint16_t templates;       // box_rows rows of box_cells cells
  uint16_t screen_save;
  uint16_t tune;            // count word, then divisors; durations follow
  uint16_t tune_durations;
  uint16_t alarm_block;     // BELLWICK: 631 bytes
  uint16_t mail_file, urgent_file;  // POSTWICK: 128 bytes each, NUL-ended
  uint16_t install_code;    // first byte of the installation code
};

// The layout of BELLWICK or POSTWICK; built once, never changes.
const program_layout& layout_of(program_kind kind);

// Index in hooks[] of the entry with `vector` (not the network cards), or -1.
int hook_index(const program_layout& l, uint8_t vector);

// Paragraphs kept when going resident: (install offset + 256) / 16 + 2.
constexpr uint16_t resident_paragraphs(uint16_t install_code_offset) {
  return static_cast<uint16_t>((install_code_offset + 256u) / 16u + 2u);
}

// Alarm block (BELLWICK), 631 bytes:
//   0   u16  in_check           2  u16  capacity, 10
//   4   u16  time_format        6  30   heading
//   36  u8   unused            37  11 * 54 alarm table (FFh when empty)
// Alarm entry, 54 bytes:
//   0 hour (FFh: end)  1 minute (FFh: answered)  2..3 unused
//   4 18 bytes first text  22 unused  23 30 bytes second text  53 unused
constexpr uint16_t kAlarmBlockBytes = 631;
constexpr uint16_t kBlockInCheck = 0;
constexpr uint16_t kBlockCapacity = 2;
constexpr uint16_t kBlockTimeFormat = 4;
constexpr uint16_t kBlockHeading = 6;
constexpr uint16_t kHeadingBytes = 30;
constexpr uint16_t kBlockTable = 37;
constexpr uint16_t kAlarmEntryBytes = 54;
constexpr uint16_t kAlarmCapacity = 10;
constexpr uint16_t kEntryHour = 0;
constexpr uint16_t kEntryMinute = 1;
constexpr uint16_t kEntryText1 = 4;
constexpr uint16_t kText1Bytes = 18;
constexpr uint16_t kEntryText2 = 23;
constexpr uint16_t kText2Bytes = 30;

// Identification record fields, relative to R.
constexpr int kIdentShared = -2;
constexpr uint16_t kIdentVersion = 4;
constexpr uint16_t kIdentHookTable = 6;
constexpr uint16_t kIdentSavedStack = 12;
constexpr uint16_t kIdentName = 14;
constexpr uint16_t kIdentHooks = 23;
// Vector slot fields.
constexpr uint16_t kSlotPrevOff = 0;
constexpr uint16_t kSlotPrevSeg = 2;
constexpr uint16_t kSlotIdent = 4;
constexpr uint16_t kSlotFlags = 6;
constexpr uint16_t kSlotBytes = 8;
constexpr uint16_t kTagBytes = 6;

}  // namespace alarms

#endif
