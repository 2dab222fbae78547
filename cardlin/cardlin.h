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

// Exit statuses.
enum {
    CARDLIN_OK = 0,
    CARDLIN_USAGE = 1,
    CARDLIN_TARGET = 2,   // a target file or directry.QRV cannot be opened
    CARDLIN_HEADER = 3,   // the header file cannot be opened
    CARDLIN_SOURCE = 4,   // the source cannot be opened
    CARDLIN_REFUSED = 9   // "N" (or end of input) at a question
};

// Record buffer lengths of the three files (their ".QRV" layouts).
enum {
    CARD_BYTES = 280,
    OCC_BYTES = 94,
    KW_BYTES = 30,
    OCC_SCRATCH_BYTES = 100
};

// Directory card offsets.
enum {
    CARD_NAMEKEY = 0, CARD_FULLNAME = 11, CARD_COMPANYKEY = 37, CARD_COMPANYNAME = 48,
    CARD_CATEGORY = 74, CARD_ADDRESS1 = 90, CARD_ADDRESS2 = 116, CARD_CITY = 142,
    CARD_STATE = 163, CARD_ZIP = 179, CARD_BUSINESSPHONE = 190, CARD_BUSINESSEXT = 206,
    CARD_HOMEPHONE = 211, CARD_FLAG = 227, CARD_TITLE = 228, CARD_DEPARTMENT = 254
};

// Occurrence offsets.
enum {
    OCC_BAR = 0, OCC_PRIVATE = 1, OCC_DATE = 2, OCC_SERIAL = 6, OCC_TICKET = 10, OCC_END = 12,
    OCC_TEXT = 16, OCC_NAMEKEY = 47, OCC_TYPE = 58, OCC_W62 = 62, OCC_B64 = 64, OCC_B65 = 65,
    OCC_B67 = 67, OCC_CATEGORY = 68, OCC_BARCHAR = 84, OCC_TAIL = 85
};

// Keyword offsets.
enum { KW_CATEGORY = 0, KW_DATE = 16, KW_SERIAL = 20, KW_TICKET = 24, KW_TYPE = 26 };

// Table sizes of the header and the directory's fields.
enum {
    DIRFIELDS_MAX = 33,       // names from directry.QRV (at most 31) + lastname, firstname
    DIRFIELDS_FROM_LIST = 31,
    HDR_MATCH_COLUMNS = 33,   // header columns that can match a field / be reported
    LINE_MAX_BYTES = 1 << 20,   // longer lines are skipped with a message
    KEY_CANDIDATES_MAX = 10 + 256 + 1
};

// The capital used in keys, on code page 437: a-z and the accented small
// and capital letters become plain capitals; everything else is unchanged.
unsigned char key_upper(unsigned char c);

// Splits one line (without its line end) into fields by the loader's rules:
// quoted fields run to a quote followed by the delimiter or the line end,
// other fields to the next delimiter; a delimiter at the very end of an
// unquoted field adds no empty field.  Clears out first; answers the count
// (at least 1: an empty line is one empty field).
int split_fields(const char* line, size_t len, char delim, std::vector<std::string>* out);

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

// The program.  argv[0] is the program name.  Prints on stdout, reads the
// answers to its questions from standard input (end of input answers "N").
// Answers the exit status.
int cardlin_main(int argc, const char* const* argv);

#endif
