// support.cpp - the shared test helpers (see support.h).
#include "tests/support/support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qrvtest {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
    // writable array.
    char tmpl[] = "/tmp/qrvtestXXXXXX";
    char* p = mkdtemp(tmpl);
    path = p ? p : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    // With ec passed, a removal that fails is stored there instead of thrown out of the
    // destructor.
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
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace qrvtest
