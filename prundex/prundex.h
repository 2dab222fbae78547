// PRUNDEX: the run state shared by the modules of the program, and the
// routines each module offers the run loop.  One copy of the state per
// program, as the layer and the engine keep theirs.
#ifndef PRUNDEX_PRUNDEX_H
#define PRUNDEX_PRUNDEX_H

#include <cstdint>
#include <string>

#include "engine/torva.h"
#include "layer/layer.h"
#include "prundex/archive_text.h"
#include "prundex/cmdline.h"
#include "prundex/fields.h"
#include "prundex/pfile.h"

namespace prundex {

// Longest text of one diagnostics line (CR LF follow).
constexpr size_t DIAG_LINE_MAX = 108;
// Longest line read from a list, archive or flat file; a longer line is an
// error, never cut in two.
constexpr size_t LINE_MAX_BYTES = 65536;

// What one file job of an archive or purge pass did (or, in a dry run,
// would do), counted record by record.
struct file_summary {
    std::string name;
    long scanned = 0, archived = 0, kept = 0, dropped = 0, notes = 0;
    int64_t archive_bytes = 0;
    bool has_date = false;
    bool replaced = false;  // the new copy took the user's file's place
};

struct run_state {
    command_line cl;
    std::vector<std::string> missing_files;  // file jobs whose data file is not in the data directory
    std::vector<std::pair<std::string, long>> restored;  // mode R: records put back, per file job
    std::vector<std::string> typed_args;  // arguments 1.. as typed, for messages
    std::string src_dir, save_dir, arch_tmp_dir, arch_dir;
    char mode = 0;
    std::string file_name;
    bool is_occur = false;
    bool has_date = false;
    bool archiving = false;
    int32_t purge_day = 0;
    pfile diag;
    // The lines of this pass, for the console when the file failed them.
    std::vector<std::string> diag_lines;
    size_t diag_lines_dropped = 0;
    bool diag_failed = false;
    bool errors_recorded = false;
    int errors_count = 0;        // errors recorded so far in the run
    // A replacement that began did not finish (its journal stays): no
    // later file job may run in this pass, since its commit would reuse the
    // temporary names the journal still needs.
    bool commit_pending = false;
    bool recovering = false;     // the start-up recovery is at work
    // The journal names new files that are gone: running again cannot
    // finish it (the recovery said what to look at).
    bool journal_blocked = false;
    // The run ended early or failed outside a file job (a free-space query
    // failed): it exits as one that recorded errors.
    bool run_failed = false;
    bool delete_after_restore = false;
    std::string last_line;
    recfile src, tgt;
    unsigned char recbuf[RECBUF_BYTES] = {};
    int title_offset = -1;    // place of the title field in recbuf, -1 none
    int title_length = 0;
    int private_offset = -1;  // place of the "private" field, -1 none
    bool temp_dirs_created = false;
    dtable *dict = nullptr;
    field_list fields;
    // The fields every record of a file job asks for, found once by
    // load_dictionary (nullptr: the dictionary has none); they point into
    // fields, which stays unchanged until the next load.
    const pfield *type_field = nullptr, *date_field = nullptr, *period_end_field = nullptr,
                 *note_field = nullptr;
    archive_layout layout;
    char format_letter = 0;
    bool list_mode = false;
    pfile list;
    pfile archive;            // the open archive of a Y file job
    bool dry_run = false;
    std::vector<file_summary> summary;
    file_summary *job_summary = nullptr;  // the current file job's, or none
    bool merged_back = false;             // the archive pass was merged back
    // A stop signal ended the run after the file job named (undone when it
    // was still scanning).
    std::string stopped_in;
    bool stopped_undid = false;
    // Storage behind the recfiles' text pointers.
    std::string src_name, src_dirbuf, tgt_dirbuf;
};

extern run_state R;

// ---- run loop (run.cpp) ----
// Exit codes beyond 0 (done), 1 (command line) and 2 (leftovers of an
// unfinished run).
// A load into the data directory did not end (its mark is there): its
// files may be damaged, and qrvcheck --repair comes first.
constexpr int EXIT_LOAD_UNFINISHED = 2;
constexpr int EXIT_RUN_LIVE = 3;     // another run works on the data directory
constexpr int EXIT_NO_DATA_DIR = 4;  // the data directory cannot be found
// The run went to its end but recorded errors (see the diagnostics file), or
// ended on a failed free-space query ("Error %d on QFS").
constexpr int EXIT_ERRORS_RECORDED = 5;
// The whole program: answers the exit code.
int prundex_main(int argc, const char *const *argv);
// Writes one line to the diagnostics file and records that an error happened.
void report_error(const std::string &text);
// Writes a line to the diagnostics file without counting it as an error.
void report_notice(const std::string &text);
// Names of the ordinary files in dir, except `ignored` (upper case, or
// nullptr).
std::vector<std::string> files_in(const std::string &dir, const char *ignored);

// ---- dictionary of the current file (run.cpp) ----
// Reads R.file_name's dictionary from R.src_dir into R.fields.  0, or -1
// (reported).
int load_dictionary();
// Checks the record length an opened recfile gives.  0, or -1 (reported).
int check_record_length(recfile &rf);
// A record's note reference ("" for none or "X...").
std::string note_key();

// ---- summary and dry run (summary.cpp, dry_run.cpp) ----
// The table after "Process completed"; with QRV_PRUNDEX_SUMMARY=diag also one
// line per file in the diagnostics file (written while it is open).
void print_summary();
// A DOS path as the user finds it: the host's form when the data directory
// was named by a host path, the DOS form when by a drive letter; and a
// message whose text starts with a path under the data directory with that
// path so (user_paths.cpp).
std::string user_path(const std::string &dos_path);
std::string user_text(const std::string &text);
void summary_to_diag();
// A dry run: the scans read only, the table printed, nothing changed (the
// lock file included).  Answers the exit code.
int dry_run(int argc, const char *const *argv);
// The data directory can be searched (a plain file or a missing path cannot).
bool data_dir_exists(const std::string &dir);
// Exit code of a run ended by a stop signal: 128 + its number.
int stop_exit_code();

// ---- path lengths (path_limits.cpp) ----
// Longest path the engine opens, in its full form (drive and directory from
// the root included).
constexpr size_t PATH_BYTES_MAX = 259;
// 0 when every path the run makes fits, else -1 and *why names the argument.
int check_path_lengths(std::string *why);

// ---- console (console.cpp) ----
enum console_form { FORM_TERMINAL, FORM_LOG };
// Chooses the form for this run: QRV_CONSOLE (terminal or log), else a
// terminal on standard output or not.  0, or -1 with *why for a value of
// QRV_CONSOLE that is neither.
int console_start(std::string *why);
console_form con_form();
// Standard output; a failed write is a request to stop (SIGPIPE).
void con_print(const std::string &text);
// Why the run is stopping: "by signal N", or that its output could not be
// written.
std::string stop_cause();
void err_print(const std::string &text);
// Standard output and standard error (once when they are one file).
void con_print_both(const std::string &text);
// A step of the run: the progress line on a terminal, a line in a log.
void show_progress(const std::string &text);
// A line per record or per note: the progress line on a terminal, nothing
// in a log.  show_item_raw prints text as it is.
void show_item(const std::string &text);
void show_item_raw(const std::string &text);
// Next key without echo: its code, or -1 when standard input has ended.
int read_key();
// Waits for the space bar; the end of input counts as a space.
void wait_for_space();

// ---- one run per data directory (runlock.cpp) ----
// Locks dir's run-lock file for the rest of this run.  0 (also when there is
// no such directory), or -1 when another live run holds it: *holder then
// names that run.
int take_run_lock(const std::string &dir, int argc, const char *const *argv, std::string *holder);
void release_run_lock();

// ---- lock file (lockout.cpp) ----
// Locks the product out (user count -1), unless a live program is attached
// to the lock file: then nothing is changed, *in_use names the files with
// an open count (or says none is open yet) and the answer is -1.  -2: the
// mark could not be written (the product is not kept out).  0 also when there
// is no lock file.
int lock_out_start(const std::string &arg1, std::string *in_use);
// True after a lock_out_start that found no program attached and wrote its
// mark: until the reset no other program can open the user's files.
bool lock_out_holds();
// Lets the product in again: user count and every entry's open, exclusive
// and write bytes to 0.  Answers -1 when a write failed (the product may stay
// locked out until a run resets the file), else 0.
int lock_reset_end(const std::string &arg1);

// ---- disk space (space.cpp) ----
int64_t kb_size(int64_t size);
int64_t file_size(const std::string &path);
// Free bytes on drive (0 current, 1 A ...).  A failing query prints
// "Error %d on QFS", resets the lock file and answers -1: the run ends.
int free_space(int drive, int64_t *bytes);
// Tests give a drive less room than the host disk has: when set, the hook
// answers instead of the system for the drives it knows (answer 0 and the
// bytes), and -1 hands the drive back to DosQFSInfo.
using free_space_fn = int (*)(int drive, int64_t *bytes);
void set_free_space_hook(free_space_fn fn);
// 0 enough room, -1 not enough, -2 a file cannot be opened, -3 the free
// space query failed (the run ends).
int space_check(const std::string &name, char mode);
int space_check_list(pfile *list, char mode);
// Next file name of a list (see space.cpp): 1, 0 at the end, -1 bad line.
int next_list_name(pfile *list, std::string *name);
int dir_size(const std::string &dir, int64_t *total);
// 0 an archive disk with room is ready, -1 not (Escape, end of input, the
// temporary archive cannot be measured, or the free-space query failed:
// R.run_failed is then set): the archives are merged back.
int archive_disk_check();
// Drive named by a path's "X:" (1 = A), else `otherwise`.
int drive_of(const std::string &dir, int otherwise);
// Free bytes where dir lies: on the drive it names, else on the file system
// that holds it.  A failed query prints "Error %d on QFS": -1.
int free_space_at(const std::string &dir, int64_t *bytes);

// ---- copies (copies.cpp) ----
int copy_file(const std::string &name, const std::string &from, const std::string &to, bool delete_source);
void init_file(const std::string &path);
int open_target();
// Answers 0 when the new copy replaced the user's files.
int copy_back();
int archive_copy(const std::string &ext);
int append_text_file(const std::string &name, const std::string &from, const std::string &to, bool skip_header);

// Files in the data directory while a new copy replaces the user's files:
// the new data and index files under temporary names, the old ones moved
// aside, and the journal that says the replacement has begun.
//
// QRVFSWAP.TMP (text, CR LF line ends): the data file's name as spelt in the
// directory, the index file's name as spelt, the file job's name.  Written
// after both new files are complete; from then on the replacement is only
// ever finished, by this run or the next.  For OCCUR it stays until the
// notes file has been rebuilt from QRVFSAVE\NOTES.FLT.
//
// QRVFAPND.TMP (text): the path of an archive on the archive disk, its size
// before an append began (-1: it was new), and the path of the temporary
// archive being appended.  QRVFAPND.DON, an empty file, says the append is
// whole.  A run that finds the journal without the mark puts the archive
// back to its old size; with the mark it deletes the temporary archive.
constexpr const char *NEW_DATA_TMP = "QRVFDATA.TMP";
constexpr const char *NEW_INDEX_TMP = "QRVFINDX.TMP";
constexpr const char *OLD_DATA_TMP = "QRVFDOLD.TMP";
constexpr const char *OLD_INDEX_TMP = "QRVFIOLD.TMP";
// The old DAYBAR.BAR while QRVFSAVE\DAYBAR.BAR takes its place.
constexpr const char *OLD_DAYBAR_TMP = "QRVFBOLD.TMP";
constexpr const char *SWAP_JOURNAL = "QRVFSWAP.TMP";
constexpr const char *SWAP_JOURNAL_NEW = "QRVFSWAP.NEW";  // being written
// A restore merges into copies in QRVFSAVE\: the notes pair's new files
// and old ones aside, and the mark (in QRVFSAVE\, text: the file job's
// name) that its copies there are a restore's, so that a run stopped before
// the commit loses only the copies, never the archive.
constexpr const char *NEW_NOTES_DATA_TMP = "QRVFNDAT.TMP";
constexpr const char *NEW_NOTES_INDEX_TMP = "QRVFNIDX.TMP";
constexpr const char *OLD_NOTES_DATA_TMP = "QRVFNDOL.TMP";
constexpr const char *OLD_NOTES_INDEX_TMP = "QRVFNIOL.TMP";
constexpr const char *RESTORE_MARK = "QRVFREST.TMP";
constexpr const char *RESTORE_MARK_NEW = "QRVFREST.NEW";  // being written
constexpr const char *APPEND_JOURNAL = "QRVFAPND.TMP";
constexpr const char *APPEND_DONE = "QRVFAPND.DON";
// Ends an append after its temporary archive was deleted: the journal,
// then its mark.  0, or -1 when one is still there.
int finish_append();
// What an earlier job left unfinished stands in the way of a file job in
// `mode`: for a copy (C) an unfinished append; for the others an unfinished
// replacement or a file of an earlier job in QRVFSAVE\.  No such job may
// begin in this run (the next run resolves it first).
bool commit_pending(char mode);
// Deletes path when it is there; a file that stays is reported.  0, or -1.
int remove_reported(const std::string &path);

// A restore's journal goes on after the three lines: the notes data and
// index files' names as spelt (empty: the notes file is not replaced), then
// one line per file to delete once the replacement is done (the merged
// temporary archives).
struct swap_journal {
    std::string data_leaf, index_leaf, file_name;
    bool restore = false;
    std::string notes_data_leaf, notes_index_leaf;
    std::vector<std::string> after_deletes;
    // Sizes of QRVFDATA.TMP, QRVFINDX.TMP, QRVFNDAT.TMP, QRVFNIDX.TMP when the
    // journal was written (-1: not known or not part of it); the journal's
    // last line, SWAP_SIZES_MARK and the four numbers.
    int64_t new_sizes[4] = {-1, -1, -1, -1};
};
constexpr char SWAP_SIZES_MARK = '=';
int write_swap_journal(const swap_journal &j);
// Renames the new files into place (also halfway done ones).  0, or -1.
int finish_swap(const swap_journal &j);
// Renames `fresh` (a whole new file on the data directory's drive) over
// src_dir + name, keeping the spelling name already has there; the old file
// waits as src_dir + aside_name until then.  Called again with the same
// names after a stopped run, it finishes the rename.  0, or -1.
int install_file(const std::string &fresh, const std::string &name, const char *aside_name);
// Empties the notes file and loads QRVFSAVE\NOTES.FLT into it.  0, or -1.
int rebuild_notes_from_kept();
// Copies of the current file (and for OCCUR the notes file) in QRVFSAVE\ for
// a restore to merge into, under the restore mark.  0, or -1 (reported,
// copies dropped).
int make_restore_copies();
// Puts the merged copies in place through the journal, then deletes
// to_delete.  0, or -1 (reported; the user's files unchanged, or -2 as
// copy_back when the replacement began).
int commit_restore(const std::vector<std::string> &to_delete);
// What follows a finished replacement of a restore: the deletions, the
// copies, the journal and the mark go.
// 0, or -1 when a file stays (reported; the journal stays while a merged
// archive does).
int end_restore(const swap_journal &j);
// Drops a restore's copies and its mark.  0, or -1 when one stays.
int drop_restore_copies(const std::string &name);
// Finishes or undoes what a run that was stopped left behind (see
// recover.cpp).  0, or -1 when it cannot and the run must not start.
int recover_interrupted_run();
// The file job whose committed replacement dir's journal holds ("a data
// file" when the journal cannot be read), or "" when there is none.
std::string unfinished_replacement(const std::string &dir);

// ---- archives (archive.cpp) ----
int archive_ext(char format_letter, char mode);
int open_archive(const std::string &path, char format_letter);
// 0 the record's line is on its way to the archive, 1 the record has no
// archive form and must stay in the data file.  The line is written with
// others; should that write fail, the record's failure is reported then and
// the job summary uncounts it (see archive.cpp).
int write_archive_record(char format_letter);
// Writes the lines waiting for the archive.  0, or -1 when a line could not
// be written (reported).
int flush_archive_lines();
// Writes the waiting lines, flushes the archive at path (it must be on the
// disk before the job commits) and closes it.  0, or -1 as above or when the
// flush failed (reported).
int close_archive(const std::string &path);

// ---- source slots (slots.cpp) ----
// 0 when every slot of the data file is active, deleted or never used and
// the last one is whole (R.dict gives the slot length); else -1 and *why.
int check_source_slots(const std::string &data_path, std::string *why);

// ---- purge test (purge.cpp) ----
int is_older(recfile *rf, int32_t purge_day);

// ---- restore (restore.cpp) ----
// Merges into src (a restore copy; for OCCUR the notes go into the notes
// working copy in QRVFSAVE\).  The archive and its notes flat file, when
// to be deleted, are added to *to_delete for the commit.
// 0, or -1 when something of the archive or of its notes did not arrive
// (reported): the copies must then not be put in place.
int restore_archive(const std::string &path, recfile *src, bool delete_after_restore,
                    std::vector<std::string> *to_delete);

// ---- notes flat files (notes_flat.cpp) ----
int open_notes(char mode);
void close_notes(char mode);
enum flat_kind { KEPT_NOTES, ARCHIVED_NOTES };
int copy_note(flat_kind which, const std::string &name);
void copy_scratch_notes(flat_kind which);
int load_flat_notes(const std::string &path, bool create);
// After a failed Y or N occurrence file job: puts the moved notes back.
void restore_moved_notes(bool archive_used);
// Writes into the user's notes file the notes of a flat file that it does
// not hold (a last entry cut short included); notes it holds stay
// untouched.  0, or -1 when a file cannot be opened or read.
int load_missing_notes(const std::string &path);
// How many notes of a flat file the user's notes file lacks, or -1 when a
// file cannot be read.
int flat_notes_missing(const std::string &path);
// Deletes the working copy of the notes file in QRVFSAVE\.  0, or -1 when
// a file of it stays.
int drop_notes_working_copy();
// Copies the user's notes file into QRVFSAVE\.  0, or -1 (reported).
int make_notes_working_copy();
// load_flat_notes into the notes file of dir.
int load_flat_notes_into(const std::string &dir, const std::string &path, bool create);

// ---- bar-graph file (daybar.cpp) ----
void rebuild_daybar();

}  // namespace prundex

#endif
