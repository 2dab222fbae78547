// cardlin as a command: a table of arguments, standard input, exit status
// and output lines for the start-up, then loads into a directory made by
// make_data_dir, read back as raw slots and checked with qrv_check.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"
#include "layer/layer.h"
#include "platform/os2.h"
#include "tools/qrvcheck/check.h"
#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// stdin: text fed to the program, or nullptr to run it with standard input
// closed.
int run(const std::string& args, const char* stdin_text, std::string* out, const std::string& scratch) {
    std::string in_redirect = "<&-";
    if (stdin_text) {
        write_file(scratch + "/stdin.txt", stdin_text);
        in_redirect = "<" + scratch + "/stdin.txt";
    }
    return qrvtest::run_capture(std::string(CARDLIN_BIN) + " " + args + " " + in_redirect + " 2>&1", out);
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    size_t start = 0;
    while (start < s.size()) {
        size_t e = s.find('\n', start);
        if (e == std::string::npos) e = s.size();
        v.push_back(s.substr(start, e - start));
        start = e + 1;
    }
    return v;
}

// Active records of a data file as raw user-data bytes, by record number.
std::map<int, std::string> records(const std::string& dir, const char* name) {
    const qrv_file_def* f = qrv_schema_find(name);
    const size_t slot = static_cast<size_t>(f->record_bytes) + 1;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<int, std::string> out;
    const bool header_slot = (f->flags & 1) != 0;
    for (size_t s = header_slot ? 1 : 0; (s + 1) * slot <= bytes.size(); s++)
        if (bytes[s * slot] == 'a')
            out[static_cast<int>(header_slot ? s : s + 1)] = bytes.substr(s * slot + 1, slot - 1);
    return out;
}

std::string text(const std::string& rec, const char* file, const char* field) {
    const qrv_field_def* d = qrv_schema_field(qrv_schema_find(file), field);
    std::string v = rec.substr(static_cast<size_t>(d->offset), static_cast<size_t>(d->elem_len));
    return v.substr(0, v.find('\0'));
}

int32_t num(const std::string& rec, const char* file, const char* field) {
    const qrv_field_def* d = qrv_schema_field(qrv_schema_find(file), field);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rec.data()) + d->offset;
    if (d->elem_len == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Card field -> value, for every card, keyed by namekey.
std::map<std::string, std::string> cards_by_key(const std::string& dir, const char* field) {
    std::map<std::string, std::string> out;
    for (const auto& r : records(dir, "directry")) out[text(r.second, "directry", "namekey")] = text(r.second, "directry", field);
    return out;
}

void expect_clean(const std::string& dir) {
    for (const char* f : {"directry", "occur", "keyword"}) {
        std::vector<std::string> findings;
        EXPECT_EQ(qrv_check((dir + "/" + f).c_str(), &findings), 0) << f;
        for (const auto& s : findings) ADD_FAILURE() << f << ": " << s;
    }
}

// Every card has exactly one "Q " occurrence naming it, with its full name
// and category; every keyword record belongs to an occurrence and names its
// category; every card with a category has its keyword record.
void expect_cards_in_step(const std::string& dir) {
    auto cards = records(dir, "directry");
    auto occs = records(dir, "occur");
    auto kws = records(dir, "keyword");
    std::map<std::string, int> q_count;
    std::map<std::string, std::string> occ_of;  // namekey -> occurrence key bytes
    for (const auto& o : occs) {
        if (text(o.second, "occur", "type") != "Q ") continue;
        std::string nk = text(o.second, "occur", "namekey");
        q_count[nk]++;
        occ_of[nk] = o.second.substr(2, 10);
    }
    for (const auto& c : cards) {
        std::string nk = text(c.second, "directry", "namekey");
        EXPECT_EQ(q_count[nk], 1) << "card " << nk;
        for (const auto& o : occs)
            if (text(o.second, "occur", "namekey") == nk && text(o.second, "occur", "type") == "Q ") {
                EXPECT_EQ(text(o.second, "occur", "text"), text(c.second, "directry", "fullname"));
                EXPECT_EQ(text(o.second, "occur", "category"), text(c.second, "directry", "category"));
            }
        std::string cat = text(c.second, "directry", "category");
        int kw_for_card = 0;
        for (const auto& k : kws)
            if (k.second.substr(16, 10) == occ_of[nk]) {
                kw_for_card++;
                EXPECT_EQ(text(k.second, "keyword", "category"), cat) << nk;
            }
        EXPECT_EQ(kw_for_card, cat.empty() ? 0 : 1) << "keywords of " << nk;
    }
}

// The loader writes its records at fixed offsets; the data directories it
// is tested on come from the schema table.  Both must describe one layout.
TEST(CardlinLayout, FixedOffsetsAreTheSchemasFields) {
    const struct { const char* file; const char* field; int offset; int bytes; } rows[] = {
        {"directry", "namekey", CARD_NAMEKEY, 11},        {"directry", "fullname", CARD_FULLNAME, 26},
        {"directry", "companykey", CARD_COMPANYKEY, 11},  {"directry", "companyname", CARD_COMPANYNAME, 26},
        {"directry", "category", CARD_CATEGORY, 16},      {"directry", "address1", CARD_ADDRESS1, 26},
        {"directry", "address2", CARD_ADDRESS2, 26},      {"directry", "city", CARD_CITY, 21},
        {"directry", "state", CARD_STATE, 16},            {"directry", "zip", CARD_ZIP, 11},
        {"directry", "businessphone", CARD_BUSINESSPHONE, 16},
        {"directry", "businessext", CARD_BUSINESSEXT, 5}, {"directry", "homephone", CARD_HOMEPHONE, 16},
        {"directry", "card_flag", CARD_FLAG, 1},          {"directry", "title", CARD_TITLE, 26},
        {"directry", "department", CARD_DEPARTMENT, 26},
        {"occur", "bar", OCC_BAR, 1},                     {"occur", "private", OCC_PRIVATE, 1},
        {"occur", "date", OCC_DATE, 4},                   {"occur", "serial", OCC_SERIAL, 4},
        {"occur", "ticket", OCC_TICKET, 2},               {"occur", "endtime", OCC_END, 4},
        {"occur", "text", OCC_TEXT, 31},                  {"occur", "namekey", OCC_NAMEKEY, 11},
        {"occur", "type", OCC_TYPE, 3},                   {"occur", "spare62", OCC_W62, 2},
        {"occur", "spare64", OCC_B64, 1},                 {"occur", "spare65", OCC_B65, 1},
        {"occur", "spare67", OCC_B67, 1},                 {"occur", "category", OCC_CATEGORY, 16},
        {"occur", "barchar", OCC_BARCHAR, 1},             {"occur", "note", OCC_TAIL, 9},
        {"keyword", "category", KW_CATEGORY, 16},         {"keyword", "date", KW_DATE, 4},
        {"keyword", "serial", KW_SERIAL, 4},              {"keyword", "ticket", KW_TICKET, 2},
        {"keyword", "type", KW_TYPE, 3},
    };
    for (const auto& r : rows) {
        const qrv_field_def* d = qrv_schema_field(qrv_schema_find(r.file), r.field);
        ASSERT_NE(d, nullptr) << r.file << "." << r.field;
        EXPECT_EQ(d->offset, r.offset) << r.file << "." << r.field;
        EXPECT_EQ(d->count * d->elem_len, r.bytes) << r.file << "." << r.field;
    }
    EXPECT_EQ(qrv_schema_find("directry")->record_bytes, CARD_BYTES);
    EXPECT_EQ(qrv_schema_find("occur")->record_bytes, OCC_BYTES);
    EXPECT_EQ(qrv_schema_find("keyword")->record_bytes, KW_BYTES);
}

class Cardlin : public ::testing::Test {
protected:
    TempDir tmp;
    std::string data;
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        data = tmp.at("data");
        ASSERT_EQ(make_data_dir(data.c_str()), 0) << qrv_schema_error();
    }
    std::string csv(const std::string& leaf, const std::string& body) {
        write_file(tmp.at(leaf), body);
        return tmp.at(leaf);
    }
    // Loads without reports; answers the output.  want: the exit code, 5
    // when a line of the body is not written.
    std::string load(const std::string& body, const std::string& more = ", NULL NULL n", int want = 0) {
        std::string out;
        EXPECT_EQ(run(csv("in.csv", body) + " " + data + " " + more, "", &out, tmp.path), want) << out;
        return out;
    }
};

const char kAllFields[] =
    "namekey,fullname,companykey,companyname,category,address1,address2,city,state,zip,"
    "businessphone,businessext,homephone,card_flag,title,department,lastname,firstname";

TEST_F(Cardlin, StartUpTable) {
    std::string src = csv("s.csv", "lastname,firstname,city,Lastname,bogus,home phone\nA,B,C\n");
    std::string all = csv("all.csv", std::string(kAllFields) + "\n");
    std::string hdr = csv("h.txt", "LASTNAME,FIRSTNAME\nignored,line\n");
    std::string data_only = csv("d.csv", "Zed,Amy\n");
    std::string data_only2 = csv("d2.csv", "Yu,Bea\n");
    std::string empty = csv("empty.csv", "");
    const std::string T = data;
    const std::vector<std::string> report_tail = {
        "The following Quorven fields were not specified:",
        "     namekey", "     fullname", "     companykey", "     companyname", "     category",
        "     address1", "     address2", "     state", "     zip", "     businessphone",
        "     businessext", "     homephone", "     card_flag", "     title", "     department",
    };
    struct Row {
        std::string args;
        const char* in;  // nullptr: standard input closed
        int code;
        std::vector<std::string> head;  // the first output lines, exactly
    };
    std::vector<Row> rows = {
        {"", "", 1, {"USAGE: cardlin [source] [target directory] {delimiter} {category} {header}"}},
        {src, "", 1, {"USAGE: cardlin [source] [target directory] {delimiter} {category} {header}"}},
        {"--help", "", 0, {"USAGE: cardlin [source] [target directory] {delimiter} {category} {header}"}},
        {src + " " + tmp.at("nosuch"), "", 2, {}},
        {tmp.at("nosuch.csv") + " " + T, "", 4,
         {"UPDATING QUORVEN FILES IN " + T + " ", "Unable to open input file: " + tmp.at("nosuch.csv")}},
        {src + " " + T + " , NULL " + tmp.at("nosuch.txt"), "", 3,
         {"UPDATING QUORVEN FILES IN " + T + " ", "Unable to open specified header file: " + tmp.at("nosuch.txt")}},
        {tmp.at("nosuch.csv") + " " + T + " , NULL " + hdr, "", 4,
         {"UPDATING QUORVEN FILES IN " + T + " ", "Unable to open input file: " + tmp.at("nosuch.csv")}},
        // A directory opens on some systems but cannot be read: it is no list.
        {tmp.path + " " + T + " , NULL NULL x", "", 4,
         {"UPDATING QUORVEN FILES IN " + T + " ", "Unable to open input file: " + tmp.path}},
        {src + " " + T + " , NULL " + tmp.path + " x", "", 3,
         {"UPDATING QUORVEN FILES IN " + T + " ", "Unable to open specified header file: " + tmp.path}},
        {tmp.path + " " + T + " , NULL " + hdr + " x", "", 4,
         {"UPDATING QUORVEN FILES IN " + T + " ", "Unable to open input file: " + tmp.path}},
        // Columns left over: the duplicate (second) "Lastname", a misspelt and
        // a spaced name.  Default confirmation asks; end of input is "N".
        {src + " " + T, "", 9,
         {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + src,
          "The following fields were in the header but not used (check spelling):", "     Lastname",
          "     bogus", "     home phone", "Is this OK? (Y/N)"}},
        {src + " " + T, nullptr, 9, {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + src,
          "The following fields were in the header but not used (check spelling):", "     Lastname",
          "     bogus", "     home phone", "Is this OK? (Y/N)"}},
        // Two other letters and a line end: the question once more per letter,
        // then end of input.
        {src + " " + T + " , NULL NULL Y", "ab\n", 9,
         {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + src,
          "The following fields were in the header but not used (check spelling):", "     Lastname",
          "     bogus", "     home phone", "Is this OK? (Y/N)", "Is this OK? (Y/N)", "Is this OK? (Y/N)"}},
        {src + " " + T, "n", 9, {}},
        // "Y" to each of the two questions: the line is loaded.
        {src + " " + T, "Y\nY\n", 0,
         {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + src,
          "The following fields were in the header but not used (check spelling):", "     Lastname",
          "     bogus", "     home phone", "Is this OK? (Y/N)",
          "The following Quorven fields were not specified:"}},
        // An empty source: no header, nothing used, every field missing.
        {empty + " " + T + " , NULL NULL x", nullptr, 0,
         {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + empty,
          "The following fields were in the header but not used (check spelling):", "     All fields used",
          "The following Quorven fields were not specified:", "     namekey"}},
        // Any other confirmation letter: both reports, no question.
        {src + " " + T + " , NULL NULL x", nullptr, 0, {}},
        // Every field named: nothing to ask about, even with questions on.
        {all + " " + T, nullptr, 0,
         {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + all,
          "The following fields were in the header but not used (check spelling):", "     All fields used",
          "The following Quorven fields were not specified:", "     All fields specified"}},
        // Header from a header file: only its first line; the source is data.
        {data_only + " " + T + " , NULL " + hdr + " x", nullptr, 0,
         {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + data_only,
          "The following fields were in the header but not used (check spelling):", "     All fields used"}},
        {data_only2 + " " + T + " , NULL " + hdr + " n", nullptr, 0,
         {"UPDATING QUORVEN FILES IN " + T + " ", "  FROM " + data_only2,
          "PROCESSING: " + std::string("Bea Yu (YU BEA)").append(45, ' ') + " \r"}},
    };
    for (const Row& r : rows) {
        std::string out;
        EXPECT_EQ(run(r.args, r.in, &out, tmp.path), r.code) << r.args << "\n" << out;
        std::vector<std::string> got = lines_of(out);
        for (size_t i = 0; i < r.head.size(); i++) {
            ASSERT_LT(i, got.size()) << r.args << "\n" << out;
            EXPECT_EQ(got[i], r.head[i]) << r.args << " line " << i << "\n" << out;
        }
    }
    // The "x" row printed the whole second report and then loaded the line.
    std::string out;
    run(src + " " + T + " , NULL NULL x", nullptr, &out, tmp.path);
    std::string tail;
    for (const auto& l : report_tail) tail += l + "\n";
    EXPECT_NE(out.find(tail), std::string::npos) << out;
    EXPECT_EQ(out.find("Is this OK?"), std::string::npos);
    // The header file gave only its first line: its second is no card.
    auto full = cards_by_key(T, "fullname");
    EXPECT_EQ(full.count("ZED AMY"), 1u);
    EXPECT_EQ(full.count("YU BEA"), 1u);
    EXPECT_EQ(full.count("IGNORED LI"), 0u);
}

TEST_F(Cardlin, TargetFilesThatCannotBeOpened) {
    const struct { const char* remove; std::string first_line; } rows[] = {
        {"directry", "Target Directory open error:"},
        {"occur", "Target Occurence open error:"},
        {"keyword", "Target Keyword open error:"},
        {"directry.QRV", "Target DIRECTORY.QRV open error:2  ("},
    };
    std::string src = csv("s.csv", "lastname\nX\n");
    for (const auto& r : rows) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        fs::remove(data + "/" + r.remove);
        std::string out;
        EXPECT_EQ(run(src + " " + data + " , NULL NULL n", "", &out, tmp.path), 2) << r.remove << "\n" << out;
        std::vector<std::string> got = lines_of(out);
        ASSERT_FALSE(got.empty()) << r.remove;
        const std::string& first = std::string(r.remove) == "directry.QRV" ? got.at(1) : got.at(0);
        EXPECT_EQ(first.rfind(r.first_line, 0), 0u) << r.remove << ": " << out;
        EXPECT_NE(first.find("(" + data + "\\)"), std::string::npos) << "target path with its separator: " << first;
    }
}

// The loader's record buffers have the card, occurrence and keyword layouts.
// A target whose field list (or, without one, whose dictionary) gives a
// longer record would have the engine copy records past their ends: such a
// target is refused like one that cannot be opened, before any line is read.
TEST_F(Cardlin, TargetWhoseRecordIsLongerThanTheLayoutIsRefused) {
    auto names = [](const char* name, int times) {
        std::string b;
        for (int i = 0; i < times; i++) b += std::string(name) + '\0';
        return b + '\0';
    };
    // keyword.d with the same fields but a 60-byte record.
    std::vector<uint8_t> long_keyword(4096);
    qrv_file_def kw = *qrv_schema_find("keyword");
    kw.record_bytes = 60;
    long_keyword.resize(static_cast<size_t>(qrv_encode_dictionary(&kw, long_keyword.data(), long_keyword.size())));
    const struct {
        const char* file;
        std::string bytes;      // new contents; empty: remove the file
        int code;
        std::string message;    // "" for none
    } rows[] = {
        {"directry.QRV", names("department", 31), 2, "Target Directory record layout error:806  ("},
        {"occur.QRV", names("text", 4), 2, "Target Occurence record layout error:124  ("},
        {"keyword.QRV", names("nosuch", 1), 2, "Target Keyword record layout error:-1  ("},
        {"keyword.QRV", "", 0, ""},   // the dictionary's own 30-byte record
        {"occur.QRV", "", 0, ""},
        {"keyword.d", std::string(long_keyword.begin(), long_keyword.end()), 2,
         "Target Keyword record layout error:60  ("},
    };
    std::string src = csv("s.csv", "lastname,category\nZed,one\nZed,two\n");
    for (const auto& r : rows) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        if (std::string(r.file) == "keyword.d") fs::remove(data + "/keyword.QRV");
        if (r.bytes.empty())
            fs::remove(data + "/" + r.file);
        else
            write_file(data + "/" + r.file, r.bytes);
        std::string out;
        EXPECT_EQ(run(src + " " + data + " , NULL NULL n", "", &out, tmp.path), r.code) << r.file << "\n" << out;
        if (r.message.empty()) {
            EXPECT_EQ(records(data, "directry").size(), 2u) << r.file;
            continue;
        }
        EXPECT_NE(out.find("\n" + r.message + data + "\\)\n"), std::string::npos) << r.file << "\n" << out;
        EXPECT_EQ(out.find("PROCESSING"), std::string::npos) << "no line is loaded";
        EXPECT_TRUE(records(data, "directry").empty());
    }
}

TEST_F(Cardlin, KeysFromNamesFullNamesAndCompanies) {
    load("lastname,firstname,fullname,companyname\n"
         "Abcdef,Ghij,,\n"
         "Abcdef,Ghij,,\n"
         ",,Aaaa Bbbbbb Ccc,\n"
         ",,,Xyzw Tools\n"
         ",,Plain,\n"
         ",,,\n"
         "abc,,,\n"
         "abc,,,\n"
         "abc,,,\n",
         ", NULL NULL n", CARDLIN_NOT_ALL_WRITTEN);
    auto full = cards_by_key(data, "fullname");
    auto company = cards_by_key(data, "companykey");
    EXPECT_EQ(full.count("ABCDEF GHI"), 1u);
    EXPECT_EQ(full.count("ABCDEF GHJ"), 1u);
    EXPECT_EQ(full["ABCDEF GHI"], "Ghij Abcdef");
    EXPECT_EQ(full["BBBBBB CCC"], "Aaaa Bbbbbb Ccc");
    EXPECT_EQ(company["XYZW TOOLS"], "XYZW TOOLS");
    EXPECT_EQ(full.count("PLAIN PLAI"), 1u) << "no long last word: the whole name";
    EXPECT_EQ(full.count("ABC"), 1u);
    EXPECT_EQ(full.count("ABC0"), 1u);
    EXPECT_EQ(full.count("ABC00"), 1u);
    EXPECT_EQ(records(data, "directry").size(), 8u) << "the line without any key is not written";
    expect_cards_in_step(data);
    expect_clean(data);
}

TEST_F(Cardlin, UniqueKeyLoopGivesUpWhenEveryCandidateIsTaken) {
    // A ten-letter key has 182 successors up to 0xFF, then the nine-letter
    // key and its "0" to "I" variants: 209 cards, then the candidates repeat.
    std::string body = "lastname\n";
    for (int i = 0; i < 211; i++) body += "Abcdefghij\n";
    std::string out = load(body, ", NULL NULL n", CARDLIN_NOT_ALL_WRITTEN);
    EXPECT_EQ(records(data, "directry").size(), 209u);
    size_t reports = 0;
    for (size_t at = 0; (at = out.find("No unused Order Key left for ABCDEFGHIJ \n", at)) != std::string::npos; at++)
        reports++;
    EXPECT_EQ(reports, 2u) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
    EXPECT_EQ(cards_by_key(data, "city").count("ABCDEFGHI"), 1u);
    expect_clean(data);
}

TEST_F(Cardlin, LineWithoutKeyIsReportedAndTheNextOneLoads) {
    std::string out = load("city,lastname\nParis,\nRome,Zed\n", ", NULL NULL n", CARDLIN_NOT_ALL_WRITTEN);
    const char* block =
        "Unable to determine Order Key \n"
        "namekey :  \n";
    EXPECT_NE(out.find(block), std::string::npos) << out;
    EXPECT_NE(out.find("city : Paris \n"), std::string::npos) << out;
    EXPECT_NE(out.find("lastname :  \n"), std::string::npos) << out;
    EXPECT_NE(out.find("**** RECORD NOT WRITTEN TO QUORVEN  ****\n"), std::string::npos);
    auto city = cards_by_key(data, "city");
    ASSERT_EQ(city.size(), 1u);
    EXPECT_EQ(city["ZED"], "Rome");
}

TEST_F(Cardlin, UpdateByNamekeyEmptiesMissingFieldsAndMovesTheKeyword) {
    load("namekey,fullname,city,zip,category\n"
         "K1,First Person,Paris,75001,sales\n"
         "K2,Second Person,Rome,00100,press\n");
    // Second file: no zip column; K1 changes category, K2 keeps it.
    std::string out = load("namekey,fullname,city,category\n"
                           "K1,First Renamed,Lyon,support\n"
                           "K2,Second Person,Milan,PRESS\n"
                           "k2,Lower Case,Nowhere,\n");
    auto city = cards_by_key(data, "city");
    auto zip = cards_by_key(data, "zip");
    auto cat = cards_by_key(data, "category");
    EXPECT_EQ(city["K1"], "Lyon");
    EXPECT_EQ(zip["K1"], "") << "a field without a column becomes empty";
    EXPECT_EQ(cat["K1"], "SUPPORT");
    EXPECT_EQ(city["K2"], "Milan");
    EXPECT_EQ(cat["K2"], "PRESS");
    // "k2" is not the stored key: a new card under a unique capital key.
    EXPECT_EQ(city.count("K20"), 1u);
    EXPECT_EQ(city["K20"], "Nowhere");
    EXPECT_EQ(records(data, "directry").size(), 3u);
    std::vector<std::string> kw_categories;
    for (const auto& k : records(data, "keyword")) kw_categories.push_back(text(k.second, "keyword", "category"));
    std::sort(kw_categories.begin(), kw_categories.end());
    EXPECT_EQ(kw_categories, (std::vector<std::string>{"PRESS", "SUPPORT"}));
    expect_cards_in_step(data);
    expect_clean(data);
}

// An appointment that carries the card's name key comes before the card's
// own "Q " occurrence in name-key order: the update passes over it, rewrites
// only the "Q " record and moves only that record's keyword.
TEST_F(Cardlin, UpdateFindsTheCardsOwnOccurrenceAmongOthersOfItsNameKey) {
    {
        unsigned char appt[94] = {};
        appt[2] = 0x15;  // a date, so its primary key differs from the card's
        appt[3] = 0x0F;
        std::memcpy(appt + 16, "Lunch", 5);
        std::memcpy(appt + 47, "K1", 2);
        std::memcpy(appt + 58, "A ", 2);
        std::memcpy(appt + 68, "OLD", 3);
        std::string dir = data + "/";
        recfile rf;
        rf.name = "occur";
        rf.dir = dir.c_str();
        rf.mode = "u";
        rf.buffer = appt;
        ASSERT_EQ(reccmd('o', &rf, 0), 0);
        ASSERT_EQ(reccmd('w', &rf, 0), 0);
        reccmd('c', &rf, 0);
    }
    load("namekey,fullname,category\nK1,One,a\n");
    load("namekey,fullname,category\nK1,One Renamed,b\n");
    auto occs = records(data, "occur");
    ASSERT_EQ(occs.size(), 2u) << "the update made no second occurrence";
    EXPECT_EQ(text(occs[1], "occur", "type"), "A ");
    EXPECT_EQ(text(occs[1], "occur", "text"), "Lunch") << "the appointment is left alone";
    EXPECT_EQ(text(occs[1], "occur", "category"), "OLD");
    EXPECT_EQ(text(occs[2], "occur", "type"), "Q ");
    EXPECT_EQ(text(occs[2], "occur", "text"), "One Renamed");
    EXPECT_EQ(text(occs[2], "occur", "category"), "B");
    auto kws = records(data, "keyword");
    ASSERT_EQ(kws.size(), 1u);
    EXPECT_EQ(text(kws.begin()->second, "keyword", "category"), "B");
    EXPECT_EQ(kws.begin()->second.substr(16, 10), occs[2].substr(2, 10));
    expect_clean(data);
}

// Keywords the user gave a card's occurrence in the product are not the
// loader's: an update moves only the card's own category keyword and
// leaves every other keyword of the occurrence in place.
TEST_F(Cardlin, UpdateKeepsTheOtherKeywordsOfTheCardsOccurrence) {
    load("namekey,fullname,category\nK1,One,a\nK2,Two,b\n");
    {
        std::vector<std::string> extra;
        for (const auto& k : records(data, "keyword")) extra.push_back(k.second);
        ASSERT_EQ(extra.size(), 2u);
        std::string dir = data + "/";
        for (std::string& kw : extra) {
            std::memset(&kw[0], 0, 16);
            std::memcpy(&kw[0], "USERCAT", 7);
            recfile rf;
            rf.name = "keyword";
            rf.dir = dir.c_str();
            rf.mode = "u";
            rf.buffer = reinterpret_cast<unsigned char*>(&kw[0]);
            ASSERT_EQ(reccmd('o', &rf, 0), 0);
            ASSERT_EQ(reccmd('w', &rf, 0), 0);
            reccmd('c', &rf, 0);
        }
    }
    // K1 changes its category, K2 keeps it.
    load("namekey,fullname,category\nK1,One,c\nK2,Two Renamed,b\n");
    std::map<std::string, std::vector<std::string>> by_occurrence;
    for (const auto& k : records(data, "keyword"))
        by_occurrence[k.second.substr(16, 10)].push_back(text(k.second, "keyword", "category"));
    std::map<std::string, std::string> key_of;  // card key -> its occurrence's key
    for (const auto& o : records(data, "occur")) key_of[text(o.second, "occur", "namekey")] = o.second.substr(2, 10);
    std::vector<std::string> k1 = by_occurrence[key_of["K1"]], k2 = by_occurrence[key_of["K2"]];
    std::sort(k1.begin(), k1.end());
    std::sort(k2.begin(), k2.end());
    EXPECT_EQ(k1, (std::vector<std::string>{"C", "USERCAT"}));
    EXPECT_EQ(k2, (std::vector<std::string>{"B", "USERCAT"}));
    expect_clean(data);
}

// A stored card whose occurrence has gone gets a new one (and its keyword)
// when a line updates it.
TEST_F(Cardlin, UpdateOfACardWithoutItsOccurrenceGivesItOne) {
    load("namekey,fullname,category\nK1,One,a\n");
    for (const char* f : {"occur", "keyword"}) {
        ASSERT_EQ(make_empty_data(data.c_str(), f), 0);
        ASSERT_EQ(make_empty_index(data.c_str(), f), 0);
    }
    load("namekey,fullname,category\nK1,One,a\n");
    EXPECT_EQ(records(data, "occur").size(), 1u);
    EXPECT_EQ(records(data, "keyword").size(), 1u);
    expect_cards_in_step(data);
    expect_clean(data);
}

// The stored card is read into the buffer before its company key is looked
// at, so an update keeps the stored company key; the company name is a
// copied field and follows the line.
TEST_F(Cardlin, UpdateKeepsTheStoredCompanyKey) {
    load("namekey,companykey,companyname\nK1,CK1,Acme\n");
    load("namekey,companykey,companyname\nK1,CK2,Other Firm\n");
    EXPECT_EQ(cards_by_key(data, "companykey")["K1"], "CK1");
    EXPECT_EQ(cards_by_key(data, "companyname")["K1"], "Other Firm");
    // A new card takes the line's company key as it stands (no capitals).
    load("namekey,companykey\nK2,ck2\n");
    EXPECT_EQ(cards_by_key(data, "companykey")["K2"], "ck2");
}

TEST_F(Cardlin, OccurrenceFieldsOfANewCard) {
    load("namekey,fullname,category\nN1,Some One,Caf\x82 \xA5o\n", ", NULL NULL n");
    auto occs = records(data, "occur");
    ASSERT_EQ(occs.size(), 1u);
    const std::string& o = occs.begin()->second;
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(num(o, "occur", "date"), 0);
    EXPECT_EQ(num(o, "occur", "serial"), 0) << "run counter starts at 0";
    EXPECT_EQ(text(o, "occur", "text"), "Some One");
    EXPECT_EQ(text(o, "occur", "namekey"), "N1");
    EXPECT_EQ(text(o, "occur", "type"), "Q ");
    EXPECT_EQ(num(o, "occur", "spare62"), -1);
    EXPECT_EQ(o[67], ' ');
    EXPECT_EQ(text(o, "occur", "category"), "CAFE NO") << "code page 437 letters become plain capitals";
    EXPECT_EQ(o[84], ' ');
    EXPECT_EQ(o.substr(85), std::string(9, '\0'));
    auto kws = records(data, "keyword");
    ASSERT_EQ(kws.size(), 1u);
    EXPECT_EQ(kws.begin()->second.substr(16, 10), o.substr(2, 10)) << "keyword carries the occurrence key";
    EXPECT_EQ(text(kws.begin()->second, "keyword", "type"), "Q ");
}

TEST_F(Cardlin, DefaultCategoryAndDelimiter) {
    load("lastname;category\nAaa;\nBbb;own\n", "\\; Default NULL n");
    auto cat = cards_by_key(data, "category");
    EXPECT_EQ(cat["AAA"], "DEFAULT");
    EXPECT_EQ(cat["BBB"], "OWN");
    TempDir again;
    ASSERT_EQ(make_data_dir(again.path.c_str()), 0);
    std::string out;
    ASSERT_EQ(run(tmp.at("in.csv") + " " + again.path + " \\; NULL NULL n", "", &out, tmp.path), 0);
    EXPECT_EQ(cards_by_key(again.path, "category")["AAA"], "") << "NULL: no default";
}

TEST_F(Cardlin, ShortLinesLeaveMissingColumnsEmptyAndQuotedValuesKeepTheirCommas) {
    load("lastname,city,zip\nAaa\n\"Bbb, Jr\",\"Oslo\",\n");
    auto city = cards_by_key(data, "city");
    EXPECT_EQ(city["AAA"], "");
    EXPECT_EQ(city["BBB, JR"], "Oslo");
}

// Mends.

TEST_F(Cardlin, LineLongerThan1022CharactersIsOneRecord) {
    std::string filler(1500, 'x');
    std::string out = load("lastname,notes,city\nLongline," + filler + ",Bergen\nNext,,Oslo\n");
    auto city = cards_by_key(data, "city");
    EXPECT_EQ(city.size(), 2u) << "the tail of the long line is no record of its own";
    EXPECT_EQ(city["LONGLINE"], "Bergen");
    EXPECT_EQ(city["NEXT"], "Oslo");
}

TEST_F(Cardlin, HeaderLongerThan510CharactersIsReadWhole) {
    // Used to be cut at 510 characters, its tail then loaded as a data line.
    std::string header = "x" + std::string(600, 'x') + ",lastname,city";
    std::string out = load(header + "\nskip,Zed,Oslo\n");
    auto city = cards_by_key(data, "city");
    ASSERT_EQ(city.size(), 1u) << out;
    EXPECT_EQ(city["ZED"], "Oslo");
}

TEST_F(Cardlin, ByteOrderMarkBeforeTheHeaderIsDropped) {
    std::string out;
    std::string src = csv("bom.csv", "\xEF\xBB\xBFlastname,firstname\nZed,Amy\n");
    ASSERT_EQ(run(src + " " + data + " , NULL NULL x", nullptr, &out, tmp.path), 0) << out;
    EXPECT_NE(out.find("not used (check spelling):\n     All fields used\n"), std::string::npos) << out;
    EXPECT_EQ(cards_by_key(data, "fullname")["ZED AMY"], "Amy Zed");
}

TEST_F(Cardlin, LoadingTwiceKeepsFilesSoundAndTicketsUnique) {
    const std::string body = "lastname,firstname,category\nSmith,Ann,a\nSmith,Ann,b\nJones,Bo,\n";
    load(body);
    load(body);
    EXPECT_EQ(records(data, "directry").size(), 6u);
    std::map<std::string, int> keys;
    for (const auto& o : records(data, "occur")) keys[o.second.substr(2, 10)]++;
    for (const auto& k : keys) EXPECT_EQ(k.second, 1) << "two occurrences share a key";
    expect_cards_in_step(data);
    expect_clean(data);
}

TEST_F(Cardlin, SampleListLoadsIntoSoundFiles) {
    std::string out;
    ASSERT_EQ(run(std::string(CARDLIN_SAMPLE) + " " + data + " , NULL NULL n", nullptr, &out, tmp.path), 0) << out;
    auto cat = cards_by_key(data, "category");
    // 300 people and 4 companies; the 6 update lines change keyed cards.
    EXPECT_EQ(cat.size(), 304u);
    int moved = 0;
    for (const auto& c : cat) moved += c.second == "MOVED";
    EXPECT_EQ(moved, 6);
    EXPECT_EQ(cards_by_key(data, "department")["K000"], "Sales, North");
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    expect_cards_in_step(data);
    expect_clean(data);
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Another program that keeps a lock of the occurrence index longer than the
// lock-wait limit used to hang the load at its next occurrence write. Now
// the write gives up: its error is printed as any engine error is, the line
// is not written (its card taken back, exit 5), the occurrence and keyword
// files are untouched and every file is sound, and once the holder lets go
// the same line loads.
TEST_F(Cardlin, AnOccurrenceIndexLockHeldTooLongFailsTheWriteWithItsError) {
    const std::string occ = data + "/occur";
    HFILE h = 0;
    uint16_t action = 0;
    ASSERT_EQ(DosOpen((occ + ".i").c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0),
              NO_ERROR);
    FILELOCK root_entry;
    root_entry.lOffset = 0;  // index 0's root-table entry
    root_entry.lRange = 4;
    ASSERT_EQ(DosFileLocks(h, nullptr, &root_entry), NO_ERROR);
    const std::string occ_before = file_bytes(occ), occ_index_before = file_bytes(occ + ".i");
    const std::string kw_before = file_bytes(data + "/keyword");
    std::string out;
    const std::string in = csv("in.csv", "lastname,firstname,category\nSmith,Ann,a\n");
    EXPECT_EQ(qrvtest::run_capture("QRV_LOCK_WAIT_MS=50 " + std::string(CARDLIN_BIN) + " " + in + " " + data +
                                       " , NULL NULL n </dev/null 2>&1",
                                   &out),
              5)
        << out;
    EXPECT_NE(out.find("Occurrence write error: 1028  (SMITH ANN)"), std::string::npos) << out;
    EXPECT_EQ(file_bytes(occ), occ_before);
    EXPECT_EQ(file_bytes(occ + ".i"), occ_index_before);
    EXPECT_EQ(file_bytes(data + "/keyword"), kw_before);
    EXPECT_EQ(records(data, "directry").size(), 0u);
    expect_clean(data);
    DosClose(h);
    load("lastname,firstname,category\nSmith,Ann,a\n");
    EXPECT_EQ(records(data, "directry").size(), 1u);
    EXPECT_EQ(records(data, "occur").size(), 1u);
    expect_cards_in_step(data);
    expect_clean(data);
}

// --exclusive caches the three files: the same loads (new cards, then the
// same list again, which updates them) leave the same bytes as without it,
// the lock file's ticket counters and open counts included.
TEST_F(Cardlin, ExclusiveLoadsLeaveTheSameBytesAsSharedOnes) {
    TempDir other;
    ASSERT_EQ(make_data_dir(other.path.c_str()), 0);
    const std::string sample = std::string(CARDLIN_SAMPLE);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        std::string out;
        ASSERT_EQ(run(sample + " " + data + " , NULL NULL n", nullptr, &out, tmp.path), 0) << out;
        ASSERT_EQ(run("--exclusive " + sample + " " + other.path + " , NULL NULL n", nullptr, &out, tmp.path), 0)
            << out;
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
        for (const char* f : {"directry", "directry.i", "occur", "occur.i", "keyword", "keyword.i", "QUORVEN.LOK"}) {
            std::string shared = file_bytes(data + "/" + f), cached = file_bytes(other.path + "/" + f);
            EXPECT_FALSE(shared.empty()) << f;
            EXPECT_TRUE(shared == cached) << f << " differs";
        }
    }
    expect_clean(other.path);
}

// --exclusive remembers which candidates of a base key are cards, so that
// a name met again skips the look-ups of the taken ones. It must pick the
// keys the look-ups pick: chains of repeated names (the "0"s, then the
// tenth character counting up, and a chain used up), a namekey that is a
// candidate of another name's chain, and a second load that meets the first
// one's cards.
TEST_F(Cardlin, ExclusiveLoadsPickTheKeysSharedOnesPickWhereNamesRepeat) {
    std::string repeated = "namekey,lastname,firstname,category\n";
    for (int i = 0; i < 14; i++) repeated += ",Smith,Jo,client\n";
    repeated += "SMITH JO0,,,moved\nSMITH JO00X,Smith,Jo,new\n,Smith,Jo,client\n";
    std::string used_up = "lastname\n";
    for (int i = 0; i < 211; i++) used_up += "Abcdefghij\n";
    std::string long_names = "lastname,firstname\n";
    for (int i = 0; i < 30; i++) long_names += "Abcdefgh,Ij\nAbcdefgh,Ik\n";
    const struct {
        const char* what;
        std::string body;
        int exit;
    } cases[] = {
        {"repeated names", repeated, 0},
        {"a chain used up", used_up, CARDLIN_NOT_ALL_WRITTEN},
        {"ten-character keys", long_names, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared_dir, alone_dir;
        ASSERT_EQ(make_data_dir(shared_dir.path.c_str()), 0);
        ASSERT_EQ(make_data_dir(alone_dir.path.c_str()), 0);
        const std::string list = csv("keys.csv", c.body);
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass);
            std::string shared_out, alone_out;
            ASSERT_EQ(run(list + " " + shared_dir.path + " , NULL NULL n", nullptr, &shared_out, tmp.path), c.exit);
            ASSERT_EQ(run("--exclusive " + list + " " + alone_dir.path + " , NULL NULL n", nullptr, &alone_out, tmp.path),
                      c.exit);
            auto without = [](std::string out, const std::string& dir) {
                for (size_t at; (at = out.find(dir)) != std::string::npos;) out.replace(at, dir.size(), "DIR");
                return out;
            };
            EXPECT_EQ(without(alone_out, alone_dir.path), without(shared_out, shared_dir.path));
            for (const char* f : {"directry", "directry.i", "occur", "occur.i", "keyword", "keyword.i", "QUORVEN.LOK"})
                EXPECT_TRUE(file_bytes(shared_dir.path + "/" + f) == file_bytes(alone_dir.path + "/" + f)) << f;
        }
        expect_clean(alone_dir.path);
    }
}

TEST_F(Cardlin, ArbitraryBytesLoadWithoutCrashAndLeaveSoundFiles) {
    // Quotes, delimiters, line ends, NULs and code-page bytes in any order.
    const char alphabet[] = {'"', ',', ',', '\n', '\r', '\0', ' ', 'a', 'B', 'z', '0', '\x82', '\xA5', '\xEF', '\xFF'};
    uint32_t seed = 12345;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 16) & 0x7fff; };
    for (int round = 0; round < 8; round++) {
        std::string body = "lastname,firstname,category,namekey,companyname,city\n";
        int n = 200 + static_cast<int>(next() % 2000);
        for (int i = 0; i < n; i++) body += alphabet[next() % sizeof alphabet];
        std::string out;
        // Lines of the noise that give no key are not written: exit 5.
        int rc = run(csv("rnd.csv", body) + " " + data + " , NULL NULL n", nullptr, &out, tmp.path);
        EXPECT_TRUE(rc == 0 || rc == CARDLIN_NOT_ALL_WRITTEN) << "round " << round << ": exit " << rc;
    }
    expect_cards_in_step(data);
    expect_clean(data);
}

}  // namespace
