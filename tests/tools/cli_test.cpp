// The command lines of every program and tool, as a Linux user or a script
// meets them: --version is one line with the project's version, --help goes
// to standard output with the exit codes in it, and an unknown option is
// refused on standard error, starting with the program's name, before
// anything is made or touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

struct ran {
    int code = -1;
    std::string out, err;
};

// Runs bin/<program> with args in dir (its working directory), stdin empty.
ran run_in(const std::string& dir, const std::string& program, const std::string& args) {
    ran r;
    std::string err_file = dir + "/.stderr";
    r.code = qrvtest::run_capture("cd '" + dir + "' && '" QRV_BIN_DIR "/" + program + "' " + args + " </dev/null 2>'" +
                                      err_file + "'",
                                  &r.out);
    std::ifstream in(err_file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    fs::remove(err_file);
    return r;
}

// Names of the files under dir, to see that a refused command made none.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
    return names;
}

const char* const programs[] = {QRV_CLI_PROGRAMS};

// CARDLIN keeps the product's own exit code for a bad command line (1) and
// its "USAGE:" heading; every tool of ours answers 2 and "usage:".
int usage_status(const std::string& p) { return p == "cardlin" ? 1 : 2; }
std::string help_heading(const std::string& p) { return (p == "cardlin" ? "USAGE: " : "usage: ") + p; }

TEST(EveryProgram, VersionIsOneLineWithTheProjectVersion) {
    qrvtest::TempDir tmp;
    for (const char* p : programs) {
        SCOPED_TRACE(p);
        ran r = run_in(tmp.path, p, "--version");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string(p) + " " QRV_PROJECT_VERSION "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(entries(tmp.path).empty()) << "--version made files";
    }
}

TEST(EveryProgram, HelpGoesToStandardOutputAndNamesTheExitStatus) {
    qrvtest::TempDir tmp;
    for (const char* p : programs) {
        SCOPED_TRACE(p);
        ran r = run_in(tmp.path, p, "--help");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.rfind(help_heading(p), 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// An option nobody knows, given where a directory or file would go too: the
// program must not take it for a name and make something of that name.
TEST(EveryProgram, UnknownOptionIsRefusedBeforeAnythingIsTouched) {
    qrvtest::TempDir tmp;
    for (const char* p : programs) {
        // The alarms take their host options as --words and hand everything
        // else to the DOS program, whose words may start with "-".
        bool dos_words = std::string(p) == "bellwick" || std::string(p) == "postwick";
        for (const char* args : {"--no-such-option", "--no-such-option somewhere", "-v"}) {
            if (dos_words && args[1] != '-') continue;
            SCOPED_TRACE(std::string(p) + " " + args);
            ran r = run_in(tmp.path, p, args);
            EXPECT_EQ(r.code, usage_status(p));
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(std::string(p) + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(args[1] == 'v' ? "-v" : "--no-such-option"), std::string::npos) << r.err;
            EXPECT_TRUE(entries(tmp.path).empty()) << "a refused command made files";
        }
    }
}

}  // namespace
