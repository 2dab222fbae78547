// qrvcheck - checks database files, or every database file of a data
// directory, and prints what is wrong with them.  It only reads.
#include "tools/qrvcheck/check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qrv_version.h"

namespace {

// Exit statuses, from best to worst: the worst of all the paths is the
// program's, so a script sees the most serious thing that was found.
enum { EXIT_SOUND = 0, EXIT_PROBLEMS = 1, EXIT_USAGE = 2, EXIT_MISSING = 3 };

void usage(FILE* to) {
    std::fputs("usage: qrvcheck [--] FILE|DIR...\n"
               "Checks the database file FILE (the data file's path; FILE.d is its\n"
               "dictionary, FILE.i its index file): the dictionary, every slot, the\n"
               "deleted-slot chain, the probe chains of a hashed file, every index\n"
               "(order, one entry per active record, node fill, leaf depth) and the\n"
               "free chain.  Prints one line per finding.  For a directory DIR every\n"
               "database file in it (every NAME.d with its NAME) is checked, each\n"
               "with its findings and one summary line.  Nothing is written.\n"
               "  --help       this text\n"
               "  --version    the program's name and version\n"
               "Exit status, the worst of all the paths: 0 all holds, 1 something is\n"
               "wrong, 2 a bad command line, 3 a FILE or DIR does not exist or DIR\n"
               "holds no database file.\n",
               to);
}

bool has_dictionary_suffix(const std::string& leaf) {
    return leaf.size() > 2 && leaf[leaf.size() - 2] == '.' && std::tolower(static_cast<unsigned char>(leaf.back())) == 'd';
}

// Checks one database file and prints its findings; with summary, also one
// line that says how it went.  Answers its exit status.
int check_file(const std::string& path, bool summary) {
    std::vector<std::string> findings;
    int n = qrv_check(path.c_str(), &findings);
    for (const std::string& f : findings) std::printf("%s: %s\n", path.c_str(), f.c_str());
    if (n == 0)
        std::printf("%s: no problems found\n", path.c_str());
    else if (summary)
        std::printf("%s: %d problem%s found\n", path.c_str(), n, n == 1 ? "" : "s");
    return n == 0 ? EXIT_SOUND : EXIT_PROBLEMS;
}

int check_directory(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        std::error_code kind_ec;
        if (has_dictionary_suffix(leaf) && it->is_regular_file(kind_ec))
            files.push_back((fs::path(dir) / leaf.substr(0, leaf.size() - 2)).string());
    }
    if (ec) {
        std::fprintf(stderr, "qrvcheck: %s: cannot list the directory (%s)\n", dir.c_str(), ec.message().c_str());
        return EXIT_PROBLEMS;
    }
    if (files.empty()) {
        std::fprintf(stderr, "qrvcheck: %s: no database file in it (no NAME.d)\n", dir.c_str());
        return EXIT_MISSING;
    }
    std::sort(files.begin(), files.end());
    int worst = EXIT_SOUND, bad = 0;
    for (const std::string& f : files) {
        int status = check_file(f, true);
        if (status != EXIT_SOUND) bad++;
        worst = std::max(worst, status);
    }
    std::printf("%s: %zu database file%s checked, %d with problems\n", dir.c_str(), files.size(),
                files.size() == 1 ? "" : "s", bad);
    return worst;
}

int check_path(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return check_directory(path);
    if (!fs::exists(path, ec) && !fs::exists(path + ".d", ec)) {
        std::fprintf(stderr, "qrvcheck: %s: no such database file (neither %s nor %s.d exists)\n", path.c_str(),
                     path.c_str(), path.c_str());
        return EXIT_MISSING;
    }
    return check_file(path, false);
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) return qrv_print_version("qrvcheck");
        std::fprintf(stderr, "qrvcheck: unknown option %s\n", argv[i]);
        usage(stderr);
        return EXIT_USAGE;
    }
    if (i >= argc) {
        std::fprintf(stderr, "qrvcheck: FILE or DIR missing\n");
        usage(stderr);
        return EXIT_USAGE;
    }
    for (int j = i; j < argc; j++)
        if (argv[j][0] == '\0') {
            std::fprintf(stderr, "qrvcheck: an empty name is no FILE or DIR\n");
            return EXIT_USAGE;
        }
    int worst = EXIT_SOUND;
    for (; i < argc; i++) worst = std::max(worst, check_path(argv[i]));
    // Findings that never reached their reader (a full disk) are no check.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qrvcheck: cannot write the output: %s\n", std::strerror(errno));
        worst = std::max(worst, static_cast<int>(EXIT_PROBLEMS));
    }
    return worst;
}
