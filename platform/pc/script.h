// The scenario language of pcsim: one command a line, run against one
// simulated PC.  Used by the pcsim tool, its live view, and tests.
//
// A line is a verb and its arguments; "#" starts a comment line.  The verbs,
// their arguments and what each does are the table in script_verbs.cpp;
// pc_script_usage() lists them, docs/pcsim.md tells them in full.
#ifndef QRV_PLATFORM_PC_SCRIPT_H
#define QRV_PLATFORM_PC_SCRIPT_H

#include <string>

#include "platform/pc/pc.h"

struct pc_script;  // one session: a machine and the interpreter's state

// A session on a fresh machine.  Drive C: is mapped to a new temporary host
// directory (removed by pc_script_close) until a "drive C:" command says
// otherwise.  font_path: font for "png" (nullptr: pc_font_load_default()).
pc_script* pc_script_open(const char* font_path = nullptr);
void pc_script_close(pc_script* s);
pc_machine* pc_script_machine(pc_script* s);

// Runs one line, appending what it prints to *out.  Answers 0, 1 when an
// "expect" did not hold (the line's message says why), -1 for a line that is
// not understood or failed (message in *out, starting with "error: ").
int pc_script_line(pc_script* s, const std::string& line, std::string* out);

// Runs a whole text, line by line (line numbers in error messages).  Answers
// 0 when every line ran and every expect held, 1 when an expect failed, -1
// when a line was in error (the run stops there).
int pc_script_run(pc_script* s, const std::string& text, std::string* out);

// Where "run NAME.COM" looks for built images (files NAME.COM, upper case).
void pc_script_set_image_dir(pc_script* s, const char* dir);
// From now on "run NAME" of a registered program runs NAME.COM from the image
// directory instead, where there is one.  Answers how many programs that is.
int pc_script_use_images(pc_script* s);

// The script commands for a usage text: each verb with its arguments, in
// columns, one line after another.
std::string pc_script_usage();

// Counts of failed expects so far.
int pc_script_failures(const pc_script* s);

// How long "run" lets a program go before the line returns (0, the default:
// an hour).  A program still running then is reported as "[NAME still
// running]", goes on whenever the machine runs, and pc_script_poll hands over
// the rest of what "run" prints once it has ended.  The live view runs
// programs this way, so that they go on in real time.
void pc_script_set_run_ticks(pc_script* s, uint32_t ticks);
// What a program left running has printed since, and its end line once it
// has ended ("" while there is nothing new).
std::string pc_script_poll(pc_script* s);

#endif
