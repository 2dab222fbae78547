// PRUNDEX as a new user runs it on Linux: host paths, logs and pipes, exit
// codes a script reads.  Each case is a command line on a scratch tree with
// a small data directory, the exit code, and texts that must and must not
// appear on standard output and standard error; after every run the data
// files pass the consistency check and no record waits in QRVFARCH\.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <functional>

#include "harness.h"
#include "platform/os2.h"
#include "prundex/prundex.h"
#include "tools/schema/schema.h"

namespace {

using namespace harness;

record occ(int32_t date, int16_t ticket, const std::string &text, const std::string &note = "")
{
    record r("occur");
    r.i32("date", date);
    r.i32("serial", 36001);
    r.i16("ticket", ticket);
    r.i32("endtime", 39601);
    r.text("text", text);
    r.text("type", "A");
    r.text("note", note);
    return r;
}

bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// "$T" is the scratch tree (a host path ending in "/"), "$D" the data
// directory in it, "$U" the data directory in the upper-case DOS form of the
// Parts' own messages.
struct user_case {
    const char *what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // on top of QRV_TODAY=1990-01-15
    int exit_code;
    std::vector<std::string> out_has, out_lacks, err_has;
    // Files made before the run, relative to $T; a name ending in "/" is a
    // directory.
    std::map<std::string, std::string> files = {};
    // Records of OCCUR left in the data file afterwards (-1: not looked at).
    int occur_left = -1;
    // Files that must exist afterwards, relative to $T.
    std::vector<std::string> made = {};
    std::string data_rel = "data/";
    const char *stdin_text = nullptr;
    std::string cwd_rel = "";  // working directory, relative to $T
    // Texts that the diagnostics file must hold afterwards.
    std::vector<std::string> diag_has = {};
};

// Two occurrences before 12/31/89 (one with a note), one of 1990 with a
// note, one of 2025 and one of 2027.
std::vector<record> occurrences()
{
    return {occ(day(1989, 6, 1), 1, "Dentist", "N0000001"), occ(day(1989, 11, 30), 2, "Lunch"),
            occ(day(1990, 1, 2), 3, "Kickoff", "N0000002"), occ(day(2025, 3, 4), 4, "Checkup"),
            occ(day(2027, 5, 6), 5, "Far future")};
}

// The data directory of a case, and drive A's folder $T/arch.
void make_scratch(const std::string &t, const std::string &data)
{
    std::filesystem::create_directories(data);
    ASSERT_EQ(make_data_dir(data.c_str()), 0) << qrv_schema_error();
    ASSERT_EQ(insert_records(data, "occur", occurrences()), 0);
    write_note(data, "N0000001", "Bring the x-rays.\r\n");
    write_note(data, "N0000002", "Agenda\r\n");
    write_note(data, "M0000001", "Scratch one\r\n");
    mkdir((t + "arch").c_str(), 0755);
}

void run_cases(const std::vector<user_case> &cases)
{
    for (const user_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        const std::string t = tree.root();
        const std::string data = t + c.data_rel;
        make_scratch(t, data);
        for (const auto &f : c.files) {
            std::string p = t + f.first;
            if (!p.empty() && p.back() == '/') {
                std::filesystem::create_directories(p);
            } else {
                std::filesystem::create_directories(std::filesystem::path(p).parent_path());
                write_file(p, f.second);
            }
        }
        const std::string dos_data = prundex::upper(prundex::normalise_dir(data));
        auto fill = [&](const std::string &s) {
            return replaced(replaced(replaced(s, "$U", dos_data), "$D", data), "$T", t);
        };
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(fill(a));
        std::map<std::string, std::string> env = {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", t + "arch"}};
        for (const auto &kv : c.env)
            env[kv.first] = fill(kv.second);
        run_result r = run_apart(PRUNDEX_BIN, args, c.stdin_text, env, c.cwd_rel.empty() ? "" : t + c.cwd_rel);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        for (const std::string &s : c.out_has) {
            EXPECT_TRUE(contains(r.out, fill(s))) << "missing: " << fill(s) << "\n" << r.out;
        }
        for (const std::string &s : c.out_lacks) {
            EXPECT_FALSE(contains(r.out, fill(s))) << "unwanted: " << fill(s) << "\n" << r.out;
        }
        for (const std::string &s : c.err_has) {
            EXPECT_TRUE(contains(r.err, fill(s))) << "missing on stderr: " << fill(s) << "\n" << r.err;
        }
        const std::string diag = exists(data + "ERRS.TXT") ? read_file(data + "ERRS.TXT") : "";
        for (const std::string &d : c.diag_has) {
            EXPECT_TRUE(contains(diag, fill(d))) << "missing in ERRS.TXT: " << fill(d) << "\n" << diag;
        }
        for (const std::string &m : c.made) {
            EXPECT_TRUE(exists(t + m)) << m;
        }
        if (c.occur_left >= 0) {
            EXPECT_EQ(read_records(data, "occur").size(), static_cast<size_t>(c.occur_left)) << r.out;
        }
        for (const char *name : {"occur", "notes"})
            EXPECT_EQ(check_file(data, name), "") << name;
        // Records never wait in the temporary archive after a run (unless
        // the case put them there).
        bool planted = false;
        for (const auto &f : c.files)
            planted = planted || f.first.rfind(c.data_rel + "QRVFARCH/", 0) == 0;
        std::error_code ec;
        EXPECT_TRUE(planted ||!std::filesystem::exists(data + "QRVFARCH", ec) || std::filesystem::is_empty(data + "QRVFARCH", ec))
            << r.out;
    }
}

const std::vector<std::string> archive_args = {"$D", "W", "Y", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"};

// A log or a pipe gets one line per message and no per-record lines; a
// terminal keeps its one overwritten line.  A run used to be one line of
// thousands of carriage returns in a log.
TEST(PrundexLinuxUser, LogsHoldOneLinePerMessage)
{
    run_cases({
        {"log form", archive_args, {{"QRV_CONSOLE", "log"}}, 0,
         {"Ensure a disk with sufficient space is in drive A and press the SPACE bar\a\n", "\nOpening files\n",
          "\nClosing files\n", "\nDeleting temporary notes file\n", "\nProcess completed ... please wait\a\a\n"},
         {"\r", "OCCUR: Dentist", "\nCopying occur note\n", "Archiving occur note"},
         {},
         {},
         3,
         {"arch/OCCUR.ASC"}},
        {"terminal form", archive_args, {{"QRV_CONSOLE", "terminal"}}, 0,
         {"\rEnsure a disk with sufficient space is in drive A and press the SPACE bar\a\r", "\rOpening files",
          "\rOCCUR: Dentist", "\rProcess completed ... please wait\a\a\n"},
         {"Opening files\n"},
         {},
         {},
         3},
        {"a pipe without the setting is a log", archive_args, {{"QRV_CONSOLE", ""}}, 0, {"\nOpening files\n"}, {"\r"}, {}, {}, 3},
        {"a setting that is neither form", archive_args, {{"QRV_CONSOLE", "tty"}}, 1,
         {"PRUNDEX stopped: QRV_CONSOLE must be terminal or log, not \"tty\"."}, {"Opening files"},
         {"PRUNDEX stopped: QRV_CONSOLE must be terminal or log"}, {}, 5},
        // Once ignored, so a typo quietly left the summary out of ERRS.TXT.
        {"a summary setting that is not diag", archive_args, {{"QRV_PRUNDEX_SUMMARY", "bogus"}}, 1,
         {"PRUNDEX stopped: QRV_PRUNDEX_SUMMARY must be diag, not \"bogus\"."}, {"Opening files"},
         {"PRUNDEX stopped: QRV_PRUNDEX_SUMMARY must be diag"}, {}, 5},
    });
}

// A script tells a clean run from one that recorded errors by the exit code;
// the errors that stop a run reach standard error too.
TEST(PrundexLinuxUser, ExitCodesTellWhatHappened)
{
    run_cases({
        {"clean archive run", archive_args, {}, 0, {"Process completed"}, {"Errors were recorded"}, {}, {}, 3},
        {"a list that cannot be read records an error",
         {"$D", "W", "N", "A:", "12/31/89", "A", "JOBS", "ERRS.TXT", "L:"},
         {{"QRV_DRIVE_L", "$T/lists"}},
         prundex::EXIT_ERRORS_RECORDED,
         {"Errors were recorded in diagnostics file", "Process completed"},
         {},
         {},
         {{"lists/JOBS.LST/", ""}},
         5},
        {"a missing data directory", {"$T/nodir/", "W", "N", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"}, {},
         prundex::EXIT_NO_DATA_DIR, {"PRUNDEX stopped: the data directory"}, {}, {"PRUNDEX stopped: the data directory"}},
        {"leftovers of an unfinished run", archive_args, {}, 2,
         {"PRUNDEX stopped: $DQRVFARCH/ holds files of an unfinished run: OCCUR.ASC\n"}, {"Opening files"},
         {"PRUNDEX stopped: ", "Finish that run first"}, {{"data/QRVFARCH/OCCUR.ASC", "text,date\r\n"}}, 5},
        {"short command line", {"$D", "W"}, {}, 1, {"usage: prundex 1 2 3 4 5 6 7 8"}, {}, {}},
        // Once exit code 0 and only "no data file was scanned".
        {"a mistyped data file name", {"$D", "W", "Y", "A:", "12/31/89", "A", "OCUR", "ERRS.TXT"}, {},
         prundex::EXIT_ERRORS_RECORDED, {"  OCUR: no such data file in ", "Errors were recorded in diagnostics file"}, {},
         {}, {}, 5, {}, "data/", nullptr, "", {"OCUR ... no such data file in the data directory; nothing was done for it."}},
        {"a mistyped name in a list", {"$D", "W", "N", "A:", "12/31/89", "A", "JOBS", "ERRS.TXT", "L:"},
         {{"QRV_DRIVE_L", "$T/lists"}}, prundex::EXIT_ERRORS_RECORDED, {"  OCUR: no such data file in "}, {}, {},
         {{"lists/JOBS.LST", "OCUR\r\n"}}, 5, {}, "data/", nullptr, "", {"OCUR ... no such data file"}},
        // A host path for the data directory: the end notice once named
        // "MY DATA ÜNï\ERRS.TXT", which does not exist on Linux.
        {"errors named in the host's form", {"$D", "W", "Y", "A:", "12/31/89", "A", "OCUR", "ERRS.TXT"}, {},
         prundex::EXIT_ERRORS_RECORDED, {"Errors were recorded in diagnostics file $DERRS.TXT.", "  OCUR: no such data file in $D."},
         {"\\ERRS.TXT"}, {}, {}, 5, {}, "My Data \xC3\x9Cn\xC3\xAF/"},
        // A drive letter keeps the DOS form the user gave.
        {"errors named in the DOS form", {"F:\\DATA\\", "W", "Y", "A:", "12/31/89", "A", "OCUR", "ERRS.TXT"},
         {{"QRV_DRIVE_F", "$T"}}, prundex::EXIT_ERRORS_RECORDED,
         {"Errors were recorded in diagnostics file F:\\DATA\\ERRS.TXT.", "  OCUR: no such data file in F:\\DATA\\."}, {},
         {}, {}, 5, {}, "DATA/"},
        // --help promises 4; it was 0 with "no data file was scanned".
        {"a dry run of a missing data directory", {"--dry-run", "$T/nodir/", "W", "N", "A:", "12/31/89", "A", "OCCUR",
                                                   "ERRS.TXT"},
         {}, prundex::EXIT_NO_DATA_DIR, {"PRUNDEX stopped: the data directory "}, {"Summary"},
         {"PRUNDEX stopped: the data directory "}},
    });
}

// An archive folder given as a host path is a folder of the host, measured
// where it lies and made when missing; it used to be taken for drive A and
// the run ended after the archive pass with "Error 15 on QFS", the archives
// left in QRVFARCH\.  A missing drive A is found at the prompt.
TEST(PrundexLinuxUser, ArchiveFolderGivenAsAHostPath)
{
    auto host_args = [](const std::string &arch) {
        return std::vector<std::string>{"$D", "W", "Y", arch, "12/31/89", "A", "OCCUR", "ERRS.TXT"};
    };
    const std::map<std::string, std::string> no_a = {{"QRV_DRIVE_A", ""}};
    run_cases({
        {"folder that is there", host_args("$T/Archive 2025/"), no_a, 0, {"Process completed"},
         {"Error 15 on QFS"}, {}, {{"Archive 2025/", ""}}, 3, {"Archive 2025/OCCUR.ASC", "Archive 2025/NOTES.FLT"}},
        {"folder relative to the working directory", host_args("Archive 2025/"), no_a, 0, {"Process completed"},
         {"Error"}, {}, {{"work/", ""}}, 3, {"work/Archive 2025/OCCUR.ASC"}, "data/", nullptr, "work/"},
        {"missing folder is made in the spelling typed", host_args("$T/new/Archive 2025"), no_a, 0,
         {"Process completed"}, {"Error"}, {}, {}, 3, {"new/Archive 2025/OCCUR.ASC"}},
        {"folder that cannot be made", host_args("$T/plain/sub/"), no_a, prundex::EXIT_NO_DATA_DIR,
         {"PRUNDEX stopped: the archive directory $T/plain/sub/ cannot be made; nothing was changed."},
         {"Opening files", "Ensure a disk"}, {"PRUNDEX stopped: the archive directory"}, {{"plain", "x"}}, 5},
        {"restore from a folder that is not there", {"$D", "W", "R", "$T/none/", "", "A", "OCCUR", "ERRS.TXT"}, no_a,
         0, {"Process completed"}, {"PRUNDEX stopped"}, {}, {}, 5},
        {"drive A not mapped, found at the prompt", archive_args, no_a, prundex::EXIT_NO_DATA_DIR,
         {"Ensure a disk with sufficient space is in drive A",
          "Drive A: cannot be read (error 15): QRV_DRIVE_A names no directory.",
          "PRUNDEX stopped: the archive drive of A: is not available; nothing was changed."},
         {"Opening files", "Error 15 on QFS"}, {"PRUNDEX stopped: the archive drive"}, {}, 5},
        {"drive A mapped to nothing", archive_args, {{"QRV_DRIVE_A", "$T/gone"}}, prundex::EXIT_NO_DATA_DIR,
         {"Drive A: cannot be read (error 15)"}, {"Opening files"}, {}, {}, 5},
        {"drive A comes after a space", archive_args, {{"QRV_DRIVE_A", "$T/gone"}}, prundex::EXIT_NO_DATA_DIR,
         {"Drive A: cannot be read (error 15)", "PRUNDEX stopped"}, {"Opening files"}, {}, {}, 5, {}, "data/",
         "  \x1b"},
    });
}

// A data directory of up to 236 bytes works (the engine's paths go to 259
// bytes with QRVFSAVE\ and the longest name); a longer one is refused
// before anything changes.  The layer used to take no data directory longer
// than 79 bytes: nothing was archived and ERRS.TXT held a cut path.
TEST(PrundexLinuxUser, LongPaths)
{
    std::string deep;
    for (int i = 0; i < 4; ++i)
        deep += std::string(49, static_cast<char>('a' + i)) + "_/";
    const std::string longest = deep + "data/";            // 229 bytes with $T
    const std::string too_long = deep + "data_far_too_long/";  // 242
    run_cases({
        {"archive run in a long data directory", archive_args, {}, 0, {"Process completed"}, {"Error"}, {}, {}, 3,
         {"arch/OCCUR.ASC", "arch/NOTES.FLT"}, longest},
        {"a data directory too long for its work files", archive_args, {}, 1,
         {"PRUNDEX stopped: argument 1 ($D) gives paths of "}, {"Opening files", "Ensure a disk"},
         {"PRUNDEX stopped: argument 1"}, {}, 5, {}, too_long},
        {"an archive folder too long", {"$D", "W", "Y", "$T/" + deep + deep + "x/", "12/31/89", "A", "OCCUR", "E.TXT"},
         {}, 1, {"PRUNDEX stopped: argument 4 ("}, {"Opening files"}, {}, {}, 5},
        // A path the 108-character cut would reach goes whole on a line
        // of its own.
        {"a long path in the diagnostics file", archive_args, {}, prundex::EXIT_ERRORS_RECORDED,
         {"Errors were recorded"}, {}, {}, {{longest + "QRVFARCH/OCCUR.ASC/", ""}}, 5, {}, longest, nullptr, "",
         {"$UQRVFARCH\\OCCUR.ASC\r\nError creating archive file\r\n"}},
    });
}

// A purge date typed with two digits of this century means this century:
// "01/01/26" was 1926 and archived nothing, without a word.
TEST(PrundexLinuxUser, TwoDigitYearsAreThisCentury)
{
    auto purge = [](const std::string &date) {
        return std::vector<std::string>{"$D", "W", "Y", "A:", date, "A", "OCCUR", "ERRS.TXT"};
    };
    const std::map<std::string, std::string> today = {{"QRV_TODAY", "2026-06-01"}};
    run_cases({
        {"26 is 2026", purge("01/01/26"), today, 0, {"Process completed"}, {}, {}, {}, 1, {"arch/OCCUR.ASC"}},
        {"2026 written out", purge("01/01/2026"), today, 0, {"Process completed"}, {}, {}, {}, 1},
        {"68 is 2068", purge("1/1/68"), today, 0, {"Process completed"}, {}, {}, {}, 0},
        {"69 is 1969", purge("12/31/69"), today, 0, {"Process completed"}, {}, {}, {}, 5},
        {"89 is 1989", purge("12/31/89"), today, 0, {"Process completed"}, {}, {}, {}, 3},
    });
}

std::map<std::string, std::string> files_of(const std::string &dir)
{
    std::map<std::string, std::string> all;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        all[e.path().string()] = e.is_regular_file() ? read_file(e.path().string()) : "<dir>";
    return all;
}

// The lines of the summary table after its title line.
std::vector<std::string> summary_rows(const std::string &out, const std::string &title)
{
    std::vector<std::string> lines = lines_of(out), rows;
    auto at = std::find(lines.begin(), lines.end(), title);
    if (at == lines.end())
        return rows;
    for (++at; at != lines.end(); ++at)
        rows.push_back(*at);
    return rows;
}

// The dry run counts what the real run then does, and changes nothing on
// the way: not a byte of the data directory, the lock file included.
TEST(PrundexLinuxUser, DryRunForetellsTheSummaryOfTheRealRun)
{
    for (const char *mode : {"Y", "N"}) {
        SCOPED_TRACE(mode);
        temp_tree tree;
        const std::string t = tree.root();
        const std::string data = t + "data/";
        make_scratch(t, data);
        std::string lok = read_file(data + "QUORVEN.LOK");
        lok[2] = 3;  // users attached: a real run would mark and reset this
        write_file(data + "QUORVEN.LOK", lok);
        const std::map<std::string, std::string> env = {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", t + "arch"}};
        std::vector<std::string> a = {data, "W", mode, "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"};
        std::vector<std::string> dry = a;
        dry.insert(dry.begin(), "--dry-run");
        const auto before = files_of(t);
        run_result preview = run_apart(PRUNDEX_BIN, dry, nullptr, env);
        EXPECT_EQ(preview.exit_code, 0) << preview.out << preview.err;
        EXPECT_EQ(files_of(t), before);
        std::vector<std::string> foretold = summary_rows(preview.out, "Summary (dry run, nothing was changed):");
        ASSERT_EQ(foretold.size(), 2u) << preview.out;
        EXPECT_NE(foretold[0].find("to archive"), std::string::npos);
        run_result real = run_apart(PRUNDEX_BIN, a, nullptr, env);
        EXPECT_EQ(real.exit_code, 0) << real.out;
        std::vector<std::string> counted = summary_rows(real.out, "Summary:");
        ASSERT_EQ(counted.size(), 2u) << real.out;
        EXPECT_EQ(counted[1], foretold[1]);
        // OCCUR, 5 scanned, 2 older (one with a note), 3 kept.
        std::istringstream row(counted[1]);
        std::string name;
        long scanned, archived, kept, dropped, notes, bytes;
        row >> name >> scanned >> archived >> kept >> dropped >> notes >> bytes;
        EXPECT_EQ(name, "OCCUR");
        EXPECT_EQ(scanned, 5);
        EXPECT_EQ(kept, 3);
        EXPECT_EQ(archived, std::string(mode) == "Y" ? 2 : 0);
        EXPECT_EQ(dropped, std::string(mode) == "Y" ? 0 : 2);
        EXPECT_EQ(notes, std::string(mode) == "Y" ? 1 : 0);
        EXPECT_EQ(bytes, std::string(mode) == "Y" ? static_cast<long>(read_file(t + "arch/OCCUR.ASC").size()) : 0);
        EXPECT_EQ(read_records(data, "occur").size(), 3u);
    }
}

TEST(PrundexLinuxUser, SummaryLines)
{
    run_cases({
        {"a purge date before every record", {"$D", "W", "N", "A:", "1/1/80", "A", "OCCUR", "ERRS.TXT"}, {}, 0,
         {"Summary:\n", "OCCUR: no record is dated before the purge date 1/1/80.\n"}, {}, {}, {}, 5},
        {"one line per file in the diagnostics file", archive_args, {{"QRV_PRUNDEX_SUMMARY", "diag"}}, 0,
         {"Summary:\n"}, {"Errors were recorded", "no record is dated"}, {}, {}, 3, {}, "data/", nullptr, "",
         {"Summary OCCUR: scanned 5, archived 2, kept 3, dropped 0, notes 1, archive bytes "}},
        {"a dry run of a restore is refused", {"--dry-run", "$D", "W", "R", "A:", "", "A", "OCCUR", "E.TXT"}, {}, 1,
         {"PRUNDEX stopped: a dry run previews an archive (Y) or purge (N) run."}, {}, {}, {}, 5},
        {"an unknown option", {"--dryrun", "$D", "W", "N", "A:", "", "A", "OCCUR", "E.TXT"}, {}, 1,
         {"PRUNDEX stopped: unknown option --dryrun"}, {"Opening files"}, {"unknown option"}, {}, 5},
    });
}

// Ctrl+C at a prompt used to leave the lock file at -1 (and the terminal
// raw): before any file job the run resets the lock-out and ends.
TEST(PrundexLinuxUser, StopSignalAtThePromptResetsTheLockOut)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        temp_tree tree;
        const std::string t = tree.root();
        const std::string data = t + "data/";
        make_scratch(t, data);
        held_run h = start_held_run(PRUNDEX_BIN, {data, "W", "Y", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"},
                                    {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", t + "arch"}, {"QRV_CONSOLE", "log"}});
        ASSERT_TRUE(wait_held_output(&h, "press the SPACE bar", 20000)) << h.out_so_far;
        EXPECT_EQ(read_file(data + "QUORVEN.LOK").substr(2, 2), std::string("\xff\xff"));
        kill(h.pid, sig);
        run_result r = finish_held_run(&h);
        EXPECT_EQ(r.exit_code, 128 + sig) << r.out;
        EXPECT_TRUE(contains(r.out, "PRUNDEX stopped by signal " + std::to_string(sig) +
                                        " before any file job; nothing was changed."))
            << r.out;
        EXPECT_EQ(read_file(data + "QUORVEN.LOK").substr(2, 2), std::string("\0\0", 2));
        EXPECT_EQ(read_records(data, "occur").size(), 5u);
        EXPECT_FALSE(contains(r.out, "Opening files"));
    }
}

// Ctrl+C at a prompt that reads from a terminal: the terminal gets its
// line mode and echo back (it was left -icanon -echo).
TEST(PrundexLinuxUser, StopSignalAtThePromptPutsTheTerminalBack)
{
    temp_tree tree;
    const std::string t = tree.root();
    const std::string data = t + "data/";
    make_scratch(t, data);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminals on this host";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_name = ptsname(master);
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO));
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        setenv("QRV_TODAY", "1990-01-15", 1);
        setenv("QRV_DRIVE_A", (t + "arch").c_str(), 1);
        setenv("QRV_CONSOLE", "log", 1);
        execl(PRUNDEX_BIN, PRUNDEX_BIN, data.c_str(), "W", "Y", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out_pipe[1]);
    std::string out;
    char buf[4096];
    // The prompt is shown before the key read sets the terminal raw: wait
    // for both (the time is a guard against a hang only).
    bool raw = false;
    for (int waited = 0; waited < 20000 && !raw; waited += 20) {
        pollfd p = {out_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            ssize_t n = read(out_pipe[0], buf, sizeof buf);
            if (n > 0)
                out.append(buf, static_cast<size_t>(n));
        }
        termios now;
        raw = contains(out, "press the SPACE bar") && tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
    }
    ASSERT_TRUE(raw) << out;
    kill(pid, SIGINT);
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(out_pipe[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << out;
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(contains(out, "PRUNDEX stopped by signal 2 before any file job; nothing was changed.")) << out;
    EXPECT_EQ(read_file(data + "QUORVEN.LOK").substr(2, 2), std::string("\0\0", 2));
    close(slave);
    close(master);
}

// A signal during the scan undoes the file job as the crash recovery
// would: the user's files as before, no archive left, and the run says so.
TEST(PrundexLinuxUser, StopSignalDuringTheScanUndoesTheJob)
{
    temp_tree tree;
    const std::string t = tree.root();
    const std::string data = t + "data/";
    make_scratch(t, data);
    const auto occur_before = read_file(data + "occur");
    static bool raised;
    raised = false;
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            // Once: a second signal of the kind ends the program outright.
            if (op == QRV_OP_OPEN && path && strstr(path, "QRVFARCH\\OCCUR.ASC") && !raised) {
                raised = true;
                raise(SIGTERM);
            }
            return 0;
        },
        nullptr);
    run_result r = run_here({data, "W", "Y", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"}, "",
                            {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", t + "arch"}});
    qrv_fault_clear();
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out;
    EXPECT_TRUE(contains(r.out, "PRUNDEX stopped by signal 15; the file job of OCCUR was undone")) << r.out;
    EXPECT_EQ(read_file(data + "occur"), occur_before);
    EXPECT_FALSE(exists(t + "arch/OCCUR.ASC"));
    EXPECT_TRUE(!exists(data + "QRVFARCH") || std::filesystem::is_empty(data + "QRVFARCH"));
    std::string text;
    EXPECT_TRUE(read_note(data, "N0000001", &text));
    EXPECT_EQ(read_file(data + "QUORVEN.LOK").substr(2, 2), std::string("\0\0", 2));
    for (const char *name : {"occur", "notes"})
        EXPECT_EQ(check_file(data, name), "") << name;
}

// Smaller things a new user trips over: --help that lists nine arguments
// and every exit code, a malformed QRV_TODAY, a copy run that talks about
// archives that are not there.
TEST(PrundexLinuxUser, SmallerFaults)
{
    run_cases({
        {"help", {"--help"}, {}, 0,
         {"usage: prundex [--dry-run] 1 2 3 4 5 6 7 8 [9]\n", "       9 is optional drive letter+colon",
          "Exit codes:\n", "  5      errors were recorded", "  4      the data directory", "QRV_DRIVE_A ... QRV_DRIVE_Z",
          "69-99 are 19YY, 00-68 are 20YY", "QRV_CONSOLE=terminal|log", "--dry-run"},
         {"usage: prundex 1 2 3 4 5 6 7 8\n"}, {}, {}, 5},
        {"version", {"--version"}, {}, 0, {"prundex "}, {"usage"}, {}, {}, 5},
        {"malformed QRV_TODAY", archive_args, {{"QRV_TODAY", "2026-13-01"}}, 1,
         {"PRUNDEX stopped: QRV_TODAY must be YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (1980 to 2099), not \"2026-13-01\"."},
         {"Opening files", "Ensure a disk"}, {"PRUNDEX stopped: QRV_TODAY"}, {}, 5},
        {"copy run with nothing waiting", {"$D", "W", "C", "A:", "", "A", "OCCUR", "ERRS.TXT"}, {}, 0,
         {"Process completed"}, {"Archive: Copying -- OCCUR.ASC", "Deleting temporary archive file",
                                 "Copying occur notes"},
         {}, {}, 5},
    });
}

// A merge-back from the temporary archive names the notes flat file as the
// NOTES file it is; it used to say "Deleted merged archive file." twice.
TEST(PrundexLinuxUser, MergeBackNamesTheNotesFile)
{
    temp_tree tree;
    const std::string t = tree.root();
    const std::string data = t + "data/";
    make_scratch(t, data);
    prundex::set_free_space_hook([](int drive, int64_t *bytes) -> int {
        if (drive != 1)
            return -1;
        *bytes = 0;  // no room on drive A: the archives are merged back
        return 0;
    });
    run_result r = run_here({data, "W", "Y", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"}, "",
                            {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", t + "arch"}});
    prundex::set_free_space_hook(nullptr);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    size_t first = r.out.find("\rDeleted merged archive file.");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\rDeleted merged archive file.", first + 1), std::string::npos) << r.out;
    EXPECT_TRUE(contains(r.out, "\rDeleted merged archive NOTES file.")) << r.out;
    EXPECT_EQ(read_records(data, "occur").size(), 5u);
    EXPECT_FALSE(exists(data + "QRVFARCH/NOTES.FLT"));
}

// Files spelt upper case keep their spelling when PRUNDEX replaces them;
// an OCCUR run used to leave the notes index as notes.i beside NOTES.
TEST(PrundexLinuxUser, ReplacedFilesKeepTheirSpelling)
{
    for (const char *mode : {"Y", "N"}) {
        SCOPED_TRACE(mode);
        temp_tree tree;
        const std::string t = tree.root();
        const std::string data = t + "data/";
        make_scratch(t, data);
        std::vector<std::string> before;
        for (const auto &e : std::filesystem::directory_iterator(data)) {
            std::string leaf = e.path().filename().string();
            std::string up = prundex::upper(leaf);
            std::filesystem::rename(e.path(), data + up);
            before.push_back(up);
        }
        std::sort(before.begin(), before.end());
        run_result r = run_apart(PRUNDEX_BIN, {data, "W", mode, "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"}, nullptr,
                                 {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", t + "arch"}});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        std::vector<std::string> after;
        for (const auto &e : std::filesystem::directory_iterator(data))
            if (e.is_regular_file() && e.path().filename() != "QRVFRUN.LOK")
                after.push_back(e.path().filename().string());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
        EXPECT_EQ(read_records(data, "occur").size(), 3u);
        for (const char *name : {"OCCUR", "NOTES"})
            EXPECT_EQ(check_file(data, name), "") << name;
    }
}

// When the free space of the archive drive cannot be read at the end of an
// archive pass, the archives are merged back as after Escape: no record is
// left only in QRVFARCH\, and the exit code says something went wrong.
TEST(PrundexLinuxUser, FailedQueryOfTheArchiveDiskMergesBack)
{
    temp_tree tree;
    const std::string t = tree.root();
    const std::string data = t + "data/";
    make_scratch(t, data);
    static bool archive_made;
    archive_made = false;
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (op == QRV_OP_OPEN && path && strstr(path, "QRVFARCH\\OCCUR.ASC"))
                archive_made = true;
            // Drive A only: the data directory, a host path, is asked by path.
            return op == QRV_OP_QFSINFO && !path && archive_made ? ERROR_INVALID_DRIVE : 0;
        },
        nullptr);
    run_result r = run_here({data, "W", "Y", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"}, "",
                            {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", t + "arch"}});
    qrv_fault_clear();
    EXPECT_TRUE(archive_made);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    EXPECT_TRUE(contains(r.out, "Error 15 on QFS\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Continuing process -- Archive data will be merged back into your user data.\n"));
    EXPECT_TRUE(contains(r.out, "Process completed")) << r.out;
    EXPECT_EQ(read_records(data, "occur").size(), occurrences().size()) << r.out;
    EXPECT_TRUE(!exists(data + "QRVFARCH") || std::filesystem::is_empty(data + "QRVFARCH"));
    std::string text;
    EXPECT_TRUE(read_note(data, "N0000001", &text));
    EXPECT_EQ(text, "Bring the x-rays.\r\n");
    for (const char *name : {"occur", "notes"})
        EXPECT_EQ(check_file(data, name), "") << name;
}

}  // namespace
