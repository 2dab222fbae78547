// Marks of loads in progress: one small file per running load in the data
// directory, so that the next program that opens the directory (another
// load, PRUNDEX, qrvcheck) learns that a load did not end and its files may
// be damaged.  The product's own programs neither read nor know these
// files; no byte of a file they read changes.
//
// "QRVLDnnn.RUN" (nnn from 001; a load takes the first free number, so two
// loads side by side never share, nor clear, a mark).  Text, CR LF lines:
//
//   offset      bytes  field
//   0           <=512  "QUORVEN load in progress" CR LF
//                      "program: cardlin" CR LF
//                      "pid: 1234" CR LF
//                      "host: <machine name>" CR LF
//                      "started: YYYY-MM-DD HH:MM:SS" CR LF
//                      "files: directry occur keyword" CR LF   (the files it changes)
//                      "source: <what it loads>" CR LF
//                      "end" CR LF                               (the text is whole)
//   1073741824  1      locked by the load for its whole length (never written)
//
// The load makes the file, takes the lock, writes the text in one write and
// flushes it (and the directory) before its first change, and deletes the
// file after its last.  A mark whose lock is held belongs to a live load;
// one whose lock is free but whose text is whole belongs to a load that
// did not end (the lock ends with the process, also when it is killed);
// one whose text is not whole was left before the load changed anything
// and means nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define LOAD_MARK_PATTERN "QRVLD*.RUN"

// A mark this program holds.
struct load_mark {
  std::string path;  // DOS path, "" when none is held
  uint16_t handle = 0;
};

// Makes and holds a mark in directory prefix dir ("" or ending in "\", "/"
// or ":"), naming program, the files it changes ("directry occur keyword")
// and what it loads.  0, or the operating system's error of the step that
// failed (nothing is then held and no mark is left with a whole text).
uint16_t load_mark_begin(const std::string& dir, const char* program, const char* files,
                         const std::string& source, load_mark* m);

// The load ended: deletes the mark (a failed delete is tried once more;
// *first_error, when given, gets the first try's error, 0 when it went).
// 0, or the delete's error (the mark is then left, and the next program
// takes it for a load that did not end).
uint16_t load_mark_end(load_mark* m, uint16_t* first_error = nullptr);

// The load ended with its files possibly damaged: lets the mark go without
// deleting it, so that the next program asks for the repair.
void load_mark_keep(load_mark* m);

// A mark found in a directory.
struct load_mark_seen {
  std::string path;   // DOS path
  std::string leaf;   // e.g. "QRVLD001.RUN"
  bool live = false;  // its lock is held: the load runs
  bool whole = true;  // its text is whole (one cut short was left before any change)
  std::string program, pid, host, started, source;
  std::vector<std::string> files;
};

// The marks with a whole text in directory prefix dir, in name order; with
// cut_short also those whose text is not whole.  A search of the directory
// or an open of a mark that fails (other than for a missing file) is not
// taken for "no mark": *error (when given) gets its error, else 0.
std::vector<load_mark_seen> load_marks_in(const std::string& dir, bool cut_short = false,
                                          uint16_t* error = nullptr);

// "cardlin, PID 1234 on pc7, started 2027-01-04 11:50:19"
std::string load_mark_owner(const load_mark_seen& m);

// Deletes a mark of a load that did not end.  0 or the delete's error.
uint16_t load_mark_remove(const load_mark_seen& m);
