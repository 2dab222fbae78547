// dmendchain - joins the deleted slots that no link reaches to the
// deleted-slot chain of a data file, for qrvcheck --repair.  Slot layout and
// the chain: engine/dio.cpp.
//
// The chain keeps its sound beginning (links from the header slot that lead
// to deleted slots, each once); the deleted slots not on it are linked one to
// the next (ascending) while no link reaches them, then joined to it by one
// write of the last sound link (or of the header slot), so that a failed
// write leaves the chain as it was.  A bad link after the sound beginning is
// cut by the same write.
#include "engine/internal.h"

#include <vector>

namespace {

bool read_whole(oshandle h, int64_t size, std::vector<unsigned char>* bytes) {
    if (size < 0 || size > INT32_MAX)
        return false;
    bytes->assign(static_cast<size_t>(size), 0);
    for (int64_t at = 0; at < size;) {
        int32_t want = size - at > (1 << 20) ? (1 << 20) : static_cast<int32_t>(size - at);
        if (os_pread(h, bytes->data() + at, want, at) != want)
            return false;
        at += want;
    }
    return true;
}

bool write_link(oshandle h, int64_t at, int32_t link) {
    unsigned char b[4];
    le_put32(b, link);
    return os_pwrite(h, b, 4, at) == 4;
}

}  // namespace

int32_t dmendchain(const char* name, int* changed) {
    *changed = 0;
    dtable* d = dt_open(name, "r");
    if (!d)
        return DMEND_NO_DICTIONARY;
    const dthead h = d->head;
    dtclose(d);
    if (h.org == ORG_HASHED || !(h.flags & DTF_REUSE))
        return 0;
    const int64_t L = h.slotlen;
    oshandle f = os_open(name, 1);
    std::vector<unsigned char> data;
    if (f < 0 || !read_whole(f, os_size(f), &data)) {
        if (f >= 0)
            os_close(f);
        return DMEND_NO_READ;
    }
    const int64_t nslots = static_cast<int64_t>(data.size()) / L;
    if (nslots == 0) {
        os_close(f);
        return 0;
    }
    const int32_t count = static_cast<int32_t>(nslots - 1);
    auto slot = [&](int32_t p) { return data.data() + p * L; };
    auto link_of = [&](int32_t p) { return le_get32(slot(p) + h.dataoff); };

    // The sound beginning of the chain, as far as it goes.
    std::vector<bool> on(static_cast<size_t>(count) + 1, false);
    const unsigned char head_status = slot(0)[0];
    bool broken = head_status != SLOT_ACTIVE && head_status != SLOT_UNUSED;
    int32_t last = 0;  // 0: the header slot
    for (int32_t link = head_status == SLOT_ACTIVE ? link_of(0) : 0; link != 0; link = link_of(link)) {
        if (link < 1 || link > count || on[static_cast<size_t>(link)] || slot(link)[0] != SLOT_DELETED) {
            broken = true;
            break;
        }
        on[static_cast<size_t>(link)] = true;
        last = link;
    }
    std::vector<int32_t> off;
    for (int32_t p = 1; p <= count; p++)
        if (slot(p)[0] == SLOT_DELETED && !on[static_cast<size_t>(p)])
            off.push_back(p);
    if (off.empty() && !broken) {
        os_close(f);
        return 0;
    }

    // No link reaches these slots yet: their writes change nothing a reader
    // can see.
    bool ok = true;
    for (size_t i = 0; ok && i < off.size(); i++) {
        int32_t next = i + 1 < off.size() ? off[i + 1] : 0;
        if (link_of(off[i]) != next)
            ok = write_link(f, off[i] * L + h.dataoff, next);
    }
    // The one write that joins them (or cuts a bad link).
    const int32_t first = off.empty() ? 0 : off[0];
    if (ok && last == 0) {
        std::vector<unsigned char> header(slot(0), slot(0) + L);
        header[0] = SLOT_ACTIVE;
        le_put32(header.data() + h.dataoff, first);
        ok = os_pwrite(f, header.data(), static_cast<int32_t>(L), 0) == L;
    } else if (ok) {
        ok = write_link(f, last * L + h.dataoff, first);
    }
    *changed = ok ? 1 : 0;
    if (ok && !os_sync(f)) {
        os_close(f);
        return DMEND_NO_FLUSH;
    }
    os_close(f);
    if (!ok)
        return DMEND_NO_WRITE;
    return static_cast<int32_t>(off.size());
}
