// The pcsim scenario language (see script.h).
#include "platform/pc/script.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pc/internal.h"
#include "platform/pc/picture.h"
#include "platform/pc/residents.h"

struct pc_script {
  pc_machine* m = nullptr;
  std::string temp_dir;
  std::string font_path;
  size_t tones_printed = 0;
  int failures = 0;
  uint32_t run_ticks = 0;
  std::string image_dir;      // where "run NAME.COM" finds the built images
  std::string running;        // name of a program "run" left running
  size_t running_printed = 0; // bytes of its output shown so far
};

namespace {

constexpr uint32_t kDefaultUntilTicks = 65543;  // one simulated hour
constexpr uint32_t kMaxAdvanceTicks = 30 * PC_TICKS_PER_DAY;  // a month; more is a typing error

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits off the first word; *rest is what follows it, leading blanks removed.
std::string first_word(const std::string& s, std::string* rest) {
  size_t i = 0;
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  std::string w = s.substr(0, i);
  *rest = i < s.size() ? trim(s.substr(i)) : "";
  return w;
}

// Words, with "..." taken as one word (quotes removed; \n \r \" \\ inside).
bool words(const std::string& s, std::vector<std::string>* out) {
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    std::string w;
    if (s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < s.size()) {
          char e = s[i++];
          w += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
          w += c;
        }
      }
      if (!closed) return false;
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) w += s[i++];
    }
    out->push_back(w);
  }
  return true;
}

bool parse_uint(const std::string& s, int base, uint32_t max, uint32_t* out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                                           : -1;
    if (d < 0) return false;
    v = v * base + d;
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// Decimal, or hexadecimal with a trailing h.
bool parse_number(const std::string& s, uint32_t max, uint32_t* out) {
  if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) return parse_uint(s.substr(0, s.size() - 1), 16, max, out);
  return parse_uint(s, 10, max, out);
}

bool parse_hex(const std::string& s, uint32_t max, uint32_t* out) {
  std::string t = s;
  if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
  return parse_uint(t, 16, max, out);
}

bool parse_address(const std::string& s, uint16_t* seg, uint16_t* off) {
  size_t colon = s.find(':');
  uint32_t a, b;
  if (colon == std::string::npos || !parse_hex(s.substr(0, colon), 0xFFFF, &a) ||
      !parse_hex(s.substr(colon + 1), 0xFFFF, &b))
    return false;
  *seg = static_cast<uint16_t>(a);
  *off = static_cast<uint16_t>(b);
  return true;
}

bool parse_keys(const std::string& s, std::vector<int>* keys) {
  keys->clear();
  std::string w;
  std::string t = lower(s) + "+";
  for (char c : t) {
    if (c != '+') {
      w += c;
      continue;
    }
    if (w == "shift" || w == "lshift") keys->push_back(PC_KEY_LSHIFT);
    else if (w == "rshift") keys->push_back(PC_KEY_RSHIFT);
    else if (w == "ctrl") keys->push_back(PC_KEY_CTRL);
    else if (w == "alt") keys->push_back(PC_KEY_ALT);
    else return false;
    w.clear();
  }
  return !keys->empty();
}

bool parse_drive(const std::string& s, char* drive) {
  if (s.size() != 2 || s[1] != ':' || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  *drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return true;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char b[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

std::string time_of_day(const pc_machine* m) {
  uint64_t cs = static_cast<uint64_t>(pc_bios_ticks(m)) * 8640000ULL / PC_TICKS_PER_DAY;
  return fmt("%02u:%02u:%02u.%02u", static_cast<unsigned>(cs / 360000), static_cast<unsigned>(cs / 6000 % 60),
             static_cast<unsigned>(cs / 100 % 60), static_cast<unsigned>(cs % 100));
}

std::string tone_line(const pc_tone& t) {
  // A count of 0 is the timer's largest, 65536.
  uint32_t d = t.divisor ? t.divisor : 65536;
  unsigned hz = static_cast<unsigned>((PC_CYCLES_PER_SECOND + d / 2) / d);
  if (t.sounding) return fmt("tone %u (%u Hz) from tick %u, still sounding\n", t.divisor, hz, t.start_tick);
  return fmt("tone %u (%u Hz) ticks %u-%u (%u ticks)\n", t.divisor, hz, t.start_tick, t.end_tick,
             t.end_tick - t.start_tick);
}

// Program output for display: CR LF as LF, a line end added when missing.
std::string shown_output(const std::string& raw) {
  std::string s;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    s += raw[i];
  }
  if (!s.empty() && s.back() != '\n') s += '\n';
  return s;
}

std::string end_line(const pc_exec_result& r, const std::string& name) {
  if (r.end == PC_END_RESIDENT)
    return fmt("[%s stays resident at %04X: %u paragraphs, exit code %d]\n", name.c_str(), r.psp, r.kept_paragraphs,
               r.exit_code);
  if (r.end == PC_END_EXIT) return fmt("[%s ended: exit code %d]\n", name.c_str(), r.exit_code);
  return fmt("[%s still running]\n", name.c_str());
}

struct until_state {
  int kind = 0;  // 1 tone, 2 silence, 3 text, 4 gone, 5 ended
  size_t tones_at_start = 0;
  std::string text;
};

bool sounding(const pc_machine* m) {
  const std::vector<pc_tone>& t = pc_speaker_log(m);
  return !t.empty() && t.back().sounding;
}

bool until_test(pc_machine* m, void* ctx) {
  const until_state* u = static_cast<const until_state*>(ctx);
  switch (u->kind) {
    case 1: return pc_speaker_log(m).size() > u->tones_at_start;
    case 2: return !sounding(m);
    case 3: return pc_screen_text(m).find(u->text) != std::string::npos;
    case 4: return pc_screen_text(m).find(u->text) == std::string::npos;
    default: return pc_last_exec(m)->end != PC_END_NONE;
  }
}

int error(std::string* out, const std::string& msg) {
  *out += "error: " + msg + "\n";
  return -1;
}

int check(pc_script* s, std::string* out, bool ok, const std::string& what) {
  if (ok) return 0;
  s->failures++;
  *out += "expect failed: " + what + "\n";
  return 1;
}

// Where a "press"/"release" happens: "@T", "+N" or now.
bool key_tick(const pc_machine* m, const std::vector<std::string>& w, size_t at, uint32_t* tick) {
  *tick = pc_ticks(m);
  if (w.size() <= at) return true;
  if (w.size() > at + 1) return false;
  uint32_t n;
  if (w[at][0] == '@' && parse_uint(w[at].substr(1), 10, 0xFFFFFFFFu, &n)) {
    *tick = n;
    return true;
  }
  if (w[at][0] == '+' && parse_uint(w[at].substr(1), 10, 0x7FFFFFFF, &n)) {
    *tick += n;
    return true;
  }
  return false;
}

bool ends_in_com(const std::string& name) {
  return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".com";
}

// The image "run NAME.COM" means: a host path when the name has a "/", else
// the built image of that name, else a file through the drive map.
int find_image(const pc_script* s, const std::string& name, std::vector<uint8_t>* image) {
  if (name.find('/') != std::string::npos) return pc_read_image(name.c_str(), image);
  bool dos_path = name.find_first_of("\\:") != std::string::npos;
  if (!dos_path && !s->image_dir.empty()) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (pc_read_image((s->image_dir + "/" + upper).c_str(), image) == PC_OK) return PC_OK;
  }
  std::string host;
  if (pc_dos_to_host(s->m, name.c_str(), &host) != 0) return PC_ERR_HOST;
  return pc_read_image(host.c_str(), image);
}

}  // namespace

void pc_script_set_image_dir(pc_script* s, const char* dir) { s->image_dir = dir ? dir : ""; }

int pc_script_use_images(pc_script* s) {
  int n = 0;
  for (const std::string& name : pc_program_names()) {
    std::vector<uint8_t> image;
    if (s->image_dir.empty() || pc_read_image((s->image_dir + "/" + name + ".COM").c_str(), &image) != PC_OK)
      continue;
    if (pc_use_image(s->m, name.c_str(), &image) == PC_OK) ++n;
  }
  return n;
}

pc_script* pc_script_open(const char* font_path) {
  pc_script* s = new pc_script();
  s->m = pc_create();
  s->font_path = font_path ? font_path : "";
  if (pc_host_make_temp_dir(&s->temp_dir) == 0) pc_map_drive(s->m, 'C', s->temp_dir.c_str());
  return s;
}

void pc_script_close(pc_script* s) {
  if (s == nullptr) return;
  pc_destroy(s->m);
  if (!s->temp_dir.empty()) pc_host_remove_tree(s->temp_dir);
  delete s;
}

pc_machine* pc_script_machine(pc_script* s) { return s->m; }

void pc_script_set_run_ticks(pc_script* s, uint32_t ticks) { s->run_ticks = ticks; }

std::string pc_script_poll(pc_script* s) {
  if (s->running.empty()) return "";
  const pc_exec_result* r = pc_last_exec(s->m);
  std::string out;
  if (r->output.size() > s->running_printed) {
    out = shown_output(r->output.substr(s->running_printed));
    s->running_printed = r->output.size();
  }
  if (!pc_foreground_busy(s->m)) {
    out += end_line(*r, s->running);
    s->running.clear();
  }
  return out;
}
int pc_script_failures(const pc_script* s) { return s->failures; }

int pc_script_line(pc_script* s, const std::string& raw, std::string* out) {
  pc_machine* m = s->m;
  std::string line = trim(raw);
  if (line.empty() || line[0] == '#') return 0;
  std::string rest;
  std::string verb = lower(first_word(line, &rest));
  std::vector<std::string> w;
  if (!words(rest, &w)) return error(out, "unclosed quote");

  if (verb == "run") {
    std::string tail;
    std::string name = first_word(rest, &tail);
    if (name.empty()) return error(out, "run: program name missing");
    pc_exec_result r;
    int rc;
    if (ends_in_com(name)) {
      std::vector<uint8_t> image;
      int found = find_image(s, name, &image);
      if (found == PC_ERR_ARGUMENT) return error(out, "run: " + name + " is empty or longer than 65,280 bytes");
      if (found != PC_OK) return error(out, "run: cannot read " + name);
      rc = pc_exec_image(m, name.c_str(), image, tail.c_str(), &r, s->run_ticks);
      size_t slash = name.find_last_of("/\\:");
      if (slash != std::string::npos) name = name.substr(slash + 1);
    } else {
      rc = pc_exec(m, name.c_str(), tail.c_str(), &r, s->run_ticks);
    }
    if (rc == PC_ERR_NO_PROGRAM) return error(out, "run: no program " + name);
    if (rc == PC_ERR_ARGUMENT) return error(out, "run: command tail longer than 126 characters");
    if (rc == PC_ERR_NO_MEMORY) return error(out, "run: not enough memory for " + name);
    if (rc == PC_ERR_BUSY) return error(out, "run: the last program is still running");
    *out += shown_output(r.output);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *out += end_line(r, name);
    if (rc == PC_ERR_FAULT && !pc_faults(m).empty()) *out += "[" + name + " faulted: " + pc_faults(m).back() + "]\n";
    if (rc == PC_ERR_TIMEOUT) {
      s->running = name;
      s->running_printed = r.output.size();
    }
    return 0;
  }
  if (verb == "time") {
    if (w.empty()) {
      *out += time_of_day(m) + "\n";
      return 0;
    }
    uint32_t h, mi, sec = 0;
    std::string t = w[0];
    size_t c1 = t.find(':'), c2 = t.find(':', c1 == std::string::npos ? 0 : c1 + 1);
    if (w.size() != 1 || c1 == std::string::npos || !parse_uint(t.substr(0, c1), 10, 23, &h) ||
        !parse_uint(t.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), 10, 59, &mi) ||
        (c2 != std::string::npos && !parse_uint(t.substr(c2 + 1), 10, 59, &sec)))
      return error(out, "time: HH:MM[:SS] expected");
    pc_set_time(m, static_cast<int>(h), static_cast<int>(mi), static_cast<int>(sec));
    return 0;
  }
  if (verb == "date") {
    uint32_t y, mo, d;
    if (w.size() != 1 || w[0].size() != 10 || w[0][4] != '-' || w[0][7] != '-' ||
        !parse_uint(w[0].substr(0, 4), 10, 2099, &y) || y < 1980 || !parse_uint(w[0].substr(5, 2), 10, 12, &mo) ||
        mo < 1 || !parse_uint(w[0].substr(8, 2), 10, 31, &d) || d < 1)
      return error(out, "date: YYYY-MM-DD expected");
    if (pc_set_date(m, static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d)) != PC_OK)
      return error(out, "date: " + w[0] + ": no such day");
    return 0;
  }
  if (verb == "mode") {
    uint32_t mode;
    if (w.size() != 1 || !parse_number(w[0], 0x7F, &mode)) return error(out, "mode: a mode number expected");
    pc_set_video_mode(m, static_cast<int>(mode));
    return 0;
  }
  if (verb == "idle") {
    std::string k = w.size() == 1 ? lower(w[0]) : "";
    if (k == "app") pc_set_idle_mode(m, PC_IDLE_APP);
    else if (k == "prompt") pc_set_idle_mode(m, PC_IDLE_PROMPT);
    else if (k == "dos") pc_set_idle_mode(m, PC_IDLE_DOS);
    else return error(out, "idle: app, prompt or dos expected");
    return 0;
  }
  if (verb == "indos") {
    uint32_t v;
    if (w.size() != 1 || !parse_number(w[0], 255, &v)) return error(out, "indos: a byte value expected");
    pc_set_indos(m, static_cast<uint8_t>(v));
    return 0;
  }
  if (verb == "press" || verb == "release" || verb == "tap") {
    std::vector<int> keys;
    if (w.empty() || !parse_keys(w[0], &keys)) return error(out, verb + ": keys expected (lshift rshift shift ctrl alt, joined by +)");
    if (verb == "tap") {
      uint32_t n = 3;
      if (w.size() > 2 || (w.size() == 2 && !parse_uint(w[1], 10, 65535, &n))) return error(out, "tap: KEYS [TICKS]");
      uint32_t now = pc_ticks(m);
      for (int k : keys) pc_key_event(m, now, k, true);
      for (int k : keys) pc_key_event(m, now + n, k, false);
      return 0;
    }
    uint32_t tick;
    if (!key_tick(m, w, 1, &tick)) return error(out, verb + ": KEYS [@TICK|+TICKS]");
    for (int k : keys) pc_key_event(m, tick, k, verb == "press");
    return 0;
  }
  if (verb == "drive") {
    char d;
    if (w.size() != 2 || !parse_drive(w[0], &d)) return error(out, "drive: X: DIRECTORY");
    pc_map_drive(m, d, w[1].c_str());
    return 0;
  }
  if (verb == "notready" || verb == "ready") {
    char d;
    if (w.size() != 1 || !parse_drive(w[0], &d)) return error(out, verb + ": X:");
    pc_set_drive_not_ready(m, d, verb == "notready");
    return 0;
  }
  if (verb == "create" || verb == "delete") {
    std::string text;
    std::string path = first_word(rest, &text);
    if (path.empty() || (verb == "delete" && !text.empty())) return error(out, verb + ": a DOS path expected");
    std::string host;
    int rc = pc_dos_to_host(m, path.c_str(), &host);
    if (rc != 0) return error(out, verb + ": " + path + ": " + (rc == 2 ? "file not found" : "path not found"));
    if (verb == "create") {
      std::string content;
      if (!text.empty() && text[0] == '"') {
        // A quoted text, like every other text of a script.
        std::vector<std::string> q;
        if (!words(text, &q) || q.size() != 1) return error(out, "create: PATH [TEXT] or PATH \"TEXT\"");
        for (char c : q[0]) content += c == '\n' ? std::string("\r\n") : std::string(1, c);
      } else {
        for (size_t i = 0; i < text.size(); ++i) {
          if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            content += "\r\n";
            ++i;
          } else {
            content += text[i];
          }
        }
      }
      if (pc_host_write_file(host, content) != 0) return error(out, "create: cannot write " + host);
    } else if (pc_host_delete_file(host) != 0) {
      return error(out, "delete: cannot delete " + host);
    }
    return 0;
  }
  if (verb == "service") {
    uint32_t vec, t;
    if (w.size() != 2 || !parse_hex(w[0], 255, &vec) || !parse_uint(w[1], 10, 65543, &t))
      return error(out, "service: VECTOR(hex) TICKS");
    pc_set_service_ticks(m, static_cast<uint8_t>(vec), t);
    return 0;
  }
  if (verb == "int") {
    uint32_t vec, ax = 0;
    if (w.empty() || w.size() > 2 || !parse_hex(w[0], 255, &vec) || (w.size() == 2 && !parse_hex(w[1], 0xFFFF, &ax)))
      return error(out, "int: VECTOR(hex) [AX(hex)]");
    pc_regs r;
    r.ax = static_cast<uint16_t>(ax);
    int rc = pc_run_int(m, static_cast<uint8_t>(vec), &r);
    if (rc == PC_ERR_BUSY) return error(out, "int: the last program is still running");
    if (rc == PC_ERR_TIMEOUT) return error(out, "int: the interrupt did not return within an hour");
    *out += fmt("int %02X: AX=%04X BX=%04X CX=%04X DX=%04X ES=%04X CF=%d\n", vec, r.ax, r.bx, r.cx, r.dx, r.es,
                (r.flags & PC_FLAG_CF) ? 1 : 0);
    return 0;
  }
  if (verb == "advance") {
    uint32_t n;
    if (w.size() != 1 || !parse_uint(w[0], 10, kMaxAdvanceTicks, &n)) return error(out, "advance: TICKS (at most 30 days)");
    pc_advance(m, n);
    return 0;
  }
  if (verb == "until") {
    until_state u;
    size_t at = 1;
    std::string k = w.empty() ? "" : lower(w[0]);
    if (k == "tone") u.kind = 1;
    else if (k == "silence") u.kind = 2;
    else if (k == "text" || k == "gone") {
      if (w.size() < 2) return error(out, "until " + k + ": a text expected");
      u.kind = k == "text" ? 3 : 4;
      u.text = w[1];
      at = 2;
    } else if (k == "ended") u.kind = 5;
    else return error(out, "until: tone, silence, text \"T\", gone \"T\" or ended expected");
    uint32_t max = kDefaultUntilTicks;
    if (w.size() > at + 1 || (w.size() == at + 1 && !parse_uint(w[at], 10, kMaxAdvanceTicks, &max)))
      return error(out, "until: EVENT [MAXTICKS] (at most 30 days)");
    u.tones_at_start = pc_speaker_log(m).size();
    uint32_t start = pc_ticks(m);
    int rc = pc_advance_until(m, until_test, &u, max);
    std::string what = k + (u.kind == 3 || u.kind == 4 ? " \"" + u.text + "\"" : "");
    if (rc == 1) {
      *out += fmt("until %s: at tick %u (+%u)\n", what.c_str(), pc_ticks(m), pc_ticks(m) - start);
      return 0;
    }
    return check(s, out, false, fmt("until %s: not within %u ticks", what.c_str(), max));
  }
  if (verb == "screen") {
    *out += pc_screen_text(m);
    return 0;
  }
  if (verb == "row") {
    uint32_t r;
    pc_screen_shape sh = pc_screen(m);
    if (w.size() != 1 || !parse_uint(w[0], 10, 24, &r)) return error(out, "row: 0 to 24");
    if (sh.rows == 0) {
      *out += pc_screen_text(m);
      return 0;
    }
    std::string t;
    for (int c = 0; c < sh.columns; ++c) t += pc_cp437_utf8(static_cast<uint8_t>(pc_screen_cell(m, static_cast<int>(r), c)));
    *out += t + "\n";
    return 0;
  }
  if (verb == "speaker") {
    const std::vector<pc_tone>& t = pc_speaker_log(m);
    bool all = w.size() == 1 && lower(w[0]) == "all";
    if (!w.empty() && !all) return error(out, "speaker: [all]");
    size_t from = all ? 0 : (s->tones_printed <= t.size() ? s->tones_printed : 0);
    if (from >= t.size()) *out += "no tones\n";
    for (size_t i = from; i < t.size(); ++i) *out += tone_line(t[i]);
    s->tones_printed = t.size();
    if (!t.empty() && t.back().sounding) s->tones_printed--;
    return 0;
  }
  if (verb == "list") {
    *out += pc_residents_report(m);
    return 0;
  }
  if (verb == "mem") {
    *out += pc_memory_report(m);
    return 0;
  }
  if (verb == "ticks") {
    *out += fmt("tick %u, BIOS tick count %u, time %s\n", pc_ticks(m), pc_bios_ticks(m), time_of_day(m).c_str());
    return 0;
  }
  if (verb == "peek") {
    uint16_t seg, off;
    uint32_t n;
    if (w.size() != 2 || !parse_address(w[0], &seg, &off) || !parse_uint(w[1], 10, 4096, &n))
      return error(out, "peek: SEG:OFF COUNT");
    for (uint32_t i = 0; i < n; i += 16) {
      *out += fmt("%04X:%04X ", seg, static_cast<unsigned>((off + i) & 0xFFFF));
      for (uint32_t k = i; k < n && k < i + 16; ++k) *out += fmt(" %02X", pc_peek8(m, seg, static_cast<uint16_t>(off + k)));
      *out += "\n";
    }
    return 0;
  }
  if (verb == "poke") {
    uint16_t seg, off;
    if (w.size() < 2 || !parse_address(w[0], &seg, &off)) return error(out, "poke: SEG:OFF BYTE...");
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < w.size(); ++i) {
      uint32_t b;
      if (!parse_hex(w[i], 255, &b)) return error(out, "poke: bytes in hex expected");
      bytes.push_back(static_cast<uint8_t>(b));
    }
    pc_write(m, seg, off, bytes.data(), bytes.size());
    return 0;
  }
  if (verb == "png") {
    if (w.size() != 1) return error(out, "png: FILE");
    pc_font font;
    std::string err;
    int frc = s->font_path.empty() ? pc_font_load_default(&font, &err) : pc_font_load(s->font_path.c_str(), &font, &err);
    if (frc != 0) return error(out, "png: " + err);
    if (pc_screen_png(m, font, w[0].c_str(), &err) != 0) return error(out, "png: " + err);
    *out += "wrote " + w[0] + "\n";
    return 0;
  }
  if (verb == "expect") {
    std::string k = w.empty() ? "" : lower(w[0]);
    if ((k == "screen" || k == "noscreen" || k == "output") && w.size() == 2) {
      if (k == "output") {
        const std::string& o = pc_last_exec(m)->output;
        return check(s, out, o.find(w[1]) != std::string::npos, "output holds \"" + w[1] + "\"");
      }
      bool there = pc_screen_text(m).find(w[1]) != std::string::npos;
      return check(s, out, k == "screen" ? there : !there,
                   std::string(k == "screen" ? "screen holds \"" : "screen does not hold \"") + w[1] + "\"");
    }
    uint32_t n;
    if (k == "tones" && w.size() == 2 && parse_uint(w[1], 10, 1000000, &n)) {
      size_t have = pc_speaker_log(m).size();
      return check(s, out, have == n, fmt("%u tones (there are %zu)", n, have));
    }
    if (k == "exit" && w.size() == 2 && parse_uint(w[1], 10, 255, &n)) {
      const pc_exec_result* r = pc_last_exec(m);
      return check(s, out, r->end != PC_END_NONE && r->exit_code == static_cast<int>(n),
                   fmt("exit code %u (it is %d)", n, r->exit_code));
    }
    uint16_t seg, off;
    if ((k == "byte" || k == "word") && w.size() == 3 && parse_address(w[1], &seg, &off) &&
        parse_hex(w[2], k == "byte" ? 0xFF : 0xFFFF, &n)) {
      uint32_t have = k == "byte" ? pc_peek8(m, seg, off) : pc_peek16(m, seg, off);
      return check(s, out, have == n, fmt("%s at %04X:%04X is %X (it is %X)", k.c_str(), seg, off, n, have));
    }
    return error(out, "expect: screen \"T\", noscreen \"T\", output \"T\", tones N, exit N, byte SEG:OFF XX or word SEG:OFF XXXX");
  }
  if (verb == "echo") {
    *out += rest + "\n";
    return 0;
  }
  if (verb == "faults") {
    if (pc_faults(m).empty()) *out += "no faults\n";
    for (const std::string& f : pc_faults(m)) *out += f + "\n";
    return 0;
  }
  return error(out, "unknown command \"" + verb + "\"");
}

int pc_script_run(pc_script* s, const std::string& text, std::string* out) {
  int result = 0;
  size_t start = 0;
  int number = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    ++number;
    std::string o;
    int rc = pc_script_line(s, line, &o);
    if (rc < 0) {
      *out += "line " + std::to_string(number) + ": " + o;
      return -1;
    }
    *out += o;
    if (rc > 0) result = 1;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return result;
}
