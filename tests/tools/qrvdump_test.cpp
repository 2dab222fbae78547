// qrvdump as a command: a data directory from make_data_dir, records written
// as raw slots (status byte "a" + user data at the dictionary offsets), and
// the text the dump prints for them.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

int run(const std::string& args, std::string* out) {
    return qrvtest::run_capture(std::string(QRVDUMP_BIN) + " " + args + " </dev/null 2>&1", out);
}

void put(std::vector<uint8_t>& rec, const char* file, const char* field, const void* v, size_t n) {
    int off = qrv_field_offset(file, field);
    ASSERT_GE(off, 0) << field;
    std::memcpy(&rec[1 + off], v, n);
}
void put32(std::vector<uint8_t>& rec, const char* file, const char* field, int32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    put(rec, file, field, b, 4);
}

class QrvdumpOccur : public ::testing::Test {
protected:
    TempDir tmp;
    std::string occur;
    void SetUp() override {
        ASSERT_EQ(make_data_dir(tmp.path.c_str()), 0) << qrv_schema_error();
        occur = tmp.path + "/occur";
        // Three slots: an appointment, a deleted slot, a directory card.
        const int slot = qrv_schema_find("occur")->record_bytes + 1;
        std::vector<uint8_t> a(slot, 0), d(slot, 0), c(slot, 0);
        a[0] = 'a';
        put32(a, "occur", "date", 69401);  // 5 January 1990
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
        "  text            = \"Caf\\x82 Owner\"\n",
        "  date            = -\n",
        "2 records\n",
    };
    for (const char* e : expect) EXPECT_NE(out.find(e), std::string::npos) << "missing: " << e << "\n" << out;
    EXPECT_EQ(out.find("record 2\n"), std::string::npos) << "deleted slot shown";
}

TEST_F(QrvdumpOccur, RangeAndPartsOfTheOutput) {
    const struct {
        std::string args;
        int code;
        std::vector<std::string> has, lacks;
    } rows[] = {
        {"--from 2 " + occur, 0, {"record 3\n", "1 record\n"}, {"record 1\n"}},
        {"--to 1 " + occur, 0, {"record 1\n", "1 record\n"}, {"record 3\n"}},
        {"--from 2 --to 2 " + occur, 0, {"0 records\n"}, {"record 1\n", "record 3\n"}},
        {"--dict " + occur, 0, {"fields 17\n"}, {"records\n"}},
        {"--records " + occur, 0, {"record 1\n"}, {"fields 17"}},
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
    const struct {
        std::string args;
        int code;
        const char* first_line;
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
        {tmp.path + "/nosuch", 1, "qrvdump: "},
        {occur, 0, "file "},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(run(r.args, &out), r.code) << r.args << "\n" << out;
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
