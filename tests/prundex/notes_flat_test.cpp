// Notes flat files, in-process: the entry format that copy_note writes, the
// scratch-pad sweep, and what load_flat_notes makes of a flat file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "prundex/daybar.h"
#include "prundex/prundex.h"
#include "harness.h"
#include "platform/os2.h"
#include "tools/schema/schema.h"

namespace {

using namespace harness;

class NotesFlat : public testing::Test {
protected:
    std::unique_ptr<temp_tree> tree;
    std::string data;

    void SetUp() override
    {
        tree = std::make_unique<temp_tree>();
        data = tree->path("data/");
        ASSERT_EQ(make_data_dir(data.c_str()), 0) << qrv_schema_error();
        mkdir((data + "QRVFSAVE").c_str(), 0755);
        mkdir((data + "QRVFARCH").c_str(), 0755);
        prundex::R.src_dir = data;
        prundex::R.save_dir = data + "QRVFSAVE\\";
        prundex::R.arch_tmp_dir = data + "QRVFARCH\\";
        prundex::R.errors_recorded = false;
    }

    void TearDown() override
    {
        qrv_fault_clear();
        prundex::R.errors_recorded = false;
    }

    std::string kept() { return read_file(data + "QRVFSAVE/NOTES.FLT"); }
    // The working copy the scan moves notes out of.
    std::string work() { return data + "QRVFSAVE/"; }
};

TEST_F(NotesFlat, EntriesEndWithByteTwoAndCarryNoByteTwoOrTwentySix)
{
    write_note(data, "N0000001", "one\r\nmid\x02 and \x1a end\r\nlast\r\n");
    write_note(data, "N0000002", "no line end");
    write_note(data, "N0000003", "");
    write_note(data, "N0000004", "trailing blank lines\r\n\r\n");
    ASSERT_EQ(prundex::open_notes('N'), 0);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000001"), 0);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000002"), 0);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000003"), 0);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000004"), 0);
    // Moved out of the working copy, not out of the user's notes file.
    EXPECT_EQ(note_names(work()), std::vector<std::string>{});
    prundex::close_notes('N');
    EXPECT_EQ(kept(), std::string("N0000001\r\none\r\nmid\x82 and \x9a end\r\nlast\x02\r\n"
                                  "N0000002\r\nno line end\x02\r\n"
                                  "N0000003\r\n\x02\r\n"
                                  "N0000004\r\ntrailing blank lines\r\n\x02\r\n"));
    EXPECT_EQ(note_names(data).size(), 4u);
    EXPECT_FALSE(prundex::R.errors_recorded);
}

TEST_F(NotesFlat, MissingNoteOrEmptyNameWritesNothing)
{
    write_note(data, "N0000001", "shared\r\n");
    ASSERT_EQ(prundex::open_notes('N'), 0);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, ""), 0);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000001"), 0);
    // A second occurrence naming the same note: it has moved already.
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000001"), -1);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000099"), -1);
    prundex::close_notes('N');
    EXPECT_EQ(kept(), "N0000001\r\nshared\x02\r\n");
}

TEST_F(NotesFlat, ScratchPadNotesFollowInNameOrderFromM0000000)
{
    write_note(data, "N0000001", "kept\r\n");
    write_note(data, "M0000002", "two\r\n");
    write_note(data, "M0000001", "one\r\n");
    write_note(data, "L9999999", "unclaimed, sorts before\r\n");
    write_note(data, "M0000000", "zero\r\n");
    // Long enough to need a second note block: the sweep must step past
    // all of its blocks, not copy it once per block.
    write_note(data, "M0000003", std::string(3000, 'x') + "\r\n");
    ASSERT_EQ(prundex::open_notes('N'), 0);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000001"), 0);
    prundex::copy_scratch_notes(prundex::KEPT_NOTES);
    EXPECT_EQ(note_names(work()), std::vector<std::string>{"L9999999"});
    prundex::close_notes('N');
    EXPECT_EQ(kept(), "N0000001\r\nkept\x02\r\n"
                      "M0000000\r\nzero\x02\r\n"
                      "M0000001\r\none\x02\r\n"
                      "M0000002\r\ntwo\x02\r\n"
                      "M0000003\r\n" + std::string(3000, 'x') + "\x02\r\n");
}

TEST_F(NotesFlat, FailedWriteStopsAndLeavesTheNoteInPlace)
{
    write_note(data, "N0000001", "line one\r\nline two\r\n");
    ASSERT_EQ(prundex::open_notes('N'), 0);
    // The header goes out, the first text line does not: nothing after it
    // may be written, and the note must not be deleted.
    qrv_fault_fail(QRV_OP_WRITE, 2, 112);
    EXPECT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000001"), -1);
    qrv_fault_clear();
    EXPECT_EQ(note_names(work()), std::vector<std::string>{"N0000001"});
    EXPECT_TRUE(prundex::R.errors_recorded);
    prundex::close_notes('N');
    EXPECT_EQ(kept(), "N0000001\r\n");
}

TEST_F(NotesFlat, LoadCutsAtByteTwoAndKeepsProtectedBytes)
{
    std::string flat = data + "QRVFSAVE/NOTES.FLT";
    write_file(flat, "LONGNAME12\r\nfirst\r\nend\x02 dropped\r\n"
                     "EMPTY\r\n\x02\r\n"
                     "PROT\r\na\x82 b\x9a\x02\r\n"
                     "CUTOFF\r\npart one\r\npart two");
    ASSERT_EQ(prundex::load_flat_notes(flat, true), 0);
    EXPECT_EQ(note_names(data), (std::vector<std::string>{"CUTOFF", "EMPTY", "LONGNAME", "PROT"}));
    std::string text;
    ASSERT_TRUE(read_note(data, "LONGNAME", &text));
    EXPECT_EQ(text, "first\r\nend\r\n");
    ASSERT_TRUE(read_note(data, "EMPTY", &text));
    EXPECT_EQ(text, "\r\n");
    ASSERT_TRUE(read_note(data, "PROT", &text));
    EXPECT_EQ(text, "a\x82 b\x9a\r\n");
    // The flat file ends inside a note: what was read is kept.
    ASSERT_TRUE(read_note(data, "CUTOFF", &text));
    EXPECT_EQ(text, "part one\r\npart two");
}

TEST_F(NotesFlat, LoadWithoutCreateReplacesOnlyTheNotesItHolds)
{
    write_note(data, "N0000001", "old\r\n");
    write_note(data, "N0000002", "stays\r\n");
    std::string flat = data + "QRVFSAVE/NOTES.FLT";
    write_file(flat, "N0000001\r\nnew\x02\r\n");
    ASSERT_EQ(prundex::load_flat_notes(flat, false), 0);
    std::string text;
    ASSERT_TRUE(read_note(data, "N0000001", &text));
    EXPECT_EQ(text, "new\r\n");
    ASSERT_TRUE(read_note(data, "N0000002", &text));
    EXPECT_EQ(text, "stays\r\n");
    EXPECT_EQ(prundex::load_flat_notes(data + "QRVFSAVE/NONE.FLT", false), -1);
}

}  // namespace

namespace {

using namespace harness;

// A note line of any length goes through the flat file and back: the load
// must not refuse a line that copy_note wrote.
TEST_F(NotesFlat, ALineLongerThanAnyReadComesBackWhole)
{
    std::string text = "head\r\n" + std::string(70000, 'w') + "\r\ntail\r\n";
    write_note(data, "N0000001", text);
    ASSERT_EQ(prundex::open_notes('N'), 0);
    ASSERT_EQ(prundex::copy_note(prundex::KEPT_NOTES, "N0000001"), 0);
    prundex::close_notes('N');
    ASSERT_EQ(prundex::load_flat_notes(data + "QRVFSAVE/NOTES.FLT", true), 0);
    std::string back;
    ASSERT_TRUE(read_note(data, "N0000001", &back));
    EXPECT_EQ(back, text);
}

}  // namespace

namespace {

using namespace harness;

// A bar-graph file that cannot be created: the path and the message on the
// console, and no answer of success.
TEST_F(NotesFlat, BarGraphFileThatCannotBeCreatedIsShownOnTheConsole)
{
    prundex::R.save_dir = data + "NOSUCHDIR/";
    testing::internal::CaptureStdout();
    int rc = prundex::write_daybar();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, data + "NOSUCHDIR/DAYBAR.BAR ... error creating daybar file.\n");
    EXPECT_FALSE(prundex::R.errors_recorded);
}

}  // namespace
