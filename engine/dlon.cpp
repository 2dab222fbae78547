// dlon - the logging switch, the user name of the run header, and the log
// flag of a handle.
#include "engine/internal.h"

#include <cstring>

namespace {
tlstate state;
}

tlstate& tl_state() { return state; }

int dlon(const char* name) {
    state.on = true;
    std::memset(state.user, 0, sizeof state.user);
    if (name) std::memcpy(state.user, name, strnlen(name, TL_USER_MAX));
    state.head_due = true;
    return 0;
}

int dloff() {
    state.on = false;
    return 0;
}

int dsetlog(dbfile* db, int on) {
    if (!dvalid(db, VC_NONE)) return -1;
    db->logflag = on ? 1 : 0;
    return 0;
}

void tl_reset() {
    if (state.handle >= 0) os_close(state.handle);
    state = tlstate{};
}
