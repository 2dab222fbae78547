// The host programs bellwick and postwick: what they print and their exit
// codes, as a table of command lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

// Runs the two host programs through the shell and compares exit code, standard output and
// standard error with tables. One helper captures standard output with the exit code, the other
// only standard error, so a refused command line is run once through each. A scratch directory
// stands in as drive C for the POSTWICK commands and must exist before the first of them runs.
struct run_result {
  int code = -1;
  std::string out;
};

run_result run(const std::string& cmd) {
  run_result r;
  // Input from /dev/null keeps a program from waiting for the keyboard, and dropping standard
  // error leaves only the normal output in out.
  r.code = qrvtest::run_capture(cmd + " </dev/null 2>/dev/null", &r.out);
  return r;
}

// Standard error of a command line that must fail (standard output dropped).
std::string errors_of(const std::string& cmd) {
  std::string err;
  // The order of the redirections matters: standard error is first pointed at the captured output,
  // then standard output is dropped. The other way round both would be lost.
  qrvtest::run_capture(cmd + " </dev/null 2>&1 >/dev/null", &err);
  return err;
}

const char kBellV[] = "BELLWICK Version 1.2 (04/27/89)\r\n";
const char kPostV[] = "POSTWICK Version 1.2 (03/23/89)\r\n";

TEST(HostCli, BellwickAndPostwick) {
  qrvtest::TempDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  fs::path dir = scratch.path;
  fs::create_directory(dir / "MAIL");
  std::ofstream((dir / "MAIL" / "A17.MLW").string()) << "x";
  std::string bell = QRV_BELLWICK_BIN;
  std::string post = std::string(QRV_POSTWICK_BIN) + " --drive C=" + dir.string();
  const struct { std::string cmd; int code; std::string out; } cases[] = {
      {bell, 0, std::string(kBellV) + "BELLWICK will sound the alarm\r\nNo network interface card interrupt was specified\r\n"},
      {bell + " /M /I:0x1F", 0, std::string(kBellV) + "BELLWICK will NOT sound the alarm\r\nNetwork interrupt:1FH\r\n"},
      {bell + " nope", 1, std::string(kBellV) + "Network interface card interrupt error"},
      {bell + " /I:3a", 1, std::string(kBellV) + "Network interface card interrupt error"},
      {bell + " --bogus", 2, ""},
      {bell + " -- -h", 1, std::string(kBellV) + "Network interface card interrupt error"},
      {post, 1, std::string(kPostV) + "POSTWICK parameter error\r\n"},
      {post + " 'C:\\MAIL\\' A17 5 Y N", 0,
       std::string(kPostV) +
           "Mail Path:C:\\MAIL\\\r\nMail ID:A17\r\nCheck Interval:5\r\n"
           "POSTWICK will remind you of Urgent mail\r\nPOSTWICK will execute one time only\r\n"
           "POSTWICK will sound the alarm\r\nNo network interface card interrupt was specified\r\n"},
      {post + " 'C:\\MAIL\\' A17 5 /I:300", 1, std::string(kPostV) + "Network interface card interrupt error"},
  };
  for (const auto& c : cases) {
    run_result r = run(c.cmd);
    EXPECT_EQ(r.code, c.code) << c.cmd;
    EXPECT_EQ(r.out, c.out) << c.cmd;
  }
  EXPECT_NE(run(bell + " --help").out.find("usage: bellwick"), std::string::npos);
  // -h once went to the DOS program as a word and drew its interrupt error.
  for (const std::string& program : {bell, post}) {
    run_result h = run(program + " -h");
    EXPECT_EQ(h.code, 0) << program;
    EXPECT_EQ(h.out, run(program + " --help").out) << program;
  }
  // A host option that does not exist is named as such, also as the last word.
  const struct { std::string cmd; std::string err; } refused[] = {
      {bell + " --bogus", "bellwick: unknown option --bogus (try --help)\n"},
      {bell + " --bogus /M", "bellwick: unknown option --bogus (try --help)\n"},
      {bell + " --mode", "bellwick: --mode needs a value\n"},
      {post + " --time", "postwick: --time needs a value\n"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(run(c.cmd).code, 2) << c.cmd;
    EXPECT_EQ(errors_of(c.cmd), c.err) << c.cmd;
  }
}

}  // namespace
