/*
 * Turns the program's raw arguments into a command_line record and supplies the help texts and
 * path spellings that go with it. parse_command_line upper-cases the arguments, then checks their
 * number, the mode and the purge date in that order, and stops at the first one it refuses. The
 * short usage text and the long help are built from one shared table, so an argument is described
 * in one place. The path helpers work on a single directory argument and touch nothing else. The
 * code keeps no changing state, so its functions can be called in any order.
 */
#include "prundex/cmdline.h"

#include "prundex/calendar.h"

namespace prundex {

// The first entry must stay the synopsis, because help_text skips it. The declared size has to
// follow when a line is added or removed.
const char *const usage_lines[10] = {
    "usage: prundex 1 2 3 4 5 6 7 8",
    "where: 1 is directory path for source data files.",
    "       2 is (W)eekly or (M)onthly.",
    "       3 is (Y)es/(N)o to Archive, (R)estore or (C)opy.",
    "       4 is archive directory pathway.",
    "       5 is the purge thru date.",
    "       6 is format for Archive file: (A)scii or (P)ull.",
    "       7 is data file name--or list file if exists with appended .LST extension",
    "       8 is file name of error diagnostics file.",
    "       9 is optional drive letter+colon for message files (.txt).",
};

std::string usage_text()
{
    std::string s;
    for (const char *line : usage_lines) {
        s += line;
        s += '\n';
    }
    return s;
}

std::string help_text()
{
    std::string s = "usage: prundex [--dry-run] 1 2 3 4 5 6 7 8 [9]\n"
                    "       prundex --help | --version\n";
    // Starts at 1 because the help opens with its own synopsis, which also shows the options.
    for (size_t i = 1; i < sizeof usage_lines / sizeof usage_lines[0]; ++i)
        s += std::string(usage_lines[i]) + "\n";
    s += "Options (before the arguments; -- ends them):\n"
         "  --dry-run  scan read-only and print what an archive (Y) or purge (N) run\n"
         "             would do, per file; nothing is changed, the lock file included\n"
         "  --help     this text\n"
         "  --version  the program's name and version\n"
         "Dates (argument 5): MM/DD/YY, MM-DD-YY, MMDDYY or MM/DD/YYYY.  A two-digit\n"
         "  year is read as POSIX %y: 69-99 are 19YY, 00-68 are 20YY (01/01/26 is\n"
         "  1 January 2026).  Records dated before it are archived or purged.\n"
         "Paths: A:, F:\\DATA\\ are drive letters (QRV_DRIVE_*); a path without one is a\n"
         "  host path (/srv/data/, \"Archive 2025/\"), an archive folder that is missing\n"
         "  is made.  Paths PRUNDEX makes stay within 259 bytes.\n"
         "Environment:\n"
         "  QRV_DRIVE_A ... QRV_DRIVE_Z  host directory of a drive letter (A: is the\n"
         "                               archive disk; C: is / unless set)\n"
         "  QRV_TODAY=YYYY-MM-DD         today's date (1980 to 2099) for the bar graph\n"
         "  QRV_CONSOLE=terminal|log     console form; default: terminal when standard\n"
         "                               output is one, else one line per message\n"
         "  QRV_PRUNDEX_SUMMARY=diag     the summary also in the diagnostics file\n"
         "Exit codes:\n"
         "  0      done\n"
         "  1      short or refused command line, unknown option, bad setting, path\n"
         "         too long\n"
         "  2      files of an unfinished run wait, or its recovery could not finish,\n"
         "         or a load into the directory did not end (qrvcheck --repair first)\n"
         "  3      another PRUNDEX run, or a QUORVEN program, is using the directory\n"
         "  4      the data directory, the archive drive or the archive folder cannot\n"
         "         be found or made\n"
         "  5      errors were recorded in the diagnostics file, or a free-space query\n"
         "         failed (\"Error %d on QFS\")\n"
         "  128+N  stopped by signal N (130: Ctrl+C, 129: a closed terminal); 141: its\n"
         "         output could not be written (a closed pipe)\n";
    return s;
}

// Changes only a to z, whatever the locale; bytes of accented or multi-byte characters pass
// through as they are.
std::string upper(const std::string &s)
{
    std::string r = s;
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string normalise_dir(const std::string &arg)
{
    std::string s = arg;
    for (char &c : s)
        if (c == '/')
            c = '\\';
    // An empty argument stays empty, since adding a backslash would turn it into the root
    // directory.
    if (s.empty() || s.back() == '\\')
        return s;
    // A bare drive letter means that drive's current directory: "A:" becomes "A:.\", whereas "A:\"
    // would be its root.
    if (s.back() == ':')
        return s + ".\\";
    return s + "\\";
}

std::string lock_file_path(const std::string &arg1)
{
    // Adds a separator only where one is needed: "C:\DATA" gives "C:\DATA\quorven.lok" and "A:"
    // gives "A:quorven.lok". Unlike normalise_dir it leaves forward slashes alone.
    std::string s = arg1;
    if (!s.empty() && s.back() != ':' && s.back() != '/' && s.back() != '\\')
        s += '\\';
    return s + "quorven.lok";
}

// Answers 0, or -1 when the line is refused. *why stays empty when there are simply too few
// arguments, which lets the caller tell that case from a bad value. After a refusal *cl may be
// partly filled.
int parse_command_line(int argc, const char *const *argv, command_line *cl, std::string *why)
{
    why->clear();
    cl->args.clear();
    // Skips the program's name, so argument 1 of the usage text is args[0]. A null entry becomes
    // an empty string and the later arguments keep their places.
    for (int i = 1; i < argc; ++i)
        cl->args.push_back(upper(argv[i] ? argv[i] : ""));
    if (cl->args.size() < 8)
        return -1;
    const std::string &mode = cl->args[2];
    if (mode.size() != 1 || (mode[0] != 'Y' && mode[0] != 'N' && mode[0] != 'R' && mode[0] != 'C')) {
        *why = "Mode (argument 3) must be Y, N, R or C.";
        return -1;
    }
    cl->mode = mode[0];
    // Typed dates use YEARS_POSIX, unlike archived ones, so 01/01/26 means 2026. An empty argument
    // passes as day 0.
    if (parse_date(cl->args[4].c_str(), &cl->purge_day, YEARS_POSIX) != 0) {
        *why = "Purge date (argument 5) is not a valid date: " + cl->args[4];
        return -1;
    }
    // Only the first letter counts, so PULL works like P; an empty argument gives 0.
    cl->format = cl->args[5].empty() ? 0 : cl->args[5][0];
    cl->has_drive_arg = cl->args.size() >= 9;
    return 0;
}

}  // namespace prundex
