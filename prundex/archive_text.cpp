// Value texts, elements and lines of the archive files, and the token rules
// that read them back.  The file layout is described in archive_text.h.
#include "prundex/archive_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "prundex/calendar.h"

// Starts from the defaults of archive_layout: no extension, comma, pull false. 'A' therefore sets
// only the extension, and an unknown letter gives the same commas without one. Only capitals
// match; parse_command_line upper-cases its arguments before taking the letter.
archive_layout layout_for(char format_letter)
{
    archive_layout lay;
    if (format_letter == 'P') {
        lay.ext = ".PUL";
        lay.separator = '^';
        lay.pull = true;
    } else if (format_letter == 'A') {
        lay.ext = ".ASC";
    }
    return lay;
}

// Reads up to `n` little-endian bytes of a field; bytes beyond the field's
// length count as 0, so a short field never reads into its neighbour.
static uint32_t field_bits(const pfield &f, const unsigned char *rec, int n)
{
    uint32_t v = 0;
    // The smaller of the two lengths bounds the loop. A 2-byte field holding 34 12 read with n = 4
    // gives 0x1234, with the upper half 0 and no sign carried into it.
    int have = f.length < n ? f.length : n;
    for (int i = 0; i < have; ++i)
        v |= static_cast<uint32_t>(rec[f.offset + i]) << (8 * i);
    return v;
}

// The reverse of field_bits, low byte first. Bytes of v that do not fit the field are dropped, so
// a short field never spills into its neighbour.
static void store_bits(const pfield &f, unsigned char *rec, uint32_t v, int n)
{
    int have = f.length < n ? f.length : n;
    for (int i = 0; i < have; ++i)
        rec[f.offset + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

// The value texts are appended to a line in place: an archive run formats
// every field of about half the records of a file, and a string of its own
// per value was most of that work.

static void put_two_digits(std::string *s, int v)
{
    // The usual case, done without snprintf. Hours can reach 100 or more, and those take the
    // slower path below, which writes all their digits.
    if (v >= 0 && v < 100) {
        *s += static_cast<char>('0' + v / 10);
        *s += static_cast<char>('0' + v % 10);
        return;
    }
    char b[16];
    snprintf(b, sizeof b, "%02d", v);
    *s += b;
}

// The digits of v as std::to_string writes them.
static void put_decimal(std::string *s, int64_t v)
{
    // Room for the 20 digits of the largest uint64_t and a sign. The digits come out lowest first,
    // so the buffer fills from its end.
    char b[24];
    char *end = b + sizeof b, *p = end;
    // Negating in unsigned arithmetic keeps the lowest int64_t defined, where -v would overflow.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // The body runs at least once, so 0 gives "0" and not an empty text.
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0)
        *--p = '-';
    s->append(p, static_cast<size_t>(end - p));
}

static void put_date(std::string *s, int32_t day)
{
    if (day == 0)
        return;
    date3 d = day_to_date(day);
    // d.year counts from 1900. A day that does not convert back to itself is also written as a
    // number, because its MM/DD text would restore a different day. parse_value recognises the '#'
    // and reads the number as it stands.
    if (day < 36525 || d.year >= 200 || date_to_day(d) != day) {
        *s += '#';
        put_decimal(s, day);
        return;
    }
    put_two_digits(s, d.month);
    *s += '/';
    put_two_digits(s, d.day);
    *s += '/';
    // Year 99 gives "99" and year 100 gives "2000". Two digits must stay reserved for 19YY, since
    // parse_value reads dates back with the YEARS_19YY rule.
    if (d.year < 100)
        put_two_digits(s, d.year);
    else
        put_decimal(s, 1900 + d.year);
}

static void put_time(std::string *s, int32_t value)
{
    if (value <= 0)
        return;
    // The stored value is one more than the seconds since midnight, which leaves 0 free for "no
    // time". Value 1 is 00:00:00; value 3662 becomes 3661 seconds, thus 01:01:01.
    int32_t t = value - 1;
    int32_t h = t / 3600;
    int32_t m = (t - 3600 * h) / 60;
    int32_t sec = t - 3600 * h - 60 * m;
    put_two_digits(s, h);
    *s += ':';
    put_two_digits(s, m);
    *s += ':';
    put_two_digits(s, sec);
}

// Every digit is written, also past nine of them: the restore reads any
// signed 32-bit decimal, and a capped value would come back changed.
static void put_long(std::string *s, int32_t value)
{
    // 0 is left empty, and read_number turns the empty text back into 0.
    if (value != 0)
        put_decimal(s, value);
}

std::string format_date(int32_t day)
{
    std::string s;
    put_date(&s, day);
    return s;
}

std::string format_time(int32_t value)
{
    std::string s;
    put_time(&s, value);
    return s;
}

std::string format_long(int32_t value)
{
    std::string s;
    put_long(&s, value);
    return s;
}

// Writes two capital digits for each byte of the field, high half first, so byte 0x2F gives "2F".
// parse_hex reads the pairs in the same order.
static void put_hex_bytes(std::string *s, const pfield &f, const unsigned char *rec)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < f.length; ++i) {
        *s += digits[rec[f.offset + i] >> 4];
        *s += digits[rec[f.offset + i] & 15];
    }
}

// Appends the text of one field straight to the line, with no separator or quotes; those are added
// by finish_element. The forms chosen here must stay in step with parse_value, which undoes them
// type by type.
static void put_value(std::string *s, const pfield &f, const unsigned char *rec)
{
    const unsigned char *p = rec + f.offset;
    switch (f.type) {
    case FT_CHAR:
        if (f.length >= 1 && p[0] != 0)
            *s += static_cast<char>(p[0]);
        return;
    case FT_INT:
        // The casts give the bits their sign back: 0xFFFF in a 2-byte integer is -1, not 65535.
        if (f.elem_len == 4)
            put_decimal(s, static_cast<int32_t>(field_bits(f, rec, 4)));
        else
            put_decimal(s, static_cast<int16_t>(field_bits(f, rec, 2)));
        return;
    case FT_FLOAT:
    case FT_DOUBLE: {
        char b[64];
        // The element length names the format, and the field must also hold that many bytes. When
        // either test fails the bytes go out as hexadecimal; parse_value makes the same tests, so
        // it knows which form to expect.
        if (f.elem_len == 4 && f.length >= 4) {
            uint32_t bits = field_bits(f, rec, 4);
            float x;
            memcpy(&x, &bits, 4);
            // Nine significant digits are enough for a float to read back unchanged; a double
            // needs the seventeen used below.
            snprintf(b, sizeof b, "%.9g", static_cast<double>(x));
            *s += b;
            return;
        }
        if (f.elem_len == 8 && f.length >= 8) {
            // field_bits gives the low half and p + 4 the high half. The mask clears anything
            // above 32 bits, such as an extended sign, before the shift.
            uint64_t bits = static_cast<uint64_t>(field_bits(f, rec, 4)) |
                            (static_cast<uint64_t>(le_get32(p + 4) & 0xffffffffu) << 32);
            double x;
            memcpy(&x, &bits, 8);
            snprintf(b, sizeof b, "%.17g", x);
            *s += b;
            return;
        }
        put_hex_bytes(s, f, rec);
        return;
    }
    case FT_DATE:
        put_date(s, static_cast<int32_t>(field_bits(f, rec, 4)));
        return;
    case FT_FLAG:
        *s += (f.length >= 1 && p[0] != 0) ? 'y' : 'n';
        return;
    case FT_TEXT:
        // The length limit matters for a text that fills its field, because it has no NUL to stop
        // at.
        s->append(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), f.length));
        return;
    case FT_TIME:
        put_time(s, static_cast<int32_t>(field_bits(f, rec, 4)));
        return;
    case FT_LONG:
        put_long(s, static_cast<int32_t>(field_bits(f, rec, 4)));
        return;
    // A type without a form of its own still keeps its bytes, as hexadecimal.
    default:
        put_hex_bytes(s, f, rec);
        return;
    }
}

std::string format_value(const pfield &f, const unsigned char *rec)
{
    std::string s;
    put_value(&s, f, rec);
    return s;
}

bool append_element(std::string &line, const std::string &value, char sep)
{
    // A line break inside a value would end the record's line early, and quotes do not protect
    // against that.
    if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos)
        return false;
    // A leading quote forces quoting because next_token would take it for the opening one. Quotes
    // inside are not doubled: with a comma, the value "x" is written as ""x"", and reads back
    // whole, since only the last quote has the separator after it.
    bool quote = value.find(sep) != std::string::npos || (!value.empty() && value[0] == '"');
    if (quote) {
        // Inside quotes a quote ends the value exactly when the separator
        // follows it, so such a pair has no written form.
        for (size_t i = 0; i + 1 < value.size(); ++i)
            if (value[i] == '"' && value[i + 1] == sep)
                return false;
        line += '"';
        line += value;
        line += '"';
    } else {
        line += value;
    }
    line += sep;
    return true;
}

// The element rules above on a value already in place at line[from..]:
// what needs no quotes (nearly every value) only gets its separator.
static bool finish_element(std::string &line, size_t from, char sep)
{
    const char *v = line.data() + from;
    size_t n = line.size() - from;
    // The empty value is tested first, so v[0] is looked at only when there is one. These tests
    // must cover every case append_element quotes or refuses; one left out here would reach the
    // file unquoted.
    bool plain = n == 0 || (v[0] != '"' && !memchr(v, sep, n) && !memchr(v, '\r', n) && !memchr(v, '\n', n));
    if (plain) {
        line += sep;
        return true;
    }
    // The value is copied and cut from the line before append_element writes it again, otherwise
    // it would stand there twice. After a refusal the line holds only the earlier elements.
    std::string value = line.substr(from);
    line.resize(from);
    return append_element(line, value, sep);
}

std::string archive_header_line(const field_list &fields, const archive_layout &lay)
{
    std::string line;
    for (const pfield &f : fields)
        if (!append_element(line, f.name, lay.separator))
            line += lay.separator;  // dictionary names never hold such bytes
    if (!lay.pull && !line.empty())
        line.pop_back();
    line += "\r\n";
    return line;
}

bool archive_record_line(const field_list &fields, const unsigned char *rec,
                         const archive_layout &lay, std::string *line,
                         std::string *bad_field)
{
    line->clear();
    for (const pfield &f : fields) {
        // Marks where this value begins, so that finish_element can examine it alone and leave the
        // finished elements before it untouched.
        size_t from = line->size();
        put_value(line, f, rec);
        if (!finish_element(*line, from, lay.separator)) {
            if (bad_field)
                *bad_field = f.name;
            // The line is left incomplete, so the caller must not write it. write_archive_record
            // returns before it touches its buffer.
            return false;
        }
    }
    // Each element ends in a separator, so exactly the last one is removed, even when the last
    // value is empty.
    if (!lay.pull && !line->empty())
        line->pop_back();
    else
        *line += '1';
    *line += "\r\n";
    return true;
}

// Expects the line without its CR LF, which would otherwise become part of the last value and hide
// a closing quote. In an ASCII line the last separator is cut, so an empty last value gives false:
// "a," yields "a" and then nothing.
bool next_token(const std::string &line, size_t *pos, char sep, std::string *value)
{
    value->clear();
    size_t i = *pos;
    if (i >= line.size())
        return false;
    if (line[i] == '"') {
        ++i;
        for (;;) {
            size_t q = line.find('"', i);
            // No closing quote: the rest of the line is the value, without the opening quote.
            if (q == std::string::npos) {
                value->append(line, i, std::string::npos);
                *pos = line.size();
                return true;
            }
            value->append(line, i, q - i);
            if (q + 1 >= line.size()) {
                *pos = line.size();
                return true;
            }
            // Skips both the quote and the separator, so *pos stands on the first byte of the next
            // element.
            if (line[q + 1] == sep) {
                *pos = q + 2;
                return true;
            }
            *value += '"';
            // The quote was literal and has been kept; the search goes on right after it.
            i = q + 1;
        }
    }
    size_t e = line.find(sep, i);
    if (e == std::string::npos) {
        value->append(line, i, std::string::npos);
        *pos = line.size();
    } else {
        value->append(line, i, e - i);
        *pos = e + 1;
    }
    return true;
}

// Optional sign and decimal digits up to the first other character; wraps
// like the 32-bit arithmetic of the files.
static int64_t read_number(const char *s)
{
    bool neg = false;
    if (*s == '-' || *s == '+') {
        neg = *s == '-';
        ++s;
    }
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        // The mask holds v to 32 bits at each step, so a long row of digits wraps and cannot
        // overflow. 4294967295 ends up with the same stored bits as -1.
        v = (v * 10 + static_cast<uint64_t>(*s - '0')) & 0xffffffffull;
        ++s;
    }
    int64_t r = static_cast<int64_t>(v);
    return neg ? -r : r;
}

static int part_value(const char *s, size_t n)
{
    // At most seven bytes are copied, so the eighth stays 0 and ends the text for read_number. An
    // empty part gives 0.
    char b[8] = {0};
    memcpy(b, s, n < 7 ? n : 7);
    return static_cast<int>(read_number(b));
}

int32_t parse_time(const char *text)
{
    size_t len = strlen(text);
    if (len == 0)
        return 0;
    size_t c1 = 0;
    while (c1 < 3 && c1 < len && text[c1] != ':')
        ++c1;
    // Without a colon among the first three characters there are no hours to read, and the answer
    // is 1, midnight; only an empty text gives 0, no time.
    if (c1 >= 3 || c1 >= len)
        return 1;
    int hours = part_value(text, c1);
    int minutes = 0, seconds = 0;
    size_t m0 = c1 + 1;
    size_t c2 = m0;
    while (c2 < m0 + 3 && c2 < len && text[c2] != ':')
        ++c2;
    // Minutes count only when a second colon closes them after at most two characters; otherwise
    // minutes and seconds both stay 0.
    if (c2 < m0 + 3 && c2 < len) {
        minutes = part_value(text + m0, c2 - m0);
        size_t s0 = c2 + 1;
        if (len - s0 <= 3)
            seconds = part_value(text + s0, len - s0);
    }
    // The + 1 matches put_time: "01:01:01" gives 3600 + 60 + 1 + 1 = 3662. The parts are not
    // checked against 59 or 23.
    return 3600 * hours + 60 * minutes + seconds + 1;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

static void parse_hex(const pfield &f, unsigned char *rec, const std::string &text)
{
    // Only whole pairs are used, and an odd last digit is ignored. Bytes the text does not reach,
    // or that follow a bad digit, keep what the record held.
    for (int i = 0; i < f.length && 2 * static_cast<size_t>(i) + 1 < text.size(); ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return;
        rec[f.offset + i] = static_cast<unsigned char>(hi * 16 + lo);
    }
}

void parse_value(const pfield &f, unsigned char *rec, const std::string &text)
{
    unsigned char *p = rec + f.offset;
    switch (f.type) {
    case FT_CHAR:
        if (f.length >= 1)
            p[0] = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
        break;
    case FT_INT:
        // Storing only the low bytes keeps the sign: -5 is 0xFFFFFFFB, and a 2-byte field receives
        // FB FF.
        store_bits(f, rec, static_cast<uint32_t>(read_number(text.c_str())), f.elem_len == 4 ? 4 : 2);
        break;
    case FT_FLOAT:
    case FT_DOUBLE: {
        // The same tests as in put_value, so decimal text and hexadecimal text are told apart by
        // the field and not by their look.
        if ((f.elem_len == 4 && f.length >= 4) || (f.elem_len == 8 && f.length >= 8)) {
            double x = strtod(text.c_str(), nullptr);
            if (f.elem_len == 4) {
                float y = static_cast<float>(x);
                uint32_t bits;
                memcpy(&bits, &y, 4);
                store_bits(f, rec, bits, 4);
            } else {
                uint64_t bits;
                memcpy(&bits, &x, 8);
                le_put32(p, static_cast<int32_t>(bits & 0xffffffffu));
                le_put32(p + 4, static_cast<int32_t>(bits >> 32));
            }
        } else {
            parse_hex(f, rec, text);
        }
        break;
    }
    case FT_DATE: {
        int32_t day = 0;
        // The '#' form bypasses the calendar, so a day number outside its range comes back
        // exactly. Any other text that is no valid date gives 0.
        if (!text.empty() && text[0] == '#')
            day = static_cast<int32_t>(read_number(text.c_str() + 1));
        else
            day = parse_date_value(text.c_str());
        store_bits(f, rec, static_cast<uint32_t>(day), 4);
        break;
    }
    case FT_FLAG:
        if (f.length >= 1)
            p[0] = (!text.empty() && (text[0] == 'y' || text[0] == 'Y')) ? 1 : 0;
        break;
    case FT_TEXT: {
        // Longer text is cut at the field's length. A text of exactly that length is stored
        // without a NUL, which put_value allows for.
        size_t n = text.size() < static_cast<size_t>(f.length) ? text.size() : static_cast<size_t>(f.length);
        memcpy(p, text.data(), n);
        // the record was zeroed, so the text stays NUL-ended when it fits
        break;
    }
    case FT_TIME:
        store_bits(f, rec, static_cast<uint32_t>(parse_time(text.c_str())), 4);
        break;
    case FT_LONG:
        store_bits(f, rec, static_cast<uint32_t>(read_number(text.c_str())), 4);
        break;
    default:
        parse_hex(f, rec, text);
        break;
    }
}
