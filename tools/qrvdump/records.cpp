// Active records as bytes and field values as text (see records.h).
#include "tools/qrvdump/records.h"

#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/le.h"
#include "engine/internal.h"
#include "tools/qrvdump/dumps.h"

namespace {

// UTF-8 of each byte 0x80..0xFF of the product's code page, made once by
// iconv; a byte iconv cannot map stays escaped.
struct cp437_table {
    // Both arrays are indexed by the byte less 0x80, so callers must test for c >= 0x80 before
    // they look anything up.
    std::string utf8[128];
    bool mapped[128] = {};
    cp437_table() {
        iconv_t cd = iconv_open("UTF-8", "CP437");
        // Without a converter the table stays unmapped throughout, and element_text then shows
        // these bytes as \xNN.
        if (cd == reinterpret_cast<iconv_t>(-1)) return;
        for (int b = 0x80; b <= 0xff; b++) {
            char in[1] = {static_cast<char>(b)};
            char out[8] = {};
            char* ip = in;
            char* op = out;
            size_t il = 1, ol = sizeof out;
            // A byte counts as mapped when iconv reports no error and has also consumed it. The
            // length comes from how far op moved, as a character takes two or three bytes in
            // UTF-8.
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0) {
                utf8[b - 0x80].assign(out, static_cast<size_t>(op - out));
                mapped[b - 0x80] = true;
            }
            // Puts the converter back into its initial state, so that a byte that failed cannot
            // affect the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        iconv_close(cd);
    }
};

// Built at the first call and kept for the run. The callers test for a byte of 0x80 or above
// first, so plain ASCII data never opens iconv.
const cp437_table& cp437() {
    static const cp437_table table;
    return table;
}

// A 16-bit (n 2) or 32-bit (n 4) signed element.
int32_t int_element(const unsigned char* p, int n) { return n == 2 ? le_get16(p) : le_get32(p); }

// The element as plain text; *is_null for an empty date or time, *number
// for a value JSON shows as a number.
std::string element_plain(const dtfield& f, const unsigned char* p, text_form form, bool* is_null, bool* number) {
    *is_null = false;
    *number = false;
    char text[32];
    // A type is decoded only at the element lengths it can have. For other lengths the case breaks
    // out of the switch to the hex form at the end: a two-byte FT_DATE holding 10 02 shows as "10
    // 02".
    const int n = f.elemlen;
    switch (f.type) {
    case FT_CHAR:
    case FT_TEXT: return element_text(f, p, form);
    case FT_FLAG:
        *number = true;
        // Read as an unsigned byte, so the result is 0 to 255 and never negative.
        return std::to_string(static_cast<int>(p[0]));
    case FT_INT:
    case FT_LONG:
        if (n == 2 || n == 4) {
            *number = true;
            return std::to_string(int_element(p, n));
        }
        break;
    case FT_DATE:
        if (n == 4) {
            int32_t day = le_get32(p);
            *is_null = day == 0;
            // Day 0 becomes an empty text with *is_null set, which field_json turns into null;
            // dump_format_date would show it as "-".
            return day == 0 ? "" : dump_format_date(day, text);
        }
        break;
    case FT_TIME:
        if (n == 4 || n == 2) {
            int32_t t = int_element(p, n);
            *is_null = t == 0;
            return t == 0 ? "" : dump_format_time(t, text);
        }
        break;
    case FT_FLOAT:
    case FT_DOUBLE:
        if (n == 4 || n == 8) {
            double v;
            if (n == 4) {
                uint32_t u = static_cast<uint32_t>(le_get32(p));
                float fv;
                // The bits are copied, not converted: a cast from the integer would give its
                // numeric value in place of the float it encodes.
                std::memcpy(&fv, &u, 4);
                v = fv;
                // Six digits suit a four-byte float: 0.1 stored that way prints as 0.1 here, but
                // with the ten digits used for doubles it would print as 0.1000000015.
                std::snprintf(text, sizeof text, "%g", v);
            } else {
                // The low word is at p and the high word at p + 4. Going through uint32_t first
                // matters for the low word: a negative one would sign-extend and overwrite the
                // high half with ones.
                uint64_t u = static_cast<uint32_t>(le_get32(p)) |
                             (static_cast<uint64_t>(static_cast<uint32_t>(le_get32(p + 4))) << 32);
                std::memcpy(&v, &u, 8);
                std::snprintf(text, sizeof text, "%.10g", v);
            }
            *number = std::isfinite(v);
            // Infinity and NaN leave *number false, because JSON has no number for them; they go
            // out as strings.
            return text;
        }
        break;
    default: break;
    }
    std::string hex;
    for (int i = 0; i < n; i++) {
        std::snprintf(text, sizeof text, "%s%02x", i ? " " : "", p[i]);
        hex += text;
    }
    return hex;
}

}  // namespace

// Hands out the address of a copy held in kept. Callers such as dump_vcard hold many of these
// pointers at once, so adding an entry must not move the earlier ones, and the object has to
// outlive their use.
const dtfield* named_fields::operator[](const char* name) {
    for (auto& k : kept)
        if (k.first == name) return &k.second;
    const dtfield* f = dtfind(dict, name);
    // A missing name is not remembered. Null is an ordinary answer, which field_number and
    // field_bytes accept and read as 0 and an empty text.
    if (f == nullptr) return nullptr;
    kept.emplace_back(name, *f);
    return &kept.back().second;
}

// Reads the first element by its length alone, without looking at the field's type. One byte is
// unsigned, two and four are signed: FF gives 255, FF FF gives -1.
int32_t field_number(const dtfield* f, const unsigned char* rec, int user_bytes) {
    if (f == nullptr || !field_fits(*f, user_bytes)) return 0;
    const unsigned char* p = rec + f->offset;
    if (f->elemlen == 1) return p[0];
    if (f->elemlen == 2 || f->elemlen == 4) return int_element(p, f->elemlen);
    return 0;
}

std::string field_bytes(const dtfield* f, const unsigned char* rec, int user_bytes, bool keep_blanks) {
    if (f == nullptr || !field_fits(*f, user_bytes)) return "";
    const char* p = reinterpret_cast<const char*>(rec + f->offset);
    // strnlen stops at the field's length, since a text that fills its field has no closing NUL.
    // Just the first element is read, whatever the count.
    std::string s(p, strnlen(p, static_cast<size_t>(f->elemlen)));
    while (!keep_blanks && !s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The result can be longer than the input: byte 0x82, an e with acute accent, becomes the two
// bytes C3 A9. Field lengths therefore no longer apply to it.
std::string cp437_to_utf8(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 0x80 && cp437().mapped[c - 0x80])
            s += cp437().utf8[c - 0x80];
        else
            s += static_cast<char>(c);
    }
    return s;
}

// The guard for reads at an offset taken from the dictionary; element_text and element_plain do
// not check again. Offset 10 with 3 elements of 4 bytes needs 22 user bytes, and exactly 22 is
// enough. A count of at least 1 is also what lets field_json take values[0].
bool field_fits(const dtfield& f, int user_bytes) {
    return f.offset >= 0 && f.count >= 1 && f.elemlen >= 1 &&
           static_cast<long>(f.offset) + static_cast<long>(f.count) * f.elemlen <= user_bytes;
}

std::string element_text(const dtfield& f, const unsigned char* p, text_form form, bool quoted) {
    // FT_TEXT ends at its first NUL, other types lose just the NULs at the end. The bytes 'A' 0
    // 'B' 0 give "A" as FT_TEXT, but "A\x00B" as FT_CHAR. Trailing blanks stay in both.
    int end = f.elemlen;
    if (f.type == FT_TEXT) {
        const void* nul = std::memchr(p, 0, static_cast<size_t>(f.elemlen));
        if (nul) end = static_cast<int>(static_cast<const unsigned char*>(nul) - p);
    } else {
        while (end > 0 && p[end - 1] == 0) end--;
    }
    std::string s;
    char esc[8];
    for (int i = 0; i < end; i++) {
        unsigned char c = p[i];
        // In the raw form a backslash is doubled so that a stored one cannot be mistaken for the
        // start of a \xNN escape. Quoted text needs it for the quote mark as well.
        if ((c == '"' && quoted) || (c == '\\' && (quoted || form == text_form::raw))) {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else if (c >= 0x80 && form == text_form::decoded && cp437().mapped[c - 0x80]) {
            s += cp437().utf8[c - 0x80];
        } else {
            // Control characters, 0x7f, unmapped bytes and, in the raw form, all bytes from 0x80
            // up end here.
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            s += esc;
        }
    }
    return s;
}

std::string field_plain(const dtfield& f, const unsigned char* rec, int user_bytes, text_form form) {
    if (!field_fits(f, user_bytes)) return "";
    std::string s;
    bool is_null, number;
    for (int i = 0; i < f.count; i++) {
        // Elements are joined by semicolons, and an empty date or time keeps its place: two dates
        // with the second unset show as "1990-01-05;".
        if (i) s += ';';
        s += element_plain(f, rec + f.offset + i * f.elemlen, form, &is_null, &number);
    }
    return s;
}

std::string field_json(const dtfield& f, const unsigned char* rec, int user_bytes, text_form form) {
    if (!field_fits(f, user_bytes)) return "null";
    nlohmann::json values = nlohmann::json::array();
    for (int i = 0; i < f.count; i++) {
        bool is_null, number;
        // A number goes through its text form and is parsed back, so JSON shows the same digits as
        // the text dump. The false given to parse asks for a discarded value instead of an
        // exception.
        std::string v = element_plain(f, rec + f.offset + i * f.elemlen, form, &is_null, &number);
        if (is_null)
            values.push_back(nullptr);
        else if (number)
            values.push_back(nlohmann::json::parse(v, nullptr, false));
        else
            values.push_back(v);
    }
    const nlohmann::json& out = f.count == 1 ? values[0] : values;
    // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them and end the
    // program.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string csv_cell(const std::string& s) {
    // Blanks at either end also cause quoting, so that a reader that trims bare cells keeps them.
    // Inner quotes are doubled: a"b becomes "a""b".
    bool quote = s.find_first_of(",\"\r\n") != std::string::npos ||
                 (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Calls fn for each active slot in file order with the record number and the user data. The data
// pointer is good for that call alone, as the buffer is refilled. A false from fn ends the scan
// without an error; the count returned includes that record.
long scan_records(const char* path, const dthead& h, const std::function<bool(int32_t, const unsigned char*)>& fn,
                  std::string* why, scan_damage* damage) {
    scan_damage seen;
    // Must precede the divisions below, which a slot length of 0 would break. *damage is left
    // untouched on this return and on a failed open.
    if (h.slotlen < 1 || h.dataoff < 1 || h.dataoff > h.slotlen) {
        *why = "the dictionary's slot length and data offset do not fit together";
        return -1;
    }
    oshandle fh = os_open(path, OF_READONLY);
    if (fh < 0) {
        *why = "cannot open the data file";
        return -1;
    }
    int64_t size = os_size(fh);
    const bool reuse = (h.flags & DTF_REUSE) != 0;
    const int64_t slots = size < 0 ? 0 : size / h.slotlen;
    // With slots of 128 bytes, a file of 1000 has 7 whole slots and a tail of 104 bytes, which is
    // reported and not read.
    if (size > 0) seen.tail_bytes = size % h.slotlen;
    // A few hundred slots a read: few system calls, bounded memory.
    const int64_t per_read = 512;
    std::vector<unsigned char> buf(static_cast<size_t>(per_read * h.slotlen));
    long active = 0;
    bool ok = size >= 0, go_on = true;
    for (int64_t first = 0; ok && go_on && first < slots; first += per_read) {
        int64_t n = slots - first < per_read ? slots - first : per_read;
        int32_t want = static_cast<int32_t>(n * h.slotlen);
        // A short read counts as a failure too: the size was taken beforehand, and the rest of the
        // buffer would hold slots of the previous round.
        if (os_pread(fh, buf.data(), want, first * h.slotlen) != want) {
            ok = false;
            break;
        }
        for (int64_t i = 0; i < n && go_on; i++) {
            int64_t slot = first + i;
            if (reuse && slot == 0) continue;  // the deleted chain's header
            const unsigned char* s = buf.data() + i * h.slotlen;
            // Slots marked 'd' or 0 are passed over silently. Any other byte but 'a' is counted as
            // damage, with the first one kept for the message, and the scan goes on.
            if (s[0] != 'a' && s[0] != 'd' && s[0] != 0) {
                if (seen.bad_status++ == 0) {
                    seen.first_bad_slot = slot;
                    seen.first_bad_byte = s[0];
                }
                continue;
            }
            if (s[0] != 'a') continue;
            active++;
            // Record numbers start at 1 either way. With DTF_REUSE slot 0 is the header, so slot 5
            // is record 5; without it slot 0 is record 1 and slot 5 is record 6.
            int32_t rec = static_cast<int32_t>(reuse ? slot : slot + 1);
            go_on = fn(rec, s + h.dataoff);
        }
    }
    os_close(fh);
    // Filled in before the error return, so that damage seen ahead of a read error can still be
    // reported.
    if (damage) *damage = seen;
    if (!ok) {
        *why = "read error in the data file";
        return -1;
    }
    return active;
}

// Answers whether there was damage, for the caller's exit status. The slot number shown counts
// from 0 and is not always the record number.
bool report_scan_damage(const char* file, const dthead& h, const scan_damage& damage) {
    if (damage.tail_bytes > 0)
        std::fprintf(stderr,
                     "qrvdump: %s: the data file ends %lld bytes into a %d-byte slot (cut short?); "
                     "those bytes are not shown\n",
                     file, static_cast<long long>(damage.tail_bytes), h.slotlen);
    if (damage.bad_status > 0)
        std::fprintf(stderr,
                     "qrvdump: %s: %lld slot%s with an unknown status byte (the first: slot %lld, 0x%02x) "
                     "not shown\n",
                     file, static_cast<long long>(damage.bad_status), damage.bad_status == 1 ? "" : "s",
                     static_cast<long long>(damage.first_bad_slot), damage.first_bad_byte);
    return damage.tail_bytes > 0 || damage.bad_status > 0;
}

bool report_index_file_damage(const std::string& data_path) {
    const std::string path = data_path + ".i";
    oshandle fh = os_open(path.c_str(), OF_READONLY);
    // A file that cannot be opened is not reported here; false means that no damage was found by
    // this check.
    if (fh < 0) return false;
    int64_t size = os_size(fh);
    os_close(fh);
    if (size == 0) {
        std::fprintf(stderr, "qrvdump: %s: the index file is empty\n", path.c_str());
        return true;
    }
    if (size > 0 && size % 512 != 0) {
        std::fprintf(stderr, "qrvdump: %s: the index file is %lld bytes, not whole 512-byte blocks\n", path.c_str(),
                     static_cast<long long>(size));
        return true;
    }
    return false;
}

int export_records(const std::string& file, const dthead& h,
                   const std::function<bool(int32_t, const unsigned char*)>& fn, const char* things,
                   const long& made, const std::function<std::string()>& text, FILE* out) {
    std::string why;
    scan_damage damage;
    int status = DUMP_OK;
    // fn collects and text() is called after the scan, so a read error halfway leaves no partial
    // export in out. made is a reference because fn raises it during the scan and the message
    // needs the final count.
    if (scan_records(file.c_str(), h, fn, &why, &damage) < 0) {
        std::fprintf(stderr, "qrvdump: %s: %s after %ld %s; nothing written\n", file.c_str(), why.c_str(), made, things);
        status = DUMP_DAMAGED;
    } else {
        std::fputs(text().c_str(), out);
    }
    // Damaged slots or a cut tail do not hold back the output: the good records are written and
    // the status still becomes 1.
    if (report_scan_damage(file.c_str(), h, damage)) status = DUMP_DAMAGED;
    return status;
}

dtable* open_export_dictionary(const char* arg, const char* leaf, const char* kind, std::string* file, int* status) {
    // A data directory names the file it holds under leaf.
    *file = dump_is_directory(arg) ? dump_in_directory(arg, leaf) : arg;
    // Both files are required here, unlike in main's missing(), because an export needs the
    // dictionary to find its fields and the data file to scan.
    if (!dump_file_exists(*file) || !dump_file_exists(*file + ".d")) {
        std::fprintf(stderr, "qrvdump: %s: no such %s file (it needs %s and %s.d)\n", file->c_str(), kind, file->c_str(),
                     file->c_str());
        *status = DUMP_MISSING;
        return nullptr;
    }
    // On success the table is the caller's to close with dtclose, and *status keeps the value the
    // caller gave it; it is set on failure alone.
    dtable* t = dt_open(file->c_str(), "r");
    if (!t) {
        std::fprintf(stderr, "qrvdump: %s.d: cannot read dictionary (engine error %d)\n", file->c_str(), derror());
        *status = DUMP_DAMAGED;
    }
    return t;
}
