// The live view.  Keys: a or F1 = Alt+Shift, c or F2 = Ctrl+Shift (held for half a
// second: a terminal reports no key releases), ":" starts a script command
// that Enter runs, q / Ctrl+C / Ctrl+D / end of input (or a hang-up) quit.
// In the stepped mode of the tests, "." lets one tick pass instead of the clock.
//
// Layout on a terminal of R rows and C columns (asked at the start and again
// at every SIGWINCH): rows 1-25 the PC's text screen, row 26 the status line,
// rows 27..R the messages (the command being typed behind the status line
// where it fits, else on the last row).  Every
// row is drawn at its own address and none is ever ended with a line feed, so
// nothing scrolls.  A terminal smaller than 80x25 gets one line saying what
// size is needed; 25 or 26 rows show the screen (and the status line) alone.
// A command whose output has more lines than the message area shows it in a
// pager over the screen until it is closed.
#include "tools/pcsim/live.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <vector>

#include "platform/pc/picture.h"
#include "platform/pc/term.h"
#include "tools/pcsim/status.h"

namespace {

constexpr int kHoldTicks = 9;
constexpr int kScreenRows = 25;
constexpr int kMinColumns = 80;
// A terminal that does not say its size (a pipe, a pseudo-terminal nobody
// sized) is taken to have room for 6 lines of messages.
constexpr int kUnknownRows = 32, kUnknownColumns = 106;

volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_resized = 0;
void on_signal(int) { g_quit = 1; }
void on_resize(int) { g_resized = 1; }

struct term_shape {
  int rows = kUnknownRows, columns = kUnknownColumns;
  bool big_enough() const { return rows >= kScreenRows && columns >= kMinColumns; }
  bool has_status() const { return rows > kScreenRows; }
  int message_rows() const { return rows > kScreenRows + 1 ? rows - kScreenRows - 1 : 0; }
};

term_shape ask_shape() {
  term_shape t;
  int rows = 0, cols = 0;
  if (pc_term_size(&rows, &cols)) {
    t.rows = rows;
    t.columns = cols;
  }
  return t;
}

std::string at_row(int row) { return "\x1b[" + std::to_string(row) + ";1H"; }

// A command's output shown over the screen, a page at a time.
struct pager {
  bool open = false;
  std::vector<std::string> lines;
  size_t top = 0;
};

std::string sgr(uint32_t fg, uint32_t bg) {
  char b[64];
  std::snprintf(b, sizeof b, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", (fg >> 16) & 255, (fg >> 8) & 255, fg & 255,
                (bg >> 16) & 255, (bg >> 8) & 255, bg & 255);
  return b;
}

std::string draw_screen(const pc_machine* m) {
  std::string out;
  pc_screen_shape s = pc_screen(m);
  if (s.rows == 0) {
    char b[64];
    std::snprintf(b, sizeof b, "\x1b[0m%s\x1b[K(graphics mode %02X: no text screen)", at_row(1).c_str(), pc_video_mode(m));
    out += b;
    for (int r = 2; r <= kScreenRows; ++r) out += at_row(r) + "\x1b[K";
    return out;
  }
  bool mono = pc_video_mode(m) == 7;
  for (int r = 0; r < s.rows && r < kScreenRows; ++r) {
    out += at_row(r + 1);
    int last_attr = -1;
    for (int c = 0; c < s.columns; ++c) {
      uint16_t cell = pc_screen_cell(m, r, c);
      int attr = cell >> 8;
      if (attr != last_attr) {
        uint32_t fg = pc_text_colour(attr & 15), bg = pc_text_colour((attr >> 4) & 7);
        if (mono) {
          bool inverse = (attr & 0x70) == 0x70 && (attr & 7) == 0;
          bg = inverse ? 0xAAAAAA : 0;
          fg = inverse ? 0 : ((attr & 7) == 0 ? 0 : ((attr & 8) ? 0xFFFFFF : 0xAAAAAA));
        }
        out += sgr(fg, bg);
        last_attr = attr;
      }
      out += pc_cp437_utf8(static_cast<uint8_t>(cell & 0xFF));
    }
    out += "\x1b[0m\x1b[K";
  }
  return out;
}

std::string draw_pager(const pager& p, int columns) {
  std::string out;
  const int body = kScreenRows - 1;
  for (int r = 0; r < body; ++r) {
    out += at_row(r + 1) + "\x1b[0m\x1b[K";
    size_t i = p.top + static_cast<size_t>(r);
    if (i < p.lines.size()) out += fit_columns(p.lines[i], columns) + "\r";
  }
  size_t last = std::min(p.lines.size(), p.top + static_cast<size_t>(body));
  std::string foot = " lines " + std::to_string(p.top + 1) + "-" + std::to_string(last) + " of " +
                     std::to_string(p.lines.size()) + ":  space = next page  b = back  q or Esc = close ";
  out += at_row(kScreenRows) + "\x1b[7m" + fit_columns(foot, columns) + "\x1b[0m\x1b[K";
  return out;
}

std::string status_line(const pc_machine* m, int row, int columns, const std::string* typing, bool* typing_shown) {
  return at_row(row) + "\x1b[7m" + live_status_text(m, columns, typing, typing_shown) + "\x1b[0m\x1b[K";
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

void add_messages(std::vector<std::string>* msgs, const std::string& text) {
  for (std::string& l : split_lines(text)) msgs->push_back(std::move(l));
  while (msgs->size() > 200) msgs->erase(msgs->begin());
}

// The message area from `first_row` on, `rows` rows: the latest messages,
// and on the last row the command being typed.
std::string draw_messages(const std::vector<std::string>& msgs, int first_row, int rows, int columns,
                          const std::string* typing) {
  std::string out;
  int shown = typing ? rows - 1 : rows;
  size_t from = msgs.size() > static_cast<size_t>(shown) ? msgs.size() - static_cast<size_t>(shown) : 0;
  for (int i = 0; i < shown; ++i) {
    out += at_row(first_row + i) + "\x1b[K";
    if (from + static_cast<size_t>(i) < msgs.size()) out += fit_columns(msgs[from + static_cast<size_t>(i)], columns) + "\r";
  }
  if (typing) {
    // Drawn bold, so that a command typed is never taken for one that ran.
    std::string text = ":" + *typing;
    int over = count_columns(text) - (columns - 1);
    if (over > 0) text = "<" + text.substr(static_cast<size_t>(over) + 1);
    out += at_row(first_row + rows - 1) + "\x1b[K\x1b[1m" + text + "\x1b[0m";
  }
  return out;
}

std::string draw_frame(const pc_machine* m, const term_shape& t, const pager& p,
                       const std::vector<std::string>& msgs, const std::string* typing) {
  if (!t.big_enough()) {
    // One line where it fits; a narrower terminal gets it word-wrapped.
    std::string say = "pcsim: needs a terminal of 80x25 or more (80x27 to show all); this one is " +
                      std::to_string(t.columns) + "x" + std::to_string(t.rows);
    std::string out = "\x1b[0m\x1b[2J";
    int row = 1, width = std::max(t.columns, 10);
    while (!say.empty() && row <= std::max(t.rows, 1)) {
      size_t cut = say.size();
      if (count_columns(say) > width) {
        cut = say.rfind(' ', static_cast<size_t>(width));
        if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(width);
      }
      out += at_row(row++) + say.substr(0, cut);
      say.erase(0, cut);
      if (!say.empty() && say[0] == ' ') say.erase(0, 1);
    }
    return out;
  }
  std::string out = p.open ? draw_pager(p, t.columns) : draw_screen(m);
  // The command being typed goes behind the status line where it fits there,
  // else on the last message row.
  bool typing_shown = false;
  if (t.has_status()) out += status_line(m, kScreenRows + 1, t.columns, typing, &typing_shown);
  if (t.message_rows() > 0)
    out += draw_messages(msgs, kScreenRows + 2, t.message_rows(), t.columns, typing_shown ? nullptr : typing);
  return out;
}

bool is_run_command(const std::string& command) {
  size_t a = command.find_first_not_of(' ');
  if (a == std::string::npos || command.size() - a < 3) return false;
  std::string word = command.substr(a, 4);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "run" || word == "run ";
}

// What next_key answers for keys that are not characters.
enum { kIgnoredKey = -1, kF1 = -2, kF2 = -3 };

// One key from the terminal's bytes at b[i]: a character, F1 or F2, or a key
// to ignore (arrows, other function keys), whose escape sequences must not be
// read as the letters they end in.  Answers the bytes it takes, or 0 when the
// sequence is not complete yet (unless `cut`: then what is there is taken).
// F1/F2 come as ESC O P/Q, ESC [ 11~/12~ or ESC [ [ A/B, by terminal.
size_t next_key(const std::string& b, size_t i, bool cut, int* key) {
  size_t n = b.size() - i;
  if (b[i] != 27) {
    *key = static_cast<unsigned char>(b[i]);
    return 1;
  }
  *key = kIgnoredKey;
  if (n == 1) {
    if (!cut) return 0;
    *key = 27;  // the Escape key itself
    return 1;
  }
  if (b[i + 1] == 'O') {
    if (n < 3) return cut ? n : 0;
    if (b[i + 2] == 'P' || b[i + 2] == 'Q') *key = b[i + 2] == 'P' ? kF1 : kF2;
    return 3;
  }
  if (b[i + 1] != '[') {
    *key = 27;  // Escape, then another key
    return 1;
  }
  if (n >= 3 && b[i + 2] == '[') {
    if (n < 4) return cut ? n : 0;
    if (b[i + 3] == 'A' || b[i + 3] == 'B') *key = b[i + 3] == 'A' ? kF1 : kF2;
    return 4;
  }
  size_t j = i + 2;
  while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 && static_cast<unsigned char>(b[j]) <= 0x3F) ++j;
  if (j == b.size()) return cut ? n : 0;
  std::string params = b.substr(i + 2, j - i - 2);
  if (b[j] == '~' && (params == "11" || params == "12")) *key = params == "11" ? kF1 : kF2;
  return j - i + 1;
}

}  // namespace

int pcsim_live(pc_script* s, const std::string& intro, bool stepped) {
  pc_machine* m = pc_script_machine(s);
  bool tty = pc_term_is_tty();
  if (tty) pc_term_raw(true);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // A terminal that hangs up is the end of input too: quit the same way, so
  // that drive C:'s temporary directory is removed.
  std::signal(SIGHUP, on_signal);
  pc_term_write("\x1b[?1049h\x1b[?25l\x1b[2J");
  std::signal(SIGWINCH, on_resize);
  term_shape shape = ask_shape();
  std::vector<std::string> msgs;
  add_messages(&msgs, intro);
  add_messages(&msgs, stepped ? "keys: a=Alt+Shift c=Ctrl+Shift .=tick :=command q=quit"
                              : "keys: a=Alt+Shift c=Ctrl+Shift :=command q=quit");
  pager page;
  std::string command;
  bool typing = false, input_open = true;
  size_t tones_seen = pc_speaker_log(m).size();
  // A program run from here goes on in real time (a pop-up it shows can be
  // answered); what it prints comes in as it ends.
  pc_script_set_run_ticks(s, 1);
  // Real time is counted from a base that moves whenever a command has let
  // simulated time jump (":advance 1000") or the host fell behind.
  int64_t base_ms = pc_now_ms();
  uint32_t base_tick = pc_ticks(m);
  bool dirty = true;
  // Terminal bytes not taken yet: an escape sequence still coming in, or (stepped)
  // the keys behind a "." that wait for its tick to pass.
  std::string pending;
  bool keys_left = false;
  // Keys still waiting behind a "." are taken even after the end of input.
  while (!g_quit && (input_open || keys_left)) {
    if (g_resized) {
      g_resized = 0;
      shape = ask_shape();
      pc_term_write("\x1b[0m\x1b[2J");
      dirty = true;
    }
    if (dirty) {
      pc_term_write(draw_frame(m, shape, page, msgs, typing ? &command : nullptr));
      dirty = false;
    }
    int64_t due_ms = 0, wait = 0;
    if (stepped) {
      // Nothing passes until a key asks; the timeout only lets a signal be seen.
      wait = keys_left ? 0 : 100;
    } else {
      // Real time: tick k of this view falls at k * 65536 / 1193182 seconds.
      uint64_t next_tick = static_cast<uint64_t>(pc_ticks(m) - base_tick) + 1;
      due_ms = base_ms + static_cast<int64_t>(next_tick * PC_CYCLES_PER_TICK * 1000 / PC_CYCLES_PER_SECOND);
      wait = due_ms - pc_now_ms();
      if (wait > 1000 || wait < -1000) {
        base_ms = pc_now_ms();
        base_tick = pc_ticks(m);
        due_ms = base_ms + 55;
        wait = 55;
      }
    }
    char buf[64];
    int n = -1;
    if (input_open && pending.size() < 4096) n = pc_term_read(buf, sizeof buf, wait > 0 ? static_cast<int>(wait) : 0);
    if (n == 0) {
      input_open = false;
      if (!keys_left) break;
    }
    if (n > 0) pending.append(buf, static_cast<size_t>(n));
    size_t used = 0;
    bool step = false;
    while (used < pending.size()) {
      int key = 0;
      // Nothing more came for a while: an escape sequence cut short ends here.
      size_t len = next_key(pending, used, n < 0, &key);
      if (len == 0) break;
      used += len;
      if (key == kIgnoredKey) continue;
      // F1 and F2 stand for a and c (not while a command is typed).
      if (key == kF1 || key == kF2) {
        if (typing) continue;
        key = key == kF1 ? 'a' : 'c';
      }
      char c = static_cast<char>(key);
      if (page.open) {
        const size_t body = kScreenRows - 1;
        if (c == 3 || c == 4) {
          g_quit = 1;
        } else if (c == 'q' || c == 'Q' || c == 27) {
          page.open = false;
        } else if (c == ' ' || c == 'f') {
          if (page.top + body < page.lines.size()) page.top += body;
        } else if (c == 'b') {
          page.top = page.top > body ? page.top - body : 0;
        }
        dirty = true;
        continue;
      }
      if (typing) {
        if (c == '\r' || c == '\n') {
          std::string o;
          add_messages(&msgs, ":" + command);
          pc_script_line(s, command, &o);
          add_messages(&msgs, o);
          // A listing longer than the message area is paged through.  What a
          // program prints stays with the messages: it goes on running, and
          // its pop-up must stay in sight.
          std::vector<std::string> lines = split_lines(o);
          if (shape.big_enough() && !is_run_command(command) &&
              static_cast<int>(lines.size()) > std::max(1, shape.message_rows() - 1)) {
            page.lines = lines;
            page.top = 0;
            page.open = true;
          }
          command.clear();
          typing = false;
        } else if (c == 27) {
          command.clear();
          typing = false;
        } else if (c == 127 || c == 8) {
          if (!command.empty()) command.pop_back();
        } else if (static_cast<unsigned char>(c) >= 32 && command.size() < 200) {
          command += c;
        }
      } else if (c == 'q' || c == 'Q' || c == 3 || c == 4) {
        g_quit = 1;
      } else if (c == 'a' || c == 'A' || c == 'c' || c == 'C') {
        uint32_t now = pc_ticks(m);
        int key = (c == 'a' || c == 'A') ? PC_KEY_ALT : PC_KEY_CTRL;
        pc_key_event(m, now, PC_KEY_LSHIFT, true);
        pc_key_event(m, now, key, true);
        pc_key_event(m, now + kHoldTicks, key, false);
        pc_key_event(m, now + kHoldTicks, PC_KEY_LSHIFT, false);
      } else if (c == ':') {
        typing = true;
      } else if (stepped && c == '.') {
        // The keys after it come after its tick.
        step = true;
        dirty = true;
        break;
      }
      dirty = true;
    }
    keys_left = step && used < pending.size();
    pending.erase(0, used);
    if (!keys_left && pending.size() > 32) pending.clear();
    if (stepped ? step : pc_now_ms() >= due_ms) {
      std::vector<uint8_t> before(pc_mem(m) + 0xB0000, pc_mem(m) + 0xC0000);
      int mode = pc_video_mode(m);
      pc_advance(m, 1);
      std::string ran = pc_script_poll(s);
      if (!ran.empty()) {
        add_messages(&msgs, ran);
        dirty = true;
      }
      if (pc_speaker_log(m).size() > tones_seen) {
        tones_seen = pc_speaker_log(m).size();
        pc_term_write("\a");
      }
      // The status line's clock moves every tick; the screen only when it changed.
      dirty = dirty || mode != pc_video_mode(m) || !std::equal(before.begin(), before.end(), pc_mem(m) + 0xB0000) ||
              pc_ticks(m) % 2 == 0;
    }
  }
  pc_term_write("\x1b[0m\x1b[?25h\x1b[?1049l");
  if (tty) pc_term_raw(false);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGWINCH, SIG_DFL);
  return 0;
}
