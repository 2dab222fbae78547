// PRUNDEX as a new user runs it on Linux: host paths, logs and pipes, exit
// codes a script reads.  Each case is a command line on a scratch tree with
// a small data directory, the exit code, and texts that must and must not
// appear on standard output and standard error; after every run the data
// files pass the consistency check and no record waits in QRVFARCH\.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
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
          "\nClosing files\n", "\nProcess completed ... please wait\a\a\n"},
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
        {"leftovers of an unfinished run", archive_args, {}, 2, {"PRUNDEX stopped: "}, {"Opening files"},
         {"PRUNDEX stopped: ", "Finish that run first"}, {{"data/QRVFARCH/OCCUR.ASC", "text,date\r\n"}}, 5},
        {"short command line", {"$D", "W"}, {}, 1, {"usage: prundex 1 2 3 4 5 6 7 8"}, {}, {}},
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
