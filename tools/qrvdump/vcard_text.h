// The text rules of vCard (RFC 6350 for 4.0, RFC 2426 for 3.0) that the
// export needs: escaping of values and components, and line folding.
#ifndef QRV_TOOLS_QRVDUMP_VCARD_TEXT_H
#define QRV_TOOLS_QRVDUMP_VCARD_TEXT_H

#include <string>
#include <vector>

// A text value with backslash, comma, semicolon and line feed escaped
// ("\\", "\,", "\;", "\n"); carriage returns are dropped.
std::string vcard_escape(const std::string& utf8);

// A structured value: the components joined by ";", each a list of values
// joined by "," (both escaped inside the values).
std::string vcard_structured(const std::vector<std::vector<std::string>>& components);

// One content line "NAME;PARAMS:VALUE" folded as the standards ask: lines of
// at most 75 octets, never inside a UTF-8 sequence, each further line begun
// with a space; every line ends in CR LF.
std::string vcard_line(const std::string& name_and_params, const std::string& value);

#endif
