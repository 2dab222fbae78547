// qrvdump's iCalendar and vCard exports, read back by programs no one here
// wrote: Python's vobject (every field against qrvdump --format json), the
// calcurse calendar (every appointment on its day, at its times) and the
// abook address book (every card).  A program that is missing skips its test
// with the reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool have(const char* command) { return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0; }

int run(const std::string& command, std::string* out) { return qrvtest::run_capture(command + " </dev/null", out); }

// A directory from qrvdemo and the CARDLIN sample export (accents, quotes,
// commas, long values), with two appointments made into the cases qrvdemo
// does not make: one without a start time (an all-day event) and one whose
// text holds the characters iCalendar escapes.
class Export : public ::testing::Test {
protected:
    qrvtest::TempDir tmp;
    std::string data, dump = QRVDUMP_BIN;
    void SetUp() override {
        data = tmp.path + "/data/";
        std::string out;
        ASSERT_EQ(run(std::string(QRVDEMO_BIN) + " --occur 300 --keyword 0 --expense 0 " + data, &out), 0) << out;
        run(std::string(CARDLIN_BIN) + " --quiet --csv " + CARDLIN_EXPORT + " " + data + " , NULL NULL n", &out);
        ASSERT_NE(out.find("New cards: 7"), std::string::npos) << out;
        std::string occur = slurp(data + "occur");
        const int slot = qrv_schema_find("occur")->record_bytes + 1;
        ASSERT_GT(occur.size(), static_cast<size_t>(2 * slot));
        auto put = [&](int s, const char* field, const std::string& bytes) {
            int off = qrv_field_offset("occur", field);
            ASSERT_GE(off, 0) << field;
            occur.replace(static_cast<size_t>(s * slot + 1 + off), bytes.size(), bytes);
        };
        // qrvdemo's appointments have type "A" and a start time.
        std::vector<int> appointments;
        const int type = qrv_field_offset("occur", "type");
        for (int s = 0; s * slot < static_cast<int>(occur.size()) && appointments.size() < 2; s++)
            if (occur[static_cast<size_t>(s * slot + 1 + type)] == 'A') appointments.push_back(s);
        ASSERT_EQ(appointments.size(), 2u);
        put(appointments[0], "serial", std::string(4, '\0'));
        put(appointments[1], "text", std::string("Lunch; Ann, Bob \\ Co\0", 21));
        std::ofstream(data + "occur", std::ios::binary | std::ios::trunc) << occur;
    }
    nlohmann::json records(const char* file) {
        std::string out;
        EXPECT_EQ(run(dump + " --format json " + data + file, &out), 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }
    std::string export_to(const std::string& args, const char* leaf) {
        std::string err;
        const std::string path = tmp.path + "/" + leaf;
        EXPECT_EQ(run(dump + " " + args + " >" + path + " 2>" + tmp.path + "/err", &err), 0) << slurp(tmp.path + "/err");
        return path;
    }
};

TEST_F(Export, VobjectReadsEveryFieldBack) {
    if (std::system("/usr/bin/python3 -c 'import vobject' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Debian's python3-vobject is not installed (scripts/packages.txt lists it)";
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " + std::string(EXPORT_CHECK) + " " + dump + " " + data + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out.rfind("ok: ", 0), 0u) << out;
}

// calcurse imports the .ics and lists every appointment on its day with its
// start and end time (an all-day one as an event) and its text.
TEST_F(Export, CalcurseShowsEveryAppointmentOnItsDay) {
    if (!have("calcurse")) GTEST_SKIP() << "calcurse is not installed (scripts/packages.txt lists it)";
    const std::string ics = export_to("--format ics " + data + "occur", "a.ics");
    const std::string home = tmp.path + "/calcurse";
    fs::create_directories(home);
    std::string out;
    ASSERT_EQ(run("calcurse -D " + home + " -i " + ics + " 2>&1", &out), 0) << out;
    std::multiset<std::string> want;
    for (const auto& r : records("occur")) {
        if (r["type"] != "A" || r["date"].is_null()) continue;
        const std::string d = r["date"];
        std::string day = d.substr(5, 2) + "/" + d.substr(8, 2) + "/" + d.substr(2, 2);
        const int32_t start = r["serial"];
        if (start == 0) {
            want.insert(day + " * " + std::string(r["text"]));
            continue;
        }
        char range[32];
        const int s = start - 1;
        std::string end = r["endtime"].is_null() ? "" : std::string(r["endtime"]).substr(0, 5);
        std::snprintf(range, sizeof range, "%02d:%02d -> ", s / 3600, s / 60 % 60);
        want.insert(day + " - " + range + end + " " + std::string(r["text"]));
    }
    ASSERT_GT(want.size(), 250u);
    ASSERT_EQ(run("calcurse -D " + home + " -Q --from 01/01/1988 --to 12/31/1991 2>&1", &out), 0) << out;
    // The listing: "MM/DD/YY:" a day, " * text" an event, " - HH:MM -> HH:MM"
    // then a tab and the text for an appointment.
    std::multiset<std::string> got;
    std::istringstream lines(out);
    std::string line, day, pending;
    while (std::getline(lines, line)) {
        if (line.size() == 9 && line.back() == ':') {
            day = line.substr(0, 8);
        } else if (line.rfind(" * ", 0) == 0) {
            got.insert(day + line);
        } else if (line.rfind(" - ", 0) == 0) {
            pending = day + line;
        } else if (!line.empty() && line[0] == '\t') {
            got.insert(pending + " " + line.substr(1));
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_NE(out.find("Lunch; Ann, Bob \\ Co"), std::string::npos) << "escaped text read back";
}

// abook reads the .vcf of either version: every card with its name, work
// and home phone, city and zip.
TEST_F(Export, AbookReadsEveryCard) {
    if (!have("abook")) GTEST_SKIP() << "abook is not installed (scripts/packages.txt lists it)";
    const nlohmann::json cards = records("directry");
    ASSERT_EQ(cards.size(), 7u);
    for (const char* version : {"", "--vcard3 "}) {
        const std::string vcf = export_to(std::string("--format vcard ") + version + data + "directry", "c.vcf");
        std::string out;
        ASSERT_EQ(run("abook --convert --informat vcard --infile " + vcf + " --outformat abook 2>&1", &out), 0) << out;
        // "[n]" then "key=value" lines, one block a card.
        std::map<std::string, std::map<std::string, std::string>> by_name;
        std::map<std::string, std::string> block;
        std::istringstream lines(out + "\n[end]\n");
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line[0] == '[') {
                if (block.count("name")) by_name[block["name"]] = block;
                block.clear();
            } else if (size_t eq = line.find('='); eq != std::string::npos) {
                block[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        EXPECT_EQ(by_name.size(), cards.size()) << version << out;
        for (const auto& c : cards) {
            const std::string name = c["fullname"];
            ASSERT_TRUE(by_name.count(name)) << version << name << "\n" << out;
            auto& b = by_name[name];
            std::string work = c["businessphone"];
            if (!std::string(c["businessext"]).empty()) work += " ext. " + std::string(c["businessext"]);
            EXPECT_EQ(b["workphone"], work) << version << name;
            EXPECT_EQ(b["phone"], std::string(c["homephone"])) << version << name;
            EXPECT_EQ(b["city"], std::string(c["city"])) << version << name;
            EXPECT_EQ(b["zip"], std::string(c["zip"])) << version << name;
        }
    }
}

// What the exports take and refuse, as a table of command lines.
TEST_F(Export, DatesBoundTheCalendarAndWrongUsesAreRefused) {
    const struct {
        std::string args;
        int code;
        std::string has;  // in stdout + stderr
    } rows[] = {
        {"--format ics --from 1990-01-01 --to 1990-12-31 " + data + "occur", 0, "outside --from/--to"},
        {"--format ics --from 1990-02-30 " + data + "occur", 2, "--from needs a record number (or with --format ics a date"},
        {"--format csv --from 1990-01-01 " + data + "occur", 2, "--from and --to take dates with --format ics only"},
        {"--format ics --to 1989-01-01 --from 1990-01-01 " + data + "occur", 2, "--to is before --from"},
        {"--format ics --fields text " + data + "occur", 2, "export whole records"},
        {"--vcard3 " + data + "directry", 2, "--vcard3 goes with --format vcard"},
        {"--format ics " + data + "directry", 2, "is not an occurrence file"},
        {"--format vcard " + data + "occur", 2, "is not a directory file"},
        {"--format ics " + data + "nothing", 3, "no such occurrence file"},
        // The data directory itself names its occurrence and directory files.
        {"--format ics " + data, 0, "BEGIN:VEVENT"},
        {"--format vcard " + data, 0, "qrvdump: 7 cards written"},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(run(dump + " " + r.args + " 2>&1", &out), r.code) << r.args << "\n" << out.substr(0, 400);
        EXPECT_NE(out.find(r.has), std::string::npos) << r.args << "\n" << out.substr(0, 400);
    }
    std::string out;
    ASSERT_EQ(run(dump + " --format ics --from 1990-01-01 --to 1990-12-31 " + data + "occur 2>/dev/null", &out), 0);
    std::istringstream lines(out);
    std::string line;
    int events = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("DTSTART", 0) != 0) continue;
        events++;
        EXPECT_NE(line.find(":1990"), std::string::npos) << line;
    }
    EXPECT_GT(events, 30);
}

}  // namespace
