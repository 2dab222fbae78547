// The plain dump: a database file's dictionary and its active records in
// physical order, each field shown by its type.
//
// Records are read with dopen("r") and dfind/dfindn without a field list, so
// the buffer is the slot's whole user data and every field lies at its
// dictionary offset.  The dictionary is read with dt_open on the path as
// given (no naming rules: FILE is a path).  Note that the engine creates a
// missing index file when it opens a file, also read-only.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/torva.h"
#include "tools/qrvdump/dumps.h"

namespace {

const char* type_name(int type) {
    switch (type) {
    case FT_CHAR: return "char";
    case FT_INT: return "int";
    case FT_FLOAT: return "float";
    case FT_DATE: return "date";
    case FT_DOUBLE: return "double";
    case FT_FLAG: return "flag";
    case FT_TEXT: return "text";
    case FT_TIME: return "time";
    case FT_LONG: return "long";
    default: return "?";
    }
}

const char* org_name(int org) {
    switch (org) {
    case ORG_SEQUENTIAL: return "sequential";
    case ORG_HASHED: return "hashed";
    case ORG_KEYED: return "keyed";
    default: return "unknown";
    }
}

int32_t get_le(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
    if (n == 2) return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

// Text bytes as a quoted string: printable ASCII as it is, the rest escaped,
// so that control codes and code-page bytes cannot upset the terminal.
void put_quoted(FILE* out, const unsigned char* p, int n, bool stop_at_nul) {
    int end = n;
    if (stop_at_nul) {
        for (int i = 0; i < n; i++)
            if (p[i] == 0) {
                end = i;
                break;
            }
    } else {
        while (end > 0 && p[end - 1] == 0) end--;
    }
    std::fputc('"', out);
    for (int i = 0; i < end; i++) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            std::fputc(c, out);
        else
            std::fprintf(out, "\\x%02x", c);
    }
    std::fputc('"', out);
}

void put_hex(FILE* out, const unsigned char* p, int n) {
    for (int i = 0; i < n; i++) std::fprintf(out, "%s%02x", i ? " " : "", p[i]);
}

void put_element(FILE* out, const dtfield& f, const unsigned char* p) {
    char text[16];
    const int n = f.elemlen;
    switch (f.type) {
    case FT_CHAR: put_quoted(out, p, n, false); return;
    case FT_TEXT: put_quoted(out, p, n, true); return;
    case FT_FLAG: std::fprintf(out, "%d", static_cast<int>(p[0])); return;
    case FT_INT:
    case FT_LONG:
        if (n == 2 || n == 4) {
            std::fprintf(out, "%ld", static_cast<long>(get_le(p, n)));
            return;
        }
        break;
    case FT_DATE:
        if (n == 4) {
            std::fputs(dump_format_date(get_le(p, 4), text), out);
            return;
        }
        break;
    case FT_TIME:
        if (n == 4 || n == 2) {
            std::fputs(dump_format_time(get_le(p, n), text), out);
            return;
        }
        break;
    case FT_FLOAT:
    case FT_DOUBLE:
        if (n == 4) {
            uint32_t u = static_cast<uint32_t>(get_le(p, 4));
            float v;
            std::memcpy(&v, &u, 4);
            std::fprintf(out, "%g", static_cast<double>(v));
            return;
        }
        if (n == 8) {
            uint64_t u = static_cast<uint32_t>(get_le(p, 4)) |
                         (static_cast<uint64_t>(static_cast<uint32_t>(get_le(p + 4, 4))) << 32);
            double v;
            std::memcpy(&v, &u, 8);
            std::fprintf(out, "%.10g", v);
            return;
        }
        break;
    default: break;
    }
    put_hex(out, p, n);
}

// One field of the record in buf (user-data bytes).  A field the dictionary
// places outside the record is named as such instead of being read.
void put_field(FILE* out, const dtfield& f, const unsigned char* buf, int user_bytes) {
    std::fprintf(out, "  %-15s = ", f.name);
    if (f.offset < 0 || f.count < 1 || f.elemlen < 1 ||
        static_cast<long>(f.offset) + static_cast<long>(f.count) * f.elemlen > user_bytes) {
        std::fprintf(out, "(outside the record)\n");
        return;
    }
    if (f.count > 1) std::fputc('[', out);
    for (int i = 0; i < f.count; i++) {
        if (i) std::fputs(", ", out);
        put_element(out, f, buf + f.offset + i * f.elemlen);
    }
    if (f.count > 1) std::fputc(']', out);
    std::fputc('\n', out);
}

void put_dictionary(FILE* out, const dtable* t) {
    const dthead* h = dtfindh(t);
    std::fprintf(out, "dictionary\n");
    std::fprintf(out, "  slot length %d, data offset %d, organisation %d (%s), record count %ld\n", h->slotlen,
                 h->dataoff, h->org, org_name(h->org), static_cast<long>(h->reccount));
    std::fprintf(out, "  hash method %d, probe method %d, flags 0x%04x (deleted slots %s)\n", h->hashmeth,
                 h->probemeth, static_cast<unsigned>(h->flags) & 0xffffu,
                 (h->flags & DTF_REUSE) ? "reused" : "not reused");
    std::fprintf(out, "fields %d\n", h->nfields);
    std::fprintf(out, "  %3s  %-15s %-8s %6s %6s %5s %5s\n", "#", "name", "type", "offset", "length", "count",
                 "elem");
    for (int i = 1; i <= h->nfields; i++) {
        const dtfield* f = dtfindn(t, i);
        if (!f) break;
        std::fprintf(out, "  %3d  %-15s %d %-6s %6d %6d %5d %5d\n", i, f->name, f->type, type_name(f->type),
                     f->offset, f->length, f->count, f->elemlen);
    }
    std::fprintf(out, "indexes %d\n", h->nindex + 1);
    for (int k = 0; k <= h->nindex; k++) {
        const int16_t* key = dtfindk(t, k);
        if (!key) break;
        int16_t parts[8];
        std::memcpy(parts, key, sizeof parts);  // the next look-up reuses the engine buffer
        std::fprintf(out, "  %3d  ", k);
        for (int j = 0; j < 8 && parts[j] > 0; j++) {
            const dtfield* f = dtfindn(t, parts[j]);
            std::fprintf(out, "%s%s", j ? ", " : "", f ? f->name : "(no such field)");
        }
        std::fputc('\n', out);
    }
}

}  // namespace

int dump_dict_records(const dump_request& rq) {
    FILE* out = rq.out ? rq.out : stdout;
    dtable* t = dt_open(rq.file, "r");
    if (!t) {
        int e = derror();
        std::fprintf(stderr, "qrvdump: %s.d: cannot read dictionary (engine error %d: %s)\n", rq.file, e,
                     derrmsg(e));
        return 1;
    }
    std::fprintf(out, "file %s\n", rq.file);
    if (rq.dict) put_dictionary(out, t);
    if (!rq.records) {
        dtclose(t);
        return 0;
    }

    dbfile* db = dopen(rq.file, "r");
    if (!db) {
        int e = derror();
        std::fprintf(stderr, "qrvdump: %s: cannot open (engine error %d: %s)\n", rq.file, e, derrmsg(e));
        dtclose(t);
        return 1;
    }
    const dthead* h = dtfindh(t);
    int user_bytes = h->slotlen - h->dataoff;
    if (user_bytes < 0) user_bytes = 0;
    std::vector<unsigned char> buf(static_cast<size_t>(user_bytes) + 1, 0);
    std::vector<dtfield> fields;
    for (int i = 1; i <= h->nfields; i++) {
        const dtfield* f = dtfindn(t, i);
        if (!f) break;
        fields.push_back(*f);
    }

    std::fprintf(out, "records\n");
    long shown = 0;
    int status = 0;
    for (int32_t p = dfind(buf.data(), db); ; p = dfindn(buf.data(), db)) {
        if (p < 0) {
            int e = derror();
            if (e != DE_EOF && e != 0) {
                std::fprintf(stderr, "qrvdump: %s: read error after %ld records (engine error %d: %s)\n",
                             rq.file, shown, e, derrmsg(e));
                status = 1;
            }
            break;
        }
        if (rq.to != -1 && p > rq.to) break;
        if (p < rq.from) continue;
        std::fprintf(out, "record %ld\n", static_cast<long>(p));
        for (const dtfield& f : fields) put_field(out, f, buf.data(), user_bytes);
        shown++;
    }
    std::fprintf(out, "%ld record%s\n", shown, shown == 1 ? "" : "s");
    dclose(db);
    dtclose(t);
    return status;
}
