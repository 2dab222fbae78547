// What a run that was stopped (power cut, killed process) leaves behind,
// finished or undone at the start of the next run, before anything else is
// touched.  The journals and temporary names are described in prundex.h.
//
//   - QRVFSWAP.TMP present: the new copy of a file was committed; its
//     replacement of the user's files is finished, and for OCCUR the notes
//     file is rebuilt from QRVFSAVE\NOTES.FLT.
//   - no QRVFSWAP.TMP: new data or index files under temporary names are
//     incomplete copies and are deleted; a file job whose dictionary copy
//     QRVFSAVE\X.D is still there died before its commit: its new copy and
//     its temporary archive are deleted (every record is still in the
//     user's file) and, for OCCUR, the notes moved out of the notes file are
//     loaded back from both notes flat files.
//   - QRVFAPND.TMP present: an append to the archive disk did not finish;
//     the archive there is put back to its size before it (the temporary
//     archive is still in QRVFARCH and is copied again by a C run); with
//     QRVFAPND.DON beside it the append was whole and only the temporary
//     archive is deleted.
#include <cstdlib>
#include <cstring>

#include "prundex/prundex.h"

namespace prundex {

static std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    pfile f;
    if (pf_open_read(&f, path) != 0)
        return lines;
    std::string line;
    while (pf_read_line(&f, &line, LINE_MAX_BYTES) == 1) {
        trim_right(&line, "\r\n");
        lines.push_back(line);
    }
    pf_close(&f);
    return lines;
}

std::string unfinished_replacement(const std::string &dir)
{
    if (!pf_exists(dir + SWAP_JOURNAL))
        return "";
    std::vector<std::string> j = read_lines(dir + SWAP_JOURNAL);
    return j.size() >= 3 && !j[2].empty() ? upper(j[2]) : std::string("a data file");
}

static std::vector<std::string> names_matching(const std::string &pattern)
{
    std::vector<std::string> names;
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    uint16_t rc = DosFindFirst(pattern.c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0);
    while (rc == NO_ERROR && count > 0) {
        names.push_back(found.achName);
        count = 1;
        rc = DosFindNext(h, &found, sizeof found, &count);
    }
    DosFindClose(h);
    return names;
}

// Deletes a committed job's new copy in QRVFSAVE\ (its data first, its
// dictionary copy last).  0, or -1 after naming what stays.
static int drop_new_copy(const std::string &x)
{
    for (const std::string &part : {x, x + ".I", x + ".D"}) {
        if (pf_remove(R.save_dir + part) != 0) {
            con_print("Unable to delete " + R.save_dir + part + ".\n");
            return -1;
        }
    }
    return 0;
}

static bool same_bytes(const std::string &a, const std::string &b)
{
    int64_t sa = pf_size(a);
    if (sa < 0 || sa != pf_size(b))
        return false;
    pfile fa, fb;
    if (pf_open_read(&fa, a) != 0)
        return false;
    if (pf_open_read(&fb, b) != 0) {
        pf_close(&fa);
        return false;
    }
    bool same = true;
    char ba[4096], bb[4096];
    for (int64_t off = 0; same && off < sa;) {
        size_t n = sa - off > 4096 ? 4096 : static_cast<size_t>(sa - off);
        same = pf_read_at(&fa, ba, n, off) == 0 && pf_read_at(&fb, bb, n, off) == 0 && memcmp(ba, bb, n) == 0;
        off += static_cast<int64_t>(n);
    }
    pf_close(&fa);
    pf_close(&fb);
    return same;
}

// The files a journal needs that are not there: a new file under its
// temporary name that is gone while its target is not the new file.
static std::string missing_for(const swap_journal &sj)
{
    struct part {
        const char *tmp;
        const std::string *leaf;
        int64_t size;
    } parts[] = {
        {NEW_DATA_TMP, &sj.data_leaf, sj.new_sizes[0]},
        {NEW_INDEX_TMP, &sj.index_leaf, sj.new_sizes[1]},
        {NEW_NOTES_DATA_TMP, &sj.notes_data_leaf, sj.new_sizes[2]},
        {NEW_NOTES_INDEX_TMP, &sj.notes_index_leaf, sj.new_sizes[3]},
    };
    std::string out;
    for (const part &p : parts) {
        if (p.leaf->empty() || pf_exists(R.src_dir + p.tmp))
            continue;
        std::string target = R.src_dir + *p.leaf;
        if (!pf_exists(target) || (p.size >= 0 && pf_size(target) != p.size))
            out += " " + R.src_dir + p.tmp;
    }
    return out;
}

static int finish_committed_swap()
{
    std::vector<std::string> j = read_lines(R.src_dir + SWAP_JOURNAL);
    swap_journal sj;
    // The sizes line (last); journals of earlier versions have none.
    if (!j.empty() && !j.back().empty() && j.back()[0] == SWAP_SIZES_MARK) {
        const char *p = j.back().c_str() + 1;
        for (int64_t &n : sj.new_sizes) {
            char *end = nullptr;
            long long v = strtoll(p, &end, 10);
            if (end == p)
                break;
            n = v;
            p = end;
        }
        j.pop_back();
    }
    if (j.size() < 3 || j[0].empty() || j[1].empty() || j[2].empty()) {
        con_print(R.src_dir + SWAP_JOURNAL + " cannot be read: look at " + R.src_dir + NEW_DATA_TMP + " and " +
                  R.src_dir + NEW_INDEX_TMP + " before running PRUNDEX again.\n");
        return -1;
    }
    sj.data_leaf = j[0];
    sj.index_leaf = j[1];
    sj.file_name = upper(j[2]);
    if (j.size() >= 5) {
        sj.restore = true;
        sj.notes_data_leaf = j[3];
        sj.notes_index_leaf = j[4];
        for (size_t n = 5; n < j.size(); ++n)
            if (!j[n].empty())
                sj.after_deletes.push_back(j[n]);
    }
    // Never called finished when the new files it would rename are gone:
    // the user's files would pass for the new ones, and the archive merged
    // or the notes moved would be deleted.
    std::string missing = missing_for(sj);
    if (!missing.empty()) {
        R.journal_blocked = true;
        con_print("PRUNDEX stopped: " + R.src_dir + SWAP_JOURNAL + " commits the new copy of " + sj.file_name +
                  ", but these files of it are missing:" + missing + ". Nothing was changed; keep the archives of " +
                  sj.file_name + " and look at these files before running PRUNDEX again.\n");
        return -1;
    }
    if (finish_swap(sj) != 0) {
        con_print("Unable to finish replacing " + R.src_dir + sj.data_leaf + " with " + R.src_dir +
                  NEW_DATA_TMP + " and its index with " + NEW_INDEX_TMP + ".\n");
        return -1;
    }
    if (sj.restore) {
        if (end_restore(sj) != 0)
            return -1;
        con_print("Finished the restore of " + sj.file_name + ", left unfinished by an earlier run.\n");
        return 0;
    }
    if (drop_new_copy(sj.file_name) != 0)
        return -1;
    if (sj.file_name == "OCCUR" && pf_exists(R.save_dir + "NOTES.FLT") && rebuild_notes_from_kept() != 0) {
        con_print("Unable to rebuild the notes file from " + R.save_dir + "NOTES.FLT.\n");
        return -1;
    }
    if (pf_remove(R.src_dir + SWAP_JOURNAL) != 0) {
        con_print("Unable to delete " + R.src_dir + SWAP_JOURNAL + ".\n");
        return -1;
    }
    con_print("Finished replacing " + sj.file_name + " with its new copy, left unfinished by an earlier run.\n");
    return 0;
}

// The notes flat files of an occurrence file job that died before its
// commit: their notes are still in the notes file, which is left as it is;
// only a note missing from it is put back.  0, or -1 (told).
static int undo_dead_notes(bool temp_archive_too)
{
    int rc = 0;
    std::vector<std::string> flats = {R.save_dir + "NOTES.FLT"};
    if (temp_archive_too)
        flats.push_back(R.arch_tmp_dir + "NOTES.FLT");
    for (const std::string &flat : flats) {
        if (!pf_exists(flat))
            continue;
        if (load_missing_notes(flat) != 0) {
            con_print("Unable to put the notes of " + flat + " back into the notes file.\n");
            rc = -1;
            continue;
        }
        if (pf_remove(flat) != 0) {
            con_print("Unable to delete " + flat + ".\n");
            rc = -1;
        }
    }
    return rc;
}

// A job's copy in QRVFSAVE\ is the one now in place: its commit finished,
// and only deletes of its new copy failed.
static bool new_copy_in_place(const std::string &x)
{
    return same_bytes(R.save_dir + x, R.src_dir + x) && same_bytes(R.save_dir + x + ".I", R.src_dir + x + ".I");
}

static int undo_dead_jobs()
{
    int rc = 0;
    for (const char *t : {SWAP_JOURNAL_NEW, NEW_DATA_TMP, NEW_INDEX_TMP, NEW_NOTES_DATA_TMP, NEW_NOTES_INDEX_TMP})
        if (pf_remove(R.src_dir + t) != 0) {
            con_print("Unable to delete " + R.src_dir + t + ".\n");
            rc = -1;
        }
    // Without a journal nothing was committed: the user's notes file was
    // never changed, and its working copy (not a file job of its own) goes.
    if (drop_notes_working_copy() != 0) {
        con_print("Unable to delete the notes working copy in " + R.save_dir + ".\n");
        rc = -1;
    }
    // A restore that had not committed: its copies go, its archive stays
    // (its records are in the user's file only after the commit).
    std::string restoring;
    if (pf_exists(R.save_dir + RESTORE_MARK)) {
        std::vector<std::string> mark = read_lines(R.save_dir + RESTORE_MARK);
        restoring = mark.empty() ? "" : upper(mark[0]);
        // A mark that names nothing still says the copies are a restore's:
        // no archive is deleted for them.
        if (restoring.empty())
            restoring = "*";
        if (!restoring.empty() && pf_exists(R.save_dir + restoring + ".D"))
            con_print("Undid the restore of " + restoring +
                      " left unfinished by an earlier run; its data file is unchanged and its archive is kept.\n");
        if ((restoring != "*" && drop_restore_copies(restoring) != 0) ||
            pf_remove(R.save_dir + RESTORE_MARK) != 0) {
            con_print("Unable to delete the restore copies of " + restoring + " in " + R.save_dir + ".\n");
            return -1;  // the mark stays with what is left of them
        }
    }
    if (rc != 0)
        return rc;
    for (const std::string &dict : names_matching(R.save_dir + "*.D")) {
        std::string x = upper(dict.substr(0, dict.size() - 2));
        if (x.empty() || x == restoring)
            continue;
        if (restoring == "*") {
            if (drop_new_copy(x) != 0)
                return -1;
            continue;
        }
        // Decided from what is on disk: a job's new copy goes only after its
        // temporary archive is gone or its commit is done, so without the
        // new copy, or with the new copy the one in place, the archive holds
        // the only copy of its records and stays.
        bool dead = pf_exists(R.save_dir + x) && !new_copy_in_place(x);
        if (dead) {
            for (const char *ext : {".ASC", ".PUL", ""})
                if (pf_remove(R.arch_tmp_dir + x + ext) != 0) {
                    con_print("Unable to delete " + R.arch_tmp_dir + x + ext + ".\n");
                    return -1;  // the new copy stays: the next run tries again
                }
            if (x == "OCCUR" && undo_dead_notes(true) != 0)
                return -1;
        } else if (x == "OCCUR" && undo_dead_notes(false) != 0) {
            return -1;
        }
        if (drop_new_copy(x) != 0)
            return -1;
        if (dead)
            con_print("Undid the file job of " + x + " left unfinished by an earlier run; its data file is unchanged.\n");
    }
    // What a failed delete left of a finished job: a new copy without its
    // dictionary copy (the journal is gone, so it is in place or was never
    // used), and kept notes already loaded (any missing note goes back).
    // Kept notes whose every note is in the notes file are a copy only;
    // one with a note the notes file lacks stays (the run names it).
    if (pf_exists(R.save_dir + "NOTES.FLT") && flat_notes_missing(R.save_dir + "NOTES.FLT") == 0 &&
        pf_remove(R.save_dir + "NOTES.FLT") != 0) {
        con_print("Unable to delete " + R.save_dir + "NOTES.FLT.\n");
        return -1;
    }
    for (const std::string &name : names_matching(R.save_dir + "*.*")) {
        std::string u = upper(name);
        if (u == "DAYBAR.BAR" || u == "NOTES.FLT" || u == RESTORE_MARK)
            continue;
        if (pf_remove(R.save_dir + name) != 0) {
            con_print("Unable to delete " + R.save_dir + name + ".\n");
            rc = -1;
        }
    }
    return rc;
}

static int undo_unfinished_append()
{
    std::vector<std::string> j = read_lines(R.src_dir + APPEND_JOURNAL);
    if (pf_exists(R.src_dir + APPEND_DONE)) {
        if (j.size() >= 3 && !j[2].empty() && pf_remove(j[2]) != 0) {
            con_print("Unable to delete " + j[2] + ", already copied to the archive disk.\n");
            return -1;
        }
    } else if (j.size() >= 2 && !j[0].empty()) {
        long long old_size = strtoll(j[1].c_str(), nullptr, 10);
        bool back = false;
        if (old_size < 0) {
            back = pf_remove(j[0]) == 0;
        } else {
            pfile f;
            if (pf_open_update(&f, j[0]) == 0) {
                back = old_size <= INT32_MAX && DosNewSize(f.handle, static_cast<uint32_t>(old_size)) == NO_ERROR &&
                       DosBufReset(f.handle) == NO_ERROR;
                pf_close(&f);
            } else {
                // The archive disk is not there: the copy is put back when it is.
                back = false;
            }
        }
        if (!back) {
            con_print("Unable to put " + j[0] + " back as it was before an unfinished archive copy; insert that "
                      "disk and run PRUNDEX again.\n");
            return -1;
        }
        con_print("Put " + j[0] + " back as it was before an unfinished archive copy.\n");
    }
    if (finish_append() != 0) {
        con_print("Unable to delete " + R.src_dir + APPEND_JOURNAL + " or " + APPEND_DONE + ".\n");
        return -1;
    }
    return 0;
}

static int recover_steps();

int recover_interrupted_run()
{
    R.recovering = true;
    int rc = recover_steps();
    R.recovering = false;
    return rc;
}

static int recover_steps()
{
    // The archive disk check's list of file names, left by a run stopped
    // while it measured the temporary archives; it holds nothing else.
    pf_delete(R.arch_tmp_dir + "QUORDSIZ.TMP");
    // A DAYBAR.BAR rename that had begun: finish it (or drop the old file).
    if (pf_exists(R.src_dir + OLD_DAYBAR_TMP) &&
        install_file(R.save_dir + "DAYBAR.BAR", "DAYBAR.BAR", OLD_DAYBAR_TMP) != 0) {
        con_print("Unable to finish replacing " + R.src_dir + "DAYBAR.BAR; the old file is " + R.src_dir +
                  OLD_DAYBAR_TMP + ".\n");
        return -1;
    }
    if (pf_exists(R.src_dir + APPEND_JOURNAL)) {
        if (undo_unfinished_append() != 0)
            return -1;
    } else if (pf_remove(R.src_dir + APPEND_DONE) != 0) {
        con_print("Unable to delete " + R.src_dir + APPEND_DONE + ".\n");
        return -1;
    }
    if (pf_exists(R.src_dir + SWAP_JOURNAL) && finish_committed_swap() != 0)
        return -1;
    return undo_dead_jobs();
}

}  // namespace prundex
