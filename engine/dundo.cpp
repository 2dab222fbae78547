// dundo.cpp - the before-images of one record operation, so that a write
// that fails part-way through dinsert, dupdate or ddelete leaves the data
// file and the index file as they were.
//
// A change of a file touches several places: the header slot and the
// record's slot, and for each index the nodes on one path, a neighbour, a
// new or freed node, the root table and the free-chain head.  No order of
// those writes keeps the tree whole after every prefix (a split rewrites
// the full node before its new half is written; a redistribution rewrites
// three nodes that exchange entries), so the engine keeps, while a change
// is open, what each range it overwrites held before, and a failed change
// writes those bytes back, newest first, and cuts every file it grew back
// to its old size.  The bytes written by a change that succeeds are exactly
// those it would write without this.
//
// A range's old bytes are taken from the read of the same range earlier in
// the change when there was one (a node or slot is read before it is
// rewritten), else read just before the first write; a range that lies past
// the end the file had when the change began (the change asked for the size
// already: the record count, a node appended) has none, and is not read.
// Ranges are the engine's own units: a slot, a node, a 4-byte root-table
// entry.
//
// Only the data and index file of the operation's handle are covered: the
// transaction log keeps what it was given.  A private handle (dcache.cpp)
// is not covered here: its writes reach the files later, at a write-back, so
// its cache keeps a journal of its own of what the change replaced there
// (pc_change_finish), and a failed change is taken back in the cache.
//
// When every write fails from some call on (a dying disk), the write-back
// fails as well and the files stay as the failed change left them; the
// operation still reports its error, and the handle is marked damaged
// (ddamaged) when the bytes read back are not the old ones, so that the
// program can say which file to repair.  On a full disk the write-back only
// overwrites bytes the files have and cuts them back, which needs no room.
#include "engine/dcache.h"
#include "engine/internal.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct image {
    oshandle h = -1;
    int64_t offset = 0;
    int32_t bytes = 0;  // size of the range
    int32_t held = 0;   // how much of it the file held (the rest lay past its end)
    size_t at = 0;      // where the old bytes lie in the arena
};

struct old_size {
    oshandle h = -1;
    int64_t bytes = 0;
};

// Reads kept for a possible first write of the same range.  A handful are
// enough for the path of one tree operation; beyond that a write reads.
const size_t SEEN_MAX = 96;

struct journal {
    int depth = 0;
    const dbfile* db = nullptr;  // whose data and index file are covered
    bool busy = false;  // the journal's own I/O is not recorded
    std::vector<image> written;
    std::vector<unsigned char> written_bytes;
    std::vector<image> seen;
    std::vector<unsigned char> seen_bytes;
    std::vector<old_size> sizes;
    bool write_failed = false;  // a write to db's files failed during the change
};

journal& J() {
    static journal j;
    return j;
}

bool overlaps(const image& a, oshandle h, int64_t offset, int32_t n) {
    return a.h == h && a.offset < offset + n && offset < a.offset + a.bytes;
}

bool same(const image& a, oshandle h, int64_t offset, int32_t n) {
    return a.h == h && a.offset == offset && a.bytes == n;
}

bool size_known(oshandle h) {
    for (const old_size& s : J().sizes)
        if (s.h == h) return true;
    return false;
}

void keep_size(oshandle h, int64_t bytes) {
    if (!size_known(h)) J().sizes.push_back({h, bytes});
}

// The size h had when the change began, when the change knows it; else
// the largest offset (nothing counts as past the end).
int64_t known_size(oshandle h) {
    for (const old_size& s : J().sizes)
        if (s.h == h) return s.bytes;
    return INT64_MAX;
}

void clear_all() {
    journal& j = J();
    j.written.clear();
    j.written_bytes.clear();
    j.seen.clear();
    j.seen_bytes.clear();
    j.sizes.clear();
    j.write_failed = false;
}

// Whether h holds at offset exactly the `held` bytes at old.
bool holds(oshandle h, int64_t offset, const unsigned char* old, int32_t held) {
    std::vector<unsigned char> now(static_cast<size_t>(held));
    return os_pread(h, now.data(), held, offset) == held && std::memcmp(now.data(), old, static_cast<size_t>(held)) == 0;
}

}  // namespace

void undo_begin(const dbfile* db) {
    journal& j = J();
    if (j.depth++ == 0) {
        clear_all();
        j.db = db;
    }
}

void undo_end() {
    journal& j = J();
    if (j.depth > 0 && --j.depth == 0) {
        clear_all();
        j.db = nullptr;
    }
}

bool undo_open_for(const dbfile* db) {
    const journal& j = J();
    return j.depth > 0 && db != nullptr && j.db == db;
}

bool undo_covers(oshandle h) {
    const journal& j = J();
    // A private handle's cache writes back nodes of earlier operations
    // while this one runs; putting their old bytes back on disk behind the
    // cache's back would lose them, so its changes are not covered.
    return j.depth > 0 && !j.busy && j.db != nullptr && j.db->cache == nullptr && h >= 0 &&
           (h == j.db->datah || h == j.db->indexh);
}

void undo_saw(oshandle h, const void* buf, int32_t n, int64_t offset, int32_t got) {
    journal& j = J();
    if (got < 0 || got > n) return;
    for (const image& w : j.written)
        if (overlaps(w, h, offset, n)) return;  // the old bytes are kept already, or these are new ones
    for (const image& s : j.seen)
        if (same(s, h, offset, n)) return;
    if (j.seen.size() >= SEEN_MAX) return;
    image s;
    s.h = h;
    s.offset = offset;
    s.bytes = n;
    s.held = got;
    s.at = j.seen_bytes.size();
    j.seen_bytes.insert(j.seen_bytes.end(), static_cast<const unsigned char*>(buf),
                        static_cast<const unsigned char*>(buf) + got);
    j.seen.push_back(s);
    // A range cut short by the end of the file tells the file's size (one
    // that starts past the end does not).
    if (got > 0 && got < n) keep_size(h, offset + got);
}

bool undo_before_write(oshandle h, int32_t n, int64_t offset) {
    journal& j = J();
    for (const image& w : j.written)
        if (same(w, h, offset, n)) return true;
    image w;
    bool have = false;
    for (size_t i = 0; i < j.seen.size(); i++) {
        image& s = j.seen[i];
        if (!overlaps(s, h, offset, n)) continue;
        if (same(s, h, offset, n) && !have) {
            w = s;
            w.at = j.written_bytes.size();
            j.written_bytes.insert(j.written_bytes.end(), j.seen_bytes.begin() + static_cast<long>(s.at),
                                   j.seen_bytes.begin() + static_cast<long>(s.at + static_cast<size_t>(s.held)));
            have = true;
        }
        // Whatever was seen of these bytes is about to change.
        s.h = -1;
    }
    if (!have && offset >= known_size(h)) {
        // Wholly past the end the file had when the change began (a slot or
        // node appended): there are no old bytes, the cut back to that size
        // puts it right, and neither a read nor a size query is needed.
        w.h = h;
        w.offset = offset;
        w.bytes = n;
        w.held = 0;
        w.at = j.written_bytes.size();
    } else if (!have) {
        w.h = h;
        w.offset = offset;
        w.bytes = n;
        w.at = j.written_bytes.size();
        j.written_bytes.resize(w.at + static_cast<size_t>(n));
        j.busy = true;
        int32_t got = os_pread(h, j.written_bytes.data() + w.at, n, offset);
        j.busy = false;
        if (got < 0) {
            j.written_bytes.resize(w.at);
            return false;  // old bytes unknown: the write must not happen
        }
        w.held = got;
        j.written_bytes.resize(w.at + static_cast<size_t>(got));
    }
    if (w.held < n && !size_known(h)) {
        j.busy = true;
        int64_t size = os_size(h);
        j.busy = false;
        if (size < 0) return false;
        keep_size(h, size);
    }
    j.written.push_back(w);
    return true;
}

void undo_size_seen(oshandle h, int64_t bytes) {
    // Before the change's first write that reaches past the end (each asks
    // for the size first, unless it is known), the size asked for is the
    // size the change began with.
    if (bytes >= 0 && !J().busy) keep_size(h, bytes);
}

bool undo_before_resize(oshandle h) {
    if (size_known(h)) return true;
    journal& j = J();
    j.busy = true;
    int64_t size = os_size(h);
    j.busy = false;
    if (size < 0) return false;
    keep_size(h, size);
    return true;
}

bool undo_rollback() {
    journal& j = J();
    if (j.depth <= 0) return true;
    bool back = true;
    j.busy = true;
    for (size_t i = j.written.size(); i-- > 0;) {
        const image& w = j.written[i];
        if (w.held <= 0) continue;
        const unsigned char* old = j.written_bytes.data() + w.at;
        // A write-back that failed may still find the old bytes there (the
        // failed write changed nothing); only bytes that differ are damage.
        if (os_pwrite(w.h, old, w.held, w.offset) != w.held && !holds(w.h, w.offset, old, w.held)) back = false;
    }
    for (const old_size& s : j.sizes) {
        int64_t now = os_size(s.h);
        if (now > s.bytes && !os_truncate(s.h, s.bytes)) back = false;
    }
    j.busy = false;
    j.written.clear();
    j.written_bytes.clear();
    j.seen.clear();
    j.seen_bytes.clear();
    j.sizes.clear();
    return back;
}

void undo_write_failed(oshandle h) {
    journal& j = J();
    if (j.depth > 0 && !j.busy && j.db != nullptr && h >= 0 && (h == j.db->datah || h == j.db->indexh))
        j.write_failed = true;
}

int32_t undo_finish(int32_t result, dbfile* db) {
    journal& j = J();
    if (result < 0 && j.depth > 0) {
        bool back = undo_rollback();
        // A private handle's change is taken back in its cache.
        if (j.depth == 1 && !pc_change_finish(true)) back = false;
        if (db != nullptr && !back) db->damaged = true;
    } else if (j.depth == 1) {
        pc_change_finish(false);
    }
    undo_end();
    return result;
}
