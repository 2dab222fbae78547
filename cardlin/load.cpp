// The loader: start-up (command line, the three opens, the directory's field
// names, header, column map, reports and questions) and the per-line work
// (keys, the card, its occurrence and its keyword).
//
// Record layouts: every offset comes from common/record_layouts.h through
// cardlin/cardlin.h; texts are NUL-terminated and NUL-filled, numbers
// little-endian.  What a new card's occurrence holds is set in
// new_occurrence_fields.
//
// Departures from the loader this replaces, each for a fault it had:
//   - header and data lines are read whole (up to LINE_MAX_BYTES), so a long
//     line is never split into a second record;
//   - a UTF-8 byte-order mark before the header's first column is dropped;
//   - failed occurrence and keyword writes are reported with the card's name
//     key, and what the line wrote before them is taken back (a line is
//     loaded whole or not at all); the keywords of a stored occurrence are
//     brought in step with its new category before the occurrence is
//     rewritten, the new keyword written before the old one is removed, so
//     a full disk never leaves an occurrence without its keyword;
//   - a target file that a failed change may have left damaged is named
//     with the command that repairs it, and the load stops (exit 7);
//   - the unique-key step gives up (and reports the line) once its
//     candidates come round again, instead of trying them forever;
//   - a ticket search that finds no free ticket writes no occurrence;
//   - the three files are closed at the end, so nothing is left unwritten;
//   - a target whose field list gives a record longer than these buffers is
//     refused (exit 2), instead of having the engine copy past their ends;
//   - the input is decoded into code page 437 (--encoding), a blank line is
//     skipped without a report, and a source whose lines end in CR alone is
//     not taken for one line: it is reported and nothing of it is loaded
//     (exit 5);
//   - values cut to their field, extra columns, quotes left open and
//     characters without a code page 437 form are counted, and every run
//     that loads ends with a summary of its counts.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "cardlin/cardlin.h"
#include "common/le.h"
#include "engine/torva.h"
#include "layer/layer.h"
#include "platform/host_console.h"
#include "platform/os2.h"
#include "qrv_version.h"

namespace {

struct loader {
    std::string target;            // path rule applied
    const char* target_arg = "";   // as typed
    char delim = ',';
    std::string default_category;
    bool has_default_category = false;
    bool reports = true;
    bool questions = true;

    std::vector<std::string> dirfields;
    int lastname_slot = -1;
    int firstname_slot = -1;
    std::vector<std::string> hdrcols;
    int colmap[DIRFIELDS_MAX];
    std::vector<std::string> linevals;

    cardlin_options opt;
    run_counts counts;
    long line_no = 0;              // first physical line of the current record
    // Cards of the directory as the run found it, by full name and company
    // name (see name_match_key), in name-key order, less those a line of
    // this run has written.
    std::map<std::string, std::vector<std::string>> cards_by_names;
    // --dry-run: the company key of each card the run would have written, by
    // name key, so that later lines find them as a load would.
    std::map<std::string, std::string> would_write;
    // --exclusive: per base name key, how many of its candidates (the key,
    // then next_key_candidate's steps) are known to be cards. No other
    // program can write the directory, and a load never deletes a card, so
    // what a look-up or a write of this run found stays true; the memo only
    // spares the look-ups of candidates that are taken. At most
    // KEY_MEMO_BASES bases (forgetting is always safe).
    std::unordered_map<std::string, int> taken_candidates;
    bool memo_keys = false;
    // Directory field slots of the names this file asks for, found once
    // (the names are this file's own literals, compared by address first).
    struct slot_memo {
        const char* name;
        int slot;
    };
    slot_memo slots[32];
    int nslots = 0;
    bool side_write_failed = false;  // an occurrence or keyword write of this line failed
    FILE* reject = nullptr;
    bool reject_failed = false;
    // Target files (directry, occur, keyword) a failed change was left half
    // done in; the load stops at the first.
    bool damaged[3] = {false, false, false};
    bool stopped = false;
    bool connection_lost = false;   // a handle no longer reached its server
    const char* refused = nullptr;  // the target whose open was refused (99)
    // The status of the first look-up that could not be made (a block of a
    // target file that could not be read): the line it was for is not
    // written, and the load stops.  0: none.
    int16_t read_failed = 0;

    recfile dir_rf, occ_rf, kw_rf;
    unsigned char card[CARD_BYTES];
    unsigned char stored_card[CARD_BYTES];  // the card as find_card found it
    unsigned char occ[OCC_BYTES];
    unsigned char kw[KW_BYTES];
    unsigned char scratch[OCC_SCRATCH_BYTES];
    int32_t run_counter = 0;
};

// The status of a look-up ("f", "p", "r"), as whether it found a record.  A
// look-up that could not read the file (1018) has found nothing, but that is
// not "no such record": it is kept in L.read_failed, so that the line is not
// written over a card, ticket or keyword that may well be there.  (A lock
// held past the limit, 1044, stays a miss: the write that follows waits for
// the same lock and fails with 1028.)
bool found(loader& L, int16_t st) {
    if (st == DE_SHORTIO && L.read_failed == 0) L.read_failed = st;
    return st == 0;
}

// A text field of n characters: value cut to n, the rest NUL up to n + 1.
void store_text(unsigned char* field, const std::string& value, size_t n) {
    size_t k = value.size() < n ? value.size() : n;
    std::memcpy(field, value.data(), k);
    std::memset(field + k, 0, n + 1 - k);
}
std::string text_of(const unsigned char* field, size_t n) {
    size_t k = 0;
    while (k < n && field[k] != 0) k++;
    return std::string(reinterpret_cast<const char*>(field), k);
}

void flush_out() { std::fflush(stdout); }

// ---- start-up ---------------------------------------------------------------

// One character of standard input, or -1 at its end (or when there is none).
int read_answer_char() {
    unsigned char c = 0;
    uint32_t got = 0;
    if (DosRead(0, &c, 1, &got) != NO_ERROR || got != 1) return -1;
    return c;
}

// "Is this OK?"; answers true to go on.  End of input counts as "N".
bool ask() {
    std::printf("Is this OK? (Y/N)\n");
    for (;;) {
        flush_out();
        if (qrv_stop_signal() != 0) return false;
        int c = read_answer_char();
        if (c < 0 || c == 'N' || c == 'n') return false;
        if (c == 'Y' || c == 'y') return true;
        if (c == '\n') continue;
        std::printf("Is this OK? (Y/N)\n");
    }
}

struct target_file {
    recfile* rf;
    const char* name;
    const char* what;
    int32_t buffer_bytes;
};

void target_files(loader& L, target_file out[3]) {
    out[0] = {&L.dir_rf, "directry", "Directory", CARD_BYTES};
    out[1] = {&L.occ_rf, "occur", "Occurence", OCC_BYTES};
    out[2] = {&L.kw_rf, "keyword", "Keyword", KW_BYTES};
}

int open_targets(loader& L) {
    target_file files[3];
    target_files(L, files);
    L.dir_rf.buffer = L.card;
    L.occ_rf.buffer = L.occ;
    L.kw_rf.buffer = L.kw;
    for (auto& f : files) {
        f.rf->name = f.name;
        f.rf->dir = L.target.c_str();
        f.rf->mode = "u";
        f.rf->index = 0;
        // --exclusive: registered alone, no other program can open the file
        // until the run ends, so the handle may cache it.
        const bool alone = L.opt.exclusive && !L.opt.dry_run;
        int16_t st = reccmd('o', f.rf, alone ? 1 : 0);
        if (st != 0) {
            std::printf("Target %s open error:%d  (%s)\n", f.what, st, L.target.c_str());
            if (st == STATUS_IN_USE) L.refused = f.name;
            return CARDLIN_TARGET;
        }
        if (alone && dprivate(f.rf->db, 0) != 0) derror();  // stays uncached
    }
    // A keyword refers to its occurrence, an occurrence to its card: cached,
    // each reaches the disk only after the one it refers to, so a write-back
    // that fails (or a load that is killed) never leaves one without the
    // other, and loading the source again with --match-name finishes every
    // line.  (A handle left uncached writes at once, which keeps the order
    // too.)
    if (L.opt.exclusive && !L.opt.dry_run) {
        if (dprivate_after(L.occ_rf.db, L.dir_rf.db) != 0) derror();
        if (dprivate_after(L.kw_rf.db, L.occ_rf.db) != 0) derror();
    }
    return 0;
}

// Reads at most REC_FIELD_LIST_MAX_BYTES of a field list file, as the
// layer's open does.  Answers the operating system's error of the open or
// of the read (*got 0 then), or NO_ERROR.
uint16_t read_field_list_file(const std::string& path, char* bytes, uint32_t* got) {
    *got = 0;
    HFILE fd = 0;
    uint16_t action = 0;
    uint16_t rc = DosOpen(path.c_str(), &fd, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                          OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0);
    if (rc != NO_ERROR) return rc;
    rc = DosRead(fd, bytes, REC_FIELD_LIST_MAX_BYTES, got);
    if (rc != NO_ERROR) *got = 0;
    DosClose(fd);
    return rc;
}

// The record buffers have fixed lengths, but the engine copies as many
// bytes as the target's field list (or, without one, its dictionary) says.
// Applying the layer's own list once more answers that length; a target
// whose record would run past a buffer is refused before anything is read
// into it.
int check_record_lengths(loader& L) {
    target_file files[3];
    target_files(L, files);
    for (const target_file& f : files) {
        char bytes[REC_FIELD_LIST_MAX_BYTES];
        uint32_t got = 0;
        uint16_t rc = read_field_list_file(L.target + f.name + ".QRV", bytes, &got);
        if (rc == ERROR_READ_FAULT) {
            std::printf("Target %s field list read error:%d  (%s)\n", f.what, rc, L.target.c_str());
            return CARDLIN_TARGET;
        }
        char storage[REC_FIELD_LIST_MAX_BYTES + 1];
        const char* names[REC_FIELD_LIST_MAX_NAMES + 1];
        rec_split_field_list(bytes, got, storage, names, REC_FIELD_LIST_MAX_NAMES);
        int32_t n = dblist(names, f.rf->db);
        if (n < 0 || n > f.buffer_bytes) {
            std::printf("Target %s record layout error:%d  (%s)\n", f.what, static_cast<int>(n), L.target.c_str());
            return CARDLIN_TARGET;
        }
    }
    return 0;
}

// Opens a text file for reading.  A directory opens on the host but every
// read of it fails; it is refused here like a missing file, so that it is not
// taken for an empty list.
// A UTF-16 file (a spreadsheet's "Unicode text") is refused the same way,
// with its encoding named: read a byte at a time it would load nothing.
FILE* open_text(const char* path) {
    FILE* f = qrv_fopen(path, "r");
    if (f == nullptr) return nullptr;
    unsigned char first[2] = {};
    size_t got = std::fread(first, 1, sizeof first, f);
    if (got == 0 && std::ferror(f)) {
        if (errno != EISDIR) std::printf("Read error on %s: %s\n", path, std::strerror(errno));
        std::fclose(f);
        return nullptr;
    }
    if (const char* utf16 = utf16_bom_name(first, got)) {
        std::fclose(f);
        flush_out();
        std::fprintf(stderr,
                     "cardlin: %s is %s text, which CARDLIN does not read: save it as CSV or text in UTF-8 "
                     "(or convert it: iconv -f UTF-16 -t UTF-8)\n",
                     path, utf16);
        return nullptr;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        // A source that cannot be read twice (a pipe): give the bytes back.
        for (size_t i = got; i > 0; i--) std::ungetc(first[i - 1], f);
    }
    return f;
}

int read_dirfields(loader& L) {
    char bytes[REC_FIELD_LIST_MAX_BYTES];
    uint32_t got = 0;
    uint16_t rc = read_field_list_file(L.target + "directry.QRV", bytes, &got);
    if (rc != NO_ERROR) {
        std::printf("Target DIRECTORY.QRV %s error:%d  (%s)\n", rc == ERROR_READ_FAULT ? "read" : "open", rc,
                    L.target.c_str());
        return CARDLIN_TARGET;
    }
    char storage[REC_FIELD_LIST_MAX_BYTES + 1];
    const char* names[DIRFIELDS_FROM_LIST + 1];
    int n = rec_split_field_list(bytes, got, storage, names, DIRFIELDS_FROM_LIST);
    L.dirfields.clear();
    for (int i = 0; i < n; i++) L.dirfields.emplace_back(names[i]);
    L.lastname_slot = static_cast<int>(L.dirfields.size());
    L.dirfields.emplace_back("lastname");
    L.firstname_slot = static_cast<int>(L.dirfields.size());
    L.dirfields.emplace_back("firstname");
    return 0;
}

int column_of(const loader& L, int slot) {
    return slot >= 0 && slot < DIRFIELDS_MAX ? L.colmap[slot] : -1;
}

void fill_colmap(loader& L) {
    for (int& c : L.colmap) c = -1;
    int ncols = static_cast<int>(L.hdrcols.size());
    if (ncols > HDR_MATCH_COLUMNS) ncols = HDR_MATCH_COLUMNS;
    for (size_t s = 0; s < L.dirfields.size() && s < DIRFIELDS_MAX; s++)
        for (int c = 0; c < ncols; c++)
            if (strcasecmp(L.dirfields[s].c_str(), L.hdrcols[c].c_str()) == 0) {
                L.colmap[s] = c;
                break;
            }
}

// Which column names the header may use: the target's own fields, then
// lastname and firstname.
void print_accepted_names(const loader& L) {
    std::string names;
    for (size_t s = 0; s < L.dirfields.size() && s < DIRFIELDS_MAX; s++)
        names += (s ? ", " : "") + L.dirfields[s];
    std::printf("The header may name these fields (letter case does not matter):\n     %s\n", names.c_str());
}

bool report_and_ask(loader& L) {
    std::printf("The following fields were in the header but not used (check spelling):\n");
    int left = 0;
    int ncols = static_cast<int>(L.hdrcols.size());
    if (ncols > HDR_MATCH_COLUMNS) ncols = HDR_MATCH_COLUMNS;
    for (int c = 0; c < ncols; c++) {
        bool used = false;
        for (int s = 0; s < DIRFIELDS_MAX; s++)
            if (L.colmap[s] == c) used = true;
        if (!used) {
            std::printf("     %s\n", L.hdrcols[c].c_str());
            left++;
        }
    }
    if (left == 0) std::printf("     All fields used\n");
    if (left > 0 && L.questions && !ask()) {
        print_accepted_names(L);
        return false;
    }

    std::printf("The following Quorven fields were not specified:\n");
    int missing = 0;
    for (size_t s = 0; s < L.dirfields.size() && s < DIRFIELDS_MAX; s++)
        if (L.colmap[s] == -1) {
            std::printf("     %s\n", L.dirfields[s].c_str());
            missing++;
        }
    if (missing == 0) std::printf("     All fields specified\n");
    if (missing > 0 && L.questions && !ask()) {
        print_accepted_names(L);
        return false;
    }
    // Without questions the two reports stay as they are, one after the
    // other; the names that would have matched follow them.
    if (left > 0 && !L.questions) print_accepted_names(L);
    return true;
}

// ---- per line ---------------------------------------------------------------

// The value of a column of the current line; empty beyond its last field.
const std::string& column_value(const loader& L, int col) {
    static const std::string empty;
    if (col < 0 || static_cast<size_t>(col) >= L.linevals.size()) return empty;
    return L.linevals[static_cast<size_t>(col)];
}

int find_slot(const loader& L, const char* name) {
    for (size_t s = 0; s < L.dirfields.size() && s < DIRFIELDS_MAX; s++)
        if (L.dirfields[s] == name) return static_cast<int>(s);
    return -1;
}

// The slot of a field name; every line asks for the same twenty or so.
int slot_of(const loader& L, const char* name) {
    loader& memo = const_cast<loader&>(L);
    for (int i = 0; i < memo.nslots; i++)
        if (memo.slots[i].name == name) return memo.slots[i].slot;
    int slot = find_slot(L, name);
    if (memo.nslots < static_cast<int>(sizeof memo.slots / sizeof memo.slots[0]))
        memo.slots[memo.nslots++] = {name, slot};
    return slot;
}

// get_field: the line's value of a directory field, cut to n characters.
std::string get_field(const loader& L, const char* name, size_t n) {
    std::string v = column_value(L, column_of(L, slot_of(L, name)));
    if (v.size() > n) v.resize(n);
    return v;
}

std::string upper_key(const std::string& s) {
    std::string k = s;
    for (char& c : k) c = static_cast<char>(key_upper(static_cast<unsigned char>(c)));
    return k;
}

void report_write_failure(loader& L, const char* what, int16_t status, const std::string& namekey) {
    std::printf("%s write error: %d  (%s) \n", what, status, namekey.c_str());
    L.side_write_failed = true;
}

// Sets the occurrence recfile's index and selects it.
int16_t select_index(recfile* rf, int16_t k) {
    rf->index = k;
    return reccmd('s', rf, 0);
}

// A ticket that no occurrence with this date and serial holds yet, -1 when
// every one is taken, or -2 when no ticket could be had from the lock file
// (*why then holds the status of "t").
int unique_ticket(loader& L, int16_t* why) {
    void* saved_buffer = L.occ_rf.buffer;
    int16_t saved_index = L.occ_rf.index;
    std::memset(L.scratch, 0, sizeof L.scratch);
    L.occ_rf.buffer = L.scratch;
    select_index(&L.occ_rf, 0);
    std::memcpy(L.scratch + OCC_DATE, L.occ + OCC_DATE, 4);
    std::memcpy(L.scratch + OCC_SERIAL, L.occ + OCC_SERIAL, 4);
    int free_ticket = -1;
    for (int tries = 0; tries < 32000; tries++) {
        int16_t t = reccmd('t', &L.occ_rf, 0);
        if (rec_status != 0) {
            *why = rec_status;
            free_ticket = -2;
            break;
        }
        le_put16(L.scratch + OCC_TICKET, t);
        if (!found(L, reccmd('f', &L.occ_rf, 0))) {
            if (L.read_failed == 0) free_ticket = t;
            break;
        }
    }
    L.occ_rf.buffer = saved_buffer;
    L.occ_rf.index = saved_index;
    return free_ticket;
}

bool same_occ_key(const unsigned char* kw, const unsigned char* occ) {
    return std::memcmp(kw + KW_DATE, occ + OCC_DATE, 4) == 0 &&
           std::memcmp(kw + KW_SERIAL, occ + OCC_SERIAL, 4) == 0 &&
           std::memcmp(kw + KW_TICKET, occ + OCC_TICKET, 2) == 0;
}

void new_occurrence_fields(loader& L, const std::string& fullname, const std::string& namekey,
                           const std::string& category) {
    std::memset(L.occ, 0, sizeof L.occ);
    L.occ[OCC_BAR] = 0;
    L.occ[OCC_PRIVATE] = L.card[CARD_FLAG];
    le_put32(L.occ + OCC_DATE, 0);
    le_put32(L.occ + OCC_SERIAL, L.run_counter++);
    le_put32(L.occ + OCC_END, 0);
    store_text(L.occ + OCC_TEXT, fullname, 30);
    store_text(L.occ + OCC_NAMEKEY, namekey, 10);
    std::memcpy(L.occ + OCC_TYPE, "Q ", 3);
    le_put16(L.occ + OCC_W62, -1);
    L.occ[OCC_B64] = 0;
    L.occ[OCC_B65] = 0;
    L.occ[OCC_B67] = ' ';
    store_text(L.occ + OCC_CATEGORY, category, 15);
    L.occ[OCC_BARCHAR] = ' ';
}

// What a line has written so far, so that a failure part-way takes it
// back and the line is loaded whole or not at all.
struct line_writes {
    enum step { NONE, INSERTED, UPDATED };
    step card = NONE;
    step occ = NONE;
    unsigned char old_occ[OCC_BYTES] = {};
    bool kw_written = false;        // the keyword of the new category
    unsigned char new_kw[KW_BYTES] = {};
    bool old_kw_removed = false;    // the keyword of the old category
    unsigned char old_kw[KW_BYTES] = {};
};

// Writes the keyword record of the occurrence in occ.  0, or the failed
// write's status (reported).
int16_t keyword_step(loader& L, const std::string& category, const std::string& namekey, line_writes* w) {
    std::memset(L.kw, 0, sizeof L.kw);
    store_text(L.kw + KW_CATEGORY, category, 15);
    std::memcpy(L.kw + KW_TYPE, L.occ + OCC_TYPE, 2);
    L.kw[KW_TYPE + 2] = 0;
    std::memcpy(L.kw + KW_DATE, L.occ + OCC_DATE, 4);
    std::memcpy(L.kw + KW_SERIAL, L.occ + OCC_SERIAL, 4);
    std::memcpy(L.kw + KW_TICKET, L.occ + OCC_TICKET, 2);
    int16_t st = reccmd('w', &L.kw_rf, 0);
    if (st != 0) {
        report_write_failure(L, "Keyword", st, namekey);
        return st;
    }
    w->kw_written = true;
    std::memcpy(w->new_kw, L.kw, sizeof L.kw);
    return 0;
}

// The categories of the keyword records of the occurrence in occ.
std::vector<std::string> keyword_categories(loader& L) {
    std::vector<std::string> out;
    std::memset(L.kw, 0, sizeof L.kw);
    std::memcpy(L.kw + KW_DATE, L.occ + OCC_DATE, 4);
    std::memcpy(L.kw + KW_SERIAL, L.occ + OCC_SERIAL, 4);
    std::memcpy(L.kw + KW_TICKET, L.occ + OCC_TICKET, 2);
    select_index(&L.kw_rf, 1);
    for (int16_t st = reccmd('p', &L.kw_rf, 0); found(L, st) && same_occ_key(L.kw, L.occ);
         st = reccmd('r', &L.kw_rf, 0))
        out.push_back(text_of(L.kw + KW_CATEGORY, 15));
    select_index(&L.kw_rf, 0);
    return out;
}

// Removes the keyword record of the old category of the occurrence in occ,
// keeping its bytes in *w for a take-back.  Answers 0, or the failed
// delete's status (reported).
int16_t remove_keyword(loader& L, const std::string& old_category, const std::string& namekey, line_writes* w) {
    std::memset(L.kw, 0, sizeof L.kw);
    std::memcpy(L.kw + KW_DATE, L.occ + OCC_DATE, 4);
    std::memcpy(L.kw + KW_SERIAL, L.occ + OCC_SERIAL, 4);
    std::memcpy(L.kw + KW_TICKET, L.occ + OCC_TICKET, 2);
    select_index(&L.kw_rf, 1);
    int16_t st = reccmd('p', &L.kw_rf, 0);
    while (found(L, st) && same_occ_key(L.kw, L.occ)) {
        if (text_of(L.kw + KW_CATEGORY, 15) == old_category) {
            std::memcpy(w->old_kw, L.kw, sizeof L.kw);
            int16_t d = reccmd('d', &L.kw_rf, 0);
            if (d != 0) report_write_failure(L, "Keyword delete", d, namekey);
            else w->old_kw_removed = true;
            select_index(&L.kw_rf, 0);
            return d;
        }
        st = reccmd('r', &L.kw_rf, 0);
    }
    select_index(&L.kw_rf, 0);
    return 0;
}

// Brings the keywords of a stored occurrence in step with a new category,
// before the occurrence itself is rewritten: the new category's keyword is
// written when it is not there (the write may need room on the disk), then
// the old category's is removed (which needs none).  The occurrence's
// stored category stays the old one until all of that is done, so a load
// cut short part-way is finished by the next load of the same line.  Other
// keywords of the occurrence are the user's and stay.  true, or false
// after a failed write (reported).
bool settle_keywords(loader& L, const std::string& old_category, const std::string& category,
                     const std::string& namekey, line_writes* w) {
    const std::vector<std::string> there = keyword_categories(L);
    if (L.read_failed != 0) return false;
    auto has = [&](const std::string& c) { return std::find(there.begin(), there.end(), c) != there.end(); };
    if (!category.empty() && !has(category) && keyword_step(L, category, namekey, w) != 0) return false;
    if (old_category != category && has(old_category) && remove_keyword(L, old_category, namekey, w) != 0)
        return false;
    return L.read_failed == 0;
}

// The card's occurrence record and keyword, after the card.  A changed
// category's new keyword is written before the old one is removed: the
// write may need room on the disk, the delete does not.  true when all
// went in; false after a failed write (reported), with *w telling what to
// take back.
bool occurrence_and_keyword(loader& L, bool exists, const std::string& namekey, const std::string& fullname,
                            const std::string& category, line_writes* w) {
    if (exists) {
        select_index(&L.occ_rf, 2);
        store_text(L.occ + OCC_NAMEKEY, namekey, 10);
        int16_t st = reccmd('p', &L.occ_rf, 0);
        while (found(L, st) && text_of(L.occ + OCC_NAMEKEY, 10) == namekey) {
            if (std::memcmp(L.occ + OCC_TYPE, "Q ", 3) == 0) {
                select_index(&L.occ_rf, 0);
                std::memcpy(w->old_occ, L.occ, sizeof L.occ);
                const std::string old_category = text_of(L.occ + OCC_CATEGORY, 15);
                if (!settle_keywords(L, old_category, category, namekey, w)) return false;
                store_text(L.occ + OCC_TEXT, fullname, 30);
                store_text(L.occ + OCC_CATEGORY, category, 15);
                int16_t u = reccmd('u', &L.occ_rf, 0);
                if (u != 0) {
                    report_write_failure(L, "Occurrence", u, namekey);
                    return false;
                }
                w->occ = line_writes::UPDATED;
                return true;
            }
            st = reccmd('r', &L.occ_rf, 0);
        }
        select_index(&L.occ_rf, 0);
        if (L.read_failed != 0) return false;
    }
    new_occurrence_fields(L, fullname, namekey, category);
    int16_t why = 0;
    int ticket = unique_ticket(L, &why);
    if (L.read_failed != 0) return false;
    if (ticket == -2) {
        std::printf("Occurrence write error: no ticket from QUORVEN.LOK: %d  (%s) \n", why, namekey.c_str());
        L.side_write_failed = true;
        return false;
    }
    if (ticket < 0) {
        std::printf("Occurrence write error: no free ticket  (%s) \n", namekey.c_str());
        L.side_write_failed = true;
        return false;
    }
    le_put16(L.occ + OCC_TICKET, ticket);
    int16_t st = reccmd('w', &L.occ_rf, 0);
    if (st != 0) {
        report_write_failure(L, "Occurrence", st, namekey);
        return false;
    }
    w->occ = line_writes::INSERTED;
    return category.empty() || keyword_step(L, category, namekey, w) == 0;
}

// Takes back what a line wrote, keywords first: the old category's keyword
// is written again and the new category's deleted, then the occurrence gets
// its old bytes (or is deleted when new), then the card its stored bytes
// (or is deleted when new).  The keywords go first so that a take-back cut
// short never leaves a keyword whose occurrence is gone.  true when all of
// it went back; a step that fails is reported and the rest is still tried.
bool take_back(loader& L, const line_writes& w, const std::string& namekey) {
    bool back = true;
    auto failed = [&](const char* what, int16_t st) {
        std::printf("%s could not be taken back: %d  (%s) \n", what, st, namekey.c_str());
        back = false;
    };
    if (w.old_kw_removed) {
        std::memcpy(L.kw, w.old_kw, sizeof L.kw);
        int16_t st = reccmd('w', &L.kw_rf, 0);
        if (st != 0) failed("Keyword", st);
    }
    if (w.kw_written) {
        std::memcpy(L.kw, w.new_kw, sizeof L.kw);
        select_index(&L.kw_rf, 0);
        int16_t st = reccmd('f', &L.kw_rf, 0);
        if (st == 0) st = reccmd('d', &L.kw_rf, 0);
        if (st != 0) failed("Keyword", st);
    }
    if (w.occ == line_writes::UPDATED) {
        std::memcpy(L.occ, w.old_occ, sizeof L.occ);
        int16_t st = reccmd('u', &L.occ_rf, 0);
        if (st != 0) failed("Occurrence", st);
    } else if (w.occ == line_writes::INSERTED) {
        int16_t st = reccmd('d', &L.occ_rf, 0);
        if (st != 0) failed("Occurrence", st);
    }
    if (w.card == line_writes::UPDATED) {
        std::memcpy(L.card, L.stored_card, sizeof L.card);
        int16_t st = reccmd('u', &L.dir_rf, 0);
        if (st != 0) failed("Card", st);
    } else if (w.card == line_writes::INSERTED) {
        int16_t st = reccmd('d', &L.dir_rf, 0);
        if (st != 0) failed("Card", st);
    }
    return back;
}

// Looks the card with this key up; true when one exists (it is then in
// card).  A dry run also finds the cards it would have written.
bool find_card(loader& L, const std::string& key) {
    if (L.opt.dry_run) {
        auto it = L.would_write.find(key);
        if (it != L.would_write.end()) {
            std::memset(L.card, 0, sizeof L.card);
            store_text(L.card + CARD_NAMEKEY, key, 10);
            store_text(L.card + CARD_COMPANYKEY, it->second, 10);
            return true;
        }
    }
    store_text(L.card + CARD_NAMEKEY, key, 10);
    if (!found(L, reccmd('f', &L.dir_rf, 0))) return false;
    std::memcpy(L.stored_card, L.card, sizeof L.card);
    return true;
}

void no_key_report(const loader& L) {
    if (L.opt.quiet) return;
    std::printf("Unable to determine Order Key \n");
    for (size_t s = 0; s < L.dirfields.size() && s < DIRFIELDS_MAX; s++)
        std::printf("%s : %s \n", L.dirfields[s].c_str(), column_value(L, L.colmap[s]).c_str());
    std::printf("**** RECORD NOT WRITTEN TO QUORVEN  ****\n");
}

// The line's value of a field, whole.
const std::string& value_of(const loader& L, const char* name) {
    return column_value(L, column_of(L, slot_of(L, name)));
}

// The line's value of a field as it is stored: cut to n characters, the cut
// counted for the summary.
std::string stored_field(loader& L, const char* name, size_t n) {
    std::string v = value_of(L, name);
    if (v.size() > n) {
        count_cut(&L.counts, name, n, L.line_no);
        v.resize(n);
    }
    return v;
}

// The card's full name: the fullname column, else first and last name;
// *cut tells whether it was cut to 25 characters on the way.
std::string line_fullname(const loader& L, bool* cut) {
    *cut = false;
    const std::string& full = value_of(L, "fullname");
    if (!full.empty()) {
        *cut = full.size() > 25;
        return full.substr(0, 25);
    }
    const std::string& first = value_of(L, "firstname");
    const std::string& last = value_of(L, "lastname");
    *cut = first.size() > 25 || last.size() > 25;
    std::string name = first.substr(0, 25);
    if (!name.empty()) name += ' ';
    name += last.substr(0, 25);
    if (name.size() > 25) {
        name.resize(25);
        *cut = true;
    }
    return name;
}

std::string without_trailing_spaces(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Full name and company name in key capitals: two cards with equal texts
// here are taken for the same person.
std::string name_match_key(const std::string& fullname, const std::string& companyname) {
    return without_trailing_spaces(upper_key(fullname)) + '\n' + without_trailing_spaces(upper_key(companyname));
}

// Every card of the directory by its names (one pass over index 0).
void index_cards_by_names(loader& L) {
    L.cards_by_names.clear();
    std::memset(L.card, 0, sizeof L.card);
    select_index(&L.dir_rf, 0);
    for (int16_t st = reccmd('p', &L.dir_rf, 0); found(L, st); st = reccmd('r', &L.dir_rf, 0))
        L.cards_by_names[name_match_key(text_of(L.card + CARD_FULLNAME, 25), text_of(L.card + CARD_COMPANYNAME, 25))]
            .push_back(text_of(L.card + CARD_NAMEKEY, 10));
    std::memset(L.card, 0, sizeof L.card);
}

// The first card of the directory with these names that no line of this
// run has written yet, or "".
std::string card_with_names(const loader& L, const std::string& names) {
    auto it = L.cards_by_names.find(names);
    return it == L.cards_by_names.end() || it->second.empty() ? "" : it->second.front();
}

// A line of this run writes the card with this key, which had these names:
// no later line takes it by name.
void card_taken(loader& L, const std::string& names, const std::string& key) {
    auto it = L.cards_by_names.find(names);
    if (it == L.cards_by_names.end()) return;
    auto& keys = it->second;
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
    if (keys.empty()) L.cards_by_names.erase(it);
}

// The memo entry of a base key (made at 0 when new), or null.
int* known_taken(loader& L, const std::string& base) {
    if (L.taken_candidates.size() >= KEY_MEMO_BASES && L.taken_candidates.find(base) == L.taken_candidates.end())
        L.taken_candidates.clear();
    return &L.taken_candidates[base];
}

enum line_outcome {
    LINE_NEW,
    LINE_UPDATED_BY_KEY,
    LINE_UPDATED_BY_NAME,
    LINE_NO_KEY,
    LINE_NO_UNUSED_KEY,
    LINE_WRITE_FAILED,
    LINE_TAKEN_BACK,  // its occurrence or keyword failed; the card was taken back
    LINE_READ_FAILED,  // a look-up could not read a target file: nothing written
};

line_outcome load_line(loader& L);

// A line is a look-up (is there a card with this key? which key is free?)
// followed by writes to three files. Another loader doing the same line at
// the same moment would find no card either and add a second one. So the
// directory file's write byte is kept for the whole line: every program that
// writes the directory through the lock file waits for it, and the line
// counts as done at once. Writes and tickets of occur and keyword take their
// own write bytes inside it, always after this one.
line_outcome load_line_alone(loader& L) {
    if (L.opt.dry_run) return load_line(L);  // it writes nothing: no one need wait for it
    if (lock_write_hold(&L.dir_rf) != 0) {
        std::printf("Directory Write error: %d  Update: 0 \n", STATUS_IN_USE);
        return LINE_WRITE_FAILED;
    }
    line_outcome done = load_line(L);
    lock_write_release(&L.dir_rf);
    return done;
}

line_outcome load_line(loader& L) {
    int* new_card_taken = nullptr;  // memo entry of the new card's base key
    int new_card_tries = 0;         // which of its candidates the card takes
    std::memset(L.card, 0, sizeof L.card);
    std::memset(L.occ, 0, sizeof L.occ);
    std::memset(L.kw, 0, sizeof L.kw);
    le_put16(L.occ + OCC_W62, -1);

    std::string namekey = stored_field(L, "namekey", 10);
    std::string companykey = get_field(L, "companykey", 10);
    bool fullname_cut = false;
    const std::string fullname_of_line = line_fullname(L, &fullname_cut);

    bool exists = false;
    bool by_name = false;
    bool looks_like_a_card = false;
    std::string key;
    if (!namekey.empty()) {
        const bool there = find_card(L, namekey);
        if (L.read_failed != 0) return LINE_READ_FAILED;
        if (there) {
            // The stored card is now in the buffer: its company key is the
            // one that counts from here on, as for every field not copied
            // from the line below.
            exists = true;
            companykey = text_of(L.card + CARD_COMPANYKEY, 10);
            card_taken(L, name_match_key(text_of(L.card + CARD_FULLNAME, 25), text_of(L.card + CARD_COMPANYNAME, 25)),
                       namekey);
        } else {
            key = namekey;
        }
    } else {
        const std::string names = name_match_key(fullname_of_line, get_field(L, "companyname", 25));
        std::string same = card_with_names(L, names);
        if (!same.empty()) card_taken(L, names, same);
        const bool there = !same.empty() && L.opt.match_name && find_card(L, same);
        if (L.read_failed != 0) return LINE_READ_FAILED;
        if (there) {
            exists = true;
            by_name = true;
            namekey = same;
            companykey = text_of(L.card + CARD_COMPANYKEY, 10);
        } else {
            looks_like_a_card = !same.empty();
            const std::string& last = column_value(L, column_of(L, L.lastname_slot));
            const std::string& first = column_value(L, column_of(L, L.firstname_slot));
            key = last;
            if (!last.empty()) key += ' ';
            key += first;
            if (key.size() > 10) key.resize(10);
            if (key.empty()) {
                std::string full = get_field(L, "fullname", 25);
                std::string surname = full;
                for (size_t i = full.size(); i-- > 0;)
                    if (full[i] == ' ' && full.size() - i - 1 >= 4) {
                        surname = full.substr(i + 1);
                        break;
                    }
                key = surname;
                if (!surname.empty()) key += ' ';
                key += full;
                if (key.size() > 10) key.resize(10);
            }
        }
    }
    if (!exists) {
        key = upper_key(key);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        namekey = key;
        if (value_of(L, "companykey").size() > 10) count_cut(&L.counts, "companykey", 10, L.line_no);
    }
    if (companykey.empty()) companykey = upper_key(get_field(L, "companyname", 10));
    if (namekey.empty()) namekey = companykey;
    if (companykey.empty()) companykey = namekey;
    if (namekey.empty()) {
        no_key_report(L);
        return LINE_NO_KEY;
    }

    if (!exists) {
        std::string candidate = namekey;
        bool any_found = false;
        int tries = 0;
        int* taken = L.memo_keys ? known_taken(L, namekey) : nullptr;
        if (taken != nullptr && *taken > 0) {
            // Candidates 0 .. *taken - 1 are cards: the loop below would find
            // each of them and go on.
            any_found = true;
            tries = std::min(*taken, static_cast<int>(KEY_CANDIDATES_MAX) + 1);
            for (int i = 0; i < tries; i++) next_key_candidate(&candidate);
            if (tries > KEY_CANDIDATES_MAX) {
                if (!L.opt.quiet) {
                    std::printf("No unused Order Key left for %s \n", namekey.c_str());
                    std::printf("**** RECORD NOT WRITTEN TO QUORVEN  ****\n");
                }
                return LINE_NO_UNUSED_KEY;
            }
        }
        for (;; tries++) {
            const bool taken_now = find_card(L, candidate);
            if (L.read_failed != 0) return LINE_READ_FAILED;
            if (!taken_now) break;
            any_found = true;
            if (taken != nullptr) *taken = tries + 1;
            if (tries == KEY_CANDIDATES_MAX) {
                if (!L.opt.quiet) {
                    std::printf("No unused Order Key left for %s \n", namekey.c_str());
                    std::printf("**** RECORD NOT WRITTEN TO QUORVEN  ****\n");
                }
                return LINE_NO_UNUSED_KEY;
            }
            next_key_candidate(&candidate);
        }
        if (any_found) std::memset(L.card, 0, sizeof L.card);
        namekey = candidate;
        new_card_taken = taken;
        new_card_tries = tries;
    }
    store_text(L.card + CARD_NAMEKEY, namekey, 10);
    store_text(L.card + CARD_COMPANYKEY, companykey, 10);

    std::string fullname = fullname_of_line;
    if (fullname_cut) count_cut(&L.counts, "fullname", 25, L.line_no);
    store_text(L.card + CARD_FULLNAME, fullname, 25);

    if (!L.opt.quiet) {
        std::string progress = fullname + " (" + namekey + ")";
        progress.resize(60, ' ');
        std::printf("PROCESSING: %s \r", for_terminal(progress).c_str());
    }

    const struct { const char* name; int offset; size_t n; } copies[] = {
        {"companyname", CARD_COMPANYNAME, 25}, {"address1", CARD_ADDRESS1, 25},
        {"address2", CARD_ADDRESS2, 25},       {"city", CARD_CITY, 20},
        {"state", CARD_STATE, 15},             {"zip", CARD_ZIP, 10},
        {"title", CARD_TITLE, 25},             {"department", CARD_DEPARTMENT, 25},
        {"businessphone", CARD_BUSINESSPHONE, 15}, {"businessext", CARD_BUSINESSEXT, 4},
        {"homephone", CARD_HOMEPHONE, 15},     {"category", CARD_CATEGORY, 15},
    };
    for (const auto& c : copies) store_text(L.card + c.offset, stored_field(L, c.name, c.n), c.n);

    std::string category = text_of(L.card + CARD_CATEGORY, 15);
    if (category.empty() && L.has_default_category) category = L.default_category.substr(0, 15);
    category = upper_key(category);
    store_text(L.card + CARD_CATEGORY, category, 15);

    line_outcome done = !exists ? LINE_NEW : by_name ? LINE_UPDATED_BY_NAME : LINE_UPDATED_BY_KEY;
    if (done == LINE_NEW && looks_like_a_card) L.counts.look_alike.add(L.line_no);
    if (L.opt.dry_run) {
        L.would_write[namekey] = companykey;
        return done;
    }

    int16_t st = reccmd(exists ? 'u' : 'w', &L.dir_rf, 0);
    if (st != 0) {
        std::printf("Directory Write error: %d  Update: %d \n", st, exists ? 1 : 0);
        return LINE_WRITE_FAILED;
    }
    // The candidate written is a card now.  (Memo entries stay where they
    // are until the memo is cleared, which only a look-up of a later line
    // does.)
    if (new_card_taken != nullptr) *new_card_taken = new_card_tries + 1;
    L.side_write_failed = false;
    line_writes w;
    w.card = exists ? line_writes::UPDATED : line_writes::INSERTED;
    if (!occurrence_and_keyword(L, exists, namekey, fullname, category, &w)) {
        if (L.read_failed != 0) std::printf("Occurrence read error: %d  (%s) \n", L.read_failed, namekey.c_str());
        L.side_write_failed = true;
        if (take_back(L, w, namekey)) {
            if (!L.opt.quiet) std::printf("**** RECORD NOT WRITTEN TO QUORVEN  ****\n");
            return LINE_TAKEN_BACK;
        }
    }
    // Half a line: the card is there without all of its occurrence and keyword.
    if (L.side_write_failed) L.counts.side_write_error.add(L.line_no);
    return done;
}

// The target files' paths on this machine, quoted for a shell when they
// need it.
std::string shell_path(const std::string& dos) {
    char host[4096];
    std::string p = dos_to_host_path(dos.c_str(), host, sizeof host, false) == 0 ? host : dos;
    bool plain = !p.empty();
    for (char c : p)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@", c) != nullptr)) plain = false;
    if (plain) return p;
    std::string q = "'";
    for (char c : p) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Failed writes of the lock file since `before` (the loader's own: the
// registrations, write bytes' tickets and counts), said once on standard
// output and standard error.  A write made good by its second try leaves
// the lock file right; one that failed twice may leave a registration or
// the user count one too high.  Answers true for that.
bool lock_file_said(const loader& L, const lock_file_trouble& before) {
    const lock_file_trouble now = lock_file_write_failures();
    const long failed = now.failed - before.failed, lost = now.lost - before.lost;
    if (failed <= 0) return false;
    const std::string path = shell_path(L.target + "QUORVEN.LOK");
    flush_out();
    if (lost == 0) {
        std::printf("QUORVEN.LOK write error: %ld write%s failed and %s made again  (%s)\n", failed,
                    failed == 1 ? "" : "s", failed == 1 ? "was" : "were", L.target.c_str());
        std::fprintf(stderr, "cardlin: %s: %ld write%s failed and %s made again\n", path.c_str(), failed,
                     failed == 1 ? "" : "s", failed == 1 ? "was" : "were");
        return false;
    }
    std::printf("QUORVEN.LOK write error: %ld write%s failed; its counts may be wrong  (%s)\n", lost,
                lost == 1 ? "" : "s", L.target.c_str());
    std::fprintf(stderr, "cardlin: %s: %ld write%s failed; its counts may be wrong until PRUNDEX resets them\n",
                 path.c_str(), lost, lost == 1 ? "" : "s");
    return true;
}

// A failed change that could not be undone (a dying disk) may have left a
// target file damaged: it is said at once, naming the file and the command
// that repairs it, and the load stops.  Answers true when a file is damaged.
bool damage_said(loader& L) {
    target_file files[3];
    target_files(L, files);
    for (int i = 0; i < 3; i++) {
        if (L.damaged[i] || !ddamaged(files[i].rf->db)) continue;
        L.damaged[i] = true;
        L.stopped = true;
        const std::string path = shell_path(L.target + files[i].name);
        std::printf("\nFile %s may be damaged: a write failed and could not be undone.\n", path.c_str());
        std::printf("Repair it with: %s %s\n", CARDLIN_REPAIR_COMMAND, path.c_str());
    }
    return L.stopped;
}

// A handle that no longer reaches its server (a network drive cut off for
// longer than the server keeps a silent PC's locks) means that every lock
// of this load may be another program's now: the platform writes nothing
// more to the drive, and the load stops.  Said once; true from then on.
bool connection_lost_said(loader& L) {
    const char* lost = qrv_handle_lost();
    if (lost == nullptr || L.connection_lost) return L.connection_lost;
    L.connection_lost = true;
    L.stopped = true;
    std::printf("\nFile %s: the connection to its server was lost (error %d): the locks of this load may be "
                "another program's now, so it writes nothing more.\n",
                shell_path(lost).c_str(), ERROR_NETNAME_DELETED);
    return true;
}

// Who holds the target file whose open was refused, from the lock file: the
// line after "Target ... open error:99".  Asked once this program has let
// go of the lock file.
void holders_said(const loader& L) {
    if (L.refused == nullptr) return;
    const lock_holders who = lock_file_holders(L.target.c_str(), L.refused);
    if (!who.readable) return;
    const std::string dir = shell_path(L.target);
    const int opens = who.open_count < 0 ? 0 : who.open_count;
    if (who.users == -1) {
        std::printf("  QUORVEN.LOK: the directory is locked out (user count -1): a PRUNDEX run has it, or one "
                    "was stopped and the next run lets the programs in\n");
    } else if (who.exclusive) {
        std::printf("  QUORVEN.LOK: a running program holds %s alone (cardlin --exclusive, say): load again "
                    "when it has ended\n", L.refused);
    } else if (who.live) {
        std::printf("  QUORVEN.LOK: %d program%s attached, %s open %d time%s, and a program that has them is "
                    "running: load again when it has ended\n",
                    who.users, who.users == 1 ? "" : "s", L.refused, opens, opens == 1 ? "" : "s");
    } else if (who.users > 0 || opens > 0) {
        std::printf("  QUORVEN.LOK: %d program%s attached, %s open %d time%s, but none of them is running (left "
                    "by a program that was killed): qrvcheck --repair %s resets the counts\n",
                    who.users, who.users == 1 ? "" : "s", L.refused, opens, opens == 1 ? "" : "s", dir.c_str());
    }
}

// An end before the load's own close gives back what the opens registered
// in QUORVEN.LOK (this program's place in the user count, each file's open
// count): left there, they would keep --exclusive loads out until a reset.
// Answers rc.
int give_back(loader& L, int rc) {
    target_file files[3];
    target_files(L, files);
    for (int i = 2; i >= 0; i--)
        if (files[i].rf->is_open) reccmd('c', files[i].rf, 0);
    return rc;
}

// A cached target writes its last nodes and slots at the close: a close
// that fails is a target file error.  0, or CARDLIN_TARGET (said).
int close_targets(loader& L) {
    target_file files[3];
    target_files(L, files);
    int rc = 0;
    for (int i = 2; i >= 0; i--) {
        int16_t st = reccmd('c', files[i].rf, 0);
        if (st != 0) {
            std::printf("Target %s write error:%d  (%s)\n", files[i].what, st, L.target.c_str());
            rc = CARDLIN_TARGET;
            // A cached (--exclusive) handle writes its last changes at the
            // close: some of them may be on the disk, some not.
            if (L.opt.exclusive && !L.opt.dry_run && !L.damaged[i]) {
                L.damaged[i] = true;
                const std::string path = shell_path(L.target + files[i].name);
                std::printf("File %s may be damaged: a write failed and could not be undone.\n", path.c_str());
                std::printf("Repair it with: %s %s\n", CARDLIN_REPAIR_COMMAND, path.c_str());
            }
        }
    }
    return rc;
}

// The target directory as the user's shell names it, for messages.
std::string shown_dir(const loader& L) {
    std::string d = shell_path(L.target.empty() ? std::string(".") : L.target);
    if (d.size() > 1 && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    return d;
}

// A load into the target that did not end (killed, or stopped with a file
// that may be damaged) left its mark: every load after it would go on over
// what it left.  Says it, naming the repair, and answers true; also when
// the marks cannot be looked for (a failed search of the directory, said).
// Marks of loads that still run (another loader beside this one) are
// theirs.
bool unfinished_load_said(const loader& L) {
    uint16_t error = NO_ERROR;
    const std::vector<load_mark_seen> marks = load_marks_in(L.target, false, &error);
    if (error != NO_ERROR) {
        // Not knowing is not "none": a load that did not end may be there.
        std::printf("Target load mark read error:%u  (%s)\n", error, L.target.c_str());
        return true;
    }
    for (const load_mark_seen& m : marks) {
        if (m.live) continue;
        const std::string dir = shown_dir(L);
        std::printf("A load into %s did not end: %s (%s).\n", dir.c_str(), load_mark_owner(m).c_str(),
                    m.leaf.c_str());
        std::printf("Its files may be damaged. Repair them with: %s %s\n", CARDLIN_REPAIR_COMMAND, dir.c_str());
        std::printf("Then load its source again with --match-name. Nothing was loaded.\n");
        flush_out();
        std::fprintf(stderr, "cardlin: %s: a load did not end (%s, %s); repair with: %s %s, then load its source "
                             "again with --match-name\n",
                     dir.c_str(), load_mark_owner(m).c_str(), m.leaf.c_str(), CARDLIN_REPAIR_COMMAND, dir.c_str());
        return true;
    }
    return false;
}

// The mark goes after the load's last change.  A load that leaves a file
// that may be damaged keeps it, so that the next program asks for the
// repair too.  0, or CARDLIN_TARGET when the mark could not be removed
// (said).
int end_load_mark(loader& L, load_mark* m, bool damaged) {
    if (damaged) {
        load_mark_keep(m);
        return 0;
    }
    const std::string path = m->path;
    uint16_t first = NO_ERROR;
    const uint16_t rc = load_mark_end(m, &first);
    if (rc == NO_ERROR) {
        if (first != NO_ERROR)
            std::printf("Load mark remove error:%u, 1 delete failed and was made again  (%s)\n", first,
                        L.target.c_str());
        return 0;
    }
    std::printf("Load mark remove error:%u  (%s)\n", rc, L.target.c_str());
    flush_out();
    std::fprintf(stderr, "cardlin: cannot remove %s: the next program takes it for a load that did not end; the "
                         "load did end: remove it, or run %s %s\n",
                 shell_path(path).c_str(), CARDLIN_REPAIR_COMMAND, shown_dir(L).c_str());
    return CARDLIN_TARGET;
}

const char kUsage[] = "USAGE: cardlin [source] [target directory] {delimiter} {category} {header}\n";

void print_help() {
    std::printf("%s", kUsage);
    std::printf(
        "       cardlin [OPTION]... [--] SOURCE TARGET [DELIMITER [CATEGORY [HEADER [CONFIRM]]]]\n"
        "Loads a delimited list of people and companies into the directory of the\n"
        "data directory TARGET.\n"
        "  delimiter  first character separates the fields (default \",\"); \\t or tab\n"
        "             for a tab\n"
        "  category   for lines with an empty category; NULL for none\n"
        "  header     file whose first line is the header; NULL: the source's first line\n"
        "  confirm    N: no reports; Y: reports and questions (the default);\n"
        "             any other: reports without questions\n"
        "Options (before SOURCE; -- ends them):\n"
        "  --encoding E    how the input is read: auto (the default: a byte-order mark\n"
        "                  or valid UTF-8 means UTF-8, with Latin-1 for a line that is\n"
        "                  not UTF-8; otherwise Windows-1252 or code page 437, as the\n"
        "                  letters of the names suggest, said in the summary), utf-8,\n"
        "                  latin-1, cp1252 (windows-1252), cp437.  A UTF-16 file is\n"
        "                  refused.\n"
        "                  Text is stored in code page 437; a character it has no\n"
        "                  form for is stored as \"?\" and counted\n"
        "  --csv           standard CSV (RFC 4180): a doubled quote is one quote, a\n"
        "                  quoted field may span lines (joined by a space), a line may\n"
        "                  end in CR LF, LF or CR\n"
        "  --dry-run       read, key and count every line against TARGET as it stands;\n"
        "                  write nothing to it\n"
        "  --reject FILE   write the header and every line not written, unchanged, to\n"
        "                  FILE (made anew), to mend and load again\n"
        "  --format F      delimited (a list of lines) or vcard (vCard 2.1, 3.0 or\n"
        "                  4.0 cards); without it a source whose first line is\n"
        "                  BEGIN:VCARD is read as vCards\n"
        "  --skip-header-row  with a HEADER file: the source's first line is its own\n"
        "                  header row, not a person (a line equal to the header is\n"
        "                  never loaded anyway)\n"
        "  --match-name    a line without a namekey updates the card with the same\n"
        "                  full name and company name instead of making a new one\n"
        "  --strict        accepted for scripts that give it: every load exits 5\n"
        "                  unless every line was written\n"
        "  --quiet         no progress line and no block per line not written (the\n"
        "                  summary still lists them)\n"
        "  --exclusive     hold the three target files alone for the run (other\n"
        "                  programs are refused them until it ends) and cache them:\n"
        "                  a much faster load, for when no one else needs TARGET\n"
        "  -h, --help      this text\n"
        "  --version       the program's name and version\n"
        "Header names: the fields of TARGET's directry.QRV (for a directory qrvinit\n"
        "made: namekey, fullname, companykey, companyname, category, address1,\n"
        "address2, city, state, zip, businessphone, businessext, homephone,\n"
        "card_flag, title, department), and lastname and firstname; letter case\n"
        "does not matter.  A header naming other columns lists the names TARGET\n"
        "takes after its reports.\n"
        "Every load ends with a summary: lines read, new and updated cards, lines not\n"
        "written and why, values cut to their field, characters replaced.\n"
        "Exit status: 0 done; 1 usage or a wrong option; 2 target files; 3 header\n"
        "file; 4 source (cannot be opened, or a read of it failed: the load stopped\n"
        "there and says after which line); 5 a line was not written (the summary says which), or the\n"
        "source's lines end in a carriage return alone (nothing of it is loaded);\n"
        "6 the reject file cannot be written; 7 a target file may be damaged (a\n"
        "write failed and could not be undone; the load stops, and the message\n"
        "names the file and the command that repairs it), or the connection to\n"
        "TARGET's server was lost (the load stops), or a load into TARGET did not\n"
        "end (killed: its mark QRVLDnnn.RUN is there; nothing is loaded until\n"
        "qrvcheck --repair TARGET); 9 answered N (or end of input) at a question;\n"
        "128+N stopped by signal N after the line under way (130 Ctrl+C, 129 a\n"
        "closed terminal), 141 the output could not be written.\n");
}

// Writes a line to the reject file, unchanged.
void reject_line(loader& L, const std::string& raw) {
    if (L.reject == nullptr || L.reject_failed || raw.empty()) return;
    if (std::fwrite(raw.data(), 1, raw.size(), L.reject) != raw.size()) {
        L.reject_failed = true;
        flush_out();
        std::fprintf(stderr, "cardlin: cannot write %s: %s\n", L.opt.reject_path.c_str(), std::strerror(errno));
    }
}

void note_record(loader& L, const input_record& rec) {
    run_counts& c = L.counts;
    c.records++;
    c.lines_read += rec.last_line - rec.first_line + 1;
    if (rec.plain > 0) {
        c.plain_chars += rec.plain;
        c.plain_lines.add(rec.first_line);
    }
    if (rec.replaced > 0) {
        c.replaced_chars += rec.replaced;
        c.replaced_lines.add(rec.first_line);
    }
    if (rec.latin1) c.latin1.add(rec.first_line);
    if (rec.unclosed_quote) c.unclosed_quote.add(rec.first_line);
    if (rec.cut_inside && !rec.cr_only) c.cut_inside.add(rec.first_line);
    if (rec.no_converter) c.no_converter = true;
    for (size_t i = L.hdrcols.size(); i < rec.fields.size(); i++)
        if (!rec.fields[i].empty()) {
            c.more_columns.add(rec.first_line);
            break;
        }
}

void report_cr_only(const char* source, long lines) {
    std::printf("Lines of %s end in a carriage return alone: %ld lines not loaded (--csv reads them) \n", source,
                lines);
}

// A header row is never a person: an export's own header row, or the header
// again where two exports were joined.  Letter case and edge blanks aside.
bool same_as_header(const loader& L, const std::vector<std::string>& fields) {
    if (L.hdrcols.empty() || fields.size() != L.hdrcols.size()) return false;
    auto trimmed = [](const std::string& s) {
        size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    for (size_t i = 0; i < fields.size(); i++)
        if (strcasecmp(trimmed(fields[i]).c_str(), trimmed(L.hdrcols[i]).c_str()) != 0) return false;
    return true;
}

void load_record(loader& L, const input_record& rec, const char* source) {
    L.line_no = rec.first_line;
    note_record(L, rec);
    if (rec.too_long) {
        std::printf("Line %ld longer than %d characters, not loaded \n", rec.first_line, LINE_MAX_BYTES);
        L.counts.too_long.add(rec.first_line);
        return;
    }
    if (rec.cr_only) {
        report_cr_only(source, rec.cr_lines);
        L.counts.cr_only_lines += rec.cr_lines;
        L.counts.lines_read += rec.cr_lines - 1;
        reject_line(L, rec.raw);
        return;
    }
    if (rec.unclosed_at_end) {
        L.counts.unclosed_at_end.add(rec.first_line);
        L.counts.unclosed_last_line = rec.last_line;
        reject_line(L, rec.raw);
        return;
    }
    if (rec.nul_byte) {
        L.counts.nul_byte.add(rec.first_line);
        reject_line(L, rec.raw);
        return;
    }
    if (rec.blank) {
        L.counts.blank++;
        return;
    }
    if (same_as_header(L, rec.fields)) {
        L.counts.header_again.add(rec.first_line);
        return;
    }
    L.linevals = rec.fields;
    switch (load_line_alone(L)) {
    case LINE_NEW: L.counts.new_cards++; return;
    case LINE_UPDATED_BY_KEY: L.counts.updated_by_key++; return;
    case LINE_UPDATED_BY_NAME: L.counts.updated_by_name++; return;
    case LINE_NO_KEY: L.counts.no_key.add(rec.first_line); break;
    case LINE_NO_UNUSED_KEY: L.counts.no_unused_key.add(rec.first_line); break;
    case LINE_WRITE_FAILED: L.counts.write_error.add(rec.first_line); break;
    case LINE_TAKEN_BACK: L.counts.taken_back.add(rec.first_line); break;
    case LINE_READ_FAILED:
        std::printf("Directory read error: %d  (line %ld not written) \n", L.read_failed, rec.first_line);
        L.counts.read_error.add(rec.first_line);
        break;
    }
    reject_line(L, rec.raw);
}

}  // namespace

namespace {

// Why the load stops before the end of its source: a stop signal (Ctrl+C,
// kill, a closed terminal) or standard output that can no longer be
// written (a pipe whose reader has gone); "" to go on.  The line under way
// is always finished first, so that its card, occurrence and keywords are
// whole or not there at all.
std::string stop_reason() {
    if (qrv_stop_signal() == 0 && std::ferror(stdout)) qrv_request_stop(SIGPIPE);
    if (qrv_stop_signal() == 0) return "";
    if (qrv_stop_signal() == SIGPIPE) return "because its output could not be written";
    return "by signal " + std::to_string(qrv_stop_signal());
}

int cardlin_run(int argc, const char* const* argv);

}  // namespace

int cardlin_main(int argc, const char* const* argv) {
    qrv_catch_stop_signals();
    int rc = cardlin_run(argc, argv);
    qrv_release_stop_signals();
    return rc;
}

namespace {

int cardlin_run(int argc, const char* const* argv) {
    cardlin_options opt;
    int rc = parse_options(argc, argv, &opt);
    if (rc != 0) return rc;
    if (opt.help) {
        print_help();
        return CARDLIN_OK;
    }
    if (opt.version) return qrv_print_version("cardlin");
    const int npos = argc - opt.first_positional;
    auto arg = [&](int k) -> const char* { return k < npos ? argv[opt.first_positional + k] : nullptr; };
    if (npos < 2) {
        std::printf("%s", kUsage);
        return CARDLIN_USAGE;
    }
    if (opt.skip_header_row && !(arg(4) && std::strcmp(arg(4), "NULL") != 0)) {
        std::fprintf(stderr, "cardlin: --skip-header-row goes with a HEADER file (without one the source's first "
                             "line is the header)\n");
        return CARDLIN_USAGE;
    }
    static loader L;  // large buffers; one run per process
    L = loader();
    L.opt = opt;
    L.counts.dry_run = opt.dry_run;
    L.memo_keys = opt.exclusive && !opt.dry_run;
    if (L.memo_keys) L.taken_candidates.reserve(KEY_MEMO_BASES);
    const char* source = arg(0);
    L.target_arg = arg(1);
    L.target = target_path(arg(1));
    // A dry run opens the files read-only: the layer then writes nothing.
    writes_enabled = opt.dry_run ? 0 : 1;
    // The lock file keeps loaders and the product's programs on other PCs
    // from writing into each other's records, and keeps the loader out while
    // PRUNDEX has the directory locked out.
    network_mode = 1;

    if (unfinished_load_said(L)) return CARDLIN_DAMAGED;  // (or the marks cannot be read)
    const lock_file_trouble lock_before = lock_file_write_failures();
    rc = open_targets(L);
    if (rc != 0) {
        give_back(L, rc);
        holders_said(L);
        lock_file_said(L, lock_before);
        return rc;
    }
    std::printf("UPDATING QUORVEN FILES IN %s \n", L.target_arg);
    rc = read_dirfields(L);
    if (rc != 0) return give_back(L, rc);
    rc = check_record_lengths(L);
    if (rc != 0) return give_back(L, rc);

    if (arg(2) && arg(2)[0] != '\0') L.delim = delimiter_of(arg(2));
    if (arg(3) && std::strcmp(arg(3), "NULL") != 0) {
        L.default_category = arg(3);
        L.has_default_category = true;
    }
    if (arg(5)) {
        char m = arg(5)[0];
        if (m == 'N' || m == 'n') {
            L.reports = false;
            L.questions = false;
        } else if (m != 'Y' && m != 'y') {
            L.questions = false;
        }
    }

    input_record header;
    int got_header = 0;
    const bool header_file = arg(4) && std::strcmp(arg(4), "NULL") != 0;
    FILE* in = nullptr;
    input_reader reader;
    if (header_file) {
        FILE* h = open_text(arg(4));
        if (!h) {
            std::printf("Unable to open specified header file: %s\n", arg(4));
            return give_back(L, CARDLIN_HEADER);
        }
        input_reader header_reader;
        reader_start(&header_reader, h, opt.csv, L.delim, opt.encoding);
        got_header = read_record(&header_reader, &header);
        const bool header_failed = std::ferror(h) != 0;
        std::fclose(h);
        if (header_failed) {
            std::printf("Unable to read specified header file: %s\n", arg(4));
            return CARDLIN_HEADER;
        }
        in = open_text(source);
        if (!in) {
            std::printf("Unable to open input file: %s\n", source);
            return give_back(L, CARDLIN_SOURCE);
        }
        reader_start(&reader, in, opt.csv, L.delim, opt.encoding);
        if (opt.vcard) reader.vcard = true;
        if (reader.vcard) {
            // vCards name their fields themselves: a header file has nothing to rename.
            flush_out();
            std::fprintf(stderr, "cardlin: %s holds vCards; the header file %s is not used\n", source, arg(4));
            got_header = read_record(&reader, &header);
        } else if (opt.skip_header_row) {
            input_record own_header;
            if (read_record(&reader, &own_header) == 1) L.counts.header_row_skipped = 1;
        }
    } else {
        in = open_text(source);
        if (!in) {
            std::printf("Unable to open input file: %s\n", source);
            return give_back(L, CARDLIN_SOURCE);
        }
        reader_start(&reader, in, opt.csv, L.delim, opt.encoding);
        if (opt.vcard) reader.vcard = true;
        got_header = read_record(&reader, &header);
    }
    std::printf("  FROM %s\n", source);

    L.hdrcols.clear();
    if (got_header == 1 && !header.too_long) L.hdrcols = header.fields;
    fill_colmap(L);

    if (L.reports && !report_and_ask(L)) {
        std::fclose(in);
        return give_back(L, qrv_stop_signal() != 0 ? 128 + qrv_stop_signal() : CARDLIN_REFUSED);
    }

    if (opt.reject) {
        L.reject = qrv_fopen(opt.reject_path.c_str(), "wb");
        if (L.reject == nullptr) {
            flush_out();
            std::fprintf(stderr, "cardlin: cannot create %s: %s\n", opt.reject_path.c_str(), std::strerror(errno));
            std::fclose(in);
            close_targets(L);
            return CARDLIN_REJECT_FILE;
        }
        if (!header_file && got_header == 1) reject_line(L, header.raw);
    }

    // Seen by the next program that opens the directory if this load does
    // not end; made before its first change.
    load_mark mark;
    if (!L.opt.dry_run) {
        const uint16_t mrc = load_mark_begin(L.target, "cardlin", "directry occur keyword", source, &mark);
        if (mrc != NO_ERROR) {
            // A drive whose server revoked this program's handles (a network
            // cut while a question waited) refuses the new file too: one
            // lock through the handles it has tells, and changes nothing.
            if (lock_write_hold(&L.dir_rf) == 0) lock_write_release(&L.dir_rf);
            if (connection_lost_said(L)) {
                std::fclose(in);
                if (L.reject != nullptr) std::fclose(L.reject);
                close_targets(L);
                std::fprintf(stderr, "cardlin: %s: the connection to its server was lost before the load began; "
                                     "nothing was loaded\n",
                             shell_path(L.target).c_str());
                return CARDLIN_DAMAGED;
            }
            std::printf("Target load mark write error:%u  (%s)\n", mrc, L.target.c_str());
            std::fclose(in);
            if (L.reject != nullptr) std::fclose(L.reject);
            close_targets(L);
            lock_file_said(L, lock_before);
            return CARDLIN_TARGET;
        }
    }

    index_cards_by_names(L);
    if (!header_file && got_header == 1 && header.cr_only) {
        // The header line held the whole source.
        report_cr_only(source, header.cr_lines - 1);
        L.counts.cr_only_lines += header.cr_lines - 1;
        L.counts.lines_read += header.cr_lines - 1;
    }
    input_record rec;
    // A read of the source that failed ends it early: the line it cut short
    // is not loaded (it may be half a line), and the load says where it
    // stopped instead of passing for a whole one.
    bool source_failed = std::ferror(in) != 0;
    long source_failed_after = 0;
    if (L.read_failed != 0)
        std::printf("Directory read error: %d  (loading stopped before the first line) \n", L.read_failed);
    std::string stopped;
    bool any_line = false;
    while (L.read_failed == 0 && !source_failed && (stopped = stop_reason()).empty() &&
           read_record(&reader, &rec) == 1) {
        if (std::ferror(in)) {
            source_failed = true;
            source_failed_after = rec.first_line - 1;
            break;
        }
        any_line = true;
        load_record(L, rec, source);
        // Both are said, whichever stops the load.
        const bool lost = connection_lost_said(L);
        if ((!L.opt.dry_run && damage_said(L)) || lost || L.read_failed != 0) {
            std::printf("Loading stopped after line %ld: the lines after it were not read.\n", rec.last_line);
            break;
        }
    }
    if (!stopped.empty()) {
        flush_out();
        std::string said = "Loading stopped " + stopped +
                           (any_line ? " after line " + std::to_string(rec.last_line) + ": the lines after it"
                                     : " before its first line: the lines") +
                           " were not read.\n";
        std::printf("%s", said.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "cardlin: %s", said.c_str());
    }
    if (!source_failed && std::ferror(in)) {
        source_failed = true;
        source_failed_after = reader.line_no;
    }
    if (source_failed)
        std::printf("Unable to read input file: %s (read error; loading stopped after line %ld: the lines after "
                    "it were not read)\n",
                    source, source_failed_after);
    std::fclose(in);
    if (!L.opt.dry_run) damage_said(L);
    connection_lost_said(L);
    const int closed = close_targets(L);
    connection_lost_said(L);
    // A load cut off from its server may have left a line half written:
    // its mark stays too.
    const bool any_damaged = L.damaged[0] || L.damaged[1] || L.damaged[2] || L.connection_lost;
    const int mark_left = L.opt.dry_run ? 0 : end_load_mark(L, &mark, any_damaged);
    if (L.reject != nullptr && std::fclose(L.reject) != 0 && !L.reject_failed) {
        L.reject_failed = true;
        flush_out();
        std::fprintf(stderr, "cardlin: cannot write %s: %s\n", opt.reject_path.c_str(), std::strerror(errno));
    }
    L.reject = nullptr;
    if (opt.encoding == ENCODING_AUTO && reader.saw_non_ascii && !reader.vcard)
        L.counts.auto_chose = encoding_label(reader.decided);
    print_summary(stdout, L.counts);
    const bool lock_file_left_wrong = lock_file_said(L, lock_before);
    flush_out();

    // Said again at the very end, where a script's log or a user looks last.
    bool damaged = false;
    target_file files[3];
    target_files(L, files);
    for (int i = 0; i < 3; i++) {
        if (!L.damaged[i]) continue;
        damaged = true;
        const std::string path = shell_path(L.target + files[i].name);
        std::fprintf(stderr, "cardlin: %s may be damaged; repair it with: %s %s\n", path.c_str(),
                     CARDLIN_REPAIR_COMMAND, path.c_str());
    }
    if (L.connection_lost) {
        const std::string dir = shell_path(L.target);
        std::fprintf(stderr,
                     "cardlin: %s: the connection to its server was lost and the load stopped; once the drive is "
                     "back, check it with qrvcheck %s (its QUORVEN.LOK counts this load until qrvcheck --repair "
                     "%s or a PRUNDEX run resets them)\n",
                     shell_path(qrv_handle_lost()).c_str(), dir.c_str(), dir.c_str());
    }
    if (damaged || L.connection_lost) {
        std::fprintf(stderr, "cardlin: then load the source again with --match-name, so that the cards this run "
                             "made are updated, not made twice\n");
        return CARDLIN_DAMAGED;
    }
    if (!stopped.empty()) return 128 + qrv_stop_signal();
    if (closed != 0) return closed;
    if (lock_file_left_wrong || mark_left != 0) return CARDLIN_TARGET;
    if (source_failed) return CARDLIN_SOURCE;
    if (L.read_failed != 0) return CARDLIN_NOT_ALL_WRITTEN;
    if (L.reject_failed) return CARDLIN_REJECT_FILE;
    if (L.counts.cr_only_lines > 0) return CARDLIN_NOT_ALL_WRITTEN;
    // Without --csv, a quoted field that goes on over the next line made that
    // line a card of its own ("80331 München"): a load that is not what its
    // source says.
    if (L.counts.unclosed_quote.count > 0) return CARDLIN_NOT_ALL_WRITTEN;
    // A load that left lines out must not pass for a whole one with a script.
    if (lines_not_written(L.counts) > 0 || L.counts.side_write_error.count > 0) return CARDLIN_NOT_ALL_WRITTEN;
    return CARDLIN_OK;
}

}  // namespace
