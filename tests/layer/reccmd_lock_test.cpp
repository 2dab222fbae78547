// reccmd with the shared lock file switched on (network_mode 1): the letters
// that lock, tickets from the lock file, and the status 99 of a refusal.
// Another program's hold on a byte is played by the platform's fault hook,
// which refuses DosFileLocks the way the system does for a held range.
#include "tests/layer/layer_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os2.h"
#include "tools/schema/schema.h"

namespace {

const int kNameKey = qrv_field_offset("directry", "namekey");

// Entry e of QUORVEN.LOK as make_data_dir writes it (schema order:
// directry, occur, keyword, expense, notes).
constexpr int kEntry = 18;
constexpr int entry_at(int e) { return 4 + kEntry * e; }
constexpr int kDirectry = 0;

// Only the lock file's locks are played with: the engine locks index and
// data files of its own.
bool lock_file_call(qrv_fault_op op, const char* path)
{
    if (op != QRV_OP_LOCK || path == nullptr)
        return false;
    std::string p = path;
    const std::string name = "QUORVEN.LOK";
    return p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0;
}

uint16_t g_refuse_code = 0;
uint32_t g_lock_calls = 0;
uint16_t lock_hook(qrv_fault_op op, const char* path, void*)
{
    if (!lock_file_call(op, path))
        return 0;
    ++g_lock_calls;
    return g_refuse_code;
}

class ReccmdLocks : public LayerDir {
protected:
    void SetUp() override
    {
        LayerDir::SetUp();
        network_mode = 1;
        g_refuse_code = 0;
        g_lock_calls = 0;
        qrv_fault_callback(lock_hook, nullptr);
        rf_ = file("directry", "u");
    }
    void TearDown() override
    {
        g_refuse_code = 0;
        reccmd('c', &rf_, 0);
        lock_release_all();
        qrv_fault_clear();
        LayerDir::TearDown();
    }

    std::vector<unsigned char> lock_bytes() { return read_file("QUORVEN.LOK"); }

    void insert(const char* namekey)
    {
        std::memset(buf_, 0, sizeof buf_);
        put_text(buf_ + kNameKey, namekey, 11);
        ASSERT_EQ(reccmd('w', &rf_, 0), 0) << namekey;
    }
    void key(const char* namekey)
    {
        std::memset(buf_, 0, sizeof buf_);
        put_text(buf_ + kNameKey, namekey, 11);
    }

    recfile rf_;
};

TEST_F(ReccmdLocks, OpenAndCloseCountInTheLockFile)
{
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    EXPECT_NE(rf_.lockctx, nullptr);
    std::vector<unsigned char> bytes = lock_bytes();
    EXPECT_EQ(le_get16(bytes.data() + 2), 1);                 // users attached
    EXPECT_EQ(bytes[entry_at(kDirectry) + 13], 1);         // open count
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);
    EXPECT_EQ(rf_.lockctx, nullptr);
    bytes = lock_bytes();
    EXPECT_EQ(le_get16(bytes.data() + 2), 0);
    EXPECT_EQ(bytes[entry_at(kDirectry) + 13], 0);
}

TEST_F(ReccmdLocks, TicketsComeFromTheFilesCounter)
{
    ticket_seed = 500;
    EXPECT_EQ(reccmd('t', &rf_, 0), 1);
    EXPECT_EQ(reccmd('t', &rf_, 0), 2);
    EXPECT_EQ(reccmd('t', &rf_, 0), 3);
    EXPECT_EQ(rec_status, 0);
    EXPECT_EQ(ticket_seed, 500);
    std::vector<unsigned char> bytes = lock_bytes();
    EXPECT_EQ(le_get16(bytes.data() + entry_at(kDirectry) + 16), 4);

    // A file the lock file does not list takes the seed.
    recfile other = file("telephon", "u");
    EXPECT_EQ(reccmd('t', &other, 0), 500);
    EXPECT_EQ(ticket_seed, 501);
}

TEST_F(ReccmdLocks, ARefusedRecordLockIsItemInUseAndModeTwoTries21Times)
{
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    insert("ADAMS");
    const int32_t at = rf_.position;

    struct Case {
        int16_t mode;
        uint32_t attempts;
    } cases[] = {{1, 1}, {2, 21}};
    uint32_t per_attempt = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        key("ADAMS");
        g_refuse_code = ERROR_LOCK_VIOLATION;
        g_lock_calls = 0;
        EXPECT_EQ(reccmd('f', &rf_, c.mode), STATUS_IN_USE);
        g_refuse_code = 0;
        EXPECT_EQ(rf_.position, at);  // the record was found all the same
        ASSERT_GT(g_lock_calls, 0u);
        if (c.mode == 1)
            per_attempt = g_lock_calls;
        EXPECT_EQ(g_lock_calls, per_attempt * c.attempts);
    }

    // "l" is refused the same way; mode 0 counts as one attempt.
    g_refuse_code = ERROR_LOCK_VIOLATION;
    g_lock_calls = 0;
    EXPECT_EQ(reccmd('l', &rf_, 0), STATUS_IN_USE);
    EXPECT_EQ(g_lock_calls, per_attempt);
    g_refuse_code = 0;
}

TEST_F(ReccmdLocks, LockUnlockAndReleaseWithTheLockFile)
{
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    insert("ADAMS");
    insert("BAKER");
    key("ADAMS");
    ASSERT_EQ(reccmd('f', &rf_, 1), 0);
    ASSERT_NE(rf_.lockctx, nullptr);
    EXPECT_EQ(rf_.lockctx->held_count, 1);
    EXPECT_EQ(reccmd('l', &rf_, 1), 0);  // the same record again: one entry
    EXPECT_EQ(rf_.lockctx->held_count, 1);
    key("BAKER");
    ASSERT_EQ(reccmd('f', &rf_, 2), 0);
    EXPECT_EQ(rf_.lockctx->held_count, 2);
    EXPECT_EQ(reccmd('n', &rf_, 0), 0);
    EXPECT_EQ(rf_.lockctx->held_count, 1);
    EXPECT_EQ(reccmd('k', &rf_, 0), 0);
    EXPECT_EQ(rf_.lockctx->held_count, 0);

    // A read-only file takes no record locks.
    recfile ro = file("directry", "r");
    ASSERT_EQ(reccmd('o', &ro, 0), 0);
    std::memset(buf_, 0, sizeof buf_);
    put_text(buf_ + kNameKey, "ADAMS", 11);
    EXPECT_EQ(reccmd('f', &ro, 2), 0);
    EXPECT_EQ(reccmd('l', &ro, 2), 0);
    EXPECT_EQ(ro.lockctx->held_count, 0);
    EXPECT_EQ(reccmd('c', &ro, 0), 0);
}

TEST_F(ReccmdLocks, UpdateReleasesTheRecordLockAndAFailedReleaseIsItemInUse)
{
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    insert("ADAMS");
    key("ADAMS");
    ASSERT_EQ(reccmd('f', &rf_, 1), 0);
    ASSERT_EQ(rf_.lockctx->held_count, 1);
    EXPECT_EQ(reccmd('u', &rf_, 0), 0);
    EXPECT_EQ(rf_.lockctx->held_count, 0);

    // Write byte lock, item unlock, write byte unlock: fail the item unlock.
    key("ADAMS");
    ASSERT_EQ(reccmd('f', &rf_, 1), 0);
    ASSERT_EQ(rf_.lockctx->held_count, 1);
    g_lock_calls = 0;
    qrv_fault_fail(QRV_OP_LOCK, 2, ERROR_LOCK_VIOLATION);
    EXPECT_EQ(reccmd('u', &rf_, 0), STATUS_IN_USE);
    EXPECT_EQ(rf_.position, -2);
    EXPECT_EQ(rf_.lockctx->held_count, 1);
    // The record was rewritten all the same.
    key("ADAMS");
    EXPECT_EQ(reccmd('f', &rf_, 0), 0);
}

// The write byte is waited for only while another program holds it. Any
// other answer of the system cannot change by asking again: spinning on it
// would hang the program. (The hook gives up after a bound so that the old
// fault fails this test instead of hanging it.)
uint32_t g_broken_left = 0;
uint16_t broken_locks(qrv_fault_op op, const char* path, void*)
{
    if (!lock_file_call(op, path) || g_broken_left == 0)
        return 0;
    --g_broken_left;
    return ERROR_INVALID_HANDLE;
}

TEST_F(ReccmdLocks, AWriteByteTheSystemCannotLockIsNotWaitedFor)
{
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    g_broken_left = 1000;
    qrv_fault_callback(broken_locks, nullptr);
    std::memset(buf_, 0, sizeof buf_);
    put_text(buf_ + kNameKey, "ADAMS", 11);
    EXPECT_EQ(reccmd('w', &rf_, 0), 0);
    EXPECT_GT(g_broken_left, 990u) << "asked again and again";
    g_broken_left = 1000;
    EXPECT_EQ(reccmd('t', &rf_, 0), 1);  // the file's counter all the same
    EXPECT_GT(g_broken_left, 990u);
    qrv_fault_callback(lock_hook, nullptr);
    key("ADAMS");
    EXPECT_EQ(reccmd('f', &rf_, 0), 0);
}

TEST_F(ReccmdLocks, ARefusedRegistrationLeavesTheFileClosed)
{
    // Attach first (the header wait never gives up), then refuse the
    // exclusive byte as another program's exclusive open would.
    recfile occur = file("occur", "u");
    ASSERT_EQ(reccmd('o', &occur, 0), 0);
    g_refuse_code = ERROR_LOCK_VIOLATION;
    EXPECT_EQ(reccmd('o', &rf_, 0), STATUS_IN_USE);
    g_refuse_code = 0;
    EXPECT_EQ(rf_.is_open, 0);
    EXPECT_EQ(rf_.lockctx, nullptr);
    EXPECT_EQ(rf_.position, -2);
    EXPECT_EQ(lock_bytes()[entry_at(kDirectry) + 13], 0);
    EXPECT_EQ(reccmd('c', &occur, 0), 0);
}

TEST_F(ReccmdLocks, AFailedOpenGivesItsRegistrationBack)
{
    ASSERT_EQ(DosDelete((dir_ + "occur").c_str(), 0), 0);
    ASSERT_EQ(DosDelete((dir_ + "occur.d").c_str(), 0), 0);
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);  // keeps the directory's context
    recfile occur = file("occur", "u");
    EXPECT_NE(reccmd('o', &occur, 0), 0);
    EXPECT_EQ(occur.is_open, 0);
    EXPECT_EQ(occur.lockctx, nullptr);
    ASSERT_NE(rf_.lockctx, nullptr);
    EXPECT_EQ(rf_.lockctx->open_count, 1);
    std::vector<unsigned char> bytes = lock_bytes();
    EXPECT_EQ(le_get16(bytes.data() + 2), 1);
    EXPECT_EQ(bytes[entry_at(1) + 13], 0);  // occur's open count
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);
    EXPECT_EQ(lock_contexts(), nullptr);
    EXPECT_EQ(le_get16(lock_bytes().data() + 2), 0);
}

TEST_F(ReccmdLocks, AnExclusiveOpenIsRefusedWhileTheFileIsOpen)
{
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    recfile second = file("directry", "u");
    EXPECT_EQ(reccmd('o', &second, 1), STATUS_IN_USE);
    EXPECT_EQ(second.is_open, 0);
}

TEST_F(ReccmdLocks, EachCommandMakesItsFilesContextCurrent)
{
    char tmpl[] = "/tmp/qrv_layer2_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir2 = std::string(tmpl) + "/";
    ASSERT_EQ(make_data_dir(dir2.c_str()), 0);
    recfile other = file("directry", "u");
    other.dir = dir2.c_str();

    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    ASSERT_EQ(reccmd('o', &other, 0), 0);
    ASSERT_NE(rf_.lockctx, nullptr);
    ASSERT_NE(other.lockctx, nullptr);
    EXPECT_NE(rf_.lockctx, other.lockctx);
    EXPECT_EQ(lock_current(), other.lockctx);
    key("X");
    reccmd('p', &rf_, 0);
    EXPECT_EQ(lock_current(), rf_.lockctx);
    EXPECT_EQ(reccmd('c', &other, 0), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir2, ec);
}

TEST_F(ReccmdLocks, WritesEnabledZeroSwitchesTheLockFileOff)
{
    writes_enabled = 0;
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    EXPECT_EQ(rf_.lockctx, nullptr);
    EXPECT_EQ(lock_bytes()[entry_at(kDirectry) + 13], 0);
    ticket_seed = 77;
    EXPECT_EQ(reccmd('t', &rf_, 0), 77);
}

}  // namespace

// Two programs on one data directory: a record read with a lock by one is
// "Item in use" for the other until the first lets go.
namespace {

TEST_F(ReccmdLocks, ASecondProgramIsRefusedTheRecordTheFirstHolds)
{
    qrv_fault_clear();  // the child must see the system's own answers
    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    insert("ADAMS");
    ASSERT_EQ(reccmd('c', &rf_, 0), 0);
    lock_release_all();

    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The other program: hold ADAMS until told to go.
        recfile mine = file("directry", "u");
        char go = 0;
        key("ADAMS");
        char ok = (reccmd('o', &mine, 0) == 0 && reccmd('f', &mine, 1) == 0) ? 'y' : 'n';
        (void)!write(to_parent[1], &ok, 1);
        (void)!read(to_child[0], &go, 1);
        reccmd('c', &mine, 0);
        lock_release_all();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    ASSERT_EQ(reccmd('o', &rf_, 0), 0);
    key("ADAMS");
    EXPECT_EQ(reccmd('f', &rf_, 2), STATUS_IN_USE);
    key("ADAMS");
    EXPECT_EQ(reccmd('f', &rf_, 0), 0);  // reading without a lock is allowed
    EXPECT_EQ(reccmd('l', &rf_, 1), STATUS_IN_USE);

    char go = 'g';
    ASSERT_EQ(write(to_child[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reccmd('l', &rf_, 1), 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
        close(fd);
}

}  // namespace
