// reccmd: the one-letter command dispatcher over the engine.
//
// Field list file "<dir><name>.QRV" (read at every open, optional):
//
//   offset  bytes  field
//   0       n      name 1, NUL
//   ...            name 2, NUL ... (buffer order)
//   k       1      NUL: an empty name ends the list
//
// Only the first REC_FIELD_LIST_MAX_BYTES (511) bytes are read and at most
// REC_FIELD_LIST_MAX_NAMES (99) names are used.  A name that is not NUL-ended
// within the bytes read is dropped, never read past.
#include "layer/layer.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/torva.h"
#include "platform/os2.h"

int16_t rec_status = 0;
int16_t writes_enabled = 1;
int16_t network_mode = 0;
int16_t ticket_seed = 0;

namespace {

rec_alloc_fn g_alloc = nullptr;

// Ticket numbers and the clock seed are "absolute values" of 16-bit words;
// -32768 has none in 16 bits, so it folds to the largest positive value.
int16_t abs16(int v)
{
    int16_t w = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
    if (w == INT16_MIN)
        return INT16_MAX;
    return static_cast<int16_t>(w < 0 ? -w : w);
}

bool is_read_only(const recfile* rf)
{
    return rf->mode != nullptr && rf->mode[0] == 'r';
}

// Item lock with retries: mode 2 tries up to 20 more times, without pause,
// because the holder is another program that may let go at any moment.
bool lock_record(recfile* rf, int32_t position, int mode)
{
    if (network_mode == 0 || writes_enabled == 0)
        return true;
    int answer = lock_item(rf, position);
    for (int again = 0; answer != 0 && mode == 2 && again < 20; ++again)
        answer = lock_item(rf, position);
    return answer == 0;
}

// Waits while another program writes the file: at once for the first few
// tries, then with pauses, and up to the lock-wait limit (a minute unless
// set otherwise, qrv_lock_wait_ms). false when the other program never let
// go; the write is then refused as "Item in use" rather than done without
// the lock.
bool write_lock_begin(recfile* rf)
{
    qrv_lock_wait wait;
    do {
        int answer = lock_write_begin(rf);
        if (answer == 0)
            return true;
        // No wait brings back a handle the server revoked.
        if (answer == ERROR_NETNAME_DELETED)
            return false;
    } while (qrv_lock_wait_again(&wait));
    return false;
}

// Result codes of the dispatch that the completion step turns into a status.
constexpr int32_t RESULT_FAIL = -1;     // engine failure: derror()
constexpr int32_t RESULT_REFUSED = -2;  // lock refused: 99

// The open's pre-check: the engine's open needs about this much memory in
// these pieces; refusing before the open leaves no half-open file behind.
bool memory_precheck()
{
    static const std::size_t sizes[] = {92, 25, 104, 756, 80, 10, 450, 88, 512, 42, 336, 88};
    constexpr int count = sizeof sizes / sizeof sizes[0];
    void* got[count] = {};
    int n = 0;
    while (n < count) {
        got[n] = rec_alloc(sizes[n]);
        if (got[n] == nullptr)
            break;
        ++n;
    }
    for (int i = 0; i < n; ++i)
        std::free(got[i]);
    return n == count;
}

// Joins up to three texts into out; false when they do not fit.
bool join(char* out, std::size_t cap, const char* a, const char* b, const char* c)
{
    const char* parts[3] = {a ? a : "", b ? b : "", c ? c : ""};
    std::size_t used = 0;
    for (const char* p : parts) {
        std::size_t len = std::strlen(p);
        if (used + len >= cap)
            return false;
        std::memcpy(out + used, p, len);
        used += len;
    }
    out[used] = '\0';
    return true;
}

// Reads the field list file; answers the byte count, or -1 when there is
// none (which is not an error: the engine's own field list stays in force),
// or FIELD_LIST_UNREADABLE when it is there but its read failed: its fields
// are not known, and the whole record in their place would put the
// caller's bytes at the wrong offsets.
const int FIELD_LIST_UNREADABLE = -2;

int read_field_list(const recfile* rf, char* bytes)
{
    char path[512];
    if (!join(path, sizeof path, rf->dir, rf->name, ".QRV"))
        return -1;
    HFILE fd = 0;
    uint16_t action = 0;
    if (DosOpen(path, &fd, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0) != NO_ERROR)
        return -1;
    uint32_t got = 0;
    uint16_t rc = DosRead(fd, bytes, static_cast<uint32_t>(REC_FIELD_LIST_MAX_BYTES), &got);
    DosClose(fd);
    if (rc != NO_ERROR)
        return FIELD_LIST_UNREADABLE;
    if (got > REC_FIELD_LIST_MAX_BYTES)
        return -1;
    return static_cast<int>(got);
}

int16_t complete(recfile* rf, int32_t result)
{
    if (result == RESULT_FAIL)
        rec_status = static_cast<int16_t>(derror());
    else if (result == RESULT_REFUSED)
        rec_status = STATUS_IN_USE;
    else
        rec_status = STATUS_OK;
    rf->position = result;
    return rec_status;
}

int16_t cmd_open(char letter, recfile* rf, int16_t arg)
{
    if (letter == 'o') {
        if (lock_register(rf, arg != 0 ? 1 : 0) != 0) {
            rf->is_open = 0;
            return complete(rf, RESULT_REFUSED);
        }
    }

    char list[REC_FIELD_LIST_MAX_BYTES];
    int list_bytes = read_field_list(rf, list);
    if (list_bytes == FIELD_LIST_UNREADABLE) {
        rf->db = nullptr;
        rf->is_open = 0;
        lock_deregister(rf);
        rf->lockctx = nullptr;
        rec_status = static_cast<int16_t>(DE_SHORTIO);
        return rec_status;
    }

    char path[512];
    const bool path_fits = join(path, sizeof path, rf->dir, rf->name, nullptr);
    const bool precheck = memory_precheck();
    dbfile* db = nullptr;
    if (precheck && path_fits) {
        const char* m = writes_enabled == 1 ? (rf->mode ? rf->mode : "") : "r";
        db = dopen(path, m);
    }
    rf->db = db;
    if (db == nullptr) {
        rf->is_open = 0;
        lock_deregister(rf);
        rf->lockctx = nullptr;
        int16_t status = complete(rf, RESULT_FAIL);
        // Neither a refused pre-check nor a path too long for any file
        // leaves an engine error of its own; say why instead of reporting a
        // failed open as success, or as whatever an earlier call left pending.
        if (!path_fits)
            rec_status = static_cast<int16_t>(DE_OPEN);
        else if (!precheck || status == 0)
            rec_status = STATUS_NO_MEMORY;
        return rec_status;
    }

    int32_t result = RESULT_FAIL;
    bool positioned = false;
    if (letter == 'y' && rf->position > 0) {
        result = dsetpos(rf->position, rf->index, db);
        positioned = result >= 0;
    }
    if (!positioned)
        result = dseti(rf->index, db);

    if (list_bytes > 0) {
        char storage[REC_FIELD_LIST_MAX_BYTES + 1];
        const char* names[REC_FIELD_LIST_MAX_NAMES + 1];
        rec_split_field_list(list, static_cast<std::size_t>(list_bytes), storage, names,
                             REC_FIELD_LIST_MAX_NAMES);
        rf->record_bytes = dblist(names, db);
    } else {
        // No list: the buffer is the whole user data, and dblist says how long.
        rf->record_bytes = dblist(nullptr, db);
    }
    rf->is_open = 1;
    return complete(rf, result);
}

}  // namespace

void rec_set_alloc(rec_alloc_fn fn)
{
    g_alloc = fn;
}

void* rec_alloc(std::size_t bytes)
{
    return g_alloc != nullptr ? g_alloc(bytes) : std::malloc(bytes);
}

int rec_split_field_list(const char* bytes, std::size_t n, char* storage,
                         const char** names, int max_names)
{
    if (n > 0)
        std::memcpy(storage, bytes, n);
    storage[n] = '\0';
    int count = 0;
    std::size_t at = 0;
    while (count < max_names && at < n) {
        const void* nul = std::memchr(storage + at, '\0', n - at);
        if (nul == nullptr)
            break;  // the last name was cut by the read limit
        std::size_t len = static_cast<const char*>(nul) - (storage + at);
        if (len == 0)
            break;
        names[count++] = storage + at;
        at += len + 1;
    }
    names[count] = "";
    return count;
}

const char* rec_message(int16_t status)
{
    return status == STATUS_IN_USE ? "Item in use" : "Can't read item";
}

int16_t reccmd(char letter, recfile* rf, int16_t arg)
{
    if (ticket_seed == 0)
        ticket_seed = abs16(static_cast<int>(static_cast<long long>(std::time(nullptr)) & 0xFFFF));
    rec_status = STATUS_OK;
    int32_t result = rf->position;

    if (letter == 't') {
        // A ticket comes from the lock file's counter, read and written back
        // under the write byte, or (no entry applies) from the seed; never
        // from the seed in place of a counter that could not be had, or the
        // counter hands the same number out again.
        if (!write_lock_begin(rf)) {
            rec_status = STATUS_IN_USE;
            return 0;
        }
        int16_t value = 0;
        const int got = lock_ticket(rf, &value);
        // No entry because the lock file's handle was lost is no file
        // without an entry.
        if (got == 1 && qrv_handle_lost() == nullptr) {
            value = ticket_seed;
            ticket_seed = static_cast<int16_t>(static_cast<uint16_t>(ticket_seed) + 1u);
        } else if (got != 0) {
            rec_status = STATUS_NO_TICKET;
            value = 0;
        }
        lock_write_end(rf);
        return abs16(value);
    }

    if ((rf->is_open && letter == 'o') || (!rf->is_open && letter == 'c'))
        return STATUS_OK;
    if (!rf->is_open && letter != 'o') {
        rec_status = STATUS_NOT_OPEN;
        return rec_status;
    }
    if (rf->lockctx != nullptr)
        lock_use(rf);

    const bool read_only = is_read_only(rf);
    dbfile* db = rf->db;
    switch (letter) {
    case 'o':
    case 'y':
        return cmd_open(letter, rf, arg);

    case 'x':
        if (rf->position < 0) {
            rf->position = -1;
            rec_status = STATUS_NO_RECORD;
            return rec_status;
        }
        result = dread(rf->buffer, rf->position, db);
        break;
    case 'f': result = dfindk(rf->buffer, db); break;
    case 'p': result = dfindi(rf->buffer, db); break;
    case 'r': result = dfindni(rf->buffer, db); break;
    case 'b': result = dfindpi(rf->buffer, db); break;
    case 'e': result = dfindli(rf->buffer, db); break;
    case 'g': result = dsetpos(rf->position, rf->index, db); break;

    case 'w':
    case 'u':
    case 'd': {
        if (read_only || writes_enabled == 0)
            return complete(rf, result);
        if (!write_lock_begin(rf))
            return complete(rf, RESULT_REFUSED);
        const int32_t old_position = rf->position;
        if (letter == 'w')
            result = dinsert(rf->buffer, db);
        else if (letter == 'u')
            result = dupdate(rf->buffer, db);
        else
            result = ddelete(db);
        if (letter != 'w' && unlock_item(rf, old_position) != 0)
            result = RESULT_REFUSED;
        lock_write_end(rf);
        return complete(rf, result);
    }

    case 'l':
        if (read_only)
            return complete(rf, result);
        if (rf->position < 0) {
            rec_status = STATUS_IN_USE;
            return rec_status;
        }
        if (!lock_record(rf, rf->position, arg == 0 ? 1 : arg)) {
            rec_status = STATUS_IN_USE;
            return rec_status;
        }
        return complete(rf, result);
    case 'n':
        if (!read_only && unlock_item(rf, rf->position) != 0) {
            rec_status = STATUS_IN_USE;
            return rec_status;
        }
        return complete(rf, result);
    case 'k':
        if (!read_only)
            unlock_file_items(rf);
        return complete(rf, result);

    case 's':
        result = dseti(rf->index, db);
        return complete(rf, result);
    case 'c':
        result = dclose(db);
        rf->is_open = 0;
        lock_deregister(rf);
        rf->lockctx = nullptr;
        return complete(rf, result);
    case 'z':
        result = dclose(db);
        // The handle is freed; a later dopen may get the same address, so a
        // command between "z" and "y" must not reach some other file.
        rf->db = nullptr;
        return complete(rf, result);

    default:
        return complete(rf, result);
    }

    // Tail B of the reading commands.
    if (result == RESULT_FAIL || read_only || arg == 0)
        return complete(rf, result);
    rf->position = result;
    if (!lock_record(rf, result, arg)) {
        rec_status = STATUS_IN_USE;
        return rec_status;
    }
    return complete(rf, result);
}

// Prepared recfiles of the product's files.
char data_dir[REC_DATA_DIR_MAX + 1] = "";

int rec_set_data_dir(const char* dir)
{
    if (dir == nullptr || std::strlen(dir) > REC_DATA_DIR_MAX)
        return -1;
    std::strcpy(data_dir, dir);
    return 0;
}

namespace {
unsigned char buf_occur[REC_PREPARED_BUFFER_BYTES];
unsigned char buf_directry[REC_PREPARED_BUFFER_BYTES];
unsigned char buf_keyword[REC_PREPARED_BUFFER_BYTES];
unsigned char buf_xternal[REC_PREPARED_BUFFER_BYTES];
unsigned char buf_areacode[REC_PREPARED_BUFFER_BYTES];
unsigned char buf_telephon[REC_PREPARED_BUFFER_BYTES];
unsigned char buf_expense[REC_PREPARED_BUFFER_BYTES];

recfile prepared(const char* name, void* buffer, const char* mode, const char* dir)
{
    recfile rf;
    rf.name = name;
    rf.buffer = buffer;
    rf.mode = mode;
    rf.dir = dir;
    return rf;
}
}  // namespace

recfile rec_notes = prepared("notes", nullptr, nullptr, data_dir);
recfile rec_occur = prepared("occur", buf_occur, nullptr, data_dir);
recfile rec_directry = prepared("directry", buf_directry, nullptr, data_dir);
recfile rec_keyword = prepared("keyword", buf_keyword, nullptr, data_dir);
recfile rec_xternal = prepared("xternal", buf_xternal, nullptr, data_dir);
recfile rec_areacode = prepared("areacode", buf_areacode, nullptr, data_dir);
recfile rec_telephon = prepared("telephon", buf_telephon, nullptr, data_dir);
recfile rec_expense = prepared("expense", buf_expense, nullptr, data_dir);
recfile rec_xternal2 = prepared("xternal", buf_xternal, "u", "");
