// qrvdump: prints a database file (or one of the product's side files) as
// readable text.  The options choose the kind of output; each kind lives in
// its own dump_<kind>.cpp (see dumps.h for how they plug in).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/qrvdump/dumps.h"

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: qrvdump [--dict | --records] [--from N] [--to M] FILE\n"
                 "       qrvdump --index K [--from N] [--to M] FILE\n"
                 "       qrvdump --note NAME FILE\n"
                 "       qrvdump --log FILE\n"
                 "       qrvdump --daybar FILE\n"
                 "FILE names a database file by its data file (FILE.d is its dictionary,\n"
                 "FILE.i its index file).  Without options the dictionary and every active\n"
                 "record are printed; --from and --to bound the record numbers shown.\n"
                 "  --dict       dictionary only        --records   records only\n"
                 "  --index K    entries of index K in key order\n"
                 "  --note NAME  the text of note NAME of a notes file\n"
                 "  --log        a transaction log file\n"
                 "  --daybar     an appointment bar-graph file (DAYBAR.BAR)\n");
}

// Whole decimal number in [lo, hi], nothing after it.
bool parse_number(const char* s, long lo, long hi, long* v) {
    if (!s || !*s) return false;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(s, &end, 10);
    if (errno != 0 || *end != '\0' || n < lo || n > hi) return false;
    *v = n;
    return true;
}

int bad(const char* what, const char* arg) {
    std::fprintf(stderr, "qrvdump: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    dump_request rq;
    enum { K_PLAIN, K_INDEX, K_NOTE, K_LOG, K_DAYBAR } kind = K_PLAIN;
    const char* kind_name = nullptr;
    auto set_kind = [&](int k, const char* name) {
        if (kind != K_PLAIN || kind_name) return false;
        kind = static_cast<decltype(kind)>(k);
        kind_name = name;
        return true;
    };
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        long n = 0;
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (std::strcmp(a, "--from") == 0) {
            if (!parse_number(value(), 1, INT32_MAX, &n)) return bad("--from needs a record number", nullptr);
            rq.from = static_cast<int32_t>(n);
        } else if (std::strcmp(a, "--to") == 0) {
            if (!parse_number(value(), 1, INT32_MAX, &n)) return bad("--to needs a record number", nullptr);
            rq.to = static_cast<int32_t>(n);
        } else if (std::strcmp(a, "--dict") == 0) {
            if (!set_kind(K_PLAIN, "--dict")) return bad("one kind of output at a time", a);
            rq.records = false;
        } else if (std::strcmp(a, "--records") == 0) {
            if (!set_kind(K_PLAIN, "--records")) return bad("one kind of output at a time", a);
            rq.dict = false;
        } else if (std::strcmp(a, "--index") == 0) {
            if (!set_kind(K_INDEX, "--index")) return bad("one kind of output at a time", a);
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
        } else if (a[0] == '-' && a[1] != '\0') {
            return bad("unknown option", a);
        } else if (rq.file) {
            return bad("one FILE only", a);
        } else {
            rq.file = a;
        }
    }
    if (!rq.file || !*rq.file) return bad("FILE missing", nullptr);
    if (rq.to != -1 && rq.to < rq.from) return bad("--to is below --from", nullptr);

    int (*fn)(const dump_request&) = nullptr;
    switch (kind) {
    case K_PLAIN: fn = dump_dict_records; break;
    case K_INDEX: fn = dump_index; break;
    case K_NOTE: fn = dump_note; break;
    case K_LOG: fn = dump_log; break;
    case K_DAYBAR: fn = dump_daybar; break;
    }
    if (!fn) {
        std::fprintf(stderr, "qrvdump: %s is not built into this qrvdump\n", kind_name);
        return 2;
    }
    return fn(rq);
}
