// The PRUNDEX command line: PRUNDEX 1 2 3 4 5 6 7 8 [9].
#ifndef PRUNDEX_CMDLINE_H
#define PRUNDEX_CMDLINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace prundex {

// The ten lines printed for a short or refused command line.
extern const char *const usage_lines[10];
std::string usage_text();
// --help: the usage with its options, date forms, settings and exit codes.
std::string help_text();

// Upper-cases ASCII letters.
std::string upper(const std::string &s);

// Directory prefix: "/" becomes "\"; unless empty or ending in "\", a text
// ending in ":" gets ".\" (A: is A:.\) and any other gets "\".
std::string normalise_dir(const std::string &arg);

// Path of the lock file for argument 1 as typed: "\" appended unless the
// argument is empty or ends in ":", "/" or "\".
std::string lock_file_path(const std::string &arg1);

struct command_line {
    std::vector<std::string> args;  // arguments 1.. (args[0] is argument 1), upper case
    char mode = 0;                  // argument 3
    char format = 0;                // argument 6, first letter (0 when empty)
    int32_t purge_day = 0;          // argument 5
    bool has_drive_arg = false;     // argument 9 given
};

// Checks and reads the arguments (argv[1..argc-1]).  Answers 0, or -1 when
// the usage text is due: fewer than eight arguments, a mode letter other
// than Y, N, R and C, or a purge date that is not a valid date; *why then
// says which (empty for a short command line).
int parse_command_line(int argc, const char *const *argv, command_line *cl, std::string *why);

}  // namespace prundex

#endif
