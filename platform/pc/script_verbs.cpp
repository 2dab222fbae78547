// The verbs of the scenario language: one handler each, and the table that
// pc_script_line looks a line's first word up in.
#include <cctype>
#include <string>
#include <vector>

#include "platform/pc/internal.h"
#include "platform/pc/picture.h"
#include "platform/pc/residents.h"
#include "platform/pc/script_internal.h"

// Implements the verbs of the scenario language as handlers that act on the machine through pc_
// calls and append what they print to the caller's string. pc_script_line finds them through
// kVerbs, which also feeds the usage text, so a verb needs a row there to be reachable. Handlers
// answer 0, or 1 through check when a condition did not hold, or -1 after script_error. What must
// outlast a line is kept in the session: the failure count, the tones already printed, and the
// name and output position of a program left running.
std::string script_shown_output(const std::string& raw) {
  std::string s;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A CR is dropped just when an LF follows, so a lone CR stays: "A\r\nB" becomes "A\nB\n" once
    // the final line end is added.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    s += raw[i];
  }
  // Empty output stays empty, so a silent program does not print a blank line.
  if (!s.empty() && s.back() != '\n') s += '\n';
  return s;
}

std::string script_end_line(const pc_exec_result& r, const std::string& name) {
  if (r.end == PC_END_RESIDENT)
    return script_fmt("[%s stays resident at %04X: %u paragraphs, exit code %d]\n", name.c_str(), r.psp,
                      r.kept_paragraphs, r.exit_code);
  if (r.end == PC_END_EXIT) return script_fmt("[%s ended: exit code %d]\n", name.c_str(), r.exit_code);
  return script_fmt("[%s still running]\n", name.c_str());
}

int script_error(std::string* out, const std::string& msg) {
  *out += "error: " + msg + "\n";
  return -1;
}

namespace {

constexpr uint32_t kDefaultUntilTicks = 65543;  // one simulated hour
constexpr uint32_t kMaxAdvanceTicks = 30 * PC_TICKS_PER_DAY;  // a month; more is a typing error

// Turns a condition into a line's answer and counts a failure in the session. what states the
// expected condition, so a message reads "expect failed: exit code 0 (it is 3)".
int check(pc_script* s, std::string* out, bool ok, const std::string& what) {
  if (ok) return 0;
  s->failures++;
  *out += "expect failed: " + what + "\n";
  return 1;
}

std::string time_of_day(const pc_machine* m) {
  // Scales ticks to hundredths of a second, 8,640,000 to the day. The product outgrows 32 bits
  // from tick 498 on, hence the 64-bit arithmetic. Half a day's ticks give 4,320,000, printed as
  // 12:00:00.00.
  uint64_t cs = static_cast<uint64_t>(pc_bios_ticks(m)) * 8640000ULL / PC_TICKS_PER_DAY;
  return script_fmt("%02u:%02u:%02u.%02u", static_cast<unsigned>(cs / 360000),
                    static_cast<unsigned>(cs / 6000 % 60), static_cast<unsigned>(cs / 100 % 60),
                    static_cast<unsigned>(cs % 100));
}

// --- Programs ---

bool ends_in_com(const std::string& name) {
  // The length test keeps the subtraction from going below zero and asks for at least one
  // character before the extension, so ".com" alone counts as a program name.
  return name.size() > 4 && script_lower(name.substr(name.size() - 4)) == ".com";
}

// The image "run NAME.COM" means: a host path when the name has a "/", else
// the built image of that name, else a file through the drive map.
int find_image(const pc_script* s, const std::string& name, std::vector<uint8_t>* image) {
  // A host path is tried as it stands, with no fallback to the image directory or the drive map.
  if (name.find('/') != std::string::npos) return pc_read_image(name.c_str(), image);
  // A backslash or colon marks a DOS path, which skips the image directory.
  bool dos_path = name.find_first_of("\\:") != std::string::npos;
  if (!dos_path && !s->image_dir.empty()) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A built image that cannot be read for whatever reason falls through to the drive map instead
    // of ending the search.
    if (pc_read_image((s->image_dir + "/" + upper).c_str(), image) == PC_OK) return PC_OK;
  }
  std::string host;
  // A path that does not map is reported as a host error, which verb_run words as "cannot read".
  if (pc_dos_to_host(s->m, name.c_str(), &host) != 0) return PC_ERR_HOST;
  return pc_read_image(host.c_str(), image);
}

// The suffix decides between an image and a registered program. Bad arguments, an unknown program,
// lack of memory and a busy machine leave with an error before output is printed. A fault or a
// timeout still prints the output and the end line and answers 0, so a scenario goes on after it.
int verb_run(const script_call& c) {
  pc_script* s = c.s;
  pc_machine* m = c.m;
  std::string* out = c.out;
  std::string tail;
  // The tail comes from the line as typed, not from the split words, so quotes and inner blanks
  // reach the program unchanged.
  std::string name = script_first_word(c.rest, &tail);
  if (name.empty()) return script_error(out, "run: program name missing");
  pc_exec_result r;
  int rc;
  if (ends_in_com(name)) {
    std::vector<uint8_t> image;
    int found = find_image(s, name, &image);
    // Here the argument error is about the image's size. It is handled before the launch because
    // the same code from pc_exec_image below is reported as an overlong tail.
    if (found == PC_ERR_ARGUMENT) return script_error(out, "run: " + name + " is empty or longer than 65,280 bytes");
    if (found != PC_OK) return script_error(out, "run: cannot read " + name);
    rc = pc_exec_image(m, name.c_str(), image, tail.c_str(), &r, s->run_ticks);
    // The path is cut off after the launch, for the printed lines: "C:\TOOLS\X.COM" is reported as
    // "X.COM".
    size_t slash = name.find_last_of("/\\:");
    if (slash != std::string::npos) name = name.substr(slash + 1);
  } else {
    rc = pc_exec(m, name.c_str(), tail.c_str(), &r, s->run_ticks);
  }
  if (rc == PC_ERR_NO_PROGRAM) return script_error(out, "run: no program " + name);
  if (rc == PC_ERR_ARGUMENT) return script_error(out, "run: command tail longer than 126 characters");
  if (rc == PC_ERR_NO_MEMORY) return script_error(out, "run: not enough memory for " + name);
  if (rc == PC_ERR_BUSY) return script_error(out, "run: the last program is still running");
  *out += script_shown_output(r.output);
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  *out += script_end_line(r, name);
  if (rc == PC_ERR_FAULT && !pc_faults(m).empty()) *out += "[" + name + " faulted: " + pc_faults(m).back() + "]\n";
  if (rc == PC_ERR_TIMEOUT) {
    // Hands the program over to pc_script_poll. The output so far has just been printed, so
    // polling starts behind it and does not repeat it.
    s->running = name;
    s->running_printed = r.output.size();
  }
  return 0;
}

// --- The clock, the screen mode, what runs between programs ---

int verb_time(const script_call& c) {
  const std::vector<std::string>& w = c.w;
  if (w.empty()) {
    *c.out += time_of_day(c.m) + "\n";
    return 0;
  }
  uint32_t h, mi, sec = 0;
  std::string t = w[0];
  // Without a first colon the second search starts at 0; its result does not matter then, because
  // the condition below fails on c1 first.
  size_t c1 = t.find(':'), c2 = t.find(':', c1 == std::string::npos ? 0 : c1 + 1);
  // The order of the tests matters: c1 is known to be valid before the pieces are cut. In
  // "8:05:30" the colons are at 1 and 4, so the minutes are 4 - 1 - 1 = 2 characters long. "8:05"
  // leaves sec at 0.
  if (w.size() != 1 || c1 == std::string::npos || !script_parse_uint(t.substr(0, c1), 10, 23, &h) ||
      !script_parse_uint(t.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), 10, 59, &mi) ||
      (c2 != std::string::npos && !script_parse_uint(t.substr(c2 + 1), 10, 59, &sec)))
    return script_error(c.out, "time: HH:MM[:SS] expected");
  pc_set_time(c.m, static_cast<int>(h), static_cast<int>(mi), static_cast<int>(sec));
  return 0;
}

int verb_date(const script_call& c) {
  const std::vector<std::string>& w = c.w;
  uint32_t y, mo, d;
  // Length and hyphens are tested first, so the substr calls below stay in range.
  // script_parse_uint takes just an upper limit, which is why the lower ones are tested
  // separately. "2023-02-30" passes here and is left to pc_set_date to refuse.
  if (w.size() != 1 || w[0].size() != 10 || w[0][4] != '-' || w[0][7] != '-' ||
      !script_parse_uint(w[0].substr(0, 4), 10, 2099, &y) || y < 1980 ||
      !script_parse_uint(w[0].substr(5, 2), 10, 12, &mo) || mo < 1 ||
      !script_parse_uint(w[0].substr(8, 2), 10, 31, &d) || d < 1)
    return script_error(c.out, "date: YYYY-MM-DD expected");
  if (pc_set_date(c.m, static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d)) != PC_OK)
    return script_error(c.out, "date: " + w[0] + ": no such day");
  return 0;
}

int verb_mode(const script_call& c) {
  uint32_t mode;
  if (c.w.size() != 1 || !script_parse_number(c.w[0], 0x7F, &mode))
    return script_error(c.out, "mode: a mode number expected");
  pc_set_video_mode(c.m, static_cast<int>(mode));
  return 0;
}

int verb_idle(const script_call& c) {
  // A missing or surplus word becomes an empty string, which matches no mode and so ends in the
  // error.
  std::string k = c.w.size() == 1 ? script_lower(c.w[0]) : "";
  if (k == "app") pc_set_idle_mode(c.m, PC_IDLE_APP);
  else if (k == "prompt") pc_set_idle_mode(c.m, PC_IDLE_PROMPT);
  else if (k == "dos") pc_set_idle_mode(c.m, PC_IDLE_DOS);
  else return script_error(c.out, "idle: app, prompt or dos expected");
  return 0;
}

int verb_indos(const script_call& c) {
  uint32_t v;
  if (c.w.size() != 1 || !script_parse_number(c.w[0], 255, &v))
    return script_error(c.out, "indos: a byte value expected");
  pc_set_indos(c.m, static_cast<uint8_t>(v));
  return 0;
}

// --- Keys ---

// The keys of a "press", "release" or "tap", its first word.
bool keys_of(const script_call& c, const char* verb, std::vector<int>* keys) {
  if (!c.w.empty() && script_parse_keys(c.w[0], keys)) return true;
  // The message is written here, so callers just answer -1 and must not report the error again.
  script_error(c.out, std::string(verb) + ": keys expected (lshift rshift shift ctrl alt, joined by +)");
  return false;
}

// Where a "press"/"release" happens: "@T", "+N" or now.
bool key_tick(const pc_machine* m, const std::vector<std::string>& w, size_t at, uint32_t* tick) {
  *tick = pc_ticks(m);
  // The time is optional, and leaving it out means now; a word after it is an error.
  if (w.size() <= at) return true;
  if (w.size() > at + 1) return false;
  uint32_t n;
  // "@" gives a machine tick and "+" a distance from now: at tick 1000, "@1200" means 1200 and
  // "+50" means 1050. An empty quoted word has a null character at index 0 and matches neither.
  if (w[at][0] == '@' && script_parse_uint(w[at].substr(1), 10, 0xFFFFFFFFu, &n)) {
    *tick = n;
    return true;
  }
  if (w[at][0] == '+' && script_parse_uint(w[at].substr(1), 10, 0x7FFFFFFF, &n)) {
    *tick += n;
    return true;
  }
  return false;
}

// "press" (down) and "release" (up).
int keys_go(const script_call& c, const char* verb, bool down) {
  std::vector<int> keys;
  if (!keys_of(c, verb, &keys)) return -1;
  uint32_t tick;
  if (!key_tick(c.m, c.w, 1, &tick)) return script_error(c.out, std::string(verb) + ": KEYS [@TICK|+TICKS]");
  // The keys of one line share a single tick, so "alt+shift" goes down or up together.
  for (int k : keys) pc_key_event(c.m, tick, k, down);
  return 0;
}

int verb_press(const script_call& c) { return keys_go(c, "press", true); }
int verb_release(const script_call& c) { return keys_go(c, "release", false); }

int verb_tap(const script_call& c) {
  std::vector<int> keys;
  if (!keys_of(c, "tap", &keys)) return -1;
  uint32_t n = 3;
  if (c.w.size() > 2 || (c.w.size() == 2 && !script_parse_uint(c.w[1], 10, 65535, &n)))
    return script_error(c.out, "tap: KEYS [TICKS]");
  // The current tick is read once, so press and release are exactly n ticks apart for each key.
  // This verb does not advance the machine; the release comes due when a later line lets time
  // pass.
  uint32_t now = pc_ticks(c.m);
  for (int k : keys) pc_key_event(c.m, now, k, true);
  for (int k : keys) pc_key_event(c.m, now + n, k, false);
  return 0;
}

// --- Drives and host files ---

int verb_drive(const script_call& c) {
  char d;
  // Exactly two words are taken, so a directory name with blanks has to be quoted.
  if (c.w.size() != 2 || !script_parse_drive(c.w[0], &d)) return script_error(c.out, "drive: X: DIRECTORY");
  pc_map_drive(c.m, d, c.w[1].c_str());
  return 0;
}

// "notready" and "ready".
int drive_ready(const script_call& c, const char* verb, bool not_ready) {
  char d;
  if (c.w.size() != 1 || !script_parse_drive(c.w[0], &d)) return script_error(c.out, std::string(verb) + ": X:");
  pc_set_drive_not_ready(c.m, d, not_ready);
  return 0;
}

int verb_notready(const script_call& c) { return drive_ready(c, "notready", true); }
int verb_ready(const script_call& c) { return drive_ready(c, "ready", false); }

// The host file of the DOS path that starts a "create" or "delete"; *text is
// what follows the path, which path_alone does not allow.
bool host_file(const script_call& c, const char* verb, bool path_alone, std::string* host, std::string* text) {
  // Works on the line as typed, so quotes and backslashes in the text are still there for
  // verb_create to interpret.
  std::string path = script_first_word(c.rest, text);
  if (path.empty() || (path_alone && !text->empty())) {
    script_error(c.out, std::string(verb) + ": a DOS path expected");
    return false;
  }
  int rc = pc_dos_to_host(c.m, path.c_str(), host);
  if (rc == 0) return true;
  // A 2 is the DOS error number for a missing file; other nonzero answers are reported as a path
  // problem.
  script_error(c.out, std::string(verb) + ": " + path + ": " + (rc == 2 ? "file not found" : "path not found"));
  return false;
}

int verb_create(const script_call& c) {
  std::string host, text;
  if (!host_file(c, "create", false, &host, &text)) return -1;
  // Stays empty when no text is given, which creates an empty file.
  std::string content;
  if (!text.empty() && text[0] == '"') {
    // A quoted text, like every other text of a script.
    std::vector<std::string> q;
    // Text after the closing quote would make a second word, and is refused instead of being
    // dropped.
    if (!script_words(text, &q) || q.size() != 1) return script_error(c.out, "create: PATH [TEXT] or PATH \"TEXT\"");
    // script_words has already turned \n into a line feed, so what is left is to widen each one to
    // CR LF.
    for (char ch : q[0]) content += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  } else {
    // Unquoted text is kept as typed except for backslash and n, which become CR LF: a\nb gives a,
    // CR, LF, b. Other backslashes stay, so A:\DOS is written unchanged.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
        content += "\r\n";
        // Steps over the n as well, which would otherwise be copied into the file.
        ++i;
      } else {
        content += text[i];
      }
    }
  }
  if (pc_host_write_file(host, content) != 0) return script_error(c.out, "create: cannot write " + host);
  return 0;
}

int verb_delete(const script_call& c) {
  std::string host, text;
  // Asking for the path alone makes a line with further words an error, rather than deleting the
  // file its first word names.
  if (!host_file(c, "delete", true, &host, &text)) return -1;
  if (pc_host_delete_file(host) != 0) return script_error(c.out, "delete: cannot delete " + host);
  return 0;
}

// --- The BIOS, interrupts, time passing ---

int verb_service(const script_call& c) {
  uint32_t vec, t;
  // The two numbers use different bases: "service 13 20" means vector 13h and 20 decimal ticks.
  if (c.w.size() != 2 || !script_parse_hex(c.w[0], 255, &vec) || !script_parse_uint(c.w[1], 10, 65543, &t))
    return script_error(c.out, "service: VECTOR(hex) TICKS");
  pc_set_service_ticks(c.m, static_cast<uint8_t>(vec), t);
  return 0;
}

int verb_int(const script_call& c) {
  const std::vector<std::string>& w = c.w;
  uint32_t vec, ax = 0;
  if (w.empty() || w.size() > 2 || !script_parse_hex(w[0], 255, &vec) ||
      (w.size() == 2 && !script_parse_hex(w[1], 0xFFFF, &ax)))
    return script_error(c.out, "int: VECTOR(hex) [AX(hex)]");
  // r carries AX in and is printed after the call as the register result, so it has to be filled
  // before pc_run_int.
  pc_regs r;
  r.ax = static_cast<uint16_t>(ax);
  int rc = pc_run_int(c.m, static_cast<uint8_t>(vec), &r);
  if (rc == PC_ERR_BUSY) return script_error(c.out, "int: the last program is still running");
  if (rc == PC_ERR_TIMEOUT) return script_error(c.out, "int: the interrupt did not return within an hour");
  *c.out += script_fmt("int %02X: AX=%04X BX=%04X CX=%04X DX=%04X ES=%04X CF=%d\n", vec, r.ax, r.bx, r.cx, r.dx,
                       r.es, (r.flags & PC_FLAG_CF) ? 1 : 0);
  return 0;
}

int verb_advance(const script_call& c) {
  uint32_t n;
  if (c.w.size() != 1 || !script_parse_uint(c.w[0], 10, kMaxAdvanceTicks, &n))
    return script_error(c.out, "advance: TICKS (at most 30 days)");
  pc_advance(c.m, n);
  return 0;
}

// What until_test needs from one call to the next. It lives on verb_until's stack while
// pc_advance_until runs; text is used by kinds 3 and 4, and tones_at_start by kind 1.
struct until_state {
  int kind = 0;  // 1 tone, 2 silence, 3 text, 4 gone, 5 ended
  size_t tones_at_start = 0;
  std::string text;
};

bool sounding(const pc_machine* m) {
  const std::vector<pc_tone>& t = pc_speaker_log(m);
  // An empty log counts as silence, and the test keeps back() from being called on it.
  return !t.empty() && t.back().sounding;
}

// The condition handed to pc_advance_until, with the until_state behind ctx. Kinds 2 to 5 test a
// present state, so they can hold without a change: "gone" is true of a text that was not on the
// screen to begin with.
bool until_test(pc_machine* m, void* ctx) {
  const until_state* u = static_cast<const until_state*>(ctx);
  switch (u->kind) {
    // Compares log sizes instead of asking for sound, so a tone already playing at the start does
    // not count, while a new one counts even if it has ended since.
    case 1: return pc_speaker_log(m).size() > u->tones_at_start;
    case 2: return !sounding(m);
    case 3: return pc_screen_text(m).find(u->text) != std::string::npos;
    case 4: return pc_screen_text(m).find(u->text) == std::string::npos;
    default: return pc_last_exec(m)->end != PC_END_NONE;
  }
}

int verb_until(const script_call& c) {
  const std::vector<std::string>& w = c.w;
  pc_machine* m = c.m;
  until_state u;
  // Index of the optional tick limit, which follows the event: w[1] in "until tone 500", but w[2]
  // in "until text "OK" 500", where the text takes w[1].
  size_t at = 1;
  std::string k = w.empty() ? "" : script_lower(w[0]);
  if (k == "tone") u.kind = 1;
  else if (k == "silence") u.kind = 2;
  else if (k == "text" || k == "gone") {
    if (w.size() < 2) return script_error(c.out, "until " + k + ": a text expected");
    u.kind = k == "text" ? 3 : 4;
    u.text = w[1];
    at = 2;
  } else if (k == "ended") u.kind = 5;
  else return script_error(c.out, "until: tone, silence, text \"T\", gone \"T\" or ended expected");
  uint32_t max = kDefaultUntilTicks;
  // A surplus word is refused first; then the limit is parsed if there is one, and otherwise max
  // keeps its default.
  if (w.size() > at + 1 || (w.size() == at + 1 && !script_parse_uint(w[at], 10, kMaxAdvanceTicks, &max)))
    return script_error(c.out, "until: EVENT [MAXTICKS] (at most 30 days)");
  // Must be taken before time passes, because a "tone" is recognised by the log growing beyond
  // this size.
  u.tones_at_start = pc_speaker_log(m).size();
  uint32_t start = pc_ticks(m);
  // The machine stays where the wait stopped, whether the event came or the limit ran out, so
  // later lines start from that tick.
  int rc = pc_advance_until(m, until_test, &u, max);
  std::string what = k + (u.kind == 3 || u.kind == 4 ? " \"" + u.text + "\"" : "");
  if (rc == 1) {
    *c.out += script_fmt("until %s: at tick %u (+%u)\n", what.c_str(), pc_ticks(m), pc_ticks(m) - start);
    return 0;
  }
  // A wait that runs out counts as a failed expect and answers 1, so pc_script_run carries on with
  // the next line instead of stopping as for an error.
  return check(c.s, c.out, false, script_fmt("until %s: not within %u ticks", what.c_str(), max));
}

// --- Looking at the machine ---

int verb_screen(const script_call& c) {
  *c.out += pc_screen_text(c.m);
  return 0;
}

int verb_row(const script_call& c) {
  uint32_t r;
  pc_screen_shape sh = pc_screen(c.m);
  if (c.w.size() != 1 || !script_parse_uint(c.w[0], 10, 24, &r)) return script_error(c.out, "row: 0 to 24");
  // Without text rows there are no cells to read, so the line prints what "screen" would.
  if (sh.rows == 0) {
    *c.out += pc_screen_text(c.m);
    return 0;
  }
  std::string t;
  // Goes by the mode's own column count. The cast keeps the low byte of a cell, which holds the
  // character, and drops the attribute.
  for (int col = 0; col < sh.columns; ++col)
    t += pc_cp437_utf8(static_cast<uint8_t>(pc_screen_cell(c.m, static_cast<int>(r), col)));
  *c.out += t + "\n";
  return 0;
}

std::string tone_line(const pc_tone& t) {
  // A count of 0 is the timer's largest, 65536.
  uint32_t d = t.divisor ? t.divisor : 65536;
  // Adding half the divisor rounds to the nearest hertz instead of down: 1000 cycles over a
  // divisor of 600 would give 2, not 1.
  unsigned hz = static_cast<unsigned>((PC_CYCLES_PER_SECOND + d / 2) / d);
  if (t.sounding) return script_fmt("tone %u (%u Hz) from tick %u, still sounding\n", t.divisor, hz, t.start_tick);
  return script_fmt("tone %u (%u Hz) ticks %u-%u (%u ticks)\n", t.divisor, hz, t.start_tick, t.end_tick,
                    t.end_tick - t.start_tick);
}

int verb_speaker(const script_call& c) {
  pc_script* s = c.s;
  const std::vector<pc_tone>& t = pc_speaker_log(c.m);
  bool all = c.w.size() == 1 && script_lower(c.w[0]) == "all";
  if (!c.w.empty() && !all) return script_error(c.out, "speaker: [all]");
  // Starts behind the tones shown last time. A saved count larger than the log means the log has
  // become shorter, so printing starts again from its beginning.
  size_t from = all ? 0 : (s->tones_printed <= t.size() ? s->tones_printed : 0);
  if (from >= t.size()) *c.out += "no tones\n";
  for (size_t i = from; i < t.size(); ++i) *c.out += tone_line(t[i]);
  s->tones_printed = t.size();
  // A tone still sounding was printed without its end, so it is left uncounted and the next
  // "speaker" shows it again. With three tones and the last one sounding, the saved count is 2.
  if (!t.empty() && t.back().sounding) s->tones_printed--;
  return 0;
}

int verb_list(const script_call& c) {
  *c.out += pc_residents_report(c.m);
  return 0;
}

int verb_mem(const script_call& c) {
  *c.out += pc_memory_report(c.m);
  return 0;
}

int verb_ticks(const script_call& c) {
  *c.out += script_fmt("tick %u, BIOS tick count %u, time %s\n", pc_ticks(c.m), pc_bios_ticks(c.m),
                       time_of_day(c.m).c_str());
  return 0;
}

int verb_peek(const script_call& c) {
  uint16_t seg, off;
  uint32_t n;
  if (c.w.size() != 2 || !script_parse_address(c.w[0], &seg, &off) || !script_parse_uint(c.w[1], 10, 4096, &n))
    return script_error(c.out, "peek: SEG:OFF COUNT");
  // Prints 16 bytes to a line, with a shorter last line: a count of 20 gives lines of 16 and 4,
  // and 0 prints nothing. Offsets wrap within the segment, so after FFFFh the dump goes on at
  // 0000h.
  for (uint32_t i = 0; i < n; i += 16) {
    *c.out += script_fmt("%04X:%04X ", seg, static_cast<unsigned>((off + i) & 0xFFFF));
    for (uint32_t k = i; k < n && k < i + 16; ++k)
      *c.out += script_fmt(" %02X", pc_peek8(c.m, seg, static_cast<uint16_t>(off + k)));
    *c.out += "\n";
  }
  return 0;
}

int verb_poke(const script_call& c) {
  uint16_t seg, off;
  if (c.w.size() < 2 || !script_parse_address(c.w[0], &seg, &off)) return script_error(c.out, "poke: SEG:OFF BYTE...");
  // The bytes are gathered before the write, so a word that is not hex leaves memory unchanged.
  std::vector<uint8_t> bytes;
  for (size_t i = 1; i < c.w.size(); ++i) {
    uint32_t b;
    if (!script_parse_hex(c.w[i], 255, &b)) return script_error(c.out, "poke: bytes in hex expected");
    bytes.push_back(static_cast<uint8_t>(b));
  }
  pc_write(c.m, seg, off, bytes.data(), bytes.size());
  return 0;
}

int verb_png(const script_call& c) {
  if (c.w.size() != 1) return script_error(c.out, "png: FILE");
  // The font is loaded anew for each picture and before the file is written, so a font that cannot
  // be read ends the line without a PNG.
  pc_font font;
  std::string err;
  const std::string& font_path = c.s->font_path;
  int frc = font_path.empty() ? pc_font_load_default(&font, &err) : pc_font_load(font_path.c_str(), &font, &err);
  if (frc != 0) return script_error(c.out, "png: " + err);
  if (pc_screen_png(c.m, font, c.w[0].c_str(), &err) != 0) return script_error(c.out, "png: " + err);
  *c.out += "wrote " + c.w[0] + "\n";
  return 0;
}

// --- Checks ---

int verb_expect(const script_call& c) {
  const std::vector<std::string>& w = c.w;
  pc_script* s = c.s;
  pc_machine* m = c.m;
  std::string* out = c.out;
  std::string k = w.empty() ? "" : script_lower(w[0]);
  // Each form asks for its exact number of words. One that does not fit, or has a number out of
  // range, falls through to the error at the end and answers -1, which stops a run; a condition
  // that does not hold answers 1.
  if ((k == "screen" || k == "noscreen" || k == "output") && w.size() == 2) {
    if (k == "output") {
      // Searches the raw output, not the form "run" displays, so line ends are still CR LF if the
      // program wrote them that way.
      const std::string& o = pc_last_exec(m)->output;
      return check(s, out, o.find(w[1]) != std::string::npos, "output holds \"" + w[1] + "\"");
    }
    bool there = pc_screen_text(m).find(w[1]) != std::string::npos;
    return check(s, out, k == "screen" ? there : !there,
                 std::string(k == "screen" ? "screen holds \"" : "screen does not hold \"") + w[1] + "\"");
  }
  uint32_t n;
  if (k == "tones" && w.size() == 2 && script_parse_uint(w[1], 10, 1000000, &n)) {
    // Counts the whole log, whether or not "speaker" has already printed those tones.
    size_t have = pc_speaker_log(m).size();
    return check(s, out, have == n, script_fmt("%u tones (there are %zu)", n, have));
  }
  if (k == "exit" && w.size() == 2 && script_parse_uint(w[1], 10, 255, &n)) {
    const pc_exec_result* r = pc_last_exec(m);
    // The end state is tested too, so a program still running fails even if its exit code field
    // happens to equal n.
    return check(s, out, r->end != PC_END_NONE && r->exit_code == static_cast<int>(n),
                 script_fmt("exit code %u (it is %d)", n, r->exit_code));
  }
  uint16_t seg, off;
  // The value is hexadecimal and limited to the width asked for: 10 means 16, and 1FF fits a word
  // but makes a "byte" line an error.
  if ((k == "byte" || k == "word") && w.size() == 3 && script_parse_address(w[1], &seg, &off) &&
      script_parse_hex(w[2], k == "byte" ? 0xFF : 0xFFFF, &n)) {
    uint32_t have = k == "byte" ? pc_peek8(m, seg, off) : pc_peek16(m, seg, off);
    return check(s, out, have == n,
                 script_fmt("%s at %04X:%04X is %X (it is %X)", k.c_str(), seg, off, n, have));
  }
  return script_error(out,
                      "expect: screen \"T\", noscreen \"T\", output \"T\", tones N, exit N, byte SEG:OFF XX "
                      "or word SEG:OFF XXXX");
}

// Prints the text as typed, with its quotes. pc_script_line has split the words before this runs,
// so an open quote is an error even here.
int verb_echo(const script_call& c) {
  *c.out += c.rest + "\n";
  return 0;
}

int verb_faults(const script_call& c) {
  if (pc_faults(c.m).empty()) *c.out += "no faults\n";
  for (const std::string& f : pc_faults(c.m)) *c.out += f + "\n";
  return 0;
}

// In the order of the usage text, laid out as script_usage.cpp draws it.
const std::vector<script_verb> kVerbs = {
    {"run", SCRIPT_NEW_ROW, "run NAME [TAIL]\trun NAME.COM [TAIL]",
     "(a built image, a host path\n                           with \"/\", or a DOS path)",
     "run a registered program, or a .COM image, until it ends or stays resident; print what it printed and "
     "how it ended",
     verb_run},
    {"time", SCRIPT_NEW_ROW, "time HH:MM[:SS]", nullptr, "set the clock (the BIOS tick count); alone, print it",
     verb_time},
    {"date", SCRIPT_NEXT_COLUMN, "date YYYY-MM-DD", nullptr, "set DOS's date", verb_date},
    {"mode", SCRIPT_NEW_ROW, "mode N", nullptr, "set the video mode (decimal, or hex with h: 13h)", verb_mode},
    {"idle", SCRIPT_NEXT_COLUMN, "idle app|prompt|dos", nullptr, "what the foreground does between programs",
     verb_idle},
    {"indos", SCRIPT_NEXT_COLUMN, "indos N", nullptr, "set DOS's InDOS byte", verb_indos},
    {"press", SCRIPT_NEW_ROW, "press KEYS [@T|+N]", nullptr,
     "hold keys from machine tick T, or N ticks from now (default now)", verb_press},
    {"release", SCRIPT_NEXT_COLUMN, "release KEYS [@T|+N]", nullptr,
     "let keys go at machine tick T, or N ticks from now (default now)", verb_release},
    {"tap", SCRIPT_NEXT_COLUMN, "tap KEYS [N]",
     "\n      KEYS: lshift rshift shift ctrl alt joined by +, e.g. alt+shift",
     "hold keys now and let them go N ticks later (default 3)", verb_tap},
    {"drive", SCRIPT_NEW_ROW, "drive X: DIR", nullptr, "map drive X: to a host directory", verb_drive},
    {"notready", SCRIPT_NEXT_COLUMN, "notready X:", nullptr, "make file functions on X: raise a critical error",
     verb_notready},
    {"ready", SCRIPT_NEXT_COLUMN, "ready X:", nullptr, "let file functions on X: work again", verb_ready},
    {"create", SCRIPT_NEW_ROW, "create PATH [TEXT]", nullptr,
     "create a host file through the drive map (TEXT its content, as it stands or quoted; \\n is CR LF)",
     verb_create},
    {"delete", SCRIPT_NEXT_COLUMN, "delete PATH", "(DOS paths through the drive map)",
     "delete a host file through the drive map", verb_delete},
    {"service", SCRIPT_NEW_ROW, "service VEC TICKS", nullptr, "BIOS service VEC (hex) takes TICKS ticks",
     verb_service},
    {"int", SCRIPT_NEXT_COLUMN, "int VEC [AX]", "(hexadecimal numbers)",
     "the foreground issues interrupt VEC (hex) with AX (hex); print the registers", verb_int},
    {"advance", SCRIPT_NEW_ROW, "advance N", nullptr, "let N timer ticks pass", verb_advance},
    {"until", SCRIPT_NEXT_COLUMN, "until tone|silence|text \"T\"|gone \"T\"|ended [MAX]", nullptr,
     "advance until the event, at most MAX ticks (default an hour)", verb_until},
    {"screen", SCRIPT_NEW_ROW, "screen", nullptr, "print the text screen", verb_screen},
    {"row", SCRIPT_RUN_ON, "row N", nullptr, "print one row of the text screen", verb_row},
    {"speaker", SCRIPT_RUN_ON, "speaker [all]", nullptr, "print the tones since the last \"speaker\", or all of them",
     verb_speaker},
    {"list", SCRIPT_RUN_ON, "list", nullptr, "the resident programs through the vector table, BELLWICK's alarms",
     verb_list},
    {"mem", SCRIPT_RUN_ON, "mem", nullptr, "the chain of memory control blocks", verb_mem},
    {"ticks", SCRIPT_RUN_ON, "ticks", nullptr, "machine tick, BIOS tick count and time of day", verb_ticks},
    {"faults", SCRIPT_RUN_ON, "faults", nullptr, "print the machine's fault log", verb_faults},
    {"echo", SCRIPT_RUN_ON, "echo TEXT", nullptr, "print TEXT", verb_echo},
    {"peek", SCRIPT_NEW_ROW, "peek SEG:OFF N", nullptr, "hex dump of N bytes", verb_peek},
    {"poke", SCRIPT_NEXT_COLUMN, "poke SEG:OFF BYTE...", nullptr, "write bytes (hex)", verb_poke},
    {"png", SCRIPT_NEXT_COLUMN, "png FILE", nullptr, "screenshot of the text screen", verb_png},
    {"expect", SCRIPT_NEW_ROW,
     "expect screen \"T\" | noscreen \"T\" | output \"T\" | tones N | exit N\n"
     "         | byte SEG:OFF XX | word SEG:OFF XXXX",
     nullptr, "check, and count a failure when it does not hold", verb_expect},
};

}  // namespace

// The table is built during static initialization, so another file's static initializer must not
// rely on it being filled.
const std::vector<script_verb>& script_verbs() { return kVerbs; }

// The comparison is exact, so the caller has to pass the name in lower case, as pc_script_line
// does. The pointer stays valid for the rest of the program because the table is constant.
const script_verb* script_find_verb(const std::string& name) {
  for (const script_verb& v : kVerbs)
    if (name == v.name) return &v;
  return nullptr;
}
