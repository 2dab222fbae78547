// dblist - choose the fields that make up the caller's record buffer.
#include "engine/internal.h"

#include <cstdlib>

int32_t dblist(const char* const* names, dbfile* db) {
    if (!dvalid(db, VC_NONE)) return -1;
    if (!db->dict) {
        derr_set(DE_NODICT);
        return -1;
    }
    std::free(db->flist);
    db->flist = nullptr;
    db->nflist = 0;
    size_t n = 0;
    while (names && names[n] && names[n][0]) n++;
    // No names: the caller's buffer is the whole user data again, so the
    // length answered must be that of the user data.
    if (n == 0) return db->slotlen - db->dataoff;
    fieldent* list = static_cast<fieldent*>(std::calloc(n + 1, sizeof(fieldent)));
    if (!list) {
        derr_set(DE_LISTMEM);
        return -1;
    }
    db->flist = list;
    int32_t end = 0;
    for (size_t i = 0; i < n; i++) {
        const dtfield* f = dtfind(db->dict, names[i]);
        if (!f) {
            derr_set(DE_NOFIELD);
            return -1;
        }
        int32_t at = dalign(end, f->type, f->elemlen);
        list[i].length = f->length;
        list[i].recoff = static_cast<int16_t>(f->offset + db->dataoff);
        list[i].bufoff = at;
        list[i].type = f->type;
        db->nflist = static_cast<int32_t>(i + 1);
        end = at + f->length;
    }
    return end;
}
