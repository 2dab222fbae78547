// Free-space checks: before a file job (or a whole list) and before the
// temporary archives move to the archive disk.  Every sum is kept in 64
// bits, so a drive with more than 2 GB free always has room.
#include <cstdio>
#include <cstdlib>

#include "platform/host_console.h"
#include "prundex/prundex.h"

namespace prundex {

int64_t kb_size(int64_t size)
{
    if (size == 0)
        return 0;
    if (size < 0)
        return 1024;
    return (size + 1023) / 1024 * 1024;
}

int64_t file_size(const std::string &path)
{
    return pf_size(path);
}

static free_space_fn free_space_hook = nullptr;

void set_free_space_hook(free_space_fn fn)
{
    free_space_hook = fn;
}

int free_space(int drive, int64_t *bytes)
{
    if (free_space_hook && free_space_hook(drive, bytes) == 0)
        return 0;
    unsigned char info[FSALLOCATE_BYTES] = {};
    uint16_t rc = DosQFSInfo(static_cast<uint16_t>(drive), FSINFO_LEVEL_ALLOCATION, info, sizeof info);
    if (rc != NO_ERROR) {
        char msg[64];
        snprintf(msg, sizeof msg, "Error %d on QFS\n", rc);
        con_print(msg);
        return -1;
    }
    int64_t sectors_per_unit = static_cast<uint32_t>(le_get32(info + 4));
    int64_t units_free = static_cast<uint32_t>(le_get32(info + 12));
    int64_t bytes_per_sector = static_cast<uint16_t>(le_get16(info + 16));
    *bytes = bytes_per_sector * sectors_per_unit * units_free;
    return 0;
}

int drive_of(const std::string &dir, int otherwise)
{
    if (dir.size() >= 2 && dir[1] == ':') {
        char c = dir[0];
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 1;
        if (c >= 'A' && c <= 'Z')
            return c - 'A' + 1;
    }
    return otherwise;
}

int free_space_at(const std::string &dir, int64_t *bytes)
{
    int drive = drive_of(dir, 0);
    if (drive != 0)
        return free_space(drive, bytes);
    // A host path lies on whatever file system holds it, not on a drive
    // that happens to be current.
    if (free_space_hook && free_space_hook(0, bytes) == 0)
        return 0;
    uint16_t rc = qrv_dir_free_space(dir.c_str(), bytes);
    if (rc != NO_ERROR) {
        char msg[64];
        snprintf(msg, sizeof msg, "Error %d on QFS\n", rc);
        con_print(msg);
        return -1;
    }
    return 0;
}

int space_check(const std::string &name, char mode)
{
    int64_t size = file_size(R.src_dir + name);
    if (size < 0)
        return -2;
    int64_t data = kb_size(size);
    int64_t total = data;
    if (mode != 'R') {
        int64_t d = file_size(R.src_dir + name + ".D");
        if (d < 0)
            return -2;
        total += kb_size(d);
        int64_t i = file_size(R.src_dir + name + ".I");
        if (i >= 0)
            total += kb_size(i);
    }
    if (name == "OCCUR")
        total += kb_size(file_size(R.src_dir + "NOTES"));
    int64_t free_bytes = 0;
    if (free_space_at(R.src_dir, &free_bytes) != 0)
        return -3;
    if (mode == 'Y')
        total += data;
    return total > free_bytes ? -1 : 0;
}

// Reads the next file name of a list: trailing newline, carriage-return and
// space characters removed, upper case; empty lines are passed over.
// Answers 1, 0 at the end, or -1 for a line that cannot be a file name.
int next_list_name(pfile *list, std::string *name)
{
    for (;;) {
        std::string line;
        int rc = pf_read_line(list, &line, LINE_MAX_BYTES);
        if (rc == 0 || rc == -1)
            return rc;
        if (rc == -2) {
            *name = "";
            return -1;
        }
        trim_right(&line, "\n\r ");
        if (line.empty())
            continue;
        *name = upper(line);
        return 1;
    }
}

int space_check_list(pfile *list, char mode)
{
    int answer = 0;
    pf_rewind(list);
    std::string name;
    int rc;
    while ((rc = next_list_name(list, &name)) != 0) {
        if (rc < 0)
            break;
        answer = space_check(name, mode);
        if (answer == -1 || answer == -3)
            break;
    }
    pf_rewind(list);
    return answer;
}

int dir_size(const std::string &dir, int64_t *total)
{
    *total = 0;
    std::string prefix = dir.empty() ? dir : normalise_dir(dir);
    std::string list_path = prefix + "QUORDSIZ.TMP";
    pfile list;
    if (pf_create(&list, list_path) != 0)
        return -1;
    HDIR h = HDIR_CREATE;
    FILEFINDBUF found;
    uint16_t count = 1;
    bool write_failed = false;
    uint16_t rc = DosFindFirst((prefix + "*.*").c_str(), &h, FILE_NORMAL, &found, sizeof found, &count, 0);
    while (rc == NO_ERROR && count > 0) {
        if (pf_write(&list, prefix + found.achName + "\r\n") != 0)
            write_failed = true;
        count = 1;
        rc = DosFindNext(h, &found, sizeof found, &count);
    }
    DosFindClose(h);
    pf_close(&list);
    if (write_failed || pf_open_read(&list, list_path) != 0) {
        pf_delete(list_path);
        return -1;
    }
    std::string line;
    int result = 0;
    int lr;
    while ((lr = pf_read_line(&list, &line, LINE_MAX_BYTES)) != 0) {
        trim_right(&line, "\r\n");
        int64_t s = lr == 1 ? file_size(line) : -1;
        if (s < 0) {
            *total = 0;
            result = -1;
            break;
        }
        *total += kb_size(s);
    }
    pf_close(&list);
    // The list is ours; leaving it behind would look like a file of an
    // unfinished run to the next archive run (whose start deletes it).
    if (pf_remove(list_path) != 0) {
        con_print(list_path + " ... unable to delete; the next run of PRUNDEX deletes it.\n");
        R.errors_recorded = true;
    }
    return result;
}

// Times in a row the space bar may find the same too small free figure on
// the archive drive before the archive is merged back as after Escape.
constexpr int DISK_RETRIES_UNCHANGED = 10;

int archive_disk_check()
{
    int64_t needed = 0;
    if (dir_size(R.arch_tmp_dir, &needed) != 0) {
        // Said, not only done: the archives go back into the user's files.
        con_print("The archives in " + R.arch_tmp_dir + " cannot be measured (" + R.arch_tmp_dir +
                  "QUORDSIZ.TMP cannot be written or read).\n");
        con_print("Continuing process -- Archive data will be merged back into your user data.\n");
        R.errors_recorded = true;
        return -1;
    }
    // A:, or the drive the archive directory names; a host path is measured
    // where it lies (made at the start of the run when it was missing).
    const std::string &where = R.arch_dir;
    int64_t last_free = -1;
    int same_answers = 0;
    for (;;) {
        int64_t free_bytes = 0;
        if (free_space_at(where, &free_bytes) != 0) {
            // The archives are the only copy of their records: they go back
            // into the user's files, as after Escape, never left waiting.
            R.run_failed = true;
            con_print("Continuing process -- Archive data will be merged back into your user data.\n");
            return -1;
        }
        if (needed < free_bytes)
            return 0;
        // Keys that keep coming without a disk that changes anything (a
        // pipe full of spaces) must not keep the run asking for ever.
        same_answers = free_bytes == last_free ? same_answers + 1 : 0;
        last_free = free_bytes;
        if (same_answers >= DISK_RETRIES_UNCHANGED) {
            con_print("No disk with more room came after " + std::to_string(DISK_RETRIES_UNCHANGED) +
                      " tries.\n");
            con_print("Continuing process -- Archive data will be merged back into your user data.\n");
            return -1;
        }
        char msg[160];
        snprintf(msg, sizeof msg, "\nThe disk in drive A only has %lld bytes available.\n\a",
                 static_cast<long long>(free_bytes));
        con_print(msg);
        snprintf(msg, sizeof msg, "A disk with at least %lld bytes available is required.\n",
                 static_cast<long long>(needed));
        con_print(msg);
        con_print("Please insert a disk with sufficient space into the A drive.\n");
        con_print("Press SPACE BAR when ready (press ESCAPE if no disk is available).\n");
        for (;;) {
            int k = read_key();
            if (k == ' ')
                break;
            if (k == 27 || k < 0) {
                con_print("To make an Archive disk you must move Purge Date up.\n");
                con_print("Continuing process -- Archive data will be merged back into your user data.\n");
                return -1;
            }
        }
    }
}

}  // namespace prundex
