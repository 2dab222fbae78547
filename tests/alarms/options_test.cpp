// Command-line words, "/I" numbers, vector mapping, option reading and the
// settings report lines.
#include "alarms/options.h"

#include <gtest/gtest.h>

namespace {

using alarms::alarm_options;

// Follows a command tail from raw text to settings and report lines. split_tail cuts it into
// words, which read_options or read_postwick_words turn into a result code and a filled structure,
// and the report functions write that structure out as text. Number parsing and the mapping from
// number to interrupt vector are also tested alone, because the option tables build on both. Most
// tests are tables of tails with expected results, and the tail is printed when a case fails.
TEST(SplitTail, OnlySpacesSeparateWords) {
  auto w = alarms::split_tail("  /I:3\t/M   x  ");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].text, "/I:3\t/M");
  EXPECT_EQ(w[1].text, "x");
  EXPECT_TRUE(alarms::split_tail("").empty());
  EXPECT_TRUE(alarms::split_tail("     ").empty());
}

TEST(SplitTail, LooksAtNoMoreThanAPspTail) {
  // The blank is byte 127 and still inside the area, so the word ends cleanly at 126 letters.
  std::string tail(126, 'a');
  tail += " b";  // byte 128 lies outside the PSP's tail area
  auto w = alarms::split_tail(tail);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].text.size(), 126u);
}

struct number_case {
  const char* text;
  int rc;
  // Compared only when rc is 0; the zeros beside a -1 are fillers.
  int number;
};

TEST(NetNumber, Notations) {
  const number_case cases[] = {
      {"", 0, 0},         {"0", 0, 0},        {"3", 0, 3},       {"31", 0, 31},
      {"0x1f", 0, 31},    {"0x1F", 0, 31},    {"0X1f", 0, 31},   {"1Fh", 0, 31},
      {"1fH", 0, 31},     {"0x0B", 0, 11},    {"0Bh", 0, 11},    {"255", 0, 255},
      {"0xFF", 0, 255},   {"FFh", 0, 255},    {"256", -1, 0},    {"0x100", -1, 0},
      {"100h", -1, 0},    {"99999999999", -1, 0},
      // Characters that are not digits of the base are refused.
      {"3a", -1, 0},      {"0x1G", -1, 0},    {"1Gh", -1, 0},    {"-3", -1, 0},
      {"0x1Fh", -1, 0},   {" 3", -1, 0},
      // An "x" or "h" with nothing where the digits stand is 0.
      {"x", 0, 0},        {"h", 0, 0},
      // Text outside the number part of the notation is not looked at.
      {"5x0B", 0, 11},    {"1Fhz", 0, 31},
  };
  for (const auto& c : cases) {
    // No case expects -7, so a parser that reports success without storing a number is caught.
    int n = -7;
    EXPECT_EQ(alarms::parse_net_number(c.text, &n), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
}

TEST(NetNumber, VectorMapping) {
  // Numbers 0 to 7 map to 08h to 0Fh and 8 to 15 map to 70h to 77h, as the PC places its hardware
  // interrupts. From 16 up the number is the vector itself.
  const struct { int number; uint8_t vector; } cases[] = {
      {0, 0x08}, {3, 0x0B}, {7, 0x0F}, {8, 0x70}, {9, 0x71}, {15, 0x77},
      {16, 0x10}, {31, 0x1F}, {0x60, 0x60}, {255, 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(alarms::net_number_to_vector(c.number), c.vector) << c.number;
}

// The settings are compared for failing tails too, so the table also fixes what was stored before
// the error: a fifth "/I" gives -1 but leaves the first four vectors in place.
struct options_case {
  const char* tail;
  // Decides what a first word without "/" means: "M" is an error when this is true, and simply
  // ends the options when it is false.
  bool first_needs_slash;
  int rc;
  uint16_t quiet;
  uint16_t vectors[4];
};

TEST(ReadOptions, Table) {
  // "/mute" counts as "/M", and "/i=9" as "/I:9". A missing number reads as 0 and so gives vector
  // 08h. The tab in the last case does not split the word, so the number text contains more than
  // digits and is refused.
  const options_case cases[] = {
      {"", true, 0, 0, {0, 0, 0, 0}},
      {"/M", true, 0, 1, {0, 0, 0, 0}},
      {"/mute", true, 0, 1, {0, 0, 0, 0}},
      {"/I:3", true, 0, 0, {0x0B, 0, 0, 0}},
      {"/i=9 /m", true, 0, 1, {0x71, 0, 0, 0}},
      {"/I", true, 0, 0, {0x08, 0, 0, 0}},
      {"/I:", true, 0, 0, {0x08, 0, 0, 0}},
      {"/I:0x1f /I:0x1F /I:1Fh /I:31", true, 0, 0, {0x1F, 0x1F, 0x1F, 0x1F}},
      {"/I:1 /I:2 /I:3 /I:4 /I:5", true, -1, 0, {0x09, 0x0A, 0x0B, 0x0C}},
      {"/I:1 /I:2 /I:3 /I:4 /M", true, 0, 1, {0x09, 0x0A, 0x0B, 0x0C}},
      {"/I:256", true, -1, 0, {0, 0, 0, 0}},
      {"/I:0x100", true, -1, 0, {0, 0, 0, 0}},
      {"/I:255", true, 0, 0, {0xFF, 0, 0, 0}},
      // An unknown letter ends the reading; a later "/M" is not seen.
      {"/X /M", true, 0, 0, {0, 0, 0, 0}},
      {"/ /M", true, 0, 0, {0, 0, 0, 0}},
      // A word without "/" is an error in first place, else the end.
      {"M", true, -1, 0, {0, 0, 0, 0}},
      {"/M X /I:3", true, 0, 1, {0, 0, 0, 0}},
      {"M", false, 0, 0, {0, 0, 0, 0}},
      {"/I:3\t/M", true, -1, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // A fresh structure for each case keeps vectors and the quiet flag from carrying over.
    alarm_options o;
    auto words = alarms::split_tail(c.tail);
    EXPECT_EQ(alarms::read_options(words, 0, c.first_needs_slash, &o), c.rc) << c.tail;
    EXPECT_EQ(o.quiet, c.quiet) << c.tail;
    for (int i = 0; i < 4; i++) EXPECT_EQ(o.net_vectors[i], c.vectors[i]) << c.tail << " " << i;
  }
}

TEST(OptionsReport, Lines) {
  alarm_options o;
  EXPECT_EQ(alarms::options_report("BELLWICK", o),
            "BELLWICK will sound the alarm\r\n"
            "No network interface card interrupt was specified\r\n");
  o.quiet = 1;
  // The report maps vectors back to interrupt numbers: 0Bh gives 03H and 71h gives 09H. 60h lies
  // outside both hardware ranges, so it gets the shorter line without a number in brackets.
  o.net_vectors[0] = 0x0B;
  o.net_vectors[1] = 0x71;
  o.net_vectors[2] = 0x60;
  o.net_vectors[3] = 0x08;
  EXPECT_EQ(alarms::options_report("POSTWICK", o),
            "POSTWICK will NOT sound the alarm\r\n"
            "Network interface card interrupt(IRQ):0BH (03H)\r\n"
            "Network interface card interrupt(IRQ):71H (09H)\r\n"
            "Network interrupt:60H\r\n"
            "Network interface card interrupt(IRQ):08H (00H)\r\n");
}

struct postwick_case {
  const char* tail;
  int rc;
  // The PC timer ticks about 18.2 times a second, so one minute is 1092 ticks.
  uint16_t interval_ticks;
  bool remind;
  bool keep;
  const char* mail_file;
};

TEST(PostwickWords, Table) {
  // The interval counts by its first digit: "15" gives one minute, and "0" stands for ten, 10920
  // ticks. Path and ID are joined as they are, so a path without its closing backslash yields
  // MAILA17.MLW. The first word with "/" starts the options, which is why an "N" behind "/M"
  // changes neither answer.
  const postwick_case cases[] = {
      {"", alarms::kPostwickParamError, 0, true, true, ""},
      {"F:\\MAIL\\", alarms::kPostwickParamError, 0, true, true, ""},
      {"F:\\MAIL\\ A17", alarms::kPostwickParamError, 0, true, true, ""},
      {"F:\\MAIL\\ A17 5", alarms::kPostwickOk, 5 * 1092, true, true, "F:\\MAIL\\A17.MLW"},
      {"F:\\MAIL A17 0", alarms::kPostwickOk, 10920, true, true, "F:\\MAILA17.MLW"},
      {"F:\\MAIL\\ A17 15", alarms::kPostwickOk, 1092, true, true, "F:\\MAIL\\A17.MLW"},
      {"F:\\MAIL\\ A17 9 N", alarms::kPostwickOk, 9 * 1092, false, true, "F:\\MAIL\\A17.MLW"},
      {"F:\\MAIL\\ A17 9 yes no", alarms::kPostwickOk, 9 * 1092, true, false, "F:\\MAIL\\A17.MLW"},
      {"F:\\MAIL\\ A17 9 /M N", alarms::kPostwickOk, 9 * 1092, true, true, "F:\\MAIL\\A17.MLW"},
      {"F:\\MAIL\\ A17 9 n /M", alarms::kPostwickOk, 9 * 1092, false, true, "F:\\MAIL\\A17.MLW"},
      {"F:\\MAIL\\ A17 9 Y N /I:256", alarms::kPostwickNetError, 9 * 1092, true, false, "F:\\MAIL\\A17.MLW"},
      {"F:\\MAIL\\ A17 X", alarms::kPostwickParamError, 0, true, true, ""},
  };
  for (const auto& c : cases) {
    alarms::postwick_params p;
    EXPECT_EQ(alarms::read_postwick_words(alarms::split_tail(c.tail), &p), c.rc) << c.tail;
    // After a parameter error the fields are not compared. After a network number error they are,
    // because the words in front of the options have been taken in by then.
    if (c.rc == alarms::kPostwickParamError) continue;
    EXPECT_EQ(p.interval_ticks, c.interval_ticks) << c.tail;
    EXPECT_EQ(p.remind_urgent, c.remind) << c.tail;
    EXPECT_EQ(p.keep_watching, c.keep) << c.tail;
    EXPECT_EQ(p.mail_file, c.mail_file) << c.tail;
  }
}

TEST(PostwickWords, FlagFileNameLimit) {
  alarms::postwick_params p;
  // 120 characters of path, three of ID and four of extension make 127, the longest name accepted;
  // a fourth ID letter makes 128 and is refused.
  std::string path(120, 'P');
  EXPECT_EQ(alarms::read_postwick_words(alarms::split_tail(path + " ABC 1"), &p), 0);
  EXPECT_EQ(p.urgent_file.size(), 127u);
  alarms::postwick_params q;
  EXPECT_EQ(alarms::read_postwick_words(alarms::split_tail(path + " ABCD 1"), &q),
            alarms::kPostwickParamError);
}

TEST(PostwickWords, Report) {
  alarms::postwick_params p;
  ASSERT_EQ(alarms::read_postwick_words(alarms::split_tail("F:\\MAIL\\ A17 15 N N /M"), &p), 0);
  // The interval is shown as typed, 15, although the table above takes the same word as one
  // minute.
  EXPECT_EQ(alarms::postwick_report(p),
            "Mail Path:F:\\MAIL\\\r\n"
            "Mail ID:A17\r\n"
            "Check Interval:15\r\n"
            "POSTWICK will NOT remind you of Urgent mail\r\n"
            "POSTWICK will execute one time only\r\n");
  // "/M" is read into the options but has no line in this report; the sound line comes from
  // options_report.
  EXPECT_EQ(p.opts.quiet, 1);
}

}  // namespace
