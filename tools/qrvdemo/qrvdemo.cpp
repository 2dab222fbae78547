// qrvdemo: makes a data directory filled with generated occurrences,
// keywords, expenses and notes, for the demo and the benchmark.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <strings.h>

#include "common/day_numbers.h"
#include "common/le.h"
#include "engine/torva.h"
#include "layer/layer.h"
#include "layer/lockfile_format.h"
#include "platform/os2.h"
#include "qrv_version.h"
#include "tools/schema/schema.h"

namespace {

// Printed on standard output by --help and on standard error by usage_error. The defaults and exit
// codes it states are plain text: change them together with the initial values and returns in
// main.
const char *const usage =
    "usage: qrvdemo [--occur N] [--keyword N] [--expense N] [--notes-every K] [--seed S]\n"
    "               [--force] [--] DIR\n"
    "Makes DIR a data directory (as qrvinit does) and fills it with generated\n"
    "records: N occurrences dated from 1 January 1988 to 31 December 1991 (by\n"
    "default 3000; every K-th has a note, K = 5), N keywords (1500) and N\n"
    "expenses (800), plus three scratch-pad notes.  The same seed (1) gives the\n"
    "same directory.  A directory whose data files hold records is refused, as\n"
    "qrvinit refuses it, unless --force is given: then it is replaced.\n"
    "  --force      replace the data files of DIR even when they hold records\n"
    "  --help       this text\n"
    "  --version    the program's name and version\n"
    "Exit status: 0 done, 1 DIR holds records (without --force) or a file cannot\n"
    "be written (one line on standard error), 2 a bad command line.\n";

// One generator state for the whole run. Each draw shifts those after it, so adding, removing or
// reordering a draw changes the rest of the data a given seed makes.
uint32_t seed = 1;
// A linear congruential step; the unsigned product wraps modulo 2^32. From seed 1 the state
// becomes 1103527590 and the draw is 4310654.
uint32_t next_random()
{
    seed = seed * 1103515245u + 12345u;
    // The low eight bits are dropped because the low bits of such a generator repeat after short
    // periods. Answers lie in 0 to 16777215.
    return (seed >> 8) & 0xffffff;
}

// The draws use % 14 here and % 5 for categories, written as plain numbers: a change in the length
// of either table needs the same change there.
const char *const words[] = {"Budget", "Lunch", "Review", "Call", "Dentist", "Offsite", "Planning",
                             "Sales", "Team", "Quarterly", "Customer", "Visit", "Board", "Training"};
const char *const categories[] = {"WORK", "HOME", "TRAVEL", "SALES", "PERSONAL"};

// One open file with its record buffer and the strings its recfile points to. After open, rf holds
// pointers into buf, name and dir, so the object must stay where it is and these members must not
// be reassigned or resized. The notes file uses the strings and rf but is opened by
// note_file_open.
struct file {
    recfile rf;
    // Must be at least as long as the longest record used: the put functions write at schema
    // offsets without comparing them with the buffer's size.
    std::vector<unsigned char> buf = std::vector<unsigned char>(1024, 0);
    std::string name, dir;
    bool open(const std::string &d, const char *n)
    {
        name = n;
        dir = d;
        rf.dir = dir.c_str();
        rf.name = name.c_str();
        rf.buffer = buf.data();
        rf.mode = "u";
        if (reccmd('o', &rf, 0) != 0) {
            fprintf(stderr, "qrvdemo: cannot open %s%s (status %d)\n", d.c_str(), n, rec_status);
            return false;
        }
        // The directory is being made: nothing else has its files open, so
        // the handle caches (written back at the close).
        if (dprivate(rf.db, 0) != 0)
            derror();
        // A nonzero answer from dprivate does not fail the open; the run goes on with the file as
        // it is.
        return true;
    }
    // Clears the whole field, then copies at most its length less one, so longer text is cut and a
    // NUL always ends it. A field the schema does not know is skipped without a word.
    void put_text(const char *field, const std::string &v)
    {
        int o = qrv_field_offset(name.c_str(), field);
        const qrv_field_def *f = qrv_schema_field(qrv_schema_find(name.c_str()), field);
        if (o < 0 || !f)
            return;
        size_t len = static_cast<size_t>(f->elem_len * f->count);
        memset(&buf[o], 0, len);
        memcpy(&buf[o], v.data(), std::min(v.size(), len - 1));
    }
    // This and the next two take the offset as it comes, without the check put_text makes, so the
    // field must exist in the schema of this file.
    void put32(const char *field, int32_t v) { le_put32(&buf[qrv_field_offset(name.c_str(), field)], v); }
    void put16(const char *field, int16_t v) { le_put16(&buf[qrv_field_offset(name.c_str(), field)], v); }
    void put8(const char *field, unsigned char v) { buf[qrv_field_offset(name.c_str(), field)] = v; }
    // Inserts the buffer as it stands. The caller clears and fills it first, or values of the
    // previous record would be carried into this one.
    bool write()
    {
        if (reccmd('w', &rf, 0) != 0) {
            fprintf(stderr, "qrvdemo: insert into %s failed (status %d)\n", name.c_str(), rec_status);
            return false;
        }
        return true;
    }
};

std::string title()
{
    return std::string(words[next_random() % 14]) + " " + words[next_random() % 14];
}

// Writes one note; a block that could not be written is said and stops the
// run, so that a directory short of notes is never reported as made.
bool put_note(recfile *rf, const char *name, const std::string &text)
{
    notestream *s = note_open(name, "w", rf);
    if (!s) {
        fprintf(stderr, "qrvdemo: cannot start note %s (out of memory)\n", name);
        return false;
    }
    note_puts(text.c_str(), s);
    // The result of note_puts is not looked at; the status from the close decides whether the note
    // counts as written.
    int16_t status = note_close(s);
    if (status != 0) {
        fprintf(stderr, "qrvdemo: writing note %s failed (status %d)\n", name, status);
        return false;
    }
    return true;
}

// All three values are passed whatever the format uses, and printf ignores those left over. A
// format must therefore take them in this order: %s, %s, %ld. Answers 2 so that main can return
// the call directly.
int usage_error(const char *fmt, const char *a, const char *b, long most)
{
    fprintf(stderr, "qrvdemo: ");
    fprintf(stderr, fmt, a, b, most);
    fputc('\n', stderr);
    fputs(usage, stderr);
    return 2;
}

}  // namespace

namespace {

// The ticket counter of `name`'s entry in dir's QUORVEN.LOK (byte table in
// layer/lockfile_format.h) set past the last of the tickets
// 1 .. min(used, 30000) the records took, unless it is past them already.
// false (said) when the file cannot be read or written.
bool counter_past(const std::string& dir, const char* name, long used) {
    using namespace lockfile_format;
    // Plain joining: dir must already end in a slash, which main has added by then.
    const std::string path = dir + FILE_NAME;
    HFILE h = 0;
    uint16_t action = 0;
    if (DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) != NO_ERROR) {
        fprintf(stderr, "qrvdemo: cannot open %s\n", path.c_str());
        return false;
    }
    // Follows the numbering in main, i % 30000 + 1: 3000 records give 3001, 40000 give 30001, and
    // none gives 1.
    const int next = static_cast<int>(used < 30000 ? used : 30000) + 1;
    unsigned char n_bytes[2] = {};
    uint32_t done = 0;
    // The file begins with its 16-bit entry count. If it cannot be read, n is 0, the loop is
    // skipped and the failure is reported after the close.
    bool ok = DosReadAt(h, n_bytes, 2, 0, &done) == NO_ERROR && done == 2;
    const int n = ok ? le_get16(n_bytes) : 0;
    // Looks through the entries until the name matches, ignoring case, or a read fails. A name
    // without an entry changes nothing and still answers true.
    for (int e = 0; ok && e < n; ++e) {
        unsigned char entry[ENTRY_BYTES] = {};
        ok = DosReadAt(h, entry, ENTRY_BYTES, entry_at(e), &done) == NO_ERROR && done == ENTRY_BYTES;
        if (!ok || strncasecmp(reinterpret_cast<const char*>(entry), name, NAME_BYTES) != 0)
            continue;
        // The counter is only ever raised; lowering it could hand out tickets again.
        if (le_get16(entry + OFF_TICKET) >= next)
            break;
        unsigned char counter[2] = {};
        le_put16(counter, next);
        // Writes just the two counter bytes, leaving the rest of the entry untouched.
        ok = DosWriteAt(h, counter, 2, entry_at(e) + OFF_TICKET, &done) == NO_ERROR && done == 2;
        break;
    }
    if (DosClose(h) != NO_ERROR)
        ok = false;
    if (!ok)
        fprintf(stderr, "qrvdemo: cannot set the %s ticket counter in %s\n", name, path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    long n_occur = 3000, n_keyword = 1500, n_expense = 800, notes_every = 5, seed_arg = 1;
    bool force = false;
    // Every option comes before DIR and is read before anything is made, so
    // that a mistyped option never becomes a directory of its name.
    int i = 1;
    // A lone "-" is not an option and ends the loop, so it is taken as DIR.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            // Steps over "--", which lets DIR itself begin with a dash.
            ++i;
            break;
        }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0)
            return qrv_print_version("qrvdemo");
        if (strcmp(argv[i], "--force") == 0) {
            force = true;
            continue;
        }
        long *target = nullptr;
        // Counts stay below the ten million names the note numbering has.
        long most = 10000000;
        if (strcmp(argv[i], "--occur") == 0)
            target = &n_occur;
        else if (strcmp(argv[i], "--keyword") == 0)
            target = &n_keyword;
        else if (strcmp(argv[i], "--expense") == 0)
            target = &n_expense;
        else if (strcmp(argv[i], "--notes-every") == 0)
            target = &notes_every;
        else if (strcmp(argv[i], "--seed") == 0) {
            target = &seed_arg;
            // The largest uint32_t, so the later cast to the seed loses nothing.
            most = 4294967295L;
        }
        if (!target)
            return usage_error("unknown option %s", argv[i], "", 0);
        if (i + 1 >= argc)
            return usage_error("%s needs a value", argv[i], "", 0);
        const char *text = argv[i + 1];
        char *end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good number.
        errno = 0;
        long v = strtol(text, &end, 10);
        // Refuses text without digits, trailing characters as in "12x", overflow, and values
        // outside 0 to most.
        if (end == text || *end || errno == ERANGE || v < 0 || v > most)
            return usage_error("%s %s: the value must be a number from 0 to %ld", argv[i], text, most);
        *target = v;
        ++i;
    }
    if (argc - i != 1 || argv[i][0] == '\0')
        return usage_error("%s%s", argc - i == 0 ? "DIR missing" : argc - i > 1 ? "one DIR only, after the options"
                                                                                 : "DIR is empty",
                           "", 0);
    std::string dir = argv[i];
    char busy[4096];
    if (!force && qrv_data_in_use(dir.c_str(), busy, sizeof busy)) {
        fprintf(stderr, "qrvdemo: %s holds records; nothing replaced (--force replaces them)\n", busy);
        return 1;
    }
    seed = static_cast<uint32_t>(seed_arg);
    std::error_code ec;
    // Passing ec keeps this from throwing. It is not read: make_data_dir below is what stops the
    // run.
    std::filesystem::create_directories(dir, ec);
    if (make_data_dir(dir.c_str()) != 0) {
        fprintf(stderr, "qrvdemo: %s\n", qrv_schema_error());
        return 1;
    }
    // From here on, paths are made by joining dir and a file name directly.
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    const int32_t first = date_to_day(88, 1, 1), last = date_to_day(91, 12, 31);
    file occur, keyword, expense, notes;
    if (!occur.open(dir, "occur") || !keyword.open(dir, "keyword") || !expense.open(dir, "expense"))
        return 1;
    notes.name = "notes";
    notes.dir = dir;
    notes.rf.dir = notes.dir.c_str();
    notes.rf.name = "notes";
    notes.rf.mode = "u";
    if (note_file_open(&notes.rf) != 0) {
        fprintf(stderr, "qrvdemo: cannot open %snotes\n", dir.c_str());
        return 1;
    }
    long note_no = 0;
    for (long i = 0; i < n_occur; ++i) {
        memset(occur.buf.data(), 0, occur.buf.size());
        // Both end days can be drawn: 1461 days in all. With seed 1 the first draw gives 4310654 %
        // 1461 = 704 days after the first, 5 December 1989.
        int32_t date = first + static_cast<int32_t>(next_random() % static_cast<uint32_t>(last - first + 1));
        // Seconds into the day plus 1, in five-minute steps from 07:00 to 17:55; 09:30 is 1 +
        // 32400 + 1800 = 34201.
        int32_t start = 1 + 3600 * static_cast<int32_t>(7 + next_random() % 11) + 300 * static_cast<int32_t>(next_random() % 12);
        occur.put8("bar", 1);
        occur.put8("private", next_random() % 20 == 0 ? 1 : 0);
        occur.put32("date", date);
        occur.put32("serial", start);
        // Starts again at 1 after 30000, which keeps it within 16 bits; counter_past relies on the
        // same limit.
        occur.put16("ticket", static_cast<int16_t>(i % 30000 + 1));
        occur.put32("endtime", start + 1800 * static_cast<int32_t>(1 + next_random() % 4));
        occur.put_text("text", title());
        occur.put_text("type", next_random() % 25 == 0 ? "Q" : "A");
        occur.put_text("category", categories[next_random() % 5]);
        occur.put8("barchar", "otu*"[next_random() % 4]);
        // The test for zero comes first, since --notes-every 0 means no notes and would otherwise
        // divide by zero. Record 0 has a note whenever notes are on, so 3000 records with K = 5
        // make 600.
        if (notes_every > 0 && i % notes_every == 0) {
            char name[32];
            // Names run from N0000001; the ten millionth wraps to N0000000, so names stay distinct
            // up to the largest count the options allow.
            snprintf(name, sizeof name, "N%07ld", ++note_no % 10000000);
            occur.put_text("note", name);
            std::string text = "Note for " + title() + "\r\nBring the papers.\r\n";
            // The note goes first, so that a failure stops the run before a record naming it is
            // inserted.
            if (!put_note(&notes.rf, name, text))
                return 1;
        } else {
            occur.put_text("note", "X");
        }
        if (!occur.write())
            return 1;
    }
    for (long i = 0; i < n_keyword; ++i) {
        memset(keyword.buf.data(), 0, keyword.buf.size());
        keyword.put_text("category", categories[next_random() % 5]);
        keyword.put32("date", first + static_cast<int32_t>(next_random() % static_cast<uint32_t>(last - first + 1)));
        keyword.put32("serial", 1 + static_cast<int32_t>(next_random() % 86400));
        keyword.put16("ticket", static_cast<int16_t>(i % 30000 + 1));
        keyword.put_text("type", "A");
        if (!keyword.write())
            return 1;
    }
    for (long i = 0; i < n_expense; ++i) {
        memset(expense.buf.data(), 0, expense.buf.size());
        int32_t date = first + static_cast<int32_t>(next_random() % static_cast<uint32_t>(last - first + 1));
        expense.put32("date", date);
        // About one in ten gets 0 instead of an end date; the others end 30 days on, which may
        // fall after the last day drawn.
        expense.put32("period_end", next_random() % 10 == 0 ? 0 : date + 30);
        expense.put16("ticket", static_cast<int16_t>(i % 30000 + 1));
        expense.put_text("text", title());
        expense.put_text("category", categories[next_random() % 5]);
        // Whole cents from 0.00 to 999.99: a draw ending in 12345 gives 123.45.
        double amount = static_cast<double>(next_random() % 100000) / 100.0;
        unsigned char b[8];
        memcpy(b, &amount, 8);
        // Copied as bytes because the field's offset need not be aligned for a double.
        memcpy(&expense.buf[qrv_field_offset("expense", "amount")], b, 8);
        if (!expense.write())
            return 1;
    }
    // The M prefix keeps these names apart from the N names of the occurrence notes.
    for (int m = 1; m <= 3; ++m) {
        char name[16];
        snprintf(name, sizeof name, "M%07d", m);
        if (!put_note(&notes.rf, name, "Scratch pad: call back on Monday\r\n"))
            return 1;
    }
    if (note_file_close(&notes.rf) != 0) {
        fprintf(stderr, "qrvdemo: writing %snotes failed (status %d)\n", dir.c_str(), rec_status);
        return 1;
    }
    // Cached writes may fail only here, so each close is checked before success is reported.
    for (file *f : {&occur, &keyword, &expense}) {
        if (reccmd('c', &f->rf, 0) != 0) {
            fprintf(stderr, "qrvdemo: writing %s%s failed (status %d)\n", dir.c_str(), f->name.c_str(), rec_status);
            return 1;
        }
    }
    // The records above took tickets 1 .. n of their files without the lock
    // file: its counters go past them, or the next program to take a
    // ticket (a CARDLIN load) would hand out one that is in use.
    if (!counter_past(dir, "occur", n_occur) || !counter_past(dir, "expense", n_expense))
        return 1;
    printf("qrvdemo: %s: %ld occurrences (%ld notes), %ld keywords, %ld expenses, 3 scratch-pad notes\n",
           dir.c_str(), n_occur, note_no, n_keyword, n_expense);
    return 0;
}
