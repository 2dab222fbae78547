// The PRUNDEX driver: command line, lock-out, start-up prompts, passes over
// a list of files (or one file), the steps of each file job, the
// diagnostics file and the end of a pass.
#include <cstdlib>
#include <cstring>

#include "platform/host_console.h"
#include "prundex/calendar.h"
#include "prundex/prundex.h"

namespace prundex {

run_state R;

// Answers of the pass and job routines beyond 0.
constexpr int RUN_ENDS = -3;  // the free-space query failed: the run ends now

// Lines kept for the console should the diagnostics file fail them.
constexpr size_t DIAG_LINES_KEPT = 1000;

// Node cache of the copies a file job builds in QRVFSAVE\ (the new copy,
// a restore's copies).  Every kept record goes into each index of its copy
// at a random place, so the cache decides how often a node is written back
// and read again: at 4 MiB, a million-record file's job spent half its time
// on that.  The cache takes memory only as nodes come in, up to this much.
constexpr int64_t COPY_CACHE_BYTES = 16 * 1024 * 1024;

static void write_diag_line(const std::string &line)
{
    // Archive lines still in their buffer reach the archive first, so that
    // a failure of theirs is told before what followed them.
    flush_archive_lines();
    if (R.diag_lines.size() < DIAG_LINES_KEPT)
        R.diag_lines.push_back(line);
    else
        ++R.diag_lines_dropped;
    if (!R.diag.is_open || pf_write(&R.diag, line + "\r\n") != 0)
        R.diag_failed = true;
}

// Where a path of this run begins in text and where it ends (at " ... " or
// the end of the text); false when the text names none.
static bool path_in(const std::string &text, size_t *from, size_t *to)
{
    size_t best = std::string::npos;
    const std::string shown_src = user_path(R.src_dir);  // a path may be shown in the host's form
    const std::initializer_list<const std::string *> dirs = {&R.src_dir, &R.arch_dir, &R.arch_tmp_dir, &R.save_dir,
                                                            &shown_src};
    for (const std::string *dir : dirs) {
        if (dir->empty())
            continue;
        size_t at = text.find(*dir);
        if (at < best)
            best = at;
    }
    if (best == std::string::npos)
        return false;
    *from = best;
    size_t end = text.find(" ... ", best);
    *to = end == std::string::npos ? text.size() : end;
    return true;
}

// A diagnostics line holds at most DIAG_LINE_MAX characters.  A path that
// the cut would reach is never cut (a cut path names another file): it goes
// on a line of its own, whole, and the message follows without it.
static void write_diag(const std::string &message)
{
    const std::string text = user_text(message);
    size_t from = 0, to = 0;
    if (text.size() > DIAG_LINE_MAX && path_in(text, &from, &to) && to > DIAG_LINE_MAX) {
        write_diag_line(text.substr(from, to - from));
        std::string rest = text.substr(0, from) + text.substr(to);
        trim_right(&rest, " ");
        size_t lead = rest.find_first_not_of(' ');
        rest = lead == std::string::npos ? std::string() : rest.substr(lead);
        write_diag_line(rest.size() > DIAG_LINE_MAX ? rest.substr(0, DIAG_LINE_MAX) : rest);
        return;
    }
    write_diag_line(text.size() > DIAG_LINE_MAX ? text.substr(0, DIAG_LINE_MAX) : text);
}

void report_error(const std::string &text)
{
    // Before the first pass (the start-up recovery) there is no diagnostics
    // file yet: the line goes to the console, and the recovery's answer
    // decides whether the run starts.
    if (R.recovering) {
        con_print(text + "\n");
        return;
    }
    write_diag(text);
    R.errors_recorded = true;
    ++R.errors_count;
}

void report_notice(const std::string &text)
{
    write_diag(text);
}

static const std::string &arg(size_t n)
{
    static const std::string none;
    return n >= 1 && n <= R.cl.args.size() ? R.cl.args[n - 1] : none;
}

// Argument n as the user typed it: messages about a host file give its path
// in the user's own spelling.
static std::string typed_arg(size_t n)
{
    return n >= 1 && n <= R.typed_args.size() ? R.typed_args[n - 1] : std::string();
}

// An archive directory given without a drive letter is a directory of the
// host: made when missing (with its parents) for the runs that write to it,
// before anything else changes.  0, or -1 after a line that names it.
static int prepare_archive_dir(char mode)
{
    if (drive_of(R.arch_dir, 0) != 0 || R.arch_dir.empty())
        return 0;
    // Made in the spelling the user typed (the arguments are upper case).
    std::string typed = normalise_dir(typed_arg(4));
    std::string dir = typed.substr(0, typed.size() - 1);
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    uint16_t rc = DosFindFirst((R.arch_dir + "*.*").c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0);
    if (rc == NO_ERROR)
        DosFindClose(h);
    if (rc == NO_ERROR || rc == ERROR_NO_MORE_FILES)
        return 0;
    // A restore from a folder that is not there finds no archive and
    // skips every file, as for any missing archive.
    if (mode != 'Y' && mode != 'C')
        return 0;
    // Each missing level in turn, from the top.
    for (size_t at = 0; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '\\')
            continue;
        std::string level = dir.substr(0, at);
        if (!level.empty() && level.back() != ':' && level != "." && level != "..")
            DosMkDir(level.c_str(), 0);
    }
    h = HDIR_CREATE;
    count = 1;
    rc = DosFindFirst((R.arch_dir + "*.*").c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0);
    if (rc == NO_ERROR)
        DosFindClose(h);
    if (rc == NO_ERROR || rc == ERROR_NO_MORE_FILES)
        return 0;
    con_print_both("PRUNDEX stopped: the archive directory " + typed_arg(4) +
                   " cannot be made; nothing was changed.\n");
    return -1;
}

static void show_message_file()
{
    std::string path = arg(9) + (R.cl.mode == 'R' ? "PRUNDEX2.TXT" : "PRUNDEX1.TXT");
    pfile f;
    if (pf_open_read(&f, path) != 0)
        return;
    char block[1024];
    long n;
    while ((n = pf_read(&f, block, sizeof block)) > 0)
        con_print(std::string(block, static_cast<size_t>(n)));
    pf_close(&f);
}

// The archive drive named by argument 4 answers its free-space query (a
// drive that is not mapped, or mapped to nothing, does not).
static bool archive_drive_ready(uint16_t *code)
{
    int drive = drive_of(R.arch_dir, 0);
    if (drive == 0)
        return true;
    char cur[300];
    uint16_t len = sizeof cur;
    *code = DosQCurDir(static_cast<uint16_t>(drive), cur, &len);
    return *code == NO_ERROR || *code == ERROR_BUFFER_OVERFLOW;
}

// 0 the disk is in, -1 the archive drive is missing and no key brought it.
static int ask_for_disk(char mode)
{
    const char *prompt = nullptr;
    if (mode == 'R')
        prompt = "Ensure the Archive disk to Restore from is in drive A and press the SPACE bar\a";
    else if (mode == 'Y')
        prompt = "Ensure a disk with sufficient space is in drive A and press the SPACE bar\a";
    else
        return 0;
    bool drive_missing = false;
    for (;;) {
        bool gave_up = false;
        for (;;) {
            show_progress(prompt);
            int k = read_key();
            // The end of input counts as the space bar; once the drive was
            // found missing it (or Escape) gives up instead of asking again.
            if (k < 0 || (drive_missing && k == 27)) {
                gave_up = drive_missing;
                break;
            }
            if (k == ' ')
                break;
        }
        if (gave_up || qrv_stop_signal() != 0)
            return -1;
        pfile probe;
        if (pf_open_read(&probe, "A:ZUNDERPIK") == 0)
            pf_close(&probe);
        // Found out here, before the pass, not after the archive pass.
        uint16_t code = 0;
        if (archive_drive_ready(&code))
            return 0;
        std::string letter(1, R.arch_dir[0]);
        letter = upper(letter);
        show_progress("");
        con_print("Drive " + letter + ": cannot be read (error " + std::to_string(code) + "): QRV_DRIVE_" + letter +
                  " names no directory.  Press SPACE BAR to try again, ESCAPE to stop.\n");
        drive_missing = true;
    }
}

static std::string without_slash(const std::string &dir)
{
    if (!dir.empty() && dir.back() == '\\')
        return dir.substr(0, dir.size() - 1);
    return dir;
}

static void make_temp_dirs()
{
    if (R.temp_dirs_created)
        return;
    R.temp_dirs_created = true;
    for (const std::string *d : {&R.save_dir, &R.arch_tmp_dir}) {
        std::string p = without_slash(*d);
        if (p.size() <= PATH_BYTES_MAX)
            DosMkDir(p.c_str(), 0);
    }
}

static void set_dirs()
{
    R.src_dir = normalise_dir(arg(1));
    R.save_dir = R.src_dir + "QRVFSAVE\\";
    R.arch_tmp_dir = R.src_dir + "QRVFARCH\\";
    R.arch_dir = normalise_dir(arg(4));
}

std::vector<std::string> files_in(const std::string &dir, const char *ignored)
{
    std::vector<std::string> names;
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    uint16_t rc = DosFindFirst((dir + "*.*").c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0);
    while (rc == NO_ERROR && count > 0) {
        if (!ignored || upper(found.achName) != ignored)
            names.push_back(found.achName);
        count = 1;
        rc = DosFindNext(h, &found, sizeof found, &count);
    }
    DosFindClose(h);
    return names;
}

// A directory of PRUNDEX's own under the data directory, named from the
// data directory as the user typed it.
static std::string typed_place(const char *leaf)
{
    std::string dir = typed_arg(1);
    char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\' && dir.back() != ':')
        dir += sep;
    return dir + leaf + sep;
}

// An archive or purge run must not overwrite what an unfinished run left:
// archives not yet copied or merged back hold the only copy of their
// records, and the save directory may hold the only copy of notes or of a
// new data file.  Answers 0, or -1 after naming the files.
static int check_leftovers(char mode)
{
    struct place {
        const std::string *dir;
        const char *leaf;
        const char *ignored;
        bool applies;
    };
    place places[] = {
        {&R.arch_tmp_dir, "QRVFARCH", nullptr, mode == 'Y'},
        {&R.save_dir, "QRVFSAVE", "DAYBAR.BAR", mode == 'Y' || mode == 'N'},
    };
    int rc = 0;
    for (const place &p : places) {
        if (!p.applies)
            continue;
        std::vector<std::string> names = files_in(*p.dir, p.ignored);
        if (names.empty())
            continue;
        std::string list;
        for (const std::string &n : names)
            list += " " + n;
        con_print_both("PRUNDEX stopped: " + typed_place(p.leaf) + " holds files of an unfinished run:" + list +
                       "\n");
        rc = -1;
    }
    if (rc != 0)
        con_print_both("Finish that run first (mode C to copy the archives, R to merge them back), "
                  "or move these files away.\n");
    return rc;
}

static void reset_recfile(recfile *rf, const std::string &dir)
{
    rf->db = nullptr;
    rf->name = R.file_name.c_str();
    rf->buffer = R.recbuf;
    rf->mode = "u";
    rf->position = 0;
    rf->index = 0;
    rf->is_open = 0;
    rf->lockctx = nullptr;
    rf->dir = dir.c_str();
}

// Reads the current file's dictionary into R.fields.  0, or -1 (reported).
int load_dictionary()
{
    R.type_field = R.date_field = R.period_end_field = R.note_field = nullptr;
    R.fields.clear();
    R.title_offset = -1;
    R.title_length = 0;
    R.private_offset = -1;
    R.dict = dtopen((R.src_dir + R.file_name).c_str(), "r");
    if (!R.dict) {
        report_error(R.src_dir + R.file_name + " ... Error opening dictionary file.");
        return -1;
    }
    R.has_date = dtfind(R.dict, "date") != nullptr;
    R.purge_day = R.cl.purge_day;
    long sum = 0;
    bool outside = false;
    for (int n = 1;; ++n) {
        const dtfield *d = dtfindn(R.dict, n);
        if (!d)
            break;
        pfield f;
        f.name = d->name;
        f.type = d->type;
        f.length = d->length;
        f.offset = d->offset;
        f.count = d->count;
        f.elem_len = d->elemlen;
        sum += d->length;
        if (f.offset < 0 || f.length < 0 || f.offset + f.length > RECBUF_BYTES)
            outside = true;
        if (R.title_offset < 0 && f.type == FT_TEXT && f.elem_len < 79 && !outside) {
            R.title_offset = f.offset;
            R.title_length = f.length;
        }
        R.fields.push_back(f);
    }
    // The notes of kept occurrences travel by the note field: without one
    // the notes file would be rebuilt without them.
    const pfield *note = find_field(R.fields, "note");
    R.type_field = find_field(R.fields, "type");
    R.date_field = find_field(R.fields, "date");
    R.period_end_field = find_field(R.fields, "period_end");
    R.note_field = note;
    if (R.is_occur && (R.mode == 'Y' || R.mode == 'N') && (!note || note->length <= 0)) {
        report_error(R.file_name + " ... the note field is missing or has no length; the notes cannot be kept.");
        return -1;
    }
    const pfield *priv = find_field(R.fields, "private");
    if (priv && priv->length > 0 && !outside)
        R.private_offset = priv->offset;
    if (sum >= 500) {
        report_error(R.file_name + " ... data record size too large for buffer.");
        return -1;
    }
    if (outside) {
        // Offsets come from a file; a field past the shared buffer would be
        // read and written out of bounds.
        report_error(R.file_name + " ... dictionary field lies outside the record buffer.");
        return -1;
    }
    return 0;
}

// The engine copies as many bytes as the file's field list file (or, without
// one, its dictionary) gives, whatever the buffer holds; the layer keeps that
// length from the open.  A list that gives more than the shared buffer, or
// that the engine refused, is reported before any record is read into it.
// 0, or -1 (reported).
//
// A list that fits is then set aside for the dictionary's own layout: the
// fields are found at their dictionary offsets, and the new copy, which has
// no field list, is written in that layout, so a list in another order or
// naming fewer fields would scramble every record copied.
int check_record_length(recfile &rf)
{
    if (rf.record_bytes < 0 || rf.record_bytes > RECBUF_BYTES) {
        report_error(R.file_name + " ... data record size too large for buffer (field list " +
                     std::to_string(rf.record_bytes) + " bytes).");
        return -1;
    }
    int32_t whole = dblist(nullptr, rf.db);
    if (whole < 0 || whole > RECBUF_BYTES) {
        report_error(R.file_name + " ... data record size too large for buffer (" + std::to_string(whole) +
                     " bytes).");
        return -1;
    }
    rf.record_bytes = whole;
    return 0;
}

std::string note_key()
{
    const pfield *note = R.note_field;
    if (!note || note->length <= 0)
        return "";
    std::string key = format_value(*note, R.recbuf);
    if (key.empty() || key[0] == 'X')
        return "";
    return key;
}

static void show_record()
{
    // A log or a pipe gets no per-record lines: nothing to build.
    if (con_form() == FORM_LOG)
        return;
    std::string shown = R.file_name + ": ";
    if (R.private_offset >= 0 && R.recbuf[R.private_offset] != 0)
        shown += "Private Entry";
    else if (R.title_offset >= 0)
        shown += std::string(reinterpret_cast<const char *>(R.recbuf + R.title_offset),
                             strnlen(reinterpret_cast<const char *>(R.recbuf + R.title_offset),
                                     static_cast<size_t>(R.title_length)));
    show_item(shown);
}

// The record stays: into the new copy, its note into the kept notes.
static void keep_record()
{
    int16_t st = reccmd('w', &R.tgt, 0);
    if (st != 0)
        report_error(R.file_name + " ... error " + std::to_string(st) +
                     " inserting a record into the new copy; file not changed.");
    if (R.is_occur) {
        std::string key = note_key();
        if (!key.empty()) {
            show_item("Copying occur note");
            copy_note(KEPT_NOTES, key);
        }
    }
}

static void scan()
{
    R.src.index = 0;
    R.src.buffer = R.recbuf;
    int32_t p = dfind(R.recbuf, R.src.db);
    for (;;) {
        int st = p < 0 ? derror() : 0;
        rec_status = static_cast<int16_t>(st);
        R.src.position = p;
        if (st != 0) {
            if (st != DE_EOF)
                report_error("Source read error file " + R.file_name);
            break;
        }
        if (qrv_stop_signal() != 0 && (R.mode == 'Y' || R.mode == 'N')) {
            // Stopped before the new copy is complete: the job is undone as
            // after any error, the user's file untouched.  That it was
            // undone is said once it has been (file_job).
            report_error("PRUNDEX stopped " + stop_cause() + " during the scan of " + R.file_name + ".");
            R.stopped_undid = true;
            break;
        }
        show_record();
        file_summary *sum = R.job_summary;
        if (sum)
            ++sum->scanned;
        if (R.mode != 'R') {
            if (R.has_date && is_older(&R.tgt, R.purge_day)) {
                std::string key = sum && R.archiving ? note_key() : std::string();
                int wr = R.archiving ? write_archive_record(R.format_letter) : 0;
                if (R.archiving && wr == 1) {
                    keep_record();
                    if (sum)
                        ++sum->kept;
                } else if (sum && R.archiving && wr == 0) {
                    ++sum->archived;
                    if (R.is_occur && !key.empty())
                        ++sum->notes;
                } else if (sum && !R.archiving) {
                    ++sum->dropped;
                }
            } else {
                keep_record();
                if (sum)
                    ++sum->kept;
            }
        }
        p = dfindn(R.recbuf, R.src.db);
    }
}

// Copies in QRVFSAVE\ are this run's alone: no other program opens them
// before they are put in place, so their handles cache what they read and
// write.  A handle that cannot be made private stays a shared one.
static void make_private(recfile *rf, int64_t cache_bytes)
{
    if (rf->db && dprivate(rf->db, cache_bytes) != 0)
        derror();
}

// Closes a copy; a cached copy writes its last nodes and slots here.  0, or
// -1 when that failed (reported: the copy must not replace anything).
static int close_copy(recfile *rf, const char *what)
{
    int16_t st = reccmd('c', rf, 0);
    if (st == 0)
        return 0;
    report_error(R.file_name + " ... error " + std::to_string(st) + " closing the " + what + "; file not changed.");
    return -1;
}

static int file_job(const std::string &name)
{
    R.file_name = name;
    reset_recfile(&R.src, R.src_dir);
    reset_recfile(&R.tgt, R.save_dir);
    memset(R.recbuf, 0, sizeof R.recbuf);
    R.is_occur = name == "OCCUR";
    R.has_date = false;
    R.archiving = false;
    R.dict = nullptr;
    bool notes_opened = false;
    bool scan_ran = false;
    int copied = 1;  // copy_back: 0 done, -1 nothing changed, -2 partly; 1 not tried
    const char mode = R.mode;

    bool ok = archive_ext(R.format_letter, mode) == 0;
    if (ok && mode == 'C') {
        archive_copy(R.layout.ext);
        return 0;
    }
    // A name the data directory does not hold (a typing error in the list or
    // on the command line) once ended the run with exit code 0 and "no data
    // file was scanned": it is an error of the run, named where it is read.
    if (ok && (mode == 'Y' || mode == 'N') && !pf_exists(R.src_dir + name) && !pf_exists(R.src_dir + name + ".D")) {
        report_error(name + " ... no such data file in the data directory; nothing was done for it.");
        R.missing_files.push_back(name);
        return 0;
    }
    if (ok && !R.list_mode) {
        show_progress("Directory space");
        int sc = space_check(name, mode);
        if (sc == RUN_ENDS)
            return RUN_ENDS;
        if (sc == -1)
            report_error(name + " ... Insufficient space available for process.");
        if (sc == -1 || sc == -2)
            return 0;
    }
    R.job_summary = nullptr;
    if (ok && (mode == 'Y' || mode == 'N')) {
        R.summary.push_back(file_summary());
        R.job_summary = &R.summary.back();
        R.job_summary->name = name;
    }
    if (ok && R.is_occur && (mode == 'Y' || mode == 'N')) {
        notes_opened = true;
        ok = open_notes(mode) == 0;
        // The scratch-pad notes are read straight into a block of one note
        // record, where the engine copies what the notes field list gives.
        if (ok && (rec_notes.record_bytes < 0 || rec_notes.record_bytes > NOTE_RECORD_BYTES)) {
            report_error("NOTES ... data record size too large for buffer (field list " +
                         std::to_string(rec_notes.record_bytes) + " bytes).");
            ok = false;
        }
    }
    if (ok && mode != 'R') {
        show_progress("Copying files");
        ok = copy_file(name + ".D", R.src_dir, R.save_dir, false) == 0;
    }
    if (ok)
        ok = load_dictionary() == 0;
    if (ok && mode != 'R' && pf_exists(R.src_dir + name)) {
        std::string why;
        if (check_source_slots(R.src_dir + name, &why) != 0) {
            report_error("Source read error file " + name + " (" + why + "); file not changed.");
            ok = false;
        }
    }
    if (ok && mode != 'R')
        ok = open_target() == 0 && check_record_length(R.tgt) == 0;
    if (ok && mode != 'R')
        make_private(&R.tgt, COPY_CACHE_BYTES);
    // A restore merges into copies in QRVFSAVE\ that replace the user's
    // files only when it is done: stopped half-way, an insert leaves an
    // index entry for a slot that is not in use.
    bool restore_copies = false;
    bool restored = false;
    int restore_rc = -1;
    std::vector<std::string> to_delete;
    if (ok && mode == 'R' && R.has_date && pf_exists(R.arch_dir + name + R.layout.ext)) {
        ok = make_restore_copies() == 0;
        restore_copies = ok;
        if (ok)
            reset_recfile(&R.src, R.save_dir);
    }
    if (ok && reccmd('o', &R.src, 0) != 0) {
        report_error("Error opening source file " + name);
        ok = false;
    }
    if (ok)
        ok = check_record_length(R.src) == 0;
    // A restore's copies are this run's own; the user's file is, while the
    // lock-out holds, since no other program can register to open it.
    if (ok && (restore_copies || lock_out_holds()))
        make_private(&R.src, restore_copies ? COPY_CACHE_BYTES : 0);
    if (ok && R.has_date) {
        if (mode == 'R') {
            show_progress("Restoring");
            restore_rc = restore_archive(R.arch_dir + name + R.layout.ext, &R.src, R.delete_after_restore, &to_delete);
            restored = true;
            ok = false;  // no scan
        } else {
            R.archiving = mode == 'Y';
            if (R.archiving) {
                show_progress("Archiving");
                if (open_archive(R.arch_tmp_dir + name + R.layout.ext, R.format_letter) != 0)
                    R.archiving = false;
            }
        }
    }
    if (ok) {
        scan_ran = true;
        scan();
    }

    show_progress("Closing files");
    bool archive_written = R.archive.is_open;
    // The new copy's name is on the disk before its archive (which
    // close_archive flushes): an archive without its new copy tells the next
    // run that the job committed.
    if (R.archive.is_open && qrv_sync_dir((R.save_dir + name).c_str()) != NO_ERROR)
        report_error(R.save_dir + name + " ... Error writing new copy.");
    if (R.archive.is_open)
        close_archive(R.arch_tmp_dir + name + R.layout.ext);
    if (R.job_summary) {
        R.job_summary->has_date = R.has_date;
        if (archive_written)
            R.job_summary->archive_bytes = pf_size(R.arch_tmp_dir + name + R.layout.ext);
    }
    dtclose(R.dict);
    R.dict = nullptr;
    bool src_closed = true;
    if (R.src.db && R.src.is_open) {
        if (restore_copies)
            src_closed = close_copy(&R.src, "restored copy") == 0;
        else
            reccmd('c', &R.src, 0);
    }
    // A restore that recorded an error of its merge keeps the user's files
    // as they were (and the archive): a merge copy with a failed insert or a
    // notes copy whose load failed is damaged.  A record already there
    // (reported as a duplicate) is no error of the merge.
    // The summary counts records a restore put in place, not those of a
    // copy that was dropped.
    auto uncount = [&] {
        if (!R.restored.empty() && R.restored.back().first == name)
            R.restored.pop_back();
    };
    if (restored && restore_copies && restore_rc == 0 && src_closed) {
        int committed = commit_restore(to_delete);
        if (committed == -2)
            R.commit_pending = true;
        else if (committed != 0)
            uncount();
    } else if (restore_copies) {
        if (restored)
            report_error(name + " ... restore not put in place; the file and the archive are unchanged.");
        drop_restore_copies(name);
        uncount();
    }
    // The restore read and wrote its copy in QRVFSAVE\; whatever follows
    // (the bar-graph rebuild) reads the user's file again.
    if (restore_copies)
        reset_recfile(&R.src, R.src_dir);
    if (mode != 'R') {
        if (R.tgt.is_open)
            close_copy(&R.tgt, "new copy");
        if (notes_opened) {
            if (scan_ran && !R.errors_recorded)
                copy_scratch_notes(KEPT_NOTES);
            close_notes(mode);
        }
        if (scan_ran && !R.errors_recorded) {
            show_progress("Copying temporary data");
            copied = copy_back();
            if (copied == -2)
                R.commit_pending = true;
        }
        if (R.job_summary)
            R.job_summary->replaced = copied == 0 || copied == -2;
        if (copied != 0 && copied != -2 && (mode == 'Y' || mode == 'N')) {
            // The user's file still holds every record: the archive of this
            // job must not be copied or merged back, and the notes moved out
            // of the notes file go back into it.
            // While that archive stays, so does the new copy: the next run
            // then knows the job for one that did not commit.
            bool archive_gone = true;
            if (archive_written) {
                show_progress("Deleting unused archive file");
                archive_gone = remove_reported(R.arch_tmp_dir + name + R.layout.ext) == 0;
            }
            if (notes_opened)
                restore_moved_notes(false);
            bool copy_gone = archive_gone;
            if (archive_gone)
                for (const std::string &part : {name, name + ".I", name + ".D"})
                    copy_gone = remove_reported(R.save_dir + part) == 0 && copy_gone;
            if (R.stopped_undid)
                report_notice(name + " ... the file job is undone; " + name + " is as it was" +
                              (copy_gone ? "." : " (the next run of PRUNDEX deletes what it left, named above)."));
        }
    }
    if (R.is_occur && arg(2) == "M")
        rebuild_daybar();
    summary_to_diag();
    R.job_summary = nullptr;
    if (qrv_stop_signal() != 0 && R.stopped_in.empty())
        R.stopped_in = name;
    return 0;
}

// dir (a drive such as "D:" or a directory ending in "\\") can be searched.
static bool dir_searchable(const std::string &dir)
{
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    uint16_t rc = DosFindFirst((dir + "*.*").c_str(), &h, FILE_NORMAL | FILE_DIRECTORY, &found, sizeof found, &count, 0);
    if (rc == NO_ERROR)
        DosFindClose(h);
    return rc == NO_ERROR || rc == ERROR_NO_MORE_FILES;
}

// True when path names a file or a directory.
static bool name_exists(const std::string &path)
{
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    uint16_t rc = DosFindFirst(path.c_str(), &h, FILE_NORMAL | FILE_DIRECTORY, &found, sizeof found, &count, 0);
    if (rc == NO_ERROR)
        DosFindClose(h);
    return rc == NO_ERROR && count > 0;
}

static void end_notice()
{
    const char *ask = "Please note this file name.  Press SPACE BAR when ready to continue.";
    if (R.diag_failed) {
        // The file named would be missing or cut short: the lines go to the
        // screen instead.
        show_progress("Errors were recorded, but diagnostics file " + user_path(R.src_dir + arg(8)) +
                      " could not be written; they follow.");
        con_print("\a\n");
        for (const std::string &line : R.diag_lines)
            err_print(line + "\n");
        if (R.diag_lines_dropped > 0)
            err_print("... and " + std::to_string(R.diag_lines_dropped) + " more lines.\n");
        ask = "Please note these errors.  Press SPACE BAR when ready to continue.";
    } else {
        show_progress("Errors were recorded in diagnostics file " + user_path(R.src_dir + arg(8)) + ".");
        con_print("\a\n");
    }
    for (;;) {
        show_progress(ask);
        int k = read_key();
        if (k == ' ' || k < 0)
            break;
    }
    show_progress("Continuing process");
}

// Once a replacement or an append is left unfinished (or a failed delete
// left a job's files in QRVFSAVE\), no later file job of this run may begin:
// its commit would reuse the names the unfinished one still needs.
static bool refuse_after_pending(const std::string &name)
{
    if (!commit_pending(R.mode))
        return false;
    report_error(name + " ... not processed: an earlier file job of this run is unfinished; the next run of "
                 "PRUNDEX finishes it.");
    return true;
}

// A handle that no longer reaches its server (the drive's link was down
// longer than the server keeps a silent PC's locks): the run's locks may be
// another program's now, and the platform writes nothing more to the drive.
// The file job under way keeps the user's files as they were (nothing is
// copied back after an error); the run says so once and goes no further.
static bool connection_lost_said()
{
    static bool said = false;
    const char *lost = qrv_handle_lost();
    if (lost == nullptr || said)
        return lost != nullptr;
    said = true;
    const std::string text = std::string(lost) + " ... connection to its server lost: nothing more is written; "
                             "run PRUNDEX again once the drive is back.";
    report_error(text);
    con_print(text + "\n");
    R.run_failed = true;
    return true;
}

// One pass in `mode`.  Answers the mode of the next pass, 0 when the run is
// over, or RUN_ENDS.
static int run_pass(char mode)
{
    R.mode = mode;
    set_dirs();
    make_temp_dirs();
    R.delete_after_restore = R.arch_dir == R.arch_tmp_dir;
    R.diag_lines.clear();
    R.diag_lines_dropped = 0;
    R.diag_failed = false;
    if (pf_open_append(&R.diag, R.src_dir + arg(8)) != 0)
        R.diag.is_open = false;
    show_progress("Opening files");
    std::string list_path = arg(9) + arg(7) + ".LST";
    R.list_mode = pf_open_read(&R.list, list_path) == 0;
    int rc = 0;
    if (!R.list_mode && R.cl.has_drive_arg && !dir_searchable(arg(9))) {
        // The list drive is not there: the list name is no file's name.
        report_error(arg(9) + " ... list drive or directory not available; no file processed.");
    } else if (!R.list_mode && name_exists(list_path)) {
        // A list that is there but cannot be read (a directory of that
        // name, say) is not a single file's name either.
        report_error(list_path + " ... is not a readable list; no file processed.");
    } else if (R.list_mode) {
        show_progress("Directory space");
        int sc = space_check_list(&R.list, mode);
        if (sc == RUN_ENDS) {
            rc = RUN_ENDS;
        } else if (sc == -1) {
            report_error("Insufficient disk space available.");
        } else {
            std::string name;
            int lr;
            while ((lr = next_list_name(&R.list, &name)) != 0) {
                if (lr < 0) {
                    report_error(arg(7) + ".LST ... list line too long or unreadable.");
                    break;
                }
                if (refuse_after_pending(name))
                    break;
                if (file_job(name) == RUN_ENDS) {
                    rc = RUN_ENDS;
                    break;
                }
                if (connection_lost_said())
                    break;
                if (R.commit_pending || commit_pending(mode))
                    break;
                // A copy pass, and a restore from the temporary archive
                // (the merge-back after an archive pass), go through the
                // whole list: an archive they skipped would hold the only
                // copy of its records, and the flag may still be set from
                // the archive pass.
                if (R.errors_recorded && mode != 'C' && !(mode == 'R' && R.delete_after_restore))
                    break;
                // A stop signal ends the list after the job under way, but
                // copies and merge-backs finish: their archives hold the only
                // copy of some records.
                if (qrv_stop_signal() != 0 && mode != 'C' && !(mode == 'R' && R.delete_after_restore))
                    break;
            }
        }
    } else if (!refuse_after_pending(arg(7)) && file_job(arg(7)) == RUN_ENDS) {
        rc = RUN_ENDS;
    }
    connection_lost_said();
    pf_close(&R.list);
    pf_close(&R.diag);
    if (rc == RUN_ENDS)
        return RUN_ENDS;

    if (R.errors_recorded)
        end_notice();
    show_progress("");
    std::string diag_path = R.src_dir + arg(8);
    if (pf_size(diag_path) == 0)
        pf_delete(diag_path);
    if (mode != 'Y') {
        if (!R.errors_recorded) {
            DosRmDir(without_slash(R.save_dir).c_str(), 0);
            DosRmDir(without_slash(R.arch_tmp_dir).c_str(), 0);
        }
        con_print("Process completed ... please wait\a\a\n");
        print_summary();
        return 0;
    }
    int adc = archive_disk_check();
    if (adc == RUN_ENDS)
        return RUN_ENDS;
    if (adc == 0)
        return 'C';
    R.cl.args[3] = R.arch_tmp_dir;
    R.merged_back = true;
    return 'R';
}

// The data directory can be searched (a file or a missing one cannot).
bool data_dir_exists(const std::string &dir)
{
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    uint16_t rc = DosFindFirst((dir + "*.*").c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0);
    if (rc == NO_ERROR)
        DosFindClose(h);
    return rc == NO_ERROR || rc == ERROR_NO_MORE_FILES;
}

static int run_locked(int argc, const char *const *argv, const std::string &arg1_typed, bool dir_found);

// The end of the lock-out, unless a committed replacement is still
// unfinished: the product could then open a data file whose index is not
// its own (or a half-rebuilt notes file), so it stays out until a run
// finishes the journal.
static void end_lock_out(const std::string &arg1_typed, const std::string &dir)
{
    if (pf_exists(dir + SWAP_JOURNAL)) {
        con_print("QUORVEN stays locked out: " + dir + SWAP_JOURNAL +
                  " holds an unfinished replacement; run PRUNDEX again to finish it.\n");
        return;
    }
    if (lock_reset_end(arg1_typed) != 0) {
        con_print_both("QUORVEN stays locked out: the lock file " + dir +
                       "QUORVEN.LOK could not be reset (write error); run PRUNDEX again to reset it.\n");
        R.run_failed = true;
    }
}

int stop_exit_code()
{
    return 128 + qrv_stop_signal();
}

static int prundex_run(int argc, const char *const *argv);

// Until a committed replacement is finished, its data file (and for OCCUR
// the notes file) is half the old and half the new one: qrvcheck reports
// findings there, and the product stays locked out.  The run that leaves it
// so ends by saying what mends it.
static void say_unfinished_replacement(const std::string &dir)
{
    std::string job = unfinished_replacement(dir);
    if (job.empty() || R.journal_blocked)
        return;
    con_print_both("run PRUNDEX again to finish replacing " + job +
                   "; until then qrvcheck reports its half-replaced files and QUORVEN stays locked out.\n");
}

int prundex_main(int argc, const char *const *argv)
{
    qrv_catch_stop_signals();
    int rc = prundex_run(argc, argv);
    qrv_release_stop_signals();
    return rc;
}

static int prundex_run(int argc, const char *const *argv)
{
    R = run_state();
    // Options come before the positional arguments; "--" ends them.
    std::vector<const char *> rest = {argc > 0 ? argv[0] : "prundex"};
    int i = 1;
    for (; i < argc && argv[i] && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(argv[i], "--dry-run") == 0) {
            R.dry_run = true;
        } else {
            con_print_both(std::string("PRUNDEX stopped: unknown option ") + argv[i] + "; see prundex --help.\n");
            return 1;
        }
    }
    for (; i < argc; ++i)
        rest.push_back(argv[i]);
    argc = static_cast<int>(rest.size());
    argv = rest.data();
    for (int k = 1; k < argc; ++k)
        R.typed_args.push_back(argv[k] ? argv[k] : "");
    std::string why;
    if (console_start(&why) != 0) {
        con_print_both("PRUNDEX stopped: " + why + "\n");
        return 1;
    }
    // A date that is not one would silently give the host's own today.
    const char *today = getenv("QRV_TODAY");
    DATETIME now;
    if (today && *today && DosGetDateTime(&now) == ERROR_INVALID_PARAMETER) {
        con_print_both(std::string("PRUNDEX stopped: QRV_TODAY must be YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (1980 to "
                                   "2099), not \"") +
                       today + "\".\n");
        return 1;
    }
    if (R.dry_run)
        return dry_run(argc, argv);
    std::string arg1_typed = argc > 1 && argv[1] ? argv[1] : "";
    std::string typed_dir = normalise_dir(arg1_typed);
    bool dir_found = data_dir_exists(typed_dir);
    // Before anything is touched, even the product's lock file: a second run
    // would take the live run's new copy and temporary archive for leftovers
    // of a dead one and undo them, and its end would let the product back in
    // while the live run still replaces files.
    std::string holder;
    if (argc > 1 && dir_found && take_run_lock(typed_dir, argc, argv, &holder) != 0) {
        con_print_both("PRUNDEX stopped: another PRUNDEX run is working on " + arg1_typed + " (" + holder +
                       "); nothing was changed.\n");
        return EXIT_RUN_LIVE;
    }
    // A load that did not end (a killed CARDLIN) may have left damaged
    // indexes and half-written lines: archiving over them would carry the
    // damage into the new copies.
    uint16_t mark_error = NO_ERROR;
    const std::vector<load_mark_seen> marks =
        dir_found ? load_marks_in(typed_dir, false, &mark_error) : std::vector<load_mark_seen>();
    if (mark_error != NO_ERROR) {
        con_print_both("PRUNDEX stopped: " + arg1_typed + " cannot be searched for the marks of loads (error " +
                       std::to_string(mark_error) + "). Nothing was changed.\n");
        release_run_lock();
        return EXIT_LOAD_UNFINISHED;
    }
    for (const load_mark_seen &m : marks) {
        if (m.live)
            continue;
        con_print_both("PRUNDEX stopped: a load into " + arg1_typed + " did not end (" + load_mark_owner(m) + ", " +
                       m.leaf + "); its files may be damaged. Repair them with: qrvcheck --repair " + arg1_typed +
                       " and load its source again with --match-name. Nothing was changed.\n");
        release_run_lock();
        return EXIT_LOAD_UNFINISHED;
    }
    int rc = run_locked(argc, argv, arg1_typed, dir_found);
    if (dir_found)
        say_unfinished_replacement(typed_dir);
    release_run_lock();
    return rc;
}

static int run_locked(int argc, const char *const *argv, const std::string &arg1_typed, bool dir_found)
{
    std::string in_use;
    int out = lock_out_start(arg1_typed, &in_use);
    if (out == -1) {
        con_print("PRUNDEX stopped: QUORVEN programs are working in " + normalise_dir(arg1_typed) + " (" + in_use +
                  "); close them and run PRUNDEX again. Nothing was changed.\n");
        return EXIT_RUN_LIVE;
    }
    if (out != 0) {
        // Its user count may be half written: put it back before leaving.
        lock_reset_end(arg1_typed);
        con_print_both("PRUNDEX stopped: QUORVEN programs could not be locked out of " + normalise_dir(arg1_typed) +
                       " (write error on QUORVEN.LOK). Nothing was changed.\n");
        return EXIT_RUN_LIVE;
    }
    std::string why;
    if (parse_command_line(argc, argv, &R.cl, &why) != 0) {
        con_print(usage_text());
        if (!why.empty())
            con_print(why + "\n");
        end_lock_out(arg1_typed, normalise_dir(arg1_typed));
        return 1;
    }
    set_dirs();
    if (!dir_found) {
        con_print_both("PRUNDEX stopped: the data directory " + typed_arg(1) + " cannot be found.\n");
        return EXIT_NO_DATA_DIR;
    }
    std::string too_long;
    if (check_path_lengths(&too_long) != 0) {
        con_print_both("PRUNDEX stopped: " + too_long + "\n");
        end_lock_out(arg1_typed, R.src_dir);
        return 1;
    }
    if (prepare_archive_dir(R.cl.mode) != 0) {
        end_lock_out(arg1_typed, R.src_dir);
        return EXIT_NO_DATA_DIR;
    }
    if (recover_interrupted_run() != 0 || check_leftovers(R.cl.mode) != 0) {
        end_lock_out(arg1_typed, R.src_dir);
        return 2;
    }
    if (R.cl.has_drive_arg)
        show_message_file();
    int asked = ask_for_disk(R.cl.mode);
    if (qrv_stop_signal() != 0) {
        con_print_both("PRUNDEX stopped " + stop_cause() + " before any file job; nothing was changed.\n");
        end_lock_out(arg1_typed, R.src_dir);
        return stop_exit_code();
    }
    if (asked != 0) {
        con_print_both("PRUNDEX stopped: the archive drive of " + typed_arg(4) +
                       " is not available; nothing was changed.\n");
        end_lock_out(arg1_typed, R.src_dir);
        return EXIT_NO_DATA_DIR;
    }
    R.format_letter = R.cl.format;
    char mode = R.cl.mode;
    for (;;) {
        int next = run_pass(mode);
        if (next == RUN_ENDS)
            R.run_failed = true;
        if (next == 0 || next == RUN_ENDS)
            break;
        mode = static_cast<char>(next);
    }
    end_lock_out(arg1_typed, R.src_dir);
    if (qrv_stop_signal() != 0) {
        std::string what = R.stopped_in.empty() ? std::string(" after the last file job")
                           : R.stopped_undid   ? "; the file job of " + R.stopped_in + " was undone"
                                               : "; the file job of " + R.stopped_in + " was finished";
        con_print_both("PRUNDEX stopped " + stop_cause() + what + ", no later file job was started.\n");
        return stop_exit_code();
    }
    return R.errors_recorded || R.run_failed ? EXIT_ERRORS_RECORDED : 0;
}

}  // namespace prundex
