// qrvdb as a user runs it: a table of command lines, exit codes and output.
#include <gtest/gtest.h>

#include "tests/engine/dictfile.h"
#include "tests/support/support.h"


#include <cstdio>
#include <filesystem>
#include <string>

#ifdef QRVDB_PATH

using namespace enginetest;

namespace {

struct result {
    int status;
    std::string out;
};

// Runs qrvdb with TORVA and DBASE as given, stdin from /dev/null.
result run(const std::string& torva, const std::string& dbase, const std::string& args) {
    // Unsetting DBASE first keeps a value from the caller's own environment out of the run, so an
    // empty dbase means the variable is absent. The paths are quoted for the shell, while args is
    // not, so that it splits into words. Joining stderr to stdout lets one string hold the error
    // and usage texts too.
    std::string cmd = "env -u DBASE TORVA='" + torva + "' " + (dbase.empty() ? "" : "DBASE='" + dbase + "' ") +
                      QRVDB_PATH + " " + args + " </dev/null 2>&1";
    result r{-1, ""};
    r.status = qrvtest::run_capture(cmd, &r.out);
    return r;
}

// The rows share one TORVA directory and run in order, each building on what the earlier ones left
// there. "list" fails until "init" has made the dbase, and the "resolve" rows need the add-db and
// add-file rows above them. A new row must go after the rows whose state it uses.
TEST(Qrvdb, CommandLines) {
    tempdir dir;
    std::string home = dir / "lib";
    ASSERT_TRUE(std::filesystem::create_directory(home));
    struct {
        const char* dbase;
        std::string args;
        int status;
        std::string out;  // expected to appear in the output
    } rows[] = {
        {"", "--help", 0, "usage: qrvdb [--] init"},
        {"", "--bogus list", 2, "qrvdb: unknown option --bogus\nusage:"},
        {"", "-- list", 1, "qrvdb: list: cannot open"},
        {"", "", 2, "usage:"},
        {"", "frobnicate", 2, "qrvdb: unknown command or wrong number of arguments for frobnicate\nusage:"},
        {"", "list", 1, "qrvdb: list: cannot open"},
        {"", "init", 0, "made " + home + "/dbase"},
        {"", "add-db work " + dir.path + "/data", 0, ""},
        {"", "add-db " + std::string(32, 'x') + " /d", 1, "1 to 31 characters"},
        {"", "add-file work occur occur", 0, ""},
        {"", "add-file work notes /srv/notes", 0, ""},
        {"", "add-file work", 2, "usage:"},
        // A second init would throw away every database and location.
        {"", "init", 1, "qrvdb: init: " + home + "/dbase/dbase exists already"},
        {"", "list", 0, "file     work~notes  /srv/notes"},
        {"", "resolve work~occur", 0, dir.path + "/data/occur\n"},
        {"", "resolve work~notes", 0, "/srv/notes\n"},
        {"", "resolve work~nothing", 1, "engine error 1038"},
        {"", "resolve occur", 0, "occur\n"},
        {"work", "resolve occur", 0, dir.path + "/data/occur\n"},
        {"work", "resolve ~notes", 0, "/srv/notes\n"},
        {"", "resolve ~notes", 1, "engine error 1037"},
        {"", "resolve a/b", 0, "a/b\n"},
    };
    for (const auto& r : rows) {
        result got = run(home, r.dbase, r.args);
        EXPECT_EQ(got.status, r.status) << r.args << "\n" << got.out;
        // The text is looked for anywhere in the output, so a row need only give the part that
        // matters.
        EXPECT_NE(got.out.find(r.out), std::string::npos) << r.args << "\n" << got.out;
    }
}

}  // namespace

#endif
