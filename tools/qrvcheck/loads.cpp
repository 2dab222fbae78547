// loads.cpp - marks of loads that did not end, as qrvcheck sees them.
#include "tools/qrvcheck/loads.h"

#include <strings.h>

#include <cstdio>
#include <vector>

#include "layer/loadmark.h"
#include "platform/os2.h"
#include "tools/qrvcheck/check.h"

namespace {

// Compares without regard to case, so "occur" finds a mark that lists "OCCUR".
bool names_file(const load_mark_seen& m, const std::string& file) {
    for (const std::string& f : m.files)
        if (strcasecmp(f.c_str(), file.c_str()) == 0) return true;
    return false;
}

// `path` has no extension; the data file's ".d" is added here. Only the answer of the call
// matters, not the size, and an error of whatever kind counts as not there.
bool exists(const std::string& path) {
    int64_t size = 0;
    return qrv_path_size((path + ".d").c_str(), &size) == NO_ERROR;
}

}  // namespace

int unfinished_loads_said(const std::string& dir, const std::string& shown, const std::string& file) {
    int n = 0;
    uint16_t error = NO_ERROR;
    const std::vector<load_mark_seen> marks = load_marks_in(dir, false, &error);
    if (error != NO_ERROR) {
        std::printf("%s: cannot look for the marks of loads that did not end (error %u)\n", shown.c_str(), error);
        // A failed search counts as one problem, so the caller does not get 0 for a directory
        // whose marks could not be looked for.
        n++;
    }
    for (const load_mark_seen& m : marks) {
        // The mark of a load still running is no problem to report, and with `file` given neither
        // is one that names only other files.
        if (m.live || (!file.empty() && !names_file(m, file))) continue;
        n++;
        std::printf("%s: a load did not end: %s (%s); its files may be damaged, also where no problem is found: "
                    "repair with qrvcheck --repair %s, then load its source again with --match-name\n",
                    shown.c_str(), load_mark_owner(m).c_str(), m.leaf.c_str(), shown.c_str());
    }
    return n;
}

// Answers with the first running load found, even when there are more.
std::string live_load_in(const std::string& dir) {
    for (const load_mark_seen& m : load_marks_in(dir))
        if (m.live) return load_mark_owner(m) + ", " + m.leaf;
    return "";
}

bool unfinished_loads_cleared(const std::string& dir, const std::string& shown) {
    bool removed = true;
    for (const load_mark_seen& m : load_marks_in(dir, true)) {
        // A running load still needs its mark, whatever state its files are in.
        if (m.live) continue;
        if (!m.whole) {
            // Left before its load changed anything: it means nothing.
            if (load_mark_remove(m) == NO_ERROR)
                std::printf("%s: %s removed: a load left it cut short before it changed anything\n", shown.c_str(),
                            m.leaf.c_str());
            continue;
        }
        // Gathers the names with findings as "occur, notes"; the message below looks for the comma
        // to choose between "has" and "have". A named file whose data file is not there is passed
        // over, as otherwise its mark could not go until the file came back.
        std::string unsound;
        for (const std::string& f : m.files) {
            std::vector<std::string> findings;
            if (exists(dir + f) && qrv_check((dir + f).c_str(), &findings) != 0) unsound += (unsound.empty() ? "" : ", ") + f;
        }
        if (!unsound.empty()) {
            // Those files are the next repair's (one file at a time, as a
            // load names them): the mark waits for them.
            std::printf("%s: the mark of a load that did not end (%s, %s) stays: %s still %s problems\n", shown.c_str(),
                        load_mark_owner(m).c_str(), m.leaf.c_str(), unsound.c_str(),
                        unsound.find(',') == std::string::npos ? "has" : "have");
            // A mark that waits for a repair is not a failed removal, so `removed` keeps its
            // value.
            continue;
        }
        // Reached only when qrv_check had no finding for the named files that are there. Removing
        // the mark earlier would lose the only sign that their load did not end.
        const uint16_t rc = load_mark_remove(m);
        if (rc != NO_ERROR) {
            // Remembered for the answer while the loop goes on, so one mark that cannot be removed
            // does not hold up the rest.
            removed = false;
            // Puts out the lines printed so far before the error, which goes to another stream;
            // otherwise buffered lines could appear after it.
            std::fflush(stdout);
            std::fprintf(stderr, "qrvcheck: %s: cannot remove %s (error %u), the mark of a load that did not end; "
                                 "its files are sound\n",
                         shown.c_str(), m.leaf.c_str(), rc);
            continue;
        }
        std::printf("%s: a load did not end (%s); its files are sound now and its mark %s is removed: load its "
                    "source again with --match-name to finish the lines it did not write\n",
                    shown.c_str(), load_mark_owner(m).c_str(), m.leaf.c_str());
    }
    return removed;
}
