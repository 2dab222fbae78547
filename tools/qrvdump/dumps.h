// qrvdump's kinds of output, one source file each.
//
// How the pieces meet: main.cpp parses the command line and calls one of the
// functions below.  Every function except dump_dict_records is declared
// weak, so qrvdump links while the file that defines it is not written yet;
// main tests the function's address and, when it is null, prints
// "qrvdump: --<option> is not built into this qrvdump" and exits 2.  To add
// a kind: define its function (ordinary, strong definition) in its own
// dump_<kind>.cpp in this folder (the CMakeLists globs *.cpp), and append
// its declaration and option here; main.cpp already knows these options:
//
//   (none)          dump_dict_records  dictionary, then records    dump_dict_records.cpp
//   --dict          dump_dict_records  dictionary only
//   --records       dump_dict_records  records only
//   --index N       dump_index         B-tree of index N           dump_index.cpp
//   --note NAME     dump_note          note NAME of a notes file   dump_note.cpp
//   --log           dump_log           transaction log file        dump_log.cpp
//   --daybar        dump_daybar        "DAYBAR.BAR"                dump_daybar.cpp
//
// --from N and --to M bound the record numbers (or entries, for the kinds
// where that makes sense) that are shown, both inclusive.
#ifndef QRV_TOOLS_QRVDUMP_DUMPS_H
#define QRV_TOOLS_QRVDUMP_DUMPS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct dump_request {
    const char* file = nullptr;   // the FILE argument as given (a database file
                                  // is named by its data file; ".d" and ".i"
                                  // are appended by the engine)
    int32_t from = 1;             // first record / entry shown
    int32_t to = -1;              // last one shown; -1: to the end
    int index = -1;               // --index N
    const char* note = nullptr;   // --note NAME
    bool dict = true;             // dump_dict_records: print the dictionary
    bool records = true;          // dump_dict_records: print the records
    FILE* out = stdout;           // where the text goes; errors go to stderr
    // The record dumps (dump_dict_records):
    enum output_format { TEXT, CSV, JSON, JSONL, ICS, VCARD } format = TEXT;  // --format
    int32_t from_day = 0;         // --format ics: --from as a date (day number); 0 none
    int32_t to_day = 0;           // --format ics: --to as a date
    bool vcard3 = false;          // --format vcard: vCard 3.0 instead of 4.0
    bool raw = false;             // --raw: text bytes as \xNN, not decoded
    std::vector<std::string> fields;                            // --fields: these, in this order
    std::vector<std::pair<std::string, std::string>> where;     // --where FIELD=VALUE, all must hold
};

// Exit statuses of every kind of dump.
enum { DUMP_OK = 0, DUMP_DAMAGED = 1, DUMP_USAGE = 2, DUMP_MISSING = 3 };

// Whether path names a file (of any kind); the dumps use it to say that a
// file is missing rather than unreadable.
bool dump_file_exists(const std::string& path);
// Whether path is a directory, and the path of file name in directory dir.
bool dump_is_directory(const std::string& path);
std::string dump_in_directory(const std::string& dir, const char* name);

// --dir DIR: one summary line for each database file (NAME.d with NAME)
// of dir: organisation, record length, active records, indexes, index
// file.  Answers the worst status of them (dump_dir.cpp).
int dump_dir(const char* dir);

// Each answers qrvdump's exit status: 0 done, 1 the file could not be read
// or is damaged, 3 it does not exist (a one-line "qrvdump: ..." message is
// on stderr); 2 for a --fields or --where name the file does not have.
int dump_dict_records(const dump_request& rq);
int dump_index(const dump_request& rq) __attribute__((weak));
int dump_note(const dump_request& rq) __attribute__((weak));
int dump_log(const dump_request& rq) __attribute__((weak));
int dump_daybar(const dump_request& rq) __attribute__((weak));
// --format ics: the appointments of an occurrence file as iCalendar
// (dump_ics.cpp); --format vcard: the cards of a directory file as vCards
// (dump_vcard.cpp).
int dump_ics(const dump_request& rq) __attribute__((weak));
int dump_vcard(const dump_request& rq) __attribute__((weak));

// Shared text forms (dump_format.cpp).  Both write at most 16 bytes with the
// NUL and answer out.
//   day number: 36525 = 1 January 1900 -> "1900-01-01"; 0 -> "-"; a number
//     outside 1 January 1800 .. 31 December 2199 -> "day 12345678"
//   time value: seconds since midnight + 1; 1 -> "00:00:00"; 0 -> "-";
//     above 86400 or negative -> "t 86401"
char* dump_format_date(int32_t day, char* out);
// Year, month and day of a day number (false outside 1800..2199), and the
// day number of a date (0 for one that is no day or outside those years).
bool dump_civil_from_day(int32_t day, int* y, int* m, int* d);
int32_t dump_day_from_civil(int y, int m, int d);
char* dump_format_time(int32_t value, char* out);

#endif
