// qrvdump --note NAME FILE: the text of one note of a notes file, unscrambled,
// exactly as a note stream reads it (line feeds kept, nothing added).
// FILE names the notes data file ("DIR/notes"); the note's blocks are read
// in block order through the record access layer, read-only.
#include <cstring>

#include "engine/torva.h"
#include "layer/layer.h"
#include "tools/qrvdump/dumps.h"

int dump_note(const dump_request& rq)
{
    if (rq.file == nullptr || rq.note == nullptr || rq.note[0] == '\0') {
        std::fprintf(stderr, "qrvdump: --note needs a note name and a notes file\n");
        return 1;
    }
    // The layer joins dir and name itself, so split FILE after its last
    // separator.
    static char dir[256];
    const char* slash = std::strrchr(rq.file, '/');
    const char* back = std::strrchr(rq.file, '\\');
    if (back != nullptr && (slash == nullptr || back > slash))
        slash = back;
    const char* name = rq.file;
    dir[0] = '\0';
    if (slash != nullptr) {
        std::size_t len = static_cast<std::size_t>(slash - rq.file) + 1;
        if (len >= sizeof dir) {
            std::fprintf(stderr, "qrvdump: %s: path too long\n", rq.file);
            return 1;
        }
        std::memcpy(dir, rq.file, len);
        dir[len] = '\0';
        name = slash + 1;
    }

    recfile rf;
    rf.name = name;
    rf.dir = dir;
    rf.mode = "r";
    rf.index = 0;
    int16_t status = note_file_open(&rf);
    if (status != 0 || rf.is_open == 0) {
        std::fprintf(stderr, "qrvdump: %s: cannot open the notes file (%d %s)\n", rq.file,
                     static_cast<int>(status), derrmsg(status));
        return 1;
    }
    // A key that is not used would print the note as noise; say why.
    if (note_key_source() < 0)
        std::fprintf(stderr, "qrvdump: QRV_NOTE_KEY is not 45 printable characters; the built-in key is used\n");
    notestream* s = note_open(rq.note, "R", &rf);
    if (s == nullptr) {
        std::fprintf(stderr, "qrvdump: %s: no note \"%s\"\n", rq.file, rq.note);
        note_file_close(&rf);
        return 1;
    }
    char line[513];
    while (note_gets(line, 512, s) != nullptr)
        std::fputs(line, rq.out);
    note_close(s);
    note_file_close(&rf);
    return 0;
}
