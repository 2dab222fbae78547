// CARDLIN: loads a delimited text list of people and companies into the
// directory of a data directory ("directry" cards, their "occur" records and
// their category "keyword" records), all through reccmd.
//
// qrv_cardlin is the whole program but main(): cardlin_main() runs it, the
// other functions are its parts that tests reach directly.
#ifndef QRV_CARDLIN_CARDLIN_H
#define QRV_CARDLIN_CARDLIN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/record_layouts.h"

// The command that rebuilds a damaged file's indexes from its data file,
// named in the message that asks for it (the file's path follows).
#define CARDLIN_REPAIR_COMMAND "qrvcheck --repair"

// Exit statuses.
enum {
    CARDLIN_OK = 0,
    CARDLIN_USAGE = 1,
    CARDLIN_TARGET = 2,   // a target file or directry.QRV cannot be opened
    CARDLIN_HEADER = 3,   // the header file cannot be opened or read
    CARDLIN_SOURCE = 4,   // the source cannot be opened, or a read of it failed
    CARDLIN_NOT_ALL_WRITTEN = 5,  // a data line was not written, or the
                                  // source's lines end in CR alone
    CARDLIN_REJECT_FILE = 6,      // the --reject file cannot be made or written
    CARDLIN_DAMAGED = 7,          // a target file may be damaged: a write failed
                                  // and could not be undone (the load stopped)
    CARDLIN_REFUSED = 9   // "N" (or end of input) at a question
};

// Record buffer lengths and field offsets of the three files, from their
// one layout table (common/record_layouts.h).
enum {
    CARD_BYTES = DIRECTRY_RECORD_BYTES,
    OCC_BYTES = OCCUR_RECORD_BYTES,
    KW_BYTES = KEYWORD_RECORD_BYTES,
    OCC_SCRATCH_BYTES = 100
};

// Directory card offsets.
enum {
    CARD_NAMEKEY = layout_offset(directry_fields, "namekey"),
    CARD_FULLNAME = layout_offset(directry_fields, "fullname"),
    CARD_COMPANYKEY = layout_offset(directry_fields, "companykey"),
    CARD_COMPANYNAME = layout_offset(directry_fields, "companyname"),
    CARD_CATEGORY = layout_offset(directry_fields, "category"),
    CARD_ADDRESS1 = layout_offset(directry_fields, "address1"),
    CARD_ADDRESS2 = layout_offset(directry_fields, "address2"),
    CARD_CITY = layout_offset(directry_fields, "city"),
    CARD_STATE = layout_offset(directry_fields, "state"),
    CARD_ZIP = layout_offset(directry_fields, "zip"),
    CARD_BUSINESSPHONE = layout_offset(directry_fields, "businessphone"),
    CARD_BUSINESSEXT = layout_offset(directry_fields, "businessext"),
    CARD_HOMEPHONE = layout_offset(directry_fields, "homephone"),
    CARD_FLAG = layout_offset(directry_fields, "card_flag"),
    CARD_TITLE = layout_offset(directry_fields, "title"),
    CARD_DEPARTMENT = layout_offset(directry_fields, "department")
};

// Occurrence offsets.
enum {
    OCC_BAR = layout_offset(occur_fields, "bar"),
    OCC_PRIVATE = layout_offset(occur_fields, "private"),
    OCC_DATE = layout_offset(occur_fields, "date"),
    OCC_SERIAL = layout_offset(occur_fields, "serial"),
    OCC_TICKET = layout_offset(occur_fields, "ticket"),
    OCC_END = layout_offset(occur_fields, "endtime"),
    OCC_TEXT = layout_offset(occur_fields, "text"),
    OCC_NAMEKEY = layout_offset(occur_fields, "namekey"),
    OCC_TYPE = layout_offset(occur_fields, "type"),
    OCC_W62 = layout_offset(occur_fields, "spare62"),
    OCC_B64 = layout_offset(occur_fields, "spare64"),
    OCC_B65 = layout_offset(occur_fields, "spare65"),
    OCC_B67 = layout_offset(occur_fields, "spare67"),
    OCC_CATEGORY = layout_offset(occur_fields, "category"),
    OCC_BARCHAR = layout_offset(occur_fields, "barchar"),
    OCC_TAIL = layout_offset(occur_fields, "note")
};

// Keyword offsets.
enum {
    KW_CATEGORY = layout_offset(keyword_fields, "category"),
    KW_DATE = layout_offset(keyword_fields, "date"),
    KW_SERIAL = layout_offset(keyword_fields, "serial"),
    KW_TICKET = layout_offset(keyword_fields, "ticket"),
    KW_TYPE = layout_offset(keyword_fields, "type")
};

// Table sizes of the header and the directory's fields.
enum {
    DIRFIELDS_MAX = 33,       // names from directry.QRV (at most 31) + lastname, firstname
    DIRFIELDS_FROM_LIST = 31,
    HDR_MATCH_COLUMNS = 33,   // header columns that can match a field / be reported
    LINE_MAX_BYTES = 1 << 20,   // longer lines are skipped with a message
    KEY_CANDIDATES_MAX = 10 + 256 + 1,
    // --exclusive: base keys whose taken candidates a run keeps in memory
    // (about 64 bytes each) before it starts over.
    KEY_MEMO_BASES = 65536
};

// The capital used in keys, on code page 437: a-z and the accented small
// and capital letters become plain capitals; everything else is unchanged.
unsigned char key_upper(unsigned char c);

// Splits one line (without its line end) into fields by the loader's rules:
// quoted fields run to a quote followed by the delimiter or the line end,
// other fields to the next delimiter; a delimiter at the very end of an
// unquoted field adds no empty field.  Clears out first; answers the count
// (at least 1: an empty line is one empty field).
// *unclosed (when given) is set when a quoted field had no closing quote and
// ran to the end of the line.
int split_fields(const char* line, size_t len, char delim, std::vector<std::string>* out,
                 bool* unclosed = nullptr);

// The target directory path: the argument with "\" appended unless it is
// empty or ends in "\", "/" or ":".
std::string target_path(const char* arg);

// Cuts a line at its first line feed, its first carriage return and its
// first NUL (a text line ends there), in place.
void cut_line(std::string* line);

// Reads one whole line of in (any length up to LINE_MAX_BYTES; the line feed
// is kept when there is one).  Answers 1 for a line, 0 at end of file, and
// -1 for a line longer than LINE_MAX_BYTES, which is consumed up to its
// line feed and left empty.
int read_line(FILE* in, std::string* line);

// The next candidate of the unique-key step: shorter than 10 characters
// gets "0" appended, else the code of the tenth character grows by 1; from
// 0xFF it wraps to 0, which ends the key after nine characters.  The
// candidates from one key therefore come round again after at most
// KEY_CANDIDATES_MAX steps, which is where the loader gives up.
void next_key_candidate(std::string* key);

// ---- options ------------------------------------------------------------

// What --encoding asks for.  ENCODING_UTF8_OR_LATIN1 is what "auto" decides
// for a source with a byte-order mark or with a line of valid UTF-8 that is
// not plain ASCII: UTF-8, and Latin-1 for a line that is not valid UTF-8.
// A source in one byte a character that is not UTF-8 is ENCODING_CP1252 or
// ENCODING_CP437 by the evidence of its bytes (single_byte_encoding_of).
enum input_encoding {
    ENCODING_AUTO,
    ENCODING_UTF8,
    ENCODING_LATIN1,
    ENCODING_CP437,
    ENCODING_UTF8_OR_LATIN1,
    ENCODING_CP1252
};

// Options come before the positional arguments; "--" ends them.
struct cardlin_options {
    bool help = false;
    bool version = false;
    input_encoding encoding = ENCODING_AUTO;
    bool csv = false;         // RFC 4180 records
    bool dry_run = false;     // read, key and count every line; write nothing
    bool match_name = false;  // a line without namekey updates the card of the same names
    bool strict = false;      // given; every load now exits CARDLIN_NOT_ALL_WRITTEN unless every line was written
    bool quiet = false;       // no progress line and no per-line block for a line not written
    bool exclusive = false;   // the three target files alone for the run, cached
    bool vcard = false;       // --format vcard: the source is vCards (else by its content)
    bool skip_header_row = false;  // with a HEADER file: the source's first line is its own header row
    bool reject = false;
    std::string reject_path;  // --reject: lines not written go there, unchanged
    int first_positional = 1; // index in argv of the first positional argument
};

// Reads the options of argv.  Answers 0, or CARDLIN_USAGE after a
// "cardlin: ..." line on standard error for an option it does not know, a
// missing or wrong value.
int parse_options(int argc, const char* const* argv, cardlin_options* out);

// The delimiter argument's character: its first one, but a tab for the
// two-character "\t" and for "tab" (any letter case), which a shell passes
// more easily than a tab itself.
char delimiter_of(const char* arg);

// "auto", "utf-8", "latin-1", "cp1252", "cp437" (and a few other
// spellings), letter case ignored.
bool parse_encoding(const char* text, input_encoding* out);

// ---- encodings ------------------------------------------------------------

enum line_encoding { LINE_AS_CP437, LINE_AS_UTF8, LINE_AS_LATIN1, LINE_AS_CP1252 };

// The name a summary or message gives an encoding ("UTF-8", "Windows-1252",
// "code page 437", ...).
const char* encoding_label(input_encoding e);

// Evidence for the two single-byte encodings a list that is not UTF-8 is
// likely to be in: a byte above 7Fh next to a letter counts for each
// encoding in which it is a letter; a byte Windows-1252 does not define
// and a line-drawing byte between non-letters count for code page 437.
struct single_byte_evidence {
    long cp437 = 0;
    long cp1252 = 0;
};
void weigh_single_byte(const std::string& bytes, single_byte_evidence* e);
// ENCODING_CP1252 when the evidence is for it, else ENCODING_CP437 (the
// loader's reading before Windows-1252 was known, kept on a tie).
input_encoding single_byte_encoding_of(const single_byte_evidence& e);

// "UTF-16LE" or "UTF-16BE" when the bytes start with that byte-order mark,
// else null.  Such a source is refused: every second byte would be a NUL.
const char* utf16_bom_name(const unsigned char* first, size_t n);

// True when the n bytes are valid UTF-8 (RFC 3629); *non_ascii, when given,
// tells whether they hold anything but ASCII.
bool valid_utf8(const char* text, size_t n, bool* non_ascii);

// Converts in, read as `from`, into code page 437 in *out.  With `plain`
// given, a character without a code page 437 form is written in the plain
// form iconv's transliteration gives it (Ø as O, € as EUR) and counted in
// *plain; one that has none, or bytes that are no character of `from`,
// become one "?" each.  Answers how many were replaced by "?", or -1 when
// the machine has no converter (*out is then unchanged).
int to_cp437(const std::string& in, line_encoding from, std::string* out, int* plain = nullptr);

// How one line of a source in encoding `file` is read; *latin1_fallback is
// set for a line of an ENCODING_UTF8_OR_LATIN1 source that is not UTF-8.
line_encoding line_encoding_for(input_encoding file, const std::string& line, bool* latin1_fallback);

bool starts_with_bom(const std::string& s);

// Stored (code page 437) text as the terminal on standard output shows it:
// in the character set of the user's locale when standard output is a
// terminal, else unchanged.
std::string for_terminal(const std::string& cp437_text);

// What "auto" decides for the rest of in (read ahead, then the position is
// put back): ENCODING_UTF8_OR_LATIN1, ENCODING_CP1252 or ENCODING_CP437
// (ENCODING_CP437 also for a source that is plain ASCII).  ENCODING_AUTO when
// in cannot be read twice (a pipe); the first line that is not ASCII then
// decides.
input_encoding encoding_of_lines(FILE* in);

// ---- input records --------------------------------------------------------

struct input_record {
    std::string raw;           // the physical lines as read, line ends included
    long first_line = 0;       // physical line numbers, the file's first line is 1
    long last_line = 0;
    std::string text;          // decoded, without line ends (--csv: lines joined by a space)
    std::vector<std::string> fields;
    bool too_long = false;     // longer than LINE_MAX_BYTES: no fields, no raw
    bool blank = false;        // nothing but spaces and tabs
    bool unclosed_quote = false;   // a quoted field ran to the end of its line (not --csv)
    bool unclosed_at_end = false;  // --csv: a quoted field ran to the end of the input
    bool cut_inside = false;   // text after a CR or NUL inside the line was dropped (not --csv)
    bool nul_byte = false;     // starts with a NUL byte (--csv: holds one): not loaded
    bool cr_only = false;      // the line is a whole input whose lines end in CR alone
    long cr_lines = 0;         // ...and this many lines it holds
    int replaced = 0;          // characters stored as "?"
    int plain = 0;             // characters stored in a plain form (Ø as O)
    bool latin1 = false;       // read as Latin-1 in a UTF-8 source
    bool no_converter = false; // the conversion was not available
};

struct input_reader {
    FILE* in = nullptr;
    bool csv = false;
    char delim = ',';
    input_encoding decided = ENCODING_CP437;
    long line_no = 0;          // physical lines read so far
    bool at_start = true;      // a byte-order mark is dropped from the first line
    bool saw_non_ascii = false;  // a line read so far held a byte above 7Fh
    bool vcard = false;          // the input is vCards (vcard.cpp), not lines
    bool vcard_header_given = false;  // the first record, the vCard columns, was read
};

// ---- vCard input (vcard.cpp) ----------------------------------------------

// The columns of the records read from vCards, as a header would name them.
const std::vector<std::string>& vcard_header();

// Whether in (read ahead, then put back) starts with a vCard: its first
// line that is not blank is BEGIN:VCARD.  False for a pipe.
bool looks_like_vcard(FILE* in);

// The next card of a vCard input as a record with vcard_header()'s columns
// (its raw text the card as read, first_line its BEGIN line).  Answers 1,
// or 0 at the end of the input.
int read_vcard_record(input_reader* r, input_record* rec);

// Starts reading in; for ENCODING_AUTO the rest of in is looked at first.
void reader_start(input_reader* r, FILE* in, bool csv, char delim, input_encoding encoding);

// The next record of the input.  Answers 1, or 0 at its end.
int read_record(input_reader* r, input_record* rec);

// ---- counts and the summary ----------------------------------------------

enum { LINE_LIST_SHOWN = 10 };

// How many lines, and the numbers of the first LINE_LIST_SHOWN of them.
struct line_list {
    long count = 0;
    std::vector<long> first;
    void add(long line);  // a line already last in the list is not counted twice
};

// "0", "1 (line 5)", "3 (lines 4, 9, 12)"; more than LINE_LIST_SHOWN end in ", ...".
std::string line_list_text(const line_list& l);

struct cut_field {
    std::string name;
    size_t chars = 0;  // the field's length
    line_list lines;
};

struct run_counts {
    bool dry_run = false;
    long lines_read = 0;          // physical lines after the header
    long records = 0;             // --csv: a record may span lines
    long new_cards = 0;
    long updated_by_key = 0;
    long updated_by_name = 0;
    long blank = 0;
    line_list no_key, no_unused_key, write_error, too_long, unclosed_at_end, nul_byte;
    line_list read_error;         // a look-up could not read a target file: nothing written
    long unclosed_last_line = 0;  // --csv: where the field not closed by the end of the input ended
    long cr_only_lines = 0;       // lines of a source whose lines end in CR alone
    line_list taken_back;         // its occurrence or keyword failed: the card was taken back
    line_list side_write_error;   // the card was written, its occurrence or keyword not
    std::vector<cut_field> cut;   // in the order of their first cut
    long replaced_chars = 0;
    line_list replaced_lines, latin1, more_columns, unclosed_quote, cut_inside, look_alike;
    line_list header_again;       // data lines equal to the header, not loaded
    long header_row_skipped = 0;  // --skip-header-row: the source's own header row (line 1)
    long plain_chars = 0;         // characters stored in a plain form (Ø as O)
    line_list plain_lines;
    bool no_converter = false;
    std::string auto_chose;       // --encoding auto on a source that is not ASCII: the encoding it chose
};

void count_cut(run_counts* c, const char* field, size_t chars, long line);
long lines_not_written(const run_counts& c);
long values_cut(const run_counts& c);

// The summary: a line feed (the progress line ends with a carriage
// return), then one line per count.
void print_summary(FILE* out, const run_counts& c);

// The program.  argv[0] is the program name.  Prints on stdout, reads the
// answers to its questions from standard input (end of input answers "N").
// Answers the exit status.
int cardlin_main(int argc, const char* const* argv);

#endif
