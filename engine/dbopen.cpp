// dbopen - make a database current and open its transaction log.
#include "engine/internal.h"

#include <cstring>

int dbopen(const char* name) {
    namestate& s = name_state();
    const unsigned char* rec = dbfind(name);
    if (!rec) return -1;
    char log[DBREC_BYTES - DBREC_LOG + 1] = {};
    std::memcpy(log, rec + DBREC_LOG, DBREC_BYTES - DBREC_LOG);
    if (log[0] && !tlopen(log)) return -1;
    if (!name || !name[0] || !name_is(s.current + DBREC_NAME, name)) std::memcpy(s.current, rec, DBREC_BYTES);
    return 0;
}
