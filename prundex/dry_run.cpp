// A dry run (prundex --dry-run ARGS...): what an archive or purge run would
// do, file by file, from a scan that only reads.  Nothing is made, moved or
// marked: no lock-out, no run lock, no temporary directories, no
// diagnostics file, no prompts.
#include <cstring>

#include "prundex/prundex.h"

namespace prundex {

// Puts each record it reads into exactly one of kept, dropped or archived, so those three add up
// to scanned. dry_job must have loaded the dictionary and opened R.src first, as the date test and
// the line builder work from what they left in R.
static void dry_scan(file_summary *sum)
{
    R.src.index = 0;
    R.src.buffer = R.recbuf;
    if (R.mode == 'Y') {
        R.layout = layout_for(R.format_letter);
        // The byte total starts with the header line and grows by each record's line: a 100-byte
        // header and two 80-byte lines give 260. Notes are only counted, not sized.
        sum->archive_bytes = static_cast<int64_t>(archive_header_line(R.fields, R.layout).size());
    }
    for (int32_t p = dfind(R.recbuf, R.src.db); p >= 0; p = dfindn(R.recbuf, R.src.db)) {
        ++sum->scanned;
        if (!R.has_date || !is_older(&R.src, R.purge_day)) {
            ++sum->kept;
            continue;
        }
        if (R.mode == 'N') {
            ++sum->dropped;
            continue;
        }
        std::string line, bad_field;
        if (!archive_record_line(R.fields, R.recbuf, R.layout, &line, &bad_field)) {
            ++sum->kept;  // no archive form: it stays in the data file
            continue;
        }
        ++sum->archived;
        sum->archive_bytes += static_cast<int64_t>(line.size());
        if (R.is_occur && !note_key().empty())
            ++sum->notes;
    }
    // The loop ends on a negative answer whether the file ran out or a read failed; derror tells
    // the two apart.
    if (derror() != DE_EOF)
        con_print(R.file_name + ": the scan stopped on a read error; the counts are of the records before it.\n");
}

static void dry_job(const std::string &name)
{
    R.file_name = name;
    R.is_occur = name == "OCCUR";
    R.src = recfile();
    R.src.name = R.file_name.c_str();
    R.src.buffer = R.recbuf;
    R.src.mode = "r";
    R.src.dir = R.src_dir.c_str();
    memset(R.recbuf, 0, sizeof R.recbuf);
    file_summary sum;
    sum.name = name;
    if (!pf_exists(R.src_dir + name)) {
        con_print(name + ": no such data file in " + user_path(R.src_dir) + ".\n");
        return;
    }
    if (load_dictionary() != 0) {
        con_print(name + ": its dictionary cannot be read.\n");
        if (R.dict)
            dtclose(R.dict);
        R.dict = nullptr;
        return;
    }
    sum.has_date = R.has_date;
    if (reccmd('o', &R.src, 0) != 0 || check_record_length(R.src) != 0) {
        con_print(name + ": the data file cannot be opened.\n");
    } else {
        dry_scan(&sum);
        R.summary.push_back(sum);
    }
    if (R.src.db)
        reccmd('c', &R.src, 0);
    dtclose(R.dict);
    R.dict = nullptr;
}

int dry_run(int argc, const char *const *argv)
{
    std::string why;
    if (parse_command_line(argc, argv, &R.cl, &why) != 0) {
        con_print(usage_text());
        if (!why.empty())
            con_print(why + "\n");
        return 1;
    }
    if (R.cl.mode != 'Y' && R.cl.mode != 'N') {
        con_print_both("PRUNDEX stopped: a dry run previews an archive (Y) or purge (N) run.\n");
        return 1;
    }
    R.mode = R.cl.mode;
    R.format_letter = R.cl.format;
    R.src_dir = normalise_dir(R.cl.args[0]);
    R.save_dir = R.src_dir + "QRVFSAVE\\";
    R.arch_tmp_dir = R.src_dir + "QRVFARCH\\";
    R.arch_dir = normalise_dir(R.cl.args[3]);
    // As the real run: --help promises exit 4 for it, and a preview of
    // nothing is no preview.
    if (!data_dir_exists(R.src_dir)) {
        con_print_both("PRUNDEX stopped: the data directory " + (R.typed_args.empty() ? R.cl.args[0] : R.typed_args[0]) +
                       " cannot be found.\n");
        return EXIT_NO_DATA_DIR;
    }
    std::string list_path = R.cl.args.size() >= 9 ? R.cl.args[8] : std::string();
    list_path += R.cl.args[6] + ".LST";
    pfile list;
    if (pf_open_read(&list, list_path) == 0) {
        std::string name;
        int lr;
        while ((lr = next_list_name(&list, &name)) > 0)
            dry_job(name);
        pf_close(&list);
    } else {
        dry_job(R.cl.args[6]);
    }
    print_summary();
    return 0;
}

}  // namespace prundex
