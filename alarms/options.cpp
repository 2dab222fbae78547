// Command-line words, "/I" and "/M" options and the settings report.
#include "alarms/options.h"

namespace alarms {

// Cuts a command tail into words, reads settings from them and puts those settings into report
// text. read_postwick_words takes its words by position and hands the rest to read_options, which
// fills the network vectors and the quiet flag that options_report later prints. The readers look
// at the first character of a word without a length test, which holds because split_tail gives no
// empty words.
const char kNetError[] = "Network interface card interrupt error";

std::vector<tail_word> split_tail(const std::string& tail) {
  std::vector<tail_word> words;
  // Bytes past the limit are dropped, which may cut the last word short.
  size_t n = tail.size() < kMaxTailBytes ? tail.size() : kMaxTailBytes;
  size_t i = 0;
  while (i < n) {
    while (i < n && tail[i] == ' ') i++;
    if (i >= n) break;
    size_t start = i;
    while (i < n && tail[i] != ' ') i++;
    words.push_back(tail_word{tail.substr(start, i - start)});
  }
  return words;
}

// 99 is above both bases in use, so run_value refuses the character with its one comparison.
static int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Every character of `digits` must be a digit of `base`; an empty run is 0.
// The value is capped just above 255 so that a long run cannot overflow.
static int run_value(const std::string& digits, int base, int* number) {
  int value = 0;
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= base) return -1;
    value = value * base + d;
    if (value > 255) value = 256;
  }
  *number = value;
  return 0;
}

// An "x" wins over an "h": "0x1F" and "1Fh" both give 31, while "31" is read as decimal. An empty
// text gives 0, and *number is set only when the value is at most 255.
int parse_net_number(const std::string& text, int* number) {
  int value = 0;
  size_t x = text.find_first_of("xX");
  size_t h = text.find_first_of("hH");
  int rc;
  if (x != std::string::npos) {
    rc = run_value(text.substr(x + 1), 16, &value);
  } else if (h != std::string::npos) {
    rc = run_value(text.substr(0, h), 16, &value);
  } else {
    rc = run_value(text, 10, &value);
  }
  if (rc != 0 || value > 255) return -1;
  *number = value;
  return 0;
}

uint8_t net_number_to_vector(int number) {
  if (number >= 0 && number <= 7) return static_cast<uint8_t>(0x08 + number);
  if (number >= 8 && number <= 15) return static_cast<uint8_t>(0x70 + number - 8);
  return static_cast<uint8_t>(number);
}

int read_options(const std::vector<tail_word>& words, size_t first,
                 bool first_needs_slash, alarm_options* opts) {
  size_t i = first;
  if (i >= words.size()) return 0;
  if (words[i].text[0] != '/') return first_needs_slash ? -1 : 0;
  for (; i < words.size() && words[i].text[0] == '/'; i++) {
    const std::string& w = words[i].text;
    char letter = w.size() > 1 ? w[1] : '\0';
    if (letter == 'I' || letter == 'i') {
      // Zero marks a free place; when all four are taken, a further /I is refused.
      size_t used = 0;
      while (used < 4 && opts->net_vectors[used] != 0) used++;
      if (used == 4) return -1;
      int number = 0;
      // Skips "/I" and one more character: "/I:5" gives 5, vector 0Dh. A bare "/I" gives 0, vector
      // 08h.
      if (parse_net_number(w.size() > 3 ? w.substr(3) : std::string(), &number) != 0) return -1;
      opts->net_vectors[used] = net_number_to_vector(number);
    } else if (letter == 'M' || letter == 'm') {
      opts->quiet = 1;
    } else {
      // An unknown option letter ends the reading; installation goes on.
      return 0;
    }
  }
  return 0;
}

static const char kHex[] = "0123456789ABCDEF";

static std::string hex2(unsigned v) {
  std::string s;
  s += kHex[(v >> 4) & 15];
  s += kHex[v & 15];
  return s;
}

std::string options_report(const char* program, const alarm_options& opts) {
  std::string out = program;
  out += opts.quiet ? " will NOT sound the alarm\r\n" : " will sound the alarm\r\n";
  if (opts.net_vectors[0] == 0) {
    out += "No network interface card interrupt was specified\r\n";
    return out;
  }
  for (uint16_t v : opts.net_vectors) {
    if (v == 0) break;
    if ((v >= 0x08 && v <= 0x0F) || (v >= 0x70 && v <= 0x77)) {
      // Turns the vector back into the line number: 72h - 68h = 0Ah.
      unsigned irq = v <= 0x0F ? v - 0x08u : v - 0x68u;
      out += "Network interface card interrupt(IRQ):" + hex2(v) + "H (" + hex2(irq) + "H)\r\n";
    } else {
      out += "Network interrupt:" + hex2(v) + "H\r\n";
    }
  }
  return out;
}

int read_postwick_words(const std::vector<tail_word>& words, postwick_params* out) {
  if (words.size() < 3) return kPostwickParamError;
  out->mail_path = words[0].text;
  out->mail_id = words[1].text;
  out->interval_word = words[2].text;
  char d = out->interval_word[0];
  // Only a digit says how many minutes; anything else would give a
  // meaningless interval, so it is refused like a missing word.
  if (d < '0' || d > '9') return kPostwickParamError;
  // 1092 ticks are one minute at 18.2 a second. Only the first digit counts and "0" means 10, so
  // the result runs from 1092 to 10920 and fits 16 bits.
  out->interval_ticks = static_cast<uint16_t>((d == '0' ? 10 : d - '0') * 1092);
  // The 4 is the length of ".MLW" or ".URG". Path and ID are joined as they stand, with no
  // separator put in.
  size_t base = out->mail_path.size() + out->mail_id.size() + 4;
  if (base > kMaxFlagFileBytes) return kPostwickParamError;
  out->mail_file = out->mail_path + out->mail_id + ".MLW";
  out->urgent_file = out->mail_path + out->mail_id + ".URG";
  size_t i = 3;
  // The two yes/no words go by position: the second is read only behind the first, and a word
  // starting with "/" ends them. Any start other than Y or y counts as no.
  if (i < words.size() && words[i].text[0] != '/') {
    out->remind_urgent = words[i].text[0] == 'Y' || words[i].text[0] == 'y';
    i++;
    if (i < words.size() && words[i].text[0] != '/') {
      out->keep_watching = words[i].text[0] == 'Y' || words[i].text[0] == 'y';
      i++;
    }
  }
  if (read_options(words, i, false, &out->opts) != 0) return kPostwickNetError;
  return kPostwickOk;
}

std::string postwick_report(const postwick_params& p) {
  std::string out;
  out += "Mail Path:" + p.mail_path + "\r\n";
  out += "Mail ID:" + p.mail_id + "\r\n";
  out += "Check Interval:" + p.interval_word + "\r\n";
  out += p.remind_urgent ? "POSTWICK will remind you of Urgent mail\r\n"
                         : "POSTWICK will NOT remind you of Urgent mail\r\n";
  out += p.keep_watching ? "POSTWICK will continue to monitor mail\r\n"
                         : "POSTWICK will execute one time only\r\n";
  return out;
}

}  // namespace alarms
