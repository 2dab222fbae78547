// Text handling of the loader: line reading, field splitting, key capitals.
#include <cstring>

#include "cardlin/cardlin.h"

unsigned char key_upper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    // Code page 437 from 0x80 to 0xA5; 0 means "unchanged".
    static const char plain[0xA6 - 0x80 + 1] =
        "CUEAAAACEEEIIIAA"   // 80 Ç ü é â ä à å ç ê ë è ï î ì Ä Å
        "E\x92\x92OOOUUYOU"  // 90 É æ Æ ô ö ò û ù ÿ Ö Ü
        "\0\0\0\0\0"         // 9B ¢ £ ¥ ₧ ƒ
        "AIOUNN";            // A0 á í ó ú ñ Ñ
    if (c >= 0x80 && c <= 0xA5 && plain[c - 0x80] != '\0') return static_cast<unsigned char>(plain[c - 0x80]);
    return c;
}

int split_fields(const char* line, size_t len, char delim, std::vector<std::string>* out, bool* unclosed) {
    out->clear();
    if (unclosed) *unclosed = false;
    size_t pos = 0;
    for (;;) {
        if (pos < len && line[pos] == '"') {
            size_t start = pos + 1;
            size_t q = start;
            while (q < len && !(line[q] == '"' && (q + 1 == len || line[q + 1] == delim))) q++;
            if (q >= len) {  // no closing quote: the rest of the line
                out->emplace_back(line + start, len - start);
                if (unclosed) *unclosed = true;
                break;
            }
            out->emplace_back(line + start, q - start);
            if (q + 1 == len) break;
            pos = q + 2;  // after the delimiter, even at the very end
            continue;
        }
        const void* hit = pos < len ? std::memchr(line + pos, delim, len - pos) : nullptr;
        if (!hit) {
            out->emplace_back(line + pos, len - pos);
            break;
        }
        size_t d = static_cast<size_t>(static_cast<const char*>(hit) - line);
        out->emplace_back(line + pos, d - pos);
        pos = d + 1;
        if (pos == len) break;
    }
    return static_cast<int>(out->size());
}

std::string target_path(const char* arg) {
    std::string p = arg ? arg : "";
    if (!p.empty()) {
        char c = p.back();
        if (c != '\\' && c != '/' && c != ':') p += '\\';
    }
    return p;
}

void cut_line(std::string* line) {
    size_t at = line->find_first_of(std::string("\n\r\0", 3));
    if (at != std::string::npos) line->resize(at);
}

int read_line(FILE* in, std::string* line) {
    line->clear();
    bool any = false, too_long = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (!too_long) {
            if (line->size() >= LINE_MAX_BYTES) {
                too_long = true;
                line->clear();
            } else {
                line->push_back(static_cast<char>(c));
            }
        }
        if (c == '\n') break;
    }
    if (too_long) return -1;
    return any ? 1 : 0;
}

void next_key_candidate(std::string* key) {
    if (key->size() < 10) {
        key->push_back('0');
        return;
    }
    unsigned char c = static_cast<unsigned char>((*key)[9]);
    if (c == 0xFF)
        key->resize(9);
    else
        (*key)[9] = static_cast<char>(c + 1);
}
