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
dlock_call* trace = nullptr;
int trace_cap = 0;
int* trace_n = nullptr;
}  // namespace

int dlock(oshandle h, int32_t offset, int32_t bytes, int op) {
    (void)h;
    if (op == DLOCK_LOCK)
        locks_seen++;
    else
        unlocks_seen++;
    if (trace && *trace_n < trace_cap)
        trace[(*trace_n)++] = dlock_call{op, offset, bytes};
    return 0;
}

void dlock_record(dlock_call* calls, int capacity, int* count) {
    trace = count ? calls : nullptr;
    trace_cap = capacity;
    trace_n = count;
    if (count)
        *count = 0;
}

void dlock_counts(long* locks, long* unlocks) {
    *locks = locks_seen;
    *unlocks = unlocks_seen;
}
