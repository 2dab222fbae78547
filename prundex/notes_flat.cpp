// Notes flat files: during an occurrence file job every note that is
// handled moves out of the notes file into a flat file, the kept notes into
// QRVFSAVE\NOTES.FLT and the archived ones into QRVFARCH\NOTES.FLT.
//
// Notes flat file, one entry per note, entries back to back:
//
//   header    the note's name, CR LF
//   text      the note's lines as the note stream gives them, each with its
//             own line end; bytes 2 and 26 written as 130 and 154
//   end       the last line without its trailing CR and LF, then byte 2,
//             then CR LF (a note without text: byte 2, CR LF alone)
//
// Byte 2 thus ends a note and never occurs inside one.
#include <cstdio>
#include <cstring>

#include "prundex/calendar.h"
#include "prundex/prundex.h"

namespace prundex {

static pfile kept_notes;
static pfile arch_notes;

static pfile *flat(flat_kind which)
{
    return which == KEPT_NOTES ? &kept_notes : &arch_notes;
}

// Opens (create: first makes empty) the notes file of src_dir.
static int16_t open_notes_file(const char *mode, bool create)
{
    std::string previous = data_dir;
    if (rec_set_data_dir(R.src_dir.c_str()) != 0)
        return STATUS_NOT_OPEN;
    int16_t st = 0;
    if (create) {
        rec_notes.mode = "w";
        st = note_file_open(&rec_notes);
        note_file_close(&rec_notes);
    }
    rec_notes.mode = mode;
    rec_notes.index = 0;
    if (st == 0)
        st = note_file_open(&rec_notes);
    rec_set_data_dir(previous.c_str());
    return st;
}

int open_notes(char mode)
{
    if (mode != 'Y' && mode != 'N')
        return 0;
    int16_t st = open_notes_file("u", false);
    if (st != 0) {
        char msg[64];
        snprintf(msg, sizeof msg, "NOTE ERR: %d  %d \n", st, rec_status);
        con_print(msg);
        report_error("Error opening notes data file.");
        return -1;
    }
    if (pf_create(&kept_notes, R.save_dir + "NOTES.FLT") != 0) {
        report_error(R.save_dir + "NOTES.FLT" + " ... Error opening notes flat file.");
        return -1;
    }
    if (mode == 'Y' && pf_create(&arch_notes, R.arch_tmp_dir + "NOTES.FLT") != 0) {
        report_error(R.arch_tmp_dir + "NOTES.FLT" + " ... Error opening notes flat file.");
        return -1;
    }
    return 0;
}

void close_notes(char mode)
{
    if (mode != 'Y' && mode != 'N')
        return;
    note_file_close(&rec_notes);
    pf_close(&kept_notes);
    pf_close(&arch_notes);
}

static std::string protect(std::string s)
{
    for (char &c : s) {
        if (c == 2)
            c = static_cast<char>(130);
        else if (c == 26)
            c = static_cast<char>(154);
    }
    return s;
}

int copy_note(flat_kind which, const std::string &name)
{
    if (name.empty())
        return 0;
    pfile *out = flat(which);
    if (!out->is_open)
        return 0;
    notestream *s = note_open(name.c_str(), "r", &rec_notes);
    if (!s)
        return -1;
    bool ok = pf_write(out, name + "\r\n") == 0;
    char buf[200];
    std::string pending;
    bool have_pending = false;
    while (ok && note_gets(buf, 199, s)) {
        if (have_pending)
            ok = pf_write(out, protect(pending)) == 0;
        pending = buf;
        have_pending = true;
    }
    if (ok) {
        trim_right(&pending, "\r\n");
        ok = pf_write(out, protect(pending) + "\x02\r\n") == 0;
    }
    note_close(s);
    if (!ok) {
        // The note stays in the notes file; the flat file is incomplete, so
        // it must not replace the notes file.
        report_error(name + " ... error writing note to notes flat file.");
        return -1;
    }
    if (note_delete(name.c_str(), &rec_notes) != 0) {
        report_error(name + " ... unable to delete note after moving it to the flat file.");
        return -1;
    }
    return 0;
}

void copy_scratch_notes(flat_kind which)
{
    unsigned char block[NOTE_RECORD_BYTES + 2];
    memset(block, 0, sizeof block);
    memcpy(block + NOTE_OFF_NAME, "M0000000", 8);
    put16(block + NOTE_OFF_BLOCK, 0);
    for (;;) {
        rec_notes.buffer = block;
        if (reccmd('p', &rec_notes, 0) != 0)
            break;
        show_progress("Copying Scratch Pad Notes");
        char name[NOTE_NAME_BYTES + 1];
        memcpy(name, block + NOTE_OFF_NAME, NOTE_NAME_BYTES);
        name[NOTE_NAME_MAX] = 0;
        copy_note(which, name);
        memset(block, 0, sizeof block);
        memcpy(block + NOTE_OFF_NAME, name, strlen(name));
        put16(block + NOTE_OFF_BLOCK, 9999);
    }
    rec_notes.buffer = nullptr;
}

int load_flat_notes(const std::string &path, bool create)
{
    if (open_notes_file("u", create) != 0)
        return -1;
    pfile in;
    if (pf_open_read(&in, path) != 0) {
        note_file_close(&rec_notes);
        return -1;
    }
    int result = 0;
    std::string line;
    int rc;
    while ((rc = pf_read_line(&in, &line, LINE_MAX_BYTES)) != 0) {
        if (rc < 0) {
            result = -1;
            break;
        }
        trim_right(&line, "\r\n");
        show_progress(line + ": Copying Flat File Note");
        notestream *s = note_open(line.c_str(), "w", &rec_notes);
        if (!s) {
            result = -1;
            break;
        }
        while ((rc = pf_read_line(&in, &line, LINE_MAX_BYTES)) != 0) {
            if (rc < 0) {
                result = -1;
                break;
            }
            size_t end = line.find('\x02');
            if (end != std::string::npos) {
                line.resize(end);
                line += "\r\n";
                note_puts(line.c_str(), s);
                break;
            }
            note_puts(line.c_str(), s);
        }
        if (note_close(s) != 0)
            result = -1;
        if (result != 0)
            break;
    }
    pf_close(&in);
    note_file_close(&rec_notes);
    return result;
}

void restore_moved_notes(bool archive_used)
{
    std::string kept = R.save_dir + "NOTES.FLT";
    if (pf_exists(kept)) {
        if (load_flat_notes(kept, false) == 0)
            pf_delete(kept);
        else
            report_error(kept + " ... unable to put notes back; restore them from this file.");
    }
    std::string arch = R.arch_tmp_dir + "NOTES.FLT";
    if (!archive_used && pf_exists(arch)) {
        if (load_flat_notes(arch, false) == 0)
            pf_delete(arch);
        else
            report_error(arch + " ... unable to put notes back; restore them from this file.");
    }
}

}  // namespace prundex
