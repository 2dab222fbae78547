// The slots of a data file before a file job reads it: the engine's scan
// steps over every slot that is not active, so a slot whose status byte is
// damaged, or a last slot cut short, would lose its record without a word
// (neither copied nor archived).  The job refuses such a file instead.
#include "prundex/prundex.h"

namespace prundex {

int check_source_slots(const std::string &data_path, std::string *why)
{
    const dthead *h = R.dict ? dtfindh(R.dict) : nullptr;
    if (!h || h->slotlen <= 0) {
        *why = "no slot length in its dictionary";
        return -1;
    }
    int64_t size = pf_size(data_path);
    if (size < 0) {
        *why = "cannot be read";
        return -1;
    }
    const int64_t slot = h->slotlen;
    if (size % slot != 0) {
        *why = "its last slot is cut short";
        return -1;
    }
    pfile f;
    if (pf_open_read(&f, data_path) != 0) {
        *why = "cannot be read";
        return -1;
    }
    // Status bytes in blocks of whole slots.
    const int64_t per_block = slot >= 65536 ? 1 : 65536 / slot;
    std::string block(static_cast<size_t>(per_block * slot), '\0');
    int rc = 0;
    for (int64_t off = 0; off < size && rc == 0; off += per_block * slot) {
        size_t n = static_cast<size_t>(size - off < per_block * slot ? size - off : per_block * slot);
        if (pf_read_at(&f, &block[0], n, off) != 0) {
            *why = "cannot be read";
            rc = -1;
            break;
        }
        for (size_t at = 0; at < n; at += static_cast<size_t>(slot)) {
            unsigned char status = static_cast<unsigned char>(block[at]);
            if (status != 'a' && status != 'd' && status != 0) {
                *why = "slot " + std::to_string((off + static_cast<int64_t>(at)) / slot + 1) +
                       " is neither active, deleted nor unused";
                rc = -1;
                break;
            }
        }
    }
    pf_close(&f);
    return rc;
}

}  // namespace prundex
