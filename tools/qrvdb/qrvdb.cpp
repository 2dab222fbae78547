// qrvdb - set up the engine's short names: the database directory and the
// file-location list under the library home directory ("TORVA").
#include "engine/torva.h"
#include "qrv_version.h"
#include "tools/qrvdb/dbsetup.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns one command line into one call on the engine's own two databases. main takes the options
// first, shifts argc and argv so that the command is argv[1], and matches the command's name
// together with its argument count. The init, add and list commands go through the dbsetup
// functions and report failures from dbsetup_error(); resolve asks the engine directly and reports
// derror(). Listing prints through the two callbacks, one line for each record.
const char USAGE[] =
    "usage: qrvdb [--] init\n"
    "       qrvdb [--] add-db NAME DIRECTORY [LOGFILE]\n"
    "       qrvdb [--] add-file DATABASE FILE LOCATION\n"
    "       qrvdb [--] list\n"
    "       qrvdb [--] resolve NAME\n"
    "       qrvdb --help | --version\n"
    "\n"
    "Keeps the engine's database directory (TORVA/dbase/dbase) and file-location\n"
    "list (TORVA/dbase/lfile); TORVA defaults to /torva/lib.\n"
    "  init      makes both, empty, and TORVA when it is missing (refused when\n"
    "            either exists already)\n"
    "  add-db    adds a database or replaces the one of that name; LOGFILE is\n"
    "            an existing transaction log file\n"
    "  add-file  adds where FILE of DATABASE lies: an absolute path, or one\n"
    "            relative to the database directory\n"
    "  list      prints both lists\n"
    "  resolve   prints the path the engine opens for NAME (\"db~file\", a plain\n"
    "            name in the DBASE database, or a path)\n"
    "Exit status: 0 done, 1 a list cannot be made, read or written or a name\n"
    "does not resolve (one line on standard error), 2 a bad command line.\n";

// The name column is 31 wide, the longest name add-db accepts. An empty log leaves out the "log"
// label as well.
void print_db(const char* name, const char* dir, const char* log, void*) {
    std::printf("database %-31s %s%s%s\n", name, dir, log[0] ? "  log " : "", log);
}

void print_file(const char* db, const char* file, const char* location, void*) {
    std::printf("file     %s~%s  %s\n", db, file, location);
}

// Call it straight after the dbsetup function that failed: dbsetup_error() holds just the latest
// reason. The answer is the exit status.
int failed(const char* what) {
    std::fprintf(stderr, "qrvdb: %s: %s\n", what, dbsetup_error());
    return 1;
}

int usage_error(const char* why, const char* arg) {
    std::fprintf(stderr, "qrvdb: %s%s%s\n", why, arg ? " " : "", arg ? arg : "");
    std::fputs(USAGE, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    // A lone "-" is not taken as an option; it ends the loop and is then refused as an unknown
    // command.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        if (!std::strcmp(argv[i], "--")) {
            i++;
            break;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) return qrv_print_version("qrvdb");
        return usage_error("unknown option", argv[i]);
    }
    if (i >= argc) return usage_error("command missing", nullptr);
    const char* cmd = argv[i];
    // Drops the options but keeps one place before the command. With "qrvdb -- add-db A /d", i is
    // 2 and argc 5; afterwards argc is 4, argv[1] is "add-db" and argv[2] is "A".
    argc -= i - 1;
    argv += i - 1;
    // The count is part of each match, so a known command with too few or too many arguments falls
    // through to the usage error at the end.
    if (!std::strcmp(cmd, "init") && argc == 2) {
        if (dbsetup_create(nullptr) != 0) return failed("init");
        std::printf("made %s\n", torvadir("dbase"));
        return 0;
    }
    if (!std::strcmp(cmd, "add-db") && (argc == 4 || argc == 5)) {
        if (dbsetup_add_db(nullptr, argv[2], argv[3], argc == 5 ? argv[4] : "") != 0) return failed("add-db");
        return 0;
    }
    if (!std::strcmp(cmd, "add-file") && argc == 5) {
        if (dbsetup_add_file(nullptr, argv[2], argv[3], argv[4]) != 0) return failed("add-file");
        return 0;
    }
    if (!std::strcmp(cmd, "list") && argc == 2) {
        if (dbsetup_list_dbs(nullptr, print_db, nullptr) < 0) return failed("list");
        // The databases are already printed when this second list fails; the exit status is still
        // 1.
        if (dbsetup_list_files(nullptr, print_file, nullptr) < 0) return failed("list");
        return 0;
    }
    if (!std::strcmp(cmd, "resolve") && argc == 3) {
        const char* p = dlpath(argv[2]);
        if (!p) {
            // Kept in a variable so that the number and its text come from the same error.
            int e = derror();
            std::fprintf(stderr, "qrvdb: resolve %s: engine error %d (%s)\n", argv[2], e, derrmsg(e));
            return 1;
        }
        std::printf("%s\n", p);
        return 0;
    }
    return usage_error("unknown command or wrong number of arguments for", cmd);
}
