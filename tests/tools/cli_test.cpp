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

// How a program's command line answers where programs differ.  Every tool
// of ours answers 2 and "usage:", refuses an unknown option on standard
// error alone, starting with its name, and lists its "Exit status".  CARDLIN
// and PRUNDEX keep the product's exit code for a bad command line (1);
// CARDLIN its "USAGE:" heading; PRUNDEX its "Exit codes:" list and its
// one-line "PRUNDEX stopped: ..." refusal, which it shows on the console as
// well.  The alarms and PRUNDEX take a word with a single "-" as an argument
// (the alarms hand it to the DOS program, PRUNDEX counts it as one of its
// positional arguments), so only "--" words are refused as options there.
struct manners {
    int usage_status = 2;
    std::string help_heading;
    std::string exit_words = "Exit status";
    std::string refusal_start;
    bool refusal_on_stdout_too = false;
    bool single_dash_is_an_option = true;
};

manners manners_of(const std::string& p) {
    manners m;
    m.help_heading = "usage: " + p;
    m.refusal_start = p + ": ";
    if (p == "cardlin") {
        m.usage_status = 1;
        m.help_heading = "USAGE: cardlin";
    } else if (p == "prundex") {
        m.usage_status = 1;
        m.exit_words = "Exit codes:";
        m.refusal_start = "PRUNDEX stopped: ";
        m.refusal_on_stdout_too = true;
        m.single_dash_is_an_option = false;
    } else if (p == "bellwick" || p == "postwick") {
        m.single_dash_is_an_option = false;
    }
    return m;
}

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
        const manners m = manners_of(p);
        ran r = run_in(tmp.path, p, "--help");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.rfind(m.help_heading, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(m.exit_words), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// An option nobody knows, given where a directory or file would go too: the
// program must not take it for a name and make something of that name.
TEST(EveryProgram, UnknownOptionIsRefusedBeforeAnythingIsTouched) {
    qrvtest::TempDir tmp;
    for (const char* p : programs) {
        const manners m = manners_of(p);
        for (const char* args : {"--no-such-option", "--no-such-option somewhere", "-v"}) {
            if (!m.single_dash_is_an_option && args[1] != '-') continue;
            SCOPED_TRACE(std::string(p) + " " + args);
            ran r = run_in(tmp.path, p, args);
            EXPECT_EQ(r.code, m.usage_status);
            EXPECT_EQ(r.out, m.refusal_on_stdout_too ? r.err : std::string());
            EXPECT_EQ(r.err.rfind(m.refusal_start, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(args[1] == 'v' ? "-v" : "--no-such-option"), std::string::npos) << r.err;
            EXPECT_TRUE(entries(tmp.path).empty()) << "a refused command made files";
        }
    }
}

}  // namespace
