// dt_open - read a dictionary file into a dtable.
//
// Dictionary file <name>.d, little-endian, items back to back:
//
//   offset  width        item
//   0       16-bit       version, must be 2
//   2       16-bit       header length H, 1..100
//   4       H bytes      header (bytes beyond H read as zero):
//             0  32-bit  record count (hashed files: number of slots)
//             4  16-bit  slot length, status byte included
//             6  16-bit  data offset of the user data in a slot (>= 1)
//             8  16-bit  organisation: 1 sequential, 3 hashed, 5 keyed
//            10  16-bit  hash method: 0 shift-and-add, 2 rotate-and-xor
//            12  16-bit  probe method: 1 linear, 2 quadratic
//            14  16-bit  nindex, number of the last index (0..126)
//            16  16-bit  nfields
//            18  16-bit  flags: bit 0 deleted slots are reused
//            20..99      carried unchanged
//   then nfields times:  16-bit length L (1..38), L bytes of a field record
//             0  16 bytes name, NUL-padded (15 characters significant)
//            16  16-bit  carried word A
//            18  16-bit  type code
//            20  16-bit  length (count times element length)
//            22  16-bit  offset from the start of the user data
//            24  16-bit  count of elements
//            26  16-bit  element length
//            28  16-bit  flag bits 0, 1, 2 (carried)
//            30  16-bit  carried word B
//            32..37      not interpreted
//   then nindex + 1 times: 16-bit length L (1..16), L bytes: up to eight
//             16-bit 1-based field numbers, ended by a number <= 0
//
// Every length and count is outside input.  A record of length 0 or a file
// that ends early is a read error (1036); a record longer than its work
// area, or sizes and offsets that do not fit the slot, make a bad
// dictionary (1006).  Nothing is allocated beyond what the file's own size
// can justify.
#include "engine/internal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum {
    DICT_VERSION = 2,
    FIELDREC_MAX = 38,
    FIELDREC_USED = 32,
    KEYREC_MAX = 16,
    ITEM_MIN = 3,   // smallest record on file: its length word and one byte
    // The largest dictionary that means anything: header, 32767 field records
    // and 127 index records, each at its widest.
    DICT_BYTES_MAX = 4 + DTHEAD_BYTES + 32767 * (2 + FIELDREC_MAX) + 127 * (2 + KEYREC_MAX)
};

// Reads the file front to back out of one buffer; every take checks the end.
struct reader {
    const unsigned char* p;
    size_t left;
    bool take(void* out, size_t n) {
        if (n > left) return false;
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    bool word(int* out) {
        unsigned char b[2];
        if (!take(b, 2)) return false;
        *out = le_get16(b);
        return true;
    }
};

bool field_fits(const dtfield& f, int userlen) {
    if (f.length < 0 || f.offset < 0 || f.count < 0 || f.elemlen < 0) return false;
    if (static_cast<int32_t>(f.offset) + f.length > userlen) return false;
    // Subscripts address element n at offset + (n - 1) * elemlen, and key
    // parts compare element by element: all elements must lie in the field.
    return static_cast<int32_t>(f.count) * f.elemlen <= f.length;
}

void decode_head(dthead* h) {
    const unsigned char* r = h->raw;
    h->reccount = le_get32(r + 0);
    h->slotlen = le_get16(r + 4);
    h->dataoff = le_get16(r + 6);
    h->org = le_get16(r + 8);
    h->hashmeth = le_get16(r + 10);
    h->probemeth = le_get16(r + 12);
    h->nindex = le_get16(r + 14);
    h->nfields = le_get16(r + 16);
    h->flags = le_get16(r + 18);
}

bool head_ok(const dthead& h) {
    if (h.slotlen < 1 || h.dataoff < 1 || h.dataoff > h.slotlen) return false;
    if (h.nfields < 0 || h.nindex < 0 || h.nindex > IX_MAX_INDEX) return false;
    // A hashed file takes key hash modulo the record count.
    if (h.org == ORG_HASHED && h.reccount < 1) return false;
    return true;
}

void build_field(const unsigned char* r, dtfield* f) {
    std::memcpy(f->name, r, DTNAME_BYTES);
    f->name[DTNAME_BYTES - 1] = '\0';
    f->worda = le_get16(r + 16);
    f->type = le_get16(r + 18);
    f->length = le_get16(r + 20);
    f->offset = le_get16(r + 22);
    f->count = le_get16(r + 24);
    f->elemlen = le_get16(r + 26);
    int flags = le_get16(r + 28);
    f->flag0 = static_cast<int16_t>(flags & 1);
    f->flag1 = static_cast<int16_t>((flags >> 1) & 1);
    f->flag2 = static_cast<int16_t>((flags >> 2) & 1);
    f->wordb = le_get16(r + 30);
}

// Parses the bytes of a dictionary; nullptr with the error recorded.
dtable* parse(const unsigned char* bytes, size_t n) {
    reader rd{bytes, n};
    dtable* d = new (std::nothrow) dtable;
    if (!d) {
        derr_set(DE_DICTMEM);
        return nullptr;
    }
    std::memset(d->head.raw, 0, sizeof d->head.raw);
    int version = 0, hlen = 0;
    if (!rd.word(&version)) goto short_read;
    if (version != DICT_VERSION) goto bad;
    if (!rd.word(&hlen)) goto short_read;
    if (hlen < 1 || hlen > DTHEAD_BYTES) goto bad;
    if (!rd.take(d->head.raw, static_cast<size_t>(hlen))) goto short_read;
    decode_head(&d->head);
    if (!head_ok(d->head)) goto bad;

    {
        int nf = d->head.nfields;
        int userlen = d->head.slotlen - d->head.dataoff;
        if (static_cast<size_t>(nf) * ITEM_MIN > rd.left) goto short_read;
        if (nf > 0) {
            d->fields = new (std::nothrow) dtfield[nf];
            if (!d->fields) goto no_memory;
        }
        for (int i = 0; i < nf; i++) {
            int len = 0;
            unsigned char work[FIELDREC_MAX] = {};
            if (!rd.word(&len) || len <= 0) goto short_read;
            if (len > FIELDREC_MAX) goto bad;
            if (!rd.take(work, static_cast<size_t>(len))) goto short_read;
            build_field(work, &d->fields[i]);
            if (!field_fits(d->fields[i], userlen)) goto bad;
        }
        int nk = d->head.nindex + 1;
        if (static_cast<size_t>(nk) * ITEM_MIN > rd.left) goto short_read;
        d->keys = new (std::nothrow) dtkey[nk];
        if (!d->keys) goto no_memory;
        for (int k = 0; k < nk; k++) {
            int len = 0;
            unsigned char work[KEYREC_MAX] = {};
            if (!rd.word(&len) || len <= 0) goto short_read;
            if (len > KEYREC_MAX) goto bad;
            if (!rd.take(work, static_cast<size_t>(len))) goto short_read;
            for (int j = 0; j < DTKEY_PARTS; j++) d->keys[k].field[j] = le_get16(work + 2 * j);
        }
    }
    return d;

short_read:
    derr_set(DE_DICTREAD);
    dtclose(d);
    return nullptr;
bad:
    derr_set(DE_BADDICT);
    dtclose(d);
    return nullptr;
no_memory:
    derr_set(DE_DICTMEM);
    dtclose(d);
    return nullptr;
}

}  // namespace

dtable* dt_open(const char* name, const char* mode) {
    if (!name || std::strlen(name) + 2 >= DICT_NAME_MAX) {
        derr_set(DE_DICTMEM);
        return nullptr;
    }
    char path[DICT_NAME_MAX];
    std::strcpy(path, name);
    std::strcat(path, ".d");
    oshandle h = os_open(path, 0);
    if (h < 0) {
        derr_set(DE_OPEN);
        return nullptr;
    }
    if (!mode || mode[0] != 'r') {
        derr_set(DE_DICTMODE);
        os_close(h);
        return nullptr;
    }
    int64_t size = os_size(h);
    if (size < 0) {
        derr_set(DE_DICTREAD);
        os_close(h);
        return nullptr;
    }
    // Bytes past the widest meaningful dictionary are never looked at.
    size_t want = size > DICT_BYTES_MAX ? static_cast<size_t>(DICT_BYTES_MAX) : static_cast<size_t>(size);
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(want ? want : 1));
    if (!bytes) {
        derr_set(DE_DICTMEM);
        os_close(h);
        return nullptr;
    }
    int32_t got = os_pread(h, bytes, static_cast<int32_t>(want), 0);
    os_close(h);
    dtable* d = nullptr;
    if (got < 0)
        derr_set(DE_DICTREAD);
    else
        d = parse(bytes, static_cast<size_t>(got));
    std::free(bytes);
    return d;
}
