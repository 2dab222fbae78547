// --dir DIR: one line for each database file of a data directory, and the
// file-exists test the other dumps share.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/torva.h"
#include "tools/qrvdump/dumps.h"
#include "tools/qrvdump/records.h"

// Summarises a data directory, one line on stdout for each NAME.d dictionary found in it. dump_dir
// collects the paths without their ".d", sorts them and hands each to summarise, which reads the
// dictionary, scans the data file and looks at the index file. The largest status that comes back
// is the result, so a damaged file does not stop the ones after it. The path tests pass an
// error_code, so a look-up that fails answers false instead of throwing.
bool dump_file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool dump_is_directory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Adds a slash unless dir ends in one: "data" and "data/" both give "data/notes".
std::string dump_in_directory(const std::string& dir, const char* name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

namespace {

const char* org_word(int org) {
    switch (org) {
    case ORG_SEQUENTIAL: return "sequential";
    case ORG_HASHED: return "hashed";
    case ORG_KEYED: return "keyed";
    default: return "unknown organisation";
    }
}

// One summary line for the database file at path; answers its status.
int summarise(const std::string& path) {
    dtable* t = dt_open(path.c_str(), "r");
    if (!t) {
        std::printf("%s: the dictionary cannot be read (engine error %d)\n", path.c_str(), derror());
        return DUMP_DAMAGED;
    }
    // Copied, since h is needed after the table is closed.
    const dthead h = *dtfindh(t);
    dtclose(t);
    std::string line = path + ": " + org_word(h.org) + ", " + std::to_string(h.slotlen - h.dataoff) +
                       " bytes a record, ";
    int status = DUMP_OK;
    if (!dump_file_exists(path)) {
        line += "data file missing";
        status = DUMP_DAMAGED;
    } else {
        std::string why;
        scan_damage damage;
        // The callback answers true to keep the scan going; just the count and the damage matter
        // here. A negative count is a failed read, with the reason in why.
        long n = scan_records(path.c_str(), h, [](int32_t, const unsigned char*) { return true; }, &why, &damage);
        if (n < 0) {
            line += "data file: " + why;
            status = DUMP_DAMAGED;
        } else {
            line += std::to_string(n) + " active record" + (n == 1 ? "" : "s");
        }
        if (report_scan_damage(path.c_str(), h, damage)) status = DUMP_DAMAGED;
    }
    // A keyed file's index 0 counts as well: nindex 2 means 3 indexes there, but 2 for the other
    // organisations.
    int indexes = h.org == ORG_KEYED ? h.nindex + 1 : h.nindex;
    line += ", " + std::to_string(indexes) + " index" + (indexes == 1 ? "" : "es");
    if (indexes > 0 && !dump_file_exists(path + ".i")) {
        line += ", index file missing";
        status = DUMP_DAMAGED;
    } else if (indexes > 0 && report_index_file_damage(path)) {
        status = DUMP_DAMAGED;
    }
    std::printf("%s\n", line.c_str());
    return status;
}

}  // namespace

int dump_dir(const char* dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "qrvdump: %s: no such directory\n", dir);
        return DUMP_MISSING;
    }
    std::vector<std::string> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        // Kept apart from ec, so that an entry whose kind cannot be read is skipped without ending
        // the listing.
        std::error_code kind_ec;
        // The size test comes first to keep the index in range and to pass over a bare ".d".
        if (leaf.size() > 2 && leaf[leaf.size() - 2] == '.' &&
            std::tolower(static_cast<unsigned char>(leaf.back())) == 'd' && it->is_regular_file(kind_ec))
            files.push_back((fs::path(dir) / leaf.substr(0, leaf.size() - 2)).string());
    }
    if (ec) {
        std::fprintf(stderr, "qrvdump: %s: cannot list the directory (%s)\n", dir, ec.message().c_str());
        return DUMP_DAMAGED;
    }
    if (files.empty()) {
        std::fprintf(stderr, "qrvdump: %s: no database file in it (no NAME.d)\n", dir);
        return DUMP_MISSING;
    }
    // Directory iteration has no set order.
    std::sort(files.begin(), files.end());
    int worst = DUMP_OK;
    for (const std::string& f : files) worst = std::max(worst, summarise(f));
    return worst;
}
