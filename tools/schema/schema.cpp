// The schema table of the product's data files and the writers that turn it
// into a data directory.
//
// Dictionary file "<name>.d" as written here (all numbers little-endian,
// signed 16-bit unless marked 32):
//
//   offset      bytes  item
//   0           2      version, 2
//   2           2      header length H, 20
//   4           4      record count (32), 0: no file here is hashed
//   8           2      slot length: buffer length + 1
//   10          2      data offset, 1
//   12          2      organisation (5 keyed)
//   14          2      hash method, 0
//   16          2      probe method, 0
//   18          2      nindex: number of the last index
//   20          2      nfields
//   22          2      flags: bit 0 reuse deleted slots
//   24 + 34*i   2      field record length L, 32
//   26 + 34*i   16     field name, NUL-padded
//               2      carried word A, 0
//               2      type code
//               2      length (count * element length)
//               2      offset in the user data
//               2      count
//               2      element length
//               2      carried flag bits, 0
//               2      carried word B, 0
//   then nindex + 1 index records:
//               2      index record length L, 16
//               16     eight field numbers (1-based), 0 after the last
//
// "QUORVEN.LOK" (byte table in layer/lockfile_format.h) as written here:
// one entry per file, name NUL-padded, user count, open count, exclusive
// and write bytes 0, ticket counter 1 (the first ticket handed out).
//
// "<name>.QRV": the field names in buffer order, each ended by NUL, then one
// more NUL.  The layer reads at most 511 bytes of it; the longest list here
// is far below that, which qrv_schema_check makes sure of.
#include "tools/schema/schema.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>

#include "common/le.h"
#include "common/record_layouts.h"
#include "layer/lockfile_format.h"

namespace {

// ---- the table -----------------------------------------------------------

#define NFIELDS(a) static_cast<int16_t>(sizeof(a) / sizeof((a)[0]))

// Defines the product's data files in one table and writes them to disk from its rows. The make_
// functions look a row up by name; make_dictionary and make_field_list also check its layout
// before they encode it into a local buffer, and write_whole puts the bytes in the file. When one
// of them fails it returns -1 and leaves the reason in the shared last_error, which
// qrv_schema_error hands out. make_data_dir runs the whole sequence and ends with the lock file,
// whose entries stand in table order.
const qrv_file_def schema_files[] = {
    {"directry", QRV_ORG_KEYED, 0, DIRECTRY_RECORD_BYTES, directry_fields, NFIELDS(directry_fields), 1,
     {{1}, {3, 1}}},
    {"occur", QRV_ORG_KEYED, 0, OCCUR_RECORD_BYTES, occur_fields, NFIELDS(occur_fields), 2,
     {{3, 4, 5}, {9, 3, 4}, {8}}},
    {"keyword", QRV_ORG_KEYED, 1, KEYWORD_RECORD_BYTES, keyword_fields, NFIELDS(keyword_fields), 1,
     {{1, 2, 3, 4}, {2, 3, 4}}},
    {"expense", QRV_ORG_KEYED, 0, EXPENSE_RECORD_BYTES, expense_fields, NFIELDS(expense_fields), 1,
     {{1, 3}, {6, 1}}},
    {"notes", QRV_ORG_KEYED, 1, NOTES_RECORD_BYTES, notes_fields, NFIELDS(notes_fields), 0,
     {{1, 2}}},
};

// Follows the table, so a new row needs no change here. Row names must be in lower case, because
// qrv_data_in_use compares them with lowercased file names.
const int schema_file_count = static_cast<int>(sizeof(schema_files) / sizeof(schema_files[0]));

// ---- layout rules --------------------------------------------------------

// The engine's placement rule for the caller's buffer: byte-sized types
// follow on directly, dates and times start even, the rest start even when
// their elements are two bytes or more.
int aligned_start(int offset, int type, int elem_len) {
    // Every alignment of 2 or more leads to the same rounding up to an even offset, so the 4 for
    // dates and times does not give a four-byte boundary. A date after offset 7 starts at 8, one
    // after 6 starts at 6, and a text stays at 7.
    int alignment;
    if (type == QRV_T_CHAR || type == QRV_T_FLAG || type == QRV_T_TEXT)
        alignment = 1;
    else if (type == QRV_T_DATE || type == QRV_T_TIME)
        alignment = 4;
    else
        alignment = elem_len;
    if (alignment < 2) return offset;
    return (offset + 1) & ~1;
}

// A keyed file has index 0 even when nindex is 0, as notes does; for any other organisation only
// an nindex above 0 calls for an index file.
bool has_index_file(const qrv_file_def* f) {
    return f->organisation == QRV_ORG_KEYED || f->nindex > 0;
}

// One reason for the whole process. Only make_data_dir clears it, so after a single make_ call it
// means something only when that call returned -1.
std::string last_error;

int fail(const std::string& why) {
    last_error = why;
    return -1;
}

// A null or empty dir gives the bare leaf, which is a path in the current directory. "data" and
// "data/" both lead to "data/occur".
std::string join(const char* dir, const std::string& leaf) {
    std::string p = dir ? dir : "";
    if (!p.empty()) {
        char c = p.back();
        if (c != '/' && c != '\\') p += '/';
    }
    return p + leaf;
}

int write_whole(const std::string& path, const uint8_t* bytes, size_t n) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return fail("cannot create " + path);
    // Empty files come with bytes null, so fwrite is left out for them; opening with "wb" has
    // already cut the file to nothing.
    size_t put = n ? std::fwrite(bytes, 1, n, fp) : 0;
    int closed = std::fclose(fp);
    // Buffered bytes may be written only at fclose, so a full disk can show up there even though
    // fwrite took everything.
    if (put != n || closed != 0) return fail("cannot write " + path);
    return 0;
}

const qrv_file_def* must_find(const char* name) {
    const qrv_file_def* f = qrv_schema_find(name);
    if (!f) fail(std::string("no such file in the schema: ") + (name ? name : "(null)"));
    return f;
}

// DICT_CAP has room for 118 fields with two indexes: 24 + 118 * 34 + 2 * 18 = 4072 bytes. QRV_CAP
// is just above the 511 bytes that qrv_schema_check allows.
enum { DICT_CAP = 4096, QRV_CAP = 512 };

}  // namespace

int qrv_schema_count() { return schema_file_count; }

const qrv_file_def* qrv_schema_file(int i) {
    if (i < 0 || i >= schema_file_count) return nullptr;
    return &schema_files[i];
}

// Ignores case, so "OCCUR" finds occur, whereas qrv_schema_field wants the exact spelling.
const qrv_file_def* qrv_schema_find(const char* file_name) {
    if (!file_name) return nullptr;
    for (int i = 0; i < schema_file_count; i++)
        if (strcasecmp(schema_files[i].name, file_name) == 0) return &schema_files[i];
    return nullptr;
}

const qrv_field_def* qrv_schema_field(const qrv_file_def* f, const char* field_name) {
    if (!f || !field_name) return nullptr;
    for (int i = 0; i < f->nfields; i++)
        if (std::strcmp(f->fields[i].name, field_name) == 0) return &f->fields[i];
    return nullptr;
}

// The lookups pass a null on, so an unknown file and an unknown field both give -1; 0 could not
// serve, being the offset of a first field.
int qrv_field_offset(const char* file_name, const char* field_name) {
    const qrv_field_def* d = qrv_schema_field(qrv_schema_find(file_name), field_name);
    return d ? d->offset : -1;
}

// Walks the fields in buffer order, works out again where each must start, and then tests the key
// lists. It stops at the first fault and puts the text in why when there is room for one.
// qrv_encode_dictionary copies names without measuring them against their 16 bytes, so this check
// has to run before it.
int qrv_schema_check(const qrv_file_def* f, char* why, size_t why_len) {
    auto bad = [&](const std::string& s) {
        if (why && why_len) std::snprintf(why, why_len, "%s", s.c_str());
        return -1;
    };
    if (!f || !f->name || std::strlen(f->name) == 0 || std::strlen(f->name) > 8)
        return bad("file name missing or longer than 8 characters");
    std::string fn = f->name;
    if (f->nfields < 1) return bad(fn + ": no fields");
    if (f->nindex < 0 || f->nindex >= QRV_MAX_INDEXES) return bad(fn + ": nindex out of range");
    // end is the first byte after the fields seen so far; qrv_bytes starts at 1 for the NUL that
    // closes the field list.
    int end = 0;
    size_t qrv_bytes = 1;
    for (int i = 0; i < f->nfields; i++) {
        const qrv_field_def& d = f->fields[i];
        std::string n = d.name ? d.name : "";
        if (n.empty() || n.size() > QRV_NAME_BYTES - 1) return bad(fn + ": bad field name '" + n + "'");
        if (d.count < 1 || d.elem_len < 1) return bad(fn + "." + n + ": empty field");
        // After a text that ends at 13, a two-byte number must be declared at 14; the byte between
        // belongs to no field.
        int at = aligned_start(end, d.type, d.elem_len);
        if (d.offset != at)
            return bad(fn + "." + n + ": offset " + std::to_string(d.offset) + ", buffer place " +
                       std::to_string(at));
        end = at + d.count * d.elem_len;
        qrv_bytes += n.size() + 1;
        for (int j = 0; j < i; j++)
            if (n == f->fields[j].name) return bad(fn + "." + n + ": duplicate name");
    }
    // The last field must end exactly at the buffer's end, so padding after it is refused too.
    if (end != f->record_bytes)
        return bad(fn + ": fields end at " + std::to_string(end) + ", buffer is " +
                   std::to_string(f->record_bytes));
    if (qrv_bytes > 511) return bad(fn + ": field list longer than 511 bytes");
    for (int k = 0; k <= f->nindex; k++) {
        if (f->keys[k][0] <= 0) return bad(fn + ": index " + std::to_string(k) + " has no field");
        // A key list ends at its first 0 or after QRV_KEY_PARTS numbers. Fields count from 1, so a
        // number equal to nfields is still in range.
        for (int j = 0; j < QRV_KEY_PARTS && f->keys[k][j] > 0; j++)
            if (f->keys[k][j] > f->nfields)
                return bad(fn + ": index " + std::to_string(k) + " names field " +
                           std::to_string(f->keys[k][j]));
    }
    return 0;
}

int qrv_encode_dictionary(const qrv_file_def* f, uint8_t* out, size_t cap) {
    // Ten fields and an nindex of 1 need 24 + 340 + 36 = 400 bytes, which is also the value
    // returned.
    const size_t need = 4 + 20 + static_cast<size_t>(f->nfields) * 34 +
                        static_cast<size_t>(f->nindex + 1) * 18;
    if (!out || cap < need) return -1;
    // The zeros supply the NUL padding of the names, since the copy below leaves out the
    // terminator.
    std::memset(out, 0, need);
    uint8_t* p = out;
    le_put16(p, 2);
    le_put16(p + 2, 20);
    le_put32(p + 4, 0);
    le_put16(p + 8, f->record_bytes + QRV_DATA_OFFSET);
    le_put16(p + 10, QRV_DATA_OFFSET);
    le_put16(p + 12, f->organisation);
    le_put16(p + 14, 0);
    le_put16(p + 16, 0);
    le_put16(p + 18, f->nindex);
    le_put16(p + 20, f->nfields);
    le_put16(p + 22, f->flags);
    p += 24;
    for (int i = 0; i < f->nfields; i++) {
        const qrv_field_def& d = f->fields[i];
        le_put16(p, 32);
        std::memcpy(p + 2, d.name, std::strlen(d.name));  // checked <= 15
        le_put16(p + 2 + 16, 0);
        le_put16(p + 2 + 18, d.type);
        le_put16(p + 2 + 20, d.count * d.elem_len);
        // Counted from the start of the user data, so QRV_DATA_OFFSET is not added as it is in the
        // slot length.
        le_put16(p + 2 + 22, d.offset);
        le_put16(p + 2 + 24, d.count);
        le_put16(p + 2 + 26, d.elem_len);
        le_put16(p + 2 + 28, 0);
        le_put16(p + 2 + 30, 0);
        p += 34;
    }
    for (int k = 0; k <= f->nindex; k++) {
        le_put16(p, 16);
        // All parts are written; those a table row leaves out are 0 through its short initialiser.
        for (int j = 0; j < QRV_KEY_PARTS; j++) le_put16(p + 2 + 2 * j, f->keys[k][j]);
        p += 18;
    }
    return static_cast<int>(need);
}

int qrv_encode_field_list(const qrv_file_def* f, uint8_t* out, size_t cap) {
    size_t n = 0;
    for (int i = 0; i < f->nfields; i++) {
        size_t len = std::strlen(f->fields[i].name);
        // The 2 stands for this name's own NUL and the one that closes the list: a first name of 4
        // letters needs a cap of at least 6.
        if (!out || n + len + 2 > cap) return -1;
        std::memcpy(out + n, f->fields[i].name, len + 1);
        n += len + 1;
    }
    if (!out || n + 1 > cap) return -1;
    out[n++] = 0;
    return static_cast<int>(n);
}

int qrv_encode_lock_file(const qrv_file_def* const* files, int n, uint8_t* out, size_t cap) {
    if (n < 0) return -1;
    using namespace lockfile_format;
    // The place where entry n would start is also the size of a file with n entries.
    const size_t need = static_cast<size_t>(entry_at(n));
    if (!out || cap < need) return -1;
    std::memset(out, 0, need);
    le_put16(out, n);
    le_put16(out + OFF_USERS, 0);
    for (int e = 0; e < n; e++) {
        uint8_t* p = out + entry_at(e);
        size_t len = std::strlen(files[e]->name);
        // The name must leave at least one NUL in its field, which the memset has already put
        // there.
        if (len > NAME_BYTES - 1) return -1;
        std::memcpy(p, files[e]->name, len);
        le_put16(p + OFF_TICKET, 1);
    }
    return static_cast<int>(need);
}

// ---- writers -------------------------------------------------------------

static int checked(const qrv_file_def* f) {
    char why[160];
    if (qrv_schema_check(f, why, sizeof why) != 0) return fail(why);
    return 0;
}

int make_dictionary(const char* dir, const char* file_name) {
    const qrv_file_def* f = must_find(file_name);
    if (!f || checked(f) != 0) return -1;
    uint8_t bytes[DICT_CAP];
    int n = qrv_encode_dictionary(f, bytes, sizeof bytes);
    if (n < 0) return fail(std::string(f->name) + ": dictionary too large");
    return write_whole(join(dir, std::string(f->name) + ".d"), bytes, static_cast<size_t>(n));
}

int make_field_list(const char* dir, const char* file_name) {
    const qrv_file_def* f = must_find(file_name);
    if (!f || checked(f) != 0) return -1;
    uint8_t bytes[QRV_CAP];
    int n = qrv_encode_field_list(f, bytes, sizeof bytes);
    if (n < 0) return fail(std::string(f->name) + ": field list too large");
    return write_whole(join(dir, std::string(f->name) + ".QRV"), bytes, static_cast<size_t>(n));
}

// Cuts an existing data file to zero length and drops its records, so the test with
// qrv_data_in_use belongs before this call.
int make_empty_data(const char* dir, const char* file_name) {
    const qrv_file_def* f = must_find(file_name);
    if (!f) return -1;
    return write_whole(join(dir, f->name), nullptr, 0);
}

int make_empty_index(const char* dir, const char* file_name) {
    const qrv_file_def* f = must_find(file_name);
    if (!f) return -1;
    // Having no index to make counts as success, so that make_data_file can go on.
    if (!has_index_file(f)) return 0;
    uint8_t zero[QRV_INDEX_EMPTY_BYTES] = {};
    return write_whole(join(dir, std::string(f->name) + ".i"), zero, sizeof zero);
}

// The dictionary comes first because make_dictionary checks the row: a bad layout stops the run
// while the old data file still stands.
int make_data_file(const char* dir, const char* file_name) {
    if (make_dictionary(dir, file_name) != 0) return -1;
    if (make_field_list(dir, file_name) != 0) return -1;
    if (make_empty_data(dir, file_name) != 0) return -1;
    if (make_empty_index(dir, file_name) != 0) return -1;
    return 0;
}

int make_lock_file(const char* dir, const char* const* file_names, int n) {
    // The limit of 1000 is also the size of files and of the static buffer below, so the three
    // must change together.
    if (n < 0 || n > 1000 || (n > 0 && !file_names)) return fail("bad lock file entry count");
    const qrv_file_def* files[1000];
    for (int i = 0; i < n; i++) {
        files[i] = must_find(file_names[i]);
        if (!files[i]) return -1;
    }
    static uint8_t bytes[lockfile_format::entry_at(1000)];
    int len = qrv_encode_lock_file(files, n, bytes, sizeof bytes);
    if (len < 0) return fail("lock file entry name too long");
    return write_whole(join(dir, lockfile_format::FILE_NAME), bytes, static_cast<size_t>(len));
}

// Makes DIR when it is missing, but not its parents, and then writes each file set in table order.
// The first failure ends the run and leaves the files written so far in place.
int make_data_dir(const char* dir) {
    last_error.clear();
    std::string d = dir ? dir : "";
    if (!d.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(d, ec)) {
            std::filesystem::create_directory(d, ec);
            if (ec) return fail("cannot create directory " + d + ": " + ec.message());
        }
    }
    const char* names[sizeof(schema_files) / sizeof(schema_files[0])];
    int n = 0;
    for (int i = 0; i < schema_file_count; i++) {
        if (make_data_file(dir, schema_files[i].name) != 0) return -1;
        names[n++] = schema_files[i].name;
    }
    return make_lock_file(dir, names, n);
}

// The pointer leads into last_error, so use or copy the text before the next make_ call.
const char* qrv_schema_error() { return last_error.c_str(); }
