// PRUNDEX end to end: runs over data directories made by the schema writer,
// today fixed at 15 January 1990, drive A: mapped to a temporary archive
// directory, every touched file checked with qrvcheck afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "platform/os2.h"
#include "prundex/prundex.h"
#include "tools/schema/schema.h"

namespace {

using namespace harness;

record occ(int32_t date, int16_t ticket, const std::string &text, const std::string &note = "",
           const std::string &type = "A")
{
    record r("occur");
    r.i32("date", date);
    r.i32("serial", 36001);
    r.i16("ticket", ticket);
    r.i32("endtime", 39601);
    r.text("text", text);
    r.text("type", type);
    r.text("note", note);
    r.byte("bar", 1);
    r.byte("barchar", 'o');
    return r;
}

record kw(int32_t date, int16_t ticket, const std::string &category)
{
    record r("keyword");
    r.text("category", category);
    r.i32("date", date);
    r.i32("serial", 1);
    r.i16("ticket", ticket);
    r.text("type", "A");
    return r;
}

record ex(int32_t date, int32_t period_end, int16_t ticket, const std::string &text)
{
    record r("expense");
    r.i32("date", date);
    r.i32("period_end", period_end);
    r.i16("ticket", ticket);
    r.text("text", text);
    double amount = 12.5 * ticket;
    unsigned char b[8];
    memcpy(b, &amount, 8);
    int o = qrv_field_offset("expense", "amount");
    std::copy(b, b + 8, r.bytes.begin() + o);
    return r;
}

std::vector<std::string> sorted_texts(const std::vector<record> &recs, const char *field)
{
    std::vector<std::string> v;
    for (const record &r : recs)
        v.push_back(r.get_text(field));
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::vector<unsigned char>> sorted_bytes(const std::vector<record> &recs)
{
    std::vector<std::vector<unsigned char>> v;
    for (const record &r : recs)
        v.push_back(r.bytes);
    std::sort(v.begin(), v.end());
    return v;
}

size_t line_count(const std::string &s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

class PrundexRun : public testing::Test {
protected:
    std::unique_ptr<temp_tree> tree;
    std::string data, arch, msg;
    std::map<std::string, std::string> env;

    std::vector<record> occurs, keywords, expenses;
    // A note line longer than any read buffer on the way: read whole.
    const std::string long_line = std::string(600, 'L') + "\r\n";

    void SetUp() override
    {
        tree = std::make_unique<temp_tree>();
        data = tree->path("data/");
        arch = tree->path("arch/");
        msg = tree->path("msg/");
        ASSERT_EQ(make_data_dir(data.c_str()), 0) << qrv_schema_error();
        mkdir(arch.c_str(), 0755);
        mkdir(msg.c_str(), 0755);
        env = {{"QRV_TODAY", "1990-01-15"}, {"QRV_DRIVE_A", arch}, {"QRV_DRIVE_D", msg}};
        prundex::set_free_space_hook(nullptr);
    }

    void TearDown() override
    {
        prundex::set_free_space_hook(nullptr);
        qrv_fault_clear();
    }

    // Nine occurrences (four older than 12/31/89, one on it, three newer,
    // one older of type "Q"), four keywords, three expenses, notes.
    void fill()
    {
        occurs = {
            occ(day(1989, 6, 1), 1, "Dentist", "N0000001"),
            occ(day(1989, 11, 30), 2, "Lunch, team"),
            occ(day(1989, 12, 1), 3, "Budget \"draft\"", "X"),
            occ(day(1989, 12, 30), 4, "Review"),
            occ(day(1989, 12, 31), 5, "New year's eve", "N0000002"),
            occ(day(1990, 1, 2), 6, "Kickoff", "N0000003"),
            occ(day(1990, 2, 2), 7, "Offsite"),
            occ(day(2001, 3, 4), 8, "Far future"),
            occ(day(1989, 1, 1), 9, "Birthday", "N0000004", "Q"),
        };
        keywords = {kw(day(1989, 5, 1), 1, "WORK"), kw(day(1989, 12, 30), 2, "HOME"),
                    kw(day(1990, 1, 1), 3, "WORK"), kw(day(1990, 6, 1), 4, "HOME")};
        expenses = {ex(day(1989, 10, 1), day(1989, 10, 31), 1, "Taxi"),
                    ex(day(1989, 10, 1), 0, 2, "Open claim"),
                    ex(day(1990, 1, 3), day(1990, 1, 31), 3, "Hotel")};
        ASSERT_EQ(insert_records(data, "occur", occurs), 0);
        ASSERT_EQ(insert_records(data, "keyword", keywords), 0);
        ASSERT_EQ(insert_records(data, "expense", expenses), 0);
        write_note(data, "N0000001", "Bring the x-rays.\r\nSecond line\r\n" + long_line);
        write_note(data, "N0000002", "Party at eight\r\n");
        write_note(data, "N0000003", "Agenda\r\n");
        write_note(data, "N0000004", "Gift\r\n");
        write_note(data, "M0000001", "Scratch one\r\n");
        write_note(data, "M0000002", "Scratch two\r\n");
        write_file(msg + "JOBS.LST", "occur  \r\nkeyword\r\nexpense\r\n");
    }

    std::vector<std::string> args(const std::string &mode, const std::string &file, bool drive_arg = true,
                                  const std::string &date = "12/31/89", const std::string &arch_arg = "A:")
    {
        std::vector<std::string> a = {data, "W", mode, arch_arg, date, "A", file, "ERRS.TXT"};
        if (drive_arg)
            a.push_back("D:");
        return a;
    }

    void expect_clean(const char *name)
    {
        EXPECT_EQ(check_file(data, name), "") << name;
    }

    int16_t lock_user_count()
    {
        std::string lok = read_file(data + "QUORVEN.LOK");
        return lok.size() >= 4 ? le_get16(reinterpret_cast<const unsigned char *>(lok.data()) + 2) : -99;
    }
};

TEST_F(PrundexRun, ArchiveRunMovesOlderRecordsAndTheirNotesToDriveA)
{
    fill();
    run_result r = run_here(args("y", "jobs"), "", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Process completed ... please wait")) << r.out;

    std::string asc = read_file(arch + "OCCUR.ASC");
    EXPECT_EQ(line_count(asc), 5u) << asc;  // header and four records
    EXPECT_EQ(asc.substr(0, asc.find('\r')),
              "bar,private,date,serial,ticket,endtime,text,namekey,type,spare62,spare64,spare65,"
              "spare66,spare67,category,barchar,note");
    EXPECT_TRUE(contains(asc, "\"Lunch, team\""));
    EXPECT_TRUE(contains(asc, ",Budget \"draft\","));
    EXPECT_EQ(line_count(read_file(arch + "KEYWORD.ASC")), 3u);
    EXPECT_EQ(line_count(read_file(arch + "EXPENSE.ASC")), 2u);
    std::string flat = read_file(arch + "NOTES.FLT");
    EXPECT_EQ(flat, "N0000001\r\nBring the x-rays.\r\nSecond line\r\n" + long_line.substr(0, 600) + "\x02\r\n");

    EXPECT_EQ(sorted_texts(read_records(data, "occur"), "text"),
              (std::vector<std::string>{"Birthday", "Far future", "Kickoff", "New year's eve", "Offsite"}));
    EXPECT_EQ(read_records(data, "keyword").size(), 2u);
    EXPECT_EQ(sorted_texts(read_records(data, "expense"), "text"),
              (std::vector<std::string>{"Hotel", "Open claim"}));
    EXPECT_EQ(note_names(data), (std::vector<std::string>{"M0000001", "M0000002", "N0000002", "N0000003",
                                                         "N0000004"}));
    std::string text;
    ASSERT_TRUE(read_note(data, "N0000002", &text));
    EXPECT_EQ(text, "Party at eight\r\n");

    EXPECT_FALSE(exists(data + "QRVFSAVE"));
    EXPECT_FALSE(exists(data + "QRVFARCH"));
    EXPECT_FALSE(exists(data + "ERRS.TXT"));
    EXPECT_EQ(lock_user_count(), 0);
    // The replaced files keep their spelling on the host.
    EXPECT_TRUE(exists(data + "occur"));
    EXPECT_TRUE(exists(data + "occur.i"));
    EXPECT_FALSE(exists(data + "QRVFDATA.TMP"));
    for (const char *f : {"occur", "keyword", "expense", "notes"})
        expect_clean(f);
}

TEST_F(PrundexRun, RestoreMergesTheArchiveBackWithItsNotes)
{
    fill();
    const size_t occur_before = read_records(data, "occur").size();
    ASSERT_EQ(run_here(args("Y", "JOBS"), "", env).exit_code, 0);
    const size_t occur_archived = occur_before - read_records(data, "occur").size();
    run_result r = run_here(args("R", "JOBS"), " ", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    // The summary says what came back (it once said "no data file was scanned").
    EXPECT_TRUE(contains(r.out, "  OCCUR: " + std::to_string(occur_archived) + " records restored.\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "no data file was scanned")) << r.out;
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
    EXPECT_EQ(sorted_bytes(read_records(data, "expense")), sorted_bytes(expenses));
    std::string text;
    ASSERT_TRUE(read_note(data, "N0000001", &text));
    EXPECT_EQ(text, "Bring the x-rays.\r\nSecond line\r\n" + long_line);
    // The archive disk keeps its archives after a restore from it.
    EXPECT_TRUE(exists(arch + "OCCUR.ASC"));
    for (const char *f : {"occur", "keyword", "expense", "notes"})
        expect_clean(f);

    // A second restore finds every occurrence there already ...
    r = run_here(args("R", "OCCUR", false), " ", env);
    ASSERT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    std::string errs = read_file(data + "ERRS.TXT");
    EXPECT_TRUE(contains(errs, "Duplicate record (above) when restoring file A:.\\OCCUR.ASC\r\n")) << errs;
    // Each report is the archive line itself (at most 108 characters of it), then the notice.
    std::string asc = read_file(arch + "OCCUR.ASC");
    size_t first = asc.find("\r\n") + 2;
    std::string line = asc.substr(first, asc.find("\r\n", first) - first);
    EXPECT_EQ(errs.substr(0, errs.find("\r\n", 0) + 2), line.substr(0, 108) + "\r\n") << errs;
    EXPECT_TRUE(contains(errs, "\r\nDuplicate record (above) when restoring file A:.\\OCCUR.ASC\r\n"));
    EXPECT_EQ(read_records(data, "occur").size(), occurs.size());
    // ... while keyword records come back a second time.
    ASSERT_EQ(run_here(args("R", "KEYWORD", false), " ", env).exit_code, 0);
    EXPECT_EQ(read_records(data, "keyword").size(), keywords.size() + 2);
    expect_clean("keyword");
}

TEST_F(PrundexRun, PullArchiveRestoresTheSameRecords)
{
    fill();
    std::vector<std::string> a = args("Y", "JOBS");
    a[5] = "P";
    ASSERT_EQ(run_here(a, "", env).exit_code, 0);
    std::string pul = read_file(arch + "OCCUR.PUL");
    EXPECT_TRUE(contains(pul, "^Lunch, team^"));
    EXPECT_EQ(pul.substr(pul.size() - 4), "^1\r\n");
    a[2] = "R";
    ASSERT_EQ(run_here(a, "", env).exit_code, 0);
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_EQ(sorted_bytes(read_records(data, "expense")), sorted_bytes(expenses));
}

static int no_room_on_a(int drive, int64_t *bytes)
{
    if (drive != 1)
        return -1;
    *bytes = 0;
    return 0;
}

// Escape at the archive-disk prompt, and the end of input there, merge the
// temporary archive back and delete it.
TEST_F(PrundexRun, NoArchiveDiskMergesTheTemporaryArchiveBack)
{
    for (const char *keys : {" \x1b", " "}) {
        SCOPED_TRACE(keys);
        TearDown();
        SetUp();
        fill();
        prundex::set_free_space_hook(no_room_on_a);
        run_result r = run_here(args("Y", "JOBS"), keys, env);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // The four messages exactly as they stand, nothing between them.
        const std::string first = "\nThe disk in drive A only has 0 bytes available.\n\aA disk with at least ";
        const std::string rest = " bytes available is required.\n"
                                 "Please insert a disk with sufficient space into the A drive.\n"
                                 "Press SPACE BAR when ready (press ESCAPE if no disk is available).\n";
        size_t at = r.out.find(first);
        ASSERT_NE(at, std::string::npos) << r.out;
        size_t digits = at + first.size();
        while (digits < r.out.size() && isdigit(static_cast<unsigned char>(r.out[digits])))
            ++digits;
        EXPECT_GT(digits, at + first.size());
        EXPECT_EQ(r.out.compare(digits, rest.size(), rest), 0) << r.out;
        EXPECT_TRUE(contains(r.out, "Continuing process -- Archive data will be merged back into your user data.\n"));
        EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
        EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
        EXPECT_EQ(sorted_bytes(read_records(data, "expense")), sorted_bytes(expenses));
        EXPECT_EQ(note_names(data).size(), 6u);
        EXPECT_FALSE(exists(arch + "OCCUR.ASC"));
        EXPECT_FALSE(exists(data + "QRVFARCH")) << "temporary archive left";
        for (const char *f : {"occur", "keyword", "expense", "notes"})
            expect_clean(f);
    }
}

static int free_calls = 0;

TEST_F(PrundexRun, SpaceBarWithARoomierDiskCopiesTheArchives)
{
    fill();
    free_calls = 0;
    prundex::set_free_space_hook([](int drive, int64_t *bytes) -> int {
        if (drive != 1)
            return -1;
        *bytes = free_calls++ == 0 ? 100 : 1000000000;
        return 0;
    });
    run_result r = run_here(args("Y", "JOBS"), " x ", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "only has 100 bytes available"));
    EXPECT_EQ(line_count(read_file(arch + "OCCUR.ASC")), 5u);
    EXPECT_EQ(read_records(data, "occur").size(), 5u);
}

TEST_F(PrundexRun, MoreThanTwoGigabytesFreeIsRoom)
{
    fill();
    prundex::set_free_space_hook([](int drive, int64_t *bytes) -> int {
        *bytes = int64_t(5) << 30;
        return 0;
    });
    run_result r = run_here(args("Y", "JOBS"), "", env);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_FALSE(contains(r.out, "bytes available"));
    EXPECT_TRUE(exists(arch + "OCCUR.ASC"));
}

TEST_F(PrundexRun, ArchiveRunRefusesToStartOverAnUnfinishedOne)
{
    fill();
    mkdir((data + "QRVFARCH").c_str(), 0755);
    write_file(data + "QRVFARCH/OCCUR.ASC", "old,archive\r\n");
    run_result r = run_here(args("Y", "JOBS"), "", env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.out, "OCCUR.ASC")) << r.out;
    EXPECT_EQ(read_file(data + "QRVFARCH/OCCUR.ASC"), "old,archive\r\n");
    EXPECT_EQ(read_records(data, "occur").size(), occurs.size());
    EXPECT_EQ(lock_user_count(), 0);
}

TEST_F(PrundexRun, ListStopsAfterTheFileJobThatReportsAnError)
{
    fill();
    // GHOST has a dictionary but no data file: its source open fails.
    std::filesystem::copy_file(data + "occur.d", data + "ghost.d");
    write_file(msg + "JOBS.LST", "occur\r\nghost\r\nkeyword\r\n");
    run_result r = run_here(args("N", "JOBS"), "", env);
    ASSERT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    // The data directory is a host path: the notice names the file as the host has it.
    EXPECT_TRUE(contains(r.out, "Errors were recorded in diagnostics file " + data + "ERRS.TXT.")) << r.out;
    EXPECT_EQ(read_file(data + "ERRS.TXT"), "Error opening source file GHOST\r\n");
    EXPECT_EQ(read_records(data, "occur").size(), 5u);               // purged
    EXPECT_EQ(read_records(data, "keyword").size(), keywords.size());  // never reached
    EXPECT_TRUE(exists(data + "QRVFSAVE"));  // kept after an error
}

TEST_F(PrundexRun, PurgeOfAFileWithoutDateKeepsEveryRecord)
{
    record a("directry"), b("directry");
    a.text("namekey", "SMITH");
    a.text("fullname", "Ann Smith");
    b.text("namekey", "JONES");
    b.text("fullname", "Bob Jones");
    ASSERT_EQ(insert_records(data, "directry", {a, b}), 0);
    ASSERT_EQ(run_here(args("N", "DIRECTRY", false), "", env).exit_code, 0);
    EXPECT_EQ(sorted_bytes(read_records(data, "directry")), sorted_bytes({a, b}));
    expect_clean("directry");
}

TEST_F(PrundexRun, RecordWithoutArchiveFormStaysInTheDataFile)
{
    occurs = {occ(day(1989, 1, 1), 1, "say \",now"), occ(day(1989, 1, 2), 2, "plain")};
    ASSERT_EQ(insert_records(data, "occur", occurs), 0);
    ASSERT_EQ(run_here(args("Y", "OCCUR", false), "", env).exit_code, 0);
    EXPECT_EQ(sorted_texts(read_records(data, "occur"), "text"), (std::vector<std::string>{"say \",now"}));
    EXPECT_EQ(line_count(read_file(arch + "OCCUR.ASC")), 2u);
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "has no archive form"));
}

TEST_F(PrundexRun, FourDigitPurgeYearIsThatYear)
{
    fill();
    ASSERT_EQ(run_here(args("N", "OCCUR", false, "1/2/1990"), "", env).exit_code, 0);
    EXPECT_EQ(read_records(data, "occur").size(), 4u);  // 1/2/90 and later, and "Q"
}

// True once some process holds the run lock of `dir` (tried, and let go).
bool run_lock_held(const std::string &dir)
{
    HFILE h = 0;
    uint16_t action = 0;
    if (DosOpen((dir + "QRVFRUN.LOK").c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, 0) != NO_ERROR)
        return false;
    FILELOCK l;
    l.lOffset = 1073741824;
    l.lRange = 1;
    uint16_t rc = DosFileLocks(h, nullptr, &l);
    if (rc == NO_ERROR)
        DosFileLocks(h, &l, nullptr);
    DosClose(h);
    return rc == ERROR_LOCK_VIOLATION;
}

// A second run while the first waits at its disk prompt: the second would
// take the first's working files for leftovers of a dead run and undo them
// (and let the product in at its end).  It is refused before it touches
// anything, naming the live run; the live run then finishes its archive.
TEST_F(PrundexRun, SecondRunIsRefusedWhileTheFirstIsLive)
{
    fill();
    std::vector<std::string> first = args("Y", "OCCUR", false);
    held_run h = start_held_run(PRUNDEX_BIN, first, env);
    ASSERT_GE(h.pid, 0);
    // At its start prompt the live run has taken its lock and done its
    // start-up recovery; only then are the planted files its own.
    ASSERT_TRUE(wait_held_output(&h, "Ensure a disk with sufficient space", 60000)) << h.out_so_far;
    ASSERT_TRUE(run_lock_held(data));
    EXPECT_EQ(lock_user_count(), -1);
    // What the live run's file job has under way at that moment.
    mkdir((data + "QRVFSAVE").c_str(), 0755);
    write_file(data + "QRVFSAVE/OCCUR.D", "live");
    run_result second = run(PRUNDEX_BIN, args("Y", "OCCUR", false), nullptr, env);
    EXPECT_EQ(second.exit_code, 3) << second.out;
    // The data directory as typed.
    EXPECT_EQ(lines_of(second.out),
              std::vector<std::string>{"PRUNDEX stopped: another PRUNDEX run is working on " + data +
                                       " (01/15/1990 00:00:00 prundex " + data +
                                       " W Y A: 12/31/89 A OCCUR ERRS.TXT); nothing was changed."});
    EXPECT_EQ(read_file(data + "QRVFSAVE/OCCUR.D"), "live");
    EXPECT_EQ(lock_user_count(), -1);  // the product stays out
    // A bad command line on the same directory does not let it in either.
    run_result bad = run(PRUNDEX_BIN, {data, "W"}, nullptr, env);
    EXPECT_EQ(bad.exit_code, 3) << bad.out;
    EXPECT_EQ(lock_user_count(), -1);
    std::filesystem::remove(data + "QRVFSAVE/OCCUR.D");

    run_result r = finish_held_run(&h);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    EXPECT_TRUE(contains(read_file(arch + "OCCUR.ASC"), "Dentist"));
    EXPECT_EQ(read_records(data, "occur").size(), occurs.size() - 4);
    EXPECT_EQ(lock_user_count(), 0);
    // Once it has ended, the next run starts as usual.
    EXPECT_FALSE(run_lock_held(data));
    EXPECT_EQ(run_here(args("N", "OCCUR", false), "", env).exit_code, 0);
}

// The new copy removed behind the run's back (as a second run used to do)
// is an error, not a job that changed nothing: the archive goes, the user's
// file stays whole.
TEST_F(PrundexRun, VanishedNewCopyIsReported)
{
    fill();
    static std::string target;
    target = data + "QRVFSAVE/OCCUR";
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (op == QRV_OP_OPEN && path && strstr(path, "QRVFARCH\\OCCUR.ASC"))
                unlink(target.c_str());
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    qrv_fault_clear();
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), data + "QRVFSAVE/OCCUR ... new copy is missing; OCCUR not replaced."))
        << read_file(data + "ERRS.TXT");
    EXPECT_TRUE(contains(r.out, "Errors were recorded in diagnostics file")) << r.out;
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_FALSE(exists(arch + "OCCUR.ASC"));
    expect_clean("occur");
}

// A write that answers "handle lost" (the drive's server dropped this PC
// and its locks): the run says so, writes nothing more, and the user's file
// stays as it was; the next run, once the drive is back, starts as usual.
TEST_F(PrundexRun, ALostConnectionStopsTheRunAndKeepsTheUsersFile)
{
    fill();
    qrv_handle_lost_reset();
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (op == QRV_OP_OPEN && path && strstr(path, "QRVFARCH\\OCCUR.ASC"))
                qrv_fault_fail(QRV_OP_WRITE, 1, ERROR_NETNAME_DELETED);
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    qrv_fault_clear();
    EXPECT_NE(qrv_handle_lost(), nullptr);
    qrv_handle_lost_reset();
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    EXPECT_TRUE(contains(r.out, "connection to its server lost: nothing more is written")) << r.out;
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    expect_clean("occur");
    EXPECT_EQ(run_here(args("Y", "OCCUR", false), "", env).exit_code, 0);
}

// While the lock-out holds, the scan reads the user's file in large pieces;
// with no lock file there is no lock-out, and every slot is read alone.
// Either way the same records are archived and kept.
TEST_F(PrundexRun, ScanUnderTheLockOutReadsTheFileInPieces)
{
    struct Row {
        const char *what;
        bool lock_file;
        bool few_reads;
    } rows[] = {{"locked out", true, true}, {"no lock file", false, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        std::vector<record> many;
        for (int i = 0; i < 3000; i++)
            many.push_back(occ(day(1989 + i % 2, 1 + i % 12, 1 + i % 28), static_cast<int16_t>(i + 1), "Item"));
        ASSERT_EQ(insert_records(data, "occur", many), 0);
        if (!row.lock_file)
            std::filesystem::remove(data + "QUORVEN.LOK");
        qrv_fault_clear();
        run_result r = run_here(args("Y", "OCCUR", false), "", env);
        uint32_t reads = qrv_fault_calls(QRV_OP_READ);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(read_records(data, "occur").size(), 1500u);
        EXPECT_EQ(line_count(read_file(arch + "OCCUR.ASC")), 1u + 1500u) << "the header line and the older half";
        if (row.few_reads)
            EXPECT_LT(reads, 1000u);
        else
            EXPECT_GE(reads, 3000u);
        expect_clean("occur");
    }
}

// The new copy is cached until it is closed: a write that fails then (the
// first write after the archive and the user's file are closed) must keep
// the copy from replacing anything.
TEST_F(PrundexRun, FailedCloseOfTheNewCopyChangesNothing)
{
    fill();
    static int closes;
    static bool armed, failed;
    closes = 0;
    armed = failed = false;
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (op == QRV_OP_OPEN && path && strstr(path, "QRVFARCH\\KEYWORD.ASC"))
                armed = true;
            else if (armed && op == QRV_OP_CLOSE)
                closes++;
            else if (armed && op == QRV_OP_WRITE && closes >= 3 && !failed) {
                failed = true;
                return ERROR_WRITE_FAULT;
            }
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "KEYWORD", false), "", env);
    qrv_fault_clear();
    EXPECT_TRUE(failed);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "KEYWORD ... error 1018 closing the new copy; file not changed."))
        << read_file(data + "ERRS.TXT");
    EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
    EXPECT_FALSE(exists(arch + "KEYWORD.ASC"));
    EXPECT_FALSE(exists(data + "QRVFSAVE/KEYWORD"));
    expect_clean("keyword");
}

// A rename that fails while the new copy replaces the user's file: the
// copy was committed, so the user's files are the old ones until the next
// run finishes the replacement and rebuilds the notes file.
TEST_F(PrundexRun, FailedReplaceIsFinishedByTheNextRun)
{
    fill();
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (op == QRV_OP_DELETE && path && strstr(path, "QRVFDATA.TMP"))
                return ERROR_ACCESS_DENIED;
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    qrv_fault_clear();
    ASSERT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "the next run finishes it"));
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));  // old file in place
    expect_clean("occur");
    EXPECT_TRUE(exists(data + "QRVFSWAP.TMP"));

    r = run_here(args("N", "OCCUR", false, ""), "", env);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "Finished replacing OCCUR")) << r.out;
    EXPECT_FALSE(exists(data + "QRVFSWAP.TMP"));
    EXPECT_EQ(read_records(data, "occur").size(), 5u);
    EXPECT_EQ(line_count(read_file(arch + "OCCUR.ASC")), 5u);
    EXPECT_EQ(note_names(data), (std::vector<std::string>{"M0000001", "M0000002", "N0000002", "N0000003",
                                                         "N0000004"}));
    EXPECT_TRUE(contains(read_file(arch + "NOTES.FLT"), "N0000001"));
    expect_clean("occur");
    expect_clean("notes");
}

// A list name that is a directory is neither a list nor a data file's name:
// it is reported and no file job runs.
TEST_F(PrundexRun, ListThatIsADirectoryIsReported)
{
    fill();
    std::filesystem::remove(msg + "JOBS.LST");
    mkdir((msg + "JOBS.LST").c_str(), 0755);
    for (const char *mode : {"Y", "N"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(data + "ERRS.TXT");
        run_result r = run_here(args(mode, "JOBS"), "", env);
        EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
        // Once per pass (an archive run's copy pass reads the list too).
        const std::string line = "D:JOBS.LST ... is not a readable list; no file processed.\r\n";
        std::string diag = read_file(data + "ERRS.TXT");
        EXPECT_EQ(diag, std::string(mode) == "Y" ? line + line : line);
        EXPECT_TRUE(contains(r.out, "Errors were recorded in diagnostics file")) << r.out;
        EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
        EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
    }
}

// A diagnostics file that cannot be made, or that a full disk cuts short:
// the end-of-pass notice says so and the lines go to standard error, rather
// than naming a file that is missing or incomplete.
TEST_F(PrundexRun, UnwritableDiagnosticsFileShowsTheLinesOnTheConsole)
{
    fill();
    struct fault_case {
        const char *what;
        bool disk_full;  // else the open of the diagnostics file fails
    };
    for (const fault_case &c : {fault_case{"open fails", false}, fault_case{"disk full", true}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        std::filesystem::remove(data + "ERRS.TXT");
        std::filesystem::remove_all(data + "QRVFSAVE");
        if (c.disk_full) {
            // The copy-back fails, and the disk is full when its line is
            // written (the next write).
            qrv_fault_callback(
                [](qrv_fault_op op, const char *path, void *) -> uint16_t {
                    if (op == QRV_OP_OPEN && path && strstr(path, "QRVFDATA.TMP")) {
                        qrv_fault_short(QRV_OP_WRITE, 1, 5);
                        return ERROR_ACCESS_DENIED;
                    }
                    return 0;
                },
                nullptr);
        } else {
            // The diagnostics file cannot be made, and the copy-back fails.
            qrv_fault_callback(
                [](qrv_fault_op op, const char *path, void *) -> uint16_t {
                    if (op == QRV_OP_OPEN && path && (strstr(path, "ERRS.TXT") || strstr(path, "QRVFDATA.TMP")))
                        return ERROR_ACCESS_DENIED;
                    return 0;
                },
                nullptr);
        }
        char err_tmpl[] = "/tmp/prundex-err-XXXXXX";
        int err_fd = mkstemp(err_tmpl);
        ASSERT_GE(err_fd, 0);
        int saved = dup(2);
        dup2(err_fd, 2);
        run_result r = run_here(args("N", "OCCUR", false), "", env);
        dup2(saved, 2);
        close(saved);
        qrv_fault_clear();
        std::string err = read_file(err_tmpl);
        close(err_fd);
        unlink(err_tmpl);
        EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
        // The data directory is a host path: the lines name files as the host has them.
        EXPECT_TRUE(contains(r.out, "Errors were recorded, but diagnostics file " + data +
                                        "ERRS.TXT could not be written; they follow."))
            << r.out;
        EXPECT_FALSE(contains(r.out, "Errors were recorded in diagnostics file")) << r.out;
        EXPECT_EQ(err, data + "occur ... unable to copy -- create error.\n");
        EXPECT_EQ(read_file(data + "ERRS.TXT"), c.disk_full ? data.substr(0, 5) : "");
        EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    }
}

// While a committed replacement is unfinished the product stays locked out,
// whether the rename failed in the run itself or again in the next run's
// recovery: its data and index files need not belong together.
TEST_F(PrundexRun, UnfinishedReplacementKeepsTheProductLockedOut)
{
    fill();
    auto fail_rename = [](qrv_fault_op op, const char *path, void *) -> uint16_t {
        if (op == QRV_OP_DELETE && path && strstr(path, "QRVFINDX.TMP"))
            return ERROR_ACCESS_DENIED;
        return 0;
    };
    qrv_fault_callback(fail_rename, nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    ASSERT_TRUE(exists(data + "QRVFSWAP.TMP"));
    EXPECT_EQ(lock_user_count(), -1);
    EXPECT_TRUE(contains(r.out, "QUORVEN stays locked out")) << r.out;

    r = run_here(args("N", "OCCUR", false, ""), "", env);  // the rename fails again
    qrv_fault_clear();
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.out, "Unable to finish replacing")) << r.out;
    EXPECT_TRUE(contains(r.out, "QUORVEN stays locked out: ")) << r.out;
    EXPECT_EQ(lock_user_count(), -1);

    r = run_here(args("N", "OCCUR", false, ""), "", env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Finished replacing OCCUR")) << r.out;
    EXPECT_FALSE(contains(r.out, "locked out")) << r.out;
    EXPECT_EQ(lock_user_count(), 0);
    EXPECT_EQ(read_records(data, "occur").size(), 5u);
    expect_clean("occur");
    expect_clean("notes");
}

// Writes that fail at different points of an archive run: whatever happens,
// every record is in the data file or in the archive, and nowhere twice.
static int arm_at = 0;

TEST_F(PrundexRun, FailedWriteDuringTheScanLosesNothing)
{
    for (int k : {1, 2, 5, 9, 17, 33}) {
        SCOPED_TRACE(k);
        TearDown();
        SetUp();
        fill();
        arm_at = k;
        qrv_fault_callback(
            [](qrv_fault_op op, const char *path, void *) -> uint16_t {
                if (op == QRV_OP_OPEN && path && arm_at > 0 && strstr(path, "QRVFARCH\\OCCUR.ASC")) {
                    qrv_fault_fail(QRV_OP_WRITE, static_cast<uint32_t>(arm_at), ERROR_WRITE_FAULT);
                    arm_at = 0;
                }
                return 0;
            },
            nullptr);
        run_result r = run_here(args("Y", "OCCUR", false), "", env);
        qrv_fault_clear();
        // Some points lie past the last write of the run.
        ASSERT_EQ(r.exit_code, contains(r.out, "Errors were recorded") ? prundex::EXIT_ERRORS_RECORDED : 0);
        std::vector<record> left = read_records(data, "occur");
        std::string asc = read_file(arch + "OCCUR.ASC");
        size_t archived = asc.empty() ? 0 : line_count(asc) - 1;
        EXPECT_EQ(left.size() + archived, occurs.size()) << r.out;
        if (left.size() == occurs.size()) {
            EXPECT_TRUE(contains(r.out, "Errors were recorded")) << r.out;
        }
        for (const record &o : occurs) {
            bool in_data = std::any_of(left.begin(), left.end(), [&](const record &x) { return x.bytes == o.bytes; });
            bool in_arch = contains(asc, "," + o.get_text("text") + ",") ||
                           contains(asc, ",\"" + o.get_text("text") + "\",");
            EXPECT_NE(in_data, in_arch) << o.get_text("text");
        }
        std::vector<std::string> notes = note_names(data);
        for (const char *n : {"N0000001", "N0000002", "N0000003", "N0000004", "M0000001", "M0000002"}) {
            bool in_notes = std::find(notes.begin(), notes.end(), n) != notes.end();
            bool in_flat = contains(read_file(arch + "NOTES.FLT"), n);
            EXPECT_TRUE(in_notes || in_flat) << n;
        }
        // The notes file is left to the engine: a write that fails inside
        // one of its deletes can leave the deleted-slot chain short.
        expect_clean("occur");
    }
}

// Archive lines reach the file in pieces of many lines.  A piece whose
// write fails or comes back short must be reported as a write of each line
// alone was: the first record whose line did not wholly arrive is named, the
// lines after it are written alone, and the job summary counts the failed
// record neither archived nor kept.  The job is undone.
struct archive_fault {
    const char *what;
    int write_after_open;  // counted writes from the archive's open: 1 its header, 2 its first piece,
                           // 3 the console's "Closing files", 4 its last piece
    int short_lines;       // -1 the write fails; else it moves this many whole lines and 3 bytes more
    int failed_record;     // the older record whose line did not arrive
};

static archive_fault g_archive_fault;

TEST_F(PrundexRun, FailedArchivePieceNamesTheRecordWhoseLineDidNotArrive)
{
    // The older records lie first in the file, so the archive's writes are
    // the only writes of the scan until its first piece is out; the kept
    // records are too few to fill the new copy's write buffer.
    const int older = 1200, newer = 300;
    for (const archive_fault &c : {archive_fault{"first piece fails", 2, -1, 0},
                                   archive_fault{"first piece short", 2, 7, 7},
                                   archive_fault{"last piece fails", 4, -1, -2}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        occurs.clear();
        for (int i = 0; i < older; ++i)
            occurs.push_back(occ(day(1989, 6, 1), static_cast<int16_t>(i + 1), "Old " + std::to_string(1000 + i)));
        for (int i = 0; i < newer; ++i)
            occurs.push_back(occ(day(1990, 6, 1), static_cast<int16_t>(i + 1), "New " + std::to_string(1000 + i)));
        ASSERT_EQ(insert_records(data, "occur", occurs), 0);
        std::string occur_before = read_file(data + "occur");
        env["QRV_PRUNDEX_SUMMARY"] = "diag";
        // No per-record lines: the console's writes are counted calls too.
        env["QRV_CONSOLE"] = "log";

        // A run without a fault gives the lines and where the pieces end.
        std::string clean_data = tree->path("clean/");
        std::filesystem::copy(data, clean_data, std::filesystem::copy_options::recursive);
        std::string saved_data = data;
        data = clean_data;
        run_result clean = run_here(args("Y", "OCCUR", false), "", env);
        data = saved_data;
        ASSERT_EQ(clean.exit_code, 0);
        std::vector<std::string> lines = lines_of(read_file(arch + "OCCUR.ASC"));
        ASSERT_EQ(lines.size(), static_cast<size_t>(older + 1));
        std::filesystem::remove(arch + "OCCUR.ASC");
        std::filesystem::remove(arch + "NOTES.FLT");
        // The records of the first piece: lines up to 64 KiB.
        size_t piece = 0, bytes = 0;
        // (lines_of keeps each line's CR)
        while (piece < static_cast<size_t>(older) && bytes + lines[1 + piece].size() + 1 <= 64 * 1024)
            bytes += lines[1 + piece++].size() + 1;
        ASSERT_LT(piece, static_cast<size_t>(older));
        int failed = c.failed_record >= 0 ? c.failed_record : static_cast<int>(piece);

        g_archive_fault = c;
        uint32_t max_bytes = 0;
        for (int i = 0; i < c.short_lines; ++i)
            max_bytes += static_cast<uint32_t>(lines[1 + i].size() + 1);
        max_bytes += 3;
        static uint32_t g_max_bytes;
        g_max_bytes = max_bytes;
        qrv_fault_callback(
            [](qrv_fault_op op, const char *path, void *) -> uint16_t {
                if (op == QRV_OP_OPEN && path && g_archive_fault.write_after_open > 0 &&
                    strstr(path, "QRVFARCH\\OCCUR.ASC")) {
                    uint32_t nth = static_cast<uint32_t>(g_archive_fault.write_after_open);
                    if (g_archive_fault.short_lines < 0)
                        qrv_fault_fail(QRV_OP_WRITE, nth, ERROR_WRITE_FAULT);
                    else
                        qrv_fault_short(QRV_OP_WRITE, nth, g_max_bytes);
                    g_archive_fault.write_after_open = 0;
                }
                return 0;
            },
            nullptr);
        run_result r = run_here(args("Y", "OCCUR", false), "", env);
        qrv_fault_clear();
        EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
        std::string errs = read_file(data + "ERRS.TXT");
        std::vector<std::string> failures;
        for (const std::string &l : lines_of(errs))
            if (contains(l, "error writing to archive file"))
                failures.push_back(l);
        ASSERT_EQ(failures.size(), 1u) << errs;
        EXPECT_EQ(failures[0].rfind("Old " + std::to_string(1000 + failed) + " ... error writing to archive file ", 0),
                  0u)
            << failures[0];
        EXPECT_TRUE(contains(errs, "Summary OCCUR: scanned " + std::to_string(older + newer) + ", archived " +
                                       std::to_string(older - 1) + ", kept " + std::to_string(newer) +
                                       ", dropped 0, notes 0, "))
            << errs;
        EXPECT_TRUE(contains(errs, ", not changed")) << errs;
        EXPECT_EQ(read_file(data + "occur"), occur_before);
        EXPECT_FALSE(exists(arch + "OCCUR.ASC"));
        expect_clean("occur");
    }
}

}  // namespace

namespace {

using namespace harness;

static bool disk_check_done = false;
static bool disk_filled = false;

// No room on drive A:, and the archive disk check has asked.
static int no_room_on_a_noted(int drive, int64_t *bytes)
{
    if (drive != 1)
        return -1;
    disk_check_done = true;
    *bytes = 0;
    return 0;
}

// An archive run whose archive disk is refused and whose restore then
// cannot write: the temporary archive must stay, holding the records that
// are in no other file.
TEST_F(PrundexRun, RestoreThatCannotInsertKeepsTheTemporaryArchive)
{
    fill();
    disk_check_done = disk_filled = false;
    prundex::set_free_space_hook(no_room_on_a_noted);
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (disk_check_done && !disk_filled && op == QRV_OP_OPEN && path && strstr(path, "OCCUR.ASC")) {
                disk_filled = true;
                qrv_fault_disk_full(0);
            }
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), " \x1b", env);
    qrv_fault_clear();
    ASSERT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    ASSERT_TRUE(disk_filled);
    std::string asc = read_file(data + "QRVFARCH/OCCUR.ASC");
    EXPECT_EQ(line_count(asc), 5u) << "temporary archive deleted although nothing was merged";
    EXPECT_EQ(read_records(data, "occur").size(), 5u);
    EXPECT_TRUE(exists(data + "QRVFARCH/NOTES.FLT"));
    expect_clean("occur");
}

// The merge-back cannot make its copies: the end of the run says that the
// records wait in the temporary archive, never that they were merged back.
TEST_F(PrundexRun, MergeBackThatFailsSaysWhereTheRecordsWait)
{
    fill();
    disk_check_done = false;
    prundex::set_free_space_hook(no_room_on_a_noted);
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (disk_check_done && op == QRV_OP_OPEN && path && strcasestr(path, "qrvfsave"))
                return ERROR_WRITE_FAULT;
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), " \x1b", env);
    qrv_fault_clear();
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    EXPECT_TRUE(exists(data + "QRVFARCH/OCCUR.ASC"));
    EXPECT_FALSE(contains(r.out, "The archived records were merged back")) << r.out;
    // The data directory is a host path: the message names it as the host has it.
    EXPECT_TRUE(contains(r.out, "Not every archived record was merged back: " + data + "QRVFARCH/ still holds"))
        << r.out;
    expect_clean("occur");
}

TEST_F(PrundexRun, RestoreSkipsEmptyArchiveLines)
{
    fill();
    ASSERT_EQ(run_here(args("Y", "OCCUR", false), "", env).exit_code, 0);
    std::string asc = read_file(arch + "OCCUR.ASC");
    std::string spaced;
    for (char c : asc) {
        spaced += c;
        if (c == '\n')
            spaced += "\r\n";
    }
    write_file(arch + "OCCUR.ASC", spaced);
    ASSERT_EQ(run_here(args("R", "OCCUR", false), "", env).exit_code, 0);
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
}

static void put16s(std::string *s, int v)
{
    s->push_back(static_cast<char>(v & 0xff));
    s->push_back(static_cast<char>((v >> 8) & 0xff));
}

// A file of 40 fields: more columns than the archive header of the old
// design had room for; all of them come back.
TEST_F(PrundexRun, RestoreReadsEveryColumnOfAWideFile)
{
    const int nfields = 40;
    std::string d;
    put16s(&d, 2);
    put16s(&d, 20);
    put16s(&d, 0), put16s(&d, 0);        // record count
    put16s(&d, 4 * nfields + 1);         // slot length
    put16s(&d, 1);                       // data offset
    put16s(&d, 5);                       // keyed
    put16s(&d, 0), put16s(&d, 0);        // hash, probe
    put16s(&d, 0);                       // nindex
    put16s(&d, nfields);
    put16s(&d, 0);                       // flags
    for (int i = 0; i < nfields; ++i) {
        put16s(&d, 32);
        char name[16] = {};
        snprintf(name, sizeof name, i == 0 ? "date" : "f%02d", i);
        d.append(name, 16);
        put16s(&d, 0);
        put16s(&d, i == 0 ? 4 : 7);
        put16s(&d, 4);
        put16s(&d, 4 * i);
        put16s(&d, 1);
        put16s(&d, 4);
        put16s(&d, 0);
        put16s(&d, 0);
    }
    put16s(&d, 16);
    put16s(&d, 1);
    d.append(14, '\0');
    write_file(data + "wide.d", d);
    write_file(data + "wide", "");
    write_file(data + "wide.i", std::string(1024, '\0'));
    std::string header = "date", line = "01/05/90";
    for (int i = 1; i < nfields; ++i) {
        char name[8];
        snprintf(name, sizeof name, "f%02d", i);
        header += std::string(",") + name;
        line += "," + std::to_string(100 + i);
    }
    write_file(arch + "WIDE.ASC", header + "\r\n" + line + "\r\n");
    ASSERT_EQ(run_here(args("R", "WIDE", false), "", env).exit_code, 0);
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    std::string slot = read_file(data + "wide");
    ASSERT_EQ(slot.size(), static_cast<size_t>(4 * nfields + 1));
    EXPECT_EQ(slot[0], 'a');
    EXPECT_EQ(slot.substr(1 + 4 * (nfields - 1), 3), "139");
    EXPECT_EQ(check_file(data, "wide"), "");
}

}  // namespace

namespace {

using namespace harness;

TEST_F(PrundexRun, MonthlyRunRebuildsTheBarGraphFile)
{
    fill();
    write_file(data + "DAYBAR.BAR", "old");
    std::vector<std::string> a = args("Y", "JOBS");
    a[1] = "M";
    run_result r = run_here(a, "", env);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "\n  DAYBAR starting date is 12/01/89\n\n")) << r.out;
    std::string bar = read_file(data + "DAYBAR.BAR");
    ASSERT_EQ(bar.size(), 33308u);
    EXPECT_EQ(bar.substr(0, 8), std::string("\xff\xff\x59\x0c\x01\x5b\x01\x1f", 8));
    // Kickoff, 2 January 1990, 10:00 to 11:00, bar character "o": day 32.
    const size_t day = 8 + 74 * 32;
    EXPECT_EQ(bar[day], 'o');
    EXPECT_EQ(bar.substr(day + 32, 3), "\x55\x55\x55");
    EXPECT_FALSE(exists(data + "QRVFSAVE"));
#ifdef QRVDUMP_BIN
    run_result dump = run(QRVDUMP_BIN, {"--daybar", data + "DAYBAR.BAR"}, nullptr, {});
    EXPECT_EQ(dump.exit_code, 0) << dump.out;
    EXPECT_TRUE(contains(dump.out, "window 1989-12-01 to 1991-01-31\n")) << dump.out;
    EXPECT_TRUE(contains(dump.out, "day  33  1990-01-02  marker 'o' 10:00-11:00=1\n")) << dump.out;
#endif
}

}  // namespace

namespace {

using namespace harness;

// A restore merges into copies in QRVFSAVE\ and puts them in place; the
// bar graph of a monthly run must then be read from the user's file again,
// not from the copy that is gone.
TEST_F(PrundexRun, MonthlyRestoreRebuildsTheBarGraphFromTheRestoredFile)
{
    fill();
    ASSERT_EQ(run_here(args("Y", "OCCUR", false), "", env).exit_code, 0);
    std::vector<std::string> a = args("R", "OCCUR", false);
    a[1] = "M";
    run_result r = run_here(a, "", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    std::string bar = read_file(data + "DAYBAR.BAR");
    ASSERT_EQ(bar.size(), 33308u);
    // Review, 30 December 1989, archived and restored: day 29 of the window.
    const size_t review = 8 + 74 * 29;
    EXPECT_EQ(bar[review], 'o');
    EXPECT_EQ(bar.substr(review + 32, 3), "\x55\x55\x55");
    expect_clean("occur");
}

TEST_F(PrundexRun, PurgeRunRefusesToOverwriteSavedNotes)
{
    fill();
    mkdir((data + "QRVFSAVE").c_str(), 0755);
    write_file(data + "QRVFSAVE/NOTES.FLT", "N0000009\r\nonly copy\x02\r\n");
    write_file(data + "QRVFSAVE/DAYBAR.BAR", "x");  // not precious: ignored
    run_result r = run_here(args("N", "OCCUR", false), "", env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.out, "NOTES.FLT")) << r.out;
    EXPECT_FALSE(contains(r.out, "DAYBAR.BAR")) << r.out;
    EXPECT_EQ(read_file(data + "QRVFSAVE/NOTES.FLT"), "N0000009\r\nonly copy\x02\r\n");
    EXPECT_EQ(read_records(data, "occur").size(), occurs.size());
    // A restore does not use the save directory and may run.
    EXPECT_EQ(run_here(args("R", "OCCUR", false), "", env).exit_code, 0);
}

// Mode C on its own, as after an archive run that stopped before its copy
// pass: a new archive on the disk gets the header, an existing one keeps
// its single header line.
TEST_F(PrundexRun, CopyPassAppendsWithOneHeaderLine)
{
    mkdir((data + "QRVFARCH").c_str(), 0755);
    write_file(data + "QRVFARCH/KEYWORD.ASC", "category,date\r\nWORK,01/05/89\r\n");
    ASSERT_EQ(run_here(args("C", "KEYWORD", false), "", env).exit_code, 0);
    EXPECT_EQ(read_file(arch + "KEYWORD.ASC"), "category,date\r\nWORK,01/05/89\r\n");
    EXPECT_FALSE(exists(data + "QRVFARCH/KEYWORD.ASC"));
    mkdir((data + "QRVFARCH").c_str(), 0755);
    write_file(data + "QRVFARCH/KEYWORD.ASC", "category,date\r\nHOME,02/05/89\r\n");
    ASSERT_EQ(run_here(args("C", "KEYWORD", false), "", env).exit_code, 0);
    EXPECT_EQ(read_file(arch + "KEYWORD.ASC"), "category,date\r\nWORK,01/05/89\r\nHOME,02/05/89\r\n");
    // Nothing left to copy: nothing happens.
    ASSERT_EQ(run_here(args("C", "KEYWORD", false), "", env).exit_code, 0);
    EXPECT_EQ(line_count(read_file(arch + "KEYWORD.ASC")), 3u);
    EXPECT_FALSE(exists(data + "QRVFARCH"));
}

}  // namespace

namespace {

using namespace harness;

static int target_opens = 0;

// A copy to the archive disk that fails half-way leaves the disk's archive
// as it was and the temporary archive in place, so the copy can be tried
// again without doubling records.
TEST_F(PrundexRun, FailedAppendPutsTheDiskArchiveBack)
{
    write_file(arch + "KEYWORD.ASC", "category,date\r\nWORK,01/05/89\r\n");
    mkdir((data + "QRVFARCH").c_str(), 0755);
    write_file(data + "QRVFARCH/KEYWORD.ASC", "category,date\r\nHOME,02/05/89\r\nHOME,03/05/89\r\n");
    target_opens = 0;
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            // Third open of the target: the one for appending (after the
            // look for it and the measure of its size).
            if (op == QRV_OP_OPEN && path && strcmp(path, "A:.\\KEYWORD.ASC") == 0 && ++target_opens == 3)
                qrv_fault_short(QRV_OP_WRITE, 1, 5);
            return 0;
        },
        nullptr);
    run_result r = run_here(args("C", "KEYWORD", false), "", env);
    qrv_fault_clear();
    ASSERT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    EXPECT_EQ(read_file(arch + "KEYWORD.ASC"), "category,date\r\nWORK,01/05/89\r\n");
    EXPECT_EQ(read_file(data + "QRVFARCH/KEYWORD.ASC"), "category,date\r\nHOME,02/05/89\r\nHOME,03/05/89\r\n");
    EXPECT_EQ(read_file(data + "ERRS.TXT"), "Archive Copy: write error in file KEYWORD.ASC\r\n");
    EXPECT_FALSE(exists(data + "QRVFAPND.TMP"));
}

// A run stopped in the middle of an append leaves its journal: the next run
// puts the disk's archive back, and a copy run then appends it once.
TEST_F(PrundexRun, UnfinishedAppendIsUndoneByTheNextRun)
{
    write_file(arch + "KEYWORD.ASC", "category,date\r\nWORK,01/05/89\r\nHOME,02/0");
    mkdir((data + "QRVFARCH").c_str(), 0755);
    write_file(data + "QRVFARCH/KEYWORD.ASC", "category,date\r\nHOME,02/05/89\r\n");
    write_file(data + "QRVFAPND.TMP", "A:.\\KEYWORD.ASC\r\n30\r\n");
    run_result r = run_here(args("C", "KEYWORD", false), "", env);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "back as it was")) << r.out;
    EXPECT_EQ(read_file(arch + "KEYWORD.ASC"), "category,date\r\nWORK,01/05/89\r\nHOME,02/05/89\r\n");
    EXPECT_FALSE(exists(data + "QRVFAPND.TMP"));
}

}  // namespace

namespace {

using namespace harness;

static size_t archived_lines(const std::string &asc)
{
    size_t n = 0;
    for (const std::string &l : harness::lines_of(asc))
        n += l.empty() || l.find(",date") != std::string::npos || l.rfind("date,", 0) == 0 ? 0 : 1;
    return n;
}

// The program killed at points spread over a whole archive run of the
// occurrence file, then a copy run as the user's next step: every record is
// in the data file or in the archive on A: (never both, never neither),
// every note in the notes file or in A:\NOTES.FLT, and the data and index
// files agree.
TEST_F(PrundexRun, KilledArchiveRunLosesNothing)
{
  for (bool list : {false, true}) {
    SCOPED_TRACE(list ? "list JOBS" : "OCCUR");
    SetUp();
    fill();
    std::string trace = tree->path("trace.txt");
    std::map<std::string, std::string> child_env = env;
    child_env["QRV_CRASH_TRACE"] = trace;
    const std::string job = list ? "JOBS" : "OCCUR";
    ASSERT_EQ(run(PRUNDEX_BIN, args("Y", job, list), nullptr, child_env).exit_code, 0);
    const size_t calls = line_count(read_file(trace));
    ASSERT_GT(calls, 20u);
    // QRV_CRASH_POINTS=N tries N points (0: every call) for a deeper look.
    const char *want = getenv("QRV_CRASH_POINTS");
    size_t points = want ? static_cast<size_t>(atol(want)) : 48;
    if (points == 0 || points > calls)
        points = calls;
    for (size_t i = 1; i <= points; ++i) {
        size_t k = 1 + (calls - 1) * i / points;
        SCOPED_TRACE(k);
        SetUp();
        fill();
        std::map<std::string, std::string> crash_env = env;
        crash_env["QRV_CRASH_AT"] = std::to_string(k);
        run_result killed = run(PRUNDEX_BIN, args("Y", job, list), nullptr, crash_env);
        ASSERT_NE(killed.exit_code, 1);
        run_result next = run(PRUNDEX_BIN, args("C", job, list), nullptr, env);
        // A kill inside one of the engine's own multi-write operations on
        // the notes file (a note block's delete) can leave that file's index
        // torn; the next run then refuses to put notes into it and leaves
        // them in the flat files it names.  Nothing else may stop it.
        if (next.exit_code == 2) {
            EXPECT_NE(check_file(data, "notes"), "") << next.out;
            EXPECT_TRUE(contains(next.out, "NOTES.FLT")) << next.out;
        } else {
            ASSERT_EQ(next.exit_code, 0) << next.out;
        }

        std::vector<record> left = read_records(data, "occur");
        std::string asc = read_file(arch + "OCCUR.ASC") + read_file(data + "QRVFARCH/OCCUR.ASC");
        size_t archived = 0;
        for (const std::string &l : lines_of(asc))
            archived += l.rfind("bar,", 0) == 0 ? 0 : 1;
        for (const record &o : occurs) {
            bool in_data = std::any_of(left.begin(), left.end(), [&](const record &x) { return x.bytes == o.bytes; });
            bool in_arch = contains(asc, "," + o.get_text("text") + ",") ||
                           contains(asc, ",\"" + o.get_text("text") + "\",");
            EXPECT_NE(in_data, in_arch) << o.get_text("text") << "\n" << killed.out << "\n" << next.out;
        }
        EXPECT_EQ(left.size() + archived, occurs.size());
        std::vector<std::string> notes = note_names(data);
        std::string flat = read_file(arch + "NOTES.FLT") + read_file(data + "QRVFARCH/NOTES.FLT") +
                           read_file(data + "QRVFSAVE/NOTES.FLT");
        for (const char *n : {"N0000001", "N0000002", "N0000003", "N0000004", "M0000001", "M0000002"}) {
            bool in_notes = std::find(notes.begin(), notes.end(), n) != notes.end();
            EXPECT_TRUE(in_notes || contains(flat, n)) << n << "\n" << next.out;
        }
        expect_clean("occur");
        for (const char *f : {"keyword", "expense"}) {
            std::string up = prundex::upper(f);
            size_t total = std::string(f) == "keyword" ? keywords.size() : expenses.size();
            size_t arch_n = archived_lines(read_file(arch + up + ".ASC") + read_file(data + "QRVFARCH/" + up + ".ASC"));
            EXPECT_EQ(read_records(data, f).size() + arch_n, total) << f;
            expect_clean(f);
        }
    }
  }
}

}  // namespace

namespace {

using namespace harness;

static int64_t room_on_drive = 0;
static int room_hook(int drive, int64_t *bytes)
{
    *bytes = room_on_drive;
    return 0;
}
static int room_on_a_hook(int drive, int64_t *bytes)
{
    *bytes = drive == 1 ? room_on_drive : int64_t(1) << 30;
    return 0;
}

int64_t kb(int64_t n)
{
    return n == 0 ? 0 : (n + 1023) / 1024 * 1024;
}

// Before an archive run of KEYWORD: data, dictionary, index and the data
// once more for the archive text; exactly that much free room is enough.
TEST_F(PrundexRun, SpaceCheckNeedsDataDictionaryIndexAndArchiveRoom)
{
    fill();
    int64_t need = 2 * kb(static_cast<int64_t>(read_file(data + "keyword").size())) +
                   kb(static_cast<int64_t>(read_file(data + "keyword.d").size())) +
                   kb(static_cast<int64_t>(read_file(data + "keyword.i").size()));
    prundex::set_free_space_hook(room_hook);
    room_on_drive = need - 1;
    run_result r = run_here(args("Y", "KEYWORD", false), "", env);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    EXPECT_EQ(read_file(data + "ERRS.TXT"), "KEYWORD ... Insufficient space available for process.\r\n");
    EXPECT_EQ(read_records(data, "keyword").size(), keywords.size());
    std::filesystem::remove(data + "ERRS.TXT");
    std::filesystem::remove_all(data + "QRVFSAVE");
    std::filesystem::remove_all(data + "QRVFARCH");
    room_on_drive = need;
    r = run_here(args("Y", "KEYWORD", false), "", env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    EXPECT_EQ(read_records(data, "keyword").size(), 2u);
}

// The archive disk needs strictly more free bytes than the temporary
// archives (and the list PRUNDEX measures them with) take.
TEST_F(PrundexRun, ArchiveDiskWithExactlyTheNeededRoomIsNotEnough)
{
    fill();
    // KEYWORD.ASC of two records is below 1 KB; the measuring list too.
    const int64_t needed = 1024 + 1024;
    prundex::set_free_space_hook(room_on_a_hook);
    room_on_drive = needed;
    run_result r = run_here(args("Y", "KEYWORD", false), "", env);
    EXPECT_TRUE(contains(r.out, "A disk with at least 2048 bytes available is required.\n")) << r.out;
    EXPECT_EQ(read_records(data, "keyword").size(), keywords.size());  // merged back
    SetUp();
    fill();
    prundex::set_free_space_hook(room_on_a_hook);
    room_on_drive = needed + 1;
    r = run_here(args("Y", "KEYWORD", false), "", env);
    EXPECT_FALSE(contains(r.out, "bytes available")) << r.out;
    EXPECT_EQ(line_count(read_file(arch + "KEYWORD.ASC")), 3u);
}

TEST_F(PrundexRun, ArchiveWithoutOlderRecordsHoldsTheHeaderOnly)
{
    fill();
    ASSERT_EQ(run_here(args("Y", "OCCUR", false, "1/1/80"), "", env).exit_code, 0);
    EXPECT_EQ(line_count(read_file(arch + "OCCUR.ASC")), 1u);
    EXPECT_EQ(read_records(data, "occur").size(), occurs.size());
}

// A file with a "date" field but another name than the three: nothing in
// it is ever older.
TEST_F(PrundexRun, OtherFileWithDateKeepsEveryRecord)
{
    for (const char *ext : {"", ".d", ".i", ".QRV"})
        std::filesystem::copy_file(data + "keyword" + ext, data + "kwcopy" + ext);
    keywords = {kw(day(1980, 1, 1), 1, "WORK"), kw(day(1985, 1, 1), 2, "HOME")};
    ASSERT_EQ(insert_records(data, "kwcopy", keywords), 0);
    ASSERT_EQ(run_here(args("N", "KWCOPY", false), "", env).exit_code, 0);
    EXPECT_EQ(read_records(data, "kwcopy").size(), 2u);
}

// A line with fewer values than columns leaves the other fields zero.
TEST_F(PrundexRun, ShortArchiveLineLeavesTheRestZero)
{
    write_file(arch + "KEYWORD.ASC", "category,date,serial,ticket\r\nWORK,01/05/89\r\n");
    ASSERT_EQ(run_here(args("R", "KEYWORD", false), "", env).exit_code, 0);
    std::vector<record> got = read_records(data, "keyword");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].get_text("category"), "WORK");
    EXPECT_EQ(got[0].get_i32("date"), day(1989, 1, 5));
    EXPECT_EQ(got[0].get_i32("serial"), 0);
}

}  // namespace

namespace {

using namespace harness;

// `yes ' ' | prundex ...` with an archive disk that never has room: the
// prompt gives up after ten unchanged answers and merges the archive back.
TEST_F(PrundexRun, EndlessSpacesAtTheArchiveDiskPromptFinish)
{
    fill();
    prundex::set_free_space_hook(no_room_on_a);
    run_result r = run_here(args("Y", "OCCUR", false), std::string(500, ' '), env);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.out, "No disk with more room came after 10 tries.\n")) << r.out;
    size_t asked = 0;
    for (size_t at = r.out.find("only has 0 bytes"); at != std::string::npos; at = r.out.find("only has 0 bytes", at + 1))
        ++asked;
    EXPECT_EQ(asked, 10u);
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_FALSE(exists(data + "QRVFARCH"));
}

}  // namespace

namespace {

using namespace harness;

// A field list file that makes the record longer than the shared record
// buffer: the engine would copy each record past the buffer's end.  The file
// job refuses the file before anything is read, reports it, and leaves the
// user's file, the archives and the notes as they were.
TEST_F(PrundexRun, FieldListLongerThanTheRecordBufferIsRefused)
{
    std::string list;
    for (int i = 0; i < 40; ++i)
        list += std::string("category") + '\0';
    for (const char *mode : {"Y", "N", "R"}) {
        SCOPED_TRACE(mode);
        SetUp();
        keywords = {kw(day(1989, 5, 1), 1, "WORK")};
        ASSERT_EQ(insert_records(data, "keyword", keywords), 0);
        const std::string own_list = read_file(data + "keyword.QRV");
        write_file(data + "keyword.QRV", list);
        if (std::string(mode) == "R")
            write_file(arch + "KEYWORD.ASC", "category,date,serial,ticket\r\nHOME,01/05/89,1,2\r\n");
        run_result r = run_here(args(mode, "KEYWORD", false), "", env);
        EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
        std::string errs = read_file(data + "ERRS.TXT");
        EXPECT_TRUE(contains(errs, "KEYWORD ... data record size too large for buffer (field list ")) << errs;
        EXPECT_TRUE(contains(r.out, "Errors were recorded in diagnostics file")) << r.out;
        write_file(data + "keyword.QRV", own_list);
        EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
        EXPECT_FALSE(exists(data + "QRVFARCH/KEYWORD.ASC"));
        if (std::string(mode) == "R")
            EXPECT_EQ(line_count(read_file(arch + "KEYWORD.ASC")), 2u);
        else
            EXPECT_FALSE(exists(arch + "KEYWORD.ASC"));
        expect_clean("keyword");
        TearDown();
        tree.reset();
    }
}

}  // namespace

namespace {

using namespace harness;

// 32-bit values of ten digits go to the archive whole and come back.
TEST_F(PrundexRun, LongValuesOfTenDigitsRestoreUnchanged)
{
    keywords = {kw(day(1989, 5, 1), 1, "WORK"), kw(day(1989, 6, 1), 2, "HOME"), kw(day(1989, 7, 1), 3, "GYM")};
    keywords[0].i32("serial", 2000000000);
    keywords[1].i32("serial", INT32_MIN);
    keywords[2].i32("serial", -1000000000);
    ASSERT_EQ(insert_records(data, "keyword", keywords), 0);
    ASSERT_EQ(run_here(args("Y", "KEYWORD", false), "", env).exit_code, 0);
    EXPECT_TRUE(read_records(data, "keyword").empty());
    std::string asc = read_file(arch + "KEYWORD.ASC");
    EXPECT_TRUE(contains(asc, ",2000000000,")) << asc;
    EXPECT_TRUE(contains(asc, ",-2147483648,")) << asc;
    ASSERT_EQ(run_here(args("R", "KEYWORD", false), "", env).exit_code, 0);
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
    expect_clean("keyword");
}

}  // namespace

namespace {

using namespace harness;

// One diagnostics line is the text cut to 108 characters and CR LF; every
// report counts as an error, also when the file could not be opened.
TEST(ReportError, LinesOf108CharactersAndTheFlag)
{
    temp_tree tree;
    prundex::R = prundex::run_state();
    prundex::report_error("lost, no file open");
    EXPECT_TRUE(prundex::R.errors_recorded);
    prundex::R = prundex::run_state();
    ASSERT_EQ(prundex::pf_open_append(&prundex::R.diag, tree.path("ERRS.TXT")), 0);
    prundex::report_error(std::string(108, 'a') + "cut");
    prundex::report_error(std::string(107, 'b'));
    prundex::report_error("");
    prundex::pf_close(&prundex::R.diag);
    EXPECT_TRUE(prundex::R.errors_recorded);
    EXPECT_EQ(read_file(tree.path("ERRS.TXT")),
              std::string(108, 'a') + "\r\n" + std::string(107, 'b') + "\r\n" + "\r\n");
    prundex::R = prundex::run_state();
}

static std::string lock_path;
static std::string lock_seen;

// While the run works on the files the product stays locked out (user count
// FF FF); at the end the count and every entry's open, exclusive and write
// bytes are reset.
TEST_F(PrundexRun, ProductIsLockedOutForTheWholeRun)
{
    fill();
    std::string lok = read_file(data + "QUORVEN.LOK");
    ASSERT_GE(lok.size(), 4u + 18 * 2);
    lok[17] = 2;
    lok[18] = 1;
    lok[19 + 18] = 1;
    write_file(data + "QUORVEN.LOK", lok);
    lock_path = data + "QUORVEN.LOK";
    lock_seen.clear();
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (lock_seen.empty() && op == QRV_OP_OPEN && path && strstr(path, "OCCUR.ASC"))
                lock_seen = read_file(lock_path);
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    qrv_fault_clear();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_GE(lock_seen.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(lock_seen[2]), 0xff);
    EXPECT_EQ(static_cast<unsigned char>(lock_seen[3]), 0xff);
    std::string after = read_file(data + "QUORVEN.LOK");
    ASSERT_EQ(after.size(), lok.size());
    EXPECT_EQ(after.substr(2, 2), std::string(2, '\0'));
    EXPECT_EQ(after.substr(17, 3), std::string(3, '\0'));
    EXPECT_EQ(after.substr(17 + 18, 3), std::string(3, '\0'));
    EXPECT_EQ(after.substr(0, 2), lok.substr(0, 2));
}

}  // namespace

namespace {

using namespace harness;

// An archive run whose list stops at a failing file and whose archive disk
// is refused: every archive written before the failure is merged back, not
// just the first one (the merge must not stop at the error of the first
// pass).
TEST_F(PrundexRun, MergeBackAfterAnErrorRestoresEveryArchive)
{
    fill();
    std::filesystem::copy_file(data + "occur.d", data + "ghost.d");
    write_file(msg + "JOBS.LST", "occur\r\nkeyword\r\nghost\r\nexpense\r\n");
    prundex::set_free_space_hook(no_room_on_a);
    run_result r = run_here(args("Y", "JOBS"), " \x1b", env);
    ASSERT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "Error opening source file GHOST\r\n"));
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
    EXPECT_EQ(sorted_bytes(read_records(data, "expense")), sorted_bytes(expenses));  // never reached
    EXPECT_FALSE(exists(data + "QRVFARCH/OCCUR.ASC"));
    EXPECT_FALSE(exists(data + "QRVFARCH/KEYWORD.ASC"));
    EXPECT_EQ(note_names(data).size(), 6u);
    for (const char *f : {"occur", "keyword", "expense", "notes"})
        expect_clean(f);
}

// Occurrences may share their index-0 key (date, start, ticket).  The
// merge-back gives back every record the archive pass took out, such a pair
// included, with its notes, and says nothing of duplicates; a restore from
// the archive disk still reports the records whose key is there and keeps
// its archive.
TEST_F(PrundexRun, MergeBackKeepsRecordsThatShareAKey)
{
    fill();
    std::vector<record> twins = {occ(day(1989, 6, 1), 1, "Dentist again", "N0000005"),
                                 occ(day(1989, 11, 30), 2, "Lunch, second sitting")};
    ASSERT_EQ(insert_records(data, "occur", twins), 0);
    write_note(data, "N0000005", "Same hour, other room\r\n");
    occurs.insert(occurs.end(), twins.begin(), twins.end());
    ASSERT_EQ(check_file(data, "occur"), "");
    prundex::set_free_space_hook(no_room_on_a);
    run_result r = run_here(args("Y", "JOBS"), " \x1b", env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
    EXPECT_FALSE(contains(r.out, "Errors were recorded")) << r.out;
    EXPECT_TRUE(contains(r.out, "The archived records were merged back into the data files.\n")) << r.out;
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
    EXPECT_EQ(sorted_bytes(read_records(data, "expense")), sorted_bytes(expenses));
    EXPECT_EQ(note_names(data).size(), 7u);
    std::string text;
    EXPECT_TRUE(read_note(data, "N0000005", &text));
    EXPECT_EQ(text, "Same hour, other room\r\n");
    EXPECT_FALSE(exists(data + "QRVFARCH")) << "temporary archive left";
    for (const char *f : {"occur", "keyword", "expense", "notes"})
        expect_clean(f);

    // Archived to drive A: and restored from there: the archive may have been
    // merged before, so the second of a pair is taken for one already there,
    // reported, and the archive stays for it.
    prundex::set_free_space_hook(nullptr);
    r = run_here(args("Y", "OCCUR"), " ", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(exists(arch + "OCCUR.ASC"));
    r = run_here(args("R", "OCCUR"), " ", env);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    std::string errs = read_file(data + "ERRS.TXT");
    for (const char *text : {"Dentist again", "Lunch, second sitting"})
        EXPECT_TRUE(contains(errs, text)) << errs;
    EXPECT_TRUE(contains(errs, "Duplicate record (above) when restoring file A:.\\OCCUR.ASC\r\n")) << errs;
    EXPECT_EQ(read_records(data, "occur").size(), occurs.size() - twins.size());
    EXPECT_TRUE(exists(arch + "OCCUR.ASC"));
    expect_clean("occur");
}

}  // namespace

namespace {

using namespace harness;

static bool header_cut = false;

// A short write of the archive header: the file job archives nothing and
// keeps the user's file; the cut archive must not stay behind, where the
// copy pass would put its broken header on the archive disk.
TEST_F(PrundexRun, ArchiveWithAShortHeaderIsNotKept)
{
    fill();
    header_cut = false;
    qrv_fault_callback(
        [](qrv_fault_op op, const char *path, void *) -> uint16_t {
            if (!header_cut && op == QRV_OP_OPEN && path && strstr(path, "QRVFARCH\\OCCUR.ASC")) {
                header_cut = true;
                qrv_fault_short(QRV_OP_WRITE, 1, 5);
            }
            return 0;
        },
        nullptr);
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    qrv_fault_clear();
    ASSERT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    ASSERT_TRUE(header_cut);
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "Error writing header (field names) for archive file "))
        << read_file(data + "ERRS.TXT");
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_FALSE(exists(data + "QRVFARCH/OCCUR.ASC"));
    EXPECT_FALSE(exists(arch + "OCCUR.ASC")) << read_file(arch + "OCCUR.ASC");
    EXPECT_EQ(note_names(data).size(), 6u);
    expect_clean("occur");
}

}  // namespace

namespace {

using namespace harness;

// A monthly run rebuilds the bar graph also after a failed occurrence file
// job; a field list that makes the occurrence record longer than the
// rebuild's buffer is refused there too, and DAYBAR.BAR stays as it was.
TEST_F(PrundexRun, MonthlyRunRefusesAnOccurrenceFieldListLongerThanItsBuffers)
{
    fill();
    std::string list;
    for (int i = 0; i < 40; ++i)
        list += std::string("text") + '\0';
    const std::string own_list = read_file(data + "occur.QRV");
    write_file(data + "occur.QRV", list);
    const bool had_bar = exists(data + "DAYBAR.BAR");
    const std::string bar = had_bar ? read_file(data + "DAYBAR.BAR") : "";
    std::vector<std::string> a = args("N", "OCCUR", false);
    a[1] = "M";
    run_result r = run_here(a, "", env);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    std::string errs = read_file(data + "ERRS.TXT");
    EXPECT_TRUE(contains(errs, "OCCUR ... data record size too large for buffer (field list ")) << errs;
    EXPECT_TRUE(contains(errs, "DAYBAR")) << errs;
    EXPECT_EQ(exists(data + "DAYBAR.BAR"), had_bar);
    if (had_bar) {
        EXPECT_EQ(read_file(data + "DAYBAR.BAR"), bar);
    }
    write_file(data + "occur.QRV", own_list);
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_EQ(note_names(data).size(), 6u);
    expect_clean("occur");
}

}  // namespace

namespace {

using namespace harness;

// The scratch-pad notes are read with a block of one note record; a notes
// field list that gives a longer record is refused before that read, and
// the notes file keeps every note.
TEST_F(PrundexRun, NotesFieldListLongerThanANoteBlockIsRefused)
{
    occurs = {occ(day(1989, 6, 1), 1, "Old", "X"), occ(day(1990, 6, 1), 2, "New", "X")};
    ASSERT_EQ(insert_records(data, "occur", occurs), 0);
    write_note(data, "M0000001", "Scratch one\r\n");
    write_note(data, "M0000002", "Scratch two\r\n");
    std::string list;
    for (int i = 0; i < 3; ++i)
        list += std::string("note_text") + '\0';
    const std::string own_list = read_file(data + "notes.QRV");
    write_file(data + "notes.QRV", list);
    run_result r = run_here(args("N", "OCCUR", false), "", env);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    write_file(data + "notes.QRV", own_list);
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "NOTES ... data record size too large for buffer (field list "))
        << read_file(data + "ERRS.TXT");
    EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
    EXPECT_EQ(note_names(data), (std::vector<std::string>{"M0000001", "M0000002"}));
    expect_clean("occur");
    expect_clean("notes");
}

}  // namespace

namespace {

using namespace harness;

// A field list in another order than the dictionary (or naming only some
// fields) changes how records are handed out, not what they hold: the new
// copy, the archive and the restore keep every record as it is.
TEST_F(PrundexRun, FieldListInAnotherOrderChangesNoRecord)
{
    keywords = {kw(day(1989, 5, 1), 1, "WORK"), kw(day(1990, 6, 1), 2, "HOME")};
    ASSERT_EQ(insert_records(data, "keyword", keywords), 0);
    const std::string own_list = read_file(data + "keyword.QRV");
    for (const std::string &list : {std::string("date\0category\0serial\0ticket\0type\0spare29\0", 42),
                                   std::string("ticket\0date\0", 12)}) {
        write_file(data + "keyword.QRV", list);
        ASSERT_EQ(run_here(args("N", "KEYWORD", false, "1/1/80"), "", env).exit_code, 0);
        ASSERT_EQ(run_here(args("Y", "KEYWORD", false, "1/1/90"), "", env).exit_code, 0);
        ASSERT_EQ(run_here(args("R", "KEYWORD", false), "", env).exit_code, 0);
        write_file(data + "keyword.QRV", own_list);
        EXPECT_FALSE(exists(data + "ERRS.TXT")) << read_file(data + "ERRS.TXT");
        EXPECT_EQ(sorted_bytes(read_records(data, "keyword")), sorted_bytes(keywords));
        expect_clean("keyword");
        std::filesystem::remove(arch + "KEYWORD.ASC");
    }
}

}  // namespace

namespace {

using namespace harness;

// Every progress message covers the one before it on the same console line:
// CR, the text, blanks over what is left of the longer previous text, CR.
TEST_F(PrundexRun, ProgressLineCoversThePreviousText)
{
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string prompt = "Ensure a disk with sufficient space is in drive A and press the SPACE bar\a";
    const std::string opening = "Opening files";
    const std::string space = "Directory space";
    const std::string copying = "Copying files";
    std::string expected = "\r" + prompt + "\r" + "\r" + opening + std::string(prompt.size() - opening.size(), ' ') +
                           "\r" + "\r" + space + "\r" + "\r" + copying + std::string(space.size() - copying.size(), ' ') +
                           "\r";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

}  // namespace

namespace {

using namespace harness;

// A free-space query that fails ends the run at once: its message, the lock
// file reset, exit code 5, and neither the end of the pass nor any change.
TEST_F(PrundexRun, FailedFreeSpaceQueryEndsTheRun)
{
    fill();
    for (bool list : {false, true}) {
        SCOPED_TRACE(list);
        qrv_fault_fail(QRV_OP_QFSINFO, 1, 15);
        run_result r = run_here(list ? args("Y", "JOBS") : args("Y", "OCCUR", false), "", env);
        qrv_fault_clear();
        EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
        EXPECT_TRUE(contains(r.out, "Error 15 on QFS\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "Process completed")) << r.out;
        EXPECT_EQ(lock_user_count(), 0);
        EXPECT_EQ(sorted_bytes(read_records(data, "occur")), sorted_bytes(occurs));
        EXPECT_FALSE(exists(data + "QRVFARCH/OCCUR.ASC"));
        EXPECT_EQ(note_names(data).size(), 6u);
    }
}

}  // namespace

namespace {

using namespace harness;

// In June the window starts on 5/01/90, whose leading zero shows as a
// space; each occurrence of the window is shown padded to 30 characters,
// a private one by "Private Entry", and the walk stops after the window end.
TEST_F(PrundexRun, MonthlyRunShowsTheWindowStartAndEachOccurrence)
{
    fill();
    record priv = occ(day(1990, 5, 3), 10, "Secret meeting");
    priv.byte("private", 1);
    record wide = occ(day(1990, 6, 1), 11, "123456789012345678901234567890");
    ASSERT_EQ(insert_records(data, "occur", {priv, wide}), 0);
    env["QRV_TODAY"] = "1990-06-15";
    std::vector<std::string> a = args("Y", "JOBS");
    a[1] = "M";
    run_result r = run_here(a, "", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  DAYBAR starting date is  5/01/90\n\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ADDING: Private Entry" + std::string(17, ' ') + "\r")) << r.out;
    EXPECT_FALSE(contains(r.out, "Secret meeting")) << r.out;
    EXPECT_TRUE(contains(r.out, "ADDING: 123456789012345678901234567890\r")) << r.out;
    EXPECT_FALSE(contains(r.out, "ADDING: Far future")) << r.out;
    std::string bar = read_file(data + "DAYBAR.BAR");
    ASSERT_EQ(bar.size(), 33308u);
    EXPECT_EQ(bar.substr(0, 8), std::string("\xff\xff\x5a\x05\x01\x5b\x06\x1e", 8));
    EXPECT_EQ(bar[8 + 74 * 2], 'o');   // 3 May 1990, private or not
    EXPECT_EQ(bar[8 + 74 * 31], 'o');  // 1 June 1990
    EXPECT_EQ(bar[8 + 74 * 1], ' ');
}

}  // namespace

namespace {

using namespace harness;

// Nothing at or after the window start: the header and empty day records
// still replace the old file.
TEST_F(PrundexRun, MonthlyRunWithNoOccurrenceInTheWindowWritesAnEmptyBarGraph)
{
    ASSERT_EQ(insert_records(data, "occur", {occ(day(1989, 6, 1), 1, "Long ago")}), 0);
    write_file(data + "DAYBAR.BAR", "old");
    std::vector<std::string> a = args("N", "OCCUR", false);
    a[1] = "M";
    run_result r = run_here(a, "", env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "DAYBAR starting date")) << r.out;
    std::string bar = read_file(data + "DAYBAR.BAR");
    ASSERT_EQ(bar.size(), 33308u);
    std::string empty_day(74, '\0');
    empty_day[0] = ' ';
    EXPECT_EQ(bar.substr(0, 8), std::string("\xff\xff\x59\x0c\x01\x5b\x01\x1f", 8));
    for (int i = 0; i < 450; ++i)
        ASSERT_EQ(bar.substr(8 + 74 * i, 74), empty_day) << i;
}

}  // namespace

namespace {

// The byte offset of occur's slot holding `text`, and the slot length.
bool slot_of(const std::string &data_path, const std::string &text, size_t *slot_start, size_t *slot_len)
{
    dtable *d = dtopen(data_path.c_str(), "r");
    if (!d)
        return false;
    const dthead *h = dtfindh(d);
    *slot_len = h ? static_cast<size_t>(h->slotlen) : 0;
    dtclose(d);
    std::string bytes = read_file(data_path);
    size_t at = bytes.find(text);
    if (*slot_len == 0 || at == std::string::npos)
        return false;
    *slot_start = at - at % *slot_len;
    return true;
}

// A damaged slot (its status byte neither active, deleted nor unused, or
// the last slot cut short) once lost its record without a word: the engine's
// scan steps over it, so it was neither copied back nor archived.
TEST_F(PrundexRun, DamagedSlotIsASourceReadErrorAndTheFileStaysAsItWas)
{
    struct damage {
        const char *what;
        bool cut_last;
        char status;
    } cases[] = {{"status byte 'x'", false, 'x'}, {"status byte 0xff", false, '\xff'}, {"last slot cut short", true, 0}};
    for (const damage &c : cases) {
        SetUp();
        fill();
        size_t start = 0, len = 0;
        ASSERT_TRUE(slot_of(data + "occur", "Review", &start, &len)) << c.what;
        std::string bytes = read_file(data + "occur");
        if (c.cut_last)
            bytes.resize(bytes.size() - 1);
        else
            bytes[start] = c.status;
        write_file(data + "occur", bytes);
        run_result r = run_here(args("Y", "OCCUR", false), "", env);
        EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << c.what;
        EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "Source read error file OCCUR")) << c.what << ": "
                                                                                             << read_file(data + "ERRS.TXT");
        EXPECT_EQ(read_file(data + "occur"), bytes) << c.what << ": the file must stay as it was";
        EXPECT_FALSE(exists(arch + "OCCUR.ASC")) << c.what;
        EXPECT_EQ(note_names(data), (std::vector<std::string>{"M0000001", "M0000002", "N0000001", "N0000002",
                                                             "N0000003", "N0000004"}))
            << c.what;
    }
}

// Archives a restore cannot read as they were written once restored nothing
// (lines ended by CR alone read as one header line) or all-zero records (a
// header naming fields the file does not have), and said nothing.
TEST_F(PrundexRun, ArchiveThatCannotBeReadAsWrittenRestoresNothingAndSaysWhy)
{
    struct bad_archive {
        const char *what, *text, *message;
    } cases[] = {
        {"CR-only line ends", "category,date\rHOLIDAY,01/05/89\rTRIP,02/05/89\r", "do not end in CR LF"},
        {"unknown first field", "colour,date\r\nHOLIDAY,01/05/89\r\n", "names field \"colour\""},
        {"unknown later field", "category,date,colour\r\nHOLIDAY,01/05/89,red\r\n", "names field \"colour\""},
    };
    for (const bad_archive &c : cases) {
        SetUp();
        fill();
        write_file(arch + "KEYWORD.ASC", c.text);
        std::string before = read_file(data + "keyword");
        run_result r = run_here(args("R", "KEYWORD", false, ""), "", env);
        EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << c.what;
        EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), c.message)) << c.what << ": " << read_file(data + "ERRS.TXT");
        EXPECT_EQ(read_file(data + "keyword"), before) << c.what;
        EXPECT_EQ(read_records(data, "keyword").size(), keywords.size()) << c.what;
        EXPECT_EQ(read_file(arch + "KEYWORD.ASC"), c.text) << c.what << ": the archive stays";
        expect_clean("keyword");
    }
}

// A list drive that is not mapped: once its list name ran as the name of
// one missing data file.
TEST_F(PrundexRun, UnmappedListDriveIsReportedAndNothingRuns)
{
    fill();
    std::map<std::string, std::string> no_d = env;
    no_d["QRV_DRIVE_D"] = "";
    std::string before = read_file(data + "occur");
    run_result r = run_here(args("Y", "JOBS"), "", no_d);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "D: ... list drive or directory not available"))
        << read_file(data + "ERRS.TXT");
    EXPECT_FALSE(contains(read_file(data + "ERRS.TXT"), "JOBS")) << read_file(data + "ERRS.TXT");
    EXPECT_EQ(read_file(data + "occur"), before);
}

// An occurrence dictionary whose note field has no length: the notes of
// kept occurrences were not carried, and the rebuilt notes file lost them.
TEST_F(PrundexRun, NoteFieldWithoutLengthIsRefusedAndNoNoteIsLost)
{
    fill();
    std::string dict = read_file(data + "occur.d");
    size_t at = dict.find(std::string("note\0", 5));
    ASSERT_NE(at, std::string::npos);
    for (size_t b : {20, 21, 26, 27})  // its length and its element length
        dict[at + b] = 0;
    write_file(data + "occur.d", dict);
    run_result r = run_here(args("Y", "OCCUR", false), "", env);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED) << r.out;
    EXPECT_TRUE(contains(read_file(data + "ERRS.TXT"), "note field is missing or has no length"))
        << read_file(data + "ERRS.TXT");
    EXPECT_EQ(note_names(data), (std::vector<std::string>{"M0000001", "M0000002", "N0000001", "N0000002",
                                                         "N0000003", "N0000004"}));
    EXPECT_EQ(read_records(data, "occur").size(), occurs.size());
}

}  // namespace

#ifdef QRVDEMO_BIN
namespace {

// One byte of a generated notes index set to 0 (byte 1126 of this
// directory's): the scratch-pad sweep was answered a note it had already
// passed and went round for ever.  Now it stops and says so; every note of
// the user's notes file is still there, and the run exits with errors.
TEST_F(PrundexRun, DamagedNotesIndexEndsTheScratchPadSweepWithAnError)
{
    std::string demo = tree->path("demo/");
    ASSERT_EQ(run(QRVDEMO_BIN, {"--occur", "120", "--keyword", "60", "--expense", "40", "--notes-every", "3", demo},
                  nullptr, {})
                  .exit_code,
              0);
    std::string index = read_file(demo + "notes.i");
    ASSERT_GT(index.size(), 1126u);
    index[1126] = 0;
    write_file(demo + "notes.i", index);
    std::vector<std::string> notes_before = note_names(demo);
    std::vector<std::string> a = {demo, "M", "Y", "A:", "12/31/89", "A", "OCCUR", "ERRS.TXT"};
    run_result r = run_here(a, "", env);
    EXPECT_EQ(r.exit_code, prundex::EXIT_ERRORS_RECORDED);
    EXPECT_TRUE(contains(read_file(demo + "ERRS.TXT"), "Notes index out of order")) << read_file(demo + "ERRS.TXT");
    EXPECT_FALSE(exists(arch + "OCCUR.ASC")) << "the file job did not commit";
    EXPECT_EQ(note_names(demo), notes_before);
}

}  // namespace
#endif
