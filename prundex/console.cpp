// The console: one progress line that every message overwrites, plain
// printed lines, and keys without echo.
//
// Two forms.  On a terminal every message is "\r" text "\r" on one line, the
// per-record lines among them (redrawn at most 20 times a second when the
// output really is a terminal).  In a log or a pipe every message is a line
// of its own ended by a line feed, with the same text, and the per-record
// lines are left out: the summary at the end counts them.  QRV_CONSOLE=
// terminal or QRV_CONSOLE=log forces a form, so a test needs no terminal.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host_console.h"
#include "prundex/prundex.h"

namespace prundex {

namespace {

console_form g_form = FORM_TERMINAL;
bool g_real_terminal = false;
// Monotonic time of the last per-record line written, in milliseconds.
int64_t g_item_shown_ms = -1;
constexpr int64_t ITEM_REDRAW_MS = 50;
// Standard output failed a write.
bool g_output_lost = false;

}  // namespace

int console_start(std::string *why)
{
    g_real_terminal = qrv_stdout_is_terminal();
    g_item_shown_ms = -1;
    g_output_lost = false;
    // A mistyped setting would otherwise quietly leave the summary out of
    // the diagnostics file a script reads.
    const char *summary = getenv("QRV_PRUNDEX_SUMMARY");
    if (summary && *summary && strcmp(summary, "diag") != 0) {
        g_form = g_real_terminal ? FORM_TERMINAL : FORM_LOG;
        *why = std::string("QRV_PRUNDEX_SUMMARY must be diag, not \"") + summary + "\".";
        return -1;
    }
    const char *forced = getenv("QRV_CONSOLE");
    if (!forced || !*forced) {
        g_form = g_real_terminal ? FORM_TERMINAL : FORM_LOG;
        return 0;
    }
    if (strcmp(forced, "terminal") == 0) {
        g_form = FORM_TERMINAL;
    } else if (strcmp(forced, "log") == 0) {
        g_form = FORM_LOG;
    } else {
        g_form = g_real_terminal ? FORM_TERMINAL : FORM_LOG;
        *why = std::string("QRV_CONSOLE must be terminal or log, not \"") + forced + "\".";
        return -1;
    }
    return 0;
}

console_form con_form()
{
    return g_form;
}

void con_print(const std::string &text)
{
    // Once the output cannot be written (the reader of a pipe has gone, the
    // terminal was closed, the log's disk is full), the run stops at its
    // next stopping point as after a signal, and writes there no more.
    if (g_output_lost || text.empty())
        return;
    uint32_t done = 0;
    if (DosWrite(1, text.data(), static_cast<uint32_t>(text.size()), &done) != NO_ERROR || done != text.size()) {
        g_output_lost = true;
        qrv_request_stop(SIGPIPE);
    }
}

std::string stop_cause()
{
    if (qrv_stop_signal() == SIGPIPE)
        return "because its output could not be written";
    return "by signal " + std::to_string(qrv_stop_signal());
}

void err_print(const std::string &text)
{
    uint32_t done = 0;
    DosWrite(2, text.data(), static_cast<uint32_t>(text.size()), &done);
}

void con_print_both(const std::string &text)
{
    bool lost_before = g_output_lost;
    con_print(text);
    if (!qrv_stderr_is_stdout() || lost_before || g_output_lost)
        err_print(text);
}

void show_progress(const std::string &text)
{
    if (g_form == FORM_LOG) {
        // The empty text only clears the line of a terminal.
        if (!text.empty())
            con_print(text + "\n");
        R.last_line = text;
        return;
    }
    std::string s = "\r" + text;
    if (R.last_line.size() > text.size())
        s.append(R.last_line.size() - text.size(), ' ');
    s += '\r';
    con_print(s);
    R.last_line = text;
}

// Whether a per-record line is shown now: never in a log, and on a real
// terminal at most every ITEM_REDRAW_MS (thousands of records a second would
// keep it busy redrawing one line nobody can read).
static bool item_line_due()
{
    if (g_form == FORM_LOG)
        return false;
    if (g_real_terminal) {
        int64_t now = qrv_monotonic_ms();
        if (g_item_shown_ms >= 0 && now - g_item_shown_ms < ITEM_REDRAW_MS)
            return false;
        g_item_shown_ms = now;
    }
    return true;
}

void show_item(const std::string &text)
{
    if (item_line_due())
        show_progress(text);
}

void show_item_raw(const std::string &text)
{
    if (item_line_due())
        con_print(text);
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
