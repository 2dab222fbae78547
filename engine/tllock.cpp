// tllock - commit the log to disk.
#include "engine/internal.h"

bool tllock() {
    tlstate& s = tl_state();
    if (!s.on) return true;
    if (!os_commit(s.handle)) {
        derr_set(DE_LOGWRITE);
        return false;
    }
    return true;
}
