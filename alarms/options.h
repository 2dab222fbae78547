// Command-line reading shared by BELLWICK and POSTWICK: the command tail cut
// into words, the "/I" and "/M" options, the number notation of "/I", the
// mapping of a number to an interrupt vector, and the settings report.
//
// Everything here is plain logic over a text; it runs once, while a program
// installs itself, and touches no machine state.
#ifndef QRV_ALARMS_OPTIONS_H
#define QRV_ALARMS_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace alarms {

// Longest command tail a PSP can hold (length byte at 80h, text 81h..FFh).
constexpr size_t kMaxTailBytes = 127;

// One word of the command tail: a run of characters other than 20h.
struct tail_word {
  std::string text;
};

// Cuts a command tail into words. Only the space character separates words;
// a tab or any other byte belongs to the word it stands in. At most
// kMaxTailBytes bytes of `tail` are looked at.
std::vector<tail_word> split_tail(const std::string& tail);

// The options both programs share.
struct alarm_options {
  uint16_t quiet = 0;                 // 1: the alarm is not sounded ("/M")
  uint16_t net_vectors[4] = {0, 0, 0, 0};  // "/I" vectors in order; 0 = free
};

// Reads the number of an "/I" word: `text` is the word from its fourth
// character on. Answers 0 and the number in *number, or -1 when the text
// is not a number of the notation (a character that is not a digit of the
// chosen base) or the number is above 255.
int parse_net_number(const std::string& text, int* number);

// Maps an "/I" number (0..255) to the interrupt vector it stands for:
// 0-7 are IRQs of the first controller (08h + n), 8-15 IRQs of the second
// (70h + n - 8), anything above is the vector number itself.
uint8_t net_number_to_vector(int number);

// Reads options from words[first] on into *opts.
//   first_needs_slash: BELLWICK's rule that the first word, when there is
//   one, must begin with "/"; POSTWICK passes false (a word without "/"
//   ends its reading quietly).
// Answers 0, or -1 for an error of the command line (the caller prints
// "Network interface card interrupt error" and ends with exit code 1).
int read_options(const std::vector<tail_word>& words, size_t first,
                 bool first_needs_slash, alarm_options* opts);

// Settings report lines of the options, each ending in CR LF.
// `program` is "BELLWICK" or "POSTWICK".
std::string options_report(const char* program, const alarm_options& opts);

// Message of an options error; no line end follows it.
extern const char kNetError[];

// POSTWICK's positional words (words 1 to 5).
struct postwick_params {
  std::string mail_path;      // word 1, as typed
  std::string mail_id;        // word 2
  std::string interval_word;  // word 3, as typed
  uint16_t interval_ticks = 0;
  bool remind_urgent = true;  // word 4
  bool keep_watching = true;  // word 5
  std::string mail_file;      // mail_path + mail_id + ".MLW"
  std::string urgent_file;    // mail_path + mail_id + ".URG"
  alarm_options opts;
};

// Longest flag-file name POSTWICK keeps.
constexpr size_t kMaxFlagFileBytes = 127;

// Result of reading POSTWICK's command line.
enum postwick_read_status {
  kPostwickOk = 0,
  kPostwickParamError = -1,   // "POSTWICK parameter error"
  kPostwickNetError = -2,     // "Network interface card interrupt error"
};

// Reads POSTWICK's whole command line. Refuses (kPostwickParamError) a
// missing word 1, 2 or 3, an interval word whose first character is not a
// digit, and a path and identifier too long for a flag-file name.
int read_postwick_words(const std::vector<tail_word>& words, postwick_params* out);

// POSTWICK's own report lines (lines 1 to 5), each ending in CR LF.
std::string postwick_report(const postwick_params& p);

}  // namespace alarms

#endif
