// tlimage - write one image of a record to the transaction log.
//
// Log file, little-endian, append-only:
//
//   offset 0   16-bit 2248, 16-bit 300       file header, written when the
//                                            log is empty at its first use
//   then items: 16-bit length n (>= 0), n bytes
//
//   operation record  one 8-byte item:
//                       0  8-bit   operation: 3 delete, 8 close, 13 insert,
//                                  23 update, 14 run start
//                       1  8-bit   0
//                       2  32-bit  time of writing, seconds since 1970
//                       6  16-bit  0
//   run header        once per run, before the first operation record:
//                     operation record 14; an item of 24 zero bytes; an item
//                     with the user name given to dlon, no NUL (may be empty)
//   image             operation record; one 10-byte item:
//                       0  8-bit   5 before-image, 6 after-image, 2 close
//                       1  8-bit   0
//                       2  16-bit  handle identifier (one per open handle)
//                       4  16-bit  0
//                       6  32-bit  record number (0 for close)
//                     then an item with the record's user data (slot length
//                     - data offset bytes), or an empty item for close
//
// Nothing in the engine reads the log back.
#include "engine/internal.h"

namespace {
enum { TL_IMAGE_BYTES = 10 };
}

bool tlimage(dbfile* db, int type, int op) {
    if (!dvalid(db, VC_NONE)) return false;
    tlstate& s = tl_state();
    if (!s.on || !db->logflag) return true;
    if (!tlsize()) return false;
    bool ok = tlhead(op);
    if (ok) {
        unsigned char img[TL_IMAGE_BYTES] = {};
        img[0] = static_cast<unsigned char>(type);
        le_put16(img + 2, db->logid);
        le_put32(img + 6, type == TL_CLOSE ? 0 : db->pos);
        ok = tl_item(img, TL_IMAGE_BYTES);
        if (ok) {
            if (type == TL_CLOSE)
                ok = tl_item(nullptr, 0);
            else
                ok = tl_item(db->rec + db->dataoff, db->slotlen - db->dataoff);
        }
        if (!ok) derr_set(DE_LOGWRITE);
    }
    if (!tllock()) ok = false;
    return ok;
}
