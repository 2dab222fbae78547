// qrvdump --format vcard FILE: the cards of a directory file as vCards, 4.0
// (RFC 6350) or with --vcard3 3.0 (RFC 2426), for an address book.
//
// A card becomes:
//   FN, N       the full name; N splits it at its last space (family name,
//               then the given names).  A card without a full name is a
//               company's: FN is the company name (4.0: KIND:org)
//   ORG         company name; department
//   TITLE       title
//   ADR         type work: address1 and address2 as the street's two lines,
//               city, state, zip
//   TEL         type work (voice): the business phone, with " ext. N" for an
//               extension; type home (voice): the home phone
//   CATEGORIES  category
//   UID         a name-based UUID from the card's namekey, stable across
//               exports
//   X-QUORVEN-NAMEKEY, X-QUORVEN-COMPANYKEY, X-QUORVEN-CARD-FLAG
//               the card's own keys and flag, so that CARDLIN loads an
//               exported card back as the same card (3.0 also: CLASS:PRIVATE
//               for a card flag that is set)
// Texts are decoded from the product's code page (CP437) to UTF-8; values
// are escaped and lines folded at 75 octets, CR LF ended.  Read-only.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/torva.h"
#include "tools/qrvdump/dumps.h"
#include "tools/qrvdump/records.h"
#include "tools/qrvdump/vcard_text.h"

namespace {

// A version-8 (custom) UUID from the bytes of name: the same name gives the
// same UID in every export.
std::string name_uuid(const std::string& name) {
    uint64_t a = 1469598103934665603ull, b = 1099511628211ull ^ name.size();
    for (unsigned char c : name) {
        a = (a ^ c) * 1099511628211ull;
        b = (b + c) * 6364136223846793005ull + 1442695040888963407ull;
    }
    unsigned char u[16];
    for (int i = 0; i < 8; i++) {
        u[i] = static_cast<unsigned char>(a >> (8 * i));
        u[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x80);
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                  u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return text;
}

struct card_fields {
    const dtfield *namekey, *fullname, *companykey, *companyname, *category, *address1, *address2, *city, *state,
        *zip, *businessphone, *businessext, *homephone, *card_flag, *title, *department;
};

}  // namespace

int dump_vcard(const dump_request& rq) {
    FILE* out = rq.out ? rq.out : stdout;
    std::string file;
    int status = DUMP_OK;
    dtable* t = open_export_dictionary(rq.file, "directry", "directory", &file, &status);
    if (!t) return status;
    const dthead h = *dtfindh(t);
    named_fields by_name(t);
    const card_fields f = {by_name["namekey"],   by_name["fullname"],      by_name["companykey"],
                           by_name["companyname"], by_name["category"],    by_name["address1"],
                           by_name["address2"],  by_name["city"],          by_name["state"],
                           by_name["zip"],       by_name["businessphone"], by_name["businessext"],
                           by_name["homephone"], by_name["card_flag"],     by_name["title"],
                           by_name["department"]};
    if (!f.namekey || !f.fullname || !f.companyname) {
        std::fprintf(stderr,
                     "qrvdump: %s is not a directory file (it needs the fields namekey, fullname and companyname)\n",
                     file.c_str());
        dtclose(t);
        return DUMP_USAGE;
    }
    const int user_bytes = h.slotlen - h.dataoff;
    const bool v3 = rq.vcard3;
    std::string all;
    long written = 0;
    auto add = [&](int32_t, const unsigned char* rec) {
        // Blanks at the end stay: a key cut at ten characters may end in one,
        // and a card loaded back must be the same card.
        auto text = [&](const dtfield* field) { return cp437_to_utf8(field_bytes(field, rec, user_bytes, true)); };
        const std::string namekey = text(f.namekey), fullname = text(f.fullname), company = text(f.companyname);
        std::string card = "BEGIN:VCARD\r\n";
        card += vcard_line("VERSION", v3 ? "3.0" : "4.0");
        const bool organisation = fullname.empty();
        card += vcard_line("FN", vcard_escape(organisation ? company : fullname));
        std::string family = fullname, given;
        size_t space = fullname.rfind(' ');
        if (space != std::string::npos) {
            given = fullname.substr(0, space);
            family = fullname.substr(space + 1);
        }
        card += vcard_line("N", vcard_structured({{family}, {given}, {""}, {""}, {""}}));
        if (organisation && !v3) card += vcard_line("KIND", "org");
        const std::string department = text(f.department);
        if (!company.empty() || !department.empty())
            card += vcard_line("ORG", vcard_structured({{company}, {department}}));
        const std::string title = text(f.title);
        if (!title.empty()) card += vcard_line("TITLE", vcard_escape(title));
        const std::string a1 = text(f.address1), a2 = text(f.address2), city = text(f.city), state = text(f.state),
                          zip = text(f.zip);
        if (!(a1 + a2 + city + state + zip).empty()) {
            std::vector<std::string> street = {a1};
            if (!a2.empty()) street.push_back(a2);
            card += vcard_line(v3 ? "ADR;TYPE=WORK" : "ADR;TYPE=work",
                               vcard_structured({{""}, {""}, street, {city}, {state}, {zip}, {""}}));
        }
        std::string business = text(f.businessphone);
        const std::string ext = text(f.businessext);
        if (!ext.empty()) business += (business.empty() ? "ext. " : " ext. ") + ext;
        if (!business.empty())
            card += vcard_line(v3 ? "TEL;TYPE=WORK,VOICE" : "TEL;VALUE=text;TYPE=work,voice", vcard_escape(business));
        const std::string home = text(f.homephone);
        if (!home.empty()) card += vcard_line(v3 ? "TEL;TYPE=HOME,VOICE" : "TEL;VALUE=text;TYPE=home,voice", vcard_escape(home));
        const std::string category = text(f.category);
        if (!category.empty()) card += vcard_line("CATEGORIES", vcard_escape(category));
        const int32_t flag = field_number(f.card_flag, rec, user_bytes);
        if (v3 && flag != 0) card += vcard_line("CLASS", "PRIVATE");
        card += vcard_line("UID", "urn:uuid:" + name_uuid(field_bytes(f.namekey, rec, user_bytes)));
        card += vcard_line("X-QUORVEN-NAMEKEY", vcard_escape(namekey));
        const std::string companykey = text(f.companykey);
        if (!companykey.empty()) card += vcard_line("X-QUORVEN-COMPANYKEY", vcard_escape(companykey));
        if (flag != 0) card += vcard_line("X-QUORVEN-CARD-FLAG", std::to_string(flag));
        card += "END:VCARD\r\n";
        all += card;
        written++;
        return true;
    };
    status = export_records(file, h, add, "cards", written, [&] { return all; }, out);
    dtclose(t);
    std::fprintf(stderr, "qrvdump: %ld card%s written\n", written, written == 1 ? "" : "s");
    return status;
}
