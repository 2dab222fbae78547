// The archive file of a Y file job (layout in archive_text.h).
#include "prundex/prundex.h"

namespace prundex {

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

int write_archive_record(char format_letter)
{
    std::string line, bad_field;
    if (!archive_record_line(R.fields, R.recbuf, R.layout, &line, &bad_field)) {
        report_notice(R.file_name + ": " + record_title() + " ... field " + bad_field +
                      " has no archive form; record kept in the data file.");
        return 1;
    }
    if (pf_write(&R.archive, line) != 0) {
        report_error(record_title() + " ... error writing to archive file " + R.arch_tmp_dir + R.file_name);
        return -1;
    }
    if (R.is_occur) {
        const pfield *note = R.note_field;
        if (note && note->length > 0) {
            std::string key = format_value(*note, R.recbuf);
            if (!key.empty() && key[0] != 'X') {
                show_item("Archiving occur note");
                copy_note(ARCHIVED_NOTES, key);
            }
        }
    }
    return 0;
}

void close_archive()
{
    pf_close(&R.archive);
}

}  // namespace prundex
