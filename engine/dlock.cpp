// dlock.cpp - the region-lock primitive beneath the index lock points.
//
// The record access layer keeps users apart with its item locks, so here
// every request is granted at once and no operating-system lock is taken.
// A real byte-range lock (DosFileLocks on h over offset..offset+bytes) would
// go in this one function: the lock points of dxlock.cpp already name the
// region and retry while the answer is -1.  The region comes as an offset
// rather than "the file's current position" so that a granted lock costs
// no seek.
#include "engine/btree.h"

namespace {
long locks_seen = 0, unlocks_seen = 0;
}  // namespace

int dlock(oshandle h, int32_t offset, int32_t bytes, int op) {
    (void)h;
    (void)offset;
    (void)bytes;
    if (op == DLOCK_LOCK)
        locks_seen++;
    else
        unlocks_seen++;
    return 0;
}

void dlock_counts(long* locks, long* unlocks) {
    *locks = locks_seen;
    *unlocks = unlocks_seen;
}
