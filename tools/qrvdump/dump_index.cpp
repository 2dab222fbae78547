// qrvdump --index K: the entries of index K in key order, with the record
// number and the key parts of each, read from the B-tree itself (node
// layout in engine/dxio.cpp).  A damaged tree is shown as far as it can be
// walked: a node that cannot be read, or one reached a second time, ends
// that branch with a note on stderr.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/btree.h"
#include "tools/qrvdump/dumps.h"

namespace {

// State shared by the whole recursive walk of one index. The counters and seen are never reset, so
// each index needs a new walker.
struct walker {
    const dump_request* rq = nullptr;
    dbfile* db = nullptr;
    int k = 0;
    int32_t ordinal = 0;
    int32_t shown = 0;
    bool damaged = false;
    std::set<int32_t> seen;
    std::string names[DTKEY_PARTS];

    // Appends one key element to out. A date, time or float whose length does not suit its type
    // leaves the switch and is shown as an integer or a byte count, so a 2-byte date prints as a
    // plain number.
    void value(const keypart& p, const unsigned char* v, int len, std::string* out) {
        char buf[64];
        switch (p.type) {
        case FT_CHAR:
        case FT_TEXT: {
            *out += '"';
            // Text ends at the first zero byte or at len, so a full-width value needs no
            // terminator. Quotes and backslashes go out in hex too: a"b becomes a\x22b.
            for (int i = 0; i < len && v[i] != 0; i++) {
                if (v[i] >= 0x20 && v[i] < 0x7f && v[i] != '"' && v[i] != '\\') {
                    *out += static_cast<char>(v[i]);
                } else {
                    std::snprintf(buf, sizeof buf, "\\x%02x", v[i]);
                    *out += buf;
                }
            }
            *out += '"';
            return;
        }
        case FT_DATE:
            if (len == 4) {
                *out += dump_format_date(le_get32(v), buf);
                return;
            }
            break;
        case FT_TIME:
            if (len == 4) {
                *out += dump_format_time(le_get32(v), buf);
                return;
            }
            break;
        case FT_FLOAT:
        case FT_DOUBLE:
            if (len == 4 || len == 8) {
                double d;
                if (len == 4) {
                    float f;
                    uint32_t u = static_cast<uint32_t>(le_get32(v));
                    std::memcpy(&f, &u, 4);
                    d = f;
                } else {
                    // The low half is made unsigned before widening. Otherwise a low word of
                    // 0x80000000 would sign-extend and overwrite the high half with ones.
                    uint64_t u = static_cast<uint32_t>(le_get32(v)) |
                                 (static_cast<uint64_t>(static_cast<uint32_t>(le_get32(v + 4))) << 32);
                    std::memcpy(&d, &u, 8);
                }
                std::snprintf(buf, sizeof buf, "%g", d);
                *out += buf;
                return;
            }
            break;
        case FT_FLAG:
            // The byte is read as signed, so 0xFF prints as -1.
            std::snprintf(buf, sizeof buf, "%d", static_cast<signed char>(v[0]));
            *out += buf;
            return;
        default:
            break;
        }
        if (len == 2)
            std::snprintf(buf, sizeof buf, "%d", le_get16(v));
        else if (len == 4)
            std::snprintf(buf, sizeof buf, "%" PRId32, le_get32(v));
        else
            std::snprintf(buf, sizeof buf, "(%d bytes)", len);
        *out += buf;
    }

    // An entry is a 4-byte record number followed by the key parts back to back.
    void entry(const unsigned char* e) {
        ordinal++;
        // Skipped entries are still counted, so the printed ordinal is the position in the whole
        // index: from 3 to 5 prints ordinals 3, 4 and 5.
        if (ordinal < rq->from || (rq->to >= 0 && ordinal > rq->to))
            return;
        shown++;
        std::string line;
        int off = 4;
        for (int i = 0; i < DTKEY_PARTS && db->curparts[i].length > 0; i++) {
            const keypart& p = db->curparts[i];
            line += "  " + names[i] + "=";
            if (p.count > 1 && p.elemlen > 0) {
                line += "[";
                // Only elements lying wholly inside the part are shown. With length 10, elemlen 4
                // and count 3, two are printed and the last two bytes are left out.
                for (int j = 0; j < p.count && (j + 1) * p.elemlen <= p.length; j++) {
                    if (j)
                        line += ", ";
                    value(p, e + off + j * p.elemlen, p.elemlen, &line);
                }
                line += "]";
            } else {
                value(p, e + off, p.length, &line);
            }
            // Advances by the full part length, whatever was printed, so the next part starts at
            // the right byte.
            off += p.length;
        }
        std::fprintf(rq->out, "%7" PRId32 "  record %" PRId32 "%s\n", ordinal, le_get32(e), line.c_str());
    }

    void walk(int32_t block, int depth) {
        // Once the last wanted entry is counted no further node is read, so damage beyond it goes
        // unreported.
        if (rq->to >= 0 && ordinal >= rq->to)
            return;
        xnode x;
        // The block is recorded before it is read, and seen covers the whole tree, not just the
        // current path. That stops both loops and nodes shared by two parents, while the depth
        // limit bounds the recursion.
        if (depth >= IX_DEPTH_MAX || !seen.insert(block).second || !xnode_read(db, block, &x)) {
            std::fprintf(stderr, "qrvdump: index %d: node %" PRId32 " cannot be read or is reached twice\n", k, block);
            damaged = true;
            return;
        }
        // A zero first child marks a leaf. An inner node with n entries has n + 1 children, so n =
        // 2 is visited as child 0, entry 0, child 1, entry 1, child 2, which gives key order.
        bool leaf = x.child[0] == 0;
        for (int i = 0; i < x.n; i++) {
            if (!leaf)
                walk(x.child[i], depth + 1);
            entry(x.ent + i * db->keylen);
        }
        if (!leaf)
            walk(x.child[x.n], depth + 1);
    }
};

}  // namespace

int dump_index(const dump_request& rq) {
    dbfile* db = dopen(rq.file, "r");
    if (!db) {
        std::fprintf(stderr, "qrvdump: %s: cannot open (engine error %d)\n", rq.file, derror());
        return 1;
    }
    // The index must be selected first: curparts, keylen and kpn are used below as the description
    // of the current index.
    if (dseti(rq.index, db) < 0) {
        std::fprintf(stderr, "qrvdump: %s: no index %d (engine error %d)\n", rq.file, rq.index, derror());
        dclose(db);
        return 1;
    }
    walker w;
    w.rq = &rq;
    w.db = db;
    w.k = rq.index;
    const int16_t* fields = dtfindk(db->dict, rq.index);
    std::string partlist;
    // The names are looked up once, in the same order as curparts, because entry pairs the two by
    // position.
    for (int i = 0; i < DTKEY_PARTS && db->curparts[i].length > 0; i++) {
        const dtfield* f = fields ? dtfindn(db->dict, fields[i]) : nullptr;
        w.names[i] = f ? f->name : "?";
        partlist += (i ? ", " : "") + w.names[i];
    }
    std::fprintf(rq.out, "index %d of %s: key %s; %d bytes an entry, %d entries a node\n", rq.index, rq.file,
                 partlist.c_str(), db->keylen, db->kpn);
    // A root of 0 means there is nothing to walk. The dump then reports 0 entries and succeeds.
    int32_t root = xroot_read(db, rq.index);
    if (root != 0)
        w.walk(root, 0);
    std::fprintf(rq.out, "%" PRId32 " entries shown\n", w.shown);
    dclose(db);
    // Damage gives a failing status even though the readable branches were printed.
    return w.damaged ? 1 : 0;
}
