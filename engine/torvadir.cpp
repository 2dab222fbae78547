// torvadir - the library's home directory, where the engine keeps its own
// databases ("dbase/dbase", "dbase/lfile").
#include "engine/internal.h"

#include <cstdlib>
#include <cstring>

namespace {
namestate state;
const char DEFAULT_HOME[] = "/torva/lib";
}

namestate& name_state() { return state; }

void naming_reset() { state = namestate{}; }

bool name_is(const unsigned char* field, const char* text) {
    size_t n = std::strlen(text);
    if (n > DBREC_NAME_BYTES) return false;
    if (std::memcmp(field, text, n) != 0) return false;
    return n == DBREC_NAME_BYTES || field[n] == '\0';
}

void name_put(unsigned char* field, const char* text, int width) {
    size_t n = strnlen(text, static_cast<size_t>(width));
    std::memcpy(field, text, n);
}

const char* torvadir(const char* sub) {
    if (!state.home_read) {
        // Read once: a program sees one home for the whole run.
        state.home_read = true;
        const char* env = std::getenv("TORVA");
        const char* home = env && env[0] ? env : DEFAULT_HOME;
        if (std::strlen(home) < sizeof state.home)
            std::strcpy(state.home, home);
        else
            state.home[0] = '\0';  // too long to use: nothing under it is found
    }
    if (!state.home[0]) return nullptr;
    if (!sub || !sub[0]) return state.home;
    size_t hl = std::strlen(state.home);
    bool slash = state.home[hl - 1] != '/' && sub[0] != '/';
    if (hl + (slash ? 1 : 0) + std::strlen(sub) >= sizeof state.joined) return nullptr;
    std::strcpy(state.joined, state.home);
    if (slash) std::strcat(state.joined, "/");
    std::strcat(state.joined, sub);
    return state.joined;
}
