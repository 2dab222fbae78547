// vCard input (2.1, 3.0 and 4.0, as phones, address books and webmail
// services export them): each card becomes one input record whose fields
// follow vcard_header(), so the load maps, keys and writes it as it does a
// line of a delimited list.
//
//   FN                    fullname (left empty for a company's card: no N
//                         names and FN equal to the company, or KIND:org)
//   N                     lastname (family name), firstname (given names)
//   ORG                   companyname; department
//   TITLE                 title
//   ADR                   the work address, else the first: the street's
//                         lines (a list, or lines of one value) as address1
//                         and address2, locality city, region state, postal
//                         code zip
//   TEL                   work: businessphone (an extension "ext. 12",
//                         "x12" or ";ext=12" as businessext); home:
//                         homephone, else the first cell or other number
//   CATEGORIES            category (the first)
//   X-QUORVEN-NAMEKEY     namekey, X-QUORVEN-COMPANYKEY companykey (what
//                         qrvdump's export writes, so a card comes back as
//                         the same card)
// Folded lines are unfolded, quoted-printable values (2.1) decoded, a
// CHARSET parameter honoured (3.0 and 4.0 are UTF-8; a 2.1 card without
// one is read as --encoding says); every other property (PHOTO, EMAIL,
// NOTE, ...) is skipped.  The record's raw text is the card as read, so a
// card that is not written goes to the reject file whole.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "cardlin/cardlin.h"

namespace {

// Column order of the records this reader makes.
enum vcard_column {
    V_NAMEKEY, V_COMPANYKEY, V_LASTNAME, V_FIRSTNAME, V_FULLNAME, V_COMPANYNAME, V_DEPARTMENT, V_TITLE,
    V_ADDRESS1, V_ADDRESS2, V_CITY, V_STATE, V_ZIP, V_BUSINESSPHONE, V_BUSINESSEXT, V_HOMEPHONE, V_CATEGORY,
    V_COLUMNS
};
const char* const kColumns[V_COLUMNS] = {
    "namekey",  "companykey", "lastname", "firstname", "fullname", "companyname",   "department",  "title",
    "address1", "address2",   "city",     "state",     "zip",      "businessphone", "businessext", "homephone",
    "category",
};

bool starts_with_nocase(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One content line: NAME;PARAM=V;BARE:VALUE, the group prefix ("item1.")
// dropped, names and parameter names in capitals.
struct content_line {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;  // a bare 2.1 type has an empty name
    std::string value;

    bool has_type(const char* type) const {
        for (const auto& p : params) {
            if (!p.first.empty() && p.first != "TYPE") continue;
            // TYPE=work,voice and TYPE="work,voice" hold several.
            std::string v = upper(p.second);
            size_t at = 0;
            while (at <= v.size()) {
                size_t end = v.find(',', at);
                if (end == std::string::npos) end = v.size();
                std::string one = v.substr(at, end - at);
                if (!one.empty() && one.front() == '"') one.erase(0, 1);
                if (!one.empty() && one.back() == '"') one.pop_back();
                if (one == type) return true;
                at = end + 1;
            }
        }
        return false;
    }
    std::string param(const char* name) const {
        for (const auto& p : params)
            if (p.first == name) return p.second;
        return "";
    }
};

content_line parse_line(const std::string& line) {
    content_line c;
    size_t colon = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    std::string head = colon == std::string::npos ? line : line.substr(0, colon);
    c.value = colon == std::string::npos ? "" : line.substr(colon + 1);
    size_t semi = head.find(';');
    c.name = upper(head.substr(0, semi));
    size_t dot = c.name.find('.');
    if (dot != std::string::npos) c.name.erase(0, dot + 1);
    while (semi != std::string::npos) {
        size_t next = head.find(';', semi + 1);
        std::string p = head.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
        size_t eq = p.find('=');
        if (eq == std::string::npos)
            c.params.emplace_back("", p);
        else
            c.params.emplace_back(upper(p.substr(0, eq)), p.substr(eq + 1));
        semi = next;
    }
    return c;
}

std::string quoted_printable(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == '=' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
            out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

// A structured value: components split at unescaped ";", each a list split
// at unescaped ","; escapes undone ("\n" a line feed).
std::vector<std::vector<std::string>> components_of(const std::string& v) {
    std::vector<std::vector<std::string>> out(1, std::vector<std::string>(1));
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        if (c == '\\' && i + 1 < v.size()) {
            char e = v[++i];
            out.back().back() += (e == 'n' || e == 'N') ? '\n' : e;
        } else if (c == ';') {
            out.emplace_back(1);
        } else if (c == ',') {
            out.back().emplace_back();
        } else {
            out.back().back() += c;
        }
    }
    return out;
}

std::string component(const std::vector<std::vector<std::string>>& c, size_t i) {
    if (i >= c.size()) return "";
    std::string s;
    for (size_t j = 0; j < c[i].size(); j++) s += (j ? " " : "") + c[i][j];
    return s;
}

// A text value with its escapes undone ("\\," a comma, "\\n" a line feed).
std::string text_of_value(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char e = v[++i];
            out += (e == 'n' || e == 'N') ? '\n' : e;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Number and extension of a TEL value: "555-0101 ext. 12", "555-0101 x12",
// "tel:+1-555-0101;ext=12".
void split_extension(std::string v, std::string* number, std::string* ext) {
    if (starts_with_nocase(v, "tel:")) v.erase(0, 4);
    ext->clear();
    for (const char* mark : {";ext=", " ext. ", " ext.", " ext ", " x"}) {
        size_t at = v.find(mark);
        if (at == std::string::npos) {
            std::string up = upper(v), m = upper(mark);
            at = up.find(m);
        }
        if (at != std::string::npos) {
            *ext = v.substr(at + std::strlen(mark));
            v.resize(at);
            break;
        }
    }
    if (starts_with_nocase(v, "ext. ") && ext->empty()) {
        *ext = v.substr(5);
        v.clear();
    }
    while (!v.empty() && v.back() == ' ') v.pop_back();
    *number = v;
}

// The card's logical lines: physical lines unfolded (a line that begins
// with a space or tab goes on the one before; a quoted-printable value that
// ends in "=" goes on the next line).
std::vector<std::string> logical_lines(const std::vector<std::string>& physical) {
    std::vector<std::string> out;
    bool soft_break = false;
    for (std::string line : physical) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (soft_break && !out.empty()) {
            out.back().pop_back();  // the "="
            out.back() += line;
        } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty()) {
            out.back() += line.substr(1);
        } else if (!line.empty()) {
            out.push_back(line);
        }
        soft_break = !out.empty() && !out.back().empty() && out.back().back() == '=' &&
                     upper(out.back()).find("QUOTED-PRINTABLE") != std::string::npos;
    }
    return out;
}

}  // namespace

const std::vector<std::string>& vcard_header() {
    static const std::vector<std::string> header(kColumns, kColumns + V_COLUMNS);
    return header;
}

bool looks_like_vcard(FILE* in) {
    long start = std::ftell(in);
    if (start < 0) return false;
    std::string line;
    bool found = false;
    for (int i = 0; i < 50 && read_line(in, &line) == 1; i++) {
        if (starts_with_bom(line)) line.erase(0, 3);
        size_t b = line.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) continue;
        found = starts_with_nocase(line.substr(b), "BEGIN:VCARD");
        break;
    }
    return std::fseek(in, start, SEEK_SET) == 0 && found;
}

int read_vcard_record(input_reader* r, input_record* rec) {
    // Lines before BEGIN:VCARD (blank ones, a byte-order mark) are not part
    // of a card; a card runs to its END:VCARD or the end of the input.
    std::vector<std::string> physical;
    std::string line;
    bool in_card = false;
    for (;;) {
        int got = read_line(r->in, &line);
        if (got == 0) break;
        r->line_no++;
        if (got < 0) {
            rec->too_long = in_card;
            continue;
        }
        std::string bare = line;
        if (r->at_start && starts_with_bom(bare)) bare.erase(0, 3);
        r->at_start = false;
        if (!in_card) {
            size_t b = bare.find_first_not_of(" \t\r\n");
            if (b == std::string::npos || !starts_with_nocase(bare.substr(b), "BEGIN:VCARD")) continue;
            in_card = true;
            rec->first_line = r->line_no;
        }
        rec->raw += line;
        physical.push_back(bare);
        rec->last_line = r->line_no;
        if (starts_with_nocase(bare, "END:VCARD")) break;
    }
    if (!in_card) return 0;
    if (rec->too_long) return 1;

    std::vector<std::string> f(V_COLUMNS);
    std::string version = "2.1", fn, kind;
    bool have_work_tel = false, have_home_tel = false, have_adr = false, adr_is_work = false;
    std::string other_tel;
    auto decoded = [&](const content_line& c) {
        std::string v = c.value;
        if (upper(c.param("ENCODING")) == "QUOTED-PRINTABLE" || c.has_type("QUOTED-PRINTABLE")) v = quoted_printable(v);
        std::string charset = upper(c.param("CHARSET"));
        line_encoding how = LINE_AS_UTF8;
        if (charset == "ISO-8859-1" || charset == "LATIN1") {
            how = LINE_AS_LATIN1;
        } else if (charset == "WINDOWS-1252" || charset == "CP1252") {
            how = LINE_AS_CP1252;
        } else if (charset.empty() && version == "2.1") {
            bool ignored = false;
            input_encoding e = r->decided == ENCODING_AUTO ? ENCODING_UTF8_OR_LATIN1 : r->decided;
            how = line_encoding_for(e, v, &ignored);
        }
        std::string out;
        int plain = 0;
        int replaced = to_cp437(v, how, &out, &plain);
        if (replaced < 0) {
            out = v;
            rec->no_converter = true;
            replaced = 0;
        }
        rec->replaced += replaced;
        rec->plain += plain;
        for (char ch : v) r->saw_non_ascii |= static_cast<unsigned char>(ch) >= 0x80;
        return out;
    };
    for (const std::string& l : logical_lines(physical)) {
        content_line c = parse_line(l);
        if (c.name == "VERSION") {
            version = c.value;
        } else if (c.name == "FN") {
            fn = text_of_value(decoded(c));
        } else if (c.name == "KIND") {
            kind = upper(c.value);
        } else if (c.name == "N") {
            auto n = components_of(decoded(c));
            f[V_LASTNAME] = component(n, 0);
            f[V_FIRSTNAME] = component(n, 1);
        } else if (c.name == "ORG") {
            auto o = components_of(decoded(c));
            f[V_COMPANYNAME] = component(o, 0);
            f[V_DEPARTMENT] = component(o, 1);
        } else if (c.name == "TITLE") {
            f[V_TITLE] = text_of_value(decoded(c));
        } else if (c.name == "ADR") {
            bool work = c.has_type("WORK");
            if (have_adr && (adr_is_work || !work)) continue;
            auto a = components_of(decoded(c));
            std::vector<std::string> street = a.size() > 2 ? a[2] : std::vector<std::string>();
            // One value with line breaks is the same two lines.
            if (street.size() == 1 && street[0].find('\n') != std::string::npos) {
                std::string one = street[0];
                size_t nl = one.find('\n');
                street = {one.substr(0, nl), one.substr(nl + 1)};
            }
            for (std::string& s : street) {
                while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
                for (char& ch : s)
                    if (ch == '\n' || ch == '\r') ch = ' ';
            }
            f[V_ADDRESS1] = street.size() > 0 ? street[0] : "";
            f[V_ADDRESS2] = "";
            for (size_t i = 1; i < street.size(); i++) f[V_ADDRESS2] += (i > 1 ? " " : "") + street[i];
            f[V_CITY] = component(a, 3);
            f[V_STATE] = component(a, 4);
            f[V_ZIP] = component(a, 5);
            have_adr = true;
            adr_is_work = work;
        } else if (c.name == "TEL") {
            std::string value = text_of_value(decoded(c));
            if (c.has_type("WORK") && !c.has_type("FAX") && !have_work_tel) {
                split_extension(value, &f[V_BUSINESSPHONE], &f[V_BUSINESSEXT]);
                have_work_tel = true;
            } else if (c.has_type("HOME") && !c.has_type("FAX") && !have_home_tel) {
                f[V_HOMEPHONE] = value;
                have_home_tel = true;
            } else if (other_tel.empty() && !c.has_type("FAX")) {
                other_tel = value;
            }
        } else if (c.name == "CATEGORIES") {
            auto cats = components_of(decoded(c));
            f[V_CATEGORY] = cats.empty() || cats[0].empty() ? "" : cats[0][0];
        } else if (c.name == "X-QUORVEN-NAMEKEY") {
            f[V_NAMEKEY] = text_of_value(decoded(c));
        } else if (c.name == "X-QUORVEN-COMPANYKEY") {
            f[V_COMPANYKEY] = text_of_value(decoded(c));
        }
    }
    if (!have_home_tel && !other_tel.empty()) f[V_HOMEPHONE] = other_tel;
    const bool company_card =
        kind == "ORG" || (f[V_LASTNAME].empty() && f[V_FIRSTNAME].empty() && !fn.empty() && fn == f[V_COMPANYNAME]);
    f[V_FULLNAME] = company_card ? "" : fn;
    if (company_card) f[V_LASTNAME] = f[V_FIRSTNAME] = "";
    rec->fields = f;
    rec->text.clear();
    for (const std::string& v : f) rec->text += v;
    // A card is never a blank line: one without a name or company has no
    // order key, and is said and rejected as such.
    rec->blank = false;
    return 1;
}
