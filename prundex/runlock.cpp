// One PRUNDEX run at a time per data directory.
//
// "QRVFRUN.LOK" in the data directory stays there between runs.  A run holds
// a byte-range lock on it for its whole length; the lock ends with the
// process, also when it is killed, so the leftovers of a dead run are still
// recovered by the next one, while a live run's files are never taken for
// leftovers.  The locked byte lies past the text, which only names the run
// (the file's byte table is in layer/lockfile_format.h, since the repair
// tries the same byte).
#include <cstdio>

#include "layer/lockfile_format.h"
#include "prundex/prundex.h"

namespace prundex {

using lockfile_format::RUN_LOCK_AT;
using lockfile_format::RUN_LOCK_NAME;

static pfile run_lock_file;

static std::string run_text(int argc, const char *const *argv)
{
    DATETIME now;
    DosGetDateTime(&now);
    char stamp[40];
    snprintf(stamp, sizeof stamp, "%02u/%02u/%04u %02u:%02u:%02u", now.month, now.day, now.year, now.hours,
             now.minutes, now.seconds);
    std::string text = std::string(stamp) + " prundex";
    for (int n = 1; n < argc; ++n)
        text += std::string(" ") + (argv[n] ? argv[n] : "");
    if (text.size() > 200)
        text.resize(200);
    return text;
}

int take_run_lock(const std::string &dir, int argc, const char *const *argv, std::string *holder)
{
    holder->clear();
    std::string path = dir + RUN_LOCK_NAME;
    if (pf_open_append(&run_lock_file, path) != 0)
        return 0;  // nowhere to put it (no data directory): nothing to guard
    FILELOCK lock;
    lock.lOffset = RUN_LOCK_AT;
    lock.lRange = 1;
    uint16_t rc = DosFileLocks(run_lock_file.handle, nullptr, &lock);
    if (rc == ERROR_LOCK_VIOLATION) {
        char text[201] = {};
        int64_t size = 0;
        if (DosQFileSize(run_lock_file.handle, &size) != NO_ERROR || size < 0)
            size = 0;
        if (pf_read_at(&run_lock_file, text, static_cast<size_t>(size < 200 ? size : 200), 0) != 0)
            text[0] = 0;
        std::string t(text);
        size_t end = t.find_first_of("\r\n");
        if (end != std::string::npos)
            t.resize(end);
        *holder = t.empty() ? "(unnamed)" : t;
        pf_close(&run_lock_file);
        return -1;
    }
    if (rc != NO_ERROR)
        return 0;  // a host without byte-range locks: run unguarded, as before
    DosNewSize(run_lock_file.handle, 0);
    std::string t = run_text(argc, argv) + "\r\n";
    pf_write_at(&run_lock_file, t.data(), t.size(), 0);
    return 0;
}

void release_run_lock()
{
    pf_close(&run_lock_file);
}

}  // namespace prundex
