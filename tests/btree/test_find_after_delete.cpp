// A look-up reads an index entry, then the record's slot.  When another
// program deleted that record in between, the look-up found the slot
// inactive, waited for the data file's slot-choice byte (the delete holds it
// to its end), read the slot again and failed with 1016, although the entry
// was gone by then and the index held a right answer.  Note streams look up
// their next block with dfindi, so a writer that rewrote a note just as
// another deleted the note after it in key order got 1016.
//
// The gap is made to order: the record's slot is made inactive while its
// entry stays (a change half-way), a child process holds the slot-choice
// byte, and once the look-up is asleep waiting for that byte, the child
// takes the entry out and lets go.
#include "tests/btree/fixture.h"

#include "platform/os2.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int kName = 80;

void put_name(unsigned char* buffer, const char* name) {
    std::memset(buffer, 0, kName);
    std::memcpy(buffer, name, std::strlen(name));
}

// Inserts a record of this name: its record number, or -1.
int32_t insert_name(dbfile* db, const char* name) {
    unsigned char buffer[kName + 8];
    put_name(buffer, name);
    return dinsert(buffer, db);
}

// The state letter of a process ("R", "S", ...) from /proc, or '?'.
char process_state(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return '?';
    char line[512] = {};
    size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // "pid (name) S ...": the name may hold blanks, the state follows its ')'.
    const char* close = std::strrchr(line, ')');
    return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

// The child: holds the slot-choice byte, says so, waits for "go", then for
// the parent to sleep in its wait, removes the entry of record `gone` and
// lets go.  Exit 0 when all of that was done.
[[noreturn]] void remove_entry_while_waited_for(const std::string& name, int32_t gone, int ready, int go) {
    HFILE h = 0;
    uint16_t action = 0;
    FILELOCK range;
    range.lOffset = DATA_CHOICE_BYTE;
    range.lRange = 1;
    char ok = DosOpen(name.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) == NO_ERROR &&
                      DosFileLocks(h, nullptr, &range) == NO_ERROR
                  ? 'y'
                  : 'n';
    if (write(ready, &ok, 1) != 1 || ok != 'y')
        _exit(1);
    char c = 0;
    if (read(go, &c, 1) != 1)
        _exit(1);
    // The look-up's first tries come at once; after them it sleeps between
    // tries, and only then has it read the entry and the inactive slot.
    const pid_t parent = getppid();
    bool asleep = false;
    for (int i = 0; i < 2000000 && !asleep; i++)
        asleep = process_state(parent) == 'S';
    dbfile* db = dopen(name.c_str(), "u");
    bool removed = false;
    if (db != nullptr && asleep && slot_read(db, gone)) {
        unsigned char entry[KEY_MAX_BYTES + 8];
        ix_entry(db, 0, gone, db->rec, entry);
        dselect(db, 0);
        removed = ix_remove(db, entry) == IX_DONE;
    }
    DosClose(h);
    if (db != nullptr)
        dclose(db);
    _exit(removed ? 0 : 1);
}

TEST(FindAfterDelete, EntryRemovedWhileTheLookUpWaitedIsSearchedAgain) {
    bt::tempdir t;
    const std::string name = t / "names";
    dbfile* db = bt::create(bt::laid_out(bt::names_layout()), name);
    ASSERT_NE(db, nullptr);
    unsigned char buffer[kName + 8];
    const int32_t gone = insert_name(db, "AAA");
    const int32_t stays = insert_name(db, "BBB");
    ASSERT_GT(gone, 0);
    ASSERT_GT(stays, 0);

    // Record AAA's slot inactive, its entry still in the index.
    ASSERT_TRUE(slot_read(db, gone));
    db->rec[0] = SLOT_DELETED;
    ASSERT_TRUE(slot_write(db, gone));

    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        remove_entry_while_waited_for(name, gone, ready[1], go[0]);
    }
    close(ready[1]);
    close(go[0]);
    char ok = 'n';
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    ASSERT_EQ(write(go[1], "g", 1), 1);

    derror();
    put_name(buffer, "AAA");
    const int32_t found = dfindi(buffer, db);
    const int error = derror();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(go[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not remove the entry in the gap";

    EXPECT_EQ(found, stays) << "error " << error;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "BBB");
    dclose(db);
}

}  // namespace

namespace {

// A PC cut off the network in the middle of an insert leaves an entry of
// its key whose slot holds another record.  A look-up of that key stopped
// at the first such entry and answered "not there", though the record of
// the key stood under the next one; a loader then made a second record of
// the key (a card twice after a long network cut).  It now goes on to the
// next entry of the same key.
TEST(FindAfterDelete, AStaleEntryOfTheKeyDoesNotHideTheRecordBehindIt) {
    bt::tempdir t;
    const std::string name = t / "names";
    dbfile* db = bt::create(bt::laid_out(bt::names_layout()), name);
    ASSERT_NE(db, nullptr);
    const int32_t other = insert_name(db, "AAA");
    const int32_t own = insert_name(db, "KKK");
    ASSERT_GT(other, 0);
    ASSERT_GT(own, other) << "the stale entry must sort before the record's own";

    // An entry of a key for AAA's slot, as a cut-off insert leaves it.
    auto stale_entry = [&](const char* key) {
        ASSERT_TRUE(slot_read(db, other));
        put_name(db->rec + db->dataoff, key);
        unsigned char entry[KEY_MAX_BYTES + 8];
        ix_entry(db, 0, other, db->rec, entry);
        dselect(db, 0);
        ASSERT_EQ(ix_insert(db, entry), IX_DONE);
    };
    stale_entry("KKK");
    unsigned char buffer[kName + 8];

    put_name(buffer, "KKK");
    EXPECT_EQ(dfindk(buffer, db), own) << derror();
    put_name(buffer, "AAA");
    EXPECT_EQ(dfindk(buffer, db), other) << derror();
    // A key with only a stale entry is still not there, and its record can
    // then be made.
    stale_entry("ZZZ");
    put_name(buffer, "ZZZ");
    EXPECT_EQ(dfindk(buffer, db), -1);
    EXPECT_EQ(derror(), DE_NOKEY);
    EXPECT_GT(dinsert(buffer, db), own);
    put_name(buffer, "ZZZ");
    EXPECT_GT(dfindk(buffer, db), own) << derror();
    dclose(db);
}

}  // namespace
