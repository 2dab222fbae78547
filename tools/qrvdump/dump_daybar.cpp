// dump_daybar - "DAYBAR.BAR" as a readable calendar.
//
// Layout (the writer's byte table is in prundex/daybar.cpp): 16-bit -1, the
// window start and end as three bytes each (year - 1900, month, day), then
// 450 day records of 74 bytes: the day marker, a reserved byte, and 72 bytes
// of five-minute slots, byte 2 + 3*h + k holding in bits 2q, 2q+1 the code of
// the slot starting at h:(15q + 5k).  The file is 33308 bytes.
//
// One line per day that has a marker or a busy slot, with its runs of busy
// slots and their codes (1 "o"/"u", 2 "t", 3 other); days past the window
// end are not shown.  --from / --to count day records from 1.
#include "tools/qrvdump/dumps.h"

#include "platform/os2.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kHeader = 8, kDay = 74, kDays = 450, kBytes = kHeader + kDay * kDays;

int32_t day_number(int y, int m, int d) {
    // Day numbers as the product counts them: 36525 = 1 January 1900.
    static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return 0;
    int32_t n = 36524 + 1461 * (y / 4) + 365 * (y % 4);
    if (y % 4 != 0) n += 1;
    n += d;
    for (int i = 1; i < m; ++i) n += month_days[i - 1];
    if (m >= 3 && y % 4 == 0) n += 1;
    if (y != 0 || m > 2) n -= 1;
    return n;
}

int slot_code(const unsigned char* rec, int slot) {
    int h = slot / 12, m = (slot % 12) * 5, q = m / 15, k = (m - 15 * q) / 5;
    return (rec[2 + 3 * h + k] >> (2 * q)) & 3;
}

}  // namespace

int dump_daybar(const dump_request& rq) {
    FILE* f = qrv_fopen(rq.file, "rb");
    if (!f) {
        std::fprintf(stderr, "qrvdump: %s: cannot open\n", rq.file);
        return 1;
    }
    std::vector<unsigned char> b(kBytes + 1);
    size_t got = std::fread(b.data(), 1, b.size(), f);
    std::fclose(f);
    if (got != static_cast<size_t>(kBytes) || b[0] != 0xff || b[1] != 0xff) {
        std::fprintf(stderr, "qrvdump: %s: not a bar-graph file (%zu bytes, 33308 expected, FF FF first)\n",
                     rq.file, got);
        return 1;
    }
    int32_t first = day_number(b[2], b[3], b[4]), last = day_number(b[5], b[6], b[7]);
    char s1[16], s2[16];
    std::fprintf(rq.out, "file %s\nwindow %s to %s\n", rq.file, dump_format_date(first, s1),
                 dump_format_date(last, s2));
    if (first == 0 || last < first) {
        std::fprintf(stderr, "qrvdump: %s: bad window in the header\n", rq.file);
        return 1;
    }
    int shown = 0;
    for (int i = 0; i < kDays && first + i <= last; ++i) {
        if (i + 1 < rq.from || (rq.to >= 0 && i + 1 > rq.to)) continue;
        const unsigned char* rec = b.data() + kHeader + kDay * i;
        std::string runs;
        for (int s = 0; s < 288;) {
            int c = slot_code(rec, s);
            if (c == 0) {
                ++s;
                continue;
            }
            int e = s;
            while (e < 288 && slot_code(rec, e) == c) ++e;
            char run[40];
            std::snprintf(run, sizeof run, " %02d:%02d-%02d:%02d=%d", s / 12, (s % 12) * 5, e / 12, (e % 12) * 5, c);
            runs += run;
            s = e;
        }
        if (rec[0] == ' ' && runs.empty()) continue;
        char marker[8];
        if (rec[0] >= 32 && rec[0] < 127)
            std::snprintf(marker, sizeof marker, "'%c'", rec[0]);
        else
            std::snprintf(marker, sizeof marker, "\\x%02X", rec[0]);
        std::fprintf(rq.out, "day %3d  %s  marker %s%s\n", i + 1, dump_format_date(first + i, s1), marker,
                     runs.c_str());
        ++shown;
    }
    std::fprintf(rq.out, "%d day(s) marked\n", shown);
    return 0;
}
