// Inside the pcsim scenario language: the session record, the words and
// numbers of a line, and the table of verbs that pc_script_line looks a
// line's first word up in.  Used by script*.cpp and their tests only.
#ifndef QRV_PLATFORM_PC_SCRIPT_INTERNAL_H
#define QRV_PLATFORM_PC_SCRIPT_INTERNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/script.h"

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

// --- The words and numbers of a line (script_words.cpp) ---

std::string script_trim(const std::string& s);
std::string script_lower(std::string s);
// Splits off the first word; *rest is what follows it, leading blanks removed.
std::string script_first_word(const std::string& s, std::string* rest);
// Words, with "..." taken as one word (quotes removed; \n \r \" \\ inside).
// False for a quote left open.
bool script_words(const std::string& s, std::vector<std::string>* out);
bool script_parse_uint(const std::string& s, int base, uint32_t max, uint32_t* out);
// Decimal, or hexadecimal with a trailing h.
bool script_parse_number(const std::string& s, uint32_t max, uint32_t* out);
// Hexadecimal, a trailing h allowed.
bool script_parse_hex(const std::string& s, uint32_t max, uint32_t* out);
bool script_parse_address(const std::string& s, uint16_t* seg, uint16_t* off);
bool script_parse_keys(const std::string& s, std::vector<int>* keys);
bool script_parse_drive(const std::string& s, char* drive);
std::string script_fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

// Appends "error: MSG" as a line to *out; answers -1, a line's answer for an
// error.
int script_error(std::string* out, const std::string& msg);

// --- What "run" prints, also for a program it left running (script_verbs.cpp) ---

// Program output for display: CR LF as LF, a line end added when missing.
std::string script_shown_output(const std::string& raw);
// "[NAME ended: exit code N]" and its kin.
std::string script_end_line(const pc_exec_result& r, const std::string& name);

// --- The verbs ---

// One line, as a verb's handler sees it.
struct script_call {
  pc_script* s;
  pc_machine* m;
  const std::string& rest;             // the line after the verb, as typed
  const std::vector<std::string>& w;   // the same as words, quotes taken off
  std::string* out;                    // what the line prints
};

// Where a verb's usage sits in the grid of the usage text (two columns of
// 25 and 23 characters, then a third).
enum script_place {
  SCRIPT_NEW_ROW,      // at the start of a new line
  SCRIPT_NEXT_COLUMN,  // in the next column of the line
  SCRIPT_RUN_ON,       // three blanks after the verb before
};

struct script_verb {
  const char* name;    // the first word of a line, lower case
  script_place place;
  const char* usage;   // the verb and its arguments, as the usage text shows
                       // them (a tab between two forms of one verb)
  const char* note;    // what the usage text says after it (in the next
                       // column, or on lines of its own when it starts with a
                       // line end), or nullptr
  const char* help;    // what it does, in one line
  // Answers 0, 1 when an expect did not hold, -1 for an error (see
  // pc_script_line).
  int (*run)(const script_call& c);
};

// Every verb, in the order of the usage text.
const std::vector<script_verb>& script_verbs();
// The verb named name (lower case), or nullptr.
const script_verb* script_find_verb(const std::string& name);

#endif
