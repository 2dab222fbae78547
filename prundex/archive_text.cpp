// Value texts, elements and lines of the archive files, and the token rules
// that read them back.  The file layout is described in archive_text.h.
#include "prundex/archive_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "prundex/calendar.h"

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
    int have = f.length < n ? f.length : n;
    for (int i = 0; i < have; ++i)
        v |= static_cast<uint32_t>(rec[f.offset + i]) << (8 * i);
    return v;
}

static void store_bits(const pfield &f, unsigned char *rec, uint32_t v, int n)
{
    int have = f.length < n ? f.length : n;
    for (int i = 0; i < have; ++i)
        rec[f.offset + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

static std::string two_digits(int v)
{
    char b[16];
    snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string format_date(int32_t day)
{
    if (day == 0)
        return "";
    date3 d = day_to_date(day);
    if (day < 36525 || d.year >= 200 || date_to_day(d) != day)
        return "#" + std::to_string(day);
    std::string s = two_digits(d.month) + "/" + two_digits(d.day) + "/";
    if (d.year < 100)
        s += two_digits(d.year);
    else
        s += std::to_string(1900 + d.year);
    return s;
}

std::string format_time(int32_t value)
{
    if (value <= 0)
        return "";
    int32_t t = value - 1;
    int32_t h = t / 3600;
    int32_t m = (t - 3600 * h) / 60;
    int32_t s = t - 3600 * h - 60 * m;
    return two_digits(h) + ":" + two_digits(m) + ":" + two_digits(s);
}

// Every digit is written, also past nine of them: the restore reads any
// signed 32-bit decimal, and a capped value would come back changed.
std::string format_long(int32_t value)
{
    int64_t v = value;
    std::string s;
    if (v < 0) {
        s = "-";
        v = -v;
    }
    if (v == 0)
        return s;
    return s + std::to_string(v);
}

static std::string hex_bytes(const pfield &f, const unsigned char *rec)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < f.length; ++i) {
        s += digits[rec[f.offset + i] >> 4];
        s += digits[rec[f.offset + i] & 15];
    }
    return s;
}

std::string format_value(const pfield &f, const unsigned char *rec)
{
    const unsigned char *p = rec + f.offset;
    switch (f.type) {
    case FT_CHAR:
        if (f.length < 1 || p[0] == 0)
            return "";
        return std::string(1, static_cast<char>(p[0]));
    case FT_INT:
        if (f.elem_len == 4)
            return std::to_string(static_cast<int32_t>(field_bits(f, rec, 4)));
        return std::to_string(static_cast<int16_t>(field_bits(f, rec, 2)));
    case FT_FLOAT:
    case FT_DOUBLE: {
        char b[64];
        if (f.elem_len == 4 && f.length >= 4) {
            uint32_t bits = field_bits(f, rec, 4);
            float x;
            memcpy(&x, &bits, 4);
            snprintf(b, sizeof b, "%.9g", static_cast<double>(x));
            return b;
        }
        if (f.elem_len == 8 && f.length >= 8) {
            uint64_t bits = static_cast<uint64_t>(field_bits(f, rec, 4)) |
                            (static_cast<uint64_t>(get32(p + 4) & 0xffffffffu) << 32);
            double x;
            memcpy(&x, &bits, 8);
            snprintf(b, sizeof b, "%.17g", x);
            return b;
        }
        return hex_bytes(f, rec);
    }
    case FT_DATE:
        return format_date(static_cast<int32_t>(field_bits(f, rec, 4)));
    case FT_FLAG:
        return (f.length >= 1 && p[0] != 0) ? "y" : "n";
    case FT_TEXT:
        return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), f.length));
    case FT_TIME:
        return format_time(static_cast<int32_t>(field_bits(f, rec, 4)));
    case FT_LONG:
        return format_long(static_cast<int32_t>(field_bits(f, rec, 4)));
    default:
        return hex_bytes(f, rec);
    }
}

bool append_element(std::string &line, const std::string &value, char sep)
{
    if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos)
        return false;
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
        if (!append_element(*line, format_value(f, rec), lay.separator)) {
            if (bad_field)
                *bad_field = f.name;
            return false;
        }
    }
    if (!lay.pull && !line->empty())
        line->pop_back();
    else
        *line += '1';
    *line += "\r\n";
    return true;
}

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
            if (line[q + 1] == sep) {
                *pos = q + 2;
                return true;
            }
            *value += '"';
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
        v = (v * 10 + static_cast<uint64_t>(*s - '0')) & 0xffffffffull;
        ++s;
    }
    int64_t r = static_cast<int64_t>(v);
    return neg ? -r : r;
}

static int part_value(const char *s, size_t n)
{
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
    if (c1 >= 3 || c1 >= len)
        return 1;
    int hours = part_value(text, c1);
    int minutes = 0, seconds = 0;
    size_t m0 = c1 + 1;
    size_t c2 = m0;
    while (c2 < m0 + 3 && c2 < len && text[c2] != ':')
        ++c2;
    if (c2 < m0 + 3 && c2 < len) {
        minutes = part_value(text + m0, c2 - m0);
        size_t s0 = c2 + 1;
        if (len - s0 <= 3)
            seconds = part_value(text + s0, len - s0);
    }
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
        store_bits(f, rec, static_cast<uint32_t>(read_number(text.c_str())), f.elem_len == 4 ? 4 : 2);
        break;
    case FT_FLOAT:
    case FT_DOUBLE: {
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
                put32(p, static_cast<int32_t>(bits & 0xffffffffu));
                put32(p + 4, static_cast<int32_t>(bits >> 32));
            }
        } else {
            parse_hex(f, rec, text);
        }
        break;
    }
    case FT_DATE: {
        int32_t day = 0;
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
