// The words and numbers of a scenario line (see script_internal.h).
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "platform/pc/script_internal.h"

std::string script_trim(const std::string& s) {
  // The casts to unsigned char matter where char is signed: a byte above 127 would reach isspace
  // as a negative value, which is undefined.
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string script_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Expects s already trimmed: a leading blank gives an empty word, with the whole text in *rest.
std::string script_first_word(const std::string& s, std::string* rest) {
  size_t i = 0;
  while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // Copied before *rest is written, so rest may point at s itself.
  std::string w = s.substr(0, i);
  *rest = i < s.size() ? script_trim(s.substr(i)) : "";
  return w;
}

// Splits at blanks; a word that opens with a quote runs to the closing one, so "" gives an empty
// word. A quote inside a bare word is an ordinary character. On false, out keeps the words found
// before the unclosed quote.
bool script_words(const std::string& s, std::vector<std::string>* out) {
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

bool script_parse_uint(const std::string& s, int base, uint32_t max, uint32_t* out) {
  // Ten digits are enough for 4294967295; leading zeros count towards the limit.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    int d = std::isdigit(u) ? c - '0' : (base == 16 && std::isxdigit(u)) ? std::tolower(u) - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * base + d;
    // Checked at each digit, so v never exceeds 32 bits before the next multiply and cannot
    // overflow. *out is untouched on failure.
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// The suffix picks the base: "10h" is 16, "10" is 10, and "1F" fails.
bool script_parse_number(const std::string& s, uint32_t max, uint32_t* out) {
  if (!s.empty() && (s.back() == 'h' || s.back() == 'H'))
    return script_parse_uint(s.substr(0, s.size() - 1), 16, max, out);
  return script_parse_uint(s, 10, max, out);
}

// Here the h is optional, so "10" and "10h" both give 16.
bool script_parse_hex(const std::string& s, uint32_t max, uint32_t* out) {
  std::string t = s;
  if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
  return script_parse_uint(t, 16, max, out);
}

// Both halves must parse before either output is written.
bool script_parse_address(const std::string& s, uint16_t* seg, uint16_t* off) {
  size_t colon = s.find(':');
  uint32_t a, b;
  if (colon == std::string::npos || !script_parse_hex(s.substr(0, colon), 0xFFFF, &a) ||
      !script_parse_hex(s.substr(colon + 1), 0xFFFF, &b))
    return false;
  *seg = static_cast<uint16_t>(a);
  *off = static_cast<uint16_t>(b);
  return true;
}

bool script_parse_keys(const std::string& s, std::vector<int>* keys) {
  keys->clear();
  std::string w;
  // The added "+" ends the last name inside the loop; an empty name, as in "ctrl++alt", fails.
  std::string t = script_lower(s) + "+";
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

bool script_parse_drive(const std::string& s, char* drive) {
  if (s.size() != 2 || s[1] != ':' || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  *drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return true;
}

// Text beyond 511 characters is cut off.
std::string script_fmt(const char* f, ...) {
  char b[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}
