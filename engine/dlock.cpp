// dlock.cpp - the region-lock primitive beneath the index lock points.
//
// A byte-range lock of the index file (DosFileLocks on the handle the
// engine reads and writes the file through), so that two programs changing
// one index at the same time keep to the lock order of dxlock.cpp instead of
// reading each other's half-written nodes.  The answer is -1 only while
// another program (or another handle) holds an overlapping range: that is
// the one case worth waiting for.  Any other refusal (a file system without
// byte-range locks, a region the system cannot name) is taken as granted, so
// a tree walk never hangs on a lock that cannot exist.
//
// A region this very handle holds already (only a damaged tree leads a walk
// to a node it holds, through a child pointer that loops back) counts as
// granted too, or the walk would wait for itself.
//
// The end-of-file lock is 0 bytes, which no system lock can cover: node
// allocation is kept apart by the free-chain lock around it (dxio.cpp), and
// the end-of-file request is only counted and recorded.
//
// A handle that no longer reaches the file's server (DLOCK_LOST) is the one
// refusal that is neither waited for nor taken as granted: the locks this
// program holds may be another PC's now.
#include "engine/btree.h"

#include "platform/os2.h"

namespace {
long locks_seen = 0, unlocks_seen = 0;
dlock_call* trace = nullptr;
int trace_cap = 0;
int* trace_n = nullptr;

bool busy(uint16_t rc) { return rc == ERROR_LOCK_VIOLATION || rc == ERROR_SHARING_VIOLATION; }

}  // namespace

int dregion(oshandle h, int32_t offset, int32_t bytes, int op) {
    if (h < 0 || bytes <= 0 || offset < 0)
        return 0;
    FILELOCK range;
    range.lOffset = offset;
    range.lRange = bytes;
    HFILE fh = static_cast<HFILE>(h);
    if (op != DLOCK_LOCK) {
        DosFileLocks(fh, &range, nullptr);
        return 0;
    }
    uint16_t rc = DosFileLocks(fh, nullptr, &range);
    if (rc == ERROR_NETNAME_DELETED)
        return DLOCK_LOST;
    if (!busy(rc))
        return 0;
    // Held by this handle already: an unlock through it succeeds.
    if (DosFileLocks(fh, &range, nullptr) == NO_ERROR) {
        rc = DosFileLocks(fh, nullptr, &range);
        if (rc == ERROR_NETNAME_DELETED)
            return DLOCK_LOST;
        return busy(rc) ? -1 : 0;
    }
    return -1;
}

int dlock(oshandle h, int32_t offset, int32_t bytes, int op) {
    if (op == DLOCK_LOCK)
        locks_seen++;
    else
        unlocks_seen++;
    if (trace && *trace_n < trace_cap)
        trace[(*trace_n)++] = dlock_call{op, offset, bytes};
    return dregion(h, offset, bytes, op);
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
