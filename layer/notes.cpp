// Note-text streams over the notes file.
//
// Note block record (one record of the notes file, 258 bytes, little-endian;
// the file's index orders the records by note_name, then note_block):
//
//   offset  bytes  field
//   0       10     note_name   at most 8 characters, NUL-filled
//   10      2      note_block  signed 16-bit, 1 for the first block
//   12      2      note_mode   signed 16-bit, how note_text is scrambled:
//                                -100  plain text
//                                  -2  all 242 bytes, key position from 0
//                                      (every block written here)
//                                  -1  NUL-ended text, key position from 0,
//                                      control-code clean-up on reading
//                                   0  NUL-ended text (at most 242 bytes),
//                                      key position carried on from the
//                                      note's previous block, clean-up
//                               other  as -2
//   14      2      note_prev   written as note_block - 1
//   16      242    note_text   ends at its first NUL or after 242 bytes
//
// The stream keeps two zero bytes after note_text so that a full block's
// text is still NUL-ended in memory.
#include "layer/layer.h"

#include "common/le.h"
#include "engine/torva.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The built-in scrambler key.  Other programs of the product read and write
// the same notes file, so a site that uses another key sets QRV_NOTE_KEY.
const char kDefaultKey[NOTE_KEY_LENGTH + 1] = "Q7u#rV3n!p2Lm9@xZ4c$Wk8&Hs1^Jd6*Fb5(Gt0)Ny+Ea";
static_assert(sizeof kDefaultKey == NOTE_KEY_LENGTH + 1, "the key is 45 characters");

char g_key[NOTE_KEY_LENGTH + 1] = {};
int g_key_source = 0;
bool g_key_loaded = false;

bool valid_key(const char* key)
{
    if (key == nullptr)
        return false;
    std::size_t n = 0;
    for (; key[n] != '\0'; ++n) {
        unsigned char c = static_cast<unsigned char>(key[n]);
        if (n >= static_cast<std::size_t>(NOTE_KEY_LENGTH) || c < 0x20 || c > 0x7E)
            return false;
    }
    return n == static_cast<std::size_t>(NOTE_KEY_LENGTH);
}

void load_key()
{
    if (g_key_loaded)
        return;
    g_key_loaded = true;
    const char* env = std::getenv("QRV_NOTE_KEY");
    if (env != nullptr && valid_key(env)) {
        std::memcpy(g_key, env, NOTE_KEY_LENGTH);
        g_key_source = 1;
    } else {
        std::memcpy(g_key, kDefaultKey, NOTE_KEY_LENGTH);
        g_key_source = env != nullptr ? -1 : 0;
    }
}

unsigned char* text_of(notestream* s)
{
    return s->block + NOTE_OFF_TEXT;
}

int16_t block_no(const notestream* s)
{
    return le_get16(s->block + NOTE_OFF_BLOCK);
}

// Runs one command with buffer lent to the notes recfile.
int16_t run(recfile* rf, char letter, void* buffer)
{
    // The engine copies as many bytes as the file's field list (or its
    // dictionary) says; a notes file whose record is longer than a block is
    // damaged, and lending it the block would let the copy run past it.
    if (rf->is_open && (rf->record_bytes < 0 || rf->record_bytes > NOTE_RECORD_BYTES)) {
        rec_status = static_cast<int16_t>(DE_BADDICT);
        return rec_status;
    }
    void* saved = rf->buffer;
    rf->buffer = buffer;
    int16_t status = reccmd(letter, rf, 0);
    rf->buffer = saved;
    return status;
}

bool same_name(const unsigned char* record, const char* name)
{
    return std::strncmp(reinterpret_cast<const char*>(record + NOTE_OFF_NAME), name,
                        NOTE_NAME_BYTES) == 0;
}

void remember_error(notestream* s, int16_t status)
{
    if (s->error == 0 && status != 0)
        s->error = status;
}

// The layer skips writes to a read-only file or with writes switched off,
// answering 0; a stream must not let its caller believe the text is stored.
bool writes_skipped(const recfile* rf)
{
    return writes_enabled == 0 || (rf->mode != nullptr && rf->mode[0] == 'r');
}

// A read that ends for any other reason than "no further record with this
// name" means blocks may be left behind.  A notes file opened "w" cannot be
// read at all; it was emptied by its open, so there is nothing to delete.
bool end_of_note(int16_t status)
{
    return status == 0 || status == DE_NOKEY || status == DE_EOF || status == DE_NOREAD;
}

// A look-up that could not be made: a block or an index node that could not
// be read (1018), or another program's lock held past the limit (1044).  The
// block asked for may well be there.
bool could_not_read(int16_t status)
{
    return status == DE_SHORTIO || status == DE_LOCKWAIT;
}

// Reading the next block.  A failed look-up may have brought in another
// note's record; the header is put back so that a later write cannot land in
// that note.  Answers the status of the look-up when it failed, or 0.
bool read_block(notestream* s, int16_t* why = nullptr)
{
    unsigned char header[NOTE_OFF_TEXT];
    std::memcpy(header, s->block, NOTE_OFF_TEXT);

    unsigned char* text = text_of(s);
    std::memset(text, 0, NOTE_TEXT_BYTES);
    // A block numbered 32767 (only a damaged file has one) is the last: the
    // next number would wrap to the note's start and never end.
    if (block_no(s) == INT16_MAX) {
        std::memset(text, 0, NOTE_TEXT_BYTES + 2);
        s->offset = 0;
        if (why != nullptr)
            *why = 0;
        return false;
    }
    const int16_t wanted = static_cast<int16_t>(block_no(s) + 1);
    le_put16(s->block + NOTE_OFF_BLOCK, wanted);
    int16_t status = run(s->file, 'p', s->block);
    // A block numbered below the one asked for comes only from a damaged
    // index or record; reading on from it would ask for the same block for
    // ever, so the note ends there.
    if (status != 0 || !same_name(s->block, s->name) || block_no(s) < wanted) {
        std::memcpy(s->block, header, NOTE_OFF_TEXT);
        std::memset(text, 0, NOTE_TEXT_BYTES + 2);
        s->offset = 0;
        if (why != nullptr)
            *why = status;
        // A look-up that could not be made (a block or index node that
        // could not be read) is not the note's end: the stream keeps it as
        // its error, so a caller that moves the text on can tell a note cut
        // short from a whole one.
        if (could_not_read(status))
            remember_error(s, status);
        return false;
    }
    s->block[NOTE_RECORD_BYTES] = 0;
    s->block[NOTE_RECORD_BYTES + 1] = 0;

    const int16_t mode = le_get16(s->block + NOTE_OFF_MODE);
    const int text_len = static_cast<int>(
        strnlen(reinterpret_cast<const char*>(text), NOTE_TEXT_BYTES));
    switch (mode) {
    case NOTE_MODE_PLAIN:
        break;
    case NOTE_MODE_TEXT:
        s->key_pos = static_cast<int16_t>(note_scramble(text, text_len, 0, true));
        break;
    case NOTE_MODE_CHAINED:
        s->key_pos = static_cast<int16_t>(note_scramble(text, text_len, s->key_pos, true));
        break;
    default:
        s->key_pos = static_cast<int16_t>(note_scramble(text, NOTE_TEXT_BYTES, 0, false));
        break;
    }
    s->state = 1;
    s->offset = 0;
    return true;
}

// Writing the current block.  The stream's own text must survive the
// look-up, so that runs in a scratch copy of the record.
void write_block(notestream* s)
{
    if (block_no(s) == INT16_MAX) {
        remember_error(s, NOTE_NOT_WRITTEN);
        std::memset(text_of(s), 0, NOTE_TEXT_BYTES + 2);
        s->offset = 0;
        return;
    }
    le_put16(s->block + NOTE_OFF_PREV, block_no(s));
    le_put16(s->block + NOTE_OFF_BLOCK, static_cast<int16_t>(block_no(s) + 1));

    unsigned char scratch[NOTE_RECORD_BYTES + 2];
    std::memcpy(scratch, s->block, sizeof scratch);
    int16_t found = run(s->file, 'p', scratch);
    bool exists = found == 0 && same_name(scratch, s->name) &&
                  le_get16(scratch + NOTE_OFF_BLOCK) == block_no(s);
    // Without a look-up that could be made, an insert might put a second
    // block of this number beside one that is there.
    if (could_not_read(found)) {
        remember_error(s, found);
        std::memset(text_of(s), 0, NOTE_TEXT_BYTES + 2);
        s->offset = 0;
        return;
    }

    if (le_get16(s->block + NOTE_OFF_MODE) != NOTE_MODE_PLAIN) {
        s->key_pos = static_cast<int16_t>(note_scramble(text_of(s), NOTE_TEXT_BYTES, 0, false));
        le_put16(s->block + NOTE_OFF_MODE, NOTE_MODE_BLOCK);
    }
    if (writes_skipped(s->file))
        remember_error(s, NOTE_NOT_WRITTEN);
    remember_error(s, run(s->file, exists ? 'u' : 'w', s->block));

    std::memset(text_of(s), 0, NOTE_TEXT_BYTES + 2);
    s->offset = 0;
}

}  // namespace

int note_scramble(unsigned char* bytes, int n, int k, bool cleanup)
{
    load_key();
    for (int i = 0; i < n; ++i) {
        if (k >= NOTE_KEY_LENGTH || k < 0)
            k = 0;
        unsigned char b = static_cast<unsigned char>(bytes[i] ^ static_cast<unsigned char>(g_key[k]) ^ 0x80);
        if (cleanup && ((b >= 1 && b <= 6) || (b >= 16 && b <= 31)))
            b = 2;
        bytes[i] = b;
        ++k;
    }
    return k;
}

int note_set_key(const char* key)
{
    load_key();
    if (key == nullptr) {
        std::memcpy(g_key, kDefaultKey, NOTE_KEY_LENGTH);
        g_key_source = 0;
        return 0;
    }
    if (!valid_key(key))
        return -1;
    std::memcpy(g_key, key, NOTE_KEY_LENGTH);
    g_key_source = 2;
    return 0;
}

const char* note_key()
{
    load_key();
    return g_key;
}

int note_key_source()
{
    load_key();
    return g_key_source;
}

int16_t note_file_open(recfile* rf)
{
    return reccmd('o', rf, 0);
}

int16_t note_file_close(recfile* rf)
{
    return reccmd('c', rf, 0);
}

notestream* note_open(const char* name, const char* mode, recfile* rf)
{
    if (name == nullptr || rf == nullptr)
        return nullptr;
    void* memory = rec_alloc(sizeof(notestream));
    if (memory == nullptr)
        return nullptr;
    notestream* s = new (memory) notestream();
    s->file = rf;

    char letter = mode != nullptr ? mode[0] : '\0';
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'W')
        s->error = note_delete(name, rf);

    std::size_t len = strnlen(name, NOTE_NAME_MAX);
    std::memcpy(s->name, name, len);
    s->name[len] = '\0';
    std::memset(s->block, 0, sizeof s->block);
    std::memcpy(s->block + NOTE_OFF_NAME, s->name, len);
    s->key_pos = 0;

    // Only a note that is not there answers null; one whose first block
    // could not be read answers a stream that reads nothing and holds the
    // status as its error.
    if (letter == 'R' && !read_block(s) && s->error == 0) {
        s->~notestream();
        std::free(memory);
        return nullptr;
    }
    return s;
}

int16_t note_error(const notestream* s)
{
    return s != nullptr ? s->error : 0;
}

int16_t note_close(notestream* s)
{
    if (s == nullptr)
        return 0;
    if (s->state == 2)
        write_block(s);
    std::memset(text_of(s), 0, NOTE_TEXT_BYTES + 2);
    int16_t error = s->error;
    s->~notestream();
    std::free(s);
    return error;
}

int16_t note_delete(const char* name, recfile* rf)
{
    if (name == nullptr || rf == nullptr)
        return 0;
    notestream* s = note_open(name, "", rf);
    if (s == nullptr)
        return STATUS_NO_MEMORY;
    // A first read that fails for another reason than "no such note" (a
    // closed file, a bad slot) must not look like a note deleted.
    int16_t why = 0;
    bool more = read_block(s, &why);
    while (more) {
        if (writes_skipped(rf))
            remember_error(s, NOTE_NOT_WRITTEN);
        remember_error(s, run(rf, 'd', s->block));
        more = read_block(s, &why);
    }
    if (!end_of_note(why))
        remember_error(s, why);
    int16_t error = s->error;
    s->~notestream();
    std::free(s);
    return error;
}

char* note_gets(char* buf, int len, notestream* s)
{
    if (buf == nullptr || s == nullptr || len < 1)
        return nullptr;
    if (s->state == 2) {
        write_block(s);
        // Nothing is in hand now; a failed read below must not make close
        // write an empty block.
        s->state = 0;
    }
    if (s->state == 0) {
        if (!read_block(s))
            return nullptr;
    }
    s->state = 1;

    int copied = 0;
    int offset = s->offset;
    const unsigned char* text = text_of(s);
    while (copied < len) {
        if (offset >= NOTE_TEXT_BYTES || text[offset] == 0) {
            if (!read_block(s))
                break;
            offset = 0;
            continue;
        }
        char c = static_cast<char>(text[offset++]);
        buf[copied++] = c;
        if (c == '\n')
            break;
    }
    if (copied == 0)
        return nullptr;
    buf[copied] = '\0';
    s->offset = static_cast<int16_t>(offset);
    return buf;
}

const char* note_puts(const char* text, notestream* s)
{
    if (text == nullptr || s == nullptr)
        return text;
    if (s->state == 1) {
        std::memset(text_of(s), 0, NOTE_TEXT_BYTES + 2);
        s->offset = 0;
    }
    s->state = 2;
    // The block in hand keeps its last byte 0; blocks begun here fill up.
    int limit = NOTE_TEXT_BYTES - 1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (s->offset >= limit) {
            write_block(s);
            limit = NOTE_TEXT_BYTES;
        }
        text_of(s)[s->offset++] = static_cast<unsigned char>(*p);
    }
    return text;
}
