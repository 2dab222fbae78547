// qrvdump: prints a database file (or one of the product's side files) as
// readable text, CSV or JSON.  The options choose the kind of output; each
// kind lives in its own dump_<kind>.cpp (see dumps.h for how they plug in).
// Nothing is ever written: every file is opened read-only.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qrv_version.h"
#include "tools/qrvdump/dumps.h"

namespace {

// The caller picks the stream: stdout for --help, where this text is the answer asked for, and
// stderr from bad(), so that a refused command line puts nothing into a redirected dump.
void usage(FILE* to) {
    // The text is itself the format string, with no arguments after it, so a percent sign added
    // here has to be written twice. The doubled backslash in \\xNN comes out as one.
    std::fprintf(to,
                 "usage: qrvdump [--dict | --records] [--from N] [--to M] [--format F] [--raw]\n"
                 "               [--vcard3]\n"
                 "               [--fields A,B,...] [--where FIELD=VALUE]... [--] FILE\n"
                 "       qrvdump --index K [--from N] [--to M] [--] FILE\n"
                 "       qrvdump --note NAME [--] FILE\n"
                 "       qrvdump --log [--] FILE\n"
                 "       qrvdump --daybar [--] FILE\n"
                 "       qrvdump --dir [--] DIR\n"
                 "FILE names a database file by its data file (FILE.d is its dictionary,\n"
                 "FILE.i its index file).  Without options the dictionary and every active\n"
                 "record are printed; --from and --to bound the record numbers shown.\n"
                 "Nothing is written: a missing index file is reported, never made.\n"
                 "  --dict        the dictionary only\n"
                 "  --records     the records only\n"
                 "  --format F    records as text (one field a line), csv (a header of field\n"
                 "                names, one row a record), json (one array of objects) or\n"
                 "                jsonl (JSON Lines: one object a line); ics: the appointments\n"
                 "                of an occurrence file as iCalendar (RFC 5545), --from and --to\n"
                 "                then dates YYYY-MM-DD; vcard: the cards of a directory file as\n"
                 "                vCard 4.0 (RFC 6350)\n"
                 "  --vcard3      with --format vcard: vCard 3.0, for older address books\n"
                 "  --raw         texts as bytes (\\xNN beyond ASCII) instead of decoded from\n"
                 "                the product's code page (CP437) to UTF-8\n"
                 "  --fields LIST only these fields, in this order (names joined by commas)\n"
                 "  --where F=V   only records whose field F shows as V (dates 1990-01-05,\n"
                 "                times 10:00:00, texts as shown, trailing blanks ignored);\n"
                 "                may be repeated, all must hold\n"
                 "  --index K     entries of index K in key order\n"
                 "  --note NAME   the text of note NAME of a notes file\n"
                 "  --log         a transaction log file\n"
                 "  --daybar      an appointment bar-graph file (DAYBAR.BAR)\n"
                 "  --dir         one summary line for each database file of directory DIR\n"
                 "  --help        this text\n"
                 "  --version     the program's name and version\n"
                 "Exit status: 0 done, 1 a file cannot be read or is damaged (an index file\n"
                 "missing or empty, a data file cut inside a slot, a slot with an unknown\n"
                 "status byte: what was not shown is named on stderr), 2 a bad command line or a field the file does not have,\n"
                 "3 FILE or DIR does not exist; for --dir the worst of its files.\n");
}

// Whole decimal number in [lo, hi], nothing after it.
bool parse_number(const char* s, long lo, long hi, long* v) {
    // A missing option value arrives here as null from value() in main, and is turned down like an
    // empty one; strtol would answer 0 for an empty text.
    if (!s || !*s) return false;
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(s, &end, 10);
    // The end pointer catches trailing text: "12x" stops at the x and is refused. *v is written
    // after all tests have passed, so a refused text leaves it as it was.
    if (errno != 0 || *end != '\0' || n < lo || n > hi) return false;
    *v = n;
    return true;
}

// YYYY-MM-DD of a real day between 1800 and 2199.
bool parse_date(const char* s, int32_t* day) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // Three conversions must succeed and the fourth must not: %c would pick up anything left after
    // the day. With the length of 10 this takes "1990-01-05" and refuses "1990-1-005", where %2d
    // reads "00" and the last 5 lands in tail.
    if (!s || std::strlen(s) != 10 || std::sscanf(s, "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    *day = dump_day_from_civil(y, m, d);
    // The scan checks the shape alone; a date such as 1990-02-30 passes it and is refused here,
    // since dump_day_from_civil answers 0 for a day that does not exist.
    return *day != 0;
}

// Answers the exit status as well as printing, so that main can refuse a command line with a
// single return. A null arg drops the colon and the argument from the message.
int bad(const char* what, const char* arg) {
    std::fprintf(stderr, "qrvdump: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    usage(stderr);
    return DUMP_USAGE;
}

// The checks every kind shares before it reads: a name that is not there
// is its own message and status, and a dump through the index never runs
// without its index file (the engine would make an empty one).
int missing(const char* file, bool database, bool needs_index) {
    std::string f = file;
    // For a database either the data file or its ".d" is enough to go on; the name counts as
    // missing when neither is there. Other kinds need the file under exactly the name given.
    if (database ? !dump_file_exists(f) && !dump_file_exists(f + ".d") : !dump_file_exists(f)) {
        if (database)
            std::fprintf(stderr, "qrvdump: %s: no such database file (neither %s nor %s.d exists)\n", file, file,
                         file);
        else
            std::fprintf(stderr, "qrvdump: %s: no such file\n", file);
        return DUMP_MISSING;
    }
    // Tested after the name itself, so a wholly absent database answers 3 and one that lacks just
    // its index file answers 1.
    if (needs_index && !dump_file_exists(f + ".i")) {
        std::fprintf(stderr, "qrvdump: %s.i: the index file is missing\n", file);
        return DUMP_DAMAGED;
    }
    return DUMP_OK;
}

// A dump that could not be written out (a full disk, a closed pipe's
// reader gone with the error ignored) is no dump: say so, status 1.
int finish(int status) {
    // Output may still sit in the stdio buffer, so a write error can show up as late as this
    // flush. ferror also reports one from an earlier write, which a successful flush would not
    // reveal.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qrvdump: cannot write the output: %s\n", std::strerror(errno));
        // The worse status wins: 0 or 1 becomes 1, while a 2 or 3 from the dump is kept.
        return status > DUMP_DAMAGED ? status : DUMP_DAMAGED;
    }
    return status;
}

}  // namespace

// The arguments are first gathered into rq, and combinations are judged after the loop, because a
// clash such as --raw before --index is known only once both have been read. After that one dump
// function is chosen and its status goes out through finish().
int main(int argc, char** argv) {
    dump_request rq;
    enum { K_PLAIN, K_INDEX, K_NOTE, K_LOG, K_DAYBAR, K_DIR } kind = K_PLAIN;
    const char* kind_name = nullptr;
    bool record_options = false;  // --format, --raw, --fields, --where
    // The kind comes in as an int because the enum has no name to use as a parameter type;
    // decltype gives the way back.
    auto set_kind = [&](int k, const char* name) {
        // kind_name is tested too because --dict and --records leave kind at K_PLAIN, the value it
        // starts with. By kind alone, "--dict --records" would pass and switch off both halves of
        // the dump.
        if (kind != K_PLAIN || kind_name) return false;
        kind = static_cast<decltype(kind)>(k);
        kind_name = name;
        return true;
    };
    int i = 1;
    // Options end at the first argument without a leading dash, at a lone "-" or after "--". An
    // option placed after FILE is therefore not parsed, but refused below as a second FILE.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        const char* a = argv[i];
        long n = 0;
        // Takes the next argument by moving i, so the loop does not read it again as an option; a
        // value may thus begin with a dash. Call it once per option: a second call would consume a
        // further argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (std::strcmp(a, "--") == 0) {
            i++;
            break;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (std::strcmp(a, "--version") == 0) {
            return qrv_print_version("qrvdump");
        } else if (std::strcmp(a, "--from") == 0 || std::strcmp(a, "--to") == 0) {
            // Both names share this branch, and the character after the two dashes tells them
            // apart.
            const bool from = a[2] == 'f';
            const char* v = value();
            // One option fills one of two pairs of bounds: "1990-01-05" goes to from_day or
            // to_day, "1990" to from or to. Whether a date suits the format is checked after the
            // loop, as --format may still follow.
            int32_t day = 0;
            if (parse_date(v, &day)) {
                (from ? rq.from_day : rq.to_day) = day;
            } else if (parse_number(v, 1, INT32_MAX, &n)) {
                (from ? rq.from : rq.to) = static_cast<int32_t>(n);
            } else {
                return bad(from ? "--from needs a record number (or with --format ics a date YYYY-MM-DD)"
                                : "--to needs a record number (or with --format ics a date YYYY-MM-DD)",
                           v);
            }
        } else if (std::strcmp(a, "--vcard3") == 0) {
            rq.vcard3 = true;
        } else if (std::strcmp(a, "--dict") == 0) {
            if (!set_kind(K_PLAIN, "--dict")) return bad("one kind of output at a time", a);
            rq.records = false;
        } else if (std::strcmp(a, "--records") == 0) {
            if (!set_kind(K_PLAIN, "--records")) return bad("one kind of output at a time", a);
            rq.dict = false;
        } else if (std::strcmp(a, "--format") == 0) {
            const char* f = value();
            if (f && std::strcmp(f, "text") == 0)
                rq.format = dump_request::TEXT;
            else if (f && std::strcmp(f, "csv") == 0)
                rq.format = dump_request::CSV;
            else if (f && std::strcmp(f, "json") == 0)
                rq.format = dump_request::JSON;
            else if (f && std::strcmp(f, "jsonl") == 0)
                rq.format = dump_request::JSONL;
            else if (f && std::strcmp(f, "ics") == 0)
                rq.format = dump_request::ICS;
            else if (f && std::strcmp(f, "vcard") == 0)
                rq.format = dump_request::VCARD;
            else
                return bad("--format needs text, csv, json, jsonl, ics or vcard", f);
            record_options = true;
        } else if (std::strcmp(a, "--raw") == 0) {
            rq.raw = true;
            record_options = true;
        } else if (std::strcmp(a, "--fields") == 0) {
            const char* list = value();
            if (!list || !*list) return bad("--fields needs field names joined by commas", nullptr);
            std::string s = list;
            // The end is included so that a trailing comma is seen: for "A," the last round starts
            // at 2, the size, finds no comma and reports an empty name. "A,B" gives A from 0 and B
            // from 2, then at becomes 4 and the loop ends. A repeated --fields adds to the list.
            for (size_t at = 0; at <= s.size();) {
                size_t comma = s.find(',', at);
                if (comma == std::string::npos) comma = s.size();
                if (comma == at) return bad("--fields has an empty name", list);
                rq.fields.push_back(s.substr(at, comma - at));
                at = comma + 1;
            }
            record_options = true;
        } else if (std::strcmp(a, "--where") == 0) {
            const char* w = value();
            // The split is at the first equals sign, so "F=a=b" asks for the value "a=b". An empty
            // value is allowed, an empty field name is not.
            const char* eq = w ? std::strchr(w, '=') : nullptr;
            if (!eq || eq == w) return bad("--where needs FIELD=VALUE", w);
            rq.where.emplace_back(std::string(w, static_cast<size_t>(eq - w)), std::string(eq + 1));
            record_options = true;
        } else if (std::strcmp(a, "--index") == 0) {
            if (!set_kind(K_INDEX, "--index")) return bad("one kind of output at a time", a);
            // 0 is a valid index number, which is why rq.index uses -1 for none given.
            if (!parse_number(value(), 0, 126, &n)) return bad("--index needs an index number 0 to 126", nullptr);
            rq.index = static_cast<int>(n);
        } else if (std::strcmp(a, "--note") == 0) {
            if (!set_kind(K_NOTE, "--note")) return bad("one kind of output at a time", a);
            rq.note = value();
            if (!rq.note || !*rq.note) return bad("--note needs a note name", nullptr);
        } else if (std::strcmp(a, "--log") == 0) {
            if (!set_kind(K_LOG, "--log")) return bad("one kind of output at a time", a);
        } else if (std::strcmp(a, "--daybar") == 0) {
            if (!set_kind(K_DAYBAR, "--daybar")) return bad("one kind of output at a time", a);
        } else if (std::strcmp(a, "--dir") == 0) {
            if (!set_kind(K_DIR, "--dir")) return bad("one kind of output at a time", a);
        } else {
            return bad("unknown option", a);
        }
    }
    // An empty argument also ends the option loop, and is treated here like an absent one.
    if (i >= argc || !*argv[i]) return bad(kind == K_DIR ? "DIR missing" : "FILE missing", nullptr);
    if (argc - i > 1) return bad(kind == K_DIR ? "one DIR only" : "one FILE only", argv[i + 1]);
    rq.file = argv[i];
    // -1 stands for no upper bound and must not be compared with from. Equal bounds are fine and
    // show one record.
    if (rq.to != -1 && rq.to < rq.from) return bad("--to is below --from", nullptr);
    // Clearing rq.records is what --dict does, so this refuses the record options with --dict as
    // well as with the other kinds.
    if (record_options && (kind != K_PLAIN || !rq.records))
        return bad("--format, --raw, --fields and --where go with the records", nullptr);
    const bool export_format = rq.format == dump_request::ICS || rq.format == dump_request::VCARD;
    if ((rq.from_day != 0 || rq.to_day != 0) && rq.format != dump_request::ICS)
        return bad("--from and --to take dates with --format ics only", nullptr);
    if (rq.from_day != 0 && rq.to_day != 0 && rq.to_day < rq.from_day) return bad("--to is before --from", nullptr);
    if (rq.vcard3 && rq.format != dump_request::VCARD) return bad("--vcard3 goes with --format vcard", nullptr);
    // The bounds are compared with their defaults, 1 and -1, to see whether record numbers were
    // given; an explicit "--from 1" equals the default and passes.
    if (export_format && (rq.raw || !rq.fields.empty() || !rq.where.empty() || rq.from != 1 || rq.to != -1))
        return bad("--format ics and vcard export whole records: --raw, --fields, --where and record numbers do "
                   "not go with them",
                   nullptr);
    // CSV and JSON hold records only: a dictionary would not parse.
    if (rq.format != dump_request::TEXT) rq.dict = false;

    // Handled ahead of the file checks and the function table, as dump_dir takes a directory path
    // and not a dump_request.
    if (kind == K_DIR) return finish(dump_dir(rq.file));
    if (kind != K_PLAIN) {
        // Index and note dumps are checked as databases with an index file, the log and bar-graph
        // dumps as single files. Records are not checked here; dump_vcard, for one, makes its own
        // check through open_export_dictionary.
        int st = missing(rq.file, kind == K_INDEX || kind == K_NOTE, kind == K_INDEX || kind == K_NOTE);
        if (st != DUMP_OK) return st;
    }
    int (*fn)(const dump_request&) = nullptr;
    switch (kind) {
    case K_PLAIN:
        // The two calendar and address book formats have functions of their own; text, csv, json
        // and jsonl share dump_dict_records, which reads rq.format.
        fn = rq.format == dump_request::ICS     ? dump_ics
             : rq.format == dump_request::VCARD ? dump_vcard
                                                : dump_dict_records;
        break;
    case K_INDEX: fn = dump_index; break;
    case K_NOTE: fn = dump_note; break;
    case K_LOG: fn = dump_log; break;
    case K_DAYBAR: fn = dump_daybar; break;
    // Not reached, since K_DIR has returned above; it keeps the switch complete over the enum.
    case K_DIR: break;
    }
    // Must stay ahead of the call: a weakly declared function without a definition has a null
    // address.
    if (!fn) {
        std::fprintf(stderr, "qrvdump: %s is not built into this qrvdump\n", kind_name);
        return DUMP_USAGE;
    }
    return finish(fn(rq));
}
