// support.h - helpers that several test folders share: a scratch directory
// that removes itself, and running a command with its output captured.
#ifndef TESTS_SUPPORT_SUPPORT_H
#define TESTS_SUPPORT_SUPPORT_H

#include <string>

namespace qrvtest {

// A fresh directory under /tmp, removed with everything in it when the
// object goes; path is empty when it could not be made.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string at(const std::string& leaf) const { return path + "/" + leaf; }
};

// Runs command through the shell and puts what it writes on standard
// output into *out, byte for byte.  The exit code, or -1 when the command
// could not be started or did not exit normally.  Redirections (standard
// input, standard error) are the caller's to add to command.
int run_capture(const std::string& command, std::string* out);

}  // namespace qrvtest

#endif
