// qrvcheck - checks database files, or every database file of a data
// directory, and prints what is wrong with them.  It only reads, unless
// --repair is given: then it also puts each file's index file and
// deleted-slot chain back in agreement with its slots (repair.h), while
// every other program is kept out of the directory (lockout.h).
#include "tools/qrvcheck/check.h"
#include "tools/qrvcheck/loads.h"
#include "tools/qrvcheck/journal.h"
#include "tools/qrvcheck/lockout.h"
#include "tools/qrvcheck/repair.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host_console.h"
#include "platform/os2.h"
#include "qrv_version.h"

namespace {

// Exit statuses, from best to worst: the worst of all the paths is the
// program's, so a script sees the most serious thing that was found.
enum { EXIT_SOUND = 0, EXIT_PROBLEMS = 1, EXIT_USAGE = 2, EXIT_MISSING = 3, EXIT_IN_USE = 4 };

void usage(FILE* to) {
    std::fputs("usage: qrvcheck [--repair] [--] FILE|DIR...\n"
               "Checks the database file FILE (the data file's path; FILE.d is its\n"
               "dictionary, FILE.i its index file): the dictionary, every slot, the\n"
               "deleted-slot chain, the probe chains of a hashed file, every index\n"
               "(order, one entry per active record, node fill, leaf depth) and the\n"
               "free chain.  Prints one line per finding.  For a directory DIR every\n"
               "database file in it (every NAME.d with its NAME) is checked, each\n"
               "with its findings and one summary line.  Nothing is written but by\n"
               "--repair.  A load that did not end (its mark QRVLDnnn.RUN in the\n"
               "directory) is a problem of the directory and of the files it names.\n"
               "FILE and DIR are host paths or drive paths (F:\\DATA\\OCCUR).\n"
               "  --repair     also repair what the slots decide: the index file is\n"
               "               rebuilt from the active records (into FILE.ri, then\n"
               "               renamed over FILE.i) and deleted slots missing from the\n"
               "               deleted-slot chain are joined to it.  A damaged\n"
               "               dictionary, a slot cut short or with a bad status byte\n"
               "               and a hashed record off its probe chain are reported\n"
               "               and left alone.  Refused while a program is registered\n"
               "               in the directory's QUORVEN.LOK or a PRUNDEX run holds\n"
               "               it; every program is kept out while it runs (a repair\n"
               "               that is stopped keeps them out until the next repair\n"
               "               of the directory).  The user count and open counts\n"
               "               of QUORVEN.LOK, which no running program holds then,\n"
               "               are reset to 0 (a killed program's registrations).\n"
               "               Refused while a load runs.  The mark of a load that\n"
               "               did not end is removed once every file it names is\n"
               "               sound.\n"
               "               A file that a PRUNDEX run has not finished\n"
               "               replacing (its journal QRVFSWAP.TMP is in the\n"
               "               directory) is not repaired: the next PRUNDEX run\n"
               "               finishes it; its findings are said to be that.\n"
               "  --help       this text\n"
               "  --version    the program's name and version\n"
               "Exit status, the worst of all the paths: 0 all holds (with --repair:\n"
               "also after a repair), 1 something is wrong (with --repair: still\n"
               "wrong, it cannot be repaired or a repair step failed), 2 a bad\n"
               "command line, 3 a FILE or DIR does not exist or DIR holds no database\n"
               "file, 4 (--repair) the directory is in use: nothing was changed;\n"
               "with --repair 128+N when signal N (Ctrl+C, kill, a closed terminal)\n"
               "stopped it before the files it names (141: the output could not be\n"
               "written); the file under way is finished, the programs let in.\n",
               to);
}

// The host path a FILE or DIR argument names (drive letters mapped, names
// matched without regard to case), or the argument itself when it does not
// map (it then does not exist either).
std::string host_path(const std::string& path) {
    std::vector<char> host(PATH_MAX + 1);
    if (dos_to_host_path(path.c_str(), host.data(), host.size(), false) != 0)
        return path;
    return host.data();
}

// The argument's own separator, so that output keeps its spelling.
std::string joined(const std::string& dir, const std::string& leaf) {
    if (dir.empty())
        return leaf;
    char last = dir.back();
    if (last == '/' || last == '\\' || last == ':')
        return dir + leaf;
    bool dos = dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos;
    return dir + (dos ? "\\" : "/") + leaf;
}

bool has_dictionary_suffix(const std::string& leaf) {
    return leaf.size() > 2 && leaf[leaf.size() - 2] == '.' && std::tolower(static_cast<unsigned char>(leaf.back())) == 'd';
}

// Checks one database file and prints its findings; with summary, also one
// line that says how it went.  Answers its exit status.
int check_file(const std::string& path, bool summary) {
    std::vector<std::string> findings;
    int n = qrv_check(path.c_str(), &findings);
    for (const std::string& f : findings) std::printf("%s: %s\n", path.c_str(), f.c_str());
    const std::string job = n == 0 ? std::string() : unfinished_prundex_job(path);
    if (!job.empty()) std::printf("%s\n", unfinished_prundex_line(path, job).c_str());
    if (n == 0)
        std::printf("%s: no problems found\n", path.c_str());
    else if (summary)
        std::printf("%s: %d problem%s found\n", path.c_str(), n, n == 1 ? "" : "s");
    return n == 0 ? EXIT_SOUND : EXIT_PROBLEMS;
}

// The directory prefix of a data directory argument, and how it is shown.
std::string shown_prefix(const std::string& prefix) {
    if (prefix.empty()) return ".";
    if (prefix.size() > 1 && (prefix.back() == '/' || prefix.back() == '\\')) return prefix.substr(0, prefix.size() - 1);
    return prefix;
}

// A single file's check also says a load into its directory that did not
// end and that changed it.
int check_single_file(const std::string& path) {
    int status = check_file(path, false);
    const std::string prefix = directory_of(path);
    if (unfinished_loads_said(prefix, shown_prefix(prefix), path.substr(prefix.size())) > 0) status = EXIT_PROBLEMS;
    return status;
}

// The database files of a directory (NAME for every NAME.d), sorted, in the
// argument's spelling.  EXIT_SOUND, or the status of the message printed.
int list_directory(const std::string& dir, std::vector<std::string>* files) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(host_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        std::error_code kind_ec;
        if (has_dictionary_suffix(leaf) && it->is_regular_file(kind_ec))
            files->push_back(joined(dir, leaf.substr(0, leaf.size() - 2)));
    }
    if (ec) {
        std::fprintf(stderr, "qrvcheck: %s: cannot list the directory (%s)\n", dir.c_str(), ec.message().c_str());
        return EXIT_PROBLEMS;
    }
    if (files->empty()) {
        std::fprintf(stderr, "qrvcheck: %s: no database file in it (no NAME.d)\n", dir.c_str());
        return EXIT_MISSING;
    }
    std::sort(files->begin(), files->end());
    return EXIT_SOUND;
}

int check_directory(const std::string& dir) {
    std::vector<std::string> files;
    int listed = list_directory(dir, &files);
    if (listed != EXIT_SOUND)
        return listed;
    int worst = EXIT_SOUND, bad = 0;
    for (const std::string& f : files) {
        int status = check_file(f, true);
        if (status != EXIT_SOUND) bad++;
        worst = std::max(worst, status);
    }
    std::printf("%s: %zu database file%s checked, %d with problems\n", dir.c_str(), files.size(),
                files.size() == 1 ? "" : "s", bad);
    if (unfinished_loads_said(joined(dir, ""), dir, "") > 0) worst = std::max(worst, static_cast<int>(EXIT_PROBLEMS));
    return worst;
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(host_path(path), ec);
}

// False (with the message) when neither the data file nor its dictionary
// is there.
bool database_file_exists(const std::string& path) {
    int64_t size = 0;
    if (qrv_path_size(path.c_str(), &size) == NO_ERROR || qrv_path_size((path + ".d").c_str(), &size) == NO_ERROR)
        return true;
    std::fprintf(stderr, "qrvcheck: %s: no such database file (neither %s nor %s.d exists)\n", path.c_str(),
                 path.c_str(), path.c_str());
    return false;
}

int check_path(const std::string& path) {
    if (is_directory(path)) return check_directory(path);
    if (!database_file_exists(path)) return EXIT_MISSING;
    return check_single_file(path);
}

// Repairs one file and prints how it went: its findings, then one line.
// Answers its exit status; *repaired says whether anything was changed.
int repair_file(const std::string& path, bool* repaired) {
    *repaired = false;
    // A rebuilt index of the data file the journal is about to replace
    // would be the index of the old records beside the new ones.
    const std::string job = unfinished_prundex_job(path);
    if (!job.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "qrvcheck: %s: not repaired: %s\n", path.c_str(), unfinished_prundex_why(path, job).c_str());
        return EXIT_PROBLEMS;
    }
    repair_result r;
    qrv_repair(path, &r);
    *repaired = r.outcome == REPAIR_DONE;
    for (const std::string& f : r.found) std::printf("%s: %s\n", path.c_str(), f.c_str());
    const int n = r.problems;
    switch (r.outcome) {
    case REPAIR_SOUND:
        std::printf("%s: no problems found\n", path.c_str());
        return EXIT_SOUND;
    case REPAIR_DONE:
        std::printf("%s: repaired (%d problem%s): %s; no problems found\n", path.c_str(), n, n == 1 ? "" : "s",
                    r.done.c_str());
        return EXIT_SOUND;
    case REPAIR_REFUSED:
        std::fflush(stdout);
        std::fprintf(stderr, "qrvcheck: %s: not repaired: %s\n", path.c_str(), r.why.c_str());
        return EXIT_PROBLEMS;
    default:
        for (const std::string& f : r.remaining) std::printf("%s: after the repair: %s\n", path.c_str(), f.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "qrvcheck: %s: repair failed: %s\n", path.c_str(), r.why.c_str());
        return EXIT_PROBLEMS;
    }
}

// A stop signal came, or the output can no longer be written (a pipe whose
// reader has gone): the repair stops before its next file.
// Files left out by a stop.
bool g_stopped_early = false;

bool stop_requested() {
    if (qrv_stop_signal() == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) qrv_request_stop(SIGPIPE);
    return qrv_stop_signal() != 0;
}

std::string stop_cause() {
    if (qrv_stop_signal() == SIGPIPE) return "because the output could not be written";
    return "by signal " + std::to_string(qrv_stop_signal());
}

// Repairs a file or every database file of a directory, with the
// directory locked out for the whole of it.
int repair_path(const std::string& path) {
    const bool dir = is_directory(path);
    std::vector<std::string> files;
    if (dir) {
        int listed = list_directory(path, &files);
        if (listed != EXIT_SOUND) return listed;
    } else {
        if (!database_file_exists(path)) return EXIT_MISSING;
        files.push_back(path);
    }
    const std::string prefix = dir ? joined(path, "") : directory_of(path);
    const std::string shown = prefix.empty() ? std::string(".") : prefix;
    // A load that runs keeps the repair out, also where no lock file
    // registers it.
    const std::string loading = live_load_in(prefix);
    if (!loading.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "qrvcheck: %s: not repaired: a load is in progress (%s); nothing was changed (let it "
                             "end, then repair again)\n",
                     shown.c_str(), loading.c_str());
        return EXIT_IN_USE;
    }
    repair_lock lk;
    std::string why;
    int held = repair_lock_out(prefix, &lk, &why);
    if (held != LOCKOUT_HELD) {
        std::fflush(stdout);
        std::fprintf(stderr, "qrvcheck: %s: not repaired: %s%s\n", shown.c_str(), why.c_str(),
                     held == LOCKOUT_FAILED ? "" : "; nothing was changed (end that program, then repair again)");
        return held == LOCKOUT_FAILED ? EXIT_PROBLEMS : EXIT_IN_USE;
    }
    int worst = EXIT_SOUND, repaired = 0, bad = 0;
    std::string not_reached;
    for (const std::string& f : files) {
        // A stop request ends the repair between two files: the one under
        // way is finished (its rename is one step), the programs let in.
        if (stop_requested()) {
            not_reached += " " + f;
            g_stopped_early = true;
            continue;
        }
        bool changed = false;
        int status = repair_file(f, &changed);
        if (changed) repaired++;
        if (status != EXIT_SOUND) bad++;
        worst = std::max(worst, status);
    }
    if (!unfinished_loads_cleared(prefix, shown_prefix(prefix))) worst = std::max(worst, static_cast<int>(EXIT_PROBLEMS));
    if (lk.out_before)
        std::printf("%s: the programs were kept out before the repair (user count -1 in QUORVEN.LOK, left by a "
                    "PRUNDEX run that was stopped) and still are: the next PRUNDEX run lets them in\n",
                    shown.c_str());
    if (!repair_let_in(&lk, &why)) {
        std::fflush(stdout);
        std::fprintf(stderr, "qrvcheck: %s: %s\n", shown.c_str(), why.c_str());
        worst = std::max(worst, static_cast<int>(EXIT_PROBLEMS));
    }
    if (!lk.counts_reset.empty())
        std::printf("%sQUORVEN.LOK: no running program holds its counts (%s, left by programs that were killed or "
                    "lost their drive): reset to 0\n",
                    prefix.c_str(), lk.counts_reset.c_str());
    if (dir)
        std::printf("%s: %zu database file%s checked, %d repaired, %d with problems left\n", path.c_str(),
                    files.size(), files.size() == 1 ? "" : "s", repaired, bad);
    if (!not_reached.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "qrvcheck: stopped %s; not checked or repaired:%s\n", stop_cause().c_str(),
                     not_reached.c_str());
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    bool repair = false;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) return qrv_print_version("qrvcheck");
        if (std::strcmp(argv[i], "--repair") == 0) {
            repair = true;
            continue;
        }
        std::fprintf(stderr, "qrvcheck: unknown option %s\n", argv[i]);
        usage(stderr);
        return EXIT_USAGE;
    }
    if (i >= argc) {
        std::fprintf(stderr, "qrvcheck: FILE or DIR missing\n");
        usage(stderr);
        return EXIT_USAGE;
    }
    for (int j = i; j < argc; j++)
        if (argv[j][0] == '\0') {
            std::fprintf(stderr, "qrvcheck: an empty name is no FILE or DIR\n");
            return EXIT_USAGE;
        }
    int worst = EXIT_SOUND;
    // A repair keeps the programs out while it runs: a signal must not end
    // it before it has let them in again.
    if (repair) qrv_catch_stop_signals();
    for (; i < argc; i++) {
        if (repair && stop_requested()) {
            std::fflush(stdout);
            std::fprintf(stderr, "qrvcheck: stopped %s; not checked or repaired: %s\n", stop_cause().c_str(), argv[i]);
            g_stopped_early = true;
            continue;
        }
        worst = std::max(worst, repair ? repair_path(argv[i]) : check_path(argv[i]));
    }
    // Findings that never reached their reader (a full disk) are no check.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qrvcheck: cannot write the output: %s\n", std::strerror(errno));
        worst = std::max(worst, static_cast<int>(EXIT_PROBLEMS));
    }
    if (g_stopped_early) return 128 + qrv_stop_signal();
    return worst;
}
