// Reading the command line: arguments, directory prefixes, refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "prundex/cmdline.h"
#include "prundex/prundex.h"

namespace {

using namespace prundex;

// Checks how typed arguments become a directory prefix, a lock file path and the options of a run,
// and how DOS-style paths in messages return to the spelling the user typed. The path functions
// work on R, the shared run state, so the test that fills it resets it before and after.
TEST(NormaliseDir, Forms)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", ""},           {"A:", "A:.\\"},       {"F:\\DATA\\", "F:\\DATA\\"},
        {"F:\\DATA", "F:\\DATA\\"}, {"f:/data/", "f:\\data\\"}, {"data", "data\\"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalise_dir(c.in), c.out) << c.in;
}

// Messages about a file under a data directory named by a host path give
// the host's spelling; under a drive letter the DOS form stays.
TEST(UserPaths, HostFormForAHostDataDirectory)
{
    char tmpl[] = "/tmp/qrvpathsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    std::filesystem::create_directories(root + "/Huge Dir/QRVFARCH");
    R = run_state();
    R.typed_args = {root + "/Huge Dir/"};
    // Upper-casing loses the mixed case of the directory name, so the expected host spelling has
    // to come from typed_args. The space in the name checks that a path inside a message is not
    // cut there.
    R.src_dir = upper(normalise_dir(root + "/Huge Dir/"));
    EXPECT_EQ(user_text(R.src_dir + "QRVFARCH\\OCCUR.ASC ... Restore error opening archived file."),
              root + "/Huge Dir/QRVFARCH/OCCUR.ASC ... Restore error opening archived file.");
    EXPECT_EQ(user_path(R.src_dir + "ERRS.TXT"), root + "/Huge Dir/ERRS.TXT");
    EXPECT_EQ(user_text("OCCUR ... no path here"), "OCCUR ... no path here");
    R.typed_args = {"F:\\HUGE DIR\\"};
    R.src_dir = "F:\\HUGE DIR\\";
    EXPECT_EQ(user_text(R.src_dir + "QRVFARCH\\OCCUR.ASC ... x"), "F:\\HUGE DIR\\QRVFARCH\\OCCUR.ASC ... x");
    R = run_state();
    std::filesystem::remove_all(root);
}

// Unlike normalise_dir, this keeps slashes as typed and adds nothing after a bare drive. A
// backslash is added only where the directory does not already end in a separator.
TEST(LockFilePath, UsesArgumentOneAsTyped)
{
    EXPECT_EQ(lock_file_path("A:"), "A:quorven.lok");
    EXPECT_EQ(lock_file_path(""), "quorven.lok");
    EXPECT_EQ(lock_file_path("f:/data/"), "f:/data/quorven.lok");
    EXPECT_EQ(lock_file_path("F:\\DATA"), "F:\\DATA\\quorven.lok");
}

struct LineCase {
    std::vector<const char *> argv;
    int rc;
    bool why_given;
};

// Too few arguments are refused without a reason; a bad mode or date is refused with one. The mode
// must be a single known letter in either case, so YN and empty fail, while an empty date is
// accepted. Eight arguments after the program name are enough, and ten are still taken.
TEST(ParseCommandLine, Refusals)
{
    const LineCase cases[] = {
        {{"prundex", "d", "M", "Y", "a:", "12/31/89", "A", "occur"}, -1, false},  // seven
        {{"prundex", "d", "M", "Y", "a:", "12/31/89", "A", "occur", "e.txt"}, 0, false},
        {{"prundex", "d", "M", "y", "a:", "12/31/89", "A", "occur", "e.txt"}, 0, false},
        {{"prundex", "d", "M", "X", "a:", "12/31/89", "A", "occur", "e.txt"}, -1, true},
        {{"prundex", "d", "M", "YN", "a:", "12/31/89", "A", "occur", "e.txt"}, -1, true},
        {{"prundex", "d", "M", "", "a:", "12/31/89", "A", "occur", "e.txt"}, -1, true},
        {{"prundex", "d", "M", "Y", "a:", "13/31/89", "A", "occur", "e.txt"}, -1, true},
        {{"prundex", "d", "M", "Y", "a:", "", "A", "occur", "e.txt"}, 0, false},
        {{"prundex", "d", "M", "C", "a:", "1/5/1990", "A", "occur", "e.txt", "A:", "x"}, 0, false},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.argv.size());
        command_line cl;
        std::string why;
        EXPECT_EQ(parse_command_line(static_cast<int>(c.argv.size()), c.argv.data(), &cl, &why), c.rc);
        EXPECT_EQ(!why.empty(), c.why_given) << why;
    }
}

TEST(ParseCommandLine, UpperCasesEveryArgument)
{
    const char *argv[] = {"prundex", "f:/data", "m", "y", "a:", "1/5/1990", "p", "occur", "errs.txt", "b:"};
    command_line cl;
    std::string why;
    ASSERT_EQ(parse_command_line(10, argv, &cl, &why), 0);
    EXPECT_EQ(cl.args[0], "F:/DATA");
    EXPECT_EQ(cl.mode, 'Y');
    EXPECT_EQ(cl.format, 'P');
    EXPECT_EQ(cl.args[6], "OCCUR");
    EXPECT_TRUE(cl.has_drive_arg);
    // 1 January 1990 is day 69397, and four days later is 69401.
    EXPECT_EQ(cl.purge_day, 69401);  // 5 January 1990
}

TEST(UsageText, TenLines)
{
    std::string u = usage_text();
    EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 10);
    EXPECT_EQ(u.substr(0, 31), "usage: prundex 1 2 3 4 5 6 7 8\n");
}

}  // namespace
