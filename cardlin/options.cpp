// The loader's options: they come before the positional arguments, "--"
// ends them, and an option the loader does not know is refused before any
// file is opened.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cardlin/cardlin.h"

namespace {

struct encoding_name {
    const char* name;
    input_encoding encoding;
};

// The spellings a user is likely to type for each encoding.
const encoding_name kEncodings[] = {
    {"auto", ENCODING_AUTO},      {"utf-8", ENCODING_UTF8},    {"utf8", ENCODING_UTF8},
    {"latin-1", ENCODING_LATIN1}, {"latin1", ENCODING_LATIN1}, {"iso-8859-1", ENCODING_LATIN1},
    {"cp437", ENCODING_CP437},    {"437", ENCODING_CP437},     {"ibm437", ENCODING_CP437},
    {"cp1252", ENCODING_CP1252},  {"windows-1252", ENCODING_CP1252}, {"1252", ENCODING_CP1252},
};

// "--name=value" or "--name value": answers the value (null when missing)
// and moves *i past what it used.  Answers null as well when arg is not
// this option at all; *matched tells the two apart.
const char* option_value(int argc, const char* const* argv, int* i, const char* name, bool* matched) {
    const char* arg = argv[*i];
    size_t n = std::strlen(name);
    *matched = false;
    if (std::strncmp(arg, name, n) != 0) return nullptr;
    if (arg[n] == '=') {
        *matched = true;
        return arg + n + 1;
    }
    if (arg[n] != '\0') return nullptr;
    *matched = true;
    if (*i + 1 >= argc) return nullptr;
    *i += 1;
    return argv[*i];
}

int refuse(const char* what, const char* arg) {
    std::fprintf(stderr, "cardlin: %s '%s' (see cardlin --help)\n", what, arg);
    return CARDLIN_USAGE;
}

}  // namespace

char delimiter_of(const char* arg) {
    if (std::strcmp(arg, "\\t") == 0 || strcasecmp(arg, "tab") == 0) return '\t';
    return arg[0];
}

bool parse_encoding(const char* text, input_encoding* out) {
    for (const encoding_name& e : kEncodings)
        if (strcasecmp(text, e.name) == 0) {
            *out = e.encoding;
            return true;
        }
    return false;
}

int parse_options(int argc, const char* const* argv, cardlin_options* out) {
    *out = cardlin_options();
    int i = 1;
    for (; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            i++;
            break;
        }
        // "-" alone is a name, as is anything not starting with "-".
        if (arg[0] != '-' || arg[1] == '\0') break;
        bool matched = false;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            out->help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            out->version = true;
        } else if (std::strcmp(arg, "--csv") == 0) {
            out->csv = true;
        } else if (std::strcmp(arg, "--dry-run") == 0) {
            out->dry_run = true;
        } else if (std::strcmp(arg, "--match-name") == 0) {
            out->match_name = true;
        } else if (std::strcmp(arg, "--strict") == 0) {
            out->strict = true;
        } else if (std::strcmp(arg, "--quiet") == 0) {
            out->quiet = true;
        } else if (std::strcmp(arg, "--exclusive") == 0) {
            out->exclusive = true;
        } else if (const char* fmt = option_value(argc, argv, &i, "--format", &matched); matched) {
            if (fmt == nullptr) return refuse("missing value after", arg);
            if (strcasecmp(fmt, "vcard") == 0)
                out->vcard = true;
            else if (strcasecmp(fmt, "delimited") != 0)
                return refuse("unknown format (delimited or vcard):", fmt);
        } else if (std::strcmp(arg, "--skip-header-row") == 0) {
            out->skip_header_row = true;
        } else if (const char* v = option_value(argc, argv, &i, "--encoding", &matched); matched) {
            if (v == nullptr) return refuse("missing value after", arg);
            if (!parse_encoding(v, &out->encoding))
                return refuse("unknown encoding (auto, utf-8, latin-1, cp1252 or cp437):", v);
        } else if (const char* r = option_value(argc, argv, &i, "--reject", &matched); matched) {
            if (r == nullptr) return refuse("missing value after", arg);
            if (r[0] == '\0') return refuse("empty file name after", arg);
            out->reject_path = r;
            out->reject = true;
        } else {
            return refuse("unknown option", arg);
        }
    }
    out->first_positional = i;
    return 0;
}
