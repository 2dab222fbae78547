// Library home, database directory, file locations and short names.
#include "tests/engine/enginefix.h"

#ifdef QRV_HAVE_DBSETUP
#include "tools/qrvdb/dbsetup.h"
#endif

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace enginetest;

namespace {

// Sets or clears an environment variable for one test, restoring it after.
struct envvar {
    std::string name;
    // Tells an unset variable apart from one set to an empty string, so that the destructor can
    // put back the right one of the two.
    bool had = false;
    std::string old;
    envvar(const char* n, const char* value) : name(n) {
        const char* v = std::getenv(n);
        had = v != nullptr;
        // The value has to be copied before set() runs, because setenv or unsetenv may invalidate
        // the pointer that getenv returned.
        if (v) old = v;
        set(value);
    }
    // A null value removes the variable. An empty string keeps it defined with no content, which
    // getenv reports differently.
    void set(const char* value) {
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~envvar() { set(had ? old.c_str() : nullptr); }
};

// The home is remembered after its first use, so each new value of TORVA needs a naming_reset()
// before torvadir can show it.
TEST(Torvadir, DefaultHomeAndJoining) {
    envvar torva("TORVA", nullptr);
    naming_reset();
    EXPECT_STREQ(torvadir(nullptr), "/torva/lib");
    EXPECT_STREQ(torvadir(""), "/torva/lib");
    EXPECT_STREQ(torvadir("dbase"), "/torva/lib/dbase");
    EXPECT_STREQ(torvadir("/dbase"), "/torva/lib/dbase");
    EXPECT_STREQ(torvadir("\\dbase"), "/torva/lib/\\dbase");  // only "/" counts
    naming_reset();
    // A variable that is set but empty counts as unset, and the default home applies.
    torva.set("");
    EXPECT_STREQ(torvadir(nullptr), "/torva/lib");
    naming_reset();
    // The home's trailing slash is not doubled: "/home/x/" and "dbase" join to "/home/x/dbase".
    torva.set("/home/x/");
    EXPECT_STREQ(torvadir("dbase"), "/home/x/dbase");
    // Read once: a later change of the variable is not seen.
    torva.set("/elsewhere");
    EXPECT_STREQ(torvadir("dbase"), "/home/x/dbase");
    naming_reset();
    EXPECT_STREQ(torvadir("dbase"), "/elsewhere/dbase");
    // A name of 300 characters is refused with null rather than cut short.
    EXPECT_EQ(torvadir(std::string(300, 'x').c_str()), nullptr);
    // Drops the remembered home, so that later tests do not inherit "/elsewhere".
    naming_reset();
}

// DBASE names an unknown database and TORVA a home that does not exist, so a look-up would leave
// an error behind. An error of 0 therefore shows that the name passed straight through.
TEST(Dlpath, PathsPassWithoutLookingAtDbase) {
    envvar dbase("DBASE", "nosuchdb");
    envvar torva("TORVA", "/nonexistent-torva");
    naming_reset();
    derror();
    // A slash or backslash decides before a tilde does: "a~b/c" and "x\y~z" are paths, not short
    // names.
    for (const char* n : {"dir/file", "F:\\DATA\\OCCUR", "/abs/occur", "a~b/c", "x\\y~z"}) {
        EXPECT_STREQ(dlpath(n), n);
        EXPECT_EQ(derror(), 0) << n;
    }
    naming_reset();
}

TEST(Dlpath, PlainNameWithoutDbaseIsUnchanged) {
    envvar dbase("DBASE", nullptr);
    naming_reset();
    derror();
    EXPECT_STREQ(dlpath("occur"), "occur");
    EXPECT_EQ(derror(), DE_NODBASE);  // stays recorded
    EXPECT_EQ(dlpath(nullptr), nullptr);
    EXPECT_EQ(derror(), DE_DBNAME);
    // An empty part before the tilde asks for the database in DBASE. Unlike the plain name above,
    // this form has no fallback, so the result is null.
    EXPECT_EQ(dlpath("~occur"), nullptr);
    EXPECT_EQ(derror(), DE_NODBASE);
    naming_reset();
}

TEST(Dlpath, MalformedTildeNames) {
    envvar dbase("DBASE", nullptr);
    naming_reset();
    // The two lengths lie on either side of the limit: a part of 31 characters is well formed, one
    // of 32 is not.
    std::string n31(31, 'd'), n32(32, 'd');
    struct {
        std::string name;
        int error;
    } rows[] = {
        {n32 + "~file", DE_DBNAME},
        {"db~" + n32, DE_DBNAME},
        {std::string(35, 'a') + "~" + std::string(34, 'b'), DE_DBNAME},  // 70 characters
        {"a~" + std::string(67, 'b'), DE_DBNAME},                          // 70 characters
    };
    for (const auto& r : rows) {
        derror();
        EXPECT_EQ(dlpath(r.name.c_str()), nullptr) << r.name;
        EXPECT_EQ(derror(), r.error) << r.name;
    }
    // 31-character parts are well formed: the look-up itself then fails
    // (no engine databases under this home).
    envvar torva("TORVA", "/nonexistent-torva");
    // Without this reset a home remembered earlier could still be in use, and the new TORVA value
    // would not count.
    naming_reset();
    derror();
    // The two parts and the tilde make 63 characters and pass the form check, so the error is
    // DE_OPEN from the look-up and not DE_DBNAME.
    EXPECT_EQ(dlpath((n31 + "~" + n31).c_str()), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    naming_reset();
}

// The engine's databases as another program of the product may have written
// them: sequential files (no index file), records laid out byte by byte at
// the offsets the engine reads, with junk in the bytes it does not use.
struct HandBuiltNamingTest : EngineTest {
    std::string home;
    // Held by pointer because the values depend on the test directory, known only in SetUp, and
    // because TearDown must restore the variables before the base class cleans up.
    std::unique_ptr<envvar> torva, dbase;
    // One slash and 43 letters make 44 characters. The field has 45 bytes, so byte 140 holds the
    // closing zero and the log path starts right after it at 141.
    std::string dir44 = "/" + std::string(43, 'd');  // fills bytes 96..139
    void SetUp() override {
        EngineTest::SetUp();
        home = dir / "lib";
        ASSERT_EQ(DosMkDir(home.c_str(), 0), NO_ERROR);
        ASSERT_EQ(DosMkDir((home + "/dbase").c_str(), 0), NO_ERROR);
        torva.reset(new envvar("TORVA", home.c_str()));
        dbase.reset(new envvar("DBASE", nullptr));
        // Both variables must be in place before this call, since it makes the engine read its
        // home afresh.
        naming_reset();
        tl_reset();

        dictspec db;
        // A slot is one status byte followed by the user record. The field offsets below count
        // from the record, not from the slot.
        db.slotlen = 1 + DBREC_BYTES;
        // Each entry gives name, type, length and offset. Bytes 32 to 95 belong to no field, and
        // the log field ends the record at 141 + 71 = 212.
        db.fields = {{"name", FT_TEXT, 32, 0}, {"dir", FT_TEXT, 45, 96}, {"log", FT_TEXT, 71, 141}};
        db.keys = {{1}};
        write_file(home + "/dbase/dbase.d", dict_bytes(db));
        // The deleted record stands first, so a look-up has to step over it to reach the live
        // ones.
        write_file(home + "/dbase/dbase", slots(db, {dbrec("gone", "/old", "", 'd'), dbrec("work", "/srv/data", ""),
                                                     dbrec("long", dir44.c_str(), "/logs/long.log")}));
        dictspec lf;
        lf.slotlen = 1 + LFREC_BYTES;
        lf.fields = {{"db", FT_TEXT, 32, 0}, {"file", FT_TEXT, 32, 32}, {"location", FT_TEXT, 72, 128}};
        // One key made of two fields: a file is found by database and file name together.
        lf.keys = {{1, 2}};
        write_file(home + "/dbase/lfile.d", dict_bytes(lf));
        // "occur" is listed under two databases with different locations, so matching the file
        // name alone could return the wrong record.
        write_file(home + "/dbase/lfile", slots(lf, {lfrec("work", "occur", "occur"), lfrec("work", "notes", "\\n\\notes"),
                                                     lfrec("long", "occur", "sub/occur"),
                                                     lfrec("work", std::string(31, 'f'), "f31")}));
        derror();
    }
    // Engine state goes first, then the variables are restored through their destructors, and the
    // base class cleans up last.
    void TearDown() override {
        naming_reset();
        tl_reset();
        dbase.reset();
        torva.reset();
        EngineTest::TearDown();
    }
    // Builds one slot of the database directory. The strings are copied without their closing zero
    // and rely on the zero-filled buffer for it, so a name may have at most 31 characters, a
    // directory 44 and a log path 70. There is no length check here.
    static std::vector<unsigned char> dbrec(const char* name, const char* d, const char* log, char status = 'a') {
        std::vector<unsigned char> u(DBREC_BYTES, 0);
        for (int i = 32; i < 96; i++) u[i] = 0xEE;  // not used by the engine
        std::memcpy(&u[DBREC_NAME], name, std::strlen(name));
        std::memcpy(&u[DBREC_DIR], d, std::strlen(d));
        std::memcpy(&u[DBREC_LOG], log, std::strlen(log));
        // The status byte goes in last, because the offsets used above count from the start of the
        // user record. The result is DBREC_BYTES + 1 bytes long, matching slotlen.
        u.insert(u.begin(), static_cast<unsigned char>(status));
        return u;
    }
    // Builds one live slot of the file directory in the same way. Bytes 64 to 127 lie between the
    // file name and the location and belong to no field.
    static std::vector<unsigned char> lfrec(const char* db, const std::string& file, const char* loc) {
        std::vector<unsigned char> u(LFREC_BYTES, 0);
        for (int i = 64; i < 128; i++) u[i] = 0xEE;
        std::memcpy(&u[LFREC_DB], db, std::strlen(db));
        std::memcpy(&u[LFREC_FILE], file.data(), file.size());
        std::memcpy(&u[LFREC_LOC], loc, std::strlen(loc));
        u.insert(u.begin(), 'a');
        return u;
    }
    // Slots are joined with no header or separator, so a record of the wrong length would shift
    // those after it.
    static std::vector<unsigned char> slots(const dictspec&, const std::vector<std::vector<unsigned char>>& recs) {
        std::vector<unsigned char> out;
        for (const auto& r : recs) out.insert(out.end(), r.begin(), r.end());
        return out;
    }
};

TEST_F(HandBuiltNamingTest, RecordsReadAtTheirOffsets) {
    const unsigned char* r = dbfind("long");
    ASSERT_NE(r, nullptr) << derror();
    // This also shows that the status byte is not part of the result: with it in front, index 32
    // would hold the zero that ends the name field.
    EXPECT_EQ(r[32], 0xEE);  // the whole record comes back, unused bytes too
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + DBREC_DIR)), dir44);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + DBREC_LOG), "/logs/long.log");
    EXPECT_EQ(dbfind("gone"), nullptr);  // a deleted record is not found
    EXPECT_EQ(derror(), DE_NODATABASE);
    const unsigned char* l = dlfind("work", "notes");
    ASSERT_NE(l, nullptr) << derror();
    EXPECT_STREQ(reinterpret_cast<const char*>(l + LFREC_LOC), "\\n\\notes");
    EXPECT_EQ(l[64], 0xEE);
}

// A relative location is joined to the database directory, so "/srv/data" and "occur" give
// "/srv/data/occur". One that starts with a backslash comes back unchanged. A plain name without a
// record falls back to itself but leaves the error set.
TEST_F(HandBuiltNamingTest, ShortNamesResolve) {
    struct {
        const char* dbase;
        std::string name;
        std::string want;  // "": none
        int error;
    } rows[] = {
        {nullptr, "work~occur", "/srv/data/occur", 0},
        {nullptr, "work~notes", "\\n\\notes", 0},
        // A directory that fills its field up to the log path's first byte.
        {nullptr, "long~occur", dir44 + "/sub/occur", 0},
        {nullptr, "work~" + std::string(31, 'f'), "/srv/data/f31", 0},
        {nullptr, "gone~occur", "", DE_NOLOCATION},
        {"long", "~occur", dir44 + "/sub/occur", 0},
        {"work", "occur", "/srv/data/occur", 0},
        {"work", "nosuch", "nosuch", DE_NOLOCATION},
    };
    for (const auto& r : rows) {
        dbase->set(r.dbase);
        // The reset keeps records found for one row from answering the next, and the derror() call
        // after it discards errors from the steps before.
        naming_reset();
        derror();
        const char* got = dlpath(r.name.c_str());
        if (r.want.empty()) {
            EXPECT_EQ(got, nullptr) << r.name;
        } else {
            // Must stop the test on null, because building a std::string from a null pointer is
            // undefined.
            ASSERT_NE(got, nullptr) << r.name << " " << derror();
            EXPECT_EQ(std::string(got), r.want) << r.name;
        }
        EXPECT_EQ(derror(), r.error) << r.name;
    }
}

TEST_F(HandBuiltNamingTest, DbopenOpensTheLogAtOffset141) {
    EXPECT_EQ(dbopen("long"), -1);  // "/logs/long.log" does not exist
    EXPECT_EQ(derror(), DE_OPEN);
    // The path is recorded although the open failed, which shows where it was read from: a read
    // starting at byte 140 would have met the directory's closing zero and given an empty path.
    EXPECT_STREQ(tl_state().path, "/logs/long.log");
    // Clears the path left by the failed open before another database is tried.
    tl_reset();
    EXPECT_EQ(dbopen("work"), 0);  // no log path: nothing opened
    EXPECT_EQ(tl_state().handle, -1);
    // DBASE is unset, so this answer comes from dbopen having made "work" current.
    EXPECT_EQ(std::string(dlpath("occur")), "/srv/data/occur");
}

#ifdef QRV_HAVE_DBSETUP

// Runs the look-ups against databases written by the setup tool instead of by hand. TORVA must
// point at the test home before dbsetup_create, since no home is passed to it.
struct NamingTest : EngineTest {
    std::string home;
    std::unique_ptr<envvar> torva, dbase;
    void SetUp() override {
        EngineTest::SetUp();
        home = dir / "lib";
        ASSERT_EQ(DosMkDir(home.c_str(), 0), NO_ERROR);
        torva.reset(new envvar("TORVA", home.c_str()));
        dbase.reset(new envvar("DBASE", nullptr));
        naming_reset();
        tl_reset();
        ASSERT_EQ(dbsetup_create(nullptr), 0) << dbsetup_error();
        // The directories are only recorded here, not created. A test that opens files in them has
        // to make them first.
        ASSERT_EQ(dbsetup_add_db(nullptr, "work", (dir / "data").c_str(), ""), 0) << dbsetup_error();
        ASSERT_EQ(dbsetup_add_db(nullptr, "play", (dir / "play").c_str(), ""), 0) << dbsetup_error();
        ASSERT_EQ(dbsetup_add_file(nullptr, "work", "occur", "occur"), 0) << dbsetup_error();
        ASSERT_EQ(dbsetup_add_file(nullptr, "work", "notes", "\\notes\\n"), 0) << dbsetup_error();
        ASSERT_EQ(dbsetup_add_file(nullptr, "work", "abs", "/abs/file"), 0) << dbsetup_error();
        ASSERT_EQ(dbsetup_add_file(nullptr, "play", "occur", "sub/occur"), 0) << dbsetup_error();
        derror();
    }
    void TearDown() override {
        naming_reset();
        tl_reset();
        dbase.reset();
        torva.reset();
        EngineTest::TearDown();
    }
};

TEST_F(NamingTest, DatabaseRecords) {
    const unsigned char* r = dbfind("work");
    ASSERT_NE(r, nullptr) << derror();
    EXPECT_STREQ(reinterpret_cast<const char*>(r), "work");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + DBREC_DIR)), dir / "data");
    EXPECT_EQ(r[DBREC_LOG], 0);
    EXPECT_EQ(dbfind("nosuch"), nullptr);
    EXPECT_EQ(derror(), DE_NODATABASE);
    EXPECT_EQ(dbfind(nullptr), nullptr);
    EXPECT_EQ(derror(), DE_NODBASE);
    // No naming_reset() is needed here: DBASE is looked at again on the next call, unlike TORVA,
    // which is remembered.
    dbase->set("play");
    r = dbfind("");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(r), "play");
    EXPECT_EQ(dbfind("wor"), nullptr);  // names match exactly
    EXPECT_EQ(dbfind("work "), nullptr);
}

// Shows how far the cache reaches: the last record of each kind is kept, and a request for another
// one goes back to the file.
TEST_F(NamingTest, LastRecordsAreCached) {
    ASSERT_NE(dbfind("work"), nullptr);
    ASSERT_NE(dlfind("work", "occur"), nullptr);
    // With the engine databases gone, the cached records still answer.
    std::remove((home + "/dbase/dbase").c_str());
    std::remove((home + "/dbase/lfile").c_str());
    EXPECT_NE(dbfind("work"), nullptr);
    EXPECT_NE(dlfind("work", "occur"), nullptr);
    // The error is DE_OPEN and not DE_NODATABASE, so the engine did try the removed file.
    EXPECT_EQ(dbfind("play"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
    // The same database with another file name misses the cache, so both names must match.
    EXPECT_EQ(dlfind("work", "notes"), nullptr);
    EXPECT_EQ(derror(), DE_OPEN);
}

TEST_F(NamingTest, LocationRecords) {
    const unsigned char* r = dlfind("work", "notes");
    ASSERT_NE(r, nullptr) << derror();
    EXPECT_STREQ(reinterpret_cast<const char*>(r + LFREC_LOC), "\\notes\\n");
    EXPECT_EQ(dlfind("work", "nosuch"), nullptr);
    EXPECT_EQ(derror(), DE_NOLOCATION);
    // "notes" exists under "work" only, and the look-up does not go on to other databases.
    EXPECT_EQ(dlfind("play", "notes"), nullptr);
    EXPECT_EQ(derror(), DE_NOLOCATION);
    EXPECT_EQ(dlfind(nullptr, "occur"), nullptr);
    EXPECT_EQ(derror(), DE_NODBASE);
    dbase->set("play");
    r = dlfind("", "occur");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + LFREC_LOC), "sub/occur");
}

// The error depends on where the database name came from. An unknown database written before the
// tilde ends as DE_NOLOCATION, while one taken from DBASE ends as DE_NODATABASE. Only plain names
// fall back to themselves.
TEST_F(NamingTest, ShortNamesResolve) {
    struct {
        const char* dbase;
        const char* name;
        std::string want;  // "" : none
        int error;
    } rows[] = {
        {nullptr, "work~occur", dir / "data/occur", 0},
        {nullptr, "work~notes", "\\notes\\n", 0},  // absolute: unchanged
        {nullptr, "work~abs", "/abs/file", 0},
        {nullptr, "play~occur", dir / "play/sub/occur", 0},
        {nullptr, "work~nosuch", "", DE_NOLOCATION},
        {nullptr, "nosuch~occur", "", DE_NOLOCATION},
        {"play", "~occur", dir / "play/sub/occur", 0},
        {"play", "occur", dir / "play/sub/occur", 0},
        {"work", "occur", dir / "data/occur", 0},
        {"work", "other", "other", DE_NOLOCATION},  // falls back, error stays
        {"gone", "occur", "occur", DE_NODATABASE},
        {"gone", "~occur", "", DE_NODATABASE},
    };
    for (const auto& r : rows) {
        dbase->set(r.dbase);
        naming_reset();
        derror();
        const char* got = dlpath(r.name);
        if (r.want.empty()) {
            EXPECT_EQ(got, nullptr) << r.name;
        } else {
            ASSERT_NE(got, nullptr) << r.name << " " << derror();
            EXPECT_EQ(std::string(got), r.want) << r.name;
        }
        EXPECT_EQ(derror(), r.error) << r.name;
    }
}

TEST_F(NamingTest, DbopenMakesADatabaseCurrent) {
    EXPECT_EQ(dbopen("nosuch"), -1);
    EXPECT_EQ(derror(), DE_NODATABASE);
    EXPECT_EQ(dbopen(nullptr), -1);
    EXPECT_EQ(derror(), DE_NODBASE);
    ASSERT_EQ(dbopen("play"), 0);
    // No "DBASE": the current database answers for plain names.
    EXPECT_EQ(std::string(dlpath("occur")), dir / "play/sub/occur");
    // From here the two sources disagree. A plain name follows the database opened last, while a
    // leading tilde still asks for the one in DBASE.
    dbase->set("work");
    EXPECT_EQ(std::string(dlpath("occur")), dir / "play/sub/occur");
    EXPECT_EQ(std::string(dlpath("~occur")), dir / "data/occur");
    ASSERT_EQ(dbopen("work"), 0);
    EXPECT_EQ(std::string(dlpath("occur")), dir / "data/occur");
}

TEST_F(NamingTest, DbopenOpensTheLog) {
    std::string log = dir / "work.log";
    ASSERT_EQ(dbsetup_add_db(nullptr, "logged", (dir / "data").c_str(), log.c_str()), 0);
    EXPECT_EQ(dbopen("logged"), -1);  // the log file must exist
    EXPECT_EQ(derror(), DE_OPEN);
    // The failed attempt left its path in the log state, so that is cleared before the retry, as
    // are the cached names.
    tl_reset();
    write_file(log, {});
    naming_reset();
    EXPECT_EQ(dbopen("logged"), 0) << derror();
    EXPECT_GE(tl_state().handle, 0);
    EXPECT_EQ(std::string(tl_state().path), log);
}

TEST_F(NamingTest, DtopenResolvesShortNames) {
    ASSERT_EQ(DosMkDir((dir / "data").c_str(), 0), NO_ERROR);
    // The short name resolves to the path without a suffix, and dtopen finds the dictionary at
    // that path with ".d" added.
    write_file(dir / "data/occur.d", dict_bytes(people()));
    dtable* t = dtopen("work~occur", "r");
    ASSERT_NE(t, nullptr) << derror();
    dtclose(t);
    dbase->set("work");
    naming_reset();
    t = dtopen("occur", "r");
    ASSERT_NE(t, nullptr) << derror();
    dtclose(t);
    // The name's own error comes through dtopen unchanged.
    EXPECT_EQ(dtopen("work~nosuch", "r"), nullptr);
    EXPECT_EQ(derror(), DE_NOLOCATION);
}

TEST_F(NamingTest, EngineDatabaseWithOverlongRecordsRefused) {
    // A database directory whose records are longer than the 212-byte area
    // the engine reads them into.
    dictspec d;
    // The two fields fill the record exactly, 32 + 268 = 300 bytes, so the layout agrees with
    // itself and the length is what exceeds the 212-byte area.
    d.slotlen = 1 + 300;
    d.org = ORG_KEYED;
    d.fields = {{"name", 7, 32, 0}, {"rest", 1, 268, 32}};
    d.keys = {{1}};
    write_file(home + "/dbase/dbase.d", dict_bytes(d));
    write_file(home + "/dbase/dbase", {});
    write_file(home + "/dbase/dbase.i", std::vector<unsigned char>(1024, 0));
    EXPECT_EQ(dbfind("work"), nullptr);
    EXPECT_EQ(derror(), DE_BADDICT);
}

// The overlong strings are exactly as long as their fields (32, 45, 71 and 72 bytes), which leaves
// no room for a closing zero. A tilde in a database name is refused because it separates the two
// parts of a short name.
TEST_F(NamingTest, SetupToolChecksItsInput) {
    EXPECT_EQ(dbsetup_add_db(nullptr, std::string(32, 'n').c_str(), "/d", ""), -1);
    EXPECT_EQ(dbsetup_add_db(nullptr, "a~b", "/d", ""), -1);
    EXPECT_EQ(dbsetup_add_db(nullptr, "x", std::string(45, 'd').c_str(), ""), -1);
    EXPECT_EQ(dbsetup_add_db(nullptr, "x", "/d", std::string(71, 'l').c_str()), -1);
    EXPECT_EQ(dbsetup_add_file(nullptr, "x", std::string(32, 'f').c_str(), "l"), -1);
    EXPECT_EQ(dbsetup_add_file(nullptr, "x", "f", std::string(72, 'l').c_str()), -1);
    EXPECT_EQ(dbsetup_add_file(nullptr, "x", "f", ""), -1);
    // Adding a database again replaces it.
    ASSERT_EQ(dbsetup_add_db(nullptr, "work", "/new/dir", ""), 0);
    // Makes dbfind read the file again instead of answering from a record it may have kept.
    naming_reset();
    const unsigned char* r = dbfind("work");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + DBREC_DIR), "/new/dir");
    // The count is still the fixture's "work" and "play": the refused calls left no record, and
    // the replacement did not add a second "work".
    int n = dbsetup_list_dbs(nullptr, [](const char*, const char*, const char*, void*) {}, nullptr);
    EXPECT_EQ(n, 2);
}

#endif

}  // namespace
