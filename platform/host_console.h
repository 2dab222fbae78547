// What a program on a Linux host needs beyond the family calls: whether its
// output is a terminal or a log, the stop signals (Ctrl+C, kill, a closed
// terminal), and the free space of the file system that holds a directory
// given without a drive letter.
#pragma once

#include <cstdint>

// Standard output is a terminal.
bool qrv_stdout_is_terminal();
// Standard output and standard error are one open file (a "2>&1" log), so
// a line meant for both is written once.
bool qrv_stderr_is_stdout();

// From now on SIGINT, SIGTERM and SIGHUP do not end the program: the first
// one puts a terminal left in raw mode by a prompt back at once, and is kept
// for qrv_stop_signal.  A key read waiting at a prompt then answers
// ERROR_READ_FAULT, so the prompt ends.  Later signals (a closed terminal
// sends two hang-ups) change nothing: the program is already stopping, and
// ends when it has left its files whole.  SIGPIPE is ignored: a write to a
// pipe whose reader is gone fails instead, and the program tells
// qrv_request_stop.
void qrv_catch_stop_signals();
// A reason to stop found by the program itself (its standard output can no
// longer be written: SIGPIPE), kept as a caught signal would be; nothing
// when a stop is pending already.
void qrv_request_stop(int sig);
// The signal caught (SIGINT ...), or 0.
int qrv_stop_signal();
// Back to the default actions and no signal pending (tests).
void qrv_release_stop_signals();
// Puts the terminal back as it was before a prompt set it raw (kbd.cpp
// remembers it); nothing when no prompt holds it.
void qrv_restore_terminal();

// Milliseconds of a clock that only goes forward (redraw pacing).
int64_t qrv_monotonic_ms();

// Free bytes on the file system that holds the directory `dos_dir` (a DOS
// path; a relative one is taken from the current directory), clamped as
// DosQFSInfo clamps them and counted as a DosQFSInfo for the fault hook.
// Answers 0, 3 when the directory is missing, 15 for an unmapped drive.
uint16_t qrv_dir_free_space(const char* dos_dir, int64_t* bytes);
