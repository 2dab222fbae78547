// dio - data-file slots, the shared open-file table and handle validation.
//
// Data file: slots of exactly slot-length bytes, no file header.
//
//   slot byte              meaning
//   0                      status: 'a' (0x61) active, 'd' (0x64) deleted, 0 never used
//   1 .. dataoff-1         not interpreted; zero in new records
//   dataoff .. slotlen-1   user data; fields at their dictionary offsets
//
// Record p lies at (p - 1) * slotlen, or at p * slotlen when dictionary
// flags bit 0 is set: then slot 0 is the header slot, status 'a' and at the
// data offset the 32-bit number of the first deleted slot (0: none); each
// deleted slot of that chain holds the next one's number at its data offset.
//
// One slot is one positioned read or write; nothing is cached beyond the
// handle's record buffer.
#include "engine/dcache.h"
#include "engine/internal.h"

#include <cctype>
#include <cstring>
#include <new>

namespace {

openfile* files = nullptr;  // newest first

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Byte offset of the slot of record p; false when p names no slot.
bool slot_offset(const dbfile* db, int32_t p, int64_t* off) {
    if (db->org == ORG_HASHED && p > db->nrec) return false;
    int64_t slot;
    if (db->flags & DTF_REUSE) {
        if (p < 0) return false;
        slot = p;
    } else {
        if (p <= 0) return false;
        slot = static_cast<int64_t>(p) - 1;
    }
    *off = slot * db->slotlen;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- open files

bool fnormalise(const char* path, char* out) {
    char buf[OPENFILE_PATH];
    size_t n = 0;
    int drive = 0;
    const char* rest = path;
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
        rest = path + 2;
    } else if (!os_curdisk(&drive) || drive < 1 || drive > 26) {
        derr_set(DE_OPEN);
        return false;
    }
    buf[n++] = static_cast<char>('A' + drive - 1);
    buf[n++] = ':';
    if (!is_sep(rest[0])) {
        char dir[OPENFILE_PATH];
        if (!os_curdir(drive, dir, static_cast<int>(sizeof dir))) {
            derr_set(DE_OPEN);
            return false;
        }
        size_t dl = std::strlen(dir);
        if (n + 1 + dl + 1 >= sizeof buf) {
            derr_set(DE_OPEN);
            return false;
        }
        buf[n++] = '\\';
        // Upper case like the rest, so that a relative and an absolute
        // spelling of one file meet in one entry on any host.
        for (size_t i = 0; i < dl; i++) {
            char c = dir[i] == '/' ? '\\' : dir[i];
            buf[n++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        if (buf[n - 1] != '\\') buf[n++] = '\\';
    }
    for (const char* s = rest; *s; s++) {
        // A longer path is refused rather than cut: two long paths cut to
        // one would share an entry and write into each other's file.
        if (n + 1 >= sizeof buf) {
            derr_set(DE_OPEN);
            return false;
        }
        char c = *s;
        if (c == '/') c = '\\';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        buf[n++] = c;
    }
    buf[n] = '\0';
    std::memcpy(out, buf, n + 1);
    return true;
}

openfile* facquire(const char* path, int access) {
    char norm[OPENFILE_PATH];
    if (!path || !fnormalise(path, norm)) {
        if (!path) derr_set(DE_OPEN);
        return nullptr;
    }
    for (openfile* e = files; e; e = e->next) {
        if (std::strcmp(e->path, norm) != 0) continue;
        // A private handle's cache would not see the other handle's writes.
        if (e->held_private) {
            derr_set(DE_OPEN);
            return nullptr;
        }
        if (access == OF_READWRITE && e->access == OF_READONLY) {
            derr_set(DE_OPEN);
            return nullptr;
        }
        e->refs++;
        return e;
    }
    int got = OF_READWRITE;
    oshandle h = os_open(path, 1);
    if (h < 0 && access == OF_READONLY) {
        h = os_open(path, 0);
        got = OF_READONLY;
    }
    if (h < 0) {
        derr_set(DE_OPEN);
        return nullptr;
    }
    openfile* e = new (std::nothrow) openfile;
    if (!e) {
        os_close(h);
        derr_set(DE_BUFMEM);
        return nullptr;
    }
    e->handle = h;
    std::strcpy(e->path, norm);
    e->access = static_cast<int16_t>(got);
    e->refs = 1;
    e->next = files;
    files = e;
    return e;
}

oshandle fhandle(const openfile* entry) {
    for (openfile* e = files; e; e = e->next)
        if (e == entry) return e->handle;
    return -1;
}

int frelease(oshandle handle) {
    openfile** link = &files;
    while (*link && (*link)->handle != handle) link = &(*link)->next;
    openfile* e = *link;
    if (!e) return -1;
    if (e->refs-- <= 1) {
        os_close(e->handle);
        *link = e->next;
        delete e;
    }
    return handle;
}

openfile* fhead() { return files; }

// ---------------------------------------------------------------- validation

bool dvalid(dbfile* db, int cls) {
    dbfile* h = dhead();
    while (h && h != db) h = h->next;
    if (!h) {
        derr_set(DE_HANDLE);
        return false;
    }
    int32_t saved = db->pos;
    db->pos = -1;
    if ((cls & VC_READ) && !(db->access & (ACC_READ | ACC_UPDATE))) {
        derr_set(DE_NOREAD);
        return false;
    }
    if ((cls & VC_WRITE) && !(db->access & (ACC_WRITE | ACC_UPDATE | ACC_APPEND))) {
        derr_set(DE_NOWRITE);
        return false;
    }
    if ((cls & VC_INDEX) && !has_index_file(db)) {
        derr_set(DE_NOINDEX);
        return false;
    }
    db->datah = fhandle(db->dataent);
    if (db->datah < 0) {
        derr_set(DE_HANDLE);
        return false;
    }
    if (db->indexent) {
        db->indexh = fhandle(db->indexent);
        if (db->indexh < 0) {
            derr_set(DE_HANDLE);
            return false;
        }
    }
    db->pos = saved;
    return true;
}

// ---------------------------------------------------------------- slots

bool slot_read(dbfile* db, int32_t p) {
    int64_t off = 0;
    if (!slot_offset(db, p, &off)) {
        derr_set(DE_RANGE);
        clrb(db->rec, db->slotlen);
        return false;
    }
    // No separate size check: a slot that starts at or past the end reads
    // nothing, which keeps a scan at one read and one size query per slot.
    int32_t got = db->cache ? pc_data_read(db, db->rec, db->slotlen, off)
                            : os_pread(db->datah, db->rec, db->slotlen, off);
    if (got == 0) {
        derr_set(DE_RANGE);
        clrb(db->rec, db->slotlen);
        return false;
    }
    if (got != db->slotlen) {
        derr_set(DE_SHORTIO);
        clrb(db->rec, db->slotlen);
        return false;
    }
    return true;
}

bool slot_write(dbfile* db, int32_t p) {
    int64_t off = 0;
    if (!slot_offset(db, p, &off)) {
        derr_set(DE_RANGE);
        clrb(db->rec, db->slotlen);
        return false;
    }
    if (db->cache) {
        if (pc_data_write(db, db->rec, db->slotlen, off)) return true;
        derr_set(DE_SHORTIO);
        return false;
    }
    if (os_pwrite(db->datah, db->rec, db->slotlen, off) != db->slotlen) {
        // A slot appended in part (a full disk) would count as a record,
        // and once the file grew past it read as an active one that no
        // index knows: when the file now ends inside this slot, it goes
        // back to where the slot began.  (The record count may be stale
        // here, so the file's own size decides.)
        int64_t size = os_size(db->datah);
        if (size > off && size < off + db->slotlen) os_truncate(db->datah, off);
        derr_set(DE_SHORTIO);
        return false;
    }
    if (p > db->nrec) os_commit(db->datah);
    return true;
}

void copy_in(dbfile* db, const void* buffer) {
    const unsigned char* b = static_cast<const unsigned char*>(buffer);
    if (!db->flist) {
        movb(db->rec + db->dataoff, b, db->slotlen - db->dataoff);
        return;
    }
    for (int32_t i = 0; i < db->nflist; i++) {
        const fieldent* e = &db->flist[i];
        movb(db->rec + e->recoff, b + e->bufoff, e->length);
    }
}

void copy_out(const dbfile* db, void* buffer) {
    unsigned char* b = static_cast<unsigned char*>(buffer);
    if (!db->flist) {
        movb(b, db->rec + db->dataoff, db->slotlen - db->dataoff);
        return;
    }
    for (int32_t i = 0; i < db->nflist; i++) {
        const fieldent* e = &db->flist[i];
        movb(b + e->bufoff, db->rec + e->recoff, e->length);
    }
}

// ---------------------------------------------------------------- dread

// dread's body without validation: the scan calls it once per slot.
int32_t read_record(dbfile* db, void* buffer, int32_t p) {
    clrb(db->rec, db->slotlen);
    db->current = 0;
    if (!slot_read(db, p)) return -1;
    if (db->rec[0] != SLOT_ACTIVE) {
        derr_set(DE_INACTIVE);
        return -1;
    }
    copy_out(db, buffer);
    db->current = 1;
    db->pos = p;
    return p;
}

int32_t dread(void* buffer, int32_t p, dbfile* db) {
    if (!dvalid(db, VC_READ)) return -1;
    return read_record(db, buffer, p);
}
