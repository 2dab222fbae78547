// repair.cpp - qrvcheck --repair on one database file (what and why in
// repair.h).  The index file is rebuilt and the deleted-slot chain mended
// by the engine (ix_rebuild, dmendchain).
#include "tools/qrvcheck/repair.h"

#include "engine/btree.h"
#include "platform/os2.h"
#include "tools/qrvcheck/check.h"

#include <cstring>

namespace {

// Appended to the data file's own path, so the new index is built in the directory of the old one
// and a rename can put it in place without copying.
const char TEMP_INDEX_SUFFIX[] = ".ri";

std::string engine_error(int number) {
    return "engine error " + std::to_string(number) + ": " + derrmsg(number);
}

// The chain mended by the engine (dmendchain), as repair.h says.  Answers
// the number of deleted slots joined to it (0: nothing to do, or only a bad
// link cut), or -1 with *why.
int relink_chain(const std::string& name, bool* changed, std::string* why) {
    // Kept apart from the count because cutting a bad link writes to the file yet joins 0 slots: a
    // result of 0 does not mean the file is unchanged.
    int wrote = 0;
    int32_t joined = dmendchain(name.c_str(), &wrote);
    *changed = wrote != 0;
    switch (joined) {
    case DMEND_NO_DICTIONARY:
        *why = "cannot read the dictionary (" + engine_error(derror()) + ")";
        return -1;
    case DMEND_NO_READ:
        *why = "cannot read the data file";
        return -1;
    case DMEND_NO_FLUSH:
        *why = "cannot flush the data file after joining the deleted-slot chain";
        return -1;
    case DMEND_NO_WRITE:
        *why = "cannot write the data file (the deleted-slot chain is as it was)";
        return -1;
    default:
        return static_cast<int>(joined);
    }
}

bool remove_file(const std::string& path) { return DosDelete(path.c_str(), 0) == NO_ERROR; }

// Deletes the temporary index as well as wording the message: the note is empty when the delete
// succeeds.
std::string left_note(const std::string& temp) {
    return remove_file(temp) ? "" : " (" + temp + " is left over; the next repair replaces it)";
}

// The index file made anew, as repair.h says.  Answers the records
// indexed, or -1 with *why.
int32_t rebuild_index(const std::string& name, std::string* why) {
    const std::string temp = name + TEMP_INDEX_SUFFIX;
    const std::string target = name + ".i";
    const std::string kept = "; " + target + " is as it was";
    // Zero is a valid count, for a file with no active record, so only a negative n means failure.
    int32_t n = ix_rebuild(name.c_str(), temp.c_str());
    if (n < 0) {
        // Fetched before the message is built: the operands of that expression have no fixed order
        // of evaluation, and one of them deletes a file.
        int err = derror();
        *why = "cannot write the new index file " + temp + " (" + engine_error(err) + ")" + kept + left_note(temp);
        return -1;
    }
    std::vector<std::string> findings;
    // The new index is checked against the data file while still under its temporary name, so a
    // bad one never replaces FILE.i. A nonzero result must come with at least one finding, since
    // front() is read.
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
    // The rename has happened by now, so this failure neither claims the old index is kept nor
    // deletes a temporary.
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
    if (out->problems == 0)
        return;
    // One of these bits is enough to refuse, even when the chain or index is damaged too: slots
    // plus index leaves both files untouched, because an index rebuilt from doubtful slots would
    // repeat their damage.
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
            // A chain mended above stays mended when the index fails, so the message has to report
            // that change too.
            if (!done.empty())
                out->why = done + "; " + out->why;
            out->outcome = REPAIR_FAILED;
            return;
        }
        done += std::string(done.empty() ? "" : ", ") + "index file rebuilt (" + std::to_string(n) + " record" +
                (n == 1 ? "" : "s") + ")";
    }
    out->done = done;
    // Success rests on this fresh check of the whole file under its real names, not on the steps
    // having returned without error.
    if (qrv_check_areas(name.c_str(), nullptr, &out->remaining, nullptr) != 0) {
        out->outcome = REPAIR_FAILED;
        out->why = "problems remain after the repair";
        return;
    }
    out->outcome = REPAIR_DONE;
}
