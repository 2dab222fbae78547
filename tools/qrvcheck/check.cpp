// check.cpp - consistency check of one database file: dictionary, slots,
// deleted chain, hashed probe chains, every B-tree, the free chain.
//
// The files are read as bytes (layouts: dictionary in engine/dt_open.cpp,
// slots in engine/dio.cpp, index nodes in engine/dxio.cpp) and never
// written.  Entry order is the engine's own comparison (ix_compare): the
// check asks whether the tree keeps that order, not which order is right.
#include "tools/qrvcheck/check.h"

#include "engine/btree.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Checks one database's files and turns each inconsistency into a line of text and an area bit.
// qrv_check_areas drives one checker in a fixed order: dictionary sets the layout, slots fills
// count and status from the data file, then chain, probes and indexes judge the links, hash
// positions and trees against them. The trees and the free chain share the owner table, which
// shows blocks claimed twice or by nobody. The report limits the lines shown for a kind but still
// counts every finding.
const int SAME_KIND_SHOWN = 10;  // further findings of one kind are counted

// The part of the file a kind of finding is about (QRV_AREA_*).
int area_of(const char* kind) {
    // Held as a string so that == compares text, not pointers. A kind not named here falls to the
    // index area, so a new kind about another part has to be added.
    const std::string k = kind;
    if (k == "dict")
        return QRV_AREA_DICTIONARY;
    if (k == "data" || k == "status")
        return QRV_AREA_SLOTS;
    if (k == "chain" || k == "offchain")
        return QRV_AREA_CHAIN;
    if (k == "probe")
        return QRV_AREA_PROBES;
    return QRV_AREA_INDEX;
}

// Collects the findings of one run. total and areas also cover findings whose lines are held back,
// and kinds counts each kind, shown or not.
struct report {
    std::vector<std::string>* out = nullptr;
    int total = 0;
    int areas = 0;
    std::map<std::string, int> kinds;

    // kind groups findings that can repeat once per record or block.
    void add(const char* kind, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        total++;
        areas |= area_of(kind);
        int& seen = kinds[kind];
        // The tenth finding of a kind is still shown; from the eleventh on they are only counted.
        if (++seen > SAME_KIND_SHOWN)
            return;
        char line[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        out->push_back(line);
    }
    // Meant to run once, after all checks. With 13 findings of a kind it adds "3 more like:" and
    // the kind; these lines do not raise total.
    void close() {
        for (const auto& k : kinds)
            if (k.second > SAME_KIND_SHOWN) {
                char line[256];
                std::snprintf(line, sizeof line, "%d more like: %s", k.second - SAME_KIND_SHOWN, k.first.c_str());
                out->push_back(line);
            }
    }
};

bool read_all(const char* path, std::vector<unsigned char>* bytes) {
    oshandle h = os_open(path, 0);
    if (h < 0)
        return false;
    int64_t size = os_size(h);
    // Offsets here are 32-bit, so a larger file is refused as unreadable.
    if (size > INT32_MAX)
        size = -1;
    bool ok = size >= 0;
    if (ok) {
        bytes->assign(static_cast<size_t>(size), 0);
        int32_t at = 0;
        while (ok && at < size) {
            int32_t want = size - at > (1 << 20) ? (1 << 20) : size - at;
            int32_t got = os_pread(h, bytes->data() + at, want, at);
            // A short read fails the whole file, so no check runs on bytes that are merely the
            // zeros of the buffer.
            ok = got == want;
            at += want;
        }
    }
    os_close(h);
    return ok;
}

// How one index builds its key. keylen starts at 4 for the record number in front of the key in
// each entry, so key fields of 10 and 6 bytes give 20. kpn is the most entries a node may hold,
// and an index that is not usable is left out of the key checks.
struct ixdesc {
    keypart parts[DTKEY_PARTS];
    int keylen = 4;
    int kpn = 0;
    bool usable = true;
};

// Holds the layout, the file bytes and the tables the passes share. Later passes rely on what
// earlier ones filled in, so the calling order matters.
struct checker {
    report r;
    std::string name;
    std::string ixname;                 // the index file to check: name + ".i", or another
    dtable* d = nullptr;
    int org = 0, slotlen = 0, dataoff = 0, nindex = 0, flags = 0;
    int32_t reccount = 0;
    std::vector<ixdesc> ix;
    std::vector<unsigned char> data;
    int32_t count = 0;                  // record numbers 1..count
    std::vector<unsigned char> status;  // per record; 0 also for a partial slot
    std::vector<unsigned char> idx;     // index file bytes
    int32_t nblocks = 0;
    std::vector<int> owner;             // per block: -1 unseen, -2 free, else index

    bool reuse() const { return (flags & DTF_REUSE) != 0; }

    // With slot reuse, slot 0 is a header and record p lies at p * slotlen; otherwise record 1
    // starts the file. With 32-byte slots record 3 is at 96 or 64. Answers null unless the whole
    // slot is in the file; the pointer is into data.
    const unsigned char* slot(int32_t p) const {
        int64_t off = (reuse() ? static_cast<int64_t>(p) : static_cast<int64_t>(p) - 1) * slotlen;
        if (off < 0 || off + slotlen > static_cast<int64_t>(data.size()))
            return nullptr;
        return data.data() + off;
    }

    // Joins the key fields of slot s in index order and answers their length. The caller passes a
    // slot that is not null, a usable index and room for keylen - 4 bytes.
    int key_of(int k, const unsigned char* s, unsigned char* out) const {
        int n = 0;
        for (int i = 0; i < DTKEY_PARTS && ix[k].parts[i].length > 0; i++) {
            const keypart& kp = ix[k].parts[i];
            std::memcpy(out + n, s + dataoff + kp.offset, static_cast<size_t>(kp.length));
            n += kp.length;
        }
        return n;
    }

    // Index 0 is kept in the index file only for a keyed file; a hashed file uses it as the hash
    // key instead.
    bool in_index_file(int k) const { return k >= (org == ORG_KEYED ? 0 : 1) && k <= nindex; }

    bool dictionary();
    void slots();
    void chain();
    void probes();
    void indexes();
    void tree(int k, int32_t root);
};

// Answers false when the layout cannot carry the later checks. A bad field or index is reported
// but still answers true, and only the indexes that depend on it are set aside.
bool checker::dictionary() {
    d = dt_open(name.c_str(), "r");
    if (!d && !os_exists((name + ".d").c_str())) {
        r.add("dict", "dictionary: missing (no file %s.d)", name.c_str());
        return false;
    }
    if (!d) {
        r.add("dict", "dictionary: cannot be read (engine error %d)", derror());
        return false;
    }
    const dthead& h = d->head;
    org = h.org;
    slotlen = h.slotlen;
    dataoff = h.dataoff;
    nindex = h.nindex;
    flags = h.flags;
    reccount = h.reccount;
    bool ok = true;
    if (org != ORG_SEQUENTIAL && org != ORG_HASHED && org != ORG_KEYED) {
        r.add("dict", "dictionary: organisation %d is not 1, 3 or 5", org);
        ok = false;
    }
    // Byte 0 of a slot is its status, so the data can start at 1 at the earliest.
    if (dataoff < 1 || dataoff >= slotlen) {
        r.add("dict", "dictionary: data offset %d does not fit a slot of %d bytes", dataoff, slotlen);
        ok = false;
    }
    // probes divides by reccount, so zero must not get past this point.
    if (org == ORG_HASHED && reccount <= 0) {
        r.add("dict", "dictionary: hashed file with %d slots", reccount);
        ok = false;
    }
    if (nindex < 0 || nindex > IX_MAX_INDEX) {
        r.add("dict", "dictionary: last index %d is outside 0..126", nindex);
        return false;
    }
    if (!ok)
        return false;
    // One entry more than there are fields, since the dictionary's keys number fields from 1.
    std::vector<bool> field_ok(static_cast<size_t>(h.nfields) + 1, true);
    for (int i = 0; i < h.nfields; i++) {
        const dtfield& f = d->fields[i];
        // With dataoff 1 and 32-byte slots, a 4-byte field at offset 28 would end at 33 and is
        // refused; key_of would otherwise copy bytes from beyond the slot.
        if (f.offset < 0 || f.length < 0 || dataoff + f.offset + f.length > slotlen) {
            r.add("dict", "dictionary: field %d (%s) lies outside the slot", i + 1, f.name);
            field_ok[static_cast<size_t>(i) + 1] = false;
        }
    }
    ix.assign(static_cast<size_t>(nindex) + 1, ixdesc());
    for (int k = 0; k <= nindex; k++) {
        ixdesc& x = ix[k];
        for (int i = 0; i < DTKEY_PARTS; i++) {
            int fn = d->keys[k].field[i];
            // A field number of zero or less ends the key's list.
            if (fn <= 0)
                break;
            if (fn > h.nfields) {
                r.add("dict", "dictionary: index %d names field %d, which does not exist", k, fn);
                x.usable = false;
                break;
            }
            const dtfield& f = d->fields[fn - 1];
            if (!field_ok[static_cast<size_t>(fn)])
                x.usable = false;
            x.parts[i].length = f.length;
            x.parts[i].offset = f.offset;
            x.parts[i].type = f.type;
            x.parts[i].count = f.count;
            x.parts[i].elemlen = f.elemlen;
            // key_of stops at the first part without length, so keylen must stop there too.
            if (f.length <= 0)
                break;
            x.keylen += f.length;
        }
        x.kpn = keys_per_node(x.keylen);
        // tree copies keys into a buffer sized by KEY_MAX_BYTES and relies on this test. A hashed
        // file's index 0 is exempt because probes sizes its own buffer.
        if (in_index_file(k) && x.keylen > KEY_MAX_BYTES) {
            r.add("dict", "dictionary: index %d has a key of %d bytes, more than %d", k, x.keylen, KEY_MAX_BYTES);
            x.usable = false;
        }
    }
    return true;
}

void checker::slots() {
    int64_t size = static_cast<int64_t>(data.size());
    if (size % slotlen != 0)
        r.add("data", "data file: %lld bytes is not a whole number of %d-byte slots", static_cast<long long>(size), slotlen);
    // Rounds up, so a partial last slot still gets a record number: 100 bytes in 32-byte slots
    // make 4 slots, or 3 records when the first is the header.
    int32_t nslots = static_cast<int32_t>((size + slotlen - 1) / slotlen);
    count = nslots - (reuse() && nslots > 0 ? 1 : 0);
    if (org == ORG_HASHED) {
        if (count > reccount)
            r.add("data", "data file: %d slots, more than the %d of its hash table", count, reccount);
        // A hashed file is judged by its table size. Slots past the end of the data keep status 0.
        count = reccount;
    }
    status.assign(static_cast<size_t>(count) + 1, 0);
    for (int32_t p = 1; p <= count; p++) {
        const unsigned char* s = slot(p);
        if (!s)
            continue;
        int st = s[0];
        if (st != SLOT_ACTIVE && st != SLOT_DELETED && st != SLOT_UNUSED) {
            r.add("status", "slot %d: status 0x%02x is not active, deleted or never used", p, st);
            // The table entry stays 0, as for a partial slot.
            continue;
        }
        status[static_cast<size_t>(p)] = static_cast<unsigned char>(st);
    }
}

// The header slot holds the first link at dataoff, and each deleted slot holds the next one in the
// same place; 0 ends the chain. Files without slot reuse, and hashed ones, are passed over.
void checker::chain() {
    if (org == ORG_HASHED || !reuse())
        return;
    std::vector<bool> on(static_cast<size_t>(count) + 1, false);
    const unsigned char* head = data.size() >= static_cast<size_t>(slotlen) ? data.data() : nullptr;
    int32_t link = 0;
    if (head && head[0] == SLOT_ACTIVE)
        link = le_get32(head + dataoff);
    else if (head && head[0] != SLOT_UNUSED)
        r.add("chain", "header slot: status 0x%02x is not active", head[0]);
    // Slot 0, the header, is where the first link comes from; the value serves only the message.
    int32_t from = 0;
    while (link != 0) {
        if (link < 1 || link > count) {
            r.add("chain", "deleted chain: link %d from slot %d is out of range", link, from);
            break;
        }
        // Marking visited slots also ends a loop, so the walk takes at most count steps.
        if (on[static_cast<size_t>(link)]) {
            r.add("chain", "deleted chain: slot %d is on the chain twice", link);
            break;
        }
        const unsigned char* s = slot(link);
        if (!s || s[0] != SLOT_DELETED) {
            r.add("chain", "deleted chain: slot %d on the chain is not deleted (status 0x%02x)", link, s ? s[0] : 0);
            break;
        }
        on[static_cast<size_t>(link)] = true;
        from = link;
        link = le_get32(s + dataoff);
    }
    // With deleted slots 2, 5 and 7 and a chain 5, 2, 0, slot 7 is reported. When the walk broke
    // off early, the deleted slots behind the break are reported here as well.
    for (int32_t p = 1; p <= count; p++)
        if (status[static_cast<size_t>(p)] == SLOT_DELETED && !on[static_cast<size_t>(p)])
            r.add("offchain", "deleted chain: deleted slot %d is not on the chain", p);
}

// Repeats the search for each active record from its home slot and checks that it arrives at the
// record's own slot.
void checker::probes() {
    if (org != ORG_HASHED || !ix[0].usable)
        return;
    // A table of 11 slots allows 6 steps from the home slot.
    const int32_t limit = reccount / 2 + 1;
    std::vector<unsigned char> keybuf(static_cast<size_t>(ix[0].keylen) + 1);
    unsigned char* key = keybuf.data();
    for (int32_t p = 1; p <= count; p++) {
        if (status[static_cast<size_t>(p)] != SLOT_ACTIVE)
            continue;
        int lk = key_of(0, slot(p), key);
        // The modulus is unsigned, so the home slot lies in 1..reccount.
        int32_t home = static_cast<int32_t>(key_hash(key, lk, d->head.hashmeth) % static_cast<uint32_t>(reccount)) + 1;
        int32_t s = home, step = 1, probes = 0;
        for (;;) {
            // Tested first, so a record reached on the last allowed step still passes.
            if (s == p)
                break;
            // A never used slot ends a search, so a record behind one cannot be found. A deleted
            // slot does not end it.
            if (s < 1 || s > count || status[static_cast<size_t>(s)] == SLOT_UNUSED) {
                r.add("probe", "hashed: record %d is not reached from its home slot %d", p, home);
                break;
            }
            if (probes >= limit) {
                r.add("probe", "hashed: record %d lies beyond the probe limit from its home slot %d", p, home);
                break;
            }
            if (d->head.probemeth == 2) {
                // Steps of 1, 3, 5 land 1, 4, 9 slots from home: from 4 in a table of 11 they give
                // 5, 8 and 2. The 64-bit sum cannot overflow before the modulus.
                s = static_cast<int32_t>((static_cast<int64_t>(s) + step - 1) % reccount) + 1;
                step += 2;
            } else {
                // The linear method moves one slot on, and from slot reccount back to 1.
                s = s % reccount + 1;
            }
            probes++;
        }
    }
}

// What one tree's walk carries from node to node. prev is the last entry visited, in whatever node
// it lay, so order is also checked across node borders; leafdepth is the depth of the first leaf
// met.
struct walkstate {
    int k = 0;
    int32_t root = 0;
    int leafdepth = -1;
    bool depth_reported = false;
    std::vector<unsigned char> prev;
    std::vector<int> seen;  // entries per record
};

// Walks one index in key order, then compares the entries seen per record with the active records.
// The caller makes sure the index is usable; the blocks visited are claimed in owner for the free
// chain and lost block checks.
void checker::tree(int k, int32_t root) {
    const ixdesc& x = ix[k];
    const int K = x.kpn, L = x.keylen;
    walkstate w;
    w.k = k;
    w.root = root;
    w.seen.assign(static_cast<size_t>(count) + 1, 0);
    unsigned char key[KEY_MAX_BYTES + 8];

    auto visit = [&](const unsigned char* e, int32_t block) {
        int32_t rec = le_get32(e);
        // An entry equal to the one before it is reported too.
        if (!w.prev.empty() && ix_compare(x.parts, w.prev.data(), e, true) >= 0)
            r.add("order", "index %d: entry for record %d in node %d is out of order", k, rec, block);
        // Taken over even when out of order, so one stray entry does not condemn all that follow:
        // in 1, 9, 3, 4 only the 3 is reported.
        w.prev.assign(e, e + L);
        // The range test has to come first, as rec comes from the file and indexes status.
        if (rec < 1 || rec > count || status[static_cast<size_t>(rec)] != SLOT_ACTIVE) {
            r.add("inactive", "index %d: entry for record %d, which is not active", k, rec);
            return;
        }
        // Counted before the key is compared, so an entry with a wrong key is a mismatch and not
        // also a missing record.
        w.seen[static_cast<size_t>(rec)]++;
        int lk = key_of(k, slot(rec), key);
        if (std::memcmp(key, e + 4, static_cast<size_t>(lk)) != 0)
            r.add("mismatch", "index %d: entry for record %d does not match the record's key", k, rec);
    };

    // Recursion depth is bounded by IX_DEPTH_MAX; a cycle ends at the first
    // block reached twice.
    struct frame {
        // Visits child 0, entry 0, child 1 and so on to the last child, which yields the entries
        // in key order. A node that cannot be read is reported and its subtree left out, so the
        // records below it then show up as missing.
        static void walk(checker& c, walkstate& w, int32_t block, int32_t parent, int depth,
                         const decltype(visit)& visit, int K, int L) {
            const int k = w.k;
            // Blocks 0 and 1 are the file's headers and cannot be nodes.
            if (block < 2 || block >= c.nblocks) {
                c.r.add("block", "index %d: node %d (below node %d) is not a block of the file", k, block, parent);
                return;
            }
            if (depth >= IX_DEPTH_MAX) {
                c.r.add("depth", "index %d: node %d lies deeper than %d levels", k, block, IX_DEPTH_MAX);
                return;
            }
            int& own = c.owner[static_cast<size_t>(block)];
            if (own != -1) {
                c.r.add("twice", "index %d: node %d is reached twice", k, block);
                return;
            }
            // Claimed before its contents are judged, so a damaged node is not reported as lost as
            // well.
            own = k;
            const unsigned char* raw = c.idx.data() + static_cast<size_t>(block) * NODE_BYTES;
            int n = le_get16(raw);
            // A negative count marks a free node.
            if (n < 0) {
                c.r.add("freeuse", "index %d: node %d is a free node", k, block);
                return;
            }
            // The offsets below hold only for up to K entries, so a fuller node is not read
            // further.
            if (n > K) {
                c.r.add("full", "index %d: node %d holds %d entries, more than %d", k, block, n, K);
                return;
            }
            if (block == w.root && n == 0)
                c.r.add("empty", "index %d: root node %d holds no entries", k, block);
            // Nodes other than the root must be at least half full: with K 10, that is 5 entries.
            if (block != w.root && n < K / 2)
                c.r.add("underfull", "index %d: node %d holds %d entries, fewer than %d", k, block, n, K / 2);
            const unsigned char* ch = raw + 2;
            // The links always take K + 1 places after the 2-byte count, however many are in use.
            // With K 10 and L 20 the entries begin at byte 46, and entry 3 at 106.
            const unsigned char* en = raw + 6 + 4 * K;
            // A leaf has only zero links. The first link decides, and the other n must agree with
            // it.
            bool leaf = le_get32(ch) == 0;
            for (int j = 0; j <= n; j++)
                if ((le_get32(ch + 4 * j) == 0) != leaf) {
                    c.r.add("links", "index %d: node %d mixes leaf and child links", k, block);
                    return;
                }
            if (leaf) {
                if (w.leafdepth < 0) {
                    w.leafdepth = depth;
                } else if (w.leafdepth != depth && !w.depth_reported) {
                    c.r.add("leafdepth", "index %d: leaves at depths %d and %d", k, w.leafdepth, depth);
                    // Reported once a tree, since every leaf at another depth would repeat it.
                    w.depth_reported = true;
                }
            }
            for (int i = 0; i < n; i++) {
                if (!leaf)
                    walk(c, w, le_get32(ch + 4 * i), block, depth + 1, visit, K, L);
                visit(en + i * L, block);
            }
            if (!leaf)
                walk(c, w, le_get32(ch + 4 * n), block, depth + 1, visit, K, L);
        }
    };

    // Root 0 is a tree without nodes; each active record is then reported as missing below.
    if (root != 0)
        frame::walk(*this, w, root, 0, 0, visit, K, L);
    for (int32_t p = 1; p <= count; p++) {
        if (status[static_cast<size_t>(p)] != SLOT_ACTIVE)
            continue;
        int s = w.seen[static_cast<size_t>(p)];
        if (s == 0)
            r.add("missing", "index %d: record %d has no entry", k, p);
        else if (s > 1)
            r.add("dup", "index %d: record %d has %d entries", k, p, s);
    }
}

// Reads the index file, walks the trees, then the free chain, then looks for blocks neither has
// claimed. The trees come first so that the free chain can tell which index a block is in use by.
void checker::indexes() {
    bool has = org == ORG_KEYED || nindex > 0;
    if (!has)
        return;
    if (!os_exists(ixname.c_str())) {
        r.add("ixfile", "index file: missing (no file %s)", ixname.c_str());
        return;
    }
    if (!read_all(ixname.c_str(), &idx)) {
        r.add("ixfile", "index file: cannot be read");
        return;
    }
    int64_t size = static_cast<int64_t>(idx.size());
    // The root table and block 1 are read without further tests, so both blocks must be there.
    if (size < IX_NEW_BYTES) {
        r.add("ixfile", "index file: %lld bytes, shorter than its two header blocks", static_cast<long long>(size));
        return;
    }
    if (size % NODE_BYTES != 0)
        r.add("ixfile", "index file: %lld bytes is not a whole number of 512-byte blocks", static_cast<long long>(size));
    // A partial block at the end is not counted, so no node is read past the file.
    nblocks = static_cast<int32_t>(size / NODE_BYTES);
    owner.assign(static_cast<size_t>(nblocks), -1);
    for (int i = NODE_BYTES; i < 2 * NODE_BYTES; i++)
        if (idx[static_cast<size_t>(i)] != 0) {
            r.add("ixfile", "index file: block 1 is not all zero");
            break;
        }
    for (int i = 0; i <= IX_MAX_INDEX; i++) {
        // Block 0 starts with the root table, 4 bytes an index: the root of index 3 is at byte 12.
        int32_t root = le_get32(idx.data() + 4 * i);
        if (!in_index_file(i)) {
            if (root != 0)
                r.add("rootentry", "index file: root table entry %d is %d, but index %d is not kept in this file", i, root, i);
            continue;
        }
        if (ix[i].usable)
            tree(i, root);
    }
    int32_t head = le_get32(idx.data() + 4 * IX_FREE_HEAD);
    while (head != 0) {
        if (head < 2 || head >= nblocks) {
            r.add("free", "free chain: block %d is not a block of the file", head);
            break;
        }
        int& own = owner[static_cast<size_t>(head)];
        // Also ends a loop in the chain, since each block passed is marked -2.
        if (own == -2) {
            r.add("free", "free chain: block %d is on the chain twice", head);
            break;
        }
        if (own >= 0) {
            r.add("free", "free chain: block %d is also in use by index %d", head, own);
            break;
        }
        const unsigned char* raw = idx.data() + static_cast<size_t>(head) * NODE_BYTES;
        if (le_get16(raw) >= 0) {
            r.add("free", "free chain: block %d is not a free node", head);
            break;
        }
        own = -2;
        // A free node keeps the next link right after its 2-byte count.
        head = le_get32(raw + 2);
    }
    for (int32_t b = 2; b < nblocks; b++)
        if (owner[static_cast<size_t>(b)] == -1)
            r.add("lost", "index file: block %d is neither in use nor free", b);
}

}  // namespace

int qrv_check(const char* name, std::vector<std::string>* findings) {
    return qrv_check_areas(name, nullptr, findings, nullptr);
}

// Appends to findings and answers the number of findings, including those not given a line.
// index_path replaces the usual name + ".i" when it is not null, and areas may be null.
int qrv_check_areas(const char* name, const char* index_path, std::vector<std::string>* findings, int* areas) {
    checker c;
    c.r.out = findings;
    c.name = name ? name : "";
    c.ixname = index_path ? index_path : c.name + ".i";
    // Nothing else is checked when the dictionary fails, as slot size and keys come from it.
    if (c.dictionary()) {
        if (!os_exists(c.name.c_str())) {
            c.r.add("data", "data file: missing (no file %s)", c.name.c_str());
        } else if (!read_all(c.name.c_str(), &c.data)) {
            c.r.add("data", "data file: cannot be read");
        } else {
            c.slots();
            c.chain();
            c.probes();
            c.indexes();
        }
    }
    // probes reads the hash methods through d, so it is closed only after all passes.
    dtclose(c.d);
    c.r.close();
    if (areas)
        *areas = c.r.areas;
    return c.r.total;
}
