// dxlock.cpp - lock points of the index file and the held-lock list.
//
// Regions: the root-table entry of the current index (4 bytes at index *
// 4), a node (512 bytes at block * 512), the end of the file (0 bytes while
// a node is appended).  Insert and remove remember what they hold, in the
// order taken, and release it all once a node on the way down cannot split
// or underflow.
#include "engine/btree.h"
#include "platform/os2.h"

namespace {

int32_t held[IX_HELD_MAX];
int nheld = 0;
// Waits that gave up, all told, and their number when the current find
// began: a find that misses because of one says so instead of "not found".
long waits_given_up = 0;
long waits_at_begin = 0;
uint64_t reads_failed_at_begin = 0;

// Waits while another program holds the region.  Its holder is a tree walk
// that ends by itself (or its program's end frees the lock); after the first
// few tries the wait pauses instead of spinning, and it gives up after the
// lock-wait limit (qrv_lock_wait_ms): a holder that never lets go (a program
// stopped in a debugger, a PC whose network link went down) must not stop
// this program for ever.  false then: the region is not held.  A handle
// that no longer reaches the server (DLOCK_LOST) gives up at once.
bool region(dbfile* db, int32_t offset, int32_t bytes, int op) {
    // No other program opens a private handle's files: nothing to keep out.
    if (db->cache)
        return true;
    qrv_lock_wait wait;
    int answer;
    while ((answer = dlock(db->indexh, offset, bytes, op)) == -1)
        if (!qrv_lock_wait_again(&wait))
            break;
    if (answer == 0)
        return true;
    waits_given_up++;
    return false;
}

// Block numbers come from the file; a damaged one must not overflow.
int32_t node_offset(int32_t block) {
    return static_cast<int32_t>(static_cast<int64_t>(block) * NODE_BYTES);
}

}  // namespace

bool xlock_root(dbfile* db) { return region(db, db->curindex * 4, 4, DLOCK_LOCK); }
void xunlock_root(dbfile* db) { region(db, db->curindex * 4, 4, DLOCK_UNLOCK); }
bool xlock_node(dbfile* db, int32_t block) { return region(db, node_offset(block), NODE_BYTES, DLOCK_LOCK); }
void xunlock_node(dbfile* db, int32_t block) { region(db, node_offset(block), NODE_BYTES, DLOCK_UNLOCK); }
void xlock_end(dbfile* db) { region(db, DLOCK_AT_END, 0, DLOCK_LOCK); }
void xunlock_end(dbfile* db) { region(db, DLOCK_AT_END, 0, DLOCK_UNLOCK); }

// No slot lives at DATA_CHOICE_BYTE (a data file stays below 2 GB), so the
// byte is a pure lock: readers never wait for it.
bool xlock_slots(dbfile* db) {
    if (db->cache)
        return true;
    qrv_lock_wait wait;
    int answer;
    while ((answer = dregion(db->datah, DATA_CHOICE_BYTE, 1, DLOCK_LOCK)) == -1)
        if (!qrv_lock_wait_again(&wait))
            break;
    if (answer == 0)
        return true;
    waits_given_up++;
    return false;
}

void xwaits_begin() {
    waits_at_begin = waits_given_up;
    reads_failed_at_begin = os_read_failures();
}
bool xwaits_gave_up() { return waits_given_up != waits_at_begin; }
int xwalk_miss(int miss) {
    if (xwaits_gave_up())
        return DE_LOCKWAIT;
    if (os_read_failures() != reads_failed_at_begin)
        return DE_SHORTIO;
    return miss;
}
void xunlock_slots(dbfile* db) {
    if (db->cache)
        return;
    dregion(db->datah, DATA_CHOICE_BYTE, 1, DLOCK_UNLOCK);
}

bool slots_settled(dbfile* db) {
    if (db->cache || !xlock_slots(db))
        return false;
    xunlock_slots(db);
    return true;
}

void xremember(int32_t what) {
    // A 36th lock is held but not recorded; the walk that took it unlocks
    // nothing it cannot name.
    if (nheld < IX_HELD_MAX)
        held[nheld++] = what;
}

void xrelease_all(dbfile* db) {
    for (int i = 0; i < nheld; i++) {
        if (held[i] == -1)
            xunlock_root(db);
        else
            xunlock_node(db, held[i]);
    }
    nheld = 0;
}

int xheld_count() { return nheld; }
