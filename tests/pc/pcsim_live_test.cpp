// pcsim's live view driven through a pseudo-terminal, as a user at a
// terminal would: keys typed into it reach the simulated PC's shift flags,
// a pop-up sounds and is answered by hand, and the view gives the terminal
// back when it quits.  Every wait is bounded; the test's own standard input
// is never read.
//
// What a test checks must not hang on how fast the host runs (CI runs the
// suite in parallel and again under sanitizers): a view that runs in real
// time is only asked for what comes however slowly it goes.  Everything
// timed to the tick uses the stepped view (--stepped), whose clock stands
// still until the test types "." for each tick.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pc/pc_testing.h"
#include "tests/pc/vt_model.h"

#ifdef PCSIM_PATH

namespace {

// Only a guard against a view that hangs: nothing waits this long when all
// is well, however loaded the host.
constexpr int kWaitMs = 60000;

struct live_session {
  int master = -1;
  pid_t pid = -1;
  std::string out;  // everything the view wrote to its terminal
  int status = -1;

  ~live_session() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }

  // tmpdir: where the view makes its drive C: (TMPDIR).  rows and columns:
  // the terminal's size (0: a terminal that does not say).
  bool start(const std::vector<std::string>& args, const std::string& tmpdir, int rows = 0, int columns = 0) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    if (rows > 0 && !resize(rows, columns)) return false;
    const char* name = ::ptsname(master);
    if (name == nullptr) return false;
    std::string slave = name;
    std::vector<std::string> words = {PCSIM_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_words = {"TMPDIR=" + tmpdir};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_words.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_words) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::setsid();
      int s = ::open(slave.c_str(), O_RDWR);
      if (s < 0) ::_exit(126);
      ::dup2(s, 0);
      ::dup2(s, 1);
      ::dup2(s, 2);
      if (s > 2) ::close(s);
      ::close(master);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return true;
  }

  // Reads what the view wrote for up to ms milliseconds; false at its end.
  bool pump(int ms) {
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[8192];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the last holder of the terminal closed it
    out.append(buf, static_cast<size_t>(n));
    return true;
  }

  // Waits until `text` appears in the output written after offset `from`.
  bool wait_for(const std::string& text, size_t from) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (out.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !pump(50)) return out.find(text, from) != std::string::npos;
    }
    return true;
  }

  // Reads until the view has written nothing for ms milliseconds: a stepped
  // view that waits for keys has then drawn its whole frame.
  void settle(int ms = 200) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      size_t before = out.size();
      if (!pump(ms) || out.size() == before || std::chrono::steady_clock::now() > end) return;
    }
  }

  // Sizes the terminal as a window manager would; the view gets SIGWINCH.
  bool resize(int rows, int columns) {
    struct winsize w = {};
    w.ws_row = static_cast<unsigned short>(rows);
    w.ws_col = static_cast<unsigned short>(columns);
    return ::ioctl(master, TIOCSWINSZ, &w) == 0;
  }

  void type(const std::string& keys) { ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Stepped view: lets n ticks pass and waits until the view has run them (a
  // command typed behind the steps runs only after their ticks, and the frame
  // it draws shows the machine after them).
  int marks = 0;
  bool step(int n) {
    std::string mark = "step " + std::to_string(++marks);
    size_t from = out.size();
    type(std::string(static_cast<size_t>(n), '.') + ":echo " + mark + "\r");
    return wait_for("\x1b[K" + mark + "\r", from);
  }

  // Stepped view: one tick at a time until `text` has been drawn after
  // offset `from`, at most max_ticks.
  bool step_until(const std::string& text, size_t from, int max_ticks) {
    for (int i = 0; i < max_ticks; ++i) {
      if (out.find(text, from) != std::string::npos) return true;
      if (!step(1)) return false;
    }
    return out.find(text, from) != std::string::npos;
  }

  // The shift flags on the status line last drawn: "A-S", "-CS", "---" ...
  std::string shift_shown() const {
    size_t at = out.rfind("shift ");
    return at == std::string::npos ? "" : out.substr(at + 6, 3);
  }

  // The machine tick, read with the ticks command; -1 when it did not answer.
  long tick_now() {
    size_t from = out.size();
    type(":ticks\r");
    if (!wait_for(", BIOS tick count", from)) return -1;
    size_t at = out.rfind("\x1b[Ktick ", out.find(", BIOS tick count", from));
    return at == std::string::npos || at < from ? -1 : std::atol(out.c_str() + at + 8);
  }

  // Waits for the view to end; answers its exit code (-1: it did not end).
  int finish() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      pump(20);
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        // What it wrote last, up to the terminal's end (EIO), within the guard.
        while (pump(20) && out.size() < (64u << 20) && std::chrono::steady_clock::now() < end) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  // The terminal's line mode as the view left it.
  bool terminal_given_back() {
    struct termios t;
    if (::tcgetattr(master, &t) != 0) return false;
    return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG);
  }
};

struct live_fixture : pc_testing::scratch_fixture {
  // The view's drive C: is gone once it has ended.
  bool temp_dirs_left() {
    std::string cmd = "ls -d '" + dir + "'/pcsim_* >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  std::string script(const std::string& text) {
    std::string path = dir + "/s.pcsim";
    std::ofstream f(path, std::ios::binary);
    f << text;
    return path;
  }
  void pop_up_answered_by_hand(const std::string& program);
};

// The status line shows the BIOS shift-flag byte at 0040:0017: A for Alt,
// C for Ctrl, S for either Shift.
struct key_case {
  const char* keys;
  const char* flags;
};

// In real time: the view's own clock lets the keys go again.
TEST_F(live_fixture, KeysTypedIntoTheViewReachTheShiftFlags) {
  live_session v;
  ASSERT_TRUE(v.start({"--live", script("mode 3\n")}, dir));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  EXPECT_TRUE(temp_dirs_left());
  const key_case cases[] = {{"a", "shift A-S "}, {"c", "shift -CS "}, {"\x1bOP", "shift A-S "}, {"\x1bOQ", "shift -CS "}};
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.flags);
    size_t from = v.out.size();
    v.type(c.keys);
    ASSERT_TRUE(v.wait_for(c.flags, from)) << v.out.substr(from);
    // Held for a while, then let go again (a terminal reports no releases).
    from = v.out.find(c.flags, from);
    ASSERT_TRUE(v.wait_for("shift --- ", from)) << v.out.substr(from);
  }
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
  EXPECT_NE(v.out.find("\x1b[?1049l"), std::string::npos);
  EXPECT_TRUE(v.terminal_given_back());
  EXPECT_FALSE(temp_dirs_left());
}

// To the tick: a key goes down at the tick it is typed in and is held for
// nine (half a second), in the terminal's key codes as in the function keys' sequences.
TEST_F(live_fixture, KeysAreHeldForNineTicks) {
  live_session v;
  ASSERT_TRUE(v.start({"--live", "--stepped", script("mode 3\n")}, dir));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  EXPECT_NE(v.out.find(".=tick"), std::string::npos);  // the stepped view says how it is driven
  const key_case cases[] = {{"a", "A-S"}, {"c", "-CS"}, {"\x1bOP", "A-S"}, {"\x1bOQ", "-CS"}};
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.flags);
    v.type(c.keys);
    // Down from the tick it was typed at until nine ticks later.
    ASSERT_TRUE(v.step(1));
    EXPECT_EQ(v.shift_shown(), c.flags);
    ASSERT_TRUE(v.step(7));
    EXPECT_EQ(v.shift_shown(), c.flags);
    ASSERT_TRUE(v.step(1));
    EXPECT_EQ(v.shift_shown(), "---");
  }
  // Nothing passes without a step: a key typed now is not down yet.
  v.type("a");
  ASSERT_TRUE(v.step(0));
  EXPECT_EQ(v.shift_shown(), "---");
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
  EXPECT_TRUE(v.terminal_given_back());
  EXPECT_FALSE(temp_dirs_left());
}

// The same through commands typed into the view, which run the machine on
// at once, so that the shift-flag byte itself can be read back whatever the
// host's speed (the view is stepped, so that no tick of real time passes
// between a key and the commands behind it): the function keys in the forms
// terminals send, and escape sequences of other keys (arrows, F3, F5) that
// must press nothing, not even while a command is being typed.
TEST_F(live_fixture, FunctionKeysAndOtherEscapeSequencesInTheView) {
  live_session v;
  ASSERT_TRUE(v.start({"--live", "--stepped", script("mode 3\n")}, dir));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  const key_case cases[] = {
      {"a", "0A"},          {"c", "06"},          {"\x1bOP", "0A"},      {"\x1bOQ", "06"},
      {"\x1b[11~", "0A"},  {"\x1b[12~", "06"},  {"\x1b[[A", "0A"},     {"\x1b[[B", "06"},
      {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOR\x1b[15~\x1b[[C", "00"},
      {":echo typed\x1b[C\x1b[A\r", "00"},
      {":echo dropped\x1b", "00"},  // Escape drops the command being typed
  };
  int n = 0;
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.keys);
    size_t from = v.out.size();
    std::string end = "end " + std::to_string(++n);
    v.type(c.keys);
    v.type(":advance 1\r:peek 0040:0017 1\r:echo " + end + "\r:advance 10\r");
    // The message area's lines: "0040:0017  XX", the echo command, its text.
    std::string end_line = "\x1b[K" + end + "\r";
    ASSERT_TRUE(v.wait_for(end_line, from)) << v.out.substr(from);
    size_t at = v.out.find(end_line, from);
    size_t peek = v.out.rfind("0040:0017  ", at);
    ASSERT_NE(peek, std::string::npos);
    EXPECT_EQ(v.out.substr(peek + 11, 2), c.flags) << v.out.substr(from);
  }
  EXPECT_NE(v.out.find("\x1b[Ktyped\r"), std::string::npos) << v.out;  // the command ran, arrows left out
  EXPECT_EQ(v.out.find("\x1b[K:echo dropped"), std::string::npos);  // never run (the status line shows it typed)
  EXPECT_EQ(v.out.find("\x1b[Kdropped\r"), std::string::npos);
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
}

// With the alarm programs linked in: BELLWICK's pop-up comes up in the view,
// its tune is shown on the status line and rings the terminal bell, and "a"
// answers it, which the listing then shows in the alarm table.  The same
// for the C++ BELLWICK and for the built BELLWICK.COM on the processor.
TEST_F(live_fixture, BellwickPopUpIsHeardAndAnsweredByHand) {
  std::string programs;
  {
    live_session probe;
    ASSERT_TRUE(probe.start({"--programs"}, dir));
    ASSERT_EQ(probe.finish(), 0);
    if (probe.out.find("BELLWICK") == std::string::npos) GTEST_SKIP() << "alarm programs not linked";
    programs = probe.out;
  }
  for (const char* program : {"BELLWICK", "BELLWICK.COM"}) {
    SCOPED_TRACE(program);
    if (std::string(program) == "BELLWICK.COM" && programs.find("BELLWICK.COM") == std::string::npos) {
      std::printf("BELLWICK.COM is not built: the view of the real program is not tried\n");
      continue;
    }
    pop_up_answered_by_hand(program);
  }
}

void live_fixture::pop_up_answered_by_hand(const std::string& program) {
  live_session v;
  // The first check comes 546 ticks after installation: 6 ticks into the view.
  ASSERT_TRUE(v.start({"--live", "--stepped",
                       script("time 09:20\nrun " + program + "\n"
                              "run BELLFILL F=1;H=Today;09:19 Call Bob|About the lease\n"
                              "advance 540\n")},
                      dir));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  EXPECT_EQ(v.out.find("Press Alt/Shift"), std::string::npos);
  ASSERT_TRUE(v.step_until("Press Alt/Shift", 0, 20)) << v.out;
  size_t box = v.out.find("Press Alt/Shift");
  // In its colours: light grey on red inside, red on light grey for the frame.
  size_t body = v.out.rfind("\x1b[38;2;170;170;170;48;2;170;0;0m", box);
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(v.out.substr(body, box - body).find("\x1b[", 1), std::string::npos) << "another colour in between";
  EXPECT_NE(v.out.find("\x1b[38;2;170;0;0;48;2;170;170;170m\u2551"), std::string::npos);  // the frame's ║
  ASSERT_TRUE(v.step_until("\a", box, 20)) << v.out.substr(box);
  ASSERT_TRUE(v.step_until(" Hz ", box, 20)) << v.out.substr(box);  // "♪  246 Hz" or "♪  322 Hz"
  // Pressed while the tune plays, and still held when it has ended.
  size_t from = v.out.size();
  v.type("a");
  ASSERT_TRUE(v.step(1));
  EXPECT_NE(v.out.find("shift A-S ", from), std::string::npos) << v.out.substr(from);
  // A command typed into the view runs the machine on until the box is gone
  // (the answer test comes after the tune), then lists the alarm table.
  from = v.out.size();
  v.type(":until gone \"Press Alt/Shift\" 200\r:list\r");
  ASSERT_TRUE(v.wait_for("09:--  answered  \"Call Bob", from)) << v.out.substr(from);
  v.type("\x04");  // Ctrl+D quits too
  EXPECT_EQ(v.finish(), 0);
  EXPECT_TRUE(v.terminal_given_back());
  EXPECT_FALSE(temp_dirs_left());
}

// A program run from the view's command line goes on with the view's clock
// (in real time, for a user), so that a pop-up it shows while it runs
// (POSTWICK's one-time check) can be answered by hand; its output and end
// line come when it ends.
TEST_F(live_fixture, ProgramRunFromTheViewGoesOnWithTheViewsClock) {
  {
    live_session probe;
    ASSERT_TRUE(probe.start({"--programs"}, dir));
    ASSERT_EQ(probe.finish(), 0);
    if (probe.out.find("POSTWICK") == std::string::npos) GTEST_SKIP() << "alarm programs not linked";
  }
  live_session v;
  ASSERT_TRUE(v.start({"--live", "--stepped", script("time 10:00\ncreate C:\\A17.MLW\n")}, dir));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  size_t from = v.out.size();
  v.type(":run POSTWICK C:\\ A17 1 N N\r");
  ASSERT_TRUE(v.wait_for("[POSTWICK still running]", from)) << v.out.substr(from);
  ASSERT_TRUE(v.step_until("Press Alt/Shift", from, 200)) << v.out.substr(from);
  long shown = v.tick_now();
  ASSERT_GE(shown, 0) << v.out.substr(from);
  from = v.out.find("Press Alt/Shift", from);
  v.type("a");
  ASSERT_TRUE(v.step_until("[POSTWICK ended: exit code 0]", from, 300)) << v.out.substr(from);
  EXPECT_NE(v.out.find("POSTWICK will execute one time only", from), std::string::npos);
  // Answered, not timed out: the check's wait is 126 ticks.
  long ended = v.tick_now();
  ASSERT_GE(ended, 0) << v.out.substr(from);
  EXPECT_LT(ended - shown, 126) << shown << " " << ended;
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
}

// The end of input (the other side of the terminal hung up) ends the view,
// and it still cleans up after itself.
TEST_F(live_fixture, ViewEndsCleanlyWhenItsTerminalHangsUp) {
  live_session v;
  ASSERT_TRUE(v.start({"--live", script("mode 3\n")}, dir));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  EXPECT_TRUE(temp_dirs_left());
  ::close(v.master);
  v.master = -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  int status = 0;
  pid_t r = 0;
  while (r == 0 && std::chrono::steady_clock::now() < end) {
    r = ::waitpid(v.pid, &status, WNOHANG);
    if (r == 0) ::usleep(20000);
  }
  ASSERT_EQ(r, v.pid);
  v.pid = -1;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_FALSE(temp_dirs_left());
}

// --- the view on terminals of a given size ---------------------------------

// What a terminal of rows x columns shows after all the view wrote so far.
vt_model screen_of(const live_session& v, int rows, int columns) {
  vt_model t(rows, columns);
  t.feed(v.out);
  return t;
}

bool has_alarm_programs(const std::string& dir) {
  live_session probe;
  if (!probe.start({"--programs"}, dir)) return false;
  probe.finish();
  return probe.out.find("BELLWICK") != std::string::npos;
}

// An 80x24 terminal used to lose the screen's top rows (the programs'
// messages, both activity cells) to scrolling, and the status line wrapped:
// now it gets one line saying what is needed, and after the window grows to
// 80x27 the whole screen with its status line and a message row, nothing
// scrolled away.
TEST_F(live_fixture, SmallTerminalIsToldTheSizeAndAGrownOneGetsTheWholeView) {
  if (!has_alarm_programs(dir)) GTEST_SKIP() << "alarm programs not linked";
  live_session v;
  ASSERT_TRUE(v.start({"--live", "--stepped", script("time 09:20\nrun BELLWICK\n")}, dir, 24, 80));
  ASSERT_TRUE(v.wait_for("this one is 80x24", 0)) << v.out;
  vt_model small = screen_of(v, 24, 80);
  EXPECT_EQ(small.text(0), "pcsim: needs a terminal of 80x25 or more (80x27 to show all); this one is 80x24");
  for (int r = 1; r < 24; ++r) EXPECT_EQ(small.text(r), "") << "row " << r;

  size_t from = v.out.size();
  ASSERT_TRUE(v.resize(27, 80));
  ASSERT_TRUE(v.wait_for("shift --- ", from)) << v.out.substr(from);
  ASSERT_TRUE(v.step(1));
  vt_model big = screen_of(v, 27, 80);
  EXPECT_EQ(big.text(0), "BELLWICK Version 1.2 (04/27/89)");
  EXPECT_EQ(big.text(1), "BELLWICK will sound the alarm");
  EXPECT_EQ(big.text(25).substr(0, 20), " 09:20:00           ") << big.text(25);
  EXPECT_NE(big.text(25).find("shift ---  BELLWICK no alarm sound on"), std::string::npos) << big.text(25);
  EXPECT_EQ(big.text(26), "step 1");
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
  EXPECT_TRUE(v.terminal_given_back());
}

// The status line answers "is my alarm alive?" at all times: which residents
// are loaded, BELLWICK's next or due alarm, and whether each sounds (Ctrl+Shift
// at a pop-up switches BELLWICK's tune off).
TEST_F(live_fixture, StatusLineShowsResidentsNextAlarmAndSound) {
  if (!has_alarm_programs(dir)) GTEST_SKIP() << "alarm programs not linked";
  live_session v;
  // The first check comes 546 ticks after installation: 6 ticks into the view.
  ASSERT_TRUE(v.start({"--live", "--stepped",
                       script("time 09:20:50\nrun BELLWICK\nrun BELLFILL 09:21 Call Bob|x;10:00 Lunch|y\n")},
                      dir, 27, 80));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  auto status = [&]() { return screen_of(v, 27, 80).text(25); };
  EXPECT_NE(status().find("BELLWICK next 09:21 sound on"), std::string::npos) << status();

  v.type(":advance 540\r");
  ASSERT_TRUE(v.step_until("Press Alt/Shift", v.out.size(), 20)) << v.out;
  ASSERT_TRUE(v.step(1));
  EXPECT_NE(status().find("BELLWICK due 09:21 sound on"), std::string::npos) << status();
  size_t box = v.out.size();
  ASSERT_TRUE(v.step_until(" Hz ", box, 20));
  v.type("c");  // Ctrl+Shift: answers and switches the sound off
  ASSERT_TRUE(v.step(1));
  v.type(":until gone \"Press Alt/Shift\" 200\r");
  ASSERT_TRUE(v.step(1));
  EXPECT_NE(status().find("BELLWICK next 10:00 sound off"), std::string::npos) << status();

  v.type(":run POSTWICK C:\\ A17 5\r");
  ASSERT_TRUE(v.step_until("[POSTWICK stays resident", 0, 50)) << v.out;
  ASSERT_TRUE(v.step(1));
  EXPECT_NE(status().find("POSTWICK sound on"), std::string::npos) << status();
  EXPECT_NE(status().find("BELLWICK next 10:00 sound off"), std::string::npos) << status();
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
}

TEST_F(live_fixture, StatusLineOfAFreshPcSaysNoResidentIsLoaded) {
  live_session v;
  ASSERT_TRUE(v.start({"--live", "--stepped", script("mode 3\n")}, dir, 27, 80));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  ASSERT_TRUE(v.step(1));
  EXPECT_NE(screen_of(v, 27, 80).text(25).find("shift ---  no resident program"), std::string::npos);
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
}

// ":list" used to show only its last 6 lines, losing the hook table and the
// block header: a listing longer than the message area is paged over the
// screen, and closing the pager gives the screen back.
TEST_F(live_fixture, ListingIsPagedOverTheScreen) {
  if (!has_alarm_programs(dir)) GTEST_SKIP() << "alarm programs not linked";
  live_session v;
  ASSERT_TRUE(v.start({"--live", "--stepped",
                       script("time 09:20\nrun BELLWICK\nrun BELLFILL 09:30 Call Bob|x\nrun POSTWICK C:\\ A17 5\n")},
                      dir, 27, 80));
  ASSERT_TRUE(v.wait_for("shift --- ", 0)) << v.out;
  size_t from = v.out.size();
  v.type(":list\r");
  ASSERT_TRUE(v.wait_for("space = next page", from)) << v.out.substr(from);
  v.settle();
  vt_model first = screen_of(v, 27, 80);
  EXPECT_EQ(first.text(0).substr(0, 12), "POSTWICK at ");
  EXPECT_EQ(first.text(2), "  hook table (vector, slot, previous handler):");
  EXPECT_EQ(first.text(24).substr(0, 13), " lines 1-24 o") << first.text(24);
  EXPECT_NE(first.text(25).find("BELLWICK next 09:30"), std::string::npos);  // the status line stays

  from = v.out.size();
  v.type(" ");
  ASSERT_TRUE(v.wait_for(" lines 25-", from)) << v.out.substr(from);
  v.settle();
  vt_model second = screen_of(v, 27, 80);
  bool table_shown = false;
  for (int r = 0; r < 24; ++r) table_shown = table_shown || second.text(r).find("09:30  \"Call Bob") != std::string::npos;
  EXPECT_TRUE(table_shown);

  v.type("q");  // closes the pager, not the view
  ASSERT_TRUE(v.step(1));
  EXPECT_EQ(screen_of(v, 27, 80).text(0), "BELLWICK Version 1.2 (04/27/89)");
  v.type("q");
  EXPECT_EQ(v.finish(), 0);
}

}  // namespace

#endif
