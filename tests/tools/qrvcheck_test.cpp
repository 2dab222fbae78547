// qrvcheck over files and whole data directories, as a script uses it: one
// summary line a file, the worst status as the exit code, a missing file
// told apart from a damaged one, and nothing ever written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/support.h"
#include "tools/schema/schema.h"

namespace {

namespace fs = std::filesystem;

int run(const std::string& args, std::string* out) {
    return qrvtest::run_capture("'" QRVCHECK_BIN "' " + args + " </dev/null 2>&1", out);
}

TEST(QrvcheckDirectory, OneSummaryLineAFileAndTheWorstStatus) {
    qrvtest::TempDir tmp;
    const std::string d = tmp.path;
    ASSERT_EQ(make_data_dir(d.c_str()), 0);
    std::string out;
    EXPECT_EQ(run(d, &out), 0) << out;
    EXPECT_EQ(out, d + "/directry: no problems found\n" + d + "/expense: no problems found\n" + d +
                       "/keyword: no problems found\n" + d + "/notes: no problems found\n" + d +
                       "/occur: no problems found\n" + d + ": 5 database files checked, 0 with problems\n");

    // A slot whose status byte is neither active, deleted nor unused, and
    // an index file gone: both are findings, and neither file is mended.
    std::ofstream(d + "/expense", std::ios::binary) << std::string(79, 'x');
    fs::remove(d + "/occur.i");
    EXPECT_EQ(run(d, &out), 1) << out;
    EXPECT_NE(out.find(d + "/expense: slot 1: status 0x78 is not active, deleted or never used\n" + d +
                       "/expense: 1 problem found\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(d + "/occur: index file: missing (no file " + d + "/occur.i)\n" + d +
                       "/occur: 1 problem found\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(d + ": 5 database files checked, 2 with problems\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(d + "/occur.i"));

    // A missing name outranks a damaged file; the worst status is the exit.
    EXPECT_EQ(run(d + " " + d + "/nosuch", &out), 3) << out;
    EXPECT_NE(out.find("qrvcheck: " + d + "/nosuch: no such database file (neither " + d + "/nosuch nor " + d +
                       "/nosuch.d exists)\n"),
              std::string::npos)
        << out;
}

TEST(QrvcheckDirectory, MissingOrEmptyDirectoriesAndMissingParts) {
    qrvtest::TempDir tmp;
    const struct {
        std::string args;
        int code;
        std::string out;
    } rows[] = {
        {tmp.at("nodir"), 3,
         "qrvcheck: " + tmp.at("nodir") + ": no such database file (neither " + tmp.at("nodir") + " nor " +
             tmp.at("nodir") + ".d exists)\n"},
        {tmp.path, 3, "qrvcheck: " + tmp.path + ": no database file in it (no NAME.d)\n"},
    };
    for (const auto& r : rows) {
        std::string out;
        EXPECT_EQ(run(r.args, &out), r.code) << r.args;
        EXPECT_EQ(out, r.out) << r.args;
    }
    ASSERT_EQ(make_data_file(tmp.path.c_str(), "occur"), 0);
    fs::remove(tmp.at("occur"));
    std::string out;
    EXPECT_EQ(run(tmp.at("occur"), &out), 1);
    EXPECT_EQ(out, tmp.at("occur") + ": data file: missing (no file " + tmp.at("occur") + ")\n");
    fs::remove(tmp.at("occur.d"));
    std::ofstream(tmp.at("occur"), std::ios::binary) << "";
    EXPECT_EQ(run(tmp.at("occur"), &out), 1);
    EXPECT_EQ(out, tmp.at("occur") + ": dictionary: missing (no file " + tmp.at("occur") + ".d)\n");
}

// Findings that cannot be written out must not read as a sound check.
TEST(QrvcheckDirectory, OutputThatCannotBeWrittenIsAFailure) {
    qrvtest::TempDir tmp;
    ASSERT_EQ(make_data_dir(tmp.path.c_str()), 0);
    for (const std::string& args : {tmp.path, tmp.path + "/occur"}) {
        std::string err;
        EXPECT_EQ(qrvtest::run_capture("'" QRVCHECK_BIN "' " + args + " </dev/null 2>&1 >/dev/full", &err), 1) << args;
        EXPECT_EQ(err, "qrvcheck: cannot write the output: No space left on device\n") << args;
    }
}

}  // namespace

namespace {

// A PRUNDEX run that did not finish replacing OCCUR leaves its journal in
// the data directory: the findings in occur (and the notes file) are that
// unfinished job's, and a repair would rebuild the index of the records the
// next run replaces.  Findings in another file are still damage.
TEST(QrvcheckDirectory, FindingsOfAnUnfinishedPrundexReplacementAreSaidToBeIts) {
    qrvtest::TempDir tmp;
    const std::string d = tmp.path;
    ASSERT_EQ(make_data_dir(d.c_str()), 0);
    std::ofstream(d + "/QRVFSWAP.TMP", std::ios::binary) << "occur\r\noccur.i\r\nOCCUR\r\n=100 200 -1 -1\r\n";
    fs::remove(d + "/occur.i");
    std::ofstream(d + "/expense", std::ios::binary) << std::string(79, 'x');
    const std::string line = d + "/occur: what is found here belongs to an unfinished PRUNDEX job, not to damage: "
                                 "a PRUNDEX run has not finished replacing OCCUR (its journal " +
                             d + "/QRVFSWAP.TMP is there); run PRUNDEX again on " + d +
                             "/ to finish it, then check again\n";
    std::string out;
    EXPECT_EQ(run(d, &out), 1) << out;
    EXPECT_NE(out.find(d + "/occur: index file: missing (no file " + d + "/occur.i)\n" + line + d +
                       "/occur: 1 problem found\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("/expense: what is found here"), std::string::npos) << out;
    EXPECT_EQ(run(d + "/occur", &out), 1) << out;
    EXPECT_NE(out.find(line), std::string::npos) << out;

    // The repair leaves occur to PRUNDEX and mends nothing of it.
    EXPECT_EQ(run("--repair " + d + "/occur", &out), 1) << out;
    EXPECT_NE(out.find("qrvcheck: " + d + "/occur: not repaired: a PRUNDEX run has not finished replacing OCCUR"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(d + "/occur.i"));

    // Without the journal the same finding is damage, and is repaired.
    fs::remove(d + "/QRVFSWAP.TMP");
    EXPECT_EQ(run(d + "/occur", &out), 1) << out;
    EXPECT_EQ(out.find("PRUNDEX"), std::string::npos) << out;
    EXPECT_EQ(run("--repair " + d + "/occur", &out), 0) << out;
}

}  // namespace
