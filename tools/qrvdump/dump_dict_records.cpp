// The plain dump: a database file's dictionary and its active records in
// physical order, as text (one field a line), CSV (a header of field names,
// one row a record), one JSON array of objects, or JSON Lines (one object a
// line).
//
// The dictionary is read with dt_open on the path as given (no naming
// rules: FILE is a path); the records are read as slots of the data file
// opened read-only (records.h), so that a dump never makes or changes a
// file: the engine's open would make a missing index file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/torva.h"
#include "tools/qrvdump/dumps.h"
#include "tools/qrvdump/records.h"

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

// One field of a record as a text line: texts quoted, with quotes and
// backslashes escaped, so that a value's end is plain to see.
void put_field(FILE* out, const dtfield& f, const unsigned char* buf, int user_bytes, text_form form) {
    std::fprintf(out, "  %-15s = ", f.name);
    if (!field_fits(f, user_bytes)) {
        std::fprintf(out, "(outside the record)\n");
        return;
    }
    if (f.count > 1) std::fputc('[', out);
    for (int i = 0; i < f.count; i++) {
        if (i) std::fputs(", ", out);
        const unsigned char* p = buf + f.offset + i * f.elemlen;
        if (f.type == FT_CHAR || f.type == FT_TEXT) {
            std::fprintf(out, "\"%s\"", element_text(f, p, form, true).c_str());
        } else {
            dtfield one = f;
            one.count = 1;
            one.offset = 0;
            std::string v = field_plain(one, p, f.elemlen, form);
            std::fputs(v.empty() ? "-" : v.c_str(), out);
        }
    }
    if (f.count > 1) std::fputc(']', out);
    std::fputc('\n', out);
}

// active: the data file's count of active records, -1 when it cannot be
// read.  The dictionary's own count is the size of a hashed file's table
// and means nothing for the other organisations, so it is labelled so.
void put_dictionary(FILE* out, const dtable* t, long active) {
    const dthead* h = dtfindh(t);
    std::fprintf(out, "dictionary\n");
    std::fprintf(out, "  slot length %d, data offset %d, organisation %d (%s)\n", h->slotlen, h->dataoff, h->org,
                 org_name(h->org));
    std::fprintf(out, "  hash table slots %ld%s; data file: ", static_cast<long>(h->reccount),
                 h->org == ORG_HASHED ? "" : " (used by hashed files only)");
    if (active < 0)
        std::fprintf(out, "cannot be read\n");
    else
        std::fprintf(out, "%ld active record%s\n", active, active == 1 ? "" : "s");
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

// The fields a record dump shows, in order: --fields, or all of them.
// Answers false, with a message, for a name the dictionary lacks.
bool chosen_fields(const dump_request& rq, const dtable* t, std::vector<dtfield>* out) {
    const dthead* h = dtfindh(t);
    std::vector<dtfield> all;
    for (int i = 1; i <= h->nfields; i++) {
        const dtfield* f = dtfindn(t, i);
        if (!f) break;
        all.push_back(*f);
    }
    if (rq.fields.empty()) {
        *out = all;
        return true;
    }
    for (const std::string& name : rq.fields) {
        bool found = false;
        for (const dtfield& f : all)
            if (name == f.name) {
                out->push_back(f);
                found = true;
                break;
            }
        if (!found) {
            std::fprintf(stderr, "qrvdump: %s has no field \"%s\" (--fields)\n", rq.file, name.c_str());
            return false;
        }
    }
    return true;
}

struct condition {
    dtfield field;
    std::string value;  // without trailing blanks
};

// Fixed-width fields are often padded with blanks ("Q "): a condition
// compares without them.
std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool conditions(const dump_request& rq, const dtable* t, std::vector<condition>* out) {
    const dthead* h = dtfindh(t);
    for (const auto& w : rq.where) {
        bool found = false;
        for (int i = 1; i <= h->nfields && !found; i++) {
            const dtfield* f = dtfindn(t, i);
            if (f && w.first == f->name) {
                out->push_back({*f, without_trailing_blanks(w.second)});
                found = true;
            }
        }
        if (!found) {
            std::fprintf(stderr, "qrvdump: %s has no field \"%s\" (--where)\n", rq.file, w.first.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int dump_dict_records(const dump_request& rq) {
    FILE* out = rq.out ? rq.out : stdout;
    const std::string file = rq.file;
    if (!dump_file_exists(file) && !dump_file_exists(file + ".d")) {
        std::fprintf(stderr, "qrvdump: %s: no such database file (neither %s nor %s.d exists)\n", rq.file, rq.file,
                     rq.file);
        return DUMP_MISSING;
    }
    dtable* t = dt_open(rq.file, "r");
    if (!t) {
        int e = derror();
        if (!dump_file_exists(file + ".d"))
            std::fprintf(stderr, "qrvdump: %s.d: the dictionary is missing\n", rq.file);
        else
            std::fprintf(stderr, "qrvdump: %s.d: cannot read dictionary (engine error %d: %s)\n", rq.file, e,
                         derrmsg(e));
        return DUMP_DAMAGED;
    }
    const dthead h = *dtfindh(t);
    int user_bytes = h.slotlen - h.dataoff;
    if (user_bytes < 0) user_bytes = 0;
    std::vector<dtfield> fields;
    std::vector<condition> where;
    if (!chosen_fields(rq, t, &fields) || !conditions(rq, t, &where)) {
        dtclose(t);
        return DUMP_USAGE;
    }
    int status = DUMP_OK;
    if (!dump_file_exists(file)) {
        std::fprintf(stderr, "qrvdump: %s: the data file is missing\n", rq.file);
        status = DUMP_DAMAGED;
    }
    const bool has_index = h.org == ORG_KEYED || h.nindex > 0;
    if (has_index && !dump_file_exists(file + ".i")) {
        std::fprintf(stderr, "qrvdump: %s.i: the index file is missing (the records are read without it)\n",
                     rq.file);
        status = DUMP_DAMAGED;
    } else if (has_index && report_index_file_damage(file)) {
        status = DUMP_DAMAGED;
    }
    const bool text = rq.format == dump_request::TEXT;
    if (text) std::fprintf(out, "file %s\n", rq.file);
    if (rq.dict && text) {
        std::string why;
        long active = dump_file_exists(file) ? scan_records(rq.file, h, [](int32_t, const unsigned char*) { return true; }, &why) : -1;
        put_dictionary(out, t, active);
    }
    if (!rq.records || !dump_file_exists(file)) {
        dtclose(t);
        return status;
    }

    const text_form form = rq.raw ? text_form::raw : text_form::decoded;
    if (text) {
        std::fprintf(out, "records\n");
    } else if (rq.format == dump_request::CSV) {
        std::string header;
        for (size_t i = 0; i < fields.size(); i++) header += (i ? "," : "") + csv_cell(fields[i].name);
        std::fprintf(out, "%s\n", header.c_str());
    }
    const bool array = rq.format == dump_request::JSON;
    if (array) std::fputc('[', out);
    long shown = 0;
    auto show = [&](int32_t p, const unsigned char* rec) {
        if (rq.to != -1 && p > rq.to) return false;
        if (p < rq.from) return true;
        for (const condition& c : where)
            if (without_trailing_blanks(field_plain(c.field, rec, user_bytes, form)) != c.value) return true;
        shown++;
        if (text) {
            std::fprintf(out, "record %ld\n", static_cast<long>(p));
            for (const dtfield& f : fields) put_field(out, f, rec, user_bytes, form);
        } else if (rq.format == dump_request::CSV) {
            std::string row;
            for (size_t i = 0; i < fields.size(); i++)
                row += (i ? "," : "") + csv_cell(field_plain(fields[i], rec, user_bytes, form));
            std::fprintf(out, "%s\n", row.c_str());
        } else {
            std::string obj = "{";
            for (size_t i = 0; i < fields.size(); i++)
                obj += (i ? "," : "") + json_string(fields[i].name) + ":" + field_json(fields[i], rec, user_bytes, form);
            if (array) std::fputs(shown == 1 ? "\n" : ",\n", out);
            std::fprintf(out, array ? "%s}" : "%s}\n", obj.c_str());
        }
        return true;
    };
    std::string why;
    scan_damage damage;
    const bool read_all = scan_records(rq.file, h, show, &why, &damage) >= 0;
    if (array) std::fputs(shown > 0 ? "\n]\n" : "]\n", out);
    if (!read_all) {
        std::fprintf(stderr, "qrvdump: %s: %s after %ld records\n", rq.file, why.c_str(), shown);
        status = DUMP_DAMAGED;
    }
    if (report_scan_damage(rq.file, h, damage)) status = DUMP_DAMAGED;
    if (text) std::fprintf(out, "%ld record%s\n", shown, shown == 1 ? "" : "s");
    dtclose(t);
    return status;
}
