// Note-text streams: line reading and writing over a note kept in the notes
// file as 242-byte scrambled blocks.  Include "layer/layer.h" rather than this.
//
// Every database step goes through reccmd on the caller's open recfile of the
// notes file; the stream lends its own block record as the recfile's buffer
// for each command and puts the caller's buffer back afterwards.  The notes
// file's current index (recfile.index) must order the records by name, then
// block number.
#pragma once

#include <cstdint>

#include "layer/reccmd.h"

// Block record (the notes file's record buffer), little-endian:
//   0  10  note_name   at most 8 characters, NUL-filled
//  10   2  note_block  1 for the first block
//  12   2  note_mode   -100 plain, -2 scrambled all 242 bytes from key
//                      position 0 (written here), -1 / 0 older writers
//  14   2  note_prev   note_block - 1
//  16 242  note_text   ends at its first NUL or after 242 bytes
constexpr int NOTE_NAME_MAX = 8;
constexpr int NOTE_NAME_BYTES = 10;
constexpr int NOTE_TEXT_BYTES = 242;
constexpr int NOTE_RECORD_BYTES = 258;
constexpr int NOTE_OFF_NAME = 0;
constexpr int NOTE_OFF_BLOCK = 10;
constexpr int NOTE_OFF_MODE = 12;
constexpr int NOTE_OFF_PREV = 14;
constexpr int NOTE_OFF_TEXT = 16;

constexpr int16_t NOTE_MODE_PLAIN = -100;
constexpr int16_t NOTE_MODE_BLOCK = -2;   // what this layer writes
constexpr int16_t NOTE_MODE_TEXT = -1;
constexpr int16_t NOTE_MODE_CHAINED = 0;

constexpr int NOTE_KEY_LENGTH = 45;

// A stream's sticky error (note_error, note_close, note_delete): 0 while every
// block read, write and delete of the stream has taken effect; otherwise the
// status of the first one that did not: the rec_status of the failing "w",
// "u" or "d" (an engine error number, 99, ...), or of a block look-up ("p")
// that could not be made (1018: a block or index node could not be read;
// 1044: another program held a lock past the limit), or NOTE_NOT_WRITTEN when the layer
// skipped the write because the notes file is read-only or writes_enabled is
// 0.  Later failures do not overwrite the first.  A failed block look-up ends
// note_gets as the note's end would, and a block whose look-up failed is not
// written: a caller that copies a note must check the error before it takes
// the text for the whole note.
constexpr int16_t NOTE_NOT_WRITTEN = 96;

struct notestream {
    char name[NOTE_NAME_MAX + 1] = {};  // the note name, cut to 8 characters
    int16_t state = 0;     // 0 no block in hand, 1 block read, 2 block being filled
    int16_t offset = 0;    // next byte of note_text to read or write
    int16_t key_pos = 0;   // scrambler key position after the last block
    recfile* file = nullptr;
    int16_t error = 0;     // sticky: see NOTE_NOT_WRITTEN above
    // The block record, then two bytes that stay 0 so a full text still ends.
    unsigned char block[NOTE_RECORD_BYTES + 2] = {};
};

// "o" / "c" on the notes file through reccmd with argument 0; answer the status.
int16_t note_file_open(recfile* rf);
int16_t note_file_close(recfile* rf);

// Opens a stream on note `name` (cut to 8 characters) of the open notes file
// rf.  mode's first letter, as a capital: "W" deletes the note first and starts
// it empty (a failed delete shows in the stream's error); "R" reads the first
// block and answers null when the note does not exist or cannot be read at
// all (a closed file), but a stream whose note_error says why when its first
// block could not be read (1018, 1044); anything else
// starts an empty stream and deletes nothing.  Answers null also when no
// memory is left.
notestream* note_open(const char* name, const char* mode, recfile* rf);

// Writes a block that is being filled and frees the stream.  Answers the
// stream's sticky error: 0 when every block write and delete of the stream took
// effect.  Callers that drop another copy of the text once the note is stored
// must check this.  A null stream answers 0.
int16_t note_close(notestream* s);

// The stream's sticky error so far (0: no failed block write or delete).
int16_t note_error(const notestream* s);

// Deletes every block of note `name`.  Answers 0 when every block found was
// deleted (also when the note does not exist), otherwise the status of the
// first failed delete, NOTE_NOT_WRITTEN when deletes are switched off, the
// status of a read that failed for another reason than the note's end (for
// example STATUS_NOT_OPEN), or STATUS_NO_MEMORY.
int16_t note_delete(const char* name, recfile* rf);

// Reads the next line, keeping its line feed, into buf (which must hold
// len + 1 bytes): at most len bytes, across block boundaries.  Answers buf, or
// null at the end of the note (or for len < 1).
char* note_gets(char* buf, int len, notestream* s);

// Appends the NUL-ended text to the note; answers text.
const char* note_puts(const char* text, notestream* s);

// Scrambles n bytes in place, starting at key position k (a position at or
// beyond the key's end starts again at 0); with cleanup, a result in 1..6 or
// 16..31 becomes 2.  Answers the key position after the last byte.  Without
// cleanup it is its own inverse for the same starting position.
int note_scramble(unsigned char* bytes, int n, int k, bool cleanup = false);

// The scrambler key: NOTE_KEY_LENGTH printable ASCII characters.  The built-in
// default is replaced by the environment variable QRV_NOTE_KEY when that holds
// exactly 45 printable characters (read at the first use).  note_set_key
// replaces it from a program (null: back to the built-in default); answers 0,
// or -1 (key unchanged) when key is not 45 printable characters.
int note_set_key(const char* key);
const char* note_key();
// Where the key in use came from: 0 built-in, 1 QRV_NOTE_KEY, 2 note_set_key,
// -1 built-in because QRV_NOTE_KEY is set but not 45 printable characters.
int note_key_source();
