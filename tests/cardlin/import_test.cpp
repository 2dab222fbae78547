// cardlin on the lists people export from address books and spreadsheets:
// the export fixture with every quirk (byte-order mark, CR LF, doubled
// quotes, a quoted line break, UTF-8 and Latin-1 names, values too long for
// their field, an extra column, blank lines, a line without a key) read back
// with qrvdump; the summary and its exit codes, the preview, the reject
// file, loading twice with and without --match-name, and the options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cardlin/cardlin.h"
#include "platform/os2.h"
#include "qrv_version.h"
#include "tests/support/support.h"
#include "tools/qrvcheck/check.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

using qrvtest::TempDir;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the program with standard input closed; standard output into *out,
// standard error into *err.
int run(const std::string& args, std::string* out, std::string* err, const std::string& scratch) {
    int code = qrvtest::run_capture(std::string(CARDLIN_BIN) + " " + args + " <&- 2>" + scratch + "/stderr.txt", out);
    *err = slurp(scratch + "/stderr.txt");
    return code;
}

// Every line of out after the last carriage return of the progress line.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    size_t start = 0;
    while (start < s.size()) {
        size_t e = s.find('\n', start);
        if (e == std::string::npos) e = s.size();
        std::string line = s.substr(start, e - start);
        size_t cr = line.rfind('\r');
        v.push_back(cr == std::string::npos ? line : line.substr(cr + 1));
        start = e + 1;
    }
    return v;
}

// The lines from "Lines read:" (or the dry-run line) to the end.
std::vector<std::string> summary_of(const std::string& out) {
    std::vector<std::string> all = lines_of(out);
    for (size_t i = 0; i < all.size(); i++)
        if (all[i].rfind("Lines read: ", 0) == 0 || all[i].rfind("Dry run:", 0) == 0)
            return std::vector<std::string>(all.begin() + static_cast<long>(i), all.end());
    return {};
}

// Active records of a data file as raw user-data bytes, in slot order.
std::vector<std::string> records(const std::string& dir, const char* name) {
    const qrv_file_def* f = qrv_schema_find(name);
    const size_t slot = static_cast<size_t>(f->record_bytes) + 1;
    std::string bytes = slurp(dir + "/" + name);
    std::vector<std::string> out;
    const bool header_slot = (f->flags & 1) != 0;
    for (size_t s = header_slot ? 1 : 0; (s + 1) * slot <= bytes.size(); s++)
        if (bytes[s * slot] == 'a') out.push_back(bytes.substr(s * slot + 1, slot - 1));
    return out;
}

std::string text(const std::string& rec, const char* file, const char* field) {
    const qrv_field_def* d = qrv_schema_field(qrv_schema_find(file), field);
    std::string v = rec.substr(static_cast<size_t>(d->offset), static_cast<size_t>(d->elem_len));
    return v.substr(0, v.find('\0'));
}

std::map<std::string, std::string> cards_by_key(const std::string& dir, const char* field) {
    std::map<std::string, std::string> out;
    for (const auto& r : records(dir, "directry")) out[text(r, "directry", "namekey")] = text(r, "directry", field);
    return out;
}

void expect_clean(const std::string& dir) {
    for (const char* f : {"directry", "occur", "keyword"}) {
        std::vector<std::string> findings;
        EXPECT_EQ(qrv_check((dir + "/" + f).c_str(), &findings), 0) << f;
        for (const auto& s : findings) ADD_FAILURE() << f << ": " << s;
    }
}

struct file_counts {
    size_t cards, occurrences, keywords;
    bool operator==(const file_counts& o) const {
        return cards == o.cards && occurrences == o.occurrences && keywords == o.keywords;
    }
};
file_counts counts_of(const std::string& dir) {
    return {records(dir, "directry").size(), records(dir, "occur").size(), records(dir, "keyword").size()};
}

// Every file of a directory, by name, byte for byte.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = slurp(e.path().string());
    return out;
}

void expect_lines_in(const std::vector<std::string>& have, const std::vector<std::string>& want, const std::string& out) {
    for (const auto& w : want)
        EXPECT_NE(std::find(have.begin(), have.end(), w), have.end()) << "missing: " << w << "\n" << out;
}

class Import : public ::testing::Test {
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
    int cardlin(const std::string& args, std::string* out, std::string* err = nullptr) {
        std::string ignored;
        return run(args, out, err ? err : &ignored, tmp.path);
    }
    // --raw: the expected cards hold the stored code-page bytes as \xNN.
    std::string dump_cards() {
        std::string out;
        EXPECT_EQ(qrvtest::run_capture(std::string(QRVDUMP_BIN) + " --records --raw " + data + "/directry", &out), 0);
        return out.substr(out.find('\n') + 1);  // without the "file <path>" line
    }
};

const char kExportSummary[] = R"(Lines read: 11
Records read: 10
New cards: 7
Updated cards: 0 (by namekey 0, by full name and company 0)
Blank lines skipped: 2
Lines not written: 1
     no order key: 1 (line 10)
Values cut to their field's length: 5
     address1 (25 characters): 1 (line 7)
     fullname (25 characters): 1 (line 8)
     companyname (25 characters): 1 (line 8)
     city (20 characters): 1 (line 8)
     title (25 characters): 1 (line 8)
Characters replaced by "?" (no code page 437 form): 0
Characters written in a plain form (no code page 437 form): 3 in 1 (line 3)
Read as UTF-8 (--encoding auto)
Lines not in UTF-8, read as Latin-1: 1 (line 7)
Lines with more columns than the header: 1 (line 9)
)";

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST_F(Import, ExportWithEveryQuirkLoadsToTheExpectedCards) {
    std::string out;
    // One line of the export gives no key: it is not written, and the exit
    // code says so.
    ASSERT_EQ(cardlin("--encoding auto --csv " + std::string(CARDLIN_EXPORT) + " " + data + " , NULL NULL n", &out),
              CARDLIN_NOT_ALL_WRITTEN)
        << out;
    EXPECT_EQ(dump_cards(), "records\n" + slurp(CARDLIN_EXPORT_CARDS));
    std::vector<std::string> summary = summary_of(out);
    EXPECT_EQ(joined(summary), kExportSummary) << out;
    size_t blocks = 0;
    for (size_t at = 0; (at = out.find("Unable to determine Order Key", at)) != std::string::npos; at++) blocks++;
    EXPECT_EQ(blocks, 1u) << "only for the line of empty fields: the blank lines are skipped in silence";
    expect_clean(data);
    const file_counts first = counts_of(data);
    EXPECT_EQ(first.cards, 7u);
    EXPECT_EQ(first.occurrences, 7u);
    EXPECT_EQ(first.keywords, 7u);

    // Loading it again with --match-name updates every card it made.
    ASSERT_EQ(cardlin("--csv --match-name " + std::string(CARDLIN_EXPORT) + " " + data + " , NULL NULL n", &out),
              CARDLIN_NOT_ALL_WRITTEN);
    EXPECT_EQ(counts_of(data), first);
    expect_lines_in(summary_of(out), {"New cards: 0", "Updated cards: 7 (by namekey 0, by full name and company 7)"},
                    out);
    EXPECT_EQ(dump_cards(), "records\n" + slurp(CARDLIN_EXPORT_CARDS)) << "same values, same keys";
    expect_clean(data);

    // Without it the preview tells how many would be made twice.
    auto before = snapshot(data);
    ASSERT_EQ(cardlin("--dry-run --csv " + std::string(CARDLIN_EXPORT) + " " + data + " , NULL NULL n", &out),
              CARDLIN_NOT_ALL_WRITTEN);
    EXPECT_EQ(snapshot(data), before) << "a dry run changes no byte";
    expect_lines_in(summary_of(out),
                    {"Dry run: nothing was written; a load would give these counts.", "New cards: 7",
                     "New cards with the full name and company of an existing card (--match-name updates them): "
                     "7 (lines 2, 3, 4, 7, 8, 9, 11)"},
                    out);
}

// Without --csv the loader's own rules stay: a doubled quote stays doubled
// and a quoted line break makes a second, bogus card, which is now reported.
TEST_F(Import, ExportWithoutCsvKeepsTheOldRulesAndReportsTheOpenQuote) {
    std::string out;
    ASSERT_EQ(cardlin(std::string(CARDLIN_EXPORT) + " " + data + " , NULL NULL n", &out), CARDLIN_NOT_ALL_WRITTEN) << out;
    auto company = cards_by_key(data, "companyname");
    EXPECT_EQ(company["TAYLOR JUR"], "Quill \"\"The Pen\"\" Shop");
    EXPECT_EQ(cards_by_key(data, "address1")["TAYLOR JUR"], "1 Long Road") << "cut at the line end";
    EXPECT_EQ(cards_by_key(data, "fullname")["FLAT 2\""], "Flat 2\"");
    expect_lines_in(summary_of(out),
                    {"Lines read: 11", "New cards: 8",
                     "Quoted fields not closed on their line (continues on the next line? use --csv): 1 (line 4)"},
                    out);
    EXPECT_EQ(cards_by_key(data, "fullname")["MULLER JUR"], "J\x81rgen M\x81ller") << "decoded all the same";
    expect_clean(data);
}

// A spreadsheet saved as CSV on Windows is in Windows-1252; under auto it
// was once read as code page 437 ("J\xFCrgen" stored as "J\xFCrgen", which
// the product shows as "Jⁿrgen") without a word.  auto now weighs the bytes
// and says in the summary what it chose.
TEST_F(Import, EncodingsStoreCodePage437AndKeysFromIt) {
    const std::string utf8 = "Read as UTF-8 (--encoding auto)";
    const std::string cp437 = "Read as code page 437 (--encoding auto)";
    const std::string cp1252 = "Read as Windows-1252 (--encoding auto)";
    const struct {
        std::string option;
        std::string body;      // one data line after "lastname,firstname"
        std::string namekey;   // of the card made
        std::string fullname;
        std::string replaced;  // the summary's count of replaced characters
        std::string chose;     // the summary's line on what auto chose; "" none
        std::string plain = "";  // the summary's count of characters in a plain form; "" no such line
    } rows[] = {
        {"", "M\xC3\xBCller,J\xC3\xBCrgen", "MULLER JUR", "J\x81rgen M\x81ller", "0", utf8},
        {"", "M\x81ller,J\x81rgen", "MULLER JUR", "J\x81rgen M\x81ller", "0", cp437},  // code page 437 as before
        {"", "K\x94nig,J\x84ger", "KONIG JAGE", "J\x84ger K\x94nig", "0", cp437},
        {"", "M\xFCller,J\xFCrgen", "MULLER JUR", "J\x81rgen M\x81ller", "0", cp1252},
        {"", "O\x92" "Brien,Se\xE1n", "O'BRIEN SE", "Se\xA0n O'Brien", "0", cp1252, "1 in 1 (line 2)"},
        {"", "Smith,Ann", "SMITH ANN", "Ann Smith", "0", ""},  // plain ASCII: nothing to choose
        {"--encoding latin-1", "M\xFCller,J\xFCrgen", "MULLER JUR", "J\x81rgen M\x81ller", "0", ""},
        {"--encoding cp1252", "Euro \x80,x", "EURO EUR X", "x Euro EUR", "0", "", "1 in 1 (line 2)"},
        {"--encoding windows-1252", "D\xFCrr,Ann", "DURR ANN", "Ann D\x81rr", "0", ""},
        {"--encoding utf-8", "M\xFCller,Ann", "M?LLER ANN", "Ann M?ller", "1 in 1 (line 2)", ""},
        {"--encoding cp437", "M\xC3\xBCller,Ann", "M\xC3\xBCLLER AN", "Ann M\xC3\xBCller", "0", ""},
        {"", "Taylor,J\xC3\xBCri", "TAYLOR JUR", "J\x81ri Taylor", "0", utf8},  // was cut inside a character
        // A letter code page 437 lacks is written in its plain form where it
        // has one (it was "?", also in the key: "?STERGAARD"), and counted.
        {"", "\xC3\x98stergaard,Ole", "OSTERGAARD", "Ole Ostergaard", "0", utf8, "1 in 1 (line 2)"},
        {"", "\xC5\x81\xC3\xB3" "d\xC5\xBA,Ann", "LODZ ANN", "Ann L\xA2" "dz", "0", utf8, "2 in 1 (line 2)"},
        {"--encoding=UTF8", "Euro \xE2\x82\xAC,x", "EURO EUR X", "x Euro EUR", "0", "", "1 in 1 (line 2)"},
        {"", "Han \xE4\xB8\xAD,x", "HAN ? X", "x Han ?", "1 in 1 (line 2)", utf8},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        std::string out;
        ASSERT_EQ(cardlin(r.option + " " + csv("e.csv", "lastname,firstname\n" + r.body + "\n") + " " + data +
                              " , NULL NULL n",
                          &out),
                  0)
            << r.option << " " << r.body;
        auto full = cards_by_key(data, "fullname");
        ASSERT_EQ(full.size(), 1u) << r.body;
        EXPECT_EQ(full.begin()->first, r.namekey) << r.body;
        EXPECT_EQ(full.begin()->second, r.fullname) << r.body;
        std::vector<std::string> summary = summary_of(out);
        expect_lines_in(summary, {"Characters replaced by \"?\" (no code page 437 form): " + r.replaced}, out);
        bool said = false;
        for (const std::string& line : summary) said |= line.compare(0, 8, "Read as ") == 0 && line.find("(--encoding auto)") != std::string::npos;
        if (r.chose.empty())
            EXPECT_FALSE(said) << r.option << " " << r.body << "\n" << out;
        else
            expect_lines_in(summary, {r.chose}, out);
        const std::string plain_line = "Characters written in a plain form (no code page 437 form): ";
        if (r.plain.empty())
            EXPECT_EQ(out.find(plain_line), std::string::npos) << r.body << "\n" << out;
        else
            expect_lines_in(summary, {plain_line + r.plain}, out);
    }
}

// A spreadsheet's "Unicode text" is UTF-16 with a byte-order mark; read a
// byte at a time it once loaded no card with exit code 0.
TEST_F(Import, Utf16SourceIsRefusedWithItsEncodingNamed) {
    const std::string text = "lastname,firstname\nSmith,Ann\n";
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (char c : text) {
        le += c;
        le += '\0';
        be += '\0';
        be += c;
    }
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {{"UTF-16LE", le}, {"UTF-16BE", be}};
    for (const auto& r : rows) {
        std::string out, err;
        EXPECT_EQ(cardlin(csv("u.txt", r.bytes) + " " + data + " , NULL NULL n", &out, &err), 4) << r.name << out;
        EXPECT_NE(err.find("u.txt is " + std::string(r.name) + " text"), std::string::npos) << err;
        EXPECT_NE(out.find("Unable to open input file"), std::string::npos) << out;
        EXPECT_TRUE(cards_by_key(data, "fullname").empty()) << r.name;
    }
}

// A line that starts with a NUL byte was skipped as blank (without --csv)
// or made a card whose key began with NUL, an empty key (with --csv), both
// with exit code 0.  It is not loaded, counted and rejected.
TEST_F(Import, LineWithANulByteIsNotLoadedButSaid) {
    const std::string body = std::string("lastname,firstname\n") + '\0' + "Smith,Ann\nJones,Bob\n";
    for (const char* option : {"", "--csv"}) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        std::string out;
        EXPECT_EQ(cardlin(std::string(option) + " --reject " + tmp.at("rej.csv") + " " + csv("n.csv", body) + " " +
                              data + " , NULL NULL n",
                          &out),
                  CARDLIN_NOT_ALL_WRITTEN)
            << option << out;
        auto cards = cards_by_key(data, "fullname");
        ASSERT_EQ(cards.size(), 1u) << option << out;
        EXPECT_EQ(cards.begin()->first, "JONES BOB") << option;
        expect_lines_in(summary_of(out), {"Lines not written: 1", "     a NUL byte at its start (--csv: in it): 1 (line 2)"},
                        out);
        EXPECT_EQ(slurp(tmp.at("rej.csv")), std::string("lastname,firstname\n") + '\0' + "Smith,Ann\n") << option;
    }
}

// An export with its own header row, loaded with a HEADER file that renames
// its columns: the header row itself became a card ("First Name Last Name").
TEST_F(Import, HeaderRowIsNeverACard) {
    const std::string header = csv("hdr.txt", "firstname,lastname\n");
    const std::string exported = csv("x.csv", "First Name,Last Name\nAnn,Smith\nBob,Jones\n");
    const std::string joined = csv("j.csv", "firstname,lastname\nAnn,Smith\n FIRSTNAME,LastName\nBob,Jones\n");
    const struct {
        std::string args;
        int code;
        std::vector<std::string> cards;  // full names
        std::vector<std::string> says;
    } rows[] = {
        {"--skip-header-row " + exported + " " + data + " , NULL " + header + " n", 0, {"Ann Smith", "Bob Jones"},
         {"The source's own header row skipped (--skip-header-row): line 1"}},
        {exported + " " + data + " , NULL " + header + " n", 0, {"Ann Smith", "Bob Jones", "First Name Last Name"}, {}},
        {joined + " " + data + " , NULL NULL n", 0, {"Ann Smith", "Bob Jones"},
         {"Lines equal to the header skipped: 1 (line 3)"}},
        {"--skip-header-row " + exported + " " + data + " , NULL NULL n", CARDLIN_USAGE, {}, {}},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        std::string out;
        EXPECT_EQ(cardlin(r.args, &out), r.code) << r.args << out;
        std::vector<std::string> names;
        for (const auto& kv : cards_by_key(data, "fullname")) names.push_back(kv.second);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, r.cards) << r.args << out;
        expect_lines_in(summary_of(out), r.says, out);
    }
}

// One quote left open: with --csv it takes every line after it, which the
// summary once counted as one line not written (line 7) while 16 were; without
// --csv a quoted two-line address made its second line a card ("80331
// M\xFCnchen") with exit code 0.
TEST_F(Import, AnOpenQuoteSaysWhatItTook) {
    std::string body = "lastname,firstname,address1\n";
    for (int i = 2; i <= 22; i++)
        body += "Name" + std::to_string(i) + ",Ann," + (i == 7 ? "\"Main St 1" : "x") + "\n";
    std::string out;
    EXPECT_EQ(cardlin("--csv " + csv("open.csv", body) + " " + data + " , NULL NULL n", &out), CARDLIN_NOT_ALL_WRITTEN)
        << out;
    EXPECT_EQ(cards_by_key(data, "fullname").size(), 5u) << out;
    expect_lines_in(summary_of(out),
                    {"Lines not written: 16",
                     "     quoted field not closed by the end of the input: 1 (line 7); it ran to line 22 and took 16 lines"},
                    out);

    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    const std::string address = "lastname,firstname,address1\nM\xC3\xBCller,Ann,\"Hauptstr. 5\n80331 M\xC3\xBCnchen\"\n";
    EXPECT_EQ(cardlin(csv("addr.csv", address) + " " + data + " , NULL NULL n", &out), CARDLIN_NOT_ALL_WRITTEN) << out;
    expect_lines_in(summary_of(out),
                    {"Quoted fields not closed on their line (continues on the next line? use --csv): 1 (line 2)"}, out);
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    EXPECT_EQ(cardlin("--csv " + csv("addr.csv", address) + " " + data + " , NULL NULL n", &out), 0) << out;
    EXPECT_EQ(cards_by_key(data, "address1")["MULLER ANN"], "Hauptstr. 5 80331 M\x81nchen");
}

// The progress line wrote the stored code page 437 bytes to a UTF-8
// terminal ("J\xEF\xBF\xBDrgen"); it is shown in the terminal's character set
// now, while a pipe or a log keeps the stored bytes.
TEST_F(Import, ProgressLineIsInTheTerminalsCharacterSet) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
    const std::string src = csv("p.csv", "lastname,firstname\nM\xC3\xBCller,J\xC3\xBCrgen\n");
    const std::string cmd = std::string(CARDLIN_BIN) + " " + src + " " + data + " , NULL NULL n";
    std::string on_terminal, in_pipe;
    ASSERT_EQ(qrvtest::run_capture("LANG=C.UTF-8 LC_ALL=C.UTF-8 script -qec '" + cmd + "' /dev/null </dev/null", &on_terminal), 0)
        << on_terminal;
    EXPECT_NE(on_terminal.find("PROCESSING: J\xC3\xBCrgen M\xC3\xBCller"), std::string::npos) << on_terminal;
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    ASSERT_EQ(qrvtest::run_capture("LANG=C.UTF-8 LC_ALL=C.UTF-8 " + cmd + " </dev/null", &in_pipe), 0) << in_pipe;
    EXPECT_NE(in_pipe.find("PROCESSING: J\x81rgen M\x81ller"), std::string::npos) << in_pipe;
}

// A tab delimiter had to be typed as a tab itself; "\t" and "tab" gave a
// backslash or a "t" as the delimiter, so the header matched nothing.
TEST_F(Import, TabDelimiterCanBeSpelledOut) {
    for (const char* delim : {"'\t'", "'\\t'", "tab", "TAB"}) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        std::string out;
        EXPECT_EQ(cardlin(csv("t.txt", "lastname\tfirstname\nSmith\tAnn\n") + " " + data + " " + delim + " NULL NULL n",
                          &out),
                  0)
            << delim << out;
        auto cards = cards_by_key(data, "fullname");
        ASSERT_EQ(cards.size(), 1u) << delim << out;
        EXPECT_EQ(cards.begin()->second, "Ann Smith") << delim;
    }
    EXPECT_EQ(delimiter_of("t"), 't');
    EXPECT_EQ(delimiter_of("tabs"), 't');
    EXPECT_EQ(delimiter_of(";"), ';');
}

// vCards as phones and address books export them (2.1 with quoted-printable
// UTF-8 and a photo, 3.0 with grouped properties, 4.0 with a tel: URI and a
// company's card, one card with nothing to key) load through the same load:
// the same keys, summary, reject file and exit codes as a delimited list.
TEST_F(Import, VcardsFromAPhoneLoadAsCards) {
    const struct { const char* key; const char* field; std::string value; } want[] = {
        {"MULLER JUR", "fullname", "J\x81rgen M\x81ller"},
        {"MULLER JUR", "companyname", "B\x84" "ckerei M\x81ller"},
        {"MULLER JUR", "department", "Verkauf"},
        {"MULLER JUR", "address1", "Hauptstra\xE1" "e 5"},
        {"MULLER JUR", "address2", "Hinterhaus"},
        {"MULLER JUR", "city", "M\x81nchen"},
        {"MULLER JUR", "zip", "80331"},
        {"MULLER JUR", "businessphone", "+49 89 555 0101"},
        {"MULLER JUR", "businessext", "12"},
        {"MULLER JUR", "homephone", "+49 170 1234567"},  // the cell phone, as there is no home one
        {"O'BRIEN SE", "fullname", "Se\xA0n O'Brien"},
        {"O'BRIEN SE", "companyname", "Quill, Ink & Co"},
        {"O'BRIEN SE", "title", "Editor"},
        {"O'BRIEN SE", "address2", "Flat 2"},
        {"O'BRIEN SE", "businessext", "7"},
        {"O'BRIEN SE", "homephone", "555-2222"},
        {"O'BRIEN SE", "category", "PRESS"},
        {"OSTERGAARD", "fullname", ""},  // a company's card
        {"OSTERGAARD", "companyname", "Ostergaard & Son"},
        {"OSTERGAARD", "businessphone", "+45-3333-1234"},
        {"OSTERGAARD", "businessext", "55"},
        {"LUND LARS", "homephone", "+47 555 3484"},
        {"LUND LARS", "category", "FRIEND"},
    };
    const std::string card_without_key = "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:nobody@example.com\r\nEND:VCARD\r\n";
    for (const char* option : {"", "--format vcard --dry-run ", "--format vcard "}) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        std::string out;
        const std::string reject = tmp.at("rej.vcf");
        EXPECT_EQ(cardlin(std::string(option) + "--quiet --reject " + reject + " " + CARDLIN_PHONE_VCF + " " + data +
                              " , NULL NULL n",
                          &out),
                  CARDLIN_NOT_ALL_WRITTEN)
            << option << out;
        expect_lines_in(summary_of(out),
                        {"Lines read: 48", "Records read: 5", "New cards: 4", "Lines not written: 1",
                         "     no order key: 1 (line 45)",
                         "Characters written in a plain form (no code page 437 form): 5 in 1 (line 30)"},
                        out);
        EXPECT_EQ(slurp(reject), card_without_key) << option;
        if (std::string(option).find("--dry-run") != std::string::npos) {
            EXPECT_TRUE(cards_by_key(data, "fullname").empty()) << "a dry run wrote";
            continue;
        }
        for (const auto& w : want) EXPECT_EQ(cards_by_key(data, w.field)[w.key], w.value) << w.key << " " << w.field;
        EXPECT_EQ(cards_by_key(data, "fullname").size(), 4u);
        expect_clean(data);
    }
    // The same cards again: new ones under variant keys that the summary
    // points at, or with --match-name the cards of the same names updated.
    std::string out;
    cardlin(std::string("--quiet ") + CARDLIN_PHONE_VCF + " " + data + " , NULL NULL n", &out);
    expect_lines_in(summary_of(out), {"New cards: 4"}, out);
    ASSERT_EQ(make_data_dir(data.c_str()), 0);
    cardlin(std::string("--quiet ") + CARDLIN_PHONE_VCF + " " + data + " , NULL NULL n", &out);
    cardlin(std::string("--quiet --match-name ") + CARDLIN_PHONE_VCF + " " + data + " , NULL NULL n", &out);
    expect_lines_in(summary_of(out), {"New cards: 0", "Updated cards: 4 (by namekey 0, by full name and company 4)"}, out);
    EXPECT_EQ(cards_by_key(data, "fullname").size(), 4u);
}

// Cards exported as vCards (either version) and loaded into an empty
// directory are the same cards, byte for byte, with their occurrences and
// keywords.
TEST_F(Import, CardsComeBackFromTheirVcardExportUnchanged) {
    std::string out;
    cardlin(std::string("--quiet --csv ") + CARDLIN_EXPORT + " " + data + " , NULL NULL n", &out);
    const std::vector<std::string> cards = records(data, "directry");
    ASSERT_EQ(cards.size(), 7u) << out;
    const file_counts before = counts_of(data);
    for (const char* version : {"", "--vcard3 "}) {
        const std::string vcf = tmp.at("cards.vcf");
        ASSERT_EQ(qrvtest::run_capture(std::string(QRVDUMP_BIN) + " --format vcard " + version + data + "/directry >" + vcf +
                                           " 2>/dev/null",
                                       &out),
                  0);
        const std::string again = tmp.at("again");
        ASSERT_EQ(make_data_dir(again.c_str()), 0);
        EXPECT_EQ(cardlin("--quiet " + vcf + " " + again + " , NULL NULL n", &out), 0) << version << out;
        EXPECT_EQ(records(again, "directry"), cards) << version;
        EXPECT_TRUE(counts_of(again) == before) << version;
        expect_clean(again);
    }
}

// Regression: a CSV whose lines end in a carriage return alone loaded no
// card and said nothing, with exit code 0.
TEST_F(Import, SourceWithCarriageReturnLineEndsIsReportedNotLoadedOrTakenForSuccess) {
    std::string src = csv("mac.csv", "lastname,city\rAaaa,Oslo\rBbbb,Rome\r");
    std::string hdr = csv("hdr.txt", "lastname,city\n");
    std::string data_only = csv("mac2.csv", "Aaaa,Oslo\rBbbb,Rome\rCccc,Pisa\r");
    const struct { std::string args; int code; long lines; size_t cards; } rows[] = {
        {src + " " + data + " , NULL NULL n", CARDLIN_NOT_ALL_WRITTEN, 2, 0},
        {data_only + " " + data + " , NULL " + hdr + " n", CARDLIN_NOT_ALL_WRITTEN, 3, 0},
        {"--csv " + src + " " + data + " , NULL NULL n", 0, 0, 2},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        std::string out;
        EXPECT_EQ(cardlin(r.args, &out), r.code) << r.args << "\n" << out;
        EXPECT_EQ(records(data, "directry").size(), r.cards) << r.args;
        std::vector<std::string> summary = summary_of(out);
        if (r.lines == 0) {
            EXPECT_EQ(out.find("carriage return alone"), std::string::npos) << out;
            expect_lines_in(summary, {"Lines not written: 0"}, out);
            continue;
        }
        std::string source = r.args.substr(0, r.args.find(' '));
        EXPECT_NE(out.find("Lines of " + source + " end in a carriage return alone: " + std::to_string(r.lines) +
                           " lines not loaded (--csv reads them) \n"),
                  std::string::npos)
            << out;
        expect_lines_in(summary,
                        {"Lines read: " + std::to_string(r.lines), "Lines not written: " + std::to_string(r.lines),
                         "     lines ending in a carriage return alone (--csv reads them): " + std::to_string(r.lines)},
                        out);
    }
}

// A load that left lines out used to exit 0 unless --strict was given.
TEST_F(Import, ExitCodeAndTheLinesBehindIt) {
    std::string no_key = csv("k.csv", "lastname,city\nAaaa,Oslo\n,Rome\nBbbb,Pisa\n,Bonn\n");
    std::string fine = csv("f.csv", "lastname,city\nAaaa,Oslo\n\n");
    const struct { std::string args; int code; std::string not_written; } rows[] = {
        {no_key, CARDLIN_NOT_ALL_WRITTEN, "Lines not written: 2"},
        {"--strict " + no_key, CARDLIN_NOT_ALL_WRITTEN, "Lines not written: 2"},  // still accepted
        {fine, 0, "Lines not written: 0"},  // a blank line is no line to write
    };
    for (const auto& r : rows) {
        ASSERT_EQ(make_data_dir(data.c_str()), 0);
        std::string out;
        EXPECT_EQ(cardlin(r.args + " " + data + " , NULL NULL n", &out), r.code) << r.args;
        expect_lines_in(summary_of(out), {r.not_written}, out);
    }
    std::string out;
    cardlin("--strict " + no_key + " " + data + " , NULL NULL n", &out);
    expect_lines_in(summary_of(out), {"     no order key: 2 (lines 3, 5)"}, out);
}

TEST_F(Import, RejectFileHoldsTheHeaderAndEveryLineNotWrittenUnchanged) {
    const std::string header = "lastname,city,zip\r\n";
    const std::string bad1 = ",Oslo,\xE9\r\n";                 // no key; Latin-1 byte kept as it was
    const std::string bad2 = ",\"Two\r\nlines\",1\r\n";         // a record of two lines
    std::string src = csv("r.csv", header + "Aaaa,Rome,1\r\n" + bad1 + "Bbbb,Pisa,2\r\n" + bad2);
    std::string reject = tmp.at("rejected.csv");
    std::string out, err;
    ASSERT_EQ(cardlin("--csv --reject " + reject + " " + src + " " + data + " , NULL NULL n", &out, &err),
              CARDLIN_NOT_ALL_WRITTEN)
        << err;
    EXPECT_EQ(slurp(reject), header + bad1 + bad2);
    EXPECT_EQ(records(data, "directry").size(), 2u);

    // Mended, the reject file loads as it stands.
    std::string mended = slurp(reject);
    mended.replace(mended.find(",Oslo"), 5, "Cccc,Oslo");
    mended.replace(mended.find(",\"Two"), 5, "Dddd,\"Two");
    write_file(reject, mended);
    std::string again = tmp.at("again.csv");
    ASSERT_EQ(cardlin("--csv --strict --reject " + again + " " + reject + " " + data + " , NULL NULL n", &out), 0) << out;
    EXPECT_EQ(slurp(again), header) << "nothing rejected: the header alone";
    EXPECT_EQ(cards_by_key(data, "city")["DDDD"], "Two lines");
    EXPECT_EQ(records(data, "directry").size(), 4u);

    // With a header file the reject file holds data lines only, for the
    // same header file.
    std::string hdr = csv("h.txt", "lastname,city\n");
    std::string data_only = csv("d.csv", ",nobody\nEeee,Bonn\n");
    ASSERT_EQ(cardlin("--reject " + reject + " " + data_only + " " + data + " , NULL " + hdr + " n", &out),
              CARDLIN_NOT_ALL_WRITTEN);
    EXPECT_EQ(slurp(reject), ",nobody\n");
}

TEST_F(Import, RejectFileThatCannotBeMadeStopsBeforeAnyLine) {
    std::string src = csv("s.csv", "lastname\nAaaa\n");
    std::string out, err;
    EXPECT_EQ(cardlin("--reject " + tmp.at("no/such/dir/r.csv") + " " + src + " " + data + " , NULL NULL n", &out, &err),
              CARDLIN_REJECT_FILE);
    EXPECT_EQ(err.rfind("cardlin: cannot create " + tmp.at("no/such/dir/r.csv") + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(records(data, "directry").empty());
}

// The preview keys each line against the directory and against the lines
// before it, as the load does: its counts are the load's.
TEST_F(Import, DryRunCountsWhatTheLoadThenDoesAndWritesNothing) {
    std::string src = csv("p.csv",
                          "namekey,lastname,firstname,city\n"
                          "K1,Smith,Ann,Oslo\n"   // new by namekey
                          ",Smith,Ann,Rome\n"     // new: SMITH ANN
                          ",Smith,Ann,Pisa\n"     // new: SMITH ANN0, the first is taken
                          "K1,Smith,Ann,Bonn\n"   // update of the card of line 2
                          ",,,Nowhere\n");        // no key
    const std::string args = src + " " + data + " , NULL NULL n";
    std::string preview, load;
    auto before = snapshot(data);
    // The line without a key makes both answer 5.
    ASSERT_EQ(cardlin("--dry-run " + args, &preview), CARDLIN_NOT_ALL_WRITTEN);
    EXPECT_EQ(snapshot(data), before);
    ASSERT_EQ(cardlin(args, &load), CARDLIN_NOT_ALL_WRITTEN);
    std::vector<std::string> p = summary_of(preview), l = summary_of(load);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], "Dry run: nothing was written; a load would give these counts.");
    EXPECT_EQ(std::vector<std::string>(p.begin() + 1, p.end()), l) << preview << "\n" << load;
    expect_lines_in(l, {"New cards: 3", "Updated cards: 1 (by namekey 1, by full name and company 0)",
                        "     no order key: 1 (line 6)"},
                    load);
    EXPECT_EQ(cards_by_key(data, "city")["SMITH ANN0"], "Pisa");

    // The sample list: 304 cards and 6 updates, previewed and loaded.
    TempDir other;
    ASSERT_EQ(make_data_dir(other.path.c_str()), 0);
    const std::string sample = std::string(CARDLIN_SAMPLE) + " " + other.path + " , NULL NULL n";
    ASSERT_EQ(cardlin("--dry-run " + sample, &preview), 0);
    ASSERT_EQ(cardlin(sample, &load), 0);
    p = summary_of(preview);
    EXPECT_EQ(std::vector<std::string>(p.begin() + 1, p.end()), summary_of(load));
    expect_lines_in(summary_of(load), {"New cards: 304", "Updated cards: 6 (by namekey 6, by full name and company 0)"},
                    load);
}

TEST_F(Import, MatchNameUpdatesTheCardWithTheSameNamesOncePerLine) {
    const std::string first = "lastname,firstname,companyname,city\n"
                              "M\xC3\xBCller,J\xC3\xBCrgen,Acme,Oslo\n"
                              "Smith,Ann,,Rome\n"
                              "Smith,Ann,,Pisa\n";
    std::string out;
    ASSERT_EQ(cardlin(csv("1.csv", first) + " " + data + " , NULL NULL n", &out), 0);
    // Capitals and encoding differ, the names are the same; a third Smith
    // Ann has no card left to take; another company is another person.
    std::string second = csv("2.csv",
                             "lastname,firstname,companyname,city\n"
                             "M\xFC" "LLER,J\xFC" "RGEN,ACME,Bergen\n"
                             "Smith,Ann,,Bonn\n"
                             "Smith,Ann,,Kiel\n"
                             "Smith,Ann,,Graz\n"
                             "Smith,Ann,Other Firm,Linz\n");
    ASSERT_EQ(cardlin("--match-name --encoding latin-1 " + second + " " + data + " , NULL NULL n", &out), 0);
    auto city = cards_by_key(data, "city");
    EXPECT_EQ(city.size(), 5u);
    EXPECT_EQ(city["MULLER JUR"], "Bergen");
    EXPECT_EQ(cards_by_key(data, "fullname")["MULLER JUR"], "J\x81RGEN M\x81LLER") << "the line's spelling is stored";
    EXPECT_EQ(city["SMITH ANN"], "Bonn");
    EXPECT_EQ(city["SMITH ANN0"], "Kiel");
    EXPECT_EQ(city["SMITH ANN1"], "Graz");
    EXPECT_EQ(city["SMITH ANN2"], "Linz");
    expect_lines_in(summary_of(out),
                    {"New cards: 2", "Updated cards: 3 (by namekey 0, by full name and company 3)"}, out);
    EXPECT_EQ(records(data, "occur").size(), 5u) << "an update by name makes no second occurrence";
    expect_clean(data);

    // Without the option the same list makes new cards and says which.
    ASSERT_EQ(cardlin("--encoding latin-1 " + second + " " + data + " , NULL NULL n", &out), 0);
    expect_lines_in(summary_of(out),
                    {"New cards: 5",
                     "New cards with the full name and company of an existing card (--match-name updates them): "
                     "5 (lines 2, 3, 4, 5, 6)"},
                    out);
}

TEST_F(Import, HeaderThatMatchesNoFieldListsTheNamesTheTargetAccepts) {
    std::string accepted = "     ";
    const qrv_file_def* d = qrv_schema_find("directry");
    for (int i = 0; i < d->nfields; i++) accepted += std::string(d->fields[i].name) + ", ";
    accepted += "lastname, firstname";
    const std::string title = "The header may name these fields (letter case does not matter):";
    std::string src = csv("h.csv", "Last Name,city\nZed,Oslo\n");
    const struct { std::string confirm; const char* answer; int code; std::vector<std::string> tail; } rows[] = {
        // No questions: the two reports follow each other as they always
        // did (the names once came between them), the names after them.
        // The line then has no key and is not written (exit 5).
        {"x", nullptr, CARDLIN_NOT_ALL_WRITTEN,
         {"     Last Name", "The following Quorven fields were not specified:"}},
        // Questions: the names come with the "N" that stops the run.
        {"Y", "N", CARDLIN_REFUSED, {"     Last Name", "Is this OK? (Y/N)", title, accepted}},
    };
    for (const auto& r : rows) {
        std::string in = r.answer ? " <" + csv("answer.txt", r.answer) : "";
        std::string out;
        int code = qrvtest::run_capture(std::string(CARDLIN_BIN) + " " + src + " " + data + " , NULL NULL " +
                                            r.confirm + (r.answer ? in : " <&-") + " 2>&1",
                                        &out);
        EXPECT_EQ(code, r.code) << out;
        std::vector<std::string> got = lines_of(out);
        auto at = std::find(got.begin(), got.end(), r.tail[0]);
        ASSERT_NE(at, got.end()) << out;
        ASSERT_GE(static_cast<size_t>(got.end() - at), r.tail.size()) << out;
        EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(r.tail.size())), r.tail) << out;
        auto names = std::find(at, got.end(), title);
        ASSERT_NE(names, got.end()) << out;
        ASSERT_NE(names + 1, got.end()) << out;
        EXPECT_EQ(names[1], accepted) << out;
    }
    std::string help;
    ASSERT_EQ(qrvtest::run_capture(std::string(CARDLIN_BIN) + " --help", &help), 0);
    for (int i = 0; i < d->nfields; i++)
        EXPECT_NE(help.find(d->fields[i].name), std::string::npos) << d->fields[i].name << " not in --help";
}

TEST_F(Import, QuietLeavesOnlyTheReportsErrorsAndSummary) {
    std::string src = csv("q.csv", "lastname,city\nAaaa,Oslo\n,Rome\n");
    std::string out;
    ASSERT_EQ(cardlin("--quiet " + src + " " + data + " , NULL NULL n", &out), CARDLIN_NOT_ALL_WRITTEN);
    EXPECT_EQ(out.find("PROCESSING"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to determine Order Key"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    expect_lines_in(summary_of(out), {"New cards: 1", "     no order key: 1 (line 3)"}, out);
}

// Options are read before anything is opened: a wrong one leaves even a
// target that does not exist untouched, and says so on standard error.
TEST_F(Import, OptionsAreCheckedBeforeAnythingIsTouched) {
    std::string src = csv("s.csv", "lastname\nAaaa\n");
    const std::string missing = tmp.at("not-made");
    const struct { std::string args; std::string err; } rows[] = {
        {"--bogus " + src + " " + missing, "cardlin: unknown option '--bogus' (see cardlin --help)\n"},
        {"--encoding ebcdic " + src + " " + missing,
         "cardlin: unknown encoding (auto, utf-8, latin-1, cp1252 or cp437): 'ebcdic' (see cardlin --help)\n"},
        {"--reject", "cardlin: missing value after '--reject' (see cardlin --help)\n"},
    };
    for (const auto& r : rows) {
        std::string out, err;
        EXPECT_EQ(cardlin(r.args, &out, &err), CARDLIN_USAGE) << r.args;
        EXPECT_EQ(err, r.err);
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_FALSE(fs::exists(missing));
    }
    // "--" ends the options: a source whose name starts with "-".
    csv("-dash.csv", "lastname\nDash\n");
    std::string out;
    EXPECT_EQ(qrvtest::run_capture("cd " + tmp.path + " && " + CARDLIN_BIN + " --quiet -- -dash.csv " + data +
                                       " , NULL NULL n <&-",
                                   &out),
              0)
        << out;
    EXPECT_EQ(records(data, "directry").size(), 1u);
}

TEST_F(Import, HelpListsEveryOptionAndExitCode) {
    std::string out, err;
    ASSERT_EQ(cardlin("--help", &out, &err), 0);
    for (const char* opt : {"--encoding", "--csv", "--dry-run", "--reject", "--match-name", "--strict", "--quiet",
                            "--help", "--version", "--"})
        EXPECT_NE(out.find(std::string(" ") + opt + " "), std::string::npos) << opt;
    std::string status = out.substr(out.find("Exit status:"));
    std::string version;
    ASSERT_EQ(cardlin("--version", &version, &err), 0);
    EXPECT_EQ(version, std::string("cardlin ") + QRV_VERSION + "\n");
    for (const char* code : {"0 done", "1 usage", "2 target", "3 header", "4 source", "5 a line was not written", "6 the reject",
                             "9 answered N"})
        EXPECT_NE(status.find(code), std::string::npos) << code << "\n" << status;
}

// A card that cannot be written: the summary names its line, and --strict
// turns it into the exit code.  Run in this process to fail one write.
TEST_F(Import, FailedCardWriteIsInTheSummaryAndTheStrictExitCode) {
    std::string src = csv("w.csv", "lastname\nAaaa\nBbbb\n");
    const char* argv[] = {"cardlin", "--strict", src.c_str(), data.c_str(), ",", "NULL", "NULL", "n"};
    // Without a lock file the card is the run's second write, after the
    // load's mark (the lock file's counts would come first).
    std::remove((data + "/QUORVEN.LOK").c_str());
    qrv_fault_clear();
    qrv_fault_fail(QRV_OP_WRITE, 2, ERROR_WRITE_FAULT);
    testing::internal::CaptureStdout();
    int code = cardlin_main(8, argv);
    std::string out = testing::internal::GetCapturedStdout();
    qrv_fault_clear();
    EXPECT_EQ(code, CARDLIN_NOT_ALL_WRITTEN);
    expect_lines_in(summary_of(out), {"New cards: 1", "Lines not written: 1", "     card write failed: 1 (line 2)"},
                    out);
    EXPECT_EQ(records(data, "directry").size(), 1u);
}

}  // namespace
