// tlsize - go to the end of the log, starting an empty log with its header.
#include "engine/internal.h"

namespace {
// Appends length-prefixed items at the offset kept in s.end. tlsize has to run first, because it
// takes that offset from the file's real size; tl_item then only moves it forward.
enum { TL_MAGIC = 2248, TL_FORMAT = 300 };
}

bool tlsize() {
    tlstate& s = tl_state();
    if (!s.on) return true;
    int64_t size = s.handle >= 0 ? os_size(s.handle) : -1;
    if (size < 0) {
        derr_set(DE_LOGSEEK);
        return false;
    }
    s.end = size;
    if (size == 0) {
        unsigned char head[4];
        le_put16(head, TL_MAGIC);
        le_put16(head + 2, TL_FORMAT);
        if (os_pwrite(s.handle, head, 4, 0) != 4) {
            derr_set(DE_LOGWRITE);
            tllock();
            return false;
        }
        s.end = 4;
    }
    return true;
}

bool tl_item(const void* bytes, int n) {
    tlstate& s = tl_state();
    if (!s.on) return true;
    if (n < 0 || n > 0x7fff || s.handle < 0) return false;
    unsigned char len[2];
    le_put16(len, n);
    if (os_pwrite(s.handle, len, 2, s.end) != 2) return false;
    // With s.end at 4, a 10-byte item puts its length at 4 and its bytes at 6, leaving s.end at
    // 16.
    s.end += 2;
    if (n > 0) {
        if (os_pwrite(s.handle, bytes, n, s.end) != n) return false;
        s.end += n;
    }
    return true;
}
