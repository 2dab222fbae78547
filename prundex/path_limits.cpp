// Path lengths.  The engine takes paths of up to 259 bytes in their full
// form (drive, directory from the root, name); PRUNDEX makes its paths by
// joining a directory and a name, so a data or archive directory that is too
// long for its longest name is refused at the start, before anything
// changes, instead of failing half-way through a file job.
#include <algorithm>
#include <cstring>

#include "prundex/prundex.h"

namespace prundex {

namespace {

// Longest name PRUNDEX puts under the data directory's QRVFSAVE\ and
// QRVFARCH\ (QRVFNDAT.TMP, QUORDSIZ.TMP, NOTES.FLT ...), 8.3 names all.
constexpr size_t LONGEST_WORK_NAME = 12;

// Length of path in the engine's full form: "X:" + the path from the root.
size_t full_length(const std::string &path)
{
    if (path.size() >= 2 && path[1] == ':') {
        if (path.size() > 2 && (path[2] == '\\' || path[2] == '/'))
            return path.size();
        int drive = drive_of(path, 0);
        char cur[PATH_BYTES_MAX + 1];
        uint16_t len = sizeof cur;
        size_t dir = DosQCurDir(static_cast<uint16_t>(drive), cur, &len) == NO_ERROR ? strlen(cur) : 0;
        return 3 + dir + (dir > 0 ? 1 : 0) + path.size() - 2;
    }
    if (!path.empty() && (path[0] == '\\' || path[0] == '/'))
        return 2 + path.size();
    char cur[PATH_BYTES_MAX + 1];
    uint16_t len = sizeof cur;
    size_t dir = DosQCurDir(0, cur, &len) == NO_ERROR ? strlen(cur) : len;
    return 3 + dir + (dir > 0 ? 1 : 0) + path.size();
}

}  // namespace

int check_path_lengths(std::string *why)
{
    const std::vector<std::string> &a = R.cl.args;
    const std::string file = a.size() >= 7 ? a[6] : std::string();
    // The data file's own names: X, X.D, X.I, X.QRV, X + an archive extension.
    const size_t leaf = std::max(LONGEST_WORK_NAME, file.size() + 4);
    struct built {
        const std::string dir;
        size_t name_bytes;
        size_t arg;
    };
    const built paths[] = {
        {R.save_dir, leaf, 1},
        {R.arch_tmp_dir, leaf, 1},
        {R.src_dir, leaf, 1},
        {R.src_dir, a.size() >= 8 ? a[7].size() : 0, 8},
        {R.arch_dir, leaf, 4},
        {a.size() >= 9 ? a[8] : std::string(), file.size() + 4, 7},
    };
    for (const built &p : paths) {
        size_t n = full_length(p.dir) + p.name_bytes;
        if (n > PATH_BYTES_MAX) {
            std::string typed = p.arg <= R.typed_args.size() ? R.typed_args[p.arg - 1] : std::string();
            *why = "argument " + std::to_string(p.arg) + " (" + typed + ") gives paths of " + std::to_string(n) +
                   " bytes, more than " + std::to_string(PATH_BYTES_MAX) + "; nothing was changed.";
            return -1;
        }
    }
    return 0;
}

}  // namespace prundex
