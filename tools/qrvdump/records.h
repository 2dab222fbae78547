// Reading a data file's active records as bytes, and showing field values,
// for the record dumps of qrvdump (text, CSV, JSON) and its --dir summary.
//
// The data file is opened read-only and read slot by slot (layout in
// engine/dio.cpp: status byte 'a' active, 'd' deleted, 0 never used; user
// data from the data offset).  The index file is never opened: a dump must
// not change or make any file, and the engine's open makes a missing index.
#ifndef QRV_TOOLS_QRVDUMP_RECORDS_H
#define QRV_TOOLS_QRVDUMP_RECORDS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/torva.h"

// What a scan passed over without showing it: bytes after the last whole
// slot (a file cut short) and slots whose status byte is none of 'a', 'd'
// and 0.  Neither stops the scan; both mean the file is damaged.
struct scan_damage {
    int64_t tail_bytes = 0;      // bytes of a partial last slot
    int64_t bad_status = 0;      // slots with an unknown status byte
    int64_t first_bad_slot = -1; // the first of them (slot number from 0)
    int first_bad_byte = 0;      // its status byte
};

// Calls fn(record number, user data of slotlen - dataoff bytes) for every
// active slot in physical order.  Record numbers count from 1; with
// deleted-slot reuse slot 0 is the header slot and record p is slot p.
// fn answers false to stop early.  Answers the number of active records
// seen, or -1 when the file cannot be opened or read (reason in *why).
// When damage is given it is filled for the slots the scan reached.
long scan_records(const char* path, const dthead& h, const std::function<bool(int32_t, const unsigned char*)>& fn,
                  std::string* why, scan_damage* damage = nullptr);

// One line on stderr for each kind of damage a scan of file passed over
// ("qrvdump: FILE: ..."); answers whether there was any.
bool report_scan_damage(const char* file, const dthead& h, const scan_damage& damage);

// A present index file that cannot hold an index (empty, or not whole
// 512-byte blocks): one line on stderr and true.  A missing one is the
// caller's to report.
bool report_index_file_damage(const std::string& data_path);

// How text bytes are shown.  Decoded: the product's code page (CP437) as
// UTF-8, control bytes as \xNN.  Raw: every byte outside printable ASCII
// as \xNN, so the exact bytes can be read back.
enum class text_form { decoded, raw };

// Text of a char (1) or text (7) element: a text field up to its first NUL,
// a char field without its trailing NULs.  A backslash is doubled in raw
// form (so \xNN is never ambiguous); quoted (the text dump) also puts a
// backslash before each double quote and doubles every backslash.
std::string element_text(const dtfield& f, const unsigned char* p, text_form form, bool quoted = false);

// The plain value of one field as CSV shows it and --where compares it:
// numbers in decimal, dates as 1990-01-05, times as 10:00:00, both "" when
// empty (0), texts as element_text; the elements of an array joined by
// ";".  A field the dictionary places outside the record gives "".
std::string field_plain(const dtfield& f, const unsigned char* rec, int user_bytes, text_form form);

// The field as JSON text: numbers, strings, null for an empty date or time
// or a field outside the record, an array for an array field.
std::string field_json(const dtfield& f, const unsigned char* rec, int user_bytes, text_form form);

// A JSON string literal of UTF-8 text s (quotes and escapes added).
std::string json_string(const std::string& s);

// One CSV cell: quoted, with quotes doubled, when it holds a comma, a
// quote, a line end or leading or trailing blanks.
std::string csv_cell(const std::string& s);

// The fields a dump reads by name.  dtfind answers into a buffer that its
// next call reuses, so each found field is kept here by value.
struct named_fields {
    explicit named_fields(const dtable* t) : dict(t) {}
    // The field called name, or null when the dictionary has none.
    const dtfield* operator[](const char* name);

private:
    const dtable* dict;
    std::deque<std::pair<std::string, dtfield>> kept;  // a deque: the pointers handed out stay valid
};

// The value of a 1-, 2- or 4-byte number field (0 for none or one outside
// the record), and the stored bytes of a text field up to its first NUL,
// without trailing blanks unless asked to keep them ("" for none); both
// take a field found by name.
int32_t field_number(const dtfield* f, const unsigned char* rec, int user_bytes);
std::string field_bytes(const dtfield* f, const unsigned char* rec, int user_bytes, bool keep_blanks = false);

// The dictionary of an export's file: FILE, or for a data directory its file
// `leaf` (occur, directry).  Sets *file to the path used; null, with a
// "qrvdump: ..." line on stderr and *status DUMP_MISSING or DUMP_DAMAGED,
// when the file or its dictionary is not there or cannot be read.  `kind`
// names the file in that line ("occurrence", "directory").
dtable* open_export_dictionary(const char* arg, const char* leaf, const char* kind, std::string* file, int* status);

// The scan of an export (iCalendar, vCard): fn for every active record of
// file, then text() to out only when every slot could be read, as a calendar
// or address book must not take a part for the whole.  Answers DUMP_OK, or
// DUMP_DAMAGED after a read error (said on stderr with how many `things`
// were made) or damage the scan passed over.
int export_records(const std::string& file, const dthead& h,
                   const std::function<bool(int32_t, const unsigned char*)>& fn, const char* things,
                   const long& made, const std::function<std::string()>& text, FILE* out);

// Text of the product's code page (CP437) as UTF-8: every byte above 7Fh
// decoded, the rest as it is (line feeds and tabs included).
std::string cp437_to_utf8(const std::string& bytes);

// True when the field lies wholly inside user_bytes of user data.
bool field_fits(const dtfield& f, int user_bytes);

#endif
