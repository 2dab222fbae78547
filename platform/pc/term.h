// The host terminal, for pcsim's live view: raw keys without echo, reads
// with a timeout, a monotonic clock.
#ifndef QRV_PLATFORM_PC_TERM_H
#define QRV_PLATFORM_PC_TERM_H

#include <cstdint>
#include <string>

// True when standard input is a terminal.
bool pc_term_is_tty();
// Raw mode on standard input (no line editing, no echo, no signals from
// keys); false puts the saved mode back.  Answers 0 or -1.
int pc_term_raw(bool on);
// Waits up to timeout_ms for input and reads what is there, at most cap
// bytes.  Answers the count, 0 at end of input, -1 when nothing came.
int pc_term_read(char* buf, int cap, int timeout_ms);
// Writes all of text to standard output.
void pc_term_write(const std::string& text);
// Milliseconds of a monotonic clock.
int64_t pc_now_ms();
// Terminal size; false when unknown.
bool pc_term_size(int* rows, int* cols);

#endif
