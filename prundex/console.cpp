// The console: one progress line that every message overwrites, plain
// printed lines, and keys without echo.
#include "prundex/prundex.h"

namespace prundex {

void con_print(const std::string &text)
{
    uint32_t done = 0;
    DosWrite(1, text.data(), static_cast<uint32_t>(text.size()), &done);
}

void show_progress(const std::string &text)
{
    std::string s = "\r" + text;
    if (R.last_line.size() > text.size())
        s.append(R.last_line.size() - text.size(), ' ');
    s += '\r';
    con_print(s);
    R.last_line = text;
}

int read_key()
{
    KBDKEYINFO key;
    // Any failure, the end of piped input among them, must end a prompt
    // rather than spin on it.
    if (KbdCharIn(&key, IO_WAIT, 0) != NO_ERROR)
        return -1;
    return key.chChar;
}

void wait_for_space()
{
    for (;;) {
        int k = read_key();
        if (k == ' ' || k < 0)
            return;
    }
}

}  // namespace prundex
