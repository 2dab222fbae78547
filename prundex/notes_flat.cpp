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
//
// The scan moves notes out of a working copy of the notes file in
// QRVFSAVE\, never out of the user's: a delete inside the notes file is
// several writes, and a run stopped between them (a power cut, a killed
// process) would leave an index that loses other notes too.  So until the
// new copy of OCCUR is committed the user's notes file holds every note, a
// run that stops anywhere before that loses none, and the notes file is
// then rebuilt from the kept notes as one step that a stopped run's
// successor repeats (see recover.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "prundex/calendar.h"
#include "prundex/prundex.h"

namespace prundex {

static pfile kept_notes;
static pfile arch_notes;

static pfile *flat(flat_kind which)
{
    return which == KEPT_NOTES ? &kept_notes : &arch_notes;
}

// The files of the notes file that make up its working copy.
static const char *const NOTES_FILES[] = {"NOTES", "NOTES.I", "NOTES.D", "NOTES.QRV"};

// Copies the user's notes file into save_dir.  0, or -1 (reported).
int make_notes_working_copy()
{
    for (const char *name : NOTES_FILES) {
        pf_delete(R.save_dir + name);
        if (pf_exists(R.src_dir + name) && copy_file(name, R.src_dir, R.save_dir, false) != 0)
            return -1;
    }
    return 0;
}

int drop_notes_working_copy()
{
    int rc = 0;
    for (const char *name : NOTES_FILES)
        if (pf_remove(R.save_dir + name) != 0)
            rc = -1;
    return rc;
}

// Opens (create: first makes empty) the notes file of dir.
static int16_t open_notes_file(const std::string &dir, const char *mode, bool create)
{
    std::string previous = data_dir;
    if (rec_set_data_dir(dir.c_str()) != 0)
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
    if (make_notes_working_copy() != 0)
        return -1;
    int16_t st = open_notes_file(R.save_dir, "u", false);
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
    // The flat files hold the notes moved out of the working copy, which
    // goes next: they must be on the disk first, and before the job commits.
    const std::pair<pfile *, std::string> flats[] = {{&kept_notes, R.save_dir + "NOTES.FLT"},
                                                     {&arch_notes, R.arch_tmp_dir + "NOTES.FLT"}};
    for (const auto &f : flats)
        if (f.first->is_open && pf_flush(f.first, f.second) != 0)
            report_error(f.second + " ... Error writing notes flat file.");
    pf_close(&kept_notes);
    pf_close(&arch_notes);
    // What the working copy held is now in the flat files or, for notes no
    // occurrence claimed, still in the user's notes file.
    if (drop_notes_working_copy() != 0)
        report_error(R.save_dir + "NOTES ... working copy cannot be deleted; the next run of PRUNDEX deletes it.");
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

// A note whose blocks could not all be read: reported, so that the file job
// is not put in place, and left in the notes file.
static int note_unreadable(notestream *s, const std::string &name)
{
    int16_t why = note_error(s);
    note_close(s);
    report_error(name + " ... error " + std::to_string(why) + " reading note; note kept in place.");
    return -1;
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
    if (note_error(s) != 0)
        return note_unreadable(s, name);
    bool ok = pf_write(out, name + "\r\n") == 0;
    char buf[200];
    std::string pending;
    bool have_pending = false;
    // A note's text lies in the notes data file: a stream that gives more
    // than that file holds is going round a damaged chain of blocks.
    int64_t left = pf_size(R.save_dir + "NOTES");
    bool endless = false;
    while (ok && note_gets(buf, 199, s)) {
        if (have_pending)
            ok = pf_write(out, protect(pending)) == 0;
        pending = buf;
        have_pending = true;
        left -= static_cast<int64_t>(pending.size());
        if (left < 0) {
            endless = true;
            break;
        }
    }
    if (endless) {
        note_close(s);
        report_error(name + " ... note text runs past the end of the notes file (damaged); note kept in place.");
        return -1;
    }
    // A block that could not be read ended the text early: the flat file is
    // left without this note's end mark, as after a failed write below, and
    // the error reported keeps the file job from being put in place; the
    // note stays in the notes file.
    if (note_error(s) != 0)
        return note_unreadable(s, name);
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
    le_put16(block + NOTE_OFF_BLOCK, 0);
    std::string previous;
    for (;;) {
        rec_notes.buffer = block;
        int16_t status = reccmd('p', &rec_notes, 0);
        // Only the end of the index ends the sweep: a look-up that could
        // not be made would leave the later scratch-pad notes out of the
        // kept notes the notes file is rebuilt from.
        if (status == DE_NOKEY || status == DE_EOF)
            break;
        if (status != 0) {
            report_error("Error " + std::to_string(status) +
                         " reading the notes file; scratch-pad notes not all carried.");
            break;
        }
        show_item("Copying Scratch Pad Notes");
        char name[NOTE_NAME_BYTES + 1];
        memcpy(name, block + NOTE_OFF_NAME, NOTE_NAME_BYTES);
        name[NOTE_NAME_MAX] = 0;
        // Each step must reach a later name; a damaged index that answers
        // one already passed would have the sweep go round for ever.
        if (!previous.empty() && std::string(name) <= previous) {
            report_error(std::string("Notes index out of order at scratch-pad note ") + name +
                         " (damaged notes file); scratch-pad notes not all carried.");
            break;
        }
        previous = name;
        copy_note(which, name);
        memset(block, 0, sizeof block);
        memcpy(block + NOTE_OFF_NAME, name, strlen(name));
        le_put16(block + NOTE_OFF_BLOCK, 9999);
    }
    rec_notes.buffer = nullptr;
}

// Reads a flat file in pieces as a line-at-a-time text read does: up to
// max - 1 bytes, or through the next line feed.  A note line has no length
// limit (copy_note writes it back to back from its 199-character reads), so
// the load must take it in pieces rather than refuse it.
struct flat_reader {
    pfile f;
    int64_t size = 0;
    int64_t off = 0;        // file offset of buf[0]
    std::string buf;
    size_t pos = 0;
};

static int flat_open(flat_reader *r, const std::string &path)
{
    r->size = pf_size(path);
    if (r->size < 0 || pf_open_read(&r->f, path) != 0)
        return -1;
    return 0;
}

// 1 with a piece, 0 at the end of the file, -1 on a read error.
static int flat_piece(flat_reader *r, std::string *piece, size_t max)
{
    piece->clear();
    while (piece->size() + 1 < max) {
        if (r->pos >= r->buf.size()) {
            r->off += static_cast<int64_t>(r->buf.size());
            r->buf.clear();
            r->pos = 0;
            int64_t left = r->size - r->off;
            if (left <= 0)
                break;
            size_t n = left > 4096 ? 4096 : static_cast<size_t>(left);
            r->buf.resize(n);
            if (pf_read_at(&r->f, &r->buf[0], n, r->off) != 0)
                return -1;
        }
        size_t take = std::min(r->buf.size() - r->pos, max - 1 - piece->size());
        size_t nl = r->buf.find('\n', r->pos);
        if (nl != std::string::npos && nl < r->pos + take)
            take = nl - r->pos + 1;
        piece->append(r->buf, r->pos, take);
        r->pos += take;
        if (piece->back() == '\n')
            break;
    }
    return piece->empty() ? 0 : 1;
}

// The reads of load_flat_notes: a header line, then text lines.
constexpr size_t FLAT_HEADER_READ = 198;
constexpr size_t FLAT_TEXT_READ = 196;

// Writes one note of a flat file into the notes file.  0, or -1.
static int store_note(const std::string &name, const std::vector<std::string> &lines)
{
    notestream *s = note_open(name.c_str(), "w", &rec_notes);
    if (!s)
        return -1;
    for (const std::string &l : lines)
        note_puts(l.c_str(), s);
    return note_close(s) == 0 ? 0 : -1;
}

int load_flat_notes(const std::string &path, bool create)
{
    return load_flat_notes_into(R.src_dir, path, create);
}

int load_flat_notes_into(const std::string &dir, const std::string &path, bool create)
{
    if (open_notes_file(dir, "u", create) != 0)
        return -1;
    flat_reader in;
    if (flat_open(&in, path) != 0) {
        note_file_close(&rec_notes);
        return -1;
    }
    int result = 0;
    std::string line;
    int rc;
    while (result == 0 && (rc = flat_piece(&in, &line, FLAT_HEADER_READ)) != 0) {
        if (rc < 0) {
            result = -1;
            break;
        }
        trim_right(&line, "\r\n");
        std::string name = line;
        show_item(name + ": Copying Flat File Note");
        // A note is stored only once its entry has been read to its end:
        // the note of that name is replaced, so a half-written entry must
        // not take the place of a note that is still whole.
        std::vector<std::string> lines;
        bool ended = false;
        while ((rc = flat_piece(&in, &line, FLAT_TEXT_READ)) != 0) {
            if (rc < 0) {
                result = -1;
                break;
            }
            size_t end = line.find('\x02');
            if (end != std::string::npos) {
                line.resize(end);
                line += "\r\n";
                lines.push_back(line);
                ended = true;
                break;
            }
            lines.push_back(line);
        }
        if (result != 0)
            break;
        if (!ended) {
            // The flat file ends inside this note, as when its writer was
            // stopped: the note is still in the notes file unless it was
            // already moved, and only then is the part read better than none.
            notestream *old = note_open(name.c_str(), "r", &rec_notes);
            if (old) {
                note_close(old);
                break;
            }
        }
        if (store_note(name, lines) != 0)
            result = -1;
    }
    pf_close(&in.f);
    note_file_close(&rec_notes);
    return result;
}

int load_missing_notes(const std::string &path)
{
    if (open_notes_file(R.src_dir, "u", false) != 0)
        return -1;
    flat_reader in;
    if (flat_open(&in, path) != 0) {
        note_file_close(&rec_notes);
        return -1;
    }
    int result = 0;
    std::string line;
    int rc;
    while ((rc = flat_piece(&in, &line, FLAT_HEADER_READ)) == 1) {
        trim_right(&line, "\r\n");
        std::string name = line.substr(0, NOTE_NAME_MAX);
        notestream *there = note_open(name.c_str(), "r", &rec_notes);
        bool missing = there == nullptr;
        if (there)
            note_close(there);
        // A note that is still in the notes file stays as it is: rewriting
        // it would only risk it.  The entry is read past.
        notestream *s = missing ? note_open(name.c_str(), "w", &rec_notes) : nullptr;
        if (missing && !s) {
            result = -1;
            break;
        }
        if (missing)
            show_item(name + ": Copying Flat File Note");
        while ((rc = flat_piece(&in, &line, FLAT_TEXT_READ)) == 1) {
            size_t end = line.find('\x02');
            if (end != std::string::npos) {
                line.resize(end);
                line += "\r\n";
            }
            if (s)
                note_puts(line.c_str(), s);
            if (end != std::string::npos)
                break;
        }
        if (s && note_close(s) != 0)
            result = -1;
        if (rc < 0)
            result = -1;
        if (result != 0 || rc != 1)
            break;
    }
    if (rc < 0)
        result = -1;
    pf_close(&in.f);
    note_file_close(&rec_notes);
    return result;
}

int flat_notes_missing(const std::string &path)
{
    if (open_notes_file(R.src_dir, "r", false) != 0)
        return -1;
    flat_reader in;
    if (flat_open(&in, path) != 0) {
        note_file_close(&rec_notes);
        return -1;
    }
    int missing = 0;
    std::string line;
    int rc;
    while ((rc = flat_piece(&in, &line, FLAT_HEADER_READ)) == 1) {
        trim_right(&line, "\r\n");
        notestream *there = note_open(line.substr(0, NOTE_NAME_MAX).c_str(), "r", &rec_notes);
        if (there)
            note_close(there);
        else
            ++missing;
        bool ended = false;
        while ((rc = flat_piece(&in, &line, FLAT_TEXT_READ)) == 1)
            if (line.find('\x02') != std::string::npos) {
                ended = true;
                break;
            }
        if (rc < 0 || !ended)
            break;
    }
    pf_close(&in.f);
    note_file_close(&rec_notes);
    return rc < 0 ? -1 : missing;
}

void restore_moved_notes(bool archive_used)
{
    // The scan moved notes out of the working copy only: the user's notes
    // file still holds them.  Notes missing from it all the same are put
    // back before a flat file goes.
    std::string kept = R.save_dir + "NOTES.FLT";
    if (pf_exists(kept)) {
        if (load_missing_notes(kept) == 0)
            pf_delete(kept);
        else
            report_error(kept + " ... unable to put notes back; restore them from this file.");
    }
    std::string arch = R.arch_tmp_dir + "NOTES.FLT";
    if (!archive_used && pf_exists(arch)) {
        if (load_missing_notes(arch) == 0)
            pf_delete(arch);
        else
            report_error(arch + " ... unable to put notes back; restore them from this file.");
    }
}

}  // namespace prundex
