// support.cpp - the shared test helpers (see support.h).
#include "tests/support/support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qrvtest {

TempDir::TempDir() {
    char tmpl[] = "/tmp/qrvtestXXXXXX";
    // mkdtemp fills in the X's inside tmpl and returns that same array, so path has to copy it
    // before the constructor ends.
    char* p = mkdtemp(tmpl);
    path = p ? p : "";
}

TempDir::~TempDir() {
    // With an error_code, a failed removal is dropped instead of thrown out of the destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

int run_capture(const std::string& command, std::string* out) {
    out->clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    // A shell killed by a signal gives -1, but a command the shell cannot find gives its 127.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<uint32_t> failable_points(const std::string& trace_path) {
    std::vector<uint32_t> out;
    std::ifstream in(trace_path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        uint32_t n = 0;
        std::string op;
        // "2 write /a" gives n = 2 and op = "write"; the path stays unread.
        if (!(ls >> n >> op)) continue;
        if (op != "open" && op != "close" && op != "read") out.push_back(n);
    }
    return out;
}

}  // namespace qrvtest
