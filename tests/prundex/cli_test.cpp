// The PRUNDEX program as a user runs it: a table of command lines with their
// standard input, exit code and output lines.  The program runs as a child
// process; standard input is a given text or /dev/null, never the test's.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include "harness.h"
#include "prundex/cmdline.h"
#include "tools/schema/schema.h"

namespace {

using namespace harness;

// The two line checks differ: first_lines is compared as a prefix of the output, and last_line
// with the line just before the summary table. An empty first_lines or a null last_line skips that
// check.
struct cli_case {
    const char *what;
    std::vector<std::string> args;  // "$D" becomes the data directory
    const char *stdin_text;         // null: /dev/null
    int exit_code;
    std::vector<std::string> first_lines;  // expected first output lines
    const char *last_line;                 // expected last line, or null
};

// Every row gets a new tree with its own data directory and arch directory, so no row sees what an
// earlier one archived or removed. The usage lines come from the program's own table, so a change
// of wording there needs no change here.
TEST(PrundexCommandLine, Table)
{
    std::vector<std::string> usage;
    for (const char *l : prundex::usage_lines)
        usage.push_back(l);
    std::vector<std::string> usage_and_mode = usage;
    usage_and_mode.push_back("Mode (argument 3) must be Y, N, R or C.");
    std::vector<std::string> usage_and_date = usage;
    usage_and_date.push_back("Purge date (argument 5) is not a valid date: 2/30/90");

    // The rows that give a reason end in one line after the usage text, naming the bad mode or
    // quoting the date as typed. The seven-argument row is one short of the eight needed and
    // expects the usage text alone.
    const cli_case cases[] = {
        {"no arguments", {}, nullptr, 1, usage, nullptr},
        {"seven arguments", {"$D", "W", "Y", "A:", "12/31/89", "A", "OCCUR"}, nullptr, 1, usage, nullptr},
        {"help", {"--help"}, nullptr, 0, {"usage: prundex [--dry-run] 1 2 3 4 5 6 7 8 [9]"}, nullptr},
        {"unknown mode", {"$D", "W", "X", "A:", "12/31/89", "A", "OCCUR", "E.TXT"}, nullptr, 1,
         usage_and_mode, nullptr},
        {"bad date", {"$D", "W", "N", "A:", "2/30/90", "A", "OCCUR", "E.TXT"}, nullptr, 1, usage_and_date,
         nullptr},
        {"archive run, no input", {"$D", "M", "y", "A:", "12/31/89", "A", "OCCUR", "E.TXT"}, nullptr, 0, {},
         "Process completed ... please wait\a\a"},
        {"archive run, spaces", {"$D", "M", "Y", "A:", "12/31/89", "A", "OCCUR", "E.TXT"}, "      ", 0, {},
         "Process completed ... please wait\a\a"},
        {"restore without archive", {"$D", "W", "R", "A:", "", "A", "OCCUR", "E.TXT"}, "x", 0, {},
         "Process completed ... please wait\a\a"},
    };
    for (const cli_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        std::string data = tree.path("data/");
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        mkdir(tree.path("arch").c_str(), 0755);
        std::vector<std::string> args;
        // Only an argument that is exactly "$D" is replaced; "$D" inside a longer word would be
        // passed on as it stands.
        for (const std::string &a : c.args)
            args.push_back(a == "$D" ? data : a);
        // QRV_TODAY pins the date, so the result does not depend on the day the test runs, and
        // QRV_DRIVE_A makes drive A: the arch directory of this tree.
        run_result r = run(PRUNDEX_BIN, args, c.stdin_text,
                           {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", tree.path("arch")}});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        std::vector<std::string> lines = lines_of(r.out);
        if (!c.first_lines.empty()) {
            // The size must be known before the range below is built, as begin() plus a larger
            // count would run past the end. A failed ASSERT also leaves the whole test, so later
            // rows do not run.
            ASSERT_GE(lines.size(), c.first_lines.size()) << r.out;
            EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.first_lines.size()),
                      c.first_lines);
            // A refused command line must print nothing after the expected lines. The help row
            // exits with 0 and has an argument, so its output may go on after the first line.
            if (c.exit_code != 0 || c.args.empty()) {
                EXPECT_EQ(lines.size(), c.first_lines.size()) << r.out;
            }
        }
        if (c.last_line) {
            // The summary table follows the final line.
            auto summary = std::find(lines.begin(), lines.end(), "Summary:");
            ASSERT_NE(summary, lines.end()) << r.out;
            lines.erase(summary, lines.end());
            ASSERT_FALSE(lines.empty());
            std::string last = lines.back();
            // lines_of splits at newlines only, so text rewritten in place stays in one string
            // with its carriage returns. What counts is the part after the last one: "abc\rdone"
            // is compared as "done".
            size_t cr = last.rfind('\r');
            if (cr != std::string::npos)
                last = last.substr(cr + 1);
            EXPECT_EQ(last, c.last_line);
        }
    }
}

// Two arguments are too few, so the run ends with exit code 1, yet the counts in the lock file
// must have been cleared by then. The bytes are first set to values other than 0, since otherwise
// a run that leaves the file alone would pass too.
TEST(PrundexCommandLine, ShortCommandLineStillResetsTheLockFile)
{
    temp_tree tree;
    std::string data = tree.path("data/");
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    std::string lok = read_file(data + "QUORVEN.LOK");
    lok[2] = 5;    // attached users
    lok[17] = 3;   // entry 0: open count
    lok[18] = 1;   // exclusive byte
    write_file(data + "QUORVEN.LOK", lok);
    run_result r = run(PRUNDEX_BIN, {data, "W"}, nullptr, {});
    EXPECT_EQ(r.exit_code, 1);
    std::string after = read_file(data + "QUORVEN.LOK");
    // The size is checked with ASSERT because the lines below index into the string.
    ASSERT_EQ(after.size(), lok.size());
    EXPECT_EQ(after[2], 0);
    EXPECT_EQ(after[3], 0);
    EXPECT_EQ(after[17], 0);
    EXPECT_EQ(after[18], 0);
    EXPECT_EQ(after.substr(20), lok.substr(20));  // ticket counters untouched
}

// The %s and %d would be changed or read stray arguments if the file's text were used as a printf
// format, and the CR LF pairs show that line ends pass through as they are. D: is the optional
// ninth argument, and QRV_DRIVE_D points it at the directory holding the message file.
TEST(PrundexCommandLine, MessageFileIsShownUnchanged)
{
    temp_tree tree;
    std::string data = tree.path("data/");
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    mkdir(tree.path("msg").c_str(), 0755);
    write_file(tree.path("msg/PRUNDEX1.TXT"), "Archive run %s %d\r\nline two\r\n");
    run_result r = run(PRUNDEX_BIN, {data, "W", "N", "A:", "12/31/89", "A", "OCCUR", "E.TXT", "D:"}, nullptr,
                       {{"QRV_DRIVE_D", tree.path("msg")}, {"QRV_DRIVE_A", tree.path("msg")}});
    EXPECT_EQ(r.exit_code, 0);
    const std::string shown = "Archive run %s %d\r\nline two\r\n";
    // Only the start of the output is compared, because the run's own output may follow the
    // message.
    EXPECT_EQ(r.out.substr(0, shown.size()), shown);
}

}  // namespace

namespace {

using namespace harness;

// All letters are typed in lower case, yet the prompt must name drive A and the archive must be
// called OCCUR.ASC. The record of 1 June 1989 lies before the purge date 12/31/89, so it has to
// leave the data file.
TEST(PrundexCommandLine, LowerCaseModeAsksForTheArchiveDiskAndArchives)
{
    temp_tree tree;
    std::string data = tree.path("data/");
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    mkdir(tree.path("arch").c_str(), 0755);
    record r("occur");
    r.i32("date", day(1989, 6, 1));
    r.text("text", "Old one");
    r.text("note", "X");
    ASSERT_EQ(insert_records(data, "occur", {r}), 0);
    run_result out = run(PRUNDEX_BIN, {data, "w", "y", "a:", "12/31/89", "a", "occur", "e.txt"}, nullptr,
                         {{"QRV_DRIVE_A", tree.path("arch")}, {"QRV_TODAY", "1990-01-15"}});
    EXPECT_EQ(out.exit_code, 0);
    // 76 is the 73 characters of the sentence plus the leading \r and the closing \a and \r.
    EXPECT_EQ(out.out.substr(0, 76),
              "\rEnsure a disk with sufficient space is in drive A and press the SPACE bar\a\r");
    EXPECT_EQ(read_records(data, "occur").size(), 0u);
    EXPECT_TRUE(exists(tree.path("arch/OCCUR.ASC")));
}

// An empty argument 1 is the current directory: the temporary directories
// are QRVFSAVE\ and QRVFARCH\ there.
TEST(PrundexCommandLine, EmptySourceDirectoryIsTheCurrentDirectory)
{
    temp_tree tree;
    std::string data = tree.path("data/");
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    record r("directry");
    r.text("namekey", "SMITH");
    ASSERT_EQ(insert_records(data, "directry", {r}), 0);
    // The shell is there to change directory first, as run() has no parameter for it, and to pass
    // '' as a truly empty argument. With && a failed cd stops the command, and exec puts the
    // program in the shell's place, so the exit code is the program's own.
    run_result out = run("/bin/sh", {"-c", "cd '" + data + "' && exec '" PRUNDEX_BIN "' '' W N A: '' A DIRECTRY E.TXT"},
                         nullptr, {});
    EXPECT_EQ(out.exit_code, 0) << out.out;
    EXPECT_EQ(read_records(data, "directry").size(), 1u);
    EXPECT_FALSE(exists(data + "QRVFSAVE"));  // made and removed again
    // An empty string means that the check reported no findings.
    EXPECT_EQ(check_file(data, "directry"), "");
}

}  // namespace

namespace {

using namespace harness;

// A data directory that is not there (or is a plain file): one line saying
// so, in every mode, and nothing made anywhere; the bar graph used to be
// rebuilt into nowhere and a diagnostics file named that cannot exist.
TEST(PrundexCommandLine, MissingDataDirectoryIsNamed)
{
    temp_tree tree;
    mkdir(tree.path("arch").c_str(), 0755);
    write_file(tree.path("plain"), "x");
    // The first name does not exist; the second puts a slash after a regular file, so it exists
    // but cannot serve as a directory.
    for (const char *dir : {"nodir/", "plain/"}) {
        for (const char *mode : {"Y", "N", "R", "C"}) {
            SCOPED_TRACE(std::string(dir) + " " + mode);
            std::string data = tree.path(dir);
            run_result r = run(PRUNDEX_BIN, {data, "M", mode, "A:", "12/31/89", "A", "OCCUR", "E.TXT"}, nullptr,
                               {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", tree.path("arch")}});
            // Exit code 4 keeps this case apart from a refused command line, which gives 1. The
            // comparison below is of the whole list, so a second line of output would fail it.
            EXPECT_EQ(r.exit_code, 4);
            // Named as typed, not in its upper-case DOS form.
            EXPECT_EQ(lines_of(r.out),
                      std::vector<std::string>{"PRUNDEX stopped: the data directory " + data + " cannot be found."});
            EXPECT_FALSE(exists(tree.path("nodir")));
            EXPECT_EQ(read_file(tree.path("plain")), "x");
        }
    }
}

}  // namespace

#ifdef QRVDEMO_BIN
namespace {

using namespace harness;

// qrvdemo names the option whose value it refuses, and bounds the counts.
TEST(QrvdemoOptions, BadValuesAreNamed)
{
    // with_dir is false where the option has to stand last: with a directory after it, "--occur"
    // would take that as its value and a different message would be due.
    struct demo_case {
        std::vector<std::string> args;  // before DIR
        const char *first_line;
        bool with_dir = true;  // false: the option is the last word
    };
    // The values sit at the edges: 10000001 is one above the largest count, and 4294967296 is 2 to
    // the power 32, one above the largest seed. "5x" starts with a valid number, so the reader
    // must look at the whole word, and "" must not pass as 0.
    const demo_case cases[] = {
        {{"--occur", "99999999999"}, "qrvdemo: --occur 99999999999: the value must be a number from 0 to 10000000"},
        {{"--occur", "10000001"}, "qrvdemo: --occur 10000001: the value must be a number from 0 to 10000000"},
        {{"--keyword", "-1"}, "qrvdemo: --keyword -1: the value must be a number from 0 to 10000000"},
        {{"--expense", ""}, "qrvdemo: --expense : the value must be a number from 0 to 10000000"},
        {{"--notes-every", "5x"}, "qrvdemo: --notes-every 5x: the value must be a number from 0 to 10000000"},
        {{"--seed", "4294967296"}, "qrvdemo: --seed 4294967296: the value must be a number from 0 to 4294967295"},
        {{"--occur"}, "qrvdemo: --occur needs a value", false},
        {{"--colour", "3"}, "qrvdemo: unknown option --colour"},
    };
    // One tree serves all the rows because no refusal may create the demo directory. The run after
    // the loop then starts without one and shows that the same options work with good values.
    temp_tree tree;
    for (const demo_case &c : cases) {
        SCOPED_TRACE(c.first_line);
        std::vector<std::string> args = c.args;
        if (c.with_dir) args.push_back(tree.path("demo"));
        run_result r = run(QRVDEMO_BIN, args, nullptr, {});
        EXPECT_EQ(r.exit_code, 2);
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0], c.first_line);
        EXPECT_EQ(lines[1].substr(0, 14), "usage: qrvdemo");
        EXPECT_FALSE(exists(tree.path("demo")));
    }
    run_result ok = run(QRVDEMO_BIN, {"--occur", "10", "--keyword", "0", "--expense", "0", tree.path("demo")},
                        nullptr, {});
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    EXPECT_EQ(read_records(tree.path("demo/"), "occur").size(), 10u);
}

}  // namespace
#endif
