// qrvdump as a command: a data directory from make_data_dir, records written
// as raw slots (status byte "a" + user data at the dictionary offsets), and
// the text the dump prints for them.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

// Standard error joins standard output in the captured text, so rows can check messages and dump
// alike. The arguments reach the shell unquoted: a value with a blank must bring its own quotes,
// as 'type=Q ' does.
int run(const std::string& args, std::string* out) {
    return qrvtest::run_capture(std::string(QRVDUMP_BIN) + " " + args + " </dev/null 2>&1", out);
}

// Copies n bytes to a field's place in a raw slot. The dictionary offset counts from the start of
// the user data, and the 1 added to it steps over the status byte. Nothing is padded or cut, so n
// must fit the field. A failed ASSERT marks the test failed but returns from this function alone;
// the caller runs on.
void put(std::vector<uint8_t>& rec, const char* file, const char* field, const void* v, size_t n) {
    int off = qrv_field_offset(file, field);
    ASSERT_GE(off, 0) << field;
    std::memcpy(&rec[1 + off], v, n);
}
void put32(std::vector<uint8_t>& rec, const char* file, const char* field, int32_t v) {
    // The file holds integers low byte first, whatever the host's order: 69401 is 0x00010F19 and
    // goes out as 19 0F 01 00.
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    put(rec, file, field, b, 4);
}

// Gives a test its own directory with an occur file of three slots, made by writing the data file
// directly; the index file stays as make_data_dir left it. Record numbers in the dump count slots
// from 1, the deleted one included, so the two active records are 1 and 3.
class QrvdumpOccur : public ::testing::Test {
protected:
    TempDir tmp;
    std::string occur;
    void SetUp() override {
        ASSERT_EQ(make_data_dir(tmp.path.c_str()), 0) << qrv_schema_error();
        occur = tmp.path + "/occur";
        // Three slots: an appointment, a deleted slot, a directory card.
        const int slot = qrv_schema_find("occur")->record_bytes + 1;
        // The zero fill matters: fields not set below read as 0 or as empty text, and the card's
        // zero date and endtime are what the checks for "-", null and empty cells rest on.
        std::vector<uint8_t> a(slot, 0), d(slot, 0), c(slot, 0);
        a[0] = 'a';
        put32(a, "occur", "date", 69401);  // 5 January 1990
        // A number much like endtime, but the dictionary types the two differently: serial prints
        // as 36001, endtime as 11:00:00.
        put32(a, "occur", "serial", 36001);
        put32(a, "occur", "endtime", 39601);
        put(a, "occur", "text", "Dentist \"Dr. Q\"", 15);
        put(a, "occur", "type", "A ", 2);
        uint8_t one = 1;
        put(a, "occur", "bar", &one, 1);
        uint8_t o = 'o';
        put(a, "occur", "barchar", &o, 1);
        d[0] = 'd';
        c[0] = 'a';
        // The byte 0x82 is an e with an acute accent in this 8-bit text: decoded output must show
        // the UTF-8 bytes C3 A9, --raw output the four characters \x82.
        put(c, "occur", "text", "Caf\x82 Owner", 10);
        put(c, "occur", "type", "Q ", 2);
        std::ofstream f(occur, std::ios::binary);
        f.write(reinterpret_cast<const char*>(a.data()), slot);
        f.write(reinterpret_cast<const char*>(d.data()), slot);
        f.write(reinterpret_cast<const char*>(c.data()), slot);
    }
};

TEST_F(QrvdumpOccur, PrintsDictionaryAndFieldsByType) {
    std::string out;
    ASSERT_EQ(run(occur, &out), 0) << out;
    const char* expect[] = {
        "organisation 5 (keyed)",
        "    3  date            4 date        2      4     1     4",
        "    0  date, serial, ticket",
        "    2  namekey",
        "record 1\n",
        "  date            = 1990-01-05\n",
        "  endtime         = 11:00:00\n",
        "  serial          = 36001\n",
        "  text            = \"Dentist \\\"Dr. Q\\\"\"\n",
        "  bar             = 1\n",
        "  barchar         = \"o\"\n",
        "record 3\n",
        "  text            = \"Caf\xc3\xa9 Owner\"\n",
        "  date            = -\n",
        "2 records\n",
    };
    for (const char* e : expect) EXPECT_NE(out.find(e), std::string::npos) << "missing: " << e << "\n" << out;
    // Leaving out a deleted slot must not renumber the ones after it: the card is still record 3.
    EXPECT_EQ(out.find("record 2\n"), std::string::npos) << "deleted slot shown";
}

TEST_F(QrvdumpOccur, RangeAndPartsOfTheOutput) {
    // --from and --to go by slot number, so 2 to 2 lands on the deleted slot and yields 0 records.
    // --fields prints in the order asked. --where compares with the value as the dump shows it: a
    // date as 1990-01-05, text decoded to UTF-8, or with --raw in its \x82 form.
    const struct {
        std::string args;
        int code;
        std::vector<std::string> has, lacks;
    } rows[] = {
        {"--from 2 " + occur, 0, {"record 3\n", "1 record\n"}, {"record 1\n"}},
        {"--to 1 " + occur, 0, {"record 1\n", "1 record\n"}, {"record 3\n"}},
        {"--from 2 --to 2 " + occur, 0, {"0 records\n"}, {"record 1\n", "record 3\n"}},
        {"--dict " + occur, 0, {"fields 17\n"}, {"\nrecords\n"}},
        {"--records " + occur, 0, {"record 1\n"}, {"fields 17"}},
        {"--raw --records " + occur, 0, {"  text            = \"Caf\\x82 Owner\"\n"}, {"Caf\xc3\xa9"}},
        {"--records --fields type,text " + occur, 0, {"record 1\n  type            = \"A \"\n  text  "}, {"date  "}},
        // Trailing blanks of a fixed-width field do not count ("Q " is Q).
        {"--where type=Q --records " + occur, 0, {"record 3\n", "1 record\n"}, {"record 1\n"}},
        {"--where 'type=Q ' --records " + occur, 0, {"record 3\n", "1 record\n"}, {"record 1\n"}},
        {"--where 'text=Caf\xc3\xa9 Owner' " + occur, 0, {"record 3\n", "1 record\n"}, {"record 1\n"}},
        {"--raw --where 'text=Caf\\x82 Owner' " + occur, 0, {"record 3\n", "1 record\n"}, {"record 1\n"}},
        {"--where date=1990-01-05 --where serial=36001 " + occur, 0, {"record 1\n", "1 record\n"}, {"record 3\n"}},
        {"--where date=1990-01-06 " + occur, 0, {"0 records\n"}, {"record 1\n"}},
        // The dictionary's count is a hashed file's table size: labelled as
        // such, beside the data file's own count of active records.
        {"--dict " + occur, 0, {"  hash table slots 0 (used by hashed files only); data file: 2 active records\n"},
         {"record count"}},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(run(r.args, &out), r.code) << r.args << "\n" << out;
        for (const auto& h : r.has) EXPECT_NE(out.find(h), std::string::npos) << r.args << " lacks " << h;
        for (const auto& l : r.lacks) EXPECT_EQ(out.find(l), std::string::npos) << r.args << " has " << l;
    }
}

TEST(QrvdumpCommand, BadArgumentsAndMissingFiles) {
    TempDir tmp;
    ASSERT_EQ(make_data_dir(tmp.path.c_str()), 0);
    std::string occur = tmp.path + "/occur";
    // Status 2 is a wrong command line, 3 a name that is not there, 0 success. Options end at
    // FILE, so --dict after it counts as a second FILE. Records count from 1, which is why --from
    // 0 is refused. An unknown field name also gives 2, though it takes the file's dictionary to
    // find out.
    const struct {
        std::string args;
        int code;
        std::string first_line;
    } rows[] = {
        {"--help", 0, "usage: qrvdump"},
        {"", 2, "qrvdump: FILE missing"},
        {"--from", 2, "qrvdump: --from needs a record number"},
        {"--from 0 " + occur, 2, "qrvdump: --from needs a record number"},
        {"--to x " + occur, 2, "qrvdump: --to needs a record number"},
        {"--from 5 --to 2 " + occur, 2, "qrvdump: --to is below --from"},
        {"--index 127 " + occur, 2, "qrvdump: --index needs an index number"},
        {"--dict --log " + occur, 2, "qrvdump: one kind of output at a time"},
        {"--bogus " + occur, 2, "qrvdump: unknown option: --bogus"},
        {occur + " " + occur, 2, "qrvdump: one FILE only"},
        {occur + " --dict", 2, "qrvdump: one FILE only: --dict"},
        {"--format xml " + occur, 2, "qrvdump: --format needs text, csv, json, jsonl, ics or vcard: xml"},
        {"--fields date,,text " + occur, 2, "qrvdump: --fields has an empty name: date,,text"},
        {"--where date " + occur, 2, "qrvdump: --where needs FIELD=VALUE: date"},
        {"--index 0 --format csv " + occur, 2, "qrvdump: --format, --raw, --fields and --where go with the records"},
        {"--fields date,colour " + occur, 2, "qrvdump: " + occur + " has no field \"colour\" (--fields)"},
        {"--where colour=red " + occur, 2, "qrvdump: " + occur + " has no field \"colour\" (--where)"},
        // A name that is not there is not a damaged file: its own status.
        {tmp.path + "/nosuch", 3, "qrvdump: " + tmp.path + "/nosuch: no such database file (neither "},
        {"--index 0 " + tmp.path + "/nosuch", 3, "qrvdump: " + tmp.path + "/nosuch: no such database file"},
        {"--log " + tmp.path + "/nosuch", 3, "qrvdump: " + tmp.path + "/nosuch: no such file"},
        {"--dir " + tmp.path + "/nosuch", 3, "qrvdump: " + tmp.path + "/nosuch: no such directory"},
        {"-- " + occur, 0, "file "},
        {occur, 0, "file "},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(run(r.args, &out), r.code) << r.args << "\n" << out;
        // rfind from position 0 can match only at the very start, so this asks whether the output
        // begins with the text; what follows is left open.
        EXPECT_EQ(out.rfind(r.first_line, 0), 0u) << r.args << "\n" << out;
    }
}

TEST(QrvdumpCommand, DamagedDictionaryIsAnErrorNotACrash) {
    TempDir tmp;
    ASSERT_EQ(make_data_dir(tmp.path.c_str()), 0);
    std::string d = tmp.path + "/keyword.d";
    fs::resize_file(d, 30);  // cut inside the first field record
    std::string out;
    EXPECT_EQ(run(tmp.path + "/keyword", &out), 1) << out;
    EXPECT_NE(out.find("cannot read dictionary"), std::string::npos) << out;
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so telling the
// two apart takes fs::exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
// the bytes are written out before the next run reads them.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// CSV: a header of the chosen field names, one row a record, cells quoted
// where a comma, a quote or an edge blank would change them.
TEST_F(QrvdumpOccur, CsvHasAHeaderOfFieldNamesAndOneRowARecord) {
    std::string out;
    ASSERT_EQ(run("--format csv --fields date,serial,endtime,text,type,bar " + occur, &out), 0) << out;
    // Quotes inside a cell are doubled, and "A " and "Q " are quoted for their trailing blank. The
    // card's zero date and endtime become empty cells while its serial and bar stay 0, and the
    // deleted slot has no row.
    EXPECT_EQ(out,
              "date,serial,endtime,text,type,bar\n"
              "1990-01-05,36001,11:00:00,\"Dentist \"\"Dr. Q\"\"\",\"A \",1\n"
              ",0,,Caf\xc3\xa9 Owner,\"Q \",0\n");
    ASSERT_EQ(run("--format csv --raw --fields text " + occur, &out), 0) << out;
    EXPECT_EQ(out, "text\n\"Dentist \"\"Dr. Q\"\"\"\nCaf\\x82 Owner\n");
}

// JSON is one array that JSON tools take whole; JSON Lines parses line by
// line.  Both carry the same objects: dates and times as ISO strings, empty
// ones null, numbers as numbers, texts decoded to UTF-8.  (json once printed
// JSON Lines, which a JSON parser rejects after its first object.)
TEST_F(QrvdumpOccur, JsonIsOneArrayAndJsonlOneObjectALine) {
    std::string out;
    ASSERT_EQ(run("--format json " + occur, &out), 0) << out;
    nlohmann::json all = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(all.is_discarded()) << out;
    ASSERT_TRUE(all.is_array()) << out;
    ASSERT_EQ(all.size(), 2u) << out;
    EXPECT_EQ(all[0]["date"], "1990-01-05");
    EXPECT_EQ(all[0]["serial"], 36001);
    EXPECT_EQ(all[0]["endtime"], "11:00:00");
    EXPECT_EQ(all[0]["text"], "Dentist \"Dr. Q\"");
    EXPECT_EQ(all[0]["bar"], 1);
    EXPECT_EQ(all[0]["barchar"], "o");
    EXPECT_TRUE(all[1]["date"].is_null());
    EXPECT_TRUE(all[1]["endtime"].is_null());
    EXPECT_EQ(all[1]["text"], "Caf\xc3\xa9 Owner");
    EXPECT_EQ(all[1]["type"], "Q ");
    EXPECT_EQ(all[0].size(), 17u) << "every field of the dictionary";

    ASSERT_EQ(run("--format jsonl " + occur, &out), 0) << out;
    std::vector<nlohmann::json> rows;
    size_t at = 0;
    // at moves past each line end, so after the loop it equals out.size() just when nothing
    // follows the last one; the check below rests on that.
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        nlohmann::json j = nlohmann::json::parse(out.substr(at, nl - at), nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << out.substr(at, nl - at);
        rows.push_back(j);
    }
    EXPECT_EQ(at, out.size()) << "the stream ends with a line end";
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0], all[0]);
    EXPECT_EQ(rows[1], all[1]);

    ASSERT_EQ(run("--format json --raw --fields text,date --where type=Q " + occur, &out), 0) << out;
    nlohmann::json one = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(one.is_discarded()) << out;
    // The doubled backslash in the JSON text parses to a single one, so the value is the raw form
    // with a real backslash in it. The object must have the two chosen fields and no others.
    EXPECT_EQ(one, nlohmann::json::parse(R"([{"text":"Caf\\x82 Owner","date":null}])"));

    // No match is no error: the output is still a valid array and the status stays 0.
    ASSERT_EQ(run("--format json --where type=none " + occur, &out), 0) << out;
    EXPECT_EQ(out, "[]\n");
}

// A file cut inside a slot, a slot whose status byte is no status, an empty
// index file: the dump shows what it can, names what it did not show and
// exits 1 (it once showed the rest and exited 0, so a damaged file looked
// like a short one).
TEST_F(QrvdumpOccur, DamageTheDumpPassesOverIsNamedAndExitsOne) {
    const std::string data = slurp(occur);
    const std::string index = slurp(occur + ".i");
    const int slot = static_cast<int>(data.size() / 3);  // the fixture's three slots
    // Cutting 10 of the 285 bytes leaves two whole 95-byte slots and 85 bytes of the next, hence
    // slot - 10. d[slot] is the status byte of record 2; the message counts slots from 0 and calls
    // it slot 1. An index of 700 bytes is one 512-byte block and 188 bytes over.
    const struct {
        const char* what;
        std::function<void()> damage;
        std::string args;
        std::string says;
    } rows[] = {
        {"cut inside the second slot", [&] { fs::resize_file(occur, data.size() - 10); }, "--records --format csv " + occur,
         "ends " + std::to_string(slot - 10) + " bytes into a " + std::to_string(slot) + "-byte slot"},
        {"unknown status byte", [&] { std::string d = data; d[slot] = 'x'; spit(occur, d); }, "--records " + occur,
         "1 slot with an unknown status byte (the first: slot 1, 0x78) not shown"},
        {"empty index file", [&] { spit(occur + ".i", ""); }, "--records " + occur, occur + ".i: the index file is empty"},
        {"index cut inside a block", [&] { spit(occur + ".i", index.substr(0, 700)); }, "--dict " + occur,
         "the index file is 700 bytes, not whole 512-byte blocks"},
        {"the --dir summary too", [&] { fs::resize_file(occur, data.size() - 10); }, "--dir " + tmp.path,
         "ends " + std::to_string(slot - 10) + " bytes into"},
    };
    // Both files are put back before each damage, so a row sees its own fault and none left by the
    // row before.
    for (const auto& r : rows) {
        spit(occur, data);
        spit(occur + ".i", index);
        r.damage();
        std::string out;
        EXPECT_EQ(run(r.args, &out), 1) << r.what << "\n" << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << r.what << "\n" << out;
    }
    // With both files restored the dump gives 0 again, which shows that the 1 came from the damage
    // and not from the fixture's unindexed records.
    spit(occur, data);
    spit(occur + ".i", index);
    std::string out;
    EXPECT_EQ(run("--records " + occur, &out), 0) << out;
}

// A dump or a check only reads.  qrvdump once made a missing index file
// while dumping, after which qrvcheck reported every record as unindexed.
TEST_F(QrvdumpOccur, MissingIndexFileIsReportedAndNeverMade) {
    fs::remove(occur + ".i");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path)) names.push_back(e.path().string());
    std::vector<std::string> before;
    for (const std::string& n : names) before.push_back(slurp(n));

    // A missing index gives status 1, yet the records are still printed from the data file, as the
    // JSON row shows. The --note row reads notes, whose own index is still there, and gets 1
    // because no such note is found.
    const struct {
        std::string args;
        int code;
        std::string has;
    } rows[] = {
        {occur, 1, "qrvdump: " + occur + ".i: the index file is missing (the records are read without it)\n"},
        {"--records --format json " + occur, 1, "\"date\":\"1990-01-05\""},
        {"--dict " + occur, 1, "the index file is missing"},
        {"--index 0 " + occur, 1, "qrvdump: " + occur + ".i: the index file is missing\n"},
        {"--dir " + tmp.path, 1, occur + ": keyed, 94 bytes a record, 2 active records, 3 indexes, index file missing\n"},
        {"--note N0000001 " + tmp.path + "/notes", 1, "no note"},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(run(r.args, &out), r.code) << r.args << "\n" << out;
        EXPECT_NE(out.find(r.has), std::string::npos) << r.args << "\n" << out;
        EXPECT_FALSE(fs::exists(occur + ".i")) << r.args << " made the index file";
        for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(slurp(names[i]), before[i]) << r.args << " changed " << names[i];
    }
    // The comparison above covers only the names listed before the runs; the count catches a file
    // newly added.
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(tmp.path)) count += e.path().string().empty() ? 0 : 1;
    EXPECT_EQ(count, names.size()) << "no file was made";
}

// --dir: one line for every database file, sorted, the worst status.
TEST_F(QrvdumpOccur, DirSummarisesEveryDatabaseFile) {
    std::string out;
    ASSERT_EQ(run("--dir " + tmp.path, &out), 0) << out;
    // Compared whole, so an extra line or another order fails. The size is the user data without
    // the status byte: 94 for occur, whose slots are 95. The deleted slot is not among the 2
    // active records.
    EXPECT_EQ(out, tmp.path + "/directry: keyed, 280 bytes a record, 0 active records, 2 indexes\n" + tmp.path +
                       "/expense: keyed, 78 bytes a record, 0 active records, 2 indexes\n" + tmp.path +
                       "/keyword: keyed, 30 bytes a record, 0 active records, 2 indexes\n" + tmp.path +
                       "/notes: keyed, 258 bytes a record, 0 active records, 1 index\n" + tmp.path +
                       "/occur: keyed, 94 bytes a record, 2 active records, 3 indexes\n");
    // The dictionary is still there, so keyword keeps its line; the line names the missing data
    // file and the status becomes 1.
    fs::remove(tmp.path + "/keyword");
    EXPECT_EQ(run("--dir " + tmp.path, &out), 1) << out;
    EXPECT_NE(out.find("/keyword: keyed, 30 bytes a record, data file missing, 2 indexes\n"), std::string::npos) << out;
    TempDir empty;
    EXPECT_EQ(run("--dir " + empty.path, &out), 3) << out;
    EXPECT_EQ(out, "qrvdump: " + empty.path + ": no database file in it (no NAME.d)\n");
}

}  // namespace

namespace {

// A dump to a full disk used to end with status 0, as if it were whole.
TEST_F(QrvdumpOccur, OutputThatCannotBeWrittenIsAFailure) {
    for (const std::string& args : {"--records " + occur, "--format csv " + occur, "--format json " + occur,
                                    "--dir " + tmp.path, "--dict " + occur}) {
        SCOPED_TRACE(args);
        std::string err;
        // The order of the redirections matters: 2>&1 first ties standard error to the capture,
        // then standard output alone goes to /dev/full, where writes fail for lack of space. The
        // other way round the message would be lost there too.
        int code = qrvtest::run_capture(std::string(QRVDUMP_BIN) + " " + args + " </dev/null 2>&1 >/dev/full", &err);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(err, "qrvdump: cannot write the output: No space left on device\n");
    }
}

}  // namespace
