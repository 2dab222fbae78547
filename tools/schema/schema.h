// qrv_schema: the one table that describes the product's data files, and the
// routines that make a data directory from it (qrvinit, and every test that
// needs a real directory: PRUNDEX, CARDLIN, the layer).
//
// Files described (the record buffer a caller gets through "<name>.QRV"):
//
//   name       org    reuse  buffer  indexes
//   directry   keyed  no     280     0 namekey; 1 companykey, namekey
//   occur      keyed  no      94     0 date, serial, ticket; 1 type, date, serial;
//                                    2 namekey
//   keyword    keyed  yes     30     0 category, date, serial, ticket;
//                                    1 date, serial, ticket (the occurrence key)
//   expense    keyed  no      78     0 date, ticket; 1 namekey, date
//   notes      keyed  yes    258     0 note_name, note_block
//
// ("reuse" is dictionary flags bit 0: deleted slots are reused.  The files that
// lose records all the time, keywords and note blocks, reuse their slots.)
//
// The fields of each file are in common/record_layouts.h.  Every field's
// dictionary offset equals its place in the caller's buffer: the ".QRV"
// list names every field in dictionary order, and the offsets in the table
// are the ones the engine's buffer alignment gives for that list (byte-sized
// types packed, the others at even offsets).  PRUNDEX relies on this because
// it reads fields at its record buffer + dictionary offset.
// The data offset of every file is 1 (the status byte), so the slot length is
// the buffer length + 1.
//
// Which field names are the product's and which are placeholders of our own
// is said in common/record_layouts.h.
//
// Files written by make_data_dir into DIR:
//   <name>        empty data file (no header slot: the engine writes slot 0
//                 on the first insert into a file that reuses slots)
//   <name>.d      dictionary (byte table in schema.cpp)
//   <name>.i      empty index file: blocks 0 and 1, 1024 zero bytes
//   <name>.QRV    field list: NUL-ended names, then an empty name
//   QUORVEN.LOK   lock file, one entry per file, user count 0, every ticket
//                 counter 1 (byte table in layer/lockfile_format.h)
// Existing files of those names are replaced.  Nothing else in DIR is touched.
#ifndef QRV_TOOLS_SCHEMA_SCHEMA_H
#define QRV_TOOLS_SCHEMA_SCHEMA_H

#include <cstddef>
#include <cstdint>

#include "common/record_layouts.h"  // the fields of each file, QRV_T_*

enum {
    QRV_ORG_SEQUENTIAL = 1,
    QRV_ORG_HASHED = 3,
    QRV_ORG_KEYED = 5
};

enum {
    QRV_MAX_INDEXES = 4,     // per file in this table (indexes 0..3)
    QRV_KEY_PARTS = 8,       // field numbers per index record
    QRV_NAME_BYTES = 16,     // field name bytes in a dictionary record
    QRV_DATA_OFFSET = 1,     // user data starts after the status byte
    QRV_INDEX_EMPTY_BYTES = 1024
};

struct qrv_file_def {
    const char* name;                 // data file name, lower case, <= 8 chars
    int16_t organisation;             // QRV_ORG_*
    int16_t flags;                    // dictionary flags; bit 0 reuse slots
    int16_t record_bytes;             // caller's buffer length (sum + alignment)
    const qrv_field_def* fields;
    int16_t nfields;
    int16_t nindex;                   // number of the last index
    // Index k: 1-based field numbers, ended by 0.
    int16_t keys[QRV_MAX_INDEXES][QRV_KEY_PARTS];
};

// The table.  qrv_schema_count() answers how many files it holds; files are
// in the order directry, occur, keyword, expense, notes.
int qrv_schema_count();
const qrv_file_def* qrv_schema_file(int i);   // null when i is out of range

// Look-ups; name comparison ignores letter case (the lock file and PRUNDEX
// give names in capitals).  Null when absent.
const qrv_file_def* qrv_schema_find(const char* file_name);
const qrv_field_def* qrv_schema_field(const qrv_file_def* f, const char* field_name);

// Byte offset of a field in the caller's buffer, or -1 when either name is
// unknown.  Handy for tests that fill raw record buffers.
int qrv_field_offset(const char* file_name, const char* field_name);

// Checks one table entry against the rules above (names fit, lengths add up,
// offsets equal the aligned running offset, key field numbers exist).
// Answers 0, or -1 and a one-line reason in why (when why is not null).
int qrv_schema_check(const qrv_file_def* f, char* why, size_t why_len);

// Encoders: write the exact bytes of one file into out (cap bytes).  Answer
// the number of bytes, or -1 when cap is too small.  Used by the writers and
// by the byte-level tests.
int qrv_encode_dictionary(const qrv_file_def* f, uint8_t* out, size_t cap);
int qrv_encode_field_list(const qrv_file_def* f, uint8_t* out, size_t cap);
int qrv_encode_lock_file(const qrv_file_def* const* files, int n, uint8_t* out, size_t cap);

// Writers.  dir is a directory path, with or without a final "/" or "\";
// empty means the current directory.  make_data_dir creates dir when it is
// missing (one level).  All answer 0, or -1 with a one-line reason in
// qrv_schema_error().
//
// make_data_dir: all five files and "QUORVEN.LOK".
// make_data_file: one file's data, ".d", ".i" and ".QRV" (lock file untouched).
// make_dictionary / make_field_list / make_empty_data / make_empty_index:
//   the single pieces, for tests that want to replace one of them.
// make_lock_file: "QUORVEN.LOK" with one entry per named file, in order
//   (names must be in the table; n may be 0 for a lock file with no entries).
int make_data_dir(const char* dir);
int make_data_file(const char* dir, const char* file_name);
int make_dictionary(const char* dir, const char* file_name);
int make_field_list(const char* dir, const char* file_name);
int make_empty_data(const char* dir, const char* file_name);
int make_empty_index(const char* dir, const char* file_name);
int make_lock_file(const char* dir, const char* const* file_names, int n);

// Whether dir already holds the user's data: a data file of one of the
// table's names, in any spelling (the programs match names without regard
// to case), that is not empty.  Answers 1 and puts its path into path (cut
// to size bytes) when one does, 0 when none does or dir cannot be listed.
// qrvinit and qrvdemo refuse such a directory, so they never wipe data.
int qrv_data_in_use(const char* dir, char* path, size_t size);

// The reason of the last failed writer, "" when none failed.
const char* qrv_schema_error();

#endif
