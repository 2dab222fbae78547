// Terminal or log, the stop signals and the free space of a directory (see
// host_console.h).
#include "platform/host_console.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/internal.h"

namespace qrv_platform {
// Set by kbd.cpp while a prompt holds the terminal raw.
extern volatile sig_atomic_t g_term_raw;
extern struct termios g_term_saved;
extern int g_term_fd;
}  // namespace qrv_platform

namespace {

volatile sig_atomic_t g_stop_signal = 0;
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop_signal(int sig)
{
    qrv_restore_terminal();
    // Asked again (the shell's hang-up and the kernel's, or Ctrl+C pressed
    // twice): the first request is being carried out, and ending now would
    // leave half of what it puts right.
    if (g_stop_signal == 0)
        g_stop_signal = sig;
}

}  // namespace

bool qrv_stdout_is_terminal()
{
    return isatty(1) == 1;
}

bool qrv_stderr_is_stdout()
{
    struct stat a, b;
    if (fstat(1, &a) != 0 || fstat(2, &b) != 0)
        return false;
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return false;
    // Two terminals are one device; two opens of one log file are not one
    // open file, but their lines would interleave all the same.
    return true;
}

void qrv_catch_stop_signals()
{
    g_stop_signal = 0;
    for (int sig : kStopSignals) {
        struct sigaction sa = {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        // Reads and writes of files go on; the key read polls, and poll is
        // never restarted, so a prompt still sees the signal.
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

void qrv_request_stop(int sig)
{
    if (g_stop_signal == 0)
        g_stop_signal = sig;
}

int qrv_stop_signal()
{
    return g_stop_signal;
}

void qrv_release_stop_signals()
{
    for (int sig : kStopSignals)
        signal(sig, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    g_stop_signal = 0;
}

void qrv_restore_terminal()
{
    using namespace qrv_platform;
    if (g_term_raw) {
        tcsetattr(g_term_fd, TCSANOW, &g_term_saved);
        g_term_raw = 0;
    }
}

int64_t qrv_monotonic_ms()
{
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

uint16_t qrv_dir_free_space(const char* dos_dir, int64_t* bytes)
{
    using namespace qrv_platform;
    uint16_t rc = fault_enter(QRV_OP_QFSINFO, dos_dir, nullptr);
    if (rc != NO_ERROR)
        return rc;
    Resolved where;
    rc = resolve_path(dos_dir && dos_dir[0] ? dos_dir : ".", false, &where);
    if (rc != NO_ERROR)
        return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
    struct statvfs vs;
    if (statvfs(where.host.c_str(), &vs) != 0)
        return ERROR_PATH_NOT_FOUND;
    uint64_t frsize = vs.f_frsize != 0 ? vs.f_frsize : vs.f_bsize;
    FsAllocation a = fs_allocation(frsize, vs.f_blocks, vs.f_bavail, fault_disk_left());
    *bytes = static_cast<int64_t>(a.bytes_per_sector) * a.sectors_per_unit * a.units_available;
    return NO_ERROR;
}
