// tlopen - open the transaction log of the current database.
#include "engine/internal.h"

#include <cstring>

bool tlopen(const char* path) {
    tlstate& s = tl_state();
    if (!path || std::strlen(path) >= sizeof s.path) {
        derr_set(DE_OPEN);
        return false;
    }
    if (s.path[0] && std::strcmp(s.path, path) != 0) {
        derr_set(DE_LOGOPEN);
        return false;
    }
    if (s.path[0] && s.handle >= 0) return true;
    std::strcpy(s.path, path);
    s.end = 0;
    // The log is kept by whoever set the database up: it is opened, never
    // created here.
    s.handle = os_open(path, 1);
    if (s.handle < 0) {
        derr_set(DE_OPEN);
        return false;
    }
    return true;
}

int tlclose() {
    tlstate& s = tl_state();
    if (s.handle >= 0) os_close(s.handle);
    s.handle = -1;
    s.path[0] = '\0';
    s.end = 0;
    return 0;
}
