// pcsim on its command line: a table of arguments, input, exit code and
// output, as a user or a script would run it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pc/pc_testing.h"

#ifdef PCSIM_PATH

namespace {

struct run_result {
  int rc = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct cli_fixture : pc_testing::scratch_fixture {
  void write(const std::string& name, const std::string& text) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f << text;
  }
  // args is a shell word list; stdin comes from `input` (written to a file).
  run_result run(const std::string& args, const std::string& input = "") {
    write("stdin", input);
    std::string cmd = std::string("'") + PCSIM_PATH + "' " + args + " <'" + dir + "/stdin' >'" + dir + "/out' 2>'" +
                      dir + "/err'";
    run_result r;
    int st = std::system(cmd.c_str());
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    return r;
  }
};

struct cli_case {
  const char* args;
  const char* input;
  int rc;
  const char* out;  // must appear in stdout ("" : anything)
  const char* err;  // must appear in stderr
};

TEST_F(cli_fixture, Table) {
  const cli_case cases[] = {
      {"--help", "", 0, "usage: pcsim", ""},
      {"", "", 2, "", "usage: pcsim"},
      {"--bogus", "", 2, "", "unknown option --bogus"},
      {"-e frob", "", 2, "", "pcsim: line 1: error: unknown command \"frob\""},
      {"-e 'echo before' -e frob", "", 2, "before", "line 2: error"},
      {"-e 'expect tones 1'", "", 1, "expect failed: 1 tones (there are 0)", ""},
      {"-e 'time 10:00' -e time", "", 0, "10:00:00", ""},
      {"-", "time 08:30\ntime\n", 0, "08:30:00", ""},
      {"--live -", "", 2, "", "give the script as a file"},
      {"/nonexistent/script", "", 2, "", "cannot read /nonexistent/script"},
      {"--programs", "", 0, "", ""},
      {"--list -e 'mode 3'", "", 0, "no resident program found", ""},
      {"--stepped -e 'mode 3'", "", 2, "", "--stepped goes with --live"},
      // --time sets the clock before the script (which starts at 00:00:00).
      {"-e time", "", 0, "00:00:00", ""},
      {"--time 09:30 -e time", "", 0, "09:30:00", ""},
      {"--time 9:05:07 -e time", "", 0, "09:05:07", ""},
      {"--time 25:00 -e time", "", 2, "", "pcsim: --time wants HH:MM or HH:MM:SS, not 25:00"},
      {"--time 12 -e time", "", 2, "", "--time wants HH:MM"},
      {"--time", "", 2, "", "unknown option --time"},
      // Stepped, each "." is one tick, and the keys behind it are still taken
      // when the end of input has been read meanwhile.
      {"--live --stepped -e 'mode 3'", "...q", 0, "tick 3 ", ""},
      {"--live --stepped -e 'mode 3'", ".a.q", 0, "shift A-S ", ""},
  };
  for (const cli_case& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args, c.input);
    EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(cli_fixture, LiveQuitsAtEndOfInputAndOnQ) {
  write("s.pcsim", "mode 3\npoke B800:0000 48 07 49 07\n");
  for (const char* input : {"", "q", "a"}) {
    SCOPED_TRACE(input);
    run_result r = run("--live '" + dir + "/s.pcsim'", input);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(r.out.find("HI"), std::string::npos);
    EXPECT_NE(r.out.find("\x1b[?1049l"), std::string::npos);  // terminal given back
  }
}

TEST_F(cli_fixture, ScreenshotWithAGivenFont) {
  std::string font = {0x36, 0x04, 0x00, 8};
  font += std::string(256 * 8, '\x18');
  write("f.psf", font);
  run_result r = run("--font '" + dir + "/f.psf' --png '" + dir + "/shot.png' -e 'mode 3'");
  EXPECT_EQ(r.rc, 0) << r.err;
  std::string png = slurp(dir + "/shot.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  r = run("--font '" + dir + "/missing.psf' --png '" + dir + "/x.png' -e 'mode 3'");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("cannot open font"), std::string::npos);
}

// With the alarm programs linked in, the listing reads BELLWICK's records and
// alarm block from memory as another program would.
TEST_F(cli_fixture, ListingOfResidentBellwick) {
  if (run("--programs").out.find("BELLWICK") == std::string::npos) GTEST_SKIP() << "alarm programs not linked";
  write("s.pcsim",
        "time 09:20\nrun BELLWICK\nrun BELLFILL F=1;H=Today;09:00 Dentist|Card;09:15 Meeting|Room 4\n");
  run_result r = run("--list '" + dir + "/s.pcsim'");
  EXPECT_EQ(r.rc, 0) << r.err;
  for (const char* want : {"BELLWICK at ", "reached from vectors: 05 09 13 17 1C 28", "    1C  slot ",
                           "(newest on the vector)", "capacity 10, time_format 1", "heading: \"Today",
                           "    09:00  \"Dentist", "    09:15  \"Meeting"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

// The built BELLWICK.COM runs on the processor by its file name, or with
// --real by the program's name; the listing finds it as it finds the model.
TEST_F(cli_fixture, BuiltImageRunsByFileNameOrWithReal) {
  if (run("--programs").out.find("BELLWICK.COM") == std::string::npos) GTEST_SKIP() << "BELLWICK.COM not built";
  for (const char* args : {"-e 'run BELLWICK.COM'", "--real -e 'run BELLWICK'", "-e 'run bellwick.com'"}) {
    SCOPED_TRACE(args);
    run_result r = run(std::string("--list ") + args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("stays resident at 0A41: 255 paragraphs, exit code 0]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BELLWICK at 0A51"), std::string::npos) << r.out;
  }
  run_result r = run("--real --images '" + dir + "' -e 'run BELLWICK'");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("--real: no built .COM images in " + dir), std::string::npos) << r.err;
  r = run("-e 'run NOSUCH.COM'");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("error: run: cannot read NOSUCH.COM"), std::string::npos) << r.err;
}

// "--list" alone used to print the usage and exit 2: it lists a fresh PC on
// which both alarms have been loaded.
TEST_F(cli_fixture, ListingWithoutAScriptLoadsBothAlarms) {
  if (run("--programs").out.find("BELLWICK") == std::string::npos) GTEST_SKIP() << "alarm programs not linked";
  run_result r = run("--list");
  EXPECT_EQ(r.rc, 0) << r.err;
  for (const char* want : {"[BELLWICK stays resident", "[POSTWICK stays resident", "POSTWICK at ", "BELLWICK at ",
                           "alarm table empty"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

// Two programs on the same vectors: the listing finds POSTWICK through the
// vector table and BELLWICK behind it through POSTWICK's slots, each with its
// own record, and shows which of them is the newest handler.
TEST_F(cli_fixture, ListingFollowsTheChainsThroughBothPrograms) {
  if (run("--programs").out.find("POSTWICK") == std::string::npos) GTEST_SKIP() << "alarm programs not linked";
  write("s.pcsim", "time 09:20\nrun BELLWICK\nrun BELLFILL F=2;H=Today;09:30 Call Bob|x\nrun POSTWICK C:\\ A17 1 N Y\n");
  run_result r = run("--list '" + dir + "/s.pcsim'");
  EXPECT_EQ(r.rc, 0) << r.err;
  size_t post = r.out.find("POSTWICK at ");
  size_t bell = r.out.find("BELLWICK at ");
  ASSERT_NE(post, std::string::npos) << r.out;
  ASSERT_NE(bell, std::string::npos) << r.out;
  EXPECT_LT(post, bell) << r.out;  // found first: it is the newest on every vector
  std::string p = r.out.substr(post, bell - post), b = r.out.substr(bell);
  // The hook-table line of a vector.
  auto hook_line = [](const std::string& text, const char* vec) {
    size_t at = text.find(std::string("\n    ") + vec + "  slot ");
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  for (const char* want : {"block offset 0000", "reached from vectors: 05 09 13 17 1C 28 2A 5C 6B 7A F0 F6 FC"})
    EXPECT_NE(p.find(want), std::string::npos) << want << "\n" << p;
  EXPECT_NE(hook_line(p, "1C").find("previous 0A51:"), std::string::npos) << p;  // BELLWICK's handler
  EXPECT_NE(hook_line(p, "1C").find("(newest on the vector)"), std::string::npos) << p;
  // 24h is hooked only during a check, 16h never: their slots hold no handler.
  EXPECT_NE(hook_line(p, "24").find("previous 0000:0000"), std::string::npos) << p;
  EXPECT_NE(hook_line(p, "16").find("previous 0000:0000"), std::string::npos) << p;
  EXPECT_EQ(p.find("alarm block"), std::string::npos) << p;
  for (const char* want : {"reached from vectors: 05 09 13 17 1C 28 2A 5C 6B 7A F0 F6 FC", "time_format 2",
                           "    09:30  \"Call Bob"})
    EXPECT_NE(b.find(want), std::string::npos) << want << "\n" << b;
  EXPECT_NE(hook_line(b, "1C").find("previous F000:"), std::string::npos) << b;
  EXPECT_EQ(b.find("(newest on the vector)"), std::string::npos) << b;
}

}  // namespace

#endif
