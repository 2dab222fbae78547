// The scenario language of pcsim: one command a line, run against one
// simulated PC.  Used by the pcsim tool, its live view, and tests.
//
//   # text                      a comment line
//   run NAME [TAIL]             run a registered program with a command tail until it
//                               ends or stays resident; prints what it printed and how it ended
//   run NAME.COM [TAIL]         the same for a .COM image run by the processor: a host path
//                               when NAME has a "/", else a built image (pc_script_set_image_dir),
//                               else a DOS path through the drive map
//   time HH:MM[:SS]             set the clock (the BIOS tick count); "time" alone prints it
//   date YYYY-MM-DD             set DOS's date
//   mode N                      set the video mode (decimal, or hex with h: 13h)
//   idle app|prompt|dos         what the foreground does between programs
//   indos N                     set DOS's InDOS byte
//   press KEYS [@T|+N]          hold keys from machine tick T, or N ticks from now (default now)
//   release KEYS [@T|+N]        let them go; KEYS: lshift rshift shift ctrl alt, joined by "+"
//   tap KEYS [N]                hold keys now and let them go N ticks later (default 3)
//   drive X: DIR                map drive X: to a host directory
//   notready X: / ready X:      make file functions on X: raise a critical error, or not
//   create PATH [TEXT]          create a host file through the drive map (TEXT its content,
//                               as it stands or quoted; \n is CR LF)
//   delete PATH                 delete it
//   service VEC TICKS           BIOS service VEC (hex) takes TICKS ticks
//   int VEC [AX]                the foreground issues interrupt VEC (hex) with AX (hex)
//   advance N                   let N timer ticks pass
//   until EVENT [MAX]           advance until EVENT, at most MAX ticks (default 65543):
//                               tone | silence | text "T" | gone "T" | ended
//   screen                      print the text screen; "row N" prints one row
//   speaker                     print the tones since the last "speaker"; "speaker all"
//   list                        resident programs through the vector table, BELLWICK's alarms
//   mem                         the chain of memory control blocks
//   ticks                       machine tick, BIOS tick count and time of day
//   peek SEG:OFF N              hex dump; poke SEG:OFF BYTE... writes bytes (hex)
//   png FILE                    screenshot of the text screen
//   expect screen "T" | expect noscreen "T" | expect tones N | expect exit N
//          | expect output "T" | expect byte SEG:OFF XX | expect word SEG:OFF XXXX
//                               check, and count a failure when it does not hold
//   echo TEXT                   print TEXT
//   faults                      print the machine's fault log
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
