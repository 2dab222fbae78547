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

static void drop_new_copy(const std::string &x)
{
    pf_delete(R.save_dir + x);
    pf_delete(R.save_dir + x + ".I");
    pf_delete(R.save_dir + x + ".D");
}

static int finish_committed_swap()
{
    std::vector<std::string> j = read_lines(R.src_dir + SWAP_JOURNAL);
    if (j.size() < 3 || j[0].empty() || j[1].empty() || j[2].empty()) {
        con_print(R.src_dir + SWAP_JOURNAL + " cannot be read: look at " + R.src_dir + NEW_DATA_TMP + " and " +
                  R.src_dir + NEW_INDEX_TMP + " before running PRUNDEX again.\n");
        return -1;
    }
    swap_journal sj;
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
    if (finish_swap(sj) != 0) {
        con_print("Unable to finish replacing " + R.src_dir + sj.data_leaf + " with " + R.src_dir +
                  NEW_DATA_TMP + " and its index with " + NEW_INDEX_TMP + ".\n");
        return -1;
    }
    if (sj.restore) {
        end_restore(sj);
        con_print("Finished the restore of " + sj.file_name + ", left unfinished by an earlier run.\n");
        return 0;
    }
    drop_new_copy(sj.file_name);
    if (sj.file_name == "OCCUR" && pf_exists(R.save_dir + "NOTES.FLT") && rebuild_notes_from_kept() != 0) {
        con_print("Unable to rebuild the notes file from " + R.save_dir + "NOTES.FLT.\n");
        return -1;
    }
    pf_delete(R.src_dir + SWAP_JOURNAL);
    con_print("Finished replacing " + sj.file_name + " with its new copy, left unfinished by an earlier run.\n");
    return 0;
}

// The notes flat files of an occurrence file job that died before its
// commit: their notes are still in the notes file, which is left as it is;
// only a note missing from it is put back.  0, or -1 (told).
static int undo_dead_notes()
{
    int rc = 0;
    for (const std::string &flat : {R.save_dir + "NOTES.FLT", R.arch_tmp_dir + "NOTES.FLT"}) {
        if (!pf_exists(flat))
            continue;
        if (load_missing_notes(flat) != 0) {
            con_print("Unable to put the notes of " + flat + " back into the notes file.\n");
            rc = -1;
            continue;
        }
        pf_delete(flat);
    }
    return rc;
}

static int undo_dead_jobs()
{
    pf_delete(R.src_dir + SWAP_JOURNAL_NEW);
    pf_delete(R.src_dir + NEW_DATA_TMP);
    pf_delete(R.src_dir + NEW_INDEX_TMP);
    pf_delete(R.src_dir + NEW_NOTES_DATA_TMP);
    pf_delete(R.src_dir + NEW_NOTES_INDEX_TMP);
    // Without a journal nothing was committed: the user's notes file was
    // never changed, and its working copy (not a file job of its own) goes.
    drop_notes_working_copy();
    // A restore that had not committed: its copies go, its archive stays
    // (its records are in the user's file only after the commit).
    std::string restoring;
    if (pf_exists(R.save_dir + RESTORE_MARK)) {
        std::vector<std::string> mark = read_lines(R.save_dir + RESTORE_MARK);
        restoring = mark.empty() ? "" : upper(mark[0]);
        if (!restoring.empty() && pf_exists(R.save_dir + restoring + ".D"))
            con_print("Undid the restore of " + restoring +
                      " left unfinished by an earlier run; its data file is unchanged and its archive is kept.\n");
        if (!restoring.empty())
            drop_restore_copies(restoring);
        pf_delete(R.save_dir + RESTORE_MARK);
    }
    int rc = 0;
    for (const std::string &dict : names_matching(R.save_dir + "*.D")) {
        std::string x = upper(dict.substr(0, dict.size() - 2));
        if (x.empty() || x == restoring)
            continue;
        for (const char *ext : {".ASC", ".PUL", ""})
            pf_delete(R.arch_tmp_dir + x + ext);
        if (x == "OCCUR" && undo_dead_notes() != 0)
            rc = -1;
        drop_new_copy(x);
        con_print("Undid the file job of " + x + " left unfinished by an earlier run; its data file is unchanged.\n");
    }
    return rc;
}

static void undo_unfinished_append()
{
    std::vector<std::string> j = read_lines(R.src_dir + APPEND_JOURNAL);
    if (pf_exists(R.src_dir + APPEND_DONE)) {
        if (j.size() >= 3 && !j[2].empty())
            pf_delete(j[2]);
    } else if (j.size() >= 2 && !j[0].empty()) {
        long long old_size = strtoll(j[1].c_str(), nullptr, 10);
        if (old_size < 0) {
            pf_delete(j[0]);
        } else {
            pfile f;
            if (pf_open_update(&f, j[0]) == 0) {
                if (old_size <= INT32_MAX)
                    DosNewSize(f.handle, static_cast<uint32_t>(old_size));
                pf_close(&f);
            }
        }
        con_print("Put " + j[0] + " back as it was before an unfinished archive copy.\n");
    }
    finish_append();
}

int recover_interrupted_run()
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
    if (pf_exists(R.src_dir + APPEND_JOURNAL))
        undo_unfinished_append();
    else
        pf_delete(R.src_dir + APPEND_DONE);
    if (pf_exists(R.src_dir + SWAP_JOURNAL))
        return finish_committed_swap();
    return undo_dead_jobs();
}

}  // namespace prundex
