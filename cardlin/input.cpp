// Records of the input: one line each by the loader's own rules, or RFC 4180
// records with --csv (doubled quotes read as one, a quoted line break joined
// into the value as a space, CR LF, LF or CR alone ending a record).  Each
// record's text is decoded into code page 437 line by line before its fields
// are split, so the delimiter and quotes are always the ASCII ones.
#include <cstring>

#include "cardlin/cardlin.h"

namespace {

bool only_line_ends(const std::string& s, size_t from) {
    for (size_t i = from; i < s.size(); i++)
        if (s[i] != '\r' && s[i] != '\n') return false;
    return true;
}

bool blank_text(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// Decodes one line's text (line end already removed) into rec->text-like
// output, keeping the record's counts.
void decode_into(input_reader* r, const std::string& bytes, std::string* out, input_record* rec) {
    if (r->decided == ENCODING_AUTO) {  // a source that cannot be read twice: its first non-ASCII line decides
        bool non_ascii = false;
        bool utf8 = valid_utf8(bytes.data(), bytes.size(), &non_ascii);
        if (non_ascii && utf8) {
            r->decided = ENCODING_UTF8_OR_LATIN1;
        } else if (non_ascii) {
            single_byte_evidence evidence;
            weigh_single_byte(bytes, &evidence);
            r->decided = single_byte_encoding_of(evidence);
        }
    }
    if (!r->saw_non_ascii)
        for (char c : bytes) r->saw_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    bool latin1 = false;
    line_encoding how = line_encoding_for(r->decided, bytes, &latin1);
    int plain = 0;
    int replaced = to_cp437(bytes, how, out, &plain);
    rec->plain += plain;
    if (replaced < 0) {  // no converter on this machine: the bytes as they are
        *out = bytes;
        rec->no_converter = true;
        replaced = 0;
    }
    rec->replaced += replaced;
    rec->latin1 |= latin1;
}

// One physical line for --csv: up to and including LF, CR LF or a CR alone.
int read_csv_line(FILE* in, std::string* line) {
    line->clear();
    bool any = false, too_long = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (!too_long && line->size() >= LINE_MAX_BYTES) too_long = true;
        if (!too_long) line->push_back(static_cast<char>(c));
        if (c == '\n') break;
        if (c == '\r') {
            int next = std::getc(in);
            if (next == '\n') {
                if (!too_long) line->push_back('\n');
            } else if (next != EOF) {
                std::ungetc(next, in);
            }
            break;
        }
    }
    if (too_long) return -1;
    return any ? 1 : 0;
}

size_t line_end_bytes(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && (line[line.size() - 1 - n] == '\n' || line[line.size() - 1 - n] == '\r')) n++;
    return n > 2 ? 2 : n;
}

int read_plain_record(input_reader* r, input_record* rec) {
    int got = read_line(r->in, &rec->raw);
    if (got == 0) return 0;
    r->line_no++;
    rec->first_line = rec->last_line = r->line_no;
    if (got < 0) {
        rec->too_long = true;
        return 1;
    }
    std::string bytes = rec->raw;
    if (r->at_start && starts_with_bom(bytes)) bytes.erase(0, 3);
    r->at_start = false;
    // A line cut at a NUL in its first byte would be taken for a blank line
    // and skipped without a word.
    rec->nul_byte = !bytes.empty() && bytes[0] == '\0';
    size_t cut = bytes.find_first_of(std::string("\n\r\0", 3));
    if (cut != std::string::npos && !only_line_ends(bytes, cut)) {
        rec->cut_inside = true;
        // A whole file whose lines end in CR alone arrives as its first
        // line, without any line feed.
        if (r->line_no == 1 && bytes[cut] == '\r' && bytes.back() != '\n' &&
            bytes.find('\n') == std::string::npos) {
            rec->cr_only = true;
            rec->cr_lines = 0;
            size_t start = 0;
            while (start < bytes.size()) {
                size_t e = bytes.find('\r', start);
                if (e == std::string::npos) e = bytes.size();
                if (e > start) rec->cr_lines++;
                start = e + 1;
            }
        }
    }
    if (cut != std::string::npos) bytes.resize(cut);
    decode_into(r, bytes, &rec->text, rec);
    rec->blank = blank_text(rec->text);
    split_fields(rec->text.data(), rec->text.size(), r->delim, &rec->fields, &rec->unclosed_quote);
    return 1;
}

int read_csv_record(input_reader* r, input_record* rec) {
    std::string phys, bytes, text, field;
    bool in_quotes = false;
    bool field_begun = false;  // a character or a quote of this field was seen
    for (bool first = true;; first = false) {
        int got = read_csv_line(r->in, &phys);
        if (got == 0) {
            if (first) return 0;
            rec->unclosed_at_end = true;  // inside quotes at the end of the input
            break;
        }
        r->line_no++;
        if (first) rec->first_line = r->line_no;
        rec->last_line = r->line_no;
        if (got < 0 || rec->raw.size() + phys.size() > LINE_MAX_BYTES) rec->too_long = true;
        if (!rec->too_long) rec->raw += phys;
        bytes.assign(phys, 0, phys.size() - line_end_bytes(phys));
        // A NUL would end the stored text where it stands: a key or name
        // that begins with one is empty.
        if (bytes.find('\0') != std::string::npos) rec->nul_byte = true;
        if (r->at_start && starts_with_bom(bytes)) bytes.erase(0, 3);
        r->at_start = false;
        decode_into(r, bytes, &text, rec);
        if (first) rec->blank = blank_text(text);
        else rec->blank = false;
        if (rec->too_long) {  // keep following the quotes only, to find where the record ends
            for (char c : text)
                if (c == '"') in_quotes = !in_quotes;
            if (in_quotes) continue;
            break;
        }
        rec->text += text;
        for (size_t i = 0; i < text.size(); i++) {
            char c = text[i];
            if (in_quotes) {
                if (c == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.push_back('"');
                        i++;
                    } else {
                        in_quotes = false;
                    }
                } else {
                    field.push_back(c);
                }
            } else if (c == r->delim) {
                rec->fields.push_back(field);
                field.clear();
                field_begun = false;
            } else if (c == '"' && !field_begun) {
                in_quotes = true;
                field_begun = true;
            } else {
                field.push_back(c);  // also a quote inside an unquoted field, or after a closing one
                field_begun = true;
            }
        }
        if (!in_quotes) break;
        field.push_back(' ');  // a line break inside quotes joins the lines
        rec->text.push_back(' ');
    }
    if (rec->unclosed_at_end && !field.empty() && field.back() == ' ') field.pop_back();
    rec->fields.push_back(field);
    if (rec->too_long) rec->fields.clear();
    return 1;
}

}  // namespace

void reader_start(input_reader* r, FILE* in, bool csv, char delim, input_encoding encoding) {
    *r = input_reader();
    r->in = in;
    r->csv = csv;
    r->delim = delim;
    r->vcard = looks_like_vcard(in);
    r->decided = encoding == ENCODING_AUTO && !r->vcard ? encoding_of_lines(in) : encoding;
}

int read_record(input_reader* r, input_record* rec) {
    *rec = input_record();
    if (r->vcard && !r->vcard_header_given) {
        // The columns vCards fill stand where a list has its header line.
        r->vcard_header_given = true;
        rec->fields = vcard_header();
        return 1;
    }
    if (r->vcard) return read_vcard_record(r, rec);
    return r->csv ? read_csv_record(r, rec) : read_plain_record(r, rec);
}
