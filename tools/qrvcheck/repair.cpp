// repair.cpp - qrvcheck --repair on one database file (what and why in
// repair.h).  Slot layout and the deleted-slot chain: engine/dio.cpp.
#include "tools/qrvcheck/repair.h"

#include "engine/btree.h"
#include "platform/os2.h"
#include "tools/qrvcheck/check.h"

#include <cstring>

namespace {

// Repairs one database file in stages driven by a bit mask. qrv_repair runs the check and reads
// the areas with problems from the mask: damage the slots cannot settle ends the run before a
// write, otherwise relink_chain and then rebuild_index run, each only when its area is set. Both
// helpers answer a negative number with the reason in *why, and the first failure ends the run. A
// second full check at the end, not the helpers' success, decides whether the outcome is
// REPAIR_DONE.
const char TEMP_INDEX_SUFFIX[] = ".ri";

std::string engine_error(int number) {
    return "engine error " + std::to_string(number) + ": " + derrmsg(number);
}

bool read_whole(oshandle h, int64_t size, std::vector<unsigned char>* bytes) {
    // Refused here because a negative size would turn into a huge one in the cast below.
    if (size < 0 || size > INT32_MAX)
        return false;
    bytes->assign(static_cast<size_t>(size), 0);
    for (int64_t at = 0; at < size;) {
        // Reads go in steps of at most 1 MiB: a file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB. A
        // short read counts as a failure, so the caller never works on a partly filled copy.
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

// The chain as repair.h says.  Answers the number of deleted slots joined
// to it (0: nothing to do, or only a bad link cut), or -1 with *why.
int relink_chain(const std::string& name, bool* changed, std::string* why) {
    *changed = false;
    dtable* d = dt_open(name.c_str(), "r");
    if (!d) {
        *why = "cannot read the dictionary (" + engine_error(derror()) + ")";
        return -1;
    }
    // Copied out, because the dictionary is closed before the layout is used.
    const dthead h = d->head;
    dtclose(d);
    if (h.org == ORG_HASHED || !(h.flags & DTF_REUSE))
        return 0;
    const int64_t L = h.slotlen;
    oshandle f = os_open(name.c_str(), 1);
    std::vector<unsigned char> data;
    if (f < 0 || !read_whole(f, os_size(f), &data)) {
        if (f >= 0)
            os_close(f);
        *why = "cannot read the data file";
        return -1;
    }
    // Whole slots only; the division drops a cut tail. Slot 0 is the header, so records have the
    // numbers 1 to count.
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
    // An unused header slot means an empty chain, which is sound. Any other status but active
    // makes the chain broken, and the header is then written anew below.
    bool broken = head_status != SLOT_ACTIVE && head_status != SLOT_UNUSED;
    int32_t last = 0;  // 0: the header slot
    for (int32_t link = head_status == SLOT_ACTIVE ? link_of(0) : 0; link != 0; link = link_of(link)) {
        // The range test must come first, since the other two index by link. The on[] test ends a
        // loop: with 3 -> 5 -> 3 the walk stops at the second 3 and last stays 5.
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
    // A broken chain goes on even with no slot to join, so that its bad link is replaced by 0.
    if (off.empty() && !broken) {
        os_close(f);
        return 0;
    }

    // No link reaches these slots yet: their writes change nothing a reader
    // can see.
    bool ok = true;
    // Example: the header leads to 4, 4 to 2, and slots 3 and 5 are deleted but off the chain.
    // This loop makes 3 point to 5 and 5 to 0; the write after it makes 2 point to 3.
    for (size_t i = 0; ok && i < off.size(); i++) {
        int32_t next = i + 1 < off.size() ? off[i + 1] : 0;
        // Compared with the copy in memory, so a link that is right already costs no write.
        if (link_of(off[i]) != next)
            ok = write_link(f, off[i] * L + h.dataoff, next);
    }
    // The one write that joins them (or cuts a bad link).
    const int32_t first = off.empty() ? 0 : off[0];
    // With no sound link the header itself must point to the first slot. Its whole slot is
    // written, because the status byte has to become active together with the link; the other
    // bytes keep their values.
    if (ok && last == 0) {
        std::vector<unsigned char> header(slot(0), slot(0) + L);
        header[0] = SLOT_ACTIVE;
        le_put32(header.data() + h.dataoff, first);
        ok = os_pwrite(f, header.data(), static_cast<int32_t>(L), 0) == L;
    } else if (ok) {
        ok = write_link(f, last * L + h.dataoff, first);
    }
    *changed = ok;
    if (ok && !os_sync(f)) {
        *why = "cannot flush the data file after joining the deleted-slot chain";
        os_close(f);
        return -1;
    }
    os_close(f);
    if (!ok) {
        *why = "cannot write the data file (the deleted-slot chain is as it was)";
        return -1;
    }
    // This is 0 when only a bad link was cut, so the caller must look at *changed to learn whether
    // anything was written.
    return static_cast<int>(off.size());
}

bool remove_file(const std::string& path) { return DosDelete(path.c_str(), 0) == NO_ERROR; }

// Deletes the temporary file as a side effect of building the message, so call it only once that
// file is of no more use.
std::string left_note(const std::string& temp) {
    return remove_file(temp) ? "" : " (" + temp + " is left over; the next repair replaces it)";
}

// The index file made anew, as repair.h says.  Answers the records
// indexed, or -1 with *why.
int32_t rebuild_index(const std::string& name, std::string* why) {
    const std::string temp = name + TEMP_INDEX_SUFFIX;
    const std::string target = name + ".i";
    const std::string kept = "; " + target + " is as it was";
    int32_t n = ix_rebuild(name.c_str(), temp.c_str());
    if (n < 0) {
        // Fetched before left_note deletes the file, so that the number belongs to the failed
        // rebuild.
        int err = derror();
        *why = "cannot write the new index file " + temp + " (" + engine_error(err) + ")" + kept + left_note(temp);
        return -1;
    }
    std::vector<std::string> findings;
    // The new index is checked against the data while it still has its temporary name; a bad one
    // never takes the place of the old.
    if (qrv_check_areas(name.c_str(), temp.c_str(), &findings, nullptr) != 0) {
        *why = "the new index file does not check (" + findings.front() + ")" + kept + left_note(temp);
        return -1;
    }
    uint16_t rc = qrv_replace_file(temp.c_str(), target.c_str());
    if (rc != NO_ERROR) {
        *why = "cannot rename " + temp + " to " + target + " (error " + std::to_string(rc) + ")" + kept +
               left_note(temp);
        return -1;
    }
    // From here on the old index is gone, so this message carries neither the "as it was" text nor
    // a note about the temporary file.
    rc = qrv_sync_dir(target.c_str());
    if (rc != NO_ERROR) {
        *why = "the new index file is in place, but its directory could not be flushed (error " +
               std::to_string(rc) + "): run the repair again";
        return -1;
    }
    return n;
}

}  // namespace

void qrv_repair(const std::string& name, repair_result* out) {
    *out = repair_result();
    int areas = 0;
    out->problems = qrv_check_areas(name.c_str(), nullptr, &out->found, &areas);
    // The fresh result already says REPAIR_SOUND.
    if (out->problems == 0)
        return;
    // Tested before any repair: a chain or index problem found along with one of these is left
    // alone too.
    if (areas & (QRV_AREA_DICTIONARY | QRV_AREA_SLOTS | QRV_AREA_PROBES)) {
        out->outcome = REPAIR_REFUSED;
        out->why = (areas & QRV_AREA_DICTIONARY) ? "the dictionary is missing, unreadable or damaged"
                   : (areas & QRV_AREA_SLOTS)    ? "the data file is missing, unreadable, cut inside a slot or has a bad status byte"
                                                 : "hashed records lie where probing does not reach them";
        out->why += ", which the slots cannot decide; nothing was changed";
        return;
    }
    std::string done;
    if (areas & QRV_AREA_CHAIN) {
        bool changed = false;
        int joined = relink_chain(name, &changed, &out->why);
        if (joined < 0) {
            out->outcome = REPAIR_FAILED;
            return;
        }
        if (changed)
            done = "deleted-slot chain mended (" + std::to_string(joined) + " slot" + (joined == 1 ? "" : "s") +
                   " joined)";
    }
    if (areas & QRV_AREA_INDEX) {
        int32_t n = rebuild_index(name, &out->why);
        if (n < 0) {
            // The chain was already changed on disk, so the reason for the index failure must tell
            // that as well.
            if (!done.empty())
                out->why = done + "; " + out->why;
            out->outcome = REPAIR_FAILED;
            return;
        }
        done += std::string(done.empty() ? "" : ", ") + "index file rebuilt (" + std::to_string(n) + " record" +
                (n == 1 ? "" : "s") + ")";
    }
    // Set before the last check, so that a REPAIR_FAILED from it still tells what was changed.
    out->done = done;
    if (qrv_check_areas(name.c_str(), nullptr, &out->remaining, nullptr) != 0) {
        out->outcome = REPAIR_FAILED;
        out->why = "problems remain after the repair";
        return;
    }
    out->outcome = REPAIR_DONE;
}
