// dopen - open a database file: dictionary, key tables, index and data
// file, and the program's list of open handles.
//
// A new index file is exactly two 512-byte blocks of zeros: an empty root
// table (block 0) and the unused block 1.  The node layout belongs to dxio.
#include "engine/dcache.h"
#include "engine/internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

dbfile* handles = nullptr;  // newest first
int16_t next_logid = 0;     // identifies a handle's images in the log

// Fills one row per index, 0 for the primary key up to nindex, from the dictionary's field
// numbers. A number of zero or less ends a row, and the part of length 0 left there is where
// keylen_of and key_take stop. On failure the partly built table stays in the handle for dfree to
// delete.
bool build_keytables(dbfile* db) {
    db->parts = new (std::nothrow) keytable[db->nindex + 1];
    if (!db->parts) {
        derr_set(DE_KEYMEM);
        return false;
    }
    for (int k = 0; k <= db->nindex; k++) {
        const int16_t* fields = dtfindk(db->dict, k);
        int16_t nums[DTKEY_PARTS];
        std::memcpy(nums, fields, sizeof nums);
        for (int i = 0; i < DTKEY_PARTS; i++) {
            keypart& kp = db->parts[k][i];
            kp = keypart{};
            if (nums[i] <= 0) {
                for (int j = i + 1; j < DTKEY_PARTS; j++) db->parts[k][j] = keypart{};
                break;
            }
            const dtfield* f = dtfindn(db->dict, nums[i]);
            if (!f) {
                derr_set(DE_BADDICT);
                return false;
            }
            kp.length = f->length;
            kp.offset = f->offset;
            kp.type = f->type;
            kp.count = f->count;
            kp.elemlen = f->elemlen;
        }
        // Keys of the index file must fit two to a node; any key must fit
        // the 16-bit key length the handle keeps (parts may repeat a field).
        bool in_index_file = k > 0 || db->org == ORG_KEYED;
        int len = keylen_of(db, k);
        if ((in_index_file && len > KEY_MAX_BYTES) || len > INT16_MAX) {
            derr_set(DE_BADDICT);
            return false;
        }
    }
    return true;
}

// ixpath nullptr: the file's own index file, name + ".i".
bool open_index(dbfile* db, char mode, int want, const char* ixpath) {
    const char* base = ixpath ? ixpath : db->name;
    size_t n = std::strlen(base);
    // Room for the name, ".i" and its NUL. When ixpath is given, only the NUL is appended.
    char* path = static_cast<char*>(std::malloc(n + 3));
    if (!path) {
        derr_set(DE_BUFMEM);
        return false;
    }
    std::memcpy(path, base, n);
    std::memcpy(path + n, ixpath ? "" : ".i", ixpath ? 1 : 3);
    bool ok = true;
    if (mode == 'w' && !ixfile_create(path)) ok = false;
    if (ok) {
        db->indexent = facquire(path, want);
        // Only a missing index file is made anew: one that exists but cannot
        // be had (open read-only here, or refused) keeps its entries.
        if (!db->indexent && !os_exists(path)) {
            if (ixfile_create(path)) db->indexent = facquire(path, want);
        }
        if (!db->indexent) ok = false;
    }
    std::free(path);
    if (!ok) return false;
    db->node = static_cast<unsigned char*>(std::calloc(1, NODE_BYTES));
    if (!db->node) {
        derr_set(DE_BUFMEM);
        return false;
    }
    db->cursor = ixcursor{};
    // No index is selected yet; the dselect loop in open_handle sets the first real value.
    db->curindex = -1;
    return true;
}

}  // namespace

dbfile* dhead() { return handles; }

// Only a keyed file keeps its primary key in the index file, so a hashed or sequential file needs
// one only when it has secondary indexes.
bool has_index_file(const dbfile* db) { return db->org == ORG_KEYED || db->nindex > 0; }

// Length of a whole index entry key: 4 leading bytes, then the parts. Parts of 10 and 6 bytes give
// 20. key_take returns the same sum without the 4, which is the length dloc compares.
int keylen_of(const dbfile* db, int k) {
    int len = 4;
    for (int i = 0; i < DTKEY_PARTS; i++) {
        if (db->parts[k][i].length <= 0) break;
        len += db->parts[k][i].length;
    }
    return len;
}

// A node holds 6 bytes, then a 4-byte field and a key for each entry; the final division and
// multiplication round the count down to an even one. With 512-byte nodes and a key length of 20,
// 506 / 24 is 21, which becomes 20.
int keys_per_node(int keylen) { return (NODE_BYTES - 6) / (keylen + 4) / 2 * 2; }

// Sets the index number, parts, key length and keys per node together, since the position of a key
// inside a node is computed from them. The cursor is left alone: a caller changing index must drop
// it, as dseti does, or place it again by a search, as dloc does.
void dselect(dbfile* db, int k) {
    db->curindex = static_cast<int16_t>(k);
    db->curparts = db->parts[k];
    db->keylen = static_cast<int16_t>(keylen_of(db, k));
    db->kpn = static_cast<int16_t>(keys_per_node(db->keylen));
}

// Packs the key parts of a slot one after another into out, which needs room for keylen_of less 4
// bytes. Field offsets count from dataoff, not from the start of the slot.
int key_take(const dbfile* db, int k, const unsigned char* slot, unsigned char* out) {
    int n = 0;
    for (int i = 0; i < DTKEY_PARTS; i++) {
        const keypart& kp = db->parts[k][i];
        if (kp.length <= 0) break;
        movb(out + n, slot + db->dataoff + kp.offset, kp.length);
        n += kp.length;
    }
    return n;
}

bool ixfile_create(const char* path) {
    oshandle h = os_create(path);
    if (h < 0) {
        derr_set(DE_CREATE);
        return false;
    }
    unsigned char zero[IX_NEW_BYTES] = {};
    bool ok = os_pwrite(h, zero, IX_NEW_BYTES, 0) == IX_NEW_BYTES;
    // A failed close counts as a failed write, because the system may report a write error only
    // then.
    if (os_close(h) != 0) ok = false;
    if (!ok) derr_set(DE_IXWRITE);
    return ok;
}

// Also takes apart a handle that open_handle could not finish, so members may still be unset here.
// The cache goes first, while the file entries it works with are still held.
void dfree(dbfile* db) {
    if (db->cache) pc_forget(db);
    pc_destroy(db->cache);
    db->cache = nullptr;
    if (db->dataent && fhandle(db->dataent) >= 0) frelease(fhandle(db->dataent));
    if (db->indexent && fhandle(db->indexent) >= 0) frelease(fhandle(db->indexent));
    // Walking the links rather than the handles lets the newest handle be removed like any other,
    // with no special case for the list head.
    for (dbfile** link = &handles; *link; link = &(*link)->next) {
        if (*link == db) {
            *link = db->next;
            break;
        }
    }
    std::free(db->name);
    dtclose(db->dict);
    std::free(db->flist);
    delete[] db->parts;
    std::free(db->rec);
    std::free(db->key);
    std::free(db->node);
    delete db;
}

namespace {

// dopen's body.  ixpath nullptr: the index file is name + ".i", opened as
// the data file is; else the existing file ixpath, read/write.
dbfile* open_handle(const char* name, char m, uint8_t access, int want, const char* ixpath) {
    if (!name) {
        derr_set(DE_OPEN);
        return nullptr;
    }
    if (m == 'w') {
        oshandle h = os_create(name);
        if (h < 0) {
            derr_set(DE_CREATE);
            return nullptr;
        }
        // Closed at once, because facquire opens the file by name further down.
        os_close(h);
    }
    if (!os_exists(name)) {
        derr_set(DE_OPEN);
        return nullptr;
    }

    dbfile* db = new (std::nothrow) dbfile;
    if (!db) {
        derr_set(DE_NOHANDLEMEM);
        return nullptr;
    }
    // Linked before anything else is acquired, so that every later failure can go through dfree,
    // which unlinks it.
    db->next = handles;
    handles = db;
    size_t n = std::strlen(name);
    db->name = static_cast<char*>(std::malloc(n + 1));
    if (!db->name) {
        derr_set(DE_BUFMEM);
        dfree(db);
        return nullptr;
    }
    std::memcpy(db->name, name, n + 1);

    db->dict = dt_open(name, "r");
    if (!db->dict) {
        dfree(db);
        return nullptr;
    }
    const dthead& h = db->dict->head;
    db->slotlen = h.slotlen;
    db->dataoff = h.dataoff;
    db->org = h.org;
    db->flags = h.flags;
    db->hashmeth = h.hashmeth;
    db->probemeth = h.probemeth;
    db->nindex = h.nindex;
    // A hashed file has the fixed table size of its dictionary; for the others nrec_of works the
    // count out from the file size.
    db->nrec = db->org == ORG_HASHED ? h.reccount : 0;
    // A table of 101 slots allows 51 steps beyond the home slot. Zero means no limit, as
    // limit_reached in dloc tests it.
    db->probelimit = db->org == ORG_HASHED ? h.reccount / 2 + 1 : 0;
    if (!build_keytables(db)) {
        dfree(db);
        return nullptr;
    }
    if (has_index_file(db) && !open_index(db, m, ixpath ? OF_READWRITE : want, ixpath)) {
        dfree(db);
        return nullptr;
    }
    int longest = 0;
    for (int k = 0; k <= db->nindex; k++) {
        // The loop leaves the last index, nindex, selected, so code that needs another one must
        // select it first.
        dselect(db, k);
        if (db->keylen > longest) longest = db->keylen;
    }
    // Fits 16 bits because build_keytables refused longer keys.
    db->keybuflen = static_cast<int16_t>(longest);
    db->key = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(longest)));
    db->rec = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(db->slotlen)));
    if (!db->key || !db->rec) {
        derr_set(DE_BUFMEM);
        dfree(db);
        return nullptr;
    }
    db->dataent = facquire(name, want);
    if (!db->dataent) {
        dfree(db);
        return nullptr;
    }
    db->datah = fhandle(db->dataent);
    if (db->indexent) db->indexh = fhandle(db->indexent);
    db->access = access;
    db->pos = 1;
    db->current = 0;
    // Taken only once the open has succeeded, so a failed open uses up no number; the first handle
    // gets 1.
    db->logid = ++next_logid;
    return db;
}

}  // namespace

// Only the first letter of mode counts, and a null or empty mode gives DE_MODE. Every mode but 'r'
// opens the files read/write; the access value in the handle keeps 'a', 'u' and 'w' apart.
dbfile* dopen(const char* name, const char* mode) {
    char m = mode ? mode[0] : '\0';
    uint8_t access;
    int want = OF_READWRITE;
    switch (m) {
    case 'r':
        access = ACC_READ;
        want = OF_READONLY;
        break;
    case 'a':
        access = ACC_APPEND;
        break;
    case 'u':
        access = ACC_UPDATE;
        break;
    case 'w':
        access = ACC_WRITE;
        break;
    default:
        derr_set(DE_MODE);
        return nullptr;
    }
    return open_handle(name, m, access, want, nullptr);
}

dbfile* dopen_index_at(const char* name, const char* ixpath) {
    // A null path must stop here, since open_handle would take it to mean the file's own index.
    if (!ixpath) {
        derr_set(DE_OPEN);
        return nullptr;
    }
    // The data file is opened read-only, while open_handle asks for read/write on the index at
    // ixpath.
    return open_handle(name, 'r', ACC_READ, OF_READONLY, ixpath);
}
