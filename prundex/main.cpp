// PRUNDEX: archives, purges, restores and copies the data files of a
// QUORVEN data directory.
#include <cstring>

#include "prundex/prundex.h"

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        prundex::con_print(prundex::usage_text());
        return 0;
    }
    return prundex::prundex_main(argc, argv);
}
