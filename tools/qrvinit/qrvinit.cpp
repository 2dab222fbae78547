// qrvinit: make an empty product data directory from the schema table.
#include <cstdio>
#include <cstring>

#include "qrv_version.h"
#include "tools/schema/schema.h"

// Reads the command line, refuses a directory where a product data file already has bytes in it,
// and otherwise has the schema code write a fresh set of files. The in-use test must come before
// make_data_dir, which overwrites files without looking at what they hold. Help goes to standard
// output, but the same text after a bad command line goes to standard error.
static void usage(FILE* to) {
    std::fprintf(to,
                 "usage: qrvinit [--] DIR\n"
                 "Makes DIR (when missing) an empty data directory: for each of\n"
                 "directry, occur, keyword, expense and notes the dictionary (.d),\n"
                 "the field list (.QRV), an empty data file and an empty index\n"
                 "file (.i), and QUORVEN.LOK with one entry per file.\n"
                 "Existing files of those names are replaced, unless a data file\n"
                 "holds records: then nothing is touched.\n"
                 "  --help       this text\n"
                 "  --version    the program's name and version\n"
                 "Exit status: 0 done, 1 a data file holds records or a file cannot be\n"
                 "written (one line on standard error), 2 a bad command line.\n");
}

int main(int argc, char** argv) {
    int i = 1;
    // A lone "-" fails the second character test and so counts as a directory name.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            // Step past "--" by hand, as break skips the loop's own i++.
            i++;
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) return qrv_print_version("qrvinit");
        std::fprintf(stderr, "qrvinit: unknown option %s\n", argv[i]);
        usage(stderr);
        return 2;
    }
    // The count is tested first, so argv[i] is looked at only when one argument is left. An empty
    // DIR must stop here, because the schema writers would take it as the current directory.
    if (argc - i != 1 || argv[i][0] == '\0') {
        std::fprintf(stderr, "qrvinit: %s\n", argc - i == 0 ? "DIR missing" : argc - i > 1 ? "one DIR only" : "DIR is empty");
        usage(stderr);
        return 2;
    }
    const char* dir = argv[i];
    char busy[4096];
    if (qrv_data_in_use(dir, busy, sizeof busy)) {
        std::fprintf(stderr, "qrvinit: %s holds records; nothing replaced (remove the data files to start afresh)\n",
                     busy);
        return 1;
    }
    if (make_data_dir(dir) != 0) {
        std::fprintf(stderr, "qrvinit: %s\n", qrv_schema_error());
        return 1;
    }
    return 0;
}
