// File copies of PRUNDEX: the new copy of a data file in QRVFSAVE\, its
// copy back over the user's files, and the archives' move to the archive
// directory.
#include <cstdint>

#include "prundex/prundex.h"

namespace prundex {


// Copies from_path to to_path.  Reports under the name `shown`.  0, or -1;
// a missing source answers -1 silently.
static int copy_path(const std::string &from_path, const std::string &to_path, const std::string &shown)
{
    pfile in, out;
    if (pf_open_read(&in, from_path) != 0)
        return -1;
    if (pf_create(&out, to_path) != 0) {
        pf_close(&in);
        report_error(shown + " ... unable to copy -- create error.");
        return -1;
    }
    // Large pieces: the copy back of a data file and its index moves tens
    // of megabytes.
    static char block[64 * 1024];
    bool failed = false;
    for (;;) {
        long n = pf_read(&in, block, sizeof block);
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        if (pf_write(&out, block, static_cast<size_t>(n)) != 0) {
            failed = true;
            break;
        }
    }
    pf_close(&in);
    if (DosBufReset(out.handle) != NO_ERROR)
        failed = true;
    pf_close(&out);
    if (failed) {
        report_error(shown + " ... Copy read/write error.");
        return -1;
    }
    return 0;
}

int copy_file(const std::string &name, const std::string &from, const std::string &to, bool delete_source)
{
    if (copy_path(from + name, to + name, to + name) != 0)
        return -1;
    if (delete_source && pf_delete(from + name) != 0) {
        report_error(from + name + " ... copy error -- unable to delete.");
        return -1;
    }
    return 0;
}

void init_file(const std::string &path)
{
    pfile f;
    if (pf_create(&f, path) == 0)
        pf_close(&f);
    show_progress("Deleting initial target .I file");
    pf_delete(path + ".I");
}

int open_target()
{
    init_file(R.save_dir + R.file_name);
    if (reccmd('o', &R.tgt, 0) != 0) {
        report_error("Error opening target file " + R.file_name);
        show_progress("Deleting unused target data file.");
        pf_delete(R.save_dir + R.file_name);
        show_progress("Deleting unused target dictionary file.");
        pf_delete(R.save_dir + R.file_name + ".D");
        return -1;
    }
    return 0;
}

// The target under the spelling the file system already has for it, so
// that replacing OCCUR keeps a file spelt "occur" spelt that way.
static std::string existing_spelling(const std::string &path)
{
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    std::string result = path;
    if (DosFindFirst(path.c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0) == NO_ERROR && count > 0) {
        size_t cut = path.find_last_of("\\/:");
        result = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + found.achName;
    }
    DosFindClose(h);
    return result;
}

static std::string leaf(const std::string &path)
{
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Puts tmp in the place of target.  The system will not rename over an
// existing file, so the old file first moves to `aside`; at every moment
// one of the names holds a whole file, and a later call with the same names
// finishes what an interrupted one began.
//
// `new_size` (-1: not known) is the size the new file had when the journal
// was written: with tmp gone, a target of another size is not the new file,
// and the replacement cannot be called finished.  The directory is flushed
// after the rename, so that a finished replacement survives a power cut
// before the journal goes.
static int replace_file(const std::string &tmp, const std::string &target, const std::string &aside,
                        int64_t new_size)
{
    if (!pf_exists(tmp)) {
        // Done before: only the old file may be left over.
        if (!pf_exists(target) || (new_size >= 0 && pf_size(target) != new_size))
            return -1;
        return pf_remove(aside);
    }
    if (pf_exists(target)) {
        if (pf_remove(aside) != 0 || pf_rename(target, aside) != 0)
            return -1;
    }
    if (pf_rename(tmp, target) != 0) {
        if (pf_exists(aside) && !pf_exists(target))
            pf_rename(aside, target);
        return -1;
    }
    if (qrv_sync_dir(target.c_str()) != NO_ERROR)
        return -1;
    return pf_remove(aside);
}

int remove_reported(const std::string &path)
{
    if (pf_remove(path) == 0)
        return 0;
    report_error(path + " ... unable to delete; the next run of PRUNDEX deletes it.");
    return -1;
}

// The journal is written under another name and renamed into place, so a
// journal that exists is always whole.
int write_swap_journal(const swap_journal &j)
{
    std::string fresh = R.src_dir + SWAP_JOURNAL_NEW;
    pfile f;
    if (pf_create(&f, fresh) != 0)
        return -1;
    std::string text = j.data_leaf + "\r\n" + j.index_leaf + "\r\n" + j.file_name + "\r\n";
    if (j.restore) {
        text += j.notes_data_leaf + "\r\n" + j.notes_index_leaf + "\r\n";
        for (const std::string &d : j.after_deletes)
            text += d + "\r\n";
    }
    // The sizes of the new files, so that the next run can tell a finished
    // rename from a new file that is gone.
    text += std::string(1, SWAP_SIZES_MARK);
    for (int64_t n : j.new_sizes)
        text += " " + std::to_string(n);
    text += "\r\n";
    int rc = pf_write(&f, text);
    if (rc == 0 && DosBufReset(f.handle) != NO_ERROR)
        rc = -1;
    pf_close(&f);
    // The new files' names and the journal's must be on the disk before any
    // rename that the journal commits.
    if (rc == 0)
        rc = pf_rename(fresh, R.src_dir + SWAP_JOURNAL);
    if (rc == 0 && qrv_sync_dir((R.src_dir + SWAP_JOURNAL).c_str()) != NO_ERROR) {
        // Not known to be on the disk: the replacement does not begin.
        pf_rename(R.src_dir + SWAP_JOURNAL, fresh);
        rc = -1;
    }
    if (rc != 0)
        pf_delete(fresh);
    return rc;
}

// Records the new files' sizes in j before its journal is written.
static void note_new_sizes(swap_journal *j)
{
    const char *names[] = {NEW_DATA_TMP, NEW_INDEX_TMP, NEW_NOTES_DATA_TMP, NEW_NOTES_INDEX_TMP};
    for (int n = 0; n < 4; ++n)
        j->new_sizes[n] = n < 2 || !j->notes_data_leaf.empty() ? pf_size(R.src_dir + names[n]) : -1;
}

int install_file(const std::string &fresh, const std::string &name, const char *aside_name)
{
    std::string target = R.src_dir + leaf(existing_spelling(R.src_dir + name));
    return replace_file(fresh, target, R.src_dir + aside_name, -1);
}

int finish_swap(const swap_journal &j)
{
    if (replace_file(R.src_dir + NEW_DATA_TMP, R.src_dir + j.data_leaf, R.src_dir + OLD_DATA_TMP, j.new_sizes[0]) != 0)
        return -1;
    if (replace_file(R.src_dir + NEW_INDEX_TMP, R.src_dir + j.index_leaf, R.src_dir + OLD_INDEX_TMP, j.new_sizes[1]) !=
        0)
        return -1;
    if (j.notes_data_leaf.empty() || j.notes_index_leaf.empty())
        return 0;
    if (replace_file(R.src_dir + NEW_NOTES_DATA_TMP, R.src_dir + j.notes_data_leaf, R.src_dir + OLD_NOTES_DATA_TMP,
                     j.new_sizes[2]) != 0)
        return -1;
    return replace_file(R.src_dir + NEW_NOTES_INDEX_TMP, R.src_dir + j.notes_index_leaf,
                        R.src_dir + OLD_NOTES_INDEX_TMP, j.new_sizes[3]);
}

int drop_restore_copies(const std::string &name)
{
    int rc = 0;
    for (const std::string &part : {name, name + ".I", name + ".D", name + ".QRV"})
        if (pf_remove(R.save_dir + part) != 0)
            rc = -1;
    if (drop_notes_working_copy() != 0)
        rc = -1;
    // The mark goes last, once the deletes are on the disk: while it is
    // there, the next run knows the copies for a restore's.
    if (rc == 0 && (qrv_sync_dir((R.save_dir + RESTORE_MARK).c_str()) != NO_ERROR ||
                    pf_remove(R.save_dir + RESTORE_MARK) != 0))
        rc = -1;
    return rc;
}

int make_restore_copies()
{
    const std::string &x = R.file_name;
    // The mark comes first: whenever copies are there, the next run knows
    // they are a restore's, and that the archive must stay.  It is written
    // under another name and renamed, and never over a mark that is there,
    // so a failed write cannot leave an earlier restore's copies unmarked.
    std::string fresh = R.save_dir + RESTORE_MARK_NEW;
    if (pf_exists(R.save_dir + RESTORE_MARK)) {
        report_error(R.save_dir + RESTORE_MARK + " ... copies of an earlier restore are there; " + x +
                     " not restored.");
        return -1;
    }
    pfile mark;
    if (pf_create(&mark, fresh) != 0 || pf_write(&mark, x + "\r\n") != 0 || DosBufReset(mark.handle) != NO_ERROR) {
        pf_close(&mark);
        pf_delete(fresh);
        report_error(R.save_dir + RESTORE_MARK + " ... unable to write; " + x + " not restored.");
        return -1;
    }
    pf_close(&mark);
    if (pf_rename(fresh, R.save_dir + RESTORE_MARK) != 0) {
        pf_delete(fresh);
        report_error(R.save_dir + RESTORE_MARK + " ... unable to write; " + x + " not restored.");
        return -1;
    }
    show_progress("Copying files");
    bool ok = copy_file(x + ".D", R.src_dir, R.save_dir, false) == 0;
    for (const std::string &part : {x, x + ".I"}) {
        if (!ok)
            break;
        if (!pf_exists(R.src_dir + part)) {
            report_error(R.src_dir + part + " ... missing; " + x + " not restored.");
            ok = false;
        } else {
            ok = copy_file(part, R.src_dir, R.save_dir, false) == 0;
        }
    }
    // The field list too, so that the copy is read as the user's file is
    // (and a list too long for the buffer is refused alike).
    if (ok && pf_exists(R.src_dir + x + ".QRV"))
        ok = copy_file(x + ".QRV", R.src_dir, R.save_dir, false) == 0;
    if (ok && R.is_occur)
        ok = make_notes_working_copy() == 0;
    if (!ok)
        drop_restore_copies(x);
    return ok ? 0 : -1;
}

int end_restore(const swap_journal &j)
{
    // A merged archive left behind would be merged a second time: while one
    // cannot be deleted, the journal stays and the next run deletes it.
    // Each delete is on the disk before the journal goes.
    for (const std::string &d : j.after_deletes) {
        if (pf_remove(d) != 0 || qrv_sync_dir(d.c_str()) != NO_ERROR) {
            report_error(d + " ... merged archive file cannot be deleted; the next run of PRUNDEX deletes it.");
            return -1;
        }
        size_t cut = d.find_last_of("\\/:");
        bool notes = upper(cut == std::string::npos ? d : d.substr(cut + 1)) == "NOTES.FLT";
        show_progress(notes ? "Deleted merged archive NOTES file." : "Deleted merged archive file.");
    }
    if (drop_restore_copies(j.file_name) != 0)
        report_error(R.save_dir + " ... restore copies of " + j.file_name +
                     " cannot be deleted; the next run of PRUNDEX deletes them.");
    if (pf_remove(R.src_dir + SWAP_JOURNAL) != 0) {
        report_error(R.src_dir + SWAP_JOURNAL + " ... cannot be deleted; the next run of PRUNDEX deletes it.");
        return -1;
    }
    return 0;
}

int commit_restore(const std::vector<std::string> &to_delete)
{
    const std::string &x = R.file_name;
    std::string data_tmp = R.src_dir + NEW_DATA_TMP;
    std::string index_tmp = R.src_dir + NEW_INDEX_TMP;
    swap_journal j;
    j.restore = true;
    j.file_name = x;
    j.data_leaf = leaf(existing_spelling(R.src_dir + x));
    j.index_leaf = leaf(existing_spelling(R.src_dir + x + ".I"));
    j.after_deletes = to_delete;
    bool notes = R.is_occur && pf_exists(R.save_dir + "NOTES") && pf_exists(R.save_dir + "NOTES.I");
    if (notes) {
        j.notes_data_leaf = leaf(existing_spelling(R.src_dir + "NOTES"));
        j.notes_index_leaf = leaf(existing_spelling(R.src_dir + "NOTES.I"));
    }
    show_progress("Copying temporary data");
    bool copied = copy_path(R.save_dir + x, data_tmp, R.src_dir + x) == 0 &&
                  copy_path(R.save_dir + x + ".I", index_tmp, R.src_dir + x + ".I") == 0;
    if (copied && notes)
        copied = copy_path(R.save_dir + "NOTES", R.src_dir + NEW_NOTES_DATA_TMP, R.src_dir + "NOTES") == 0 &&
                 copy_path(R.save_dir + "NOTES.I", R.src_dir + NEW_NOTES_INDEX_TMP, R.src_dir + "NOTES.I") == 0;
    if (copied)
        note_new_sizes(&j);
    if (copied && write_swap_journal(j) != 0) {
        report_error(R.src_dir + SWAP_JOURNAL + " ... unable to write; " + x + " not restored.");
        copied = false;
    }
    if (!copied) {
        report_error(x + " ... restore not put in place; the file and the archive are unchanged.");
        for (const char *t : {NEW_DATA_TMP, NEW_INDEX_TMP, NEW_NOTES_DATA_TMP, NEW_NOTES_INDEX_TMP})
            pf_delete(R.src_dir + t);
        drop_restore_copies(x);
        return -1;
    }
    if (finish_swap(j) != 0) {
        report_error(R.src_dir + x + " ... unable to replace data or index file; the next run finishes it.");
        return -2;
    }
    return end_restore(j) == 0 ? 0 : -2;
}

int rebuild_notes_from_kept()
{
    // The engine makes the new index under the layer's name ("notes.i"):
    // it goes back to the spelling the user's index had.
    std::string index_leaf = leaf(existing_spelling(R.src_dir + "NOTES.I"));
    init_file(R.src_dir + "NOTES");
    if (load_flat_notes(R.save_dir + "NOTES.FLT", true) != 0)
        return -1;
    std::string made = leaf(existing_spelling(R.src_dir + "NOTES.I"));
    if (made != index_leaf && upper(made) == upper(index_leaf)) {
        const std::string aside = R.src_dir + NEW_NOTES_INDEX_TMP;
        if (pf_rename(R.src_dir + made, aside) == 0 && pf_rename(aside, R.src_dir + index_leaf) != 0)
            pf_rename(aside, R.src_dir + made);
    }
    // The flat file is the only other home of the kept notes: the notes
    // file must be on the disk before it goes.
    for (const char *part : {"NOTES", "NOTES.I"})
        if (pf_flush_path(R.src_dir + part) != 0)
            return -1;
    return pf_remove(R.save_dir + "NOTES.FLT");
}

// Answers 0 when the new copy replaced the user's files, -1 when the user's
// files are unchanged, -2 when the replacement began but did not finish (the
// swap journal stays, and the next run finishes it).
int copy_back()
{
    const std::string &x = R.file_name;
    std::string data_tmp = R.src_dir + NEW_DATA_TMP;
    std::string index_tmp = R.src_dir + NEW_INDEX_TMP;
    // Both files are copied whole under temporary names first, so that a
    // failed copy leaves the user's data and index files as they were.
    // A new copy that is gone (removed behind this run's back) must not be
    // taken for a job that merely changed nothing.
    bool copied = true;
    for (const std::string &part : {R.save_dir + x, R.save_dir + x + ".I"})
        if (copied && !pf_exists(part)) {
            report_error(part + " ... new copy is missing; " + x + " not replaced.");
            copied = false;
        }
    copied = copied && copy_path(R.save_dir + x, data_tmp, R.src_dir + x) == 0 &&
                  copy_path(R.save_dir + x + ".I", index_tmp, R.src_dir + x + ".I") == 0;
    swap_journal j;
    j.data_leaf = leaf(existing_spelling(R.src_dir + x));
    j.index_leaf = leaf(existing_spelling(R.src_dir + x + ".I"));
    j.file_name = x;
    int rc = -1;
    if (!copied) {
        pf_delete(data_tmp);
        pf_delete(index_tmp);
    } else if (note_new_sizes(&j), write_swap_journal(j) != 0) {
        report_error(R.src_dir + SWAP_JOURNAL + " ... unable to write; " + x + " not replaced.");
        pf_delete(data_tmp);
        pf_delete(index_tmp);
    } else if (finish_swap(j) != 0) {
        // From the journal on, the new files are the user's: whatever is
        // left of the swap is finished, never undone.
        report_error(R.src_dir + x + " ... unable to replace data or index file; the next run finishes it.");
        rc = -2;
    } else {
        rc = 0;
        // The new copy goes before its dictionary copy: a dictionary copy
        // without its new copy tells the next run that this job committed.
        remove_reported(R.save_dir + x);
        remove_reported(R.save_dir + x + ".I");
    }
    show_progress("Deleting target dictionary.");
    if (rc != -2)
        remove_reported(R.save_dir + x + ".D");
    if (rc == 0) {
        if (R.is_occur && (R.mode == 'Y' || R.mode == 'N') && rebuild_notes_from_kept() != 0) {
            report_error(R.save_dir + "NOTES.FLT ... unable to load kept notes; the next run loads them.");
            return 0;  // the journal stays for the notes
        }
        // The deletes of the new copy must be on the disk before the journal
        // goes: a new copy that a power cut brings back without the journal
        // would make the next run take this committed job for an undone one.
        if (qrv_sync_dir((R.save_dir + x).c_str()) != NO_ERROR) {
            report_error(R.save_dir + x + " ... new copy deleted, but the deletion may not last; the next run finishes "
                                          "the replacement.");
            return 0;  // the journal stays
        }
        if (remove_reported(R.src_dir + SWAP_JOURNAL) != 0)
            return 0;  // the next run finds the replacement done and deletes it
    }
    return rc;
}

int append_text_file(const std::string &name, const std::string &from, const std::string &to, bool skip_header)
{
    pfile in, out;
    if (pf_open_read(&in, from + name) != 0)
        return 0;
    int64_t old_size = -1;  // -1: the target is new
    if (pf_exists(to + name))
        old_size = pf_size(to + name);
    // Should the run stop half-way, the next one puts the target back.
    if (pf_exists(R.src_dir + APPEND_JOURNAL)) {
        pf_close(&in);
        report_error(R.src_dir + APPEND_JOURNAL + " ... an earlier archive copy is unfinished; " + name +
                     " not copied.");
        return -1;
    }
    pfile journal;
    if (pf_create(&journal, R.src_dir + APPEND_JOURNAL) != 0 ||
        pf_write(&journal, to + name + "\r\n" + std::to_string(old_size) + "\r\n" + from + name + "\r\n") != 0 ||
        DosBufReset(journal.handle) != NO_ERROR) {
        pf_close(&journal);
        pf_delete(R.src_dir + APPEND_JOURNAL);
        pf_close(&in);
        report_error(R.src_dir + APPEND_JOURNAL + " ... unable to write; " + name + " not copied.");
        return -1;
    }
    pf_close(&journal);
    if (qrv_sync_dir((R.src_dir + APPEND_JOURNAL).c_str()) != NO_ERROR) {
        pf_close(&in);
        pf_delete(R.src_dir + APPEND_JOURNAL);
        report_error(R.src_dir + APPEND_JOURNAL + " ... unable to write; " + name + " not copied.");
        return -1;
    }
    if (old_size >= 0) {
        if (pf_open_append(&out, to + name) != 0) {
            report_error(to + name + " ... unable to open archive target file for append.");
            pf_close(&in);
            pf_delete(R.src_dir + APPEND_JOURNAL);
            return -1;
        }
        if (skip_header) {
            std::string header;
            pf_read_line(&in, &header, LINE_MAX_BYTES);
        }
    } else if (pf_create(&out, to + name) != 0) {
        report_error(to + name + " ... unable to open archive target file for writing.");
        pf_close(&in);
        pf_delete(R.src_dir + APPEND_JOURNAL);
        return -1;
    }
    static char block[64 * 1024];
    int rc = 0;
    for (;;) {
        long n = pf_read(&in, block, sizeof block);
        if (n < 0) {
            report_error("Archive Copy: read error in file " + name);
            rc = -1;
            break;
        }
        if (n == 0)
            break;
        if (pf_write(&out, block, static_cast<size_t>(n)) != 0) {
            report_error("Archive Copy: write error in file " + name);
            rc = -1;
            break;
        }
    }
    pf_close(&in);
    if (rc != 0) {
        // A half-appended archive would hold its first records twice after
        // the copy is tried again: put the target back as it was.
        bool put_back = old_size < 0 || (old_size <= INT32_MAX &&
                                         DosNewSize(out.handle, static_cast<uint32_t>(old_size)) == NO_ERROR);
        pf_close(&out);
        if (old_size < 0)
            put_back = pf_remove(to + name) == 0;
        // Until the target is back as it was, the journal stays for the
        // next run to put it back.
        if (put_back)
            pf_delete(R.src_dir + APPEND_JOURNAL);
        else
            report_error(to + name + " ... cannot be put back as it was; the next run of PRUNDEX does it.");
        return rc;
    }
    if (DosBufReset(out.handle) != NO_ERROR) {
        report_error("Archive Copy: write error in file " + name);
        pf_close(&out);
        return -1;  // the journal stays: the next run puts the target back
    }
    pf_close(&out);
    if (qrv_sync_dir((to + name).c_str()) != NO_ERROR) {
        report_error("Archive Copy: write error in file " + name);
        return -1;  // the journal stays: the next run puts the target back
    }
    // The target is whole: from here on the source is what must go, never
    // the appended part (see finish_append).  Without the mark on the disk
    // the next run puts the target back, so the source stays.
    pfile done;
    if (pf_create(&done, R.src_dir + APPEND_DONE) != 0 || DosBufReset(done.handle) != NO_ERROR ||
        qrv_sync_dir((R.src_dir + APPEND_DONE).c_str()) != NO_ERROR) {
        pf_close(&done);
        report_error(R.src_dir + APPEND_DONE + " ... unable to write; the next run of PRUNDEX puts " + to + name +
                     " back and " + name + " waits for another copy.");
        return -1;
    }
    pf_close(&done);
    return rc;
}

int finish_append()
{
    // The mark goes only after the journal: a journal without its mark
    // would have the next run cut the whole append off again.
    if (pf_remove(R.src_dir + APPEND_JOURNAL) != 0)
        return -1;
    return pf_remove(R.src_dir + APPEND_DONE);
}

bool commit_pending(char mode)
{
    // A copy job only appends, under its own journal.
    if (mode == 'C')
        return pf_exists(R.src_dir + APPEND_JOURNAL);
    if (pf_exists(R.src_dir + SWAP_JOURNAL))
        return true;
    // Files a failed delete left in QRVFSAVE\ (a restore's copies and its
    // mark, a new copy): the next file job would take them for its own.
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    bool left = false;
    uint16_t rc = DosFindFirst((R.save_dir + "*.*").c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0);
    while (rc == NO_ERROR && count > 0 && !left) {
        // A restore's copies do not touch kept notes; for the other jobs
        // kept notes left over come with the journal that still needs them.
        std::string u = upper(found.achName);
        left = u != "DAYBAR.BAR" && !(mode == 'R' && u == "NOTES.FLT");
        count = 1;
        rc = DosFindNext(h, &found, sizeof found, &count);
    }
    DosFindClose(h);
    return left;
}

// Deletes a temporary archive that was appended whole, then the append's
// journal and mark.  While the archive is there the journal and its mark
// stay, so that the next run deletes it instead of copying it again.
static int end_append(const std::string &temp, const char *shown)
{
    show_progress(shown);
    // The delete must be on the disk before the journal goes: a copied
    // archive that a power cut brings back without its journal would be
    // copied again by the next run.
    if (pf_remove(temp) != 0 || qrv_sync_dir(temp.c_str()) != NO_ERROR) {
        report_error(temp + " ... unable to delete after its copy; the next run of PRUNDEX deletes it.");
        return -1;
    }
    if (finish_append() != 0) {
        report_error(R.src_dir + APPEND_JOURNAL + " ... unable to delete; the next run of PRUNDEX deletes it.");
        return -1;
    }
    return 0;
}

int archive_copy(const std::string &ext)
{
    std::string name = R.file_name + ext;
    int rc = 0;
    // A file without a temporary archive has nothing to copy, and nothing
    // to say about it.
    if (pf_exists(R.arch_tmp_dir + name)) {
        show_progress("Archive: Copying -- " + name);
        rc = append_text_file(name, R.arch_tmp_dir, R.arch_dir, true);
        if (rc != 0)
            return rc;
        if (end_append(R.arch_tmp_dir + name, "Deleting temporary archive file") != 0)
            return -1;
    }
    if (R.is_occur && pf_exists(R.arch_tmp_dir + "NOTES.FLT")) {
        show_progress("Copying occur notes");
        rc = append_text_file("NOTES.FLT", R.arch_tmp_dir, R.arch_dir, false);
        if (rc != 0)
            return rc;
        if (end_append(R.arch_tmp_dir + "NOTES.FLT", "Deleting temporary notes file") != 0)
            return -1;
    }
    return 0;
}

}  // namespace prundex
