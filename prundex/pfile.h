// Files of PRUNDEX (list, diagnostics, archives, flat files, copies) over
// the platform's DosOpen family, so that tests can make any open, read or
// write fail.  Reads are buffered; writes go straight to DosWrite so that a
// short write is seen at the line that caused it.
#ifndef PRUNDEX_PFILE_H
#define PRUNDEX_PFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os2.h"

namespace prundex {

struct pfile {
    HFILE handle = 0;
    bool is_open = false;
    char buf[4096];
    size_t pos = 0;
    size_t len = 0;
    bool at_end = false;
    bool read_error = false;
};

// Opens an existing file for reading.  0, or -1.
int pf_open_read(pfile *f, const std::string &path);
// Creates a file for reading and writing, emptying an existing one.  0, or -1.
int pf_create(pfile *f, const std::string &path);
// Opens a file for writing at its end, creating it when missing.  0, or -1.
int pf_open_append(pfile *f, const std::string &path);
// Opens an existing file for reading and writing without creating it.
int pf_open_update(pfile *f, const std::string &path);
void pf_close(pfile *f);
// Flushes the file's bytes, and the directory that holds path (the name it
// was made under), to the disk, so that a power cut after it keeps both.
// 0, or -1.
int pf_flush(pfile *f, const std::string &path);
// The same for a closed file that another part (the engine) wrote.
int pf_flush_path(const std::string &path);

// Writes all n bytes: 0, or -1 for a failed or short write.
int pf_write(pfile *f, const void *data, size_t n);
int pf_write(pfile *f, const std::string &s);
// Writes n bytes in one call and answers how many of them reached the file:
// n, or fewer after a failed or short write.
size_t pf_write_part(pfile *f, const void *data, size_t n);
// Raw positioned reads and writes (the lock file).
int pf_read_at(pfile *f, void *data, size_t n, int64_t offset);
int pf_write_at(pfile *f, const void *data, size_t n, int64_t offset);

// Reads up to n bytes; answers the count (0 at the end), or -1.
long pf_read(pfile *f, void *data, size_t n);

// Reads the next line whole, its line feed kept.  Answers 1 for a line, 0 at
// the end of the file, -1 for a read error, -2 for a line longer than
// max_bytes (the rest of that line is skipped, so the next call reads the
// following line).
int pf_read_line(pfile *f, std::string *line, size_t max_bytes);

// Goes back to the start of a file opened for reading.
int pf_rewind(pfile *f);

bool pf_exists(const std::string &path);
int pf_delete(const std::string &path);
// Deletes path when it is there: 0 when it is gone (also when it never was),
// -1 when it is still there.
int pf_remove(const std::string &path);
// Renames `from` to `to`, replacing `to` when it exists.  0, or -1.
int pf_rename(const std::string &from, const std::string &to);
// Length of a file, or -1 when it cannot be opened.
int64_t pf_size(const std::string &path);

// Removes trailing characters of `chars` from s.
void trim_right(std::string *s, const char *chars);

}  // namespace prundex

#endif
