// The counts of one run and the summary printed at its end: one line per
// count, the first few line numbers behind each, so that a log or a pipe
// holds the whole story without a line per card.
#include <cinttypes>
#include <cstdio>

#include "cardlin/cardlin.h"

// The count goes on growing after the stored sample is full, so the total stays available while
// memory stays bounded by LINE_LIST_SHOWN entries.
void line_list::add(long line) {
    if (count > 0 && !first.empty() && first.back() == line) return;  // once per line
    count++;
    if (first.size() < LINE_LIST_SHOWN) first.push_back(line);
}

std::string line_list_text(const line_list& l) {
    std::string s = std::to_string(l.count);
    if (l.count == 0) return s;
    s += l.count == 1 ? " (line " : " (lines ";
    for (size_t i = 0; i < l.first.size(); i++) s += (i ? ", " : "") + std::to_string(l.first[i]);
    if (static_cast<size_t>(l.count) > l.first.size()) s += ", ...";
    return s + ")";
}

// Entries are found by field name and appended at a field's first cut, so print_summary lists
// fields in the order they were first cut. The chars of that first call is the length reported;
// later calls for the same field leave it alone.
void count_cut(run_counts* c, const char* field, size_t chars, long line) {
    for (cut_field& f : c->cut)
        if (f.name == field) {
            f.lines.add(line);
            return;
        }
    c->cut.push_back(cut_field{field, chars, line_list()});
    c->cut.back().lines.add(line);
}

// The physical lines a field not closed by the end of the input took with
// it: every line from the one it opened on to the last.
static long unclosed_at_end_lines(const run_counts& c) {
    // The emptiness test also guards back() below, which must not be called on an empty vector.
    if (c.unclosed_at_end.count == 0 || c.unclosed_at_end.first.empty()) return 0;
    return c.unclosed_last_line - c.unclosed_at_end.first.back() + 1;
}

// Each term has its own indented reason in print_summary, so a new reason must be added in both
// places or the breakdown no longer adds up to the total. The unclosed field enters as the lines
// it took, not as one entry.
long lines_not_written(const run_counts& c) {
    return c.no_key.count + c.no_unused_key.count + c.write_error.count + c.read_error.count + c.taken_back.count +
           c.too_long.count + unclosed_at_end_lines(c) + c.nul_byte.count + c.cr_only_lines;
}

// Sums per field, so one line with two different fields cut adds 2.
long values_cut(const run_counts& c) {
    long n = 0;
    for (const cut_field& f : c.cut) n += f.lines.count;
    return n;
}

namespace {

// Indented to sit under the "Lines not written" total; a zero count prints nothing.
void reason(FILE* out, const char* what, const line_list& l) {
    if (l.count > 0) std::fprintf(out, "     %s: %s\n", what, line_list_text(l).c_str());
}

// Same rule as reason(), but flush left, for counts that stand outside that total.
void optional_line(FILE* out, const char* what, const line_list& l) {
    if (l.count > 0) std::fprintf(out, "%s: %s\n", what, line_list_text(l).c_str());
}

}  // namespace

// The main totals are printed even at zero, while the other counts appear only when there is
// something to report.
void print_summary(FILE* out, const run_counts& c) {
    std::fprintf(out, "\n");
    if (c.dry_run) std::fprintf(out, "Dry run: nothing was written; a load would give these counts.\n");
    std::fprintf(out, "Lines read: %ld\n", c.lines_read);
    // The two differ when a record spans several lines, as a vCard does: one card of 12 lines is
    // 12 lines read and 1 record.
    if (c.records != c.lines_read) std::fprintf(out, "Records read: %ld\n", c.records);
    std::fprintf(out, "New cards: %ld\n", c.new_cards);
    std::fprintf(out, "Updated cards: %ld (by namekey %ld, by full name and company %ld)\n",
                 c.updated_by_key + c.updated_by_name, c.updated_by_key, c.updated_by_name);
    if (c.blank > 0) std::fprintf(out, "Blank lines skipped: %ld\n", c.blank);
    if (c.header_row_skipped > 0) std::fprintf(out, "The source's own header row skipped (--skip-header-row): line 1\n");
    optional_line(out, "Lines equal to the header skipped", c.header_again);
    std::fprintf(out, "Lines not written: %ld\n", lines_not_written(c));
    reason(out, "no order key", c.no_key);
    reason(out, "no unused order key", c.no_unused_key);
    reason(out, "card write failed", c.write_error);
    reason(out, "a target file could not be read", c.read_error);
    reason(out, "occurrence or keyword write failed (the card was taken back)", c.taken_back);
    reason(out, "longer than 1048576 characters", c.too_long);
    // Printed without reason() because the list alone shows only where the field opened; the lines
    // it took are what the total above includes.
    if (c.unclosed_at_end.count > 0) {
        const long lines = unclosed_at_end_lines(c);
        std::fprintf(out, "     quoted field not closed by the end of the input: %s; it ran to line %ld and took %ld line%s\n",
                     line_list_text(c.unclosed_at_end).c_str(), c.unclosed_last_line, lines, lines == 1 ? "" : "s");
    }
    reason(out, "a NUL byte at its start (--csv: in it)", c.nul_byte);
    if (c.cr_only_lines > 0)
        std::fprintf(out, "     lines ending in a carriage return alone (--csv reads them): %ld\n", c.cr_only_lines);
    // These cards were written, so they are not part of lines_not_written.
    optional_line(out, "Cards written whose occurrence or keyword failed", c.side_write_error);
    std::fprintf(out, "Values cut to their field's length: %ld\n", values_cut(c));
    for (const cut_field& f : c.cut)
        std::fprintf(out, "     %s (%zu characters): %s\n", f.name.c_str(), f.chars, line_list_text(f.lines).c_str());
    // The newline waits until after the optional line list, so both stay on one output line.
    std::fprintf(out, "Characters replaced by \"?\" (no code page 437 form): %ld", c.replaced_chars);
    if (c.replaced_lines.count > 0) std::fprintf(out, " in %s", line_list_text(c.replaced_lines).c_str());
    std::fprintf(out, "\n");
    if (c.plain_chars > 0)
        std::fprintf(out, "Characters written in a plain form (no code page 437 form): %ld in %s\n", c.plain_chars,
                     line_list_text(c.plain_lines).c_str());
    if (!c.auto_chose.empty()) std::fprintf(out, "Read as %s (--encoding auto)\n", c.auto_chose.c_str());
    optional_line(out, "Lines not in UTF-8, read as Latin-1", c.latin1);
    optional_line(out, "Lines with more columns than the header", c.more_columns);
    optional_line(out, "Quoted fields not closed on their line (continues on the next line? use --csv)",
                  c.unclosed_quote);
    optional_line(out, "Lines cut at a carriage return or NUL inside them", c.cut_inside);
    optional_line(out, "New cards with the full name and company of an existing card (--match-name updates them)",
                  c.look_alike);
    // When to_cp437 answers negative, the vCard reader keeps the bytes and counts no replacements,
    // so a zero replacement count has to be read together with this line.
    if (c.no_converter) std::fprintf(out, "No code page 437 converter on this machine: text stored as read\n");
}
