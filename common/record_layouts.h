// record_layouts.h - the record buffers of the product's data files: every
// field's name, type, offset and length, written once.
//
// The schema writer (tools/schema) makes each file's dictionary and field
// list from these tables, and the code that reads or writes a record at
// fixed offsets takes them from here through layout_offset, which fails to
// compile for a name the table does not hold: CARDLIN (cardlin/cardlin.h)
// and the bar-graph builder (prundex/daybar.cpp).  Every field's offset is
// its place in the caller's buffer: the ".QRV" list names every field in
// table order, and the offsets are the ones the engine's buffer alignment
// gives for that list (byte-sized types packed, the others at even
// offsets); tools/schema checks it.
//
// Field names.  The names the programs look a field up by in a dictionary
// are the product's: "date", "type", "private", "note" and "period_end",
// every name of the directory card, and those of the note block.  The other
// names are placeholders of our own, chosen to say what the bytes hold, for
// fields that the product's layouts leave unnamed or name only as the
// loader's variables (occ_date, kw_type, ...): occur's "bar", "serial",
// "ticket", "endtime", "text", "namekey", "category", "barchar" and
// "spare62" to "spare67" (bytes with no settled meaning, named so that the
// buffer keeps its layout); keyword's "category", "date", "serial", "ticket"
// and "type" (16..25 repeat the occurrence key) and "spare29"; every expense
// field but "date" and "period_end".
#ifndef COMMON_RECORD_LAYOUTS_H
#define COMMON_RECORD_LAYOUTS_H

#include <cstddef>
#include <cstdint>

// Field type codes of the dictionary (the engine's FT_* codes).
enum {
    QRV_T_CHAR = 1,    // characters, blank-padded comparison
    QRV_T_INT = 2,     // signed integer, 16-bit when 2 bytes
    QRV_T_FLOAT = 3,
    QRV_T_DATE = 4,    // day number, 32-bit; 36525 = 1 January 1900, 0 none
    QRV_T_DOUBLE = 5,
    QRV_T_FLAG = 6,    // one byte, 0 clear
    QRV_T_TEXT = 7,    // NUL-terminated, NUL-filled text
    QRV_T_TIME = 8,    // 32-bit seconds since midnight + 1, 0 none
    QRV_T_LONG = 9     // 32-bit integer
};

struct qrv_field_def {
    const char* name;   // at most 15 characters
    int16_t type;       // QRV_T_*
    int16_t offset;     // in the user data == in the caller's buffer
    int16_t count;      // elements (1 for a plain field)
    int16_t elem_len;   // bytes per element; length = count * elem_len
};

// Record buffer lengths (the fields and their alignment).
enum {
    DIRECTRY_RECORD_BYTES = 280,
    OCCUR_RECORD_BYTES = 94,
    KEYWORD_RECORD_BYTES = 30,
    EXPENSE_RECORD_BYTES = 78,
    NOTES_RECORD_BYTES = 258
};

// Directory card: the loader's layout, every text NUL-terminated.
inline constexpr qrv_field_def directry_fields[] = {
    {"namekey", QRV_T_TEXT, 0, 1, 11},
    {"fullname", QRV_T_TEXT, 11, 1, 26},
    {"companykey", QRV_T_TEXT, 37, 1, 11},
    {"companyname", QRV_T_TEXT, 48, 1, 26},
    {"category", QRV_T_TEXT, 74, 1, 16},
    {"address1", QRV_T_TEXT, 90, 1, 26},
    {"address2", QRV_T_TEXT, 116, 1, 26},
    {"city", QRV_T_TEXT, 142, 1, 21},
    {"state", QRV_T_TEXT, 163, 1, 16},
    {"zip", QRV_T_TEXT, 179, 1, 11},
    {"businessphone", QRV_T_TEXT, 190, 1, 16},
    {"businessext", QRV_T_TEXT, 206, 1, 5},
    {"homephone", QRV_T_TEXT, 211, 1, 16},
    {"card_flag", QRV_T_FLAG, 227, 1, 1},
    {"title", QRV_T_TEXT, 228, 1, 26},
    {"department", QRV_T_TEXT, 254, 1, 26},
};

// Occurrence: the bar-graph builder and the loader read it at fixed offsets.
// "note" names the attached note.
inline constexpr qrv_field_def occur_fields[] = {
    {"bar", QRV_T_FLAG, 0, 1, 1},          // 1
    {"private", QRV_T_FLAG, 1, 1, 1},      // 2
    {"date", QRV_T_DATE, 2, 1, 4},         // 3
    {"serial", QRV_T_LONG, 6, 1, 4},       // 4 start time of appointments
    {"ticket", QRV_T_INT, 10, 1, 2},       // 5
    {"endtime", QRV_T_TIME, 12, 1, 4},     // 6
    {"text", QRV_T_TEXT, 16, 1, 31},       // 7
    {"namekey", QRV_T_TEXT, 47, 1, 11},    // 8
    {"type", QRV_T_TEXT, 58, 1, 3},        // 9
    {"spare62", QRV_T_INT, 62, 1, 2},      // 10 (61 is alignment)
    {"spare64", QRV_T_FLAG, 64, 1, 1},     // 11
    {"spare65", QRV_T_FLAG, 65, 1, 1},     // 12
    {"spare66", QRV_T_CHAR, 66, 1, 1},     // 13
    {"spare67", QRV_T_CHAR, 67, 1, 1},     // 14
    {"category", QRV_T_TEXT, 68, 1, 16},   // 15
    {"barchar", QRV_T_CHAR, 84, 1, 1},     // 16
    {"note", QRV_T_TEXT, 85, 1, 9},        // 17
};

// Category keyword of an occurrence; 16..25 repeat the occurrence key.
inline constexpr qrv_field_def keyword_fields[] = {
    {"category", QRV_T_TEXT, 0, 1, 16},    // 1
    {"date", QRV_T_DATE, 16, 1, 4},        // 2
    {"serial", QRV_T_LONG, 20, 1, 4},      // 3
    {"ticket", QRV_T_INT, 24, 1, 2},       // 4
    {"type", QRV_T_TEXT, 26, 1, 3},        // 5
    {"spare29", QRV_T_CHAR, 29, 1, 1},     // 6
};

// Expense entry.  The purge test reads "period_end"; the run loop wants a
// "date" field before it tests anything.
inline constexpr qrv_field_def expense_fields[] = {
    {"date", QRV_T_DATE, 0, 1, 4},         // 1
    {"period_end", QRV_T_DATE, 4, 1, 4},   // 2
    {"ticket", QRV_T_INT, 8, 1, 2},        // 3
    {"text", QRV_T_TEXT, 10, 1, 31},       // 4
    {"category", QRV_T_TEXT, 41, 1, 16},   // 5
    {"namekey", QRV_T_TEXT, 57, 1, 11},    // 6
    {"amount", QRV_T_DOUBLE, 68, 1, 8},    // 7
    {"private", QRV_T_FLAG, 76, 1, 1},     // 8
    {"spare77", QRV_T_CHAR, 77, 1, 1},     // 9
};

// Note block; the text is scrambled bytes, so it is characters, not a text.
inline constexpr qrv_field_def notes_fields[] = {
    {"note_name", QRV_T_TEXT, 0, 1, 10},
    {"note_block", QRV_T_INT, 10, 1, 2},
    {"note_mode", QRV_T_INT, 12, 1, 2},
    {"note_prev", QRV_T_INT, 14, 1, 2},
    {"note_text", QRV_T_CHAR, 16, 1, 242},
};

constexpr bool layout_same_name(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The place of the field called `name` in `fields`, or N when the table
// holds no such field.
template <size_t N>
constexpr size_t layout_index(const qrv_field_def (&fields)[N], const char* name) {
    size_t i = 0;
    while (i < N && !layout_same_name(fields[i].name, name)) ++i;
    return i;
}

// The offset and the bytes (count * element length) of the field called
// `name` in `fields`.  REQUIRES: a constant expression (an enum value, a
// constexpr): for a name the table does not hold they read past the table,
// which no compiler accepts as a constant, so a misspelt name is a compile
// error, never a wrong offset.
template <size_t N>
constexpr int16_t layout_offset(const qrv_field_def (&fields)[N], const char* name) {
    return fields[layout_index(fields, name)].offset;
}

template <size_t N>
constexpr int16_t layout_bytes(const qrv_field_def (&fields)[N], const char* name) {
    const qrv_field_def& f = fields[layout_index(fields, name)];
    return static_cast<int16_t>(f.count * f.elem_len);
}

#endif
