// The archive file of a Y file job (layout in archive_text.h).
//
// Record lines gather in a buffer and reach the file in writes of about
// ARCHIVE_WRITE_BYTES: one write per line was the largest cost of an
// archive run.  A failed write still fails at its record, as a write of that
// line alone did: the buffer knows which record each line belongs to, the
// first record whose line did not wholly arrive is reported as the one that
// failed, and every line after it is then written alone, reported and
// uncounted when it fails too.  The buffer is written before anything goes
// to the diagnostics file (so its lines keep their order against the
// archive) and when the archive is closed; the job decides on its commit
// only after that.
#include "prundex/prundex.h"

namespace prundex {

namespace {

constexpr size_t ARCHIVE_WRITE_BYTES = 64 * 1024;

// A record whose line waits in the buffer.
struct pending_line {
    size_t end = 0;      // where its line ends in g_lines
    std::string title;   // for the message should its write fail
    bool has_note = false;
};

std::string g_lines;
std::vector<pending_line> g_pending;

}  // namespace

int archive_ext(char format_letter, char mode)
{
    R.layout = layout_for(format_letter);
    if (mode == 'R' && !pf_exists(R.arch_dir + R.file_name + R.layout.ext))
        return -1;
    return 0;
}

int open_archive(const std::string &path, char format_letter)
{
    R.layout = layout_for(format_letter);
    if (pf_create(&R.archive, path) != 0) {
        report_error("Error creating archive file " + path);
        return -1;
    }
    if (pf_write(&R.archive, archive_header_line(R.fields, R.layout)) != 0) {
        report_error("Error writing header (field names) for archive file " + path);
        pf_close(&R.archive);
        // A cut header would reach the archive disk with the copy pass and
        // spoil every later restore of that archive.
        pf_delete(path);
        return -1;
    }
    return 0;
}

static std::string record_title()
{
    for (const pfield &f : R.fields)
        if (f.type == FT_TEXT)
            return format_value(f, R.recbuf);
    return "";
}

static void report_write_failed(const pending_line &p)
{
    report_error(p.title + " ... error writing to archive file " + R.arch_tmp_dir + R.file_name);
    // The record counts as neither archived nor kept, as when its own write
    // failed.
    if (R.job_summary) {
        --R.job_summary->archived;
        if (p.has_note)
            --R.job_summary->notes;
    }
}

int flush_archive_lines()
{
    if (g_pending.empty())
        return 0;
    // Taken out first: the messages below go to the diagnostics file, which
    // flushes this buffer before each line.
    std::string lines;
    std::vector<pending_line> pending;
    lines.swap(g_lines);
    pending.swap(g_pending);
    size_t arrived = pf_write_part(&R.archive, lines.data(), lines.size());
    int rc = 0;
    if (arrived < lines.size()) {
        size_t from = 0;
        bool first_failed = true;
        for (const pending_line &p : pending) {
            if (p.end > arrived) {
                bool failed = first_failed || pf_write(&R.archive, lines.data() + from, p.end - from) != 0;
                first_failed = false;
                if (failed) {
                    report_write_failed(p);
                    rc = -1;
                }
            }
            from = p.end;
        }
    }
    // The storage is kept for the next lines.
    lines.clear();
    pending.clear();
    if (g_pending.empty()) {
        g_lines.swap(lines);
        g_pending.swap(pending);
    }
    return rc;
}

int write_archive_record(char format_letter)
{
    static std::string line;  // kept: its storage serves every record
    std::string bad_field;
    if (!archive_record_line(R.fields, R.recbuf, R.layout, &line, &bad_field)) {
        report_notice(R.file_name + ": " + record_title() + " ... field " + bad_field +
                      " has no archive form; record kept in the data file.");
        return 1;
    }
    pending_line p;
    p.title = record_title();
    std::string key;
    if (R.is_occur) {
        const pfield *note = R.note_field;
        if (note && note->length > 0) {
            key = format_value(*note, R.recbuf);
            p.has_note = !key.empty() && key[0] != 'X';
        }
    }
    // The lines before this one go first when it would overfill the
    // buffer: a failure then uncounts only records already counted.
    if (!g_lines.empty() && g_lines.size() + line.size() > ARCHIVE_WRITE_BYTES)
        flush_archive_lines();
    g_lines += line;
    p.end = g_lines.size();
    bool p_has_note = p.has_note;
    g_pending.push_back(std::move(p));
    if (p_has_note) {
        show_item("Archiving occur note");
        copy_note(ARCHIVED_NOTES, key);
    }
    return 0;
}

int close_archive(const std::string &path)
{
    int rc = flush_archive_lines();
    if (pf_flush(&R.archive, path) != 0) {
        report_error("Error writing archive file " + path);
        rc = -1;
    }
    pf_close(&R.archive);
    g_lines.clear();
    g_pending.clear();
    return rc;
}

}  // namespace prundex
