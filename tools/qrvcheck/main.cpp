// qrvcheck - checks one database file and prints what is wrong with it.
#include "tools/qrvcheck/check.h"

#include <cstdio>
#include <cstring>

static void usage(FILE* to) {
    std::fputs("usage: qrvcheck FILE\n"
               "Checks the database file FILE (the data file's path; FILE.d is its\n"
               "dictionary, FILE.i its index file): the dictionary, every slot, the\n"
               "deleted-slot chain, the probe chains of a hashed file, every index\n"
               "(order, one entry per active record, node fill, leaf depth) and the\n"
               "free chain.  Prints one line per finding.  Exit status 0 when all\n"
               "holds, 1 when anything is wrong, 2 for a bad command line.\n",
               to);
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        usage(stderr);
        return 2;
    }
    std::vector<std::string> findings;
    int n = qrv_check(argv[1], &findings);
    for (const std::string& f : findings)
        std::printf("%s: %s\n", argv[1], f.c_str());
    if (n == 0)
        std::printf("%s: no problems found\n", argv[1]);
    return n == 0 ? 0 : 1;
}
