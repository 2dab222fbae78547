// vCard escaping and folding (see vcard_text.h).
#include "tools/qrvdump/vcard_text.h"

// Turns UTF-8 text into vCard content lines in two stages: values are escaped and joined first,
// then vcard_line folds the finished line, so the octets added by escaping count towards its
// length. vcard_line escapes nothing itself, so text has to be escaped before it gets there.
// Inside a value a CR LF pair ends up as the two characters \n, because the CR is dropped.
std::string vcard_escape(const std::string& utf8) {
    std::string s;
    for (char c : utf8) {
        switch (c) {
        case '\\': s += "\\\\"; break;
        case ',': s += "\\,"; break;
        case ';': s += "\\;"; break;
        case '\n': s += "\\n"; break;
        case '\r': break;
        default: s += c;
        }
    }
    return s;
}

std::string vcard_structured(const std::vector<std::vector<std::string>>& components) {
    std::string s;
    for (size_t i = 0; i < components.size(); i++) {
        if (i) s += ';';
        for (size_t j = 0; j < components[i].size(); j++) {
            if (j) s += ',';
            s += vcard_escape(components[i][j]);
        }
    }
    return s;
}

std::string vcard_line(const std::string& name_and_params, const std::string& value) {
    const std::string line = name_and_params + ":" + value;
    const size_t limit = 75;
    std::string out;
    size_t at = 0;
    bool first = true;
    while (at < line.size()) {
        // A folded line starts with a space, which counts in its 75.
        size_t room = first ? limit : limit - 1;
        // A line of 160 ASCII octets is cut into pieces of 75, 74 and 11.
        size_t end = at + room;
        if (end >= line.size()) {
            end = line.size();
        } else {
            while (end > at && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) end--;  // not inside a character
        }
        if (!first) out += ' ';
        out.append(line, at, end - at);
        out += "\r\n";
        at = end;
        first = false;
    }
    if (line.empty()) out += "\r\n";
    return out;
}
