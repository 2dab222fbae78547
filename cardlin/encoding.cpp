// Input text into code page 437, the character set of the data files.  The
// conversion itself is the C library's iconv; this file decides which
// encoding a line is in and replaces what code page 437 cannot hold.
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "cardlin/cardlin.h"
#include "platform/host_console.h"

namespace {

// Length of the UTF-8 sequence that starts at p (at most n bytes there), or
// 0 when no valid sequence starts there.  Overlong forms, surrogates and
// code points above U+10FFFF are invalid, as RFC 3629 says.
size_t utf8_sequence_bytes(const unsigned char* p, size_t n) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

const char* source_name(line_encoding from) {
    return from == LINE_AS_UTF8 ? "UTF-8" : from == LINE_AS_CP1252 ? "CP1252" : "ISO-8859-1";
}

// One converter per source encoding, opened on first use and kept for the
// run (the loader is single-threaded and runs once per process).
iconv_t converter(line_encoding from) {
    static iconv_t utf8 = reinterpret_cast<iconv_t>(-1);
    static iconv_t latin1 = reinterpret_cast<iconv_t>(-1);
    static iconv_t cp1252 = reinterpret_cast<iconv_t>(-1);
    iconv_t* slot = from == LINE_AS_UTF8 ? &utf8 : from == LINE_AS_CP1252 ? &cp1252 : &latin1;
    if (*slot == reinterpret_cast<iconv_t>(-1)) *slot = iconv_open("CP437", source_name(from));
    return *slot;
}

// The plain form iconv's transliteration gives one character (Ø as O, Ł as
// L, € as EUR); "" when it has none, so that the character becomes "?".
std::string plain_form(const char* bytes, size_t n, line_encoding from) {
    static iconv_t cd[4] = {reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1),
                            reinterpret_cast<iconv_t>(-1), reinterpret_cast<iconv_t>(-1)};
    iconv_t& slot = cd[from];
    if (slot == reinterpret_cast<iconv_t>(-1)) slot = iconv_open("CP437//TRANSLIT", source_name(from));
    if (slot == reinterpret_cast<iconv_t>(-1)) return "";
    // The C library's transliteration tables belong to the locale, and the
    // plain C locale has almost none: the same answer for every user comes
    // from C.UTF-8, where the machine has it.
    static locale_t with_tables = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    locale_t before = with_tables ? uselocale(with_tables) : static_cast<locale_t>(0);
    iconv(slot, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* src = const_cast<char*>(bytes);
    char* dst = out;
    size_t src_left = n, dst_left = sizeof out;
    size_t rc = iconv(slot, &src, &src_left, &dst, &dst_left);
    if (with_tables) uselocale(before);
    if (rc == static_cast<size_t>(-1) || src_left != 0) return "";
    std::string plain(out, static_cast<size_t>(dst - out));
    if (plain.empty() || plain.find('?') != std::string::npos) return "";
    return plain;
}

bool ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Letters of code page 437 above 7Fh: the accented Latin letters 80h-A5h and
// the sharp s at E1h (E0h-EFh are otherwise Greek and mathematics).
bool cp437_letter(unsigned char c) { return (c >= 0x80 && c <= 0xA5) || c == 0xE1; }

// Letters of Windows-1252 above 7Fh: S, OE and Z with caron and their small
// forms, Y with diaeresis, the ordinal indicators, micro, and C0h-FFh but
// for the multiplication and division signs.
bool cp1252_letter(unsigned char c) {
    switch (c) {
    case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA: return true;
    default: return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    }
}

// Bytes Windows-1252 leaves undefined: a source holding one is not in it.
bool cp1252_undefined(unsigned char c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

// Code page 437's box and block drawing.
bool cp437_drawing(unsigned char c) { return c >= 0xB0 && c <= 0xDF; }

}  // namespace

bool valid_utf8(const char* text, size_t n, bool* non_ascii) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool high = false;
    for (size_t i = 0; i < n;) {
        size_t len = utf8_sequence_bytes(p + i, n - i);
        if (len == 0) {
            if (non_ascii) *non_ascii = true;
            return false;
        }
        if (len > 1) high = true;
        i += len;
    }
    if (non_ascii) *non_ascii = high;
    return true;
}

int to_cp437(const std::string& in, line_encoding from, std::string* out, int* plain) {
    if (plain) *plain = 0;
    if (from == LINE_AS_CP437) {
        *out = in;
        return 0;
    }
    out->clear();
    bool any_high = false;
    for (char c : in) any_high |= static_cast<unsigned char>(c) >= 0x80;
    if (!any_high) {  // ASCII is the same in all three
        *out = in;
        return 0;
    }
    iconv_t cd = converter(from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    int replaced = 0;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(in.data());
    size_t at = 0;
    // Every input character gives at most one byte of code page 437.
    std::string buf(in.size() + 1, '\0');
    while (at < in.size()) {
        char* src = const_cast<char*>(in.data()) + at;
        size_t src_left = in.size() - at;
        char* dst = &buf[0];
        size_t dst_left = buf.size();
        size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        out->append(buf.data(), static_cast<size_t>(dst - buf.data()));
        at = static_cast<size_t>(src - in.data());
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // A character with no code page 437 form (EILSEQ): its plain form
        // where it has one, else one "?"; bytes that are not a character
        // of the source encoding (EILSEQ, EINVAL at the end): one "?".
        size_t skip = 1;
        bool character = from != LINE_AS_UTF8;
        if (from == LINE_AS_UTF8) {
            size_t len = utf8_sequence_bytes(base + at, in.size() - at);
            if (len > 0) skip = len;
            character = len > 0;
        }
        std::string plain_text = character ? plain_form(in.data() + at, skip, from) : "";
        if (!plain_text.empty() && plain) {
            out->append(plain_text);
            ++*plain;
        } else {
            out->push_back('?');
            replaced++;
        }
        at += skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return replaced;
}

const char* encoding_label(input_encoding e) {
    switch (e) {
    case ENCODING_UTF8:
    case ENCODING_UTF8_OR_LATIN1: return "UTF-8";
    case ENCODING_LATIN1: return "Latin-1";
    case ENCODING_CP1252: return "Windows-1252";
    case ENCODING_CP437: return "code page 437";
    case ENCODING_AUTO: break;
    }
    return "auto";
}

void weigh_single_byte(const std::string& bytes, single_byte_evidence* e) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c < 0x80) continue;
        if (cp1252_undefined(c)) {
            e->cp437 += 3;
            continue;
        }
        // A letter of a name has a letter beside it; the byte beside it may
        // be one of the same kind (two accented letters in a row).
        auto letter_at = [&](size_t j) { return ascii_letter(p[j]) || (p[j] >= 0x80 && p[j] != c); };
        bool beside_letter = (i > 0 && letter_at(i - 1)) || (i + 1 < n && letter_at(i + 1));
        if (beside_letter && (c == 0x91 || c == 0x92)) {
            // Inside a word these are Windows-1252's typographic apostrophes
            // (O'Brien) far more often than code page 437's ae ligatures.
            e->cp1252++;
        } else if (beside_letter) {
            if (cp437_letter(c)) e->cp437++;
            if (cp1252_letter(c)) e->cp1252++;
        } else if (cp437_drawing(c)) {
            e->cp437++;
        }
    }
}

input_encoding single_byte_encoding_of(const single_byte_evidence& e) {
    return e.cp1252 > e.cp437 ? ENCODING_CP1252 : ENCODING_CP437;
}

const char* utf16_bom_name(const unsigned char* first, size_t n) {
    if (n < 2) return nullptr;
    if (first[0] == 0xFF && first[1] == 0xFE) return "UTF-16LE";
    if (first[0] == 0xFE && first[1] == 0xFF) return "UTF-16BE";
    return nullptr;
}

line_encoding line_encoding_for(input_encoding file, const std::string& line, bool* latin1_fallback) {
    *latin1_fallback = false;
    switch (file) {
    case ENCODING_UTF8:
        return LINE_AS_UTF8;
    case ENCODING_LATIN1:
        return LINE_AS_LATIN1;
    case ENCODING_CP1252:
        return LINE_AS_CP1252;
    case ENCODING_UTF8_OR_LATIN1:
        if (valid_utf8(line.data(), line.size(), nullptr)) return LINE_AS_UTF8;
        *latin1_fallback = true;
        return LINE_AS_LATIN1;
    case ENCODING_AUTO:
    case ENCODING_CP437:
        break;
    }
    return LINE_AS_CP437;
}

bool starts_with_bom(const std::string& s) { return s.compare(0, 3, "\xEF\xBB\xBF") == 0; }

input_encoding encoding_of_lines(FILE* in) {
    long start = std::ftell(in);
    if (start < 0) return ENCODING_AUTO;
    std::string line;
    bool first = true;
    bool utf8 = false;
    single_byte_evidence evidence;
    while (read_line(in, &line) == 1) {
        if (first && starts_with_bom(line)) {
            utf8 = true;
            break;
        }
        first = false;
        bool non_ascii = false;
        if (valid_utf8(line.data(), line.size(), &non_ascii)) {
            if (non_ascii) {
                utf8 = true;
                break;
            }
        } else {
            weigh_single_byte(line, &evidence);
        }
    }
    if (std::fseek(in, start, SEEK_SET) != 0) return ENCODING_AUTO;
    return utf8 ? ENCODING_UTF8_OR_LATIN1 : single_byte_encoding_of(evidence);
}

std::string for_terminal(const std::string& cp437_text) {
    // Decided once: a terminal, and the character set its user's locale
    // names.  A log or a pipe gets the stored bytes, as it always did.
    static iconv_t to_terminal = [] {
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
        if (!qrv_stdout_is_terminal()) return cd;
        locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (user == static_cast<locale_t>(0)) return cd;
        std::string codeset = nl_langinfo_l(CODESET, user);
        freelocale(user);
        if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "IBM437" || codeset == "CP437") return cd;
        return iconv_open((codeset + "//TRANSLIT").c_str(), "CP437");
    }();
    bool any_high = false;
    for (char c : cp437_text) any_high |= static_cast<unsigned char>(c) >= 0x80;
    if (!any_high || to_terminal == reinterpret_cast<iconv_t>(-1)) return cp437_text;
    iconv(to_terminal, nullptr, nullptr, nullptr, nullptr);
    std::string out(cp437_text.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(cp437_text.data());
    char* dst = &out[0];
    size_t src_left = cp437_text.size(), dst_left = out.size();
    if (iconv(to_terminal, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return cp437_text;
    out.resize(out.size() - dst_left);
    return out;
}
