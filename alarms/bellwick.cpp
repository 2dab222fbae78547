// BELLWICK: the resident appointment alarm.
#include "alarms/bellwick.h"

#include <cstring>

#include "alarms/box.h"
#include "alarms/core.h"
#include "alarms/options.h"

namespace alarms {

namespace {

// Installs a resident alarm that looks for due appointments and pops up a box for them. The entry
// routine loads a fresh image, stops if an earlier copy answers, stores the options in resident
// memory and stays resident. From then on the shared check routine calls bellwick_check, which
// reads the clock once, has scan pick an entry, fills the box template, plays the tune and waits
// for the keys. All lasting state sits in the program's segment, mainly the alarm block and the
// skip_next word that the timer handler also reads.
const char kVersion[] = "BELLWICK Version 1.2 (04/27/89)\r\n";
const char kAlready[] = "BELLWICK already loaded\r\n";
// BIOS ticks arrive about 18.2 times a second, and 546 / 18.2 = 30.
constexpr uint16_t kBellInterval = 546;  // 30 seconds

// Box rows: 1 heading, 2 "Appointment:" + text 1, 3 text 2, 4 prompt.
constexpr size_t kTimeCell = 21;

struct clock_now {
  int8_t hour = 0, minute = 0;
};

// True when the entry's time lies later than now; hour and minute bytes
// take part as signed bytes, as stored.
bool later_than(int8_t hour, int8_t minute, const clock_now& now) {
  // A stored hour of 80h or above counts as negative, so such an entry is earlier than any real
  // clock time and therefore due.
  return hour > now.hour || (hour == now.hour && minute > now.minute);
}

// The latest due entry that is not answered, or -1.
int scan(const resident& res, const clock_now& now) {
  const program_layout& l = *res.l;
  int current = -1;
  // The block's capacity word says how many entries may be in use; a word
  // overwritten with more than the table holds still cannot take the scan
  // beyond its tenth entry.
  uint16_t capacity = res.word(l.alarm_block + kBlockCapacity);
  int limit = capacity < kAlarmCapacity ? capacity : kAlarmCapacity;
  // Entries must stand in time order, because the first later one ends the search. At 10:00 a
  // table of 9:00, 9:30, 11:00 gives index 1; once that is answered, the next scan gives index 0.
  for (int i = 0; i < limit; i++) {
    uint16_t e = static_cast<uint16_t>(l.alarm_block + kBlockTable + i * kAlarmEntryBytes);
    uint8_t hour = res.byte(e + kEntryHour);
    uint8_t minute = res.byte(e + kEntryMinute);
    // An unused entry has FFh in both bytes, so the hour is tested first: it ends the table, while
    // FFh in the minute alone marks an answered entry to step over.
    if (hour == 0xFF) break;
    if (minute == 0xFF) continue;
    if (later_than(static_cast<int8_t>(hour), static_cast<int8_t>(minute), now)) break;
    current = i;
    set_activity(res, 'A');
  }
  return current;
}

void copy_into_row(const resident& res, size_t row, size_t cell, uint16_t from, size_t n) {
  uint8_t buf[32];
  pc_read(res.m, res.seg, from, buf, n);
  // Only the even bytes of the row are written; the attributes set at installation stay.
  for (size_t i = 0; i < n; i++)
    res.set_byte(static_cast<uint16_t>(template_row(*res.l, row) + 2 * (cell + i)), buf[i]);
}

// Installation step 3: through 1Ch, 28h, 13h to the first tagged handler,
// and from there to its copy's name.
bool already_loaded(const resident& res, pc_regs* r) {
  // The fresh copy has not hooked anything yet, so a tagged handler found here belongs to a
  // program installed earlier.
  for (uint8_t vec : {0x1C, 0x28, 0x13}) {
    pc_regs x = *r;
    x.ax = pc_word(0x35, vec);
    pc_int(res.m, 0x21, &x);
    uint16_t seg = x.es, h = x.bx;
    char tag[4];
    // The six bytes before a handler are the tag and the offset of its slot; the slot leads to the
    // identification record, and that to the name.
    pc_read(res.m, seg, static_cast<uint16_t>(h - 6), tag, 4);
    if (std::memcmp(tag, "SRID", 4) != 0) continue;
    uint16_t slot = pc_peek16(res.m, seg, static_cast<uint16_t>(h - 2));
    uint16_t ident = pc_peek16(res.m, seg, static_cast<uint16_t>(slot + kSlotIdent));
    char name[8];
    pc_read(res.m, seg, static_cast<uint16_t>(ident + kIdentName), name, 8);
    return std::memcmp(name, "BELLWICK", 8) == 0;
  }
  return false;
}

void bellwick_main(pc_machine* m, pc_regs* r) {
  uint16_t psp = 0;
  resident res = start_program(m, r, kBellwick, kVersion, &psp);
  const program_layout& l = *res.l;
  if (already_loaded(res, r)) {
    dos_print(res, r, kAlready);
    // dos_exit is an ordinary call here, so main has to return by itself afterwards.
    dos_exit(m, r, 0);
    return;
  }
  alarm_options opts;
  if (read_options(split_tail(read_command_tail(m, psp)), 0, true, &opts) != 0) {
    dos_print(res, r, kNetError);
    dos_exit(m, r, 1);
    return;
  }
  dos_print_lines(res, r, options_report("BELLWICK", opts));
  res.set_word(l.quiet, opts.quiet);
  for (int i = 0; i < 4; i++) res.set_word(static_cast<uint16_t>(l.net_vectors + 2 * i), opts.net_vectors[i]);
  // The countdown starts full, so the first check comes one whole interval after installation.
  res.set_word(l.countdown, kBellInterval);
  res.set_word(l.interval, kBellInterval);
  choose_screen_and_box(res, r);
  // load_image left this word zero, so it must be filled after start_program.
  res.set_word(static_cast<uint16_t>(l.ident - 2), l.alarm_block);
  pc_regs x = *r;
  x.ax = 0x6200;
  pc_int(m, 0x21, &x);
  // The check routine makes this PSP current while it runs and uses its offset 80h as the disk
  // transfer area.
  res.set_word(l.own_psp, x.bx);
  // Must come last: once the vectors are hooked, a tick may read any of the words set above.
  go_resident(res, r);
}

}  // namespace

void bellwick_load_data(const resident& res) {
  const program_layout& l = *res.l;
  uint16_t b = l.alarm_block;
  res.set_word(b + kBlockInCheck, 0);
  res.set_word(b + kBlockCapacity, kAlarmCapacity);
  res.set_word(b + kBlockTimeFormat, 0);
  for (uint16_t i = 0; i < kHeadingBytes; i++) res.set_byte(b + kBlockHeading + i, 0);
  res.set_byte(b + 36, 0);
  // FFh in every hour byte makes the table read as empty from its first entry.
  for (uint16_t i = kBlockTable; i < kAlarmBlockBytes; i++) res.set_byte(b + i, 0xFF);
  put_text_row(res, 2, 2, "Appointment:");
  // The opening bracket lands in cell 4 + 16 = 20, so the seven time characters start at
  // kTimeCell, 21, and the closing bracket stays in cell 28.
  put_text_row(res, 4, 4, "Press Alt/Shift (  :   m)");
}

void put_text_row(const resident& res, size_t row, size_t cell, const char* text) {
  for (size_t i = 0; text[i]; i++)
    res.set_byte(static_cast<uint16_t>(template_row(*res.l, row) + 2 * (cell + i)), static_cast<uint8_t>(text[i]));
}

void bellwick_check(const resident& res, pc_regs* x) {
  const program_layout& l = *res.l;
  uint16_t b = l.alarm_block;
  pc_regs y = *x;
  // DOS function 2Ch returns the hour in CH and the minute in CL. It is asked once, so every round
  // of the loop judges the entries against the same time.
  y.ax = 0x2C00;
  pc_int(res.m, 0x21, &y);
  clock_now now;
  now.hour = static_cast<int8_t>(pc_hi(y.cx));
  now.minute = static_cast<int8_t>(pc_lo(y.cx));
  set_activity(res, 0x0E);
  bool saved = false;
  bool text = res.word(l.text_mode) != 0;
  for (;;) {
    int current = scan(res, now);
    // Reached at once when nothing is due, or after the last due entry was answered; only then is
    // there a box to take away.
    if (current < 0) {
      if (saved) restore_rect(res);
      return;
    }
    set_activity(res, 0x0F);
    uint16_t e = static_cast<uint16_t>(b + kBlockTable + current * kAlarmEntryBytes);
    if (text) {
      copy_into_row(res, 2, 14, e + kEntryText1, kText1Bytes);
      copy_into_row(res, 3, 2, e + kEntryText2, kText2Bytes);
      copy_into_row(res, 1, 2, b + kBlockHeading, kHeadingBytes);
      char t[7];
      // The prompt shows the time of this check, not the appointment's own time.
      format_alarm_time(res.word(b + kBlockTimeFormat), static_cast<uint8_t>(now.hour),
                        static_cast<uint8_t>(now.minute), t);
      for (size_t i = 0; i < 7; i++)
        res.set_byte(static_cast<uint16_t>(template_row(l, 4) + 2 * (kTimeCell + i)), static_cast<uint8_t>(t[i]));
      // Saved in the first round only; a second save would store the box itself as the screen to
      // bring back.
      if (!saved) {
        save_rect(res);
        saved = true;
      }
      for (size_t row = 0; row < l.box_rows; row++) draw_row(res, row);
    }
    set_activity(res, 0x10);
    if (play_tune(res) != 0) return;
    // Without a text mode there is no box to answer, so the entry stays due and the tune returns
    // at the next check.
    if (!text) return;
    int answer = answer_wait(res);
    if (answer < 0) return;
    if (answer == 1) {
      // Only the minute is marked. The hour stays, so scan steps over the entry and still reaches
      // those behind it.
      res.set_byte(e + kEntryMinute, 0xFF);
      res.set_word(l.skip_next, 0);
      continue;
    }
    // No answer: the timer handler drops the next check, so the entry comes back after two
    // intervals, about a minute, instead of one.
    res.set_word(l.skip_next, 1);
    restore_rect(res);
    return;
  }
}

pc_program_main bellwick_program() { return bellwick_main; }

}  // namespace alarms
