// reccmd letter by letter on a real data directory (the directory card file
// "directry": keyed, index 0 namekey, index 1 companykey + namekey).
#include "tests/layer/layer_fixture.h"

#include <ctime>

#include "engine/torva.h"
#include "platform/os2.h"
#include "tools/schema/schema.h"

namespace {

// Drives reccmd one command letter at a time against a real directory file and checks the returned
// status, the recfile's fields and the shared record buffer. The fixture puts key or card fields
// into buf_, reccmd works on rf_, and the results come back through buf_ and rf_.position. That
// position has several meanings, such as a record's place, -1 after a failure, or the key length
// after an index selection. Records can be reached only between an open and a close, and
// writes_enabled, ticket_seed, rec_status and the allocator are globals that tests set around
// their calls. The last parts cover field list files, the function that splits them, and the
// ready-made recfiles.
const int kNameKey = qrv_field_offset("directry", "namekey");
const int kFullName = qrv_field_offset("directry", "fullname");
const int kCompanyKey = qrv_field_offset("directry", "companykey");

class Reccmd : public LayerDir {
protected:
    void SetUp() override
    {
        LayerDir::SetUp();
        rf_ = file("directry", "u");
    }
    void TearDown() override
    {
        // Closing a file that is already closed answers 0, so a test may close rf_ itself or never
        // open it.
        reccmd('c', &rf_, 0);
        LayerDir::TearDown();
    }

    void card(const char* namekey, const char* fullname, const char* company = "")
    {
        // Clears the whole buffer first, so no field of an earlier record is written along with
        // the new card.
        std::memset(buf_, 0, sizeof buf_);
        put_text(buf_ + kNameKey, namekey, 11);
        put_text(buf_ + kFullName, fullname, 26);
        put_text(buf_ + kCompanyKey, company, 11);
    }
    // Wipes the rest of the record as well, so a fullname seen after a find must have come from
    // the file.
    void key(const char* namekey)
    {
        std::memset(buf_, 0, sizeof buf_);
        put_text(buf_ + kNameKey, namekey, 11);
    }
    std::string namekey() const { return reinterpret_cast<const char*>(buf_ + kNameKey); }
    std::string fullname() const { return reinterpret_cast<const char*>(buf_ + kFullName); }

    // Opens rf_ and inserts ADAMS, BAKER, CLARK; answers their positions.
    std::vector<int32_t> open_with_three()
    {
        EXPECT_EQ(reccmd('o', &rf_, 0), 0);
        std::vector<int32_t> at;
        // The insertion order differs from both index orders. By namekey the walk is ADAMS, BAKER,
        // CLARK; by companykey it is AAA, MID, ZED, that is CLARK, ADAMS, BAKER. Positions are
        // answered in insertion order: at[0] is BAKER, at[1] ADAMS, at[2] CLARK.
        const char* names[][3] = {{"BAKER", "Bea Baker", "ZED"},
                                  {"ADAMS", "Al Adams", "MID"},
                                  {"CLARK", "Cy Clark", "AAA"}};
        for (auto& n : names) {
            card(n[0], n[1], n[2]);
            EXPECT_EQ(reccmd('w', &rf_, 0), 0) << n[0];
            at.push_back(rf_.position);
        }
        return at;
    }

    // Index order of namekeys, by "p" from the lowest key and "r" until a
    // nonzero status; the last status is left in *end.
    std::vector<std::string> walk(int16_t* end)
    {
        std::vector<std::string> seen;
        key("");
        int16_t st = reccmd('p', &rf_, 0);
        // Any nonzero status ends the loop, so the caller has to look at the last status to tell
        // the end of the index (1009) from another failure.
        while (st == 0) {
            seen.push_back(namekey());
            st = reccmd('r', &rf_, 0);
        }
        *end = st;
        return seen;
    }

    recfile rf_;
};

TEST_F(Reccmd, ClosedFileRefusesEveryCommandButOpenCloseAndTicket)
{
    // An arbitrary mark: a refusal on a closed file must leave the position alone, unlike a failed
    // command on an open file, which can set it to -1.
    rf_.position = 7;
    // The list includes "q", which an open file ignores with status 0, so the closed check applies
    // to it too.
    for (char letter : std::string("bdefgklnpqrsuwxyz")) {
        SCOPED_TRACE(std::string(1, letter));
        EXPECT_EQ(reccmd(letter, &rf_, 0), STATUS_NOT_OPEN);
        EXPECT_EQ(rec_status, STATUS_NOT_OPEN);
        EXPECT_EQ(rf_.position, 7);
        EXPECT_EQ(rf_.is_open, 0);
    }
    EXPECT_EQ(reccmd('c', &rf_, 0), 0);
    EXPECT_EQ(rf_.position, 7);
    // A nonzero seed is used as it stands, so the first ticket is 40; a ticket needs no open file.
    ticket_seed = 40;
    EXPECT_EQ(reccmd('t', &rf_, 0), 40);
    EXPECT_EQ(rf_.is_open, 0);
}

TEST_F(Reccmd, OpenSelectsTheIndexAndASecondOpenIsQuiet)
{
    // The index must be set before the open, which selects it as part of opening.
    rf_.index = 1;
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    EXPECT_EQ(rf_.is_open, 1);
    ASSERT_NE(rf_.db, nullptr);
    // The position holds dseti's answer: 4 + companykey 11 + namekey 11.
    EXPECT_EQ(rf_.position, 26);
    dbfile* first = rf_.db;
    // Had the second open selected the index again, the position would be back at 26 instead of 3.
    rf_.position = 3;
    EXPECT_EQ(reccmd('o', &rf_, 0), 0);
    EXPECT_EQ(rf_.db, first);
    EXPECT_EQ(rf_.position, 3);
}

TEST_F(Reccmd, OpenOfAMissingFileLeavesItClosedWithTheEngineError)
{
    recfile missing = file("nosuch", "u");
    EXPECT_EQ(reccmd('o', &missing, 0), 1002);
    EXPECT_EQ(missing.is_open, 0);
    // A failed open does change the position, so -1 here differs from the untouched position of a
    // command refused on a closed file.
    EXPECT_EQ(missing.position, -1);
    EXPECT_EQ(missing.lockctx, nullptr);
    EXPECT_STREQ(rec_message(1002), "Can't read item");
}

TEST_F(Reccmd, OpenWithAPathTooLongForAnyFileIsAnOpenError)
{
    std::string dir = dir_ + std::string(600, 'd') + "/";
    recfile longer = file("directry", "u");
    // The recfile holds only a pointer to the text, so dir has to outlive each command on longer.
    longer.dir = dir.c_str();
    EXPECT_EQ(reccmd('o', &longer, 0), 1002);
    EXPECT_EQ(longer.is_open, 0);
}

// The pre-check asks for twelve blocks in a fixed order and stops at the
// first refusal; a refused check must not call the engine or look open.
int g_allocs = 0;
// Counts from 1, the number of the request to refuse. With 0 nothing is refused, because g_allocs
// is already at least 1 when the two are compared.
int g_refuse_at = 0;
std::size_t g_sizes[16];
// Stands in for the allocator of the pre-check. It records the first 16 sizes, which bounds
// g_sizes, and counts a refused request too, so g_allocs ends at the number of the refusal.
void* counting_alloc(std::size_t n)
{
    if (g_allocs < 16)
        g_sizes[g_allocs] = n;
    ++g_allocs;
    if (g_allocs == g_refuse_at)
        return nullptr;
    return std::malloc(n);
}

TEST_F(Reccmd, MemoryPreCheckAsksForTwelveBlocksAndARefusalKeepsTheFileClosed)
{
    // The counters are globals shared with the next test, so each run of the check has to start
    // them again.
    g_allocs = 0;
    g_refuse_at = 0;
    rec_set_alloc(counting_alloc);
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    EXPECT_EQ(g_allocs, 12);
    const std::size_t want[] = {92, 25, 104, 756, 80, 10, 450, 88, 512, 42, 336, 88};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(g_sizes[i], want[i]) << i;
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);

    g_allocs = 0;
    g_refuse_at = 9;
    EXPECT_EQ(reccmd('o', &rf_, 0), STATUS_NO_MEMORY);
    // Nine requests and not twelve: the check gave up at the refusal instead of trying the last
    // three sizes.
    EXPECT_EQ(g_allocs, 9);
    EXPECT_EQ(rf_.is_open, 0);
    EXPECT_EQ(rf_.lockctx, nullptr);
    // No engine error is pending, as expected when the refusal comes before any engine call.
    EXPECT_EQ(derror(), 0);
    // Takes counting_alloc out again; left installed with g_refuse_at at 9, it would still count
    // and refuse requests in later opens.
    rec_set_alloc(nullptr);
}

// Regression: an engine error left pending by some earlier call came out as
// the status of an open whose memory check was refused, naming a fault that
// had nothing to do with it.
TEST_F(Reccmd, ARefusedMemoryCheckIsNoMemoryEvenWithAStaleEngineError)
{
    ASSERT_EQ(dclose(nullptr), -1);  // leaves 1008 pending
    g_allocs = 0;
    // Refuses the very first block, so the engine gets no chance to replace the pending 1008 with
    // an error of its own.
    g_refuse_at = 1;
    rec_set_alloc(counting_alloc);
    EXPECT_EQ(reccmd('o', &rf_, 0), STATUS_NO_MEMORY);
    rec_set_alloc(nullptr);
    EXPECT_EQ(rf_.is_open, 0);
    EXPECT_EQ(derror(), 0) << "the stale error was taken, as every failed open takes it";
}

TEST_F(Reccmd, WriteThenFindByKey)
{
    std::vector<int32_t> at = open_with_three();
    key("ADAMS");
    EXPECT_EQ(reccmd('f', &rf_, 0), 0);
    EXPECT_EQ(fullname(), "Al Adams");
    // ADAMS was the second card written, hence at[1]; a find leaves the position of the record it
    // read.
    EXPECT_EQ(rf_.position, at[1]);

    key("DOYLE");
    EXPECT_EQ(reccmd('f', &rf_, 0), 1009);
    // A failed find also drops the position left by the earlier successful one.
    EXPECT_EQ(rf_.position, -1);
}

TEST_F(Reccmd, IndexWalkForwardBackwardAndLast)
{
    open_with_three();
    int16_t end = 0;
    EXPECT_EQ(walk(&end), (std::vector<std::string>{"ADAMS", "BAKER", "CLARK"}));
    EXPECT_EQ(end, 1009);
    EXPECT_EQ(rf_.position, -1);

    // "e" goes straight to the highest key and needs no current record, since the walk has just
    // ended with position -1.
    EXPECT_EQ(reccmd('e', &rf_, 0), 0);
    EXPECT_EQ(namekey(), "CLARK");
    EXPECT_EQ(reccmd('b', &rf_, 0), 0);
    EXPECT_EQ(namekey(), "BAKER");
    EXPECT_EQ(reccmd('b', &rf_, 0), 0);
    EXPECT_EQ(namekey(), "ADAMS");
    // Stepping back from the lowest key gives the same status as running off the upper end.
    EXPECT_EQ(reccmd('b', &rf_, 0), 1009);

    // "p" lands on the first key not below the one given.
    key("B");
    EXPECT_EQ(reccmd('p', &rf_, 0), 0);
    EXPECT_EQ(namekey(), "BAKER");
}

TEST_F(Reccmd, SelectIndexChangesTheWalkOrder)
{
    open_with_three();
    rf_.index = 1;
    // Changing rf_.index is not enough while the file is open; "s" passes the choice to the engine
    // and leaves the key length, 4 + 11 + 11 = 26, in the position.
    EXPECT_EQ(reccmd('s', &rf_, 0), 0);
    EXPECT_EQ(rf_.position, 26);
    int16_t end = 0;
    EXPECT_EQ(walk(&end), (std::vector<std::string>{"CLARK", "ADAMS", "BAKER"}));

    // The file has only indexes 0 and 1, so selecting 9 fails and the position becomes -1.
    rf_.index = 9;
    EXPECT_EQ(reccmd('s', &rf_, 0), 1026);
    EXPECT_EQ(rf_.position, -1);
}

TEST_F(Reccmd, ReadAtPositionAndNoCurrentRecord)
{
    std::vector<int32_t> at = open_with_three();
    rf_.position = at[2];
    // Empties the buffer, which still holds CLARK from the last insert; otherwise the name check
    // would pass even if "x" read nothing.
    std::memset(buf_, 0, sizeof buf_);
    EXPECT_EQ(reccmd('x', &rf_, 0), 0);
    EXPECT_EQ(namekey(), "CLARK");
    EXPECT_EQ(rf_.position, at[2]);

    rf_.position = -1;
    EXPECT_EQ(reccmd('x', &rf_, 0), STATUS_NO_RECORD);
    EXPECT_EQ(rf_.position, -1);
    // Any negative position counts as no record, and the refusal turns -5 into the usual -1.
    rf_.position = -5;
    EXPECT_EQ(reccmd('x', &rf_, 0), STATUS_NO_RECORD);
    EXPECT_EQ(rf_.position, -1);
}

TEST_F(Reccmd, MakePositionCurrentThenContinueInIndexOrder)
{
    std::vector<int32_t> at = open_with_three();
    rf_.position = at[0];  // BAKER
    // "g" makes the record at the stored position the engine's current one, so "r" can go on from
    // it. CLARK follows BAKER by namekey, whereas ADAMS was the next one inserted, which shows
    // that the index order is followed.
    EXPECT_EQ(reccmd('g', &rf_, 0), 0);
    EXPECT_EQ(rf_.position, at[0]);
    EXPECT_EQ(reccmd('r', &rf_, 0), 0);
    EXPECT_EQ(namekey(), "CLARK");
}

TEST_F(Reccmd, UpdateAndDeleteTheCurrentRecord)
{
    open_with_three();
    key("BAKER");
    ASSERT_EQ(reccmd('f', &rf_, 0), 0);
    // The find filled the buffer with the whole record, so replacing one field and sending "u"
    // keeps the others. The update acts on the record made current by that find.
    put_text(buf_ + kFullName, "Beatrice Baker", 26);
    EXPECT_EQ(reccmd('u', &rf_, 0), 0);
    key("BAKER");
    ASSERT_EQ(reccmd('f', &rf_, 0), 0);
    EXPECT_EQ(fullname(), "Beatrice Baker");

    // The find just above made BAKER current again; "d" takes its target from there and not from a
    // key in the buffer.
    EXPECT_EQ(reccmd('d', &rf_, 0), 0);
    key("BAKER");
    EXPECT_EQ(reccmd('f', &rf_, 0), 1009);
    int16_t end = 0;
    EXPECT_EQ(walk(&end), (std::vector<std::string>{"ADAMS", "CLARK"}));
}

TEST_F(Reccmd, EngineErrorsBecomeTheStatus)
{
    std::vector<int32_t> at = open_with_three();
    key("ADAMS");
    ASSERT_EQ(reccmd('f', &rf_, 0), 0);
    ASSERT_EQ(reccmd('d', &rf_, 0), 0);
    // Reading a deleted record reports "record not active".
    rf_.position = at[1];
    // The position still names the place where ADAMS was, but the record there is gone; the failed
    // read then resets the position to -1.
    EXPECT_EQ(reccmd('x', &rf_, 0), 1016);
    EXPECT_EQ(rf_.position, -1);
    // Update with no current record.
    EXPECT_EQ(reccmd('u', &rf_, 0), 1014);
}

TEST_F(Reccmd, WritesOnAReadOnlyFileOrWithWritesDisabledDoNothing)
{
    open_with_three();
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);

    struct Case {
        // Either condition alone is enough to turn writes off: a read-only mode with writes
        // enabled, or update mode with writes disabled.
        const char* mode;
        int16_t writes;
    } cases[] = {{"r", 1}, {"u", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        recfile ro = file("directry", c.mode);
        // Has to be set before the open, and stays in force for the write, delete and update that
        // follow.
        writes_enabled = c.writes;
        ASSERT_EQ(reccmd('o', &ro, 0), 0);
        card("DOYLE", "Di Doyle");
        // The skipped write answers 0 just like a real one, so a caller cannot tell from the
        // status that nothing was stored.
        EXPECT_EQ(reccmd('w', &ro, 0), 0);
        key("ADAMS");
        ASSERT_EQ(reccmd('f', &ro, 0), 0);
        const int32_t found = ro.position;
        EXPECT_EQ(reccmd('d', &ro, 0), 0);
        // A skipped delete keeps the found record's position.
        EXPECT_EQ(ro.position, found);
        put_text(buf_ + kFullName, "changed", 26);
        EXPECT_EQ(reccmd('u', &ro, 0), 0);
        // Put back inside the loop, because the flag is global and the second case would otherwise
        // leave writes disabled for the reopening below.
        writes_enabled = 1;
        EXPECT_EQ(reccmd('c', &ro, 0), 0);
    }
    // Opens the file afresh to look at its contents: no DOYLE, ADAMS still there, and her fullname
    // unchanged.
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    int16_t end = 0;
    EXPECT_EQ(walk(&end), (std::vector<std::string>{"ADAMS", "BAKER", "CLARK"}));
    key("ADAMS");
    ASSERT_EQ(reccmd('f', &rf_, 0), 0);
    EXPECT_EQ(fullname(), "Al Adams");
}

TEST_F(Reccmd, WithWritesDisabledTheEngineFileIsOpenedReadOnly)
{
    writes_enabled = 0;
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    // Enabling writes after the open lets "w" through to the engine, but the engine's file was
    // opened read-only, so the status is 1013 and not the silent 0 of a skipped write.
    writes_enabled = 1;
    card("DOYLE", "Di Doyle");
    EXPECT_EQ(reccmd('w', &rf_, 0), 1013);
}

TEST_F(Reccmd, LockCommandsWithoutTheLockFile)
{
    std::vector<int32_t> at = open_with_three();
    rf_.position = -1;
    // With no record to lock, "l" answers the same status as for an item held by someone else.
    EXPECT_EQ(reccmd('l', &rf_, 0), STATUS_IN_USE);
    EXPECT_EQ(rec_message(STATUS_IN_USE), std::string("Item in use"));
    rf_.position = at[0];
    // With a real position the lock commands succeed without a lock file, and they leave the
    // position as it was.
    EXPECT_EQ(reccmd('l', &rf_, 2), 0);
    EXPECT_EQ(rf_.position, at[0]);
    EXPECT_EQ(reccmd('n', &rf_, 0), 0);
    EXPECT_EQ(reccmd('k', &rf_, 0), 0);
    EXPECT_EQ(rf_.position, at[0]);
    // Reading with a lock mode keeps the found record.
    key("CLARK");
    EXPECT_EQ(reccmd('f', &rf_, 1), 0);
    EXPECT_EQ(rf_.position, at[2]);
}

TEST_F(Reccmd, LettersOutsideTheTableDoNothing)
{
    std::vector<int32_t> at = open_with_three();
    rf_.position = at[1];
    // An upper-case letter is not treated as its lower-case twin, and a control character is
    // ignored like the rest.
    for (char letter : std::string("ahijmqvA?\x01")) {
        SCOPED_TRACE(static_cast<int>(letter));
        // A mark that has to disappear: an ignored letter still resets rec_status to 0.
        rec_status = 55;
        EXPECT_EQ(reccmd(letter, &rf_, 0), 0);
        EXPECT_EQ(rec_status, 0);
        EXPECT_EQ(rf_.position, at[1]);
        EXPECT_EQ(rf_.is_open, 1);
    }
}

TEST_F(Reccmd, CloseLeavesDbAndTheCloseResult)
{
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    dbfile* db = rf_.db;
    EXPECT_EQ(reccmd('c', &rf_, 0), 0);
    EXPECT_EQ(rf_.is_open, 0);
    // Closing an open file leaves 1 in the position, whereas closing one that was never opened
    // leaves the position untouched.
    EXPECT_EQ(rf_.position, 1);
    // The old pointer stays in db after the close, so is_open, and not db, tells whether the file
    // can be used.
    EXPECT_EQ(rf_.db, db);
    EXPECT_EQ(rf_.lockctx, nullptr);
}

TEST_F(Reccmd, SuspendAndResumeComesBackToTheStoredRecord)
{
    std::vector<int32_t> at = open_with_three();
    EXPECT_EQ(reccmd('z', &rf_, 0), 0);
    // A suspended file still counts as open, so a find in between gets past the closed check and
    // ends with the engine's 1008 instead of STATUS_NOT_OPEN.
    EXPECT_EQ(rf_.is_open, 1);
    EXPECT_EQ(rf_.position, 1);
    // Between "z" and "y" the freed handle must not be used.
    key("ADAMS");
    EXPECT_EQ(reccmd('f', &rf_, 0), 1008);

    // The caller has to put the record's position back before "y", because "z" has overwritten it
    // with 1.
    rf_.position = at[1];  // ADAMS
    EXPECT_EQ(reccmd('y', &rf_, 0), 0);
    EXPECT_EQ(rf_.position, at[1]);
    EXPECT_EQ(reccmd('r', &rf_, 0), 0);
    EXPECT_EQ(namekey(), "BAKER");

    // Without a stored position "y" selects the index.
    EXPECT_EQ(reccmd('z', &rf_, 0), 0);
    rf_.position = 0;
    EXPECT_EQ(reccmd('y', &rf_, 0), 0);
    // Index 0 has only namekey, so the answer is 4 + 11 = 15.
    EXPECT_EQ(rf_.position, 15);

    EXPECT_EQ(reccmd('c', &rf_, 0), 0);
    // "y" resumes only a suspended file; after a real close it is refused like other commands.
    EXPECT_EQ(reccmd('y', &rf_, 0), STATUS_NOT_OPEN);
}

TEST_F(Reccmd, TicketsWithoutTheLockFileCountFromTheSeed)
{
    struct Case {
        int16_t seed;
        int16_t first, second, third;
    } cases[] = {
        {100, 100, 101, 102},
        {-3, 3, 2, 1},
        {32767, 32767, 32767, 32767},  // 32767, then -32768 (folded), -32767
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        ticket_seed = c.seed;
        rec_status = 0;
        // Both this mark and rec_status must survive, since a ticket is handed over in the return
        // value alone.
        rf_.position = 12;
        EXPECT_EQ(reccmd('t', &rf_, 0), c.first);
        EXPECT_EQ(reccmd('t', &rf_, 0), c.second);
        EXPECT_EQ(reccmd('t', &rf_, 0), c.third);
        EXPECT_EQ(rec_status, 0);
        EXPECT_EQ(rf_.position, 12);
    }
}

// The seed is the absolute value of the clock's low 16 bits read as signed.
int16_t seed_of(std::time_t t)
{
    // For low bits 0xFFFE this gives -2 and the seed 2. For 0x8000 it gives -32768, whose absolute
    // value does not fit 16 bits, so the next line answers 32767.
    int16_t low = static_cast<int16_t>(static_cast<uint16_t>(static_cast<long long>(t) & 0xFFFF));
    return low == INT16_MIN ? INT16_MAX : static_cast<int16_t>(low < 0 ? -low : low);
}

TEST_F(Reccmd, TheFirstCommandSeedsTicketsFromTheClock)
{
    // Zero means not seeded yet, so the next command takes the clock.
    ticket_seed = 0;
    // The clock may tick to a new second during the command, so the ticket may match the reading
    // taken before or after it.
    const std::time_t before = std::time(nullptr);
    int16_t t1 = reccmd('t', &rf_, 0);
    const std::time_t after = std::time(nullptr);
    int16_t t2 = reccmd('t', &rf_, 0);
    EXPECT_GE(t1, 0);
    EXPECT_TRUE(t1 == seed_of(before) || t1 == seed_of(after)) << t1;
    EXPECT_NE(ticket_seed, 0);
    // At 32767 the next ticket is folded to 32767 again, so the plain step of one can't be
    // expected there.
    if (t1 > 0 && t1 < 32767) {
        EXPECT_EQ(t2, t1 + 1);
    }
}

// ---- field list files --------------------------------------------------

TEST_F(Reccmd, TheFieldListFileDecidesTheBufferLayout)
{
    open_with_three();
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);
    // Only fullname, then namekey: namekey moves to offset 26.
    std::vector<unsigned char> list;
    for (const char* n : {"fullname", "namekey"}) {
        // The extra 1 copies the name's NUL, which separates it from the next; the single zero
        // byte added after the loop is the empty name that ends the list.
        list.insert(list.end(), n, n + std::strlen(n) + 1);
    }
    list.push_back(0);
    write_file("directry.QRV", list);
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    // The filler shows which bytes a read touches. fullname takes 0 to 25 and namekey 26 to 36, so
    // byte 37 is the first that must keep 0xEE.
    std::memset(buf_, 0xEE, sizeof buf_);
    // The search key is taken from the listed layout too, so it has to be placed at 26 and not at
    // kNameKey.
    put_text(buf_ + 26, "CLARK", 11);
    ASSERT_EQ(reccmd('f', &rf_, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buf_), "Cy Clark");
    EXPECT_EQ(buf_[37], 0xEE);  // nothing beyond the listed fields
}

TEST_F(Reccmd, AMissingFieldListFileKeepsTheWholeRecord)
{
    open_with_three();
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);
    // The delete must succeed, which also proves that a list file was there to be removed.
    ASSERT_EQ(DosDelete((dir_ + "directry.QRV").c_str(), 0), 0);
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    key("ADAMS");
    ASSERT_EQ(reccmd('f', &rf_, 0), 0);
    EXPECT_EQ(fullname(), "Al Adams");
}

TEST_F(Reccmd, AFieldListOf511BytesWithoutItsEndOpens)
{
    std::vector<unsigned char> list;
    while (list.size() < 600) {
        const char* n = "fullname";
        list.insert(list.end(), n, n + std::strlen(n) + 1);
    }
    // Each name takes 9 bytes, so 511 bytes hold 56 whole names (504 bytes) and a seventh-letter
    // stump of the next, with neither a NUL nor an empty name at the end.
    list.resize(511);
    write_file("directry.QRV", list);
    EXPECT_EQ(reccmd('o', &rf_, 0), 0);
    EXPECT_EQ(rf_.is_open, 1);
}

// Only the first 511 bytes of the file count: here they end inside a long
// third name, which is dropped; the name's NUL at 511 and the list's end
// after it are never seen. (Were they read, the bad name would reach the
// engine and leave its error 1023 behind.)
TEST_F(Reccmd, BytesOfTheFieldListPast511AreNotRead)
{
    open_with_three();
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);
    // The explicit length keeps the NULs inside the literal: 9 bytes for the first name and 8 for
    // the second. The Z's then fill up to byte 510.
    std::string list = std::string("fullname\0namekey\0", 17);
    list += std::string(REC_FIELD_LIST_MAX_BYTES - list.size(), 'Z');
    list += std::string("\0\0", 2);
    write_file("directry.QRV", std::vector<unsigned char>(list.begin(), list.end()));
    (void)derror();
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    EXPECT_EQ(derror(), 0);
    std::memset(buf_, 0xEE, sizeof buf_);
    put_text(buf_ + 26, "CLARK", 11);
    ASSERT_EQ(reccmd('f', &rf_, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(buf_), "Cy Clark");
    EXPECT_EQ(buf_[37], 0xEE);
}

TEST(FieldListSplit, NamesEndAtTheFirstEmptyNameAndNeverPastTheBytes)
{
    // The bytes are given with explicit lengths because they hold NULs; max_names limits how many
    // names may come out, not counting the closing empty one.
    struct Case {
        std::string bytes;
        int max_names;
        std::vector<std::string> want;
    } cases[] = {
        {std::string("a\0bc\0\0zz\0", 9), 99, {"a", "bc"}},
        {std::string("a\0bc\0", 5), 99, {"a", "bc"}},       // no final empty name
        {std::string("a\0bc", 4), 99, {"a"}},               // last name cut
        {std::string("\0a\0", 3), 99, {}},
        {std::string("a\0b\0c\0d\0", 8), 3, {"a", "b", "c"}},
        {std::string(), 99, {}},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy lets the sanitizers see any read past it.
        std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
        std::vector<char> storage(bytes.size() + 1);
        // One slot more than max_names, because an empty name is stored after the last real one,
        // even when the limit is reached: with limit 3, names[3] is the empty name.
        std::vector<const char*> names(static_cast<std::size_t>(c.max_names) + 1);
        int n = rec_split_field_list(bytes.data(), bytes.size(), storage.data(), names.data(),
                                     c.max_names);
        ASSERT_EQ(n, static_cast<int>(c.want.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(names[static_cast<std::size_t>(i)], c.want[static_cast<std::size_t>(i)]);
        EXPECT_STREQ(names[static_cast<std::size_t>(n)], "");
    }
}

TEST(FieldListSplit, AtMost99NamesOf511Bytes)
{
    std::vector<char> bytes;
    for (int i = 0; bytes.size() < REC_FIELD_LIST_MAX_BYTES; ++i) {
        bytes.push_back(static_cast<char>('a' + i % 26));
        bytes.push_back('\0');
    }
    // The loop stops at 512 bytes, and the cut to 511 removes the last NUL. That leaves 255 whole
    // one-letter names, far more than 99, so the limit on names ends the split and not the end of
    // the bytes.
    bytes.resize(REC_FIELD_LIST_MAX_BYTES);
    std::vector<char> storage(bytes.size() + 1);
    const char* names[REC_FIELD_LIST_MAX_NAMES + 1];
    EXPECT_EQ(rec_split_field_list(bytes.data(), bytes.size(), storage.data(), names,
                                   REC_FIELD_LIST_MAX_NAMES),
              99);
}

// ---- prepared recfiles ---------------------------------------------------

TEST_F(Reccmd, PreparedRecfilesShareDataDir)
{
    recfile* all[] = {&rec_notes, &rec_occur, &rec_directry, &rec_keyword, &rec_xternal,
                      &rec_areacode, &rec_telephon, &rec_expense};
    const char* names[] = {"notes", "occur", "directry", "keyword", "xternal",
                           "areacode", "telephon", "expense"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(all[i]->name, names[i]);
        // Compares pointers, not text: the eight share one directory buffer, so a single
        // rec_set_data_dir call moves them all.
        EXPECT_EQ(all[i]->dir, data_dir);
        EXPECT_EQ(all[i]->is_open, 0);
        EXPECT_EQ(all[i]->position, 0);
        EXPECT_EQ(all[i]->index, 0);
        EXPECT_EQ(all[i]->lockctx, nullptr);
        EXPECT_EQ(all[i]->mode, nullptr);
        // Only the first one, notes, comes without a buffer.
        EXPECT_EQ(all[i]->buffer == nullptr, i == 0);
    }
    EXPECT_STREQ(rec_xternal2.name, "xternal");
    EXPECT_STREQ(rec_xternal2.mode, "u");
    EXPECT_STREQ(rec_xternal2.dir, "");
    // Both recfiles on "xternal" use one buffer, so a read through either replaces the record held
    // for the other.
    EXPECT_EQ(rec_xternal2.buffer, rec_xternal.buffer);

    EXPECT_EQ(rec_set_data_dir(std::string(REC_DATA_DIR_MAX + 1, 'x').c_str()), -1);
    ASSERT_EQ(rec_set_data_dir(dir_.c_str()), 0);
    // The mode starts out null, so it has to be chosen before the open.
    rec_directry.mode = "u";
    EXPECT_EQ(reccmd('o', &rec_directry, 0), 0);
    // This recfile has a buffer of its own, so the key goes there and not into buf_.
    put_text(static_cast<unsigned char*>(rec_directry.buffer) + kNameKey, "EVANS", 11);
    EXPECT_EQ(reccmd('w', &rec_directry, 0), 0);
    EXPECT_EQ(reccmd('c', &rec_directry, 0), 0);
    // The prepared recfiles are globals, so the mode and the directory are put back for whatever
    // runs next.
    rec_directry.mode = nullptr;
    rec_set_data_dir("");
}

}  // namespace
