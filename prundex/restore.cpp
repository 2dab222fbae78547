// Merging an archive back into its data file (mode R, and the second pass
// after an archive run whose archive disk was refused).
#include <cstring>

#include "prundex/prundex.h"

namespace prundex {

// The summary of a restore counts what each file job put back.
static void count_restored()
{
    if (R.restored.empty() || R.restored.back().first != R.file_name)
        R.restored.emplace_back(R.file_name, 0);
    ++R.restored.back().second;
}

int restore_archive(const std::string &path, recfile *src, bool delete_after_restore,
                    std::vector<std::string> *to_delete)
{
    pfile in;
    if (pf_open_read(&in, path) != 0) {
        report_error(path + " ... Restore error opening archived file.");
        return -1;
    }
    const char sep = R.layout.separator;
    bool failed = false;  // something of the archive did not arrive
    std::vector<const pfield *> columns;
    const pfield *title = nullptr;
    std::string line;
    int rc = pf_read_line(&in, &line, LINE_MAX_BYTES);
    if (rc == 1) {
        trim_right(&line, "\r\n");
        size_t pos = 0;
        std::string value;
        if (line.find('\r') != std::string::npos) {
            // Lines ended by CR alone read as one line: the records would
            // pass for the header's last name.
            report_error(path + " ... Restore error: archive lines do not end in CR LF; nothing restored.");
            failed = true;
            rc = -1;
        }
        while (rc == 1 && next_token(line, &pos, sep, &value)) {
            trim_right(&value, "\r\n");
            const pfield *f = find_field(R.fields, value.c_str());
            if (!f) {
                // Its values would go nowhere, and a record of the others
                // alone (all zero when none is known) is not the archived one.
                report_error(path + " ... Restore error: the archive header names field \"" + value + "\", which " +
                             R.file_name + " does not have; nothing restored.");
                failed = true;
                rc = -1;
                break;
            }
            columns.push_back(f);
            if (!title && f->type == FT_TEXT)
                title = f;
        }
    } else if (rc < 0) {
        report_error(path + " ... Restore error reading archive header.");
        failed = true;
        rc = -1;
    }
    unsigned char scratch[RECBUF_BYTES];
    while (rc >= 0 && (rc = pf_read_line(&in, &line, LINE_MAX_BYTES)) != 0) {
        if (rc == -1) {
            report_error(path + " ... Restore error reading archived file.");
            failed = true;
            break;
        }
        if (rc == -2) {
            report_error(path + " ... Restore error: archive line too long.");
            failed = true;
            rc = 1;
            continue;
        }
        trim_right(&line, "\r\n");
        if (line.empty())
            continue;
        memset(R.recbuf, 0, sizeof R.recbuf);
        size_t pos = 0;
        std::string value;
        for (const pfield *f : columns) {
            if (!next_token(line, &pos, sep, &value))
                break;
            trim_right(&value, "\r\n");
            parse_value(*f, R.recbuf, value);
        }
        // The merge-back of the temporary archive gives back what the
        // archive pass took out of this file, so every record of it goes
        // in, also one whose key another record has (occurrences may share
        // one): skipped, it would be lost with the archive.  An archive from
        // the archive disk may have been merged already: a record whose key
        // is there is reported and left out.
        int16_t found = -1;
        if (!delete_after_restore) {
            memcpy(scratch, R.recbuf, sizeof scratch);
            src->buffer = scratch;
            found = reccmd('f', src, 0);
            src->buffer = R.recbuf;
        }
        if (found == 0 && R.file_name != "KEYWORD" && R.file_name != "EXPENSE") {
            report_error(line);
            report_error("Duplicate record (above) when restoring file " + path);
            continue;
        }
        std::string shown = R.file_name + ":";
        if (title)
            shown += format_value(*title, R.recbuf);
        show_item(shown);
        int16_t st = reccmd('w', src, 0);
        if (st != 0) {
            report_error(line);
            report_error("Insert error " + std::to_string(st) + " (record above) when restoring file " + path);
            failed = true;
        } else {
            count_restored();
        }
    }
    show_progress("");
    pf_close(&in);
    // An archive that did not arrive whole stays where it is: it may hold
    // the only copy of some records.  The others go with the commit.
    if (delete_after_restore && !failed)
        to_delete->push_back(path);
    if (R.is_occur && !failed) {
        std::string nf = R.arch_dir + "NOTES.FLT";
        show_progress("Restoring NOTES");
        if (pf_exists(nf) && load_flat_notes_into(R.save_dir, nf, false) != 0) {
            report_error(nf + " ... Restore error loading the archived notes.");
            failed = true;
        } else if (delete_after_restore && pf_exists(nf)) {
            to_delete->push_back(nf);
        }
    }
    return failed ? -1 : 0;
}

}  // namespace prundex
