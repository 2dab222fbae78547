// Resident programs found through the vector table (see residents.h).
#include <algorithm>
#include <cstdio>

#include "platform/pc/residents.h"

namespace {

// Longest chain followed from one vector; a longer one is a loop.
constexpr int kMaxChain = 32;
// Bounds the hook-table loop in read_record, so a table without an end entry cannot keep it
// running.
constexpr int kMaxHooks = 64;

// Offsets wrap at 16 bits, so a compare that starts near FFFFh goes on at offset 0 of the same
// segment.
bool has_bytes(const pc_machine* m, uint16_t seg, uint16_t off, const char* four) {
  for (int i = 0; i < 4; ++i)
    if (pc_peek8(m, seg, static_cast<uint16_t>(off + i)) != static_cast<uint8_t>(four[i])) return false;
  return true;
}

// From a handler address to its identification record; false when the bytes
// do not hold together.
bool follow_tag(const pc_machine* m, uint16_t seg, uint16_t off, uint16_t* slot, uint16_t* record) {
  // The tag and the slot offset fill the 6 bytes before the entry point: for an entry at 0106h,
  // "SRID" is at 0100h and the slot offset at 0104h. An entry below 6 has no room for them.
  if (off < 6 || !has_bytes(m, seg, static_cast<uint16_t>(off - 6), "SRID")) return false;
  uint16_t v = pc_peek16(m, seg, static_cast<uint16_t>(off - 2));
  uint16_t r = pc_peek16(m, seg, static_cast<uint16_t>(v + 4));
  // read_record takes the word at r - 2, so a record offset below 2 is refused here, before it
  // could wrap.
  if (r < 2 || !has_bytes(m, seg, r, "PIDR")) return false;
  *slot = v;
  *record = r;
  return true;
}

// Expects a record that follow_tag has accepted and a fresh *out, because hooks are appended
// without clearing the list first.
void read_record(const pc_machine* m, uint16_t seg, uint16_t r, pc_resident* out) {
  out->segment = seg;
  out->ident_offset = r;
  out->version = pc_peek16(m, seg, static_cast<uint16_t>(r + 4));
  out->block_offset = pc_peek16(m, seg, static_cast<uint16_t>(r - 2));
  out->name.clear();
  for (int i = 0; i < 8; ++i) out->name += static_cast<char>(pc_peek8(m, seg, static_cast<uint16_t>(r + 14 + i)));
  uint16_t table = pc_peek16(m, seg, static_cast<uint16_t>(r + 6));
  for (int i = 0; i < kMaxHooks; ++i) {
    // An entry is 3 bytes, a vector byte and a slot offset word: with the table at 0200h, entry 2
    // is at 0206h.
    uint16_t e = static_cast<uint16_t>(table + 3 * i);
    pc_resident_hook h;
    h.vector = pc_peek8(m, seg, e);
    h.slot_offset = pc_peek16(m, seg, static_cast<uint16_t>(e + 1));
    // Both fields must be zero to end the table; a zero vector byte with a slot offset is an
    // unnamed hook and is kept.
    if (h.vector == 0 && h.slot_offset == 0) break;
    h.prev_offset = pc_peek16(m, seg, h.slot_offset);
    h.prev_segment = pc_peek16(m, seg, static_cast<uint16_t>(h.slot_offset + 2));
    h.slot_flags = pc_peek16(m, seg, static_cast<uint16_t>(h.slot_offset + 6));
    out->hooks.push_back(h);
  }
}

std::string printable(const std::string& raw) {
  std::string s;
  for (unsigned char c : raw) s += pc_cp437_utf8(c);
  return s;
}

}  // namespace

// A copy is identified by its segment and record offset together, so two loaded copies of one
// program stay separate, while one copy that hooks several vectors is listed once.
std::vector<pc_resident> pc_find_residents(const pc_machine* m) {
  std::vector<pc_resident> out;
  for (int vec = 0; vec < 256; ++vec) {
    uint16_t seg, off;
    pc_get_vector(m, static_cast<uint8_t>(vec), &seg, &off);
    for (int step = 0; step < kMaxChain; ++step) {
      uint16_t slot, record;
      // The first handler without a valid tag ends this chain, since there is no slot to tell
      // where the previous handler is.
      if (!follow_tag(m, seg, off, &slot, &record)) break;
      auto it = std::find_if(out.begin(), out.end(), [&](const pc_resident& r) {
        return r.segment == seg && r.ident_offset == record;
      });
      if (it == out.end()) {
        pc_resident r;
        read_record(m, seg, record, &r);
        out.push_back(r);
        // push_back may move the elements, so the iterator has to be taken again.
        it = out.end() - 1;
      }
      // A looping chain passes through the same copy repeatedly; the check keeps its vector from
      // being noted twice.
      if (std::find(it->reached_from.begin(), it->reached_from.end(), vec) == it->reached_from.end())
        it->reached_from.push_back(static_cast<uint8_t>(vec));
      // Both words lie in the current handler's segment, so they are read before seg changes.
      uint16_t next_off = pc_peek16(m, seg, slot);
      uint16_t next_seg = pc_peek16(m, seg, static_cast<uint16_t>(slot + 2));
      seg = next_seg;
      off = next_off;
    }
  }
  return out;
}

bool pc_read_alarm_block(const pc_machine* m, const pc_resident& r, pc_alarm_block* out) {
  // Leaves *out untouched when it answers false, because the reset comes after this test.
  if (r.block_offset == 0) return false;
  uint16_t seg = r.segment, b = r.block_offset;
  *out = pc_alarm_block();
  out->in_check = pc_peek16(m, seg, b);
  out->capacity = pc_peek16(m, seg, static_cast<uint16_t>(b + 2));
  out->time_format = pc_peek16(m, seg, static_cast<uint16_t>(b + 4));
  for (int i = 0; i < 30; ++i) out->heading += static_cast<char>(pc_peek8(m, seg, static_cast<uint16_t>(b + 6 + i)));
  // capacity comes from the simulated memory and is bounded before use: 5 reads up to 5 entries,
  // 500 reads up to 11.
  int limit = std::min<int>(out->capacity, 11);
  for (int i = 0; i < limit; ++i) {
    // Entries start 37 bytes into the block and are 54 bytes apart, so entry 2 is at b + 145.
    uint16_t e = static_cast<uint16_t>(b + 37 + 54 * i);
    pc_alarm_entry a;
    a.hour = pc_peek8(m, seg, e);
    if (a.hour == 0xFF) break;
    a.minute = pc_peek8(m, seg, static_cast<uint16_t>(e + 1));
    for (int k = 0; k < 18; ++k) a.text1 += static_cast<char>(pc_peek8(m, seg, static_cast<uint16_t>(e + 4 + k)));
    for (int k = 0; k < 30; ++k) a.text2 += static_cast<char>(pc_peek8(m, seg, static_cast<uint16_t>(e + 23 + k)));
    out->entries.push_back(a);
  }
  return true;
}

std::string pc_residents_report(const pc_machine* m) {
  std::vector<pc_resident> list = pc_find_residents(m);
  std::string out;
  char b[160];
  if (list.empty()) return "no resident program found through the vector table\n";
  for (const pc_resident& r : list) {
    std::snprintf(b, sizeof b, "%s at %04X, record at %04X:%04X, version %u, block offset %04X\n",
                  printable(r.name).c_str(), r.segment, r.segment, r.ident_offset, r.version, r.block_offset);
    out += b;
    out += "  reached from vectors:";
    for (uint8_t v : r.reached_from) {
      std::snprintf(b, sizeof b, " %02X", v);
      out += b;
    }
    out += "\n  hook table (vector, slot, previous handler):\n";
    for (const pc_resident_hook& h : r.hooks) {
      uint16_t seg, off;
      pc_get_vector(m, h.vector, &seg, &off);
      // True when the vector still points into this copy and the word before that entry point
      // names this very slot, so no later handler sits in front. Vector 00h stands for an unnamed
      // hook and is left out.
      bool newest = h.vector != 0 && seg == r.segment &&
                    pc_peek16(m, seg, static_cast<uint16_t>(off - 2)) == h.slot_offset && off >= 6;
      std::snprintf(b, sizeof b, "    %02X  slot %04X  previous %04X:%04X%s\n", h.vector, h.slot_offset, h.prev_segment,
                    h.prev_offset, newest ? "  (newest on the vector)" : "");
      out += b;
    }
    pc_alarm_block blk;
    // Other programs may keep something else at their block offset, so the alarm layout is applied
    // by name.
    if (r.name == "BELLWICK" && pc_read_alarm_block(m, r, &blk)) {
      std::snprintf(b, sizeof b, "  alarm block at %04X:%04X: in_check %u, capacity %u, time_format %u\n", r.segment,
                    r.block_offset, blk.in_check, blk.capacity, blk.time_format);
      out += b;
      out += "  heading: \"" + printable(blk.heading) + "\"\n";
      if (blk.entries.empty()) out += "  alarm table empty\n";
      for (const pc_alarm_entry& a : blk.entries) {
        if (a.minute == 0xFF)
          std::snprintf(b, sizeof b, "    %02u:--  answered", a.hour);
        else
          std::snprintf(b, sizeof b, "    %02u:%02u", a.hour, a.minute);
        out += b;
        out += "  \"" + printable(a.text1) + "\"  \"" + printable(a.text2) + "\"\n";
      }
    }
  }
  return out;
}

std::string pc_memory_report(const pc_machine* m) {
  std::string out;
  char b[120];
  uint16_t seg = PC_FIRST_MCB_SEGMENT;
  // The guard ends the walk even if damaged block sizes would lead it round in a circle.
  for (int guard = 0; guard < 4096; ++guard) {
    uint8_t kind = pc_peek8(m, seg, PC_MCB_KIND);
    uint16_t owner = pc_peek16(m, seg, PC_MCB_OWNER), size = pc_peek16(m, seg, PC_MCB_PARAGRAPHS);
    if (kind != 'M' && kind != 'Z') {
      std::snprintf(b, sizeof b, "%04X  not a memory control block: the chain is broken\n", seg);
      return out + b;
    }
    std::string name;
    for (int i = 0; i < 8; ++i) {
      uint8_t c = pc_peek8(m, seg, static_cast<uint16_t>(PC_MCB_NAME + i));
      if (c == 0) break;
      name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    char owner_text[16];
    if (owner == 0)
      std::snprintf(owner_text, sizeof owner_text, "free      ");
    else
      std::snprintf(owner_text, sizeof owner_text, "owner %04X", owner);
    std::snprintf(b, sizeof b, "%04X  %s  %5u paragraphs  %s\n", seg, owner_text, size, owner == 0 ? "" : name.c_str());
    out += b;
    // A header takes one paragraph, so a block at 0100h with 20h paragraphs is followed by one at
    // 0121h. The sum is made in 32 bits so that it cannot wrap before the comparison.
    if (kind == 'Z' || static_cast<uint32_t>(seg) + 1 + size >= PC_TOP_SEGMENT) break;
    seg = static_cast<uint16_t>(seg + 1 + size);
  }
  return out;
}
