// PRUNDEX: archives, purges, restores and copies the data files of a
// QUORVEN data directory.
#include <cstring>

#include "prundex/prundex.h"
#include "qrv_version.h"

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        prundex::con_print(prundex::help_text());
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return qrv_print_version("prundex");
    return prundex::prundex_main(argc, argv);
}
