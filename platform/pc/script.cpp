// The pcsim scenario language (see script.h).
#include "platform/pc/script.h"

#include <string>
#include <vector>

#include "platform/pc/internal.h"
#include "platform/pc/script_internal.h"

// Runs scenario text against one simulated machine held in a session. pc_script_run cuts a text
// into lines and gives each to pc_script_line, which looks up the verb and calls its handler with
// the session, the text as typed and the split words. A negative answer stops the run, while a 1
// is remembered as its result. A program left running stays noted in the session, and
// pc_script_poll hands over its further output until it ends.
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
  // The machine goes first, since its drive C: may still be mapped to the directory removed next.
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
  // running_printed counts raw bytes, not shown ones, because script_shown_output drops and adds
  // characters.
  if (r->output.size() > s->running_printed) {
    out = script_shown_output(r->output.substr(s->running_printed));
    s->running_printed = r->output.size();
  }
  if (!pc_foreground_busy(s->m)) {
    out += script_end_line(*r, s->running);
    // An empty name means nothing is left to report, so the end line appears once.
    s->running.clear();
  }
  return out;
}
int pc_script_failures(const pc_script* s) { return s->failures; }

int pc_script_line(pc_script* s, const std::string& raw, std::string* out) {
  std::string line = script_trim(raw);
  if (line.empty() || line[0] == '#') return 0;
  std::string rest;
  std::string verb = script_lower(script_first_word(line, &rest));
  std::vector<std::string> w;
  // An open quote is an error whatever the verb, even one that takes its
  // text as typed.
  if (!script_words(rest, &w)) return script_error(out, "unclosed quote");
  const script_verb* v = script_find_verb(verb);
  if (v == nullptr) return script_error(out, "unknown command \"" + verb + "\"");
  // script_call holds references to rest and w, so a handler must not keep it after returning.
  return v->run(script_call{s, s->m, rest, w, out});
}

int pc_script_run(pc_script* s, const std::string& text, std::string* out) {
  int result = 0;
  size_t start = 0;
  int number = 0;
  // With <=, a text that ends in a line end still yields a last empty line, which pc_script_line
  // ignores.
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
