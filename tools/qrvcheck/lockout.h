// lockout.h - keeping every other program out of a data directory while
// qrvcheck --repair changes its files.
//
// The repair may only run while no program is registered in the
// directory's QUORVEN.LOK and no PRUNDEX run holds it; for its length it
// keeps them out the way PRUNDEX does (the user count set to -1, which the
// layer refuses to register under) and holds one presence byte, so that a
// PRUNDEX run or another repair that starts meanwhile sees a live program
// and stops.  The user count the repair found is kept in QRVREPAR.LOK
// beside the lock file until it is written back, so that the next repair
// puts back the count a killed one found, not the -1 it left.
#ifndef QRV_TOOLS_QRVCHECK_LOCKOUT_H
#define QRV_TOOLS_QRVCHECK_LOCKOUT_H

#include <cstdint>
#include <string>

// Answers of repair_lock_out.
enum {
    LOCKOUT_HELD = 0,     // the directory is locked out (or has no usable lock file)
    LOCKOUT_IN_USE = 1,   // a live program is registered: nothing was changed
    LOCKOUT_RUN = 2,      // a PRUNDEX run holds the directory: nothing was changed
    LOCKOUT_FAILED = 3    // the lock-out could not be written: nothing is kept out
};

struct repair_lock {
    std::string dir;              // directory prefix: "" or ending in "\" "/" or ":"
    int handle = -1;              // QUORVEN.LOK, or -1: no lock file to keep
    int32_t presence_at = -1;     // the presence byte held, or -1
    int16_t saved_count = 0;      // the user count to write back
    bool marked = false;          // the user count is -1 by this lock-out
    bool out_before = false;      // it was -1 already, not by a repair (a stopped PRUNDEX run)
    bool nobody_attached = false; // no presence byte was held: every count is a dead program's
    std::string counts_reset;     // set by repair_let_in: the counts it reset, for the report
};

// The directory prefix of a database file's path (everything up to its last
// "\", "/" or drive colon), or "" for a bare name.
std::string directory_of(const std::string& path);

// Locks directory prefix dir out for a repair.  LOCKOUT_HELD: *lk holds the
// lock-out until repair_let_in.  Otherwise *why says what holds the
// directory or what failed, and nothing is held.
int repair_lock_out(const std::string& dir, repair_lock* lk, std::string* why);

// Writes the saved user count back, removes QRVREPAR.LOK and lets every
// lock go.  When no program was attached at the lock-out (no presence byte
// held), the counts in the file are all left by programs that were killed
// (or lost their drive): the user count and every open count go back to 0
// instead, and lk->counts_reset says what they were.  true, or false with *why (the directory then stays locked out
// until the next repair of it puts the count back).
bool repair_let_in(repair_lock* lk, std::string* why);

#endif
