// Locking the product out of the data directory for the length of a run.
//
// "QUORVEN.LOK" as PRUNDEX touches it (little-endian):
//
//   offset      bytes  field
//   0           2      N, number of entries
//   2           2      attached-user count; -1 (FF FF) keeps the product out
//   4 + 18*e    13     entry e: file name
//   17 + 18*e   1      entry e: open count
//   18 + 18*e   1      entry e: exclusive byte
//   19 + 18*e   1      entry e: write byte
//   20 + 18*e   2      entry e: ticket counter (left alone)
//
// The file is opened without byte-range locks and never created; a missing
// lock file leaves nothing to do.
#include "prundex/prundex.h"

namespace prundex {

void lock_out_start(const std::string &arg1)
{
    pfile f;
    if (pf_open_update(&f, lock_file_path(arg1)) != 0)
        return;
    unsigned char ff[2] = {0xff, 0xff};
    pf_write_at(&f, ff, 2, 2);
    pf_close(&f);
}

void lock_reset_end(const std::string &arg1)
{
    pfile f;
    if (pf_open_update(&f, lock_file_path(arg1)) != 0)
        return;
    unsigned char n_bytes[2] = {0, 0};
    int n = 0;
    if (pf_read_at(&f, n_bytes, 2, 0) == 0)
        n = get16(n_bytes);
    unsigned char zero[2] = {0, 0};
    pf_write_at(&f, zero, 2, 2);
    int64_t size = -1;
    if (DosQFileSize(f.handle, &size) != NO_ERROR)
        size = 0;
    for (int e = n - 1; e >= 0; --e) {
        int64_t at = 17 + 18 * static_cast<int64_t>(e);
        // A count larger than the file is bad input: touch only entries
        // that exist, never grow the file.
        if (at + 3 > size)
            continue;
        unsigned char z3[3] = {0, 0, 0};
        pf_write_at(&f, z3, 3, at);
    }
    pf_close(&f);
}

}  // namespace prundex
