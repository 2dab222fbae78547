// The summary of a run: per file, the records scanned, archived (or to be
// archived), kept and dropped, the notes that went with the archive and the
// bytes of the archive.  The same table ends a real run and a dry run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "prundex/calendar.h"
#include "prundex/prundex.h"

namespace prundex {

// Turns the figures gathered in the shared run state R into closing texts. The table goes out
// through con_print in one piece, with heading and figures passing through the same row format so
// that the columns line up, and remarks about single files follow below it. A second path puts the
// figures of R.job_summary into one notice, and only when an environment variable asks for it.
// Both read R as it stands, so the figures must be complete before either is called.
static std::string row(const std::string &name, const std::string &a, const std::string &b, const std::string &c,
                       const std::string &d, const std::string &e, const std::string &f)
{
    // A row of short values takes 82 characters; snprintf cuts anything beyond 199. The widths are
    // minimums, so a longer name pushes its columns to the right.
    char line[200];
    snprintf(line, sizeof line, "%-12s %10s %10s %10s %10s %10s %14s", name.c_str(), a.c_str(), b.c_str(), c.c_str(),
             d.c_str(), e.c_str(), f.c_str());
    return line;
}

void print_summary()
{
    std::string out = R.dry_run ? "Summary (dry run, nothing was changed):\n" : "Summary:\n";
    for (const std::string &name : R.missing_files)
        out += "  " + name + ": no such data file in " + user_path(R.src_dir) + ".\n";
    for (const auto &r : R.restored)
        out += "  " + r.first + ": " + std::to_string(r.second) + " record" + (r.second == 1 ? "" : "s") + " restored.\n";
    if (R.summary.empty()) {
        // A restore scans no data file: what it put back is said above.
        if (R.restored.empty())
            out += "  no data file was scanned.\n";
        con_print(out);
        return;
    }
    out += row("file", "scanned", R.dry_run ? "to archive" : "archived", R.dry_run ? "to keep" : "kept",
               R.dry_run ? "to drop" : "dropped", "notes", "archive bytes") +
           "\n";
    for (const file_summary &s : R.summary) {
        out += row(s.name, std::to_string(s.scanned), std::to_string(s.archived), std::to_string(s.kept),
                   std::to_string(s.dropped), std::to_string(s.notes), std::to_string(s.archive_bytes));
        if (!R.dry_run && !s.replaced)
            out += "  (file not changed)";
        out += "\n";
    }
    for (const file_summary &s : R.summary) {
        if (s.has_date && s.scanned > 0 && s.archived == 0 && s.dropped == 0)
            out += s.name + ": no record is dated before the purge date " + R.cl.args[4] + ".\n";
    }
    if (R.merged_back) {
        // A merge-back job that did not put its copy in place keeps its
        // archive, the only copy of its records: say so, not "merged".
        std::vector<std::string> left = files_in(R.arch_tmp_dir, nullptr);
        if (left.empty() || pf_exists(R.src_dir + SWAP_JOURNAL)) {
            out += "The archived records were merged back into the data files.\n";
        } else {
            std::string names;
            for (const std::string &n : left)
                names += " " + n;
            const std::string where = user_path(R.arch_tmp_dir);
            out += "Not every archived record was merged back: " + where + " still holds" + names +
                   "; run PRUNDEX with mode R and archive directory " + where + " to merge them.\n";
        }
    }
    con_print(out);
}

void summary_to_diag()
{
    const char *want = getenv("QRV_PRUNDEX_SUMMARY");
    // The null tests come first because strcmp and the reference below need valid pointers.
    if (!want || strcmp(want, "diag") != 0 || !R.job_summary)
        return;
    const file_summary &s = *R.job_summary;
    report_notice("Summary " + s.name + ": scanned " + std::to_string(s.scanned) + ", archived " +
                  std::to_string(s.archived) + ", kept " + std::to_string(s.kept) + ", dropped " +
                  std::to_string(s.dropped) + ", notes " + std::to_string(s.notes) + ", archive bytes " +
                  std::to_string(s.archive_bytes) + (s.replaced ? "" : ", not changed"));
}

}  // namespace prundex
