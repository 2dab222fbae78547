// qrvinit: make an empty product data directory from the schema table.
#include <cstdio>
#include <cstring>

#include "tools/schema/schema.h"

static void usage(FILE* to) {
    std::fprintf(to,
                 "usage: qrvinit DIR\n"
                 "Makes DIR (when missing) an empty data directory: for each of\n"
                 "directry, occur, keyword, expense and notes the dictionary (.d),\n"
                 "the field list (.QRV), an empty data file and an empty index\n"
                 "file (.i), and QUORVEN.LOK with one entry per file.\n"
                 "Existing files of those names are replaced.\n");
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        usage(stderr);
        return 2;
    }
    if (make_data_dir(argv[1]) != 0) {
        std::fprintf(stderr, "qrvinit: %s\n", qrv_schema_error());
        return 1;
    }
    return 0;
}
