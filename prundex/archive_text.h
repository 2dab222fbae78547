// Archive text: the lines of an archive file, written in mode Y and read
// back in mode R.
//
// Archive file (text, every line ended by CR LF, no end-of-file marker):
//
//   line 1      header: one element per dictionary field, in field order,
//               holding the field's name
//   line 2..n   one record each: one element per dictionary field, same order
//
//   element     value text, followed by the separator; enclosed in double
//               quotes when it holds the separator or begins with a quote
//   separator   "," (ASCII layout, ".ASC", and no-extension archives)
//               "^" (Pull layout, ".PUL")
//
//   layout   header line                      record line
//   ASCII    elements, last separator cut     elements, last separator cut
//   Pull     elements with every separator    elements with every separator,
//                                             then "1"
//
// Value texts by field type (value at record buffer + field offset):
//
//   1 character      the character; empty for 0
//   2 integer        signed decimal of the first 16 bits, or of all 32 bits
//                    when the element length is 4
//   3, 5 floating    shortest decimal that reads back to the same value
//                    (single precision when the element length is 4)
//   4 date           MM/DD/YY for 1900-1999, MM/DD/YYYY from 2000 on, empty
//                    for 0; a day number outside 1900-2099 as "#" + number
//   6 flag           "y" when the first byte is not 0, else "n"
//   7 text           bytes up to the first NUL (at most the field length)
//   8 time           HH:MM:SS of (value - 1); empty for 0 or negative
//   9 32-bit integer decimal with all its digits, "-" for negatives, empty
//                    for 0
//   other            the field's bytes as hexadecimal digits
//
// The token rules that read an element back: a value beginning with a quote
// runs to the next quote that is followed by the separator or the end of the
// line (other quotes are literal); any other value runs to the next
// separator.  A value that holds a quote directly followed by the separator,
// or a carriage return or line feed, therefore cannot be written at all.
#ifndef PRUNDEX_ARCHIVE_TEXT_H
#define PRUNDEX_ARCHIVE_TEXT_H

#include <cstdint>
#include <string>

#include "prundex/fields.h"

// The archive layout chosen by argument 6.
struct archive_layout {
    std::string ext;      // ".ASC", ".PUL" or ""
    char separator = ',';
    bool pull = false;
};

// Extension and separator for a format letter ("P" Pull, "A" ASCII, any
// other letter no extension with commas).
archive_layout layout_for(char format_letter);

std::string format_date(int32_t day);
std::string format_time(int32_t value);
std::string format_long(int32_t value);

// Text of one field of `rec`.  REQUIRES: the field lies within the record.
std::string format_value(const pfield &f, const unsigned char *rec);

// Appends one element (value, quoted when needed, then the separator).
// Answers false, appending nothing, when the value cannot be written so that
// the token rules read it back.
bool append_element(std::string &line, const std::string &value, char sep);

// Header line and record line, each ended by CR LF.  archive_record_line
// answers false when a value of the record cannot be written (see above);
// *bad_field then names the field.
std::string archive_header_line(const field_list &fields, const archive_layout &lay);
bool archive_record_line(const field_list &fields, const unsigned char *rec,
                         const archive_layout &lay, std::string *line,
                         std::string *bad_field);

// Token rules of the restore.  Takes the next value of `line` from *pos on;
// answers false when the line has no further value.
bool next_token(const std::string &line, size_t *pos, char sep, std::string *value);

// HH:MM:SS to a time value (seconds since midnight + 1); "" gives 0.
int32_t parse_time(const char *text);

// Stores `text` into the field at rec + offset by the field's type.
// REQUIRES: the field lies within the record.
void parse_value(const pfield &f, unsigned char *rec, const std::string &text);

#endif
