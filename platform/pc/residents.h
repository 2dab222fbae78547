// Finding resident programs in a simulated PC the way another program would:
// from every vector of the table through the handler tag ("SRID" and the
// offset of the vector slot, in the 6 bytes in front of the entry point), the
// slot (previous handler, offset of the identification record) and the
// identification record ("PIDR", name, hook table), then down each chain
// through the slots' previous-handler pointers.  Everything is read from
// memory; bytes that do not hold together are skipped, never trusted.
#ifndef QRV_PLATFORM_PC_RESIDENTS_H
#define QRV_PLATFORM_PC_RESIDENTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc.h"

struct pc_resident_hook {
  uint8_t vector = 0;          // vector byte of the hook-table entry (00h: unnamed)
  uint16_t slot_offset = 0;    // offset of its vector slot
  uint16_t prev_segment = 0;   // previous handler saved in the slot
  uint16_t prev_offset = 0;
  uint16_t slot_flags = 0;     // flags word of the slot (0040h)
};

struct pc_resident {
  uint16_t segment = 0;        // segment of the resident copy
  uint16_t ident_offset = 0;   // offset of its "PIDR" tag
  std::string name;            // 8 characters from the record
  uint16_t version = 0;
  uint16_t block_offset = 0;   // word in front of the record (BELLWICK: alarm block)
  std::vector<pc_resident_hook> hooks;  // the hook table in stored order
  std::vector<uint8_t> reached_from;    // vectors whose chain runs through this copy
};

// All resident copies reachable from the vector table, in the order of the
// lowest vector that reaches them.
std::vector<pc_resident> pc_find_residents(const pc_machine* m);

// One alarm entry of BELLWICK's alarm block as stored.
struct pc_alarm_entry {
  uint8_t hour = 0xFF, minute = 0xFF;
  std::string text1, text2;    // 18 and 30 raw bytes (code page 437)
};
struct pc_alarm_block {
  uint16_t in_check = 0, capacity = 0, time_format = 0;
  std::string heading;         // 30 raw bytes
  std::vector<pc_alarm_entry> entries;  // entries in use (up to the end mark, at most capacity, at most 11)
};
// Reads the alarm block of a resident copy (segment, offset from the word in
// front of its identification record).  Answers false when the offset is 0.
bool pc_read_alarm_block(const pc_machine* m, const pc_resident& r, pc_alarm_block* out);

// The listing pcsim prints: every resident copy with its segment, name, hook
// table and chains, and BELLWICK's alarm table.
std::string pc_residents_report(const pc_machine* m);

// The chain of memory control blocks: one line per block with its segment,
// owner, size and name ("free" for a free block).
std::string pc_memory_report(const pc_machine* m);

#endif
