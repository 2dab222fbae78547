// The pcsim scenario language, in-process, with small programs of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/script.h"
#include "tests/pc/pc_testing.h"

namespace {

// SAYEXIT: prints its tail with function 09h and exits with the tail's first
// digit as exit code.
void sayexit_main(pc_machine* m, pc_regs* r) {
  // The command tail sits in the PSP: its length byte at DS:0080, its text from DS:0081. The text
  // keeps the blank that separates it from the program name, so "run SAYEXIT hello 3" prints
  // "said: hello 3".
  uint8_t n = pc_peek8(m, r->ds, 0x80);
  std::string tail = pc_read_asciiz(m, r->ds, 0x81, n);
  uint8_t code = 0;
  for (char c : tail)
    if (c >= '0' && c <= '9') {
      // Stopping at the first digit keeps the code to one decimal place: a tail of " 12" exits
      // with 1. A tail without a digit leaves the code at 0.
      code = static_cast<uint8_t>(c - '0');
      break;
    }
  // Function 09h prints up to a '$' and does not print the '$' itself, so the text must end in
  // one.
  pc_testing::say_and_exit(m, r, "said:" + tail + "$", code);
}

// BEEPER: a tone of divisor 4850 for 2 ticks, then a rest, then 3700 for 1.
void beeper_main(pc_machine* m, pc_regs*) {
  // Each pair is a timer divisor and a length in ticks. The timer runs at 1193182 Hz, so 4850
  // gives 246 Hz and 3700 gives 322 Hz, the figures that the speaker_log case expects.
  const uint16_t notes[2][2] = {{4850, 2}, {3700, 1}};
  for (const auto& n : notes) {
    // B6h sets timer channel 2 to a square wave and to take its divisor as low byte, then high
    // byte. The two writes to 42h must keep that order: 4850 is 12F2h, so F2h goes first, then
    // 12h.
    pc_out(m, 0x43, 0xB6);
    pc_out(m, 0x42, static_cast<uint8_t>(n[0] & 0xFF));
    pc_out(m, 0x42, static_cast<uint8_t>(n[0] >> 8));
    // Bits 0 and 1 of port 61h gate channel 2 and let it through to the speaker. Reading the port
    // first leaves its other bits as they were.
    pc_out(m, 0x61, static_cast<uint8_t>(pc_in(m, 0x61) | 3));
    uint32_t end = pc_ticks(m) + n[1];
    // Time passes inside pc_spin. A nonzero result means the program has to return at once, even
    // in the middle of a tone.
    while (pc_ticks(m) < end)
      if (pc_spin(m) != 0) return;
    pc_out(m, 0x61, static_cast<uint8_t>(pc_in(m, 0x61) & ~3));
    // The rest lasts one tick. Started at tick 0, the program sounds 0-2, rests 2-3, sounds 3-4,
    // rests 4-5 and returns at tick 5; the until tests below rely on this timetable.
    end = pc_ticks(m) + 1;
    while (pc_ticks(m) < end)
      if (pc_spin(m) != 0) return;
  }
}

// WRITER: writes "HELLO" at row 12, column 10 after 5 ticks, removes it 5 later.
void writer_main(pc_machine* m, pc_regs*) {
  uint32_t t = pc_ticks(m) + 5;
  while (pc_ticks(m) < t)
    if (pc_spin(m) != 0) return;
  // The offset is row 12 times 160 bytes plus column 10 times 2, which is 1940. The 10 bytes are
  // five pairs of character and attribute 07h. The literal is split after each \x07 because a hex
  // escape takes in every hex digit behind it: "\x07E" would be read as one character.
  pc_write(m, 0xB800, 12 * 160 + 20, "H\x07" "E\x07" "L\x07" "L\x07" "O\x07", 10);
  // The second deadline counts from the first, not from the current tick, so a start at tick 0
  // puts the removal at tick 10.
  t += 5;
  while (pc_ticks(m) < t)
    if (pc_spin(m) != 0) return;
  // 0720h is a blank with attribute 07h; the low byte of a cell is the character.
  for (int i = 0; i < 5; ++i) pc_poke16(m, 0xB800, static_cast<uint16_t>(12 * 160 + 20 + 2 * i), 0x0720);
}

// One script and what it must give. In the table below rc is 0 for success, 1 where one
// expectation fails, and -1 where a line is in error.
struct script_case {
  const char* name;
  const char* script;
  int rc;
  std::vector<const char*> output;  // each must appear, in this order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// script_case. Without it a failing case would be shown as raw bytes.
void PrintTo(const script_case& c, std::ostream* os) { *os << c.name; }

class ScriptCases : public ::testing::TestWithParam<script_case> {
 protected:
  // Runs once before the first case. Registration takes no machine, so the programs are there for
  // the script that each case opens afterwards.
  static void SetUpTestSuite() {
    pc_register_program("SAYEXIT", sayexit_main);
    pc_register_program("BEEPER", beeper_main);
    pc_register_program("WRITER", writer_main);
  }
};

TEST_P(ScriptCases, Runs) {
  const script_case& c = GetParam();
  pc_script* s = pc_script_open();
  std::string out;
  EXPECT_EQ(pc_script_run(s, c.script, &out), c.rc) << out;
  // The search resumes behind the last match, which is what enforces the order. A text that is not
  // found leaves the position alone, so the later ones are still checked.
  size_t at = 0;
  for (const char* want : c.output) {
    size_t found = out.find(want, at);
    EXPECT_NE(found, std::string::npos) << "missing \"" << want << "\" in:\n" << out;
    if (found != std::string::npos) at = found + std::strlen(want);
  }
  pc_script_close(s);
}

// Some figures, worked out: 1092 ticks at about 18.2 a second are just short of 60 seconds, so the
// clock still shows 09:05:59 and one more tick brings 09:06:00. Function 2Ah returns the year in
// CX (07C8h is 1992) and month and day in DX (021Dh is 2 and 29). In the shift flags at 0040:0017
// Alt is 08h and left Shift 02h, together 0Ah; Ctrl 04h and right Shift 01h make 05h. A block
// header at 0A00 plus 63 paragraphs puts the next header at 0A40.
const script_case kCases[] = {
    {"run_prints_output_and_exit", "run SAYEXIT hello 3\nexpect exit 3\nexpect output \"hello\"", 0,
     {"said: hello 3\n", "[SAYEXIT ended: exit code 3]"}},
    {"expect_failure_counts", "run SAYEXIT 1\nexpect exit 2", 1, {"expect failed: exit code 2 (it is 1)"}},
    {"unknown_program", "run NOSUCH", -1, {"line 1: error: run: no program NOSUCH"}},
    {"unknown_command", "# a comment\n\nfrobnicate", -1, {"line 3: error: unknown command \"frobnicate\""}},
    {"time_and_ticks", "time 09:05\nticks\nadvance 1092\ntime\nadvance 1\ntime", 0, {"time 09:05:00", "09:05:59", "09:06:00"}},
    {"bad_time", "time 25:00", -1, {"error: time: HH:MM[:SS] expected"}},
    {"bad_date", "date 1989-02-30", -1, {"line 1: error: date: 1989-02-30: no such day"}},
    {"leap_date", "date 1992-02-29\nint 21 2A00", 0, {"CX=07C8 DX=021D"}},
    {"midnight", "time 23:59:59\nadvance 19\ntime\nint 21 2A00", 0, {"00:00:00", "CX=07C5"}},
    {"speaker_log", "run BEEPER\nspeaker\nexpect tones 2", 0,
     {"tone 4850 (246 Hz) ticks 0-2 (2 ticks)", "tone 3700 (322 Hz) ticks 3-4 (1 ticks)"}},
    {"speaker_only_new", "run BEEPER\nspeaker\nspeaker", 0, {"ticks 3-4", "no tones"}},
    {"until_tone", "until tone 5", 1, {"expect failed: until tone: not within 5 ticks"}},
    {"screen_and_until", "mode 3\nrun WRITER\nexpect noscreen \"HELLO\"", 0, {"[WRITER ended"}},
    {"mode_graphics", "mode 13h\nscreen\nint 10 0F00", 0, {"(graphics mode 13)", "AX=2813"}},
    {"mode_mono", "mode 7\npoke B000:0000 41 07\nrow 0\nexpect byte B000:0000 41", 0, {"A  "}},
    {"keys", "press alt+shift +2\nadvance 1\nexpect byte 0040:0017 00\nadvance 1\nexpect byte 0040:0017 0A\n"
             "release alt @3\nadvance 1\nexpect byte 0040:0017 02",
     0, {}},
    {"tap", "tap ctrl+rshift 2\nadvance 1\nexpect byte 0040:0017 05\nadvance 2\nexpect byte 0040:0017 00", 0, {}},
    {"files", "create C:\\A17.MLW mail\nint 21 4300\ndelete C:\\a17.mlw", 0, {}},
    {"file_missing", "delete C:\\NOPE\\X.TXT", -1, {"error: delete: C:\\NOPE\\X.TXT: path not found"}},
    {"peek", "poke 0050:0000 12 34 AB\npeek 0050:0000 3\nexpect word 0050:0000 3412", 0, {"0050:0000  12 34 AB"}},
    {"idle_prompt_sets_indos", "idle prompt\nexpect byte 0060:0010 01\nidle app\nexpect byte 0060:0010 00", 0, {}},
    {"list_empty", "list", 0, {"no resident program found"}},
    {"mem_chain", "run SAYEXIT 0\nmem", 0, {"0A00  owner 0A01     63 paragraphs  COMMAND", "0A40  free"}},
    {"echo_and_faults", "echo hello there\nfaults", 0, {"hello there\n", "no faults"}},
    {"unclosed_quote", "expect screen \"abc", -1, {"error: unclosed quote"}},
    {"advance_too_far", "advance 99999999", -1, {"error: advance: TICKS (at most 30 days)"}},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Pcsim, ScriptCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<script_case>& i) { return std::string(i.param.name); });

TEST(ScriptLanguage, UntilTextStopsWhenTheTextAppearsAndGoes) {
  // Registered here again because ScriptCases may not have run, for example under a test filter.
  pc_register_program("WRITER", writer_main);
  pc_script* s = pc_script_open();
  pc_machine* m = pc_script_machine(s);
  std::string out;
  // A program that never ends within the run limit is left running.
  ASSERT_EQ(pc_script_line(s, "mode 3", &out), 0);
  pc_exec_result r;
  // The limit of 2 ticks returns while WRITER still waits for tick 5. From tick 2 the text appears
  // after 3 more ticks, and it goes 5 ticks later, at tick 10.
  ASSERT_EQ(pc_exec(m, "WRITER", "", &r, 2), PC_ERR_TIMEOUT);
  ASSERT_EQ(pc_script_line(s, "until text \"HELLO\" 20", &out), 0) << out;
  EXPECT_NE(out.find("at tick 5 (+3)"), std::string::npos) << out;
  ASSERT_EQ(pc_script_line(s, "until gone \"HELLO\" 20", &out), 0) << out;
  EXPECT_NE(out.find("at tick 10 (+5)"), std::string::npos) << out;
  ASSERT_EQ(pc_script_line(s, "until ended 5", &out), 0) << out;
  pc_script_close(s);
}

TEST(ScriptLanguage, UntilToneAndSilenceFollowTheSpeaker) {
  pc_register_program("BEEPER", beeper_main);
  pc_script* s = pc_script_open();
  std::string out;
  pc_exec_result r;
  // BEEPER sounds ticks 0-2, rests, sounds 3-4; the run stops in its first tone.
  ASSERT_EQ(pc_exec(pc_script_machine(s), "BEEPER", "", &r, 1), PC_ERR_TIMEOUT);
  // The run stopped at tick 1, so the first silence comes one tick later. The fourth step asks for
  // silence when it is already silent and must succeed without letting time pass.
  const char* const steps[][2] = {{"until silence 10", "until silence: at tick 2 (+1)"},
                                  {"until tone 10", "until tone: at tick 3 (+1)"},
                                  {"until silence 10", "until silence: at tick 4 (+1)"},
                                  {"until silence 10", "until silence: at tick 4 (+0)"},
                                  {"until ended 10", "until ended: at tick 5 (+1)"}};
  for (const auto& step : steps) {
    // The comparison below is with the whole output, so nothing may be left over from the step
    // before.
    out.clear();
    ASSERT_EQ(pc_script_line(s, step[0], &out), 0) << step[0] << ": " << out;
    EXPECT_EQ(out, std::string(step[1]) + "\n");
  }
  out.clear();
  EXPECT_EQ(pc_script_line(s, "until tone 10", &out), 1);  // no third tone
  EXPECT_NE(out.find("expect failed: until tone: not within 10 ticks"), std::string::npos) << out;
  pc_script_close(s);
}

// A run limit (the live view's): the program goes on after "run" returned,
// and what it prints later comes through pc_script_poll once, with its end.
TEST(ScriptLanguage, ProgramLeftRunningIsReportedWhenItEnds) {
  pc_register_program("LATE", [](pc_machine* m, pc_regs* r) {
    // Without a tail the length byte is 0 and the program waits for tick 3; with one it ends at
    // once. The test uses both forms.
    if (pc_peek8(m, r->ds, 0x80) == 0) {
      while (pc_ticks(m) < 3)
        if (pc_spin(m) != 0) return;
    }
    pc_testing::say_and_exit(m, r, "late$", 5);
  });
  pc_script* s = pc_script_open();
  // One tick is less than the wait of LATE for tick 3, so "run" returns before the program has
  // printed anything.
  pc_script_set_run_ticks(s, 1);
  std::string out;
  ASSERT_EQ(pc_script_line(s, "run LATE", &out), 0) << out;
  EXPECT_EQ(out, "[LATE still running]\n");
  EXPECT_EQ(pc_script_poll(s), "");
  out.clear();
  EXPECT_EQ(pc_script_line(s, "run LATE", &out), -1);
  EXPECT_NE(out.find("run: the last program is still running"), std::string::npos) << out;
  // Five ticks carry the machine past tick 3, so LATE prints and exits here, outside any script
  // command.
  pc_advance(pc_script_machine(s), 5);
  EXPECT_EQ(pc_script_poll(s), "late\n[LATE ended: exit code 5]\n");
  EXPECT_EQ(pc_script_poll(s), "");
  // One that ends within the limit is reported by "run" itself.
  out.clear();
  ASSERT_EQ(pc_script_line(s, "run LATE now", &out), 0) << out;
  EXPECT_EQ(out, "late\n[LATE ended: exit code 5]\n");
  // "run" has already reported this end, so the poll must not give it a second time.
  EXPECT_EQ(pc_script_poll(s), "");
  pc_script_close(s);
}

// What "create" writes: a quoted text loses its quotes like every other
// quoted text of a script; \n is CR LF in either form.
TEST(ScriptLanguage, CreateWritesTheTextItIsGiven) {
  struct create_case {
    const char* line;
    int rc;
    // nullptr marks a line that must fail and leave no file; "" stands for a file that exists and
    // is empty.
    const char* content;
  };
  // A doubled backslash is one in the script, so \\n arrives as a backslash and an n, and turning
  // it into CR LF is the work of "create".
  const create_case cases[] = {
      {"create C:\\A.TXT", 0, ""},
      {"create C:\\A.TXT plain text\\nline 2", 0, "plain text\r\nline 2"},
      {"create C:\\A.TXT \"two  words\\nnext\"", 0, "two  words\r\nnext"},
      {"create C:\\A.TXT \"say \\\"hi\\\"\"", 0, "say \"hi\""},
      {"create C:\\A.TXT \"one\" \"two\"", -1, nullptr},
  };
  for (const create_case& c : cases) {
    SCOPED_TRACE(c.line);
    // A script of its own for each case: the last one expects no C:\A.TXT, although the cases
    // before it created that name.
    pc_script* s = pc_script_open();
    std::string out;
    EXPECT_EQ(pc_script_line(s, c.line, &out), c.rc) << out;
    std::string host;
    ASSERT_EQ(pc_dos_to_host(pc_script_machine(s), "C:\\A.TXT", &host), 0);
    // Binary mode, so that CR LF is compared as it was written on every host.
    std::FILE* f = std::fopen(host.c_str(), "rb");
    if (c.content == nullptr) {
      EXPECT_EQ(f, nullptr);
      EXPECT_NE(out.find("error: create:"), std::string::npos) << out;
    } else {
      ASSERT_NE(f, nullptr);
      std::string got;
      char buf[256];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
      EXPECT_EQ(got, c.content);
    }
    if (f) std::fclose(f);
    pc_script_close(s);
  }
}

TEST(ScriptLanguage, FilesGoToTheMappedDirectoryAndTheDosSeesThem) {
  pc_script* s = pc_script_open();
  std::string out;
  // The poke puts the file name into DOS memory at 0050:0000, where the interrupt call below finds
  // it through DS:DX.
  ASSERT_EQ(pc_script_run(s, "create C:\\MAIL.MLW x\npoke 0050:0000 43 3A 5C 6D 61 69 6C 2E 6D 6C 77 00", &out), 0) << out;
  pc_regs r;
  r.ax = 0x4300;
  r.ds = 0x0050;
  r.dx = 0;
  ASSERT_EQ(pc_run_int(pc_script_machine(s), 0x21, &r), 0);
  EXPECT_FALSE(r.flags & PC_FLAG_CF);
  // Function 4300h returns the file's attributes in CX; 20h is the archive bit.
  EXPECT_EQ(r.cx, 0x20);
  ASSERT_EQ(pc_script_line(s, "delete C:\\MAIL.MLW", &out), 0) << out;
  // AX has to be loaded again because the interrupt returns values in it; DS and DX still point to
  // the name.
  r.ax = 0x4300;
  ASSERT_EQ(pc_run_int(pc_script_machine(s), 0x21, &r), 0);
  EXPECT_TRUE(r.flags & PC_FLAG_CF);
  // With carry set AX holds the DOS error code; 2 is "file not found".
  EXPECT_EQ(r.ax, 2);
  pc_script_close(s);
}

}  // namespace

#ifdef QRV_CPU_SNIPPETS
namespace {

// Does nothing and returns, so a run of it cannot end in "stays resident". That tells it apart
// from the built TICK image below.
void never_main(pc_machine*, pc_regs*) {}

// "run NAME.COM": a built image, a host path, a DOS path through the drive
// map; and "run NAME" of a registered program once its image stands in.
TEST(ScriptImages, RunComFromEveryPlace) {
  pc_script* s = pc_script_open();
  // The directory must be set before the first run, since "tick.com" is given without a path.
  pc_script_set_image_dir(s, QRV_CPU_SNIPPETS);
  std::string out;
  EXPECT_EQ(pc_script_line(s, "run tick.com", &out), 0) << out;
  EXPECT_NE(out.find("[TICK.COM stays resident at 0A41: 18 paragraphs, exit code 0]"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(pc_script_line(s, std::string("run ") + QRV_CPU_SNIPPETS + "/WILD.COM", &out), 0) << out;
  EXPECT_NE(out.find("[WILD.COM faulted: tick 0: real code at C000:0000: no code here"), std::string::npos) << out;
  out.clear();
  std::vector<uint8_t> image;
  ASSERT_EQ(pc_read_image(QRV_CPU_SNIPPETS "/SERVICES.COM", &image), PC_OK);
  std::string host;
  ASSERT_EQ(pc_dos_to_host(pc_script_machine(s), "C:\\HELLO.COM", &host), 0);
  FILE* f = std::fopen(host.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  // Closing writes out the buffered bytes; "run" reads the file through its DOS name right after.
  std::fclose(f);
  EXPECT_EQ(pc_script_line(s, "run C:\\HELLO.COM", &out), 0) << out;
  // It ran: its far call to D000:0020, where this machine has no routine, faults.
  EXPECT_NE(out.find("[HELLO.COM faulted: tick 0: real code at D000:0020: no code here"), std::string::npos) << out;
  EXPECT_EQ(pc_script_line(s, "run C:\\NONE.COM", &out), -1);
  EXPECT_NE(out.find("error: run: cannot read C:\\NONE.COM"), std::string::npos) << out;
  pc_script_close(s);

  ASSERT_EQ(pc_register_program("TICK", never_main), PC_OK);
  s = pc_script_open();
  pc_script_set_image_dir(s, QRV_CPU_SNIPPETS);
  out.clear();
  // After this call "run TICK" must start the built image in place of never_main, which the "stays
  // resident" message proves. The image directory has to be set beforehand.
  EXPECT_GE(pc_script_use_images(s), 1);
  EXPECT_EQ(pc_script_line(s, "run TICK", &out), 0) << out;
  EXPECT_NE(out.find("stays resident"), std::string::npos) << out;
  pc_script_close(s);
}

}  // namespace
#endif
