// File copies of PRUNDEX: the new copy of a data file in QRVFSAVE\, its
// copy back over the user's files, and the archives' move to the archive
// directory.
#include <cstdint>

#include "prundex/prundex.h"

namespace prundex {

// Names under which the new data and index files are copied into the data
// directory before they are renamed over the user's files.
static const char *const NEW_DATA_TMP = "QRVFDATA.TMP";
static const char *const NEW_INDEX_TMP = "QRVFINDX.TMP";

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
    char block[1024];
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

// Renames tmp over target.  Where the system will not rename over an
// existing file, the old file is first moved aside, so that at every moment
// one of the two names holds a whole file.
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

static int replace_file(const std::string &tmp, const std::string &target_as_given)
{
    if (pf_rename(tmp, target_as_given) == 0)
        return 0;
    if (!pf_exists(target_as_given))
        return -1;
    std::string target = existing_spelling(target_as_given);
    std::string aside = target + ".OLD";
    pf_delete(aside);
    if (pf_rename(target, aside) != 0)
        return -1;
    if (pf_rename(tmp, target) != 0) {
        pf_rename(aside, target);
        return -1;
    }
    pf_delete(aside);
    return 0;
}

// Answers 0 when the new copy replaced the user's files, -1 when the user's
// files are unchanged, -2 when only the data file was replaced.
int copy_back()
{
    const std::string &x = R.file_name;
    std::string data_tmp = R.src_dir + NEW_DATA_TMP;
    std::string index_tmp = R.src_dir + NEW_INDEX_TMP;
    int rc = -1;
    // Both files are copied whole under temporary names first, so that a
    // failed copy leaves the user's data and index files as they were.
    if (copy_path(R.save_dir + x, data_tmp, R.src_dir + x) != 0) {
        pf_delete(data_tmp);
    } else if (copy_path(R.save_dir + x + ".I", index_tmp, R.src_dir + x + ".I") != 0) {
        pf_delete(data_tmp);
        pf_delete(index_tmp);
    } else if (replace_file(data_tmp, R.src_dir + x) != 0) {
        report_error(R.src_dir + x + " ... unable to replace data file; new copy kept in " + R.save_dir);
        pf_delete(data_tmp);
        pf_delete(index_tmp);
    } else if (replace_file(index_tmp, R.src_dir + x + ".I") != 0) {
        report_error(R.src_dir + x + ".I ... unable to replace index file; new index is " + index_tmp);
        rc = -2;
    } else {
        rc = 0;
        if (pf_delete(R.save_dir + x) != 0)
            report_error(R.save_dir + x + " ... copy error -- unable to delete.");
        if (pf_delete(R.save_dir + x + ".I") != 0)
            report_error(R.save_dir + x + ".I ... copy error -- unable to delete.");
    }
    show_progress("Deleting target dictionary.");
    pf_delete(R.save_dir + x + ".D");
    if (R.is_occur && rc == 0 && (R.mode == 'Y' || R.mode == 'N')) {
        init_file(R.src_dir + "NOTES");
        if (load_flat_notes(R.save_dir + "NOTES.FLT", true) == 0)
            pf_delete(R.save_dir + "NOTES.FLT");
        else
            report_error(R.save_dir + "NOTES.FLT ... unable to load kept notes; restore them from this file.");
    }
    return rc;
}

int append_text_file(const std::string &name, const std::string &from, const std::string &to, bool skip_header)
{
    pfile in, out;
    if (pf_open_read(&in, from + name) != 0)
        return 0;
    int64_t old_size = -1;  // -1: the target is new
    if (pf_exists(to + name)) {
        old_size = pf_size(to + name);
        if (pf_open_append(&out, to + name) != 0) {
            report_error(to + name + " ... unable to open archive target file for append.");
            pf_close(&in);
            return -1;
        }
        if (skip_header) {
            std::string header;
            pf_read_line(&in, &header, LINE_MAX_BYTES);
        }
    } else if (pf_create(&out, to + name) != 0) {
        report_error(to + name + " ... unable to open archive target file for writing.");
        pf_close(&in);
        return -1;
    }
    char block[4096];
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
        if (old_size >= 0 && old_size <= INT32_MAX)
            DosNewSize(out.handle, static_cast<uint32_t>(old_size));
        pf_close(&out);
        if (old_size < 0)
            pf_delete(to + name);
        return rc;
    }
    pf_close(&out);
    return rc;
}

int archive_copy(const std::string &ext)
{
    std::string name = R.file_name + ext;
    show_progress("Archive: Copying -- " + name);
    int rc = append_text_file(name, R.arch_tmp_dir, R.arch_dir, true);
    if (rc != 0)
        return rc;
    show_progress("Deleting temporary archive file");
    pf_delete(R.arch_tmp_dir + name);
    if (R.is_occur) {
        show_progress("Copying occur notes");
        rc = append_text_file("NOTES.FLT", R.arch_tmp_dir, R.arch_dir, false);
        if (rc != 0)
            return rc;
        show_progress("Deleting temporary notes file");
        pf_delete(R.arch_tmp_dir + "NOTES.FLT");
    }
    return 0;
}

}  // namespace prundex
