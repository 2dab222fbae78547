// dump_log - a transaction log file as readable records.
//
// Log layout (the writer's byte table is in engine/tlimage.cpp): 16-bit 2248
// and 300, then items of a 16-bit length and that many bytes.  An 8-byte
// item is an operation record (code, 0, 32-bit time, 0); code 14 starts a
// run and is followed by a 24-byte item and the user name; any other code
// is followed by a 10-byte image header (type, 0, 16-bit handle, 0, 32-bit
// record number) and the image's bytes.  --from / --to count operation
// records from 1.
#include "tools/qrvdump/dumps.h"

#include "common/le.h"
#include "platform/os2.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {


struct logfile {
    FILE* f;
    long at = 0;  // offset of the next byte
    // 1 item read, 0 clean end of file, -1 an item cut short.
    int item(std::vector<unsigned char>& out) {
        unsigned char len[2];
        size_t got = std::fread(len, 1, 2, f);
        if (got == 0) return 0;
        if (got != 2) return -1;
        int n = le_get16(len);
        if (n < 0) return -1;
        out.resize(static_cast<size_t>(n));
        if (n && std::fread(out.data(), 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) return -1;
        at += 2 + n;
        return 1;
    }
};

const char* op_name(int code) {
    switch (code) {
    case 3: return "delete";
    case 8: return "close";
    case 13: return "insert";
    case 14: return "run start";
    case 23: return "update";
    default: return "operation?";
    }
}

const char* image_name(int type) {
    switch (type) {
    case 2: return "close";
    case 5: return "before-image";
    case 6: return "after-image";
    default: return "image?";
    }
}

void hex(FILE* out, const std::vector<unsigned char>& b) {
    for (size_t i = 0; i < b.size(); i += 16) {
        std::fprintf(out, "        %04zx ", i);
        // The inner loop runs all 16 columns even past the end, so the text column stays aligned:
        // the second row of a 20-byte image has 4 bytes and 12 three-blank fillers.
        for (size_t j = i; j < i + 16; j++) {
            if (j < b.size())
                std::fprintf(out, " %02x", b[j]);
            else
                std::fputs("   ", out);
        }
        std::fputs("  |", out);
        for (size_t j = i; j < i + 16 && j < b.size(); j++) std::fputc(b[j] >= 32 && b[j] < 127 ? b[j] : '.', out);
        std::fputs("|\n", out);
    }
}

std::string when(int32_t secs) {
    // Going through uint32_t keeps values with the top bit set as late dates: with a 64-bit
    // time_t, -1 shows as 2106-02-07 06:28:15 rather than a moment before 1970.
    time_t t = static_cast<time_t>(static_cast<uint32_t>(secs));
    struct tm tmv;
    char buf[32];
    if (!gmtime_r(&t, &tmv) || !std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tmv))
        return "time " + std::to_string(secs);
    return buf;
}

int damaged(const dump_request& rq, const char* why, long at) {
    std::fprintf(stderr, "qrvdump: %s: %s at offset %ld\n", rq.file, why, at);
    return 1;
}

}  // namespace

int dump_log(const dump_request& rq) {
    FILE* f = qrv_fopen(rq.file, "rb");
    if (!f) {
        std::fprintf(stderr, "qrvdump: %s: cannot open\n", rq.file);
        return 1;
    }
    logfile lf{f};
    unsigned char head[4];
    size_t got = std::fread(head, 1, 4, f);
    int rc = 0;
    if (got == 0 && std::ferror(f)) {
        std::fprintf(stderr, "qrvdump: %s: cannot read\n", rq.file);
        rc = 1;
    } else if (got == 0) {
        std::fprintf(rq.out, "log %s: empty\n", rq.file);
    } else if (got != 4 || le_get16(head) != 2248 || le_get16(head + 2) != 300) {
        rc = damaged(rq, "not a transaction log (no 2248 300 header)", 0);
    } else {
        lf.at = 4;
        std::fprintf(rq.out, "log %s\n", rq.file);
        std::vector<unsigned char> it, a, b;
        int32_t nrec = 0;
        for (;;) {
            long start = lf.at;
            int r = lf.item(it);
            if (r == 0) break;
            if (r < 0) {
                rc = damaged(rq, "item runs past the end of the file", start);
                break;
            }
            if (it.size() != 8) {
                rc = damaged(rq, "expected an 8-byte operation record", start);
                break;
            }
            int code = it[0];
            int32_t t = le_get32(&it[2]);
            nrec++;
            bool show = nrec >= rq.from && (rq.to == -1 || nrec <= rq.to);
            if (code == 14) {
                if (lf.item(a) != 1 || lf.item(b) != 1) {
                    rc = damaged(rq, "run header cut short", start);
                    break;
                }
                if (show)
                    std::fprintf(rq.out, "@%-8ld %-10s %s  user \"%s\"\n", start, op_name(code), when(t).c_str(),
                                 std::string(b.begin(), b.end()).c_str());
                continue;
            }
            if (lf.item(a) != 1 || a.size() != 10) {
                rc = damaged(rq, "image header missing or not 10 bytes", start);
                break;
            }
            if (lf.item(b) != 1) {
                rc = damaged(rq, "image bytes cut short", start);
                break;
            }
            if (!show) continue;
            std::fprintf(rq.out, "@%-8ld %-10s %s  %s handle %d record %d, %zu bytes\n", start, op_name(code),
                         when(t).c_str(), image_name(a[0]), le_get16(&a[2]), le_get32(&a[6]), b.size());
            hex(rq.out, b);
        }
    }
    std::fclose(f);
    return rc;
}
