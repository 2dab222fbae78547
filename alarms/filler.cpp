// BELLFILL, the alarm block filler.
#include "alarms/filler.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "alarms/layout.h"

namespace alarms {

namespace {

// Fills the resident BELLWICK's alarm block from a command tail, working on the simulated
// machine's memory. filler_main parses the tail into a request, finds the resident segment, waits
// for its in_check word to clear, then rewrites the table. Interrupts stay off from the successful
// busy test to the last table row, so the wait and the writes belong together. Failures it reports
// go through finish with exit code 1.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') a++;
  while (b > a && s[b - 1] == ' ') b--;
  return s.substr(a, b - a);
}

// The length test comes first, so a short string is refused before a character is read. *v changes
// only on success: "07" gives 7.
bool two_digits(const std::string& s, size_t at, int* v) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  *v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// INT 21h function 09h prints up to the first "$", so one is added here. The call works on a copy
// of the registers and leaves the caller's as they were.
void print(pc_machine* m, pc_regs* r, const std::string& text) {
  // Scratch room far behind the program's own few bytes.
  std::string s = text + "$";
  pc_write(m, r->cs, 0x1000, s.data(), s.size());
  pc_regs x = *r;
  x.ax = 0x0900;
  x.ds = r->cs;
  x.dx = 0x1000;
  pc_int(m, 0x21, &x);
}

void finish(pc_machine* m, pc_regs* r, const std::string& text, uint8_t code) {
  print(m, r, text);
  pc_regs x = *r;
  x.ax = pc_word(0x4C, code);
  pc_int(m, 0x21, &x);
}

// Goes from handler tag to slot to record and wants both marks, since the offsets mean something
// only behind a true tag. The outputs count only when the answer is true.
bool tagged_copy(const pc_machine* m, uint16_t seg, uint16_t off, uint16_t* slot, uint16_t* ident) {
  char tag[4];
  pc_read(m, seg, static_cast<uint16_t>(off - kTagBytes), tag, 4);
  if (std::memcmp(tag, "SRID", 4) != 0) return false;
  *slot = pc_peek16(m, seg, static_cast<uint16_t>(off - 2));
  *ident = pc_peek16(m, seg, static_cast<uint16_t>(*slot + kSlotIdent));
  pc_read(m, seg, *ident, tag, 4);
  return std::memcmp(tag, "PIDR", 4) == 0;
}

constexpr int kMaxChain = 32;  // a chain that loops is not followed forever

void filler_main(pc_machine* m, pc_regs* r) {
  uint16_t psp = r->ds;
  uint8_t len = pc_peek8(m, psp, PC_PSP_TAIL_LENGTH);
  if (len > 127) len = 127;
  std::string tail(len, '\0');
  if (len) pc_read(m, psp, PC_PSP_TAIL, &tail[0], len);

  filler_request req;
  std::string error;
  if (parse_filler_tail(tail, &req, &error) != 0) return finish(m, r, "BELLFILL: " + error + "\r\n", 1);
  uint16_t seg = 0, ident = 0;
  if (!find_bellwick(m, &seg, &ident)) return finish(m, r, "BELLFILL: BELLWICK is not loaded\r\n", 1);
  uint16_t block = pc_peek16(m, seg, static_cast<uint16_t>(ident - 2));
  if (block == 0) return finish(m, r, "BELLFILL: BELLWICK shows no alarm block\r\n", 1);

  // BELLWICK reads the table while in_check is 1: wait for it to end, then
  // write with interrupts off so that no check starts half-way.
  uint16_t last = pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_TICKS);
  int ticks_waited = 0;
  for (;;) {
    // Interrupts go off before the test, otherwise a check could start between seeing 0 and the
    // first write. While the word is set they go on again, so that the running check can end.
    pc_cli(m);
    if (pc_peek16(m, seg, static_cast<uint16_t>(block + kBlockInCheck)) == 0) break;
    pc_sti(m);
    if (pc_spin(m) != 0) return;
    uint16_t now = pc_peek16(m, PC_BDA_SEGMENT, PC_BDA_TICKS);
    if (now != last) {
      last = now;
      // Counts changes of the tick word, not a difference, so the wrap at midnight does no harm.
      // 360 changes are about 20 seconds at 18.2 ticks a second.
      if (++ticks_waited > 20 * 18) return finish(m, r, "BELLFILL: BELLWICK stays busy\r\n", 1);
    }
  }
  if (req.set_format) pc_poke16(m, seg, static_cast<uint16_t>(block + kBlockTimeFormat), req.time_format);
  if (req.set_heading) {
    uint8_t h[kHeadingBytes];
    std::memset(h, ' ', sizeof h);
    std::memcpy(h, req.heading.data(), std::min<size_t>(req.heading.size(), sizeof h));
    pc_write(m, seg, static_cast<uint16_t>(block + kBlockHeading), h, sizeof h);
  }
  // The table as it will stand, entry by entry: with "+" the entries in use
  // stay (answered ones too, byte for byte) and the new ones join them in
  // time order; otherwise only the new ones.
  std::vector<std::array<uint8_t, kAlarmEntryBytes>> table;
  if (req.append) {
    for (int i = 0; i < kAlarmCapacity; i++) {
      std::array<uint8_t, kAlarmEntryBytes> e;
      pc_read(m, seg, static_cast<uint16_t>(block + kBlockTable + i * kAlarmEntryBytes), e.data(), e.size());
      if (e[kEntryHour] == 0xFF) break;
      table.push_back(e);
    }
  }
  for (const filler_alarm& a : req.alarms) {
    std::array<uint8_t, kAlarmEntryBytes> e;
    // Short texts end up padded with spaces. The cuts to 18 and 30 bytes keep the copies within
    // 4..21 and 23..52, so the zeros at 22 and 53 survive.
    std::memset(e.data(), ' ', e.size());
    e[kEntryHour] = a.hour;
    e[kEntryMinute] = a.minute;
    e[2] = e[3] = 0;
    e[22] = e[53] = 0;
    std::memcpy(e.data() + kEntryText1, a.text1.data(), std::min<size_t>(a.text1.size(), kText1Bytes));
    std::memcpy(e.data() + kEntryText2, a.text2.data(), std::min<size_t>(a.text2.size(), kText2Bytes));
    table.push_back(e);
  }
  // With 8 entries kept and 3 new ones the sum is 11: the table is left alone and the message
  // names 8. Interrupts must go on first, because the wait loop left them off.
  if (table.size() > kAlarmCapacity) {
    pc_sti(m);
    return finish(m, r,
                  "BELLFILL: at most 10 alarms (the table holds " + std::to_string(table.size() - req.alarms.size()) +
                      ")\r\n",
                  1);
  }
  // An answered entry (minute FFh) keeps its place behind the others of its hour.
  std::stable_sort(table.begin(), table.end(), [](const std::array<uint8_t, kAlarmEntryBytes>& a,
                                                  const std::array<uint8_t, kAlarmEntryBytes>& b) {
    return a[kEntryHour] != b[kEntryHour] ? a[kEntryHour] < b[kEntryHour] : a[kEntryMinute] < b[kEntryMinute];
  });
  // Writes 11 rows, one more than the capacity, so that even a table of 10 alarms has an FFh row
  // behind it. With 2 alarms, rows 2 to 10 are all FFh.
  for (int i = 0; i <= kAlarmCapacity; i++) {
    uint8_t e[kAlarmEntryBytes];
    std::memset(e, 0xFF, sizeof e);
    if (i < static_cast<int>(table.size())) std::memcpy(e, table[i].data(), sizeof e);
    pc_write(m, seg, static_cast<uint16_t>(block + kBlockTable + i * kAlarmEntryBytes), e, sizeof e);
  }
  pc_sti(m);
  finish(m, r, "BELLFILL: " + std::to_string(req.alarms.size()) + " alarms written\r\n", 0);
}

}  // namespace

int parse_filler_tail(const std::string& tail, filler_request* out, std::string* error) {
  size_t at = 0;
  while (at <= tail.size()) {
    size_t end = tail.find(';', at);
    if (end == std::string::npos) end = tail.size();
    std::string item = trim(tail.substr(at, end - at));
    at = end + 1;
    if (item.empty()) continue;
    if (item == "+") {
      out->append = true;
    } else if (item.size() >= 2 && (item[0] == 'F' || item[0] == 'f') && item[1] == '=') {
      std::string v = item.substr(2);
      if (v.size() != 1 || v[0] < '0' || v[0] > '2') {
        *error = "time format must be 0, 1 or 2";
        return -1;
      }
      out->set_format = true;
      out->time_format = static_cast<uint16_t>(v[0] - '0');
    } else if (item.size() >= 2 && (item[0] == 'H' || item[0] == 'h') && item[1] == '=') {
      out->set_heading = true;
      out->heading = item.substr(2);
    } else {
      int h = 0, mi = 0;
      if (!two_digits(item, 0, &h) || item.size() < 5 || item[2] != ':' || !two_digits(item, 3, &mi) ||
          h > 23 || mi > 59 || (item.size() > 5 && item[5] != ' ')) {
        *error = "bad item \"" + item + "\" (use F=n, H=heading or HH:MM text|text)";
        return -1;
      }
      filler_alarm a;
      a.hour = static_cast<uint8_t>(h);
      a.minute = static_cast<uint8_t>(mi);
      std::string texts = item.size() > 6 ? item.substr(6) : std::string();
      // DOS's command line takes "|" for a pipe: there "~" separates the texts.
      size_t bar = texts.find_first_of("|~");
      a.text1 = texts.substr(0, bar);
      if (bar != std::string::npos) a.text2 = texts.substr(bar + 1);
      out->alarms.push_back(a);
    }
  }
  if (out->alarms.size() > kAlarmCapacity) {
    *error = "at most 10 alarms";
    return -1;
  }
  std::stable_sort(out->alarms.begin(), out->alarms.end(), [](const filler_alarm& a, const filler_alarm& b) {
    return a.hour != b.hour ? a.hour < b.hour : a.minute < b.minute;
  });
  return 0;
}

bool find_bellwick(const pc_machine* m, uint16_t* seg_out, uint16_t* ident_out) {
  // A foreign handler without the tag ends only this vector's chain; the next vector may still
  // lead to the copy.
  for (uint8_t vec : {0x1C, 0x28, 0x13}) {
    uint16_t seg = 0, off = 0;
    pc_get_vector(m, vec, &seg, &off);
    for (int step = 0; step < kMaxChain; step++) {
      uint16_t slot = 0, ident = 0;
      if (!tagged_copy(m, seg, off, &slot, &ident)) break;
      char name[8];
      pc_read(m, seg, static_cast<uint16_t>(ident + kIdentName), name, 8);
      if (std::memcmp(name, "BELLWICK", 8) == 0) {
        *seg_out = seg;
        *ident_out = ident;
        return true;
      }
      // Both words lie in the old segment, so the offset is read before seg is replaced.
      uint16_t next_off = pc_peek16(m, seg, static_cast<uint16_t>(slot + kSlotPrevOff));
      seg = pc_peek16(m, seg, static_cast<uint16_t>(slot + kSlotPrevSeg));
      off = next_off;
    }
  }
  return false;
}

pc_program_main filler_program() { return filler_main; }

}  // namespace alarms
