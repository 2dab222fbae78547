// repair.h - qrvcheck --repair: puts a database file's index file and
// deleted-slot chain back in agreement with its slots.
//
// What a failed change can leave when its rollback cannot write (a disk
// that fails for good in the middle of an insert, update or delete): index
// entries missing, left over for a slot that is no longer active, or with
// another key than their record; an index file cut short or with lost
// blocks; a deleted slot that is not on the chain, or a chain that runs into
// an active slot.  The slots themselves are the truth: an active slot is a
// record, and everything else is made from them.
//
//   - The index file is rebuilt whole by the engine (ix_rebuild: every
//     index, the engine's keys and inserts) into FILE.ri, flushed, checked,
//     and renamed over FILE.i in one step: a crash or a failed write leaves
//     the old FILE.i.  A FILE.ri left over is replaced by the next repair.
//   - The chain is mended by the engine (dmendchain): it keeps its sound
//     beginning; the deleted slots not on it are linked one to the next
//     (ascending) while no link reaches them, then joined to it by one write
//     of the last sound link (or of the header slot), so that a failed write
//     leaves the chain as it was.
//
// What the slots cannot decide is reported and left alone: a damaged
// dictionary, a missing or unreadable data file, a slot cut short or with
// a status byte that is neither active, deleted nor never used, and a hashed
// record that probing does not reach.
//
// The caller keeps every other program out of the directory meanwhile
// (lockout.h).
#ifndef QRV_TOOLS_QRVCHECK_REPAIR_H
#define QRV_TOOLS_QRVCHECK_REPAIR_H

#include <string>
#include <vector>

enum {
    REPAIR_SOUND = 0,    // nothing was wrong; nothing was written
    REPAIR_DONE = 1,     // repaired, and the check now finds nothing
    REPAIR_REFUSED = 2,  // cannot be repaired from the slots; nothing was written
    REPAIR_FAILED = 3    // a step failed (a write, a rename) or problems remain
};

struct repair_result {
    int outcome = REPAIR_SOUND;
    int problems = 0;                    // the check's count before the repair
    std::vector<std::string> found;      // its lines (the count of a kind beyond ten in one)
    std::vector<std::string> remaining;  // its findings after a repair that did not make the file sound
    std::string done;                    // what was changed, e.g. "index file rebuilt (20 records)"
    std::string why;                     // REPAIR_REFUSED / REPAIR_FAILED: the reason, and what was left
};

// Repairs the database file named by its data file's path.
void qrv_repair(const std::string& name, repair_result* out);

#endif
