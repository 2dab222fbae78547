// The appointment bar-graph file DAYBAR.BAR, rebuilt after the occurrence
// file job of a monthly run.
//
// DAYBAR.BAR, always 33308 bytes, little-endian:
//
//   offset        bytes  field
//   0             2      -1 (FF FF)
//   2             3      window start: year - 1900, month, day
//   5             3      window end: year - 1900, month, day
//   8 + 74*i      74     day record i, the day i days after the window start
//                        (450 records; those past the window end stay empty)
//
// Day record:
//
//   0             1      day marker character, a space when nothing is marked
//   1             1      reserved, 0
//   2 + 3*h + k   1      hour h (0-23), third k (0-2) of each quarter hour:
//                        bits 2q, 2q+1 hold the slot code of the five-minute
//                        slot starting at h:(15q + 5k), q = 0..3
//
// Slot codes: 0 free, 2 for bar character "t", 1 for "o" and "u", 3 for any
// other; a slot keeps the largest code of the occurrences covering it.
//
// Occurrence record fields read, at fixed offsets of the occurrence buffer
// (common/record_layouts.h): the bar flag, the private flag, the date, the
// start time ("serial"), the ticket, the end time, the text and the bar
// character.
#include <cstdio>
#include <cstring>

#include "common/record_layouts.h"
#include "prundex/calendar.h"
#include "prundex/daybar.h"
#include "prundex/prundex.h"

namespace prundex {

namespace {

constexpr int OCC_BAR = layout_offset(occur_fields, "bar"), OCC_PRIVATE = layout_offset(occur_fields, "private"),
              OCC_DATE = layout_offset(occur_fields, "date"), OCC_START = layout_offset(occur_fields, "serial"),
              OCC_TICKET = layout_offset(occur_fields, "ticket"), OCC_END = layout_offset(occur_fields, "endtime"),
              OCC_TEXT = layout_offset(occur_fields, "text"), OCC_TEXT_BYTES = layout_bytes(occur_fields, "text"),
              OCC_BARCHAR = layout_offset(occur_fields, "barchar"), OCC_RECORD_BYTES = OCCUR_RECORD_BYTES;

int marker_rank(unsigned char c)
{
    if (c == ' ')
        return 0;
    if (c == 't')
        return 1;
    if (c == DAYBAR_USER_MARKER)
        return 2;
    if (c == 'o')
        return 3;
    if (c == '*')
        return 4;
    return -1;
}

}  // namespace

int slot_code(unsigned char bar_char)
{
    if (bar_char == 't')
        return 2;
    if (bar_char == 'o' || bar_char == 'u')
        return 1;
    return 3;
}

daybar_window daybar_window_for(date3 today)
{
    daybar_window w;
    if (today.month <= 1) {
        w.start.year = static_cast<uint8_t>(today.year - 1);
        w.start.month = 12;
    } else {
        w.start.year = today.year;
        w.start.month = static_cast<uint8_t>(today.month - 1);
    }
    w.start.day = 1;
    w.end.year = static_cast<uint8_t>(today.year + 1);
    w.end.month = today.month >= 1 && today.month <= 12 ? today.month : 1;
    w.end.day = static_cast<uint8_t>(month_days[w.end.month - 1]);
    return w;
}

void daybar_empty(unsigned char *image, const daybar_window &w)
{
    memset(image, 0, DAYBAR_BYTES);
    image[0] = 0xff;
    image[1] = 0xff;
    image[2] = w.start.year;
    image[3] = w.start.month;
    image[4] = w.start.day;
    image[5] = w.end.year;
    image[6] = w.end.month;
    image[7] = w.end.day;
    for (int i = 0; i < DAYBAR_DAYS; ++i)
        image[DAYBAR_HEADER_BYTES + DAYBAR_DAY_BYTES * i] = ' ';
}

void mark_occurrence(unsigned char *image, const daybar_window &w, const unsigned char *occ)
{
    unsigned char bar_char = occ[OCC_BARCHAR];
    int32_t date = le_get32(occ + OCC_DATE);
    int32_t s = le_get32(occ + OCC_START);
    int32_t e = le_get32(occ + OCC_END);
    if (occ[OCC_BAR] == 0)
        return;
    if ((s == 0 || date == 0) && bar_char == ' ')
        return;
    int32_t first = date_to_day(w.start), last = date_to_day(w.end);
    if (date < first || date > last)
        return;
    int32_t i = date - first;
    if (i >= DAYBAR_DAYS)
        return;
    unsigned char *rec = image + DAYBAR_HEADER_BYTES + DAYBAR_DAY_BYTES * i;
    if (s != 0 && e != 0 && s > 0) {
        int code = slot_code(bar_char);
        if (s == e)
            e = s + 1;
        if (s % 300 != 0)
            s = s - (s % 300) + 1;
        // Times come from the file: a value past midnight ends the marking
        // instead of writing outside the day record.
        while (s < e) {
            int32_t h = s / 3600;
            if (h >= 24)
                break;
            int32_t m = (s - 3600 * h) / 60;
            int32_t q = m / 15;
            int32_t k = (m - 15 * q) / 5;
            unsigned char &b = rec[2 + 3 * h + k];
            int shift = 2 * q;
            if (((b >> shift) & 3) < code)
                b = static_cast<unsigned char>((b & ~(3 << shift)) | (code << shift));
            s += 300;
        }
    }
    unsigned char c = bar_char == 0 || bar_char > 127 ? ' ' : bar_char;
    int rank = marker_rank(c);
    if (rank >= 0 && rank > marker_rank(rec[0]))
        rec[0] = c;
}

// The walk through the window ends at the end of the index (or the first
// occurrence after the window); any other status means occurrences could
// not be read, and a bar graph without them must not replace the old one.
static bool walk_ended(int16_t st, const std::string &path)
{
    if (st == DE_NOKEY || st == DE_EOF)
        return true;
    report_error(R.src_dir + R.file_name + " ... error " + std::to_string(st) +
                 " reading occurrences; DAYBAR.BAR not changed.");
    pf_delete(path);
    return false;
}

int write_daybar()
{
    DATETIME now;
    DosGetDateTime(&now);
    date3 today;
    today.year = static_cast<uint8_t>(now.year - 1900);
    today.month = now.month;
    today.day = now.day;
    daybar_window w = daybar_window_for(today);

    std::string path = R.save_dir + "DAYBAR.BAR";
    pfile out;
    if (pf_create(&out, path) != 0) {
        con_print(path + " ... error creating daybar file.\n");
        return -1;
    }
    static unsigned char image[DAYBAR_BYTES];
    daybar_empty(image, w);
    bool written = pf_write(&out, image, DAYBAR_BYTES) == 0;

    unsigned char occ[OCC_RECORD_BYTES + 16];
    memset(occ, 0, sizeof occ);
    R.src.buffer = occ;
    R.src.index = 0;
    le_put32(occ + OCC_DATE, date_to_day(w.start));
    le_put32(occ + OCC_START, 0);
    le_put16(occ + OCC_TICKET, 0);
    int16_t st = reccmd('p', &R.src, 0);
    if (st != 0) {
        pf_close(&out);
        R.src.buffer = R.recbuf;
        return walk_ended(st, path) ? -1 : -2;
    }
    std::string start_text = format_date(date_to_day(w.start));
    if (!start_text.empty() && start_text[0] == '0')
        start_text[0] = ' ';
    con_print("\n  DAYBAR starting date is " + start_text + "\n\n");
    int32_t last = date_to_day(w.end);
    while (st == 0 && le_get32(occ + OCC_DATE) <= last) {
        std::string text;
        if (occ[OCC_PRIVATE] != 0)
            text = "Private Entry";
        else
            text.assign(reinterpret_cast<const char *>(occ + OCC_TEXT),
                        strnlen(reinterpret_cast<const char *>(occ + OCC_TEXT), OCC_TEXT_BYTES));
        text.resize(30, ' ');
        show_item_raw("ADDING: " + text + "\r");
        if (occ[OCC_BAR] != 0)
            mark_occurrence(image, w, occ);
        st = reccmd('r', &R.src, 0);
    }
    // Every byte must be the rebuilt image, on the disk, before the file
    // may take the old one's place.
    written = pf_write_at(&out, image, DAYBAR_BYTES, 0) == 0 && written && DosBufReset(out.handle) == NO_ERROR;
    pf_close(&out);
    R.src.buffer = R.recbuf;
    if (st != 0 && !walk_ended(st, path))
        return -2;
    if (!written) {
        report_error(path + " ... write error; DAYBAR.BAR not changed.");
        pf_delete(path);
        return -2;
    }
    return 0;
}

void rebuild_daybar()
{
    show_progress("Rebuilding Appointment Bar Graph");
    R.src.buffer = R.recbuf;
    R.src.index = 0;
    if (reccmd('o', &R.src, 0) != 0) {
        report_error(R.src_dir + R.file_name + " ... error opening for DAYBAR rebuild");
        return;
    }
    // While the lock-out holds no other program can open the file, so the
    // walk through the window reads each index node once, through a cache
    // (the handle stays a shared one should that fail).
    if (lock_out_holds() && R.src.db && dprivate(R.src.db, 0) != 0)
        derror();
    // The engine copies as many bytes as the field list gives into the
    // occurrence buffer of write_daybar; a longer record would run past it.
    if (R.src.record_bytes < 0 || R.src.record_bytes > OCC_RECORD_BYTES + 16) {
        report_error(R.src_dir + R.file_name + " ... record too long for DAYBAR rebuild (field list " +
                     std::to_string(R.src.record_bytes) + " bytes)");
        reccmd('c', &R.src, 0);
        return;
    }
    if (write_daybar() == -2) {
        reccmd('c', &R.src, 0);
        return;
    }
    // The product reads DAYBAR.BAR at any time after the run: it changes in
    // one step, and only for a whole new file (a short write leaves the old
    // one).  A run stopped inside the rename is finished by the next run.
    std::string fresh = R.save_dir + "DAYBAR.BAR";
    if (pf_size(fresh) == DAYBAR_BYTES) {
        if (install_file(fresh, "DAYBAR.BAR", OLD_DAYBAR_TMP) != 0)
            report_error(R.src_dir + "DAYBAR.BAR ... unable to replace; new file kept in " + R.save_dir);
    } else if (pf_exists(fresh)) {
        report_error(fresh + " ... write error; DAYBAR.BAR not changed.");
        pf_delete(fresh);
    }
    reccmd('c', &R.src, 0);
}

}  // namespace prundex
