// Locking the product out of the data directory for the length of a run.
//
// Of "QUORVEN.LOK" (its byte table is in layer/lockfile_format.h) the
// lock-out reads the names and open counts of the entries, to name the files
// that live programs hold, and writes the user count -1, which keeps the
// product out; the reset at the end writes the user count 0 and clears every
// entry's open count, exclusive and write bytes (the ticket counters are left
// alone).  The file is never created; a missing lock file leaves nothing to
// do.  Of the byte-range locks it takes the header lock, as every attaching
// program does, and tries the presence range.
//
// The open counts alone cannot tell a program that has files open from one
// that was killed with files open: its count stays in the file. Its presence
// byte goes with it, so the lock-out tries the whole presence range, under
// the header lock so that no program attaches in between: held by someone,
// a live program has the directory and the run does not start; free, any
// count left is stale, and the run's reset clears it.
#include "layer/lockfile_format.h"
#include "prundex/prundex.h"

namespace prundex {

using namespace lockfile_format;

static bool held_by_other(uint16_t rc)
{
    return rc == ERROR_LOCK_VIOLATION || rc == ERROR_SHARING_VIOLATION;
}

// Locks a range, waiting for another program's hold to end up to the lock-wait
// limit (qrv_lock_wait_ms) every program keeps to. NO_ERROR, or the last answer.
static uint16_t wait_range(HFILE h, int32_t at, int32_t bytes)
{
    FILELOCK range;
    range.lOffset = at;
    range.lRange = bytes;
    qrv_lock_wait wait;
    uint16_t rc = DosFileLocks(h, nullptr, &range);
    while (held_by_other(rc) && qrv_lock_wait_again(&wait))
        rc = DosFileLocks(h, nullptr, &range);
    return rc;
}

static void unlock_range(HFILE h, int32_t at, int32_t bytes)
{
    FILELOCK range;
    range.lOffset = at;
    range.lRange = bytes;
    DosFileLocks(h, &range, nullptr);
}

static bool g_locked_out = false;

bool lock_out_holds()
{
    return g_locked_out;
}

int lock_out_start(const std::string &arg1, std::string *in_use)
{
    in_use->clear();
    g_locked_out = false;
    pfile f;
    if (pf_open_update(&f, lock_file_path(arg1)) != 0)
        return 0;
    uint16_t header = wait_range(f.handle, 0, HEADER_BYTES);
    FILELOCK presence;
    presence.lOffset = PRESENCE_AT;
    presence.lRange = PRESENCE_BYTES;
    uint16_t probe = DosFileLocks(f.handle, nullptr, &presence);
    if (held_by_other(probe)) {
        std::string names = lock_file_open_names(f.handle);
        *in_use = names.empty() ? "no file open yet" : names;
        if (header == NO_ERROR)
            unlock_range(f.handle, 0, HEADER_BYTES);
        pf_close(&f);
        return -1;
    }
    if (probe == NO_ERROR)
        unlock_range(f.handle, PRESENCE_AT, PRESENCE_BYTES);
    unsigned char ff[2] = {0xff, 0xff};
    // Out for sure only when no one was attached (the presence range was
    // free), the mark is written and the header lock kept others out
    // meanwhile.
    bool marked = pf_write_at(&f, ff, 2, OFF_USERS) == 0;
    g_locked_out = marked && probe == NO_ERROR && header == NO_ERROR;
    if (header == NO_ERROR)
        unlock_range(f.handle, 0, HEADER_BYTES);
    pf_close(&f);
    // Without the mark the product could open the files the run replaces.
    return marked ? 0 : -2;
}

int lock_reset_end(const std::string &arg1)
{
    g_locked_out = false;
    pfile f;
    if (pf_open_update(&f, lock_file_path(arg1)) != 0)
        return 0;
    unsigned char n_bytes[2] = {0, 0};
    int n = 0;
    if (pf_read_at(&f, n_bytes, 2, 0) == 0)
        n = le_get16(n_bytes);
    unsigned char zero[2] = {0, 0};
    int failed = pf_write_at(&f, zero, 2, OFF_USERS) != 0;
    int64_t size = -1;
    if (DosQFileSize(f.handle, &size) != NO_ERROR)
        size = 0;
    for (int e = n - 1; e >= 0; --e) {
        int64_t at = entry_at(e) + OFF_COUNT;
        // A count larger than the file is bad input: touch only entries
        // that exist, never grow the file.
        if (at + 3 > size)
            continue;
        unsigned char z3[3] = {0, 0, 0};
        failed |= pf_write_at(&f, z3, 3, at) != 0;
    }
    pf_close(&f);
    return failed ? -1 : 0;
}

}  // namespace prundex
