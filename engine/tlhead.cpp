// tlhead - write an operation record, after the run header when it is due.
#include "engine/internal.h"

#include <cstring>
#include <ctime>

namespace {

enum { TL_OPREC_BYTES = 8, TL_RUN_PAD_BYTES = 24 };

bool op_record(int op) {
    unsigned char rec[TL_OPREC_BYTES] = {};
    rec[0] = static_cast<unsigned char>(op);
    le_put32(rec + 2, static_cast<int32_t>(std::time(nullptr)));
    return tl_item(rec, TL_OPREC_BYTES);
}

}  // namespace

bool tlhead(int op) {
    tlstate& s = tl_state();
    if (!s.on) return true;
    // Once per program run, before its first operation record; a run that
    // never called dlon gets one too, with an empty user name.
    if (s.head_due) {
        s.head_due = false;
        unsigned char pad[TL_RUN_PAD_BYTES] = {};
        if (!op_record(TL_OP_RUN) || !tl_item(pad, TL_RUN_PAD_BYTES) ||
            !tl_item(s.user, static_cast<int>(std::strlen(s.user)))) {
            s.head_due = true;
            derr_set(DE_LOGWRITE);
            return false;
        }
    }
    if (!op_record(op)) {
        derr_set(DE_LOGWRITE);
        return false;
    }
    return true;
}
