// lockout.cpp - the repair's lock-out of a data directory.
//
// Of "QUORVEN.LOK" and "QRVFRUN.LOK" (their byte tables are in
// layer/lockfile_format.h) the repair reads the header, the names and open
// counts of the entries (to name the files open), writes the user count -1
// and back, sets the open counts to 0 when no program was attached (they
// are a dead program's), takes the header lock, tries the presence range
// and holds one presence byte, and tries PRUNDEX's run-lock byte.
//
// "QRVREPAR.LOK" (this module's own, in the data directory while a repair
// keeps the directory out): one line, "user count N" CR LF, the user count
// the repair found and writes back.
#include "tools/qrvcheck/lockout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/le.h"
#include "layer/lockfile_format.h"
#include "platform/os2.h"

namespace {

using namespace lockfile_format;
const char SAVED_COUNT_FILE[] = "QRVREPAR.LOK";

bool held_by_other(uint16_t rc) { return rc == ERROR_LOCK_VIOLATION || rc == ERROR_SHARING_VIOLATION; }

uint16_t try_range(HFILE h, int32_t at, int32_t bytes) {
    FILELOCK range;
    range.lOffset = at;
    range.lRange = bytes;
    return DosFileLocks(h, nullptr, &range);
}

void unlock_range(HFILE h, int32_t at, int32_t bytes) {
    FILELOCK range;
    range.lOffset = at;
    range.lRange = bytes;
    DosFileLocks(h, &range, nullptr);
}

// Waits for another program's brief hold, up to the lock-wait limit
// (qrv_lock_wait_ms) every program keeps to.
uint16_t wait_range(HFILE h, int32_t at, int32_t bytes) {
    qrv_lock_wait wait;
    uint16_t rc = try_range(h, at, bytes);
    while (held_by_other(rc) && qrv_lock_wait_again(&wait))
        rc = try_range(h, at, bytes);
    return rc;
}

bool read_at(HFILE h, void* buf, uint32_t n, int64_t at) {
    uint32_t done = 0;
    return DosReadAt(h, buf, n, at, &done) == NO_ERROR && done == n;
}

bool write_at(HFILE h, const void* buf, uint32_t n, int64_t at) {
    uint32_t done = 0;
    return DosWriteAt(h, buf, n, at, &done) == NO_ERROR && done == n;
}

uint16_t open_existing(const std::string& path, HFILE* h) {
    uint16_t action = 0;
    return DosOpen(path.c_str(), h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                   OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0);
}

bool missing(uint16_t rc) { return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

// True when a live PRUNDEX run holds the directory; *text is the run's
// line from the run-lock file.
bool prundex_runs(const std::string& dir, std::string* text) {
    HFILE h = 0;
    if (open_existing(dir + RUN_LOCK_NAME, &h) != NO_ERROR)
        return false;
    uint16_t rc = try_range(h, RUN_LOCK_AT, 1);
    if (rc == NO_ERROR)
        unlock_range(h, RUN_LOCK_AT, 1);
    bool runs = held_by_other(rc);
    if (runs) {
        char line[201] = {};
        uint32_t done = 0;
        if (DosReadAt(h, line, 200, 0, &done) != NO_ERROR)
            done = 0;
        line[done] = 0;
        *text = line;
        size_t end = text->find_first_of("\r\n");
        if (end != std::string::npos)
            text->resize(end);
    }
    DosClose(h);
    return runs;
}

// The count a killed repair found, from its QRVREPAR.LOK; false when there
// is none (or it does not read).
bool read_saved_count(const std::string& path, int16_t* count) {
    HFILE h = 0;
    if (open_existing(path, &h) != NO_ERROR)
        return false;
    char text[41] = {};
    uint32_t done = 0;
    bool ok = DosReadAt(h, text, 40, 0, &done) == NO_ERROR;
    DosClose(h);
    text[ok ? done : 0] = 0;
    int value = 0;
    if (!ok || std::sscanf(text, "user count %d", &value) != 1 || value < -32768 || value > 32767)
        return false;
    *count = static_cast<int16_t>(value);
    return true;
}

// Writes QRVREPAR.LOK whole and flushed, its name too.
bool write_saved_count(const std::string& path, int16_t count) {
    HFILE h = 0;
    uint16_t action = 0;
    if (DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) != NO_ERROR)
        return false;
    char text[40];
    int n = std::snprintf(text, sizeof text, "user count %d\r\n", count);
    bool ok = write_at(h, text, static_cast<uint32_t>(n), 0) && DosBufReset(h) == NO_ERROR;
    if (DosClose(h) != NO_ERROR)
        ok = false;
    return ok && qrv_sync_dir(path.c_str()) == NO_ERROR;
}

void let_go(repair_lock* lk) {
    if (lk->handle >= 0) {
        HFILE h = static_cast<HFILE>(lk->handle);
        if (lk->presence_at >= 0)
            unlock_range(h, lk->presence_at, 1);
        DosClose(h);
    }
    lk->handle = -1;
    lk->presence_at = -1;
    lk->marked = false;
}

}  // namespace

std::string directory_of(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

int repair_lock_out(const std::string& dir, repair_lock* lk, std::string* why) {
    *lk = repair_lock();
    lk->dir = dir;
    why->clear();
    HFILE h = 0;
    uint16_t rc = open_existing(dir + FILE_NAME, &h);
    if (rc != NO_ERROR && !missing(rc)) {
        *why = "cannot open " + dir + FILE_NAME + " to keep the programs out (error " + std::to_string(rc) + ")";
        return LOCKOUT_FAILED;
    }
    if (rc != NO_ERROR) {
        // No lock file: no program can register, nothing to keep out but a
        // PRUNDEX run.
        std::string run;
        if (prundex_runs(dir, &run)) {
            *why = "a PRUNDEX run holds it (" + run + ")";
            return LOCKOUT_RUN;
        }
        return LOCKOUT_HELD;
    }
    lk->handle = h;
    uint16_t header_lock = wait_range(h, 0, HEADER_BYTES);
    auto unlock_header = [&] {
        if (header_lock == NO_ERROR)
            unlock_range(h, 0, HEADER_BYTES);
    };
    unsigned char header[HEADER_BYTES] = {};
    if (!read_at(h, header, HEADER_BYTES, 0)) {
        // A header cut short: every program works without the file.
        unlock_header();
        let_go(lk);
        return LOCKOUT_HELD;
    }
    uint16_t probe = try_range(h, PRESENCE_AT, PRESENCE_BYTES);
    if (held_by_other(probe)) {
        std::string names = lock_file_open_names(h);
        *why = "a program is registered in " + dir + FILE_NAME + " (" +
               (names.empty() ? std::string("no file open yet") : "open: " + names) + ")";
        unlock_header();
        let_go(lk);
        return LOCKOUT_IN_USE;
    }
    if (probe == NO_ERROR) {
        unlock_range(h, PRESENCE_AT, PRESENCE_BYTES);
        lk->presence_at = lock_file_hold_presence(h);
        lk->nobody_attached = true;
    }
    // Asked with the presence byte held: a run that starts from now on finds
    // it and stops, one that started before holds its run lock.
    std::string run;
    if (prundex_runs(dir, &run)) {
        *why = "a PRUNDEX run holds it (" + run + ")";
        unlock_header();
        let_go(lk);
        return LOCKOUT_RUN;
    }
    int16_t count = le_get16(header + OFF_USERS);
    int16_t saved = count;
    const std::string saved_path = dir + SAVED_COUNT_FILE;
    // -1 with our file beside it: a repair was stopped while it kept the
    // directory out, and its file holds the count to put back.  -1 without
    // it stays -1 (a PRUNDEX run that was stopped keeps the product out until
    // its next run).
    const bool kept_before = count == -1 && read_saved_count(saved_path, &saved);
    if (count == -1 && !kept_before) {
        saved = -1;
        lk->out_before = true;
    }
    // A file kept before already holds the count: rewriting it could only
    // lose it.
    // The count is as it was, so the next repair does not read a file left
    // over here: it writes it anew.
    auto left_over = [&] {
        return DosDelete(saved_path.c_str(), 0) == NO_ERROR
                   ? std::string()
                   : "; " + saved_path + " is left over, the next repair replaces it";
    };
    if (!kept_before && !write_saved_count(saved_path, saved)) {
        *why = "cannot write " + saved_path + " (nothing was changed" + left_over() + ")";
        unlock_header();
        let_go(lk);
        return LOCKOUT_FAILED;
    }
    lk->saved_count = saved;
    if (count != -1) {
        unsigned char ff[2] = {0xff, 0xff};
        if (!write_at(h, ff, 2, OFF_USERS)) {
            // A failed write leaves the count as it was (two bytes are one
            // sector); should a part have gone, it is written back.
            unsigned char old[2] = {header[OFF_USERS], header[OFF_USERS + 1]};
            unsigned char now[2] = {0, 0};
            bool as_it_was = (read_at(h, now, 2, OFF_USERS) && now[0] == old[0] && now[1] == old[1]) || write_at(h, old, 2, OFF_USERS);
            *why = "cannot write the lock-out mark into " + dir + FILE_NAME +
                   (as_it_was ? " (nothing was changed" + left_over() + ")"
                              : " (its user count may be damaged: it was " + std::to_string(count) + ")");
            unlock_header();
            let_go(lk);
            return LOCKOUT_FAILED;
        }
    }
    lk->marked = true;
    unlock_header();
    return LOCKOUT_HELD;
}

namespace {

// With the directory still locked out and nobody attached: every open count
// above 0 back to 0 (a killed program's registrations), and the user count
// to write back 0. Says what was reset in lk->counts_reset.
void reset_dead_counts(repair_lock* lk) {
    struct walk {
        HFILE h;
        std::string files;
    } w{static_cast<HFILE>(lk->handle), ""};
    if (!lock_file_each_open(
            lk->handle,
            [](int e, const std::string& name, int count, void* user) {
                walk* w = static_cast<walk*>(user);
                const unsigned char zero = 0;
                if (write_at(w->h, &zero, 1, entry_at(e) + OFF_COUNT))
                    w->files += (w->files.empty() ? "" : ", ") + name + " " + std::to_string(count);
            },
            &w))
        return;
    const std::string& files = w.files;
    if (lk->saved_count > 0 || !files.empty())
        lk->counts_reset = "user count " + std::to_string(lk->saved_count) +
                           (files.empty() ? std::string() : ", open counts " + files);
    lk->saved_count = 0;
}

}  // namespace

bool repair_let_in(repair_lock* lk, std::string* why) {
    why->clear();
    lk->counts_reset.clear();
    if (lk->handle < 0)
        return true;
    HFILE h = static_cast<HFILE>(lk->handle);
    bool ok = true;
    if (lk->marked) {
        uint16_t header_lock = wait_range(h, 0, HEADER_BYTES);
        if (lk->nobody_attached && lk->saved_count != -1)
            reset_dead_counts(lk);
        unsigned char count[2] = {static_cast<unsigned char>(lk->saved_count & 0xff),
                                  static_cast<unsigned char>((lk->saved_count >> 8) & 0xff)};
        if (lk->saved_count != -1 && !write_at(h, count, 2, OFF_USERS)) {
            *why = "cannot write the user count back into " + lk->dir + FILE_NAME +
                   ": the programs stay locked out until the next repair of the directory puts back the count "
                   "kept in " + lk->dir + SAVED_COUNT_FILE;
            ok = false;
        }
        // Left behind when it cannot be removed: the count is back, so the
        // next repair does not read the file, and replaces it.
        const std::string saved_path = lk->dir + SAVED_COUNT_FILE;
        if (ok && DosDelete(saved_path.c_str(), 0) != NO_ERROR) {
            *why = "cannot remove " + saved_path + " (the programs are let in again; the next repair of the "
                   "directory removes it)";
            ok = false;
        }
        if (header_lock == NO_ERROR)
            unlock_range(h, 0, HEADER_BYTES);
    }
    let_go(lk);
    return ok;
}
