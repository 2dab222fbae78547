/*
 * Wraps DosOpen handles in a pfile, with buffered sequential reading, direct writing and small
 * helpers that work by path. The opening functions go through open_with, which gives the pfile a
 * fresh reader state, and the path helpers that need a handle open a pfile of their own for the
 * length of the call. pf_read and pf_read_line share one buffer and position, refilled by fill, so
 * calls to the two can be mixed on one file. Writes and positioned calls leave that buffer as it
 * is.
 */
#include "prundex/pfile.h"

#include <cstring>

namespace prundex {

static int open_with(pfile *f, const std::string &path, uint16_t flag, uint16_t mode)
{
    // A pfile can be reused without closing it first: the handle it held is released here, even
    // when the open below then fails.
    pf_close(f);
    uint16_t action = 0;
    HFILE h = 0;
    // Deny-none sharing lets other handles be open on the file meanwhile, and fail-on-error has
    // media errors come back as return codes instead of going to the system's error handler.
    if (DosOpen(path.c_str(), &h, &action, 0, 0, flag,
                static_cast<uint16_t>(mode | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR), 0) != NO_ERROR)
        return -1;
    f->handle = h;
    f->is_open = true;
    f->pos = f->len = 0;
    f->at_end = false;
    f->read_error = false;
    return 0;
}

int pf_open_read(pfile *f, const std::string &path)
{
    return open_with(f, path, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, OPEN_ACCESS_READONLY);
}

int pf_create(pfile *f, const std::string &path)
{
    return open_with(f, path, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE);
}

int pf_open_update(pfile *f, const std::string &path)
{
    return open_with(f, path, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, OPEN_ACCESS_READWRITE);
}

int pf_open_append(pfile *f, const std::string &path)
{
    if (open_with(f, path, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_READWRITE) != 0)
        return -1;
    uint32_t where = 0;
    // Method 2 counts from the end of the file. If the move fails the file is closed, since a
    // write would otherwise land on the existing bytes at the start.
    if (DosChgFilePtr(f->handle, 0, 2, &where) != NO_ERROR) {
        pf_close(f);
        return -1;
    }
    return 0;
}

void pf_close(pfile *f)
{
    // is_open guards the handle, so a second close does nothing.
    if (f->is_open)
        DosClose(f->handle);
    f->is_open = false;
}

int pf_flush(pfile *f, const std::string &path)
{
    if (!f->is_open || DosBufReset(f->handle) != NO_ERROR)
        return -1;
    return qrv_sync_dir(path.c_str()) == NO_ERROR ? 0 : -1;
}

int pf_flush_path(const std::string &path)
{
    pfile f;
    if (pf_open_update(&f, path) != 0)
        return -1;
    int rc = pf_flush(&f, path);
    pf_close(&f);
    return rc;
}

int pf_write(pfile *f, const void *data, size_t n)
{
    if (!f->is_open)
        return -1;
    uint32_t done = 0;
    // DosWrite can answer NO_ERROR after a short write, as on a full disk, so the count is
    // compared too: 60 of 100 bytes gives -1, though those 60 are in the file.
    if (DosWrite(f->handle, data, static_cast<uint32_t>(n), &done) != NO_ERROR || done != n)
        return -1;
    return 0;
}

size_t pf_write_part(pfile *f, const void *data, size_t n)
{
    uint32_t done = 0;
    if (!f->is_open || DosWrite(f->handle, data, static_cast<uint32_t>(n), &done) != NO_ERROR)
        return 0;
    return done < n ? done : n;
}

int pf_write(pfile *f, const std::string &s)
{
    return pf_write(f, s.data(), s.size());
}

int pf_read_at(pfile *f, void *data, size_t n, int64_t offset)
{
    uint32_t done = 0;
    if (!f->is_open || DosReadAt(f->handle, data, static_cast<uint32_t>(n), offset, &done) != NO_ERROR ||
        done != n)
        return -1;
    return 0;
}

int pf_write_at(pfile *f, const void *data, size_t n, int64_t offset)
{
    uint32_t done = 0;
    if (!f->is_open || DosWriteAt(f->handle, data, static_cast<uint32_t>(n), offset, &done) != NO_ERROR ||
        done != n)
        return -1;
    return 0;
}

// Call it only when pos has reached len, as it overwrites the buffer from the start. False means
// end, error or closed file; callers tell an error by read_error. Both flags stick until a rewind
// or a new open.
static bool fill(pfile *f)
{
    if (f->at_end || f->read_error || !f->is_open)
        return false;
    uint32_t done = 0;
    if (DosRead(f->handle, f->buf, sizeof f->buf, &done) != NO_ERROR) {
        f->read_error = true;
        return false;
    }
    f->pos = 0;
    f->len = done;
    if (done == 0) {
        f->at_end = true;
        return false;
    }
    return true;
}

// Buffered bytes go out first, to keep the file's order. With 100 bytes buffered and n = 10000,
// those 100 are copied, then the remaining 9900, being at least 4096, are read straight into data.
long pf_read(pfile *f, void *data, size_t n)
{
    size_t got = 0;
    char *out = static_cast<char *>(data);
    while (got < n) {
        // What the buffer would only pass through goes straight into place.
        if (f->pos >= f->len && n - got >= sizeof f->buf) {
            if (f->at_end || f->read_error || !f->is_open)
                break;
            uint32_t done = 0;
            if (DosRead(f->handle, out + got, static_cast<uint32_t>(n - got), &done) != NO_ERROR) {
                f->read_error = true;
                break;
            }
            if (done == 0) {
                f->at_end = true;
                break;
            }
            got += done;
            continue;
        }
        if (f->pos >= f->len && !fill(f))
            break;
        size_t take = f->len - f->pos;
        if (take > n - got)
            take = n - got;
        memcpy(out + got, f->buf + f->pos, take);
        f->pos += take;
        got += take;
    }
    // Bytes read before an error are still handed over; read_error stays set, so the next call
    // answers -1.
    if (got == 0 && f->read_error)
        return -1;
    return static_cast<long>(got);
}

// A line may span several buffer fills. A last line without a line feed still answers 1, and the
// call after it 0.
int pf_read_line(pfile *f, std::string *line, size_t max_bytes)
{
    line->clear();
    bool too_long = false;
    for (;;) {
        if (f->pos >= f->len && !fill(f)) {
            if (f->read_error)
                return -1;
            if (too_long)
                return -2;
            return line->empty() ? 0 : 1;
        }
        const char *start = f->buf + f->pos;
        size_t avail = f->len - f->pos;
        const void *nl = memchr(start, '\n', avail);
        size_t take = nl ? static_cast<size_t>(static_cast<const char *>(nl) - start) + 1 : avail;
        if (!too_long) {
            // The line feed counts towards max_bytes: with a limit of 10, nine characters and the
            // line feed fit, ten do not.
            if (line->size() + take > max_bytes) {
                too_long = true;
                line->clear();
            } else {
                line->append(start, take);
            }
        }
        f->pos += take;
        if (nl)
            return too_long ? -2 : 1;
    }
}

int pf_rewind(pfile *f)
{
    uint32_t where = 0;
    if (!f->is_open || DosChgFilePtr(f->handle, 0, 0, &where) != NO_ERROR)
        return -1;
    // The buffered bytes belong to the old position, so they are dropped along with the end and
    // error flags.
    f->pos = f->len = 0;
    f->at_end = false;
    f->read_error = false;
    return 0;
}

// Existence is tested by opening for reading.
bool pf_exists(const std::string &path)
{
    pfile f;
    if (pf_open_read(&f, path) != 0)
        return false;
    pf_close(&f);
    return true;
}

int pf_delete(const std::string &path)
{
    return DosDelete(path.c_str(), 0) == NO_ERROR ? 0 : -1;
}

int pf_remove(const std::string &path)
{
    if (pf_delete(path) == 0)
        return 0;
    // A failed delete counts as success if the file can't be opened afterwards, which covers one
    // that was never there.
    return pf_exists(path) ? -1 : 0;
}

int pf_rename(const std::string &from, const std::string &to)
{
    return DosMove(from.c_str(), to.c_str(), 0) == NO_ERROR ? 0 : -1;
}

int64_t pf_size(const std::string &path)
{
    pfile f;
    if (pf_open_read(&f, path) != 0)
        return -1;
    int64_t size = -1;
    if (DosQFileSize(f.handle, &size) != NO_ERROR)
        size = -1;
    pf_close(&f);
    return size;
}

void trim_right(std::string *s, const char *chars)
{
    // strchr also finds the terminator of chars, so without the last test a trailing NUL byte in s
    // would be removed as well.
    while (!s->empty() && strchr(chars, s->back()) != nullptr && s->back() != '\0')
        s->pop_back();
}

}  // namespace prundex
