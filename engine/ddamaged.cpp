// ddamaged - whether a failed change of this handle was left half done.
#include "engine/internal.h"

int ddamaged(const dbfile* db) {
    for (const dbfile* h = dhead(); h != nullptr; h = h->next)
        if (h == db) return db->damaged ? 1 : 0;
    return 0;
}
