// dfindn - next active record in physical order.
//
// Each try costs one size query (records appended by others become
// visible) and one positioned read; deleted, never-used and partial slots
// are stepped over; a slot past the end of the file ends the scan.  A slot
// the operating system refused to read ends it with 1018, never with 1011:
// a caller that copies or archives the records in this order must not take
// a bad sector for the end of the file.
#include "engine/internal.h"

int32_t dfindn(void* buffer, dbfile* db) {
    if (!dvalid(db, VC_READ)) return -1;
    if (db->pos < 0) {
        derr_set(DE_NOPOS);
        db->pos = -1;
        return -1;
    }
    int64_t p = db->pos;
    if (db->current) p++;
    db->current = 0;
    for (;;) {
        read_watch io;
        int32_t n = nrec_of(db);
        if (n < 0 || io.failed()) {
            derr_set(DE_SHORTIO);
            db->pos = -1;
            return -1;
        }
        if (p > n) break;
        if (read_record(db, buffer, static_cast<int32_t>(p)) == p) {
            derr_clear();
            return static_cast<int32_t>(p);
        }
        if (io.failed()) {
            derr_set(DE_SHORTIO);
            db->pos = -1;
            return -1;
        }
        // A slot past the end of the file: every later one is too.  A hashed
        // file's table may be far larger than the file written so far, and
        // walking it slot by slot would take hours for nothing.
        if (derr_pending() == DE_RANGE) break;
        p++;
    }
    derr_set(DE_EOF);
    db->pos = -1;
    return -1;
}
