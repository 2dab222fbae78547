// support.h - helpers that several test folders share: a scratch directory
// that removes itself, and running a command with its output captured.
#ifndef TESTS_SUPPORT_SUPPORT_H
#define TESTS_SUPPORT_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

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

// The numbers of the fault points in a trace (QRV_FAULT_TRACE or
// QRV_CRASH_TRACE: "N OP PATH" lines) that QRV_FAULT_AT=N can fail: all but
// the opens and closes (and the reads, numbered apart).
std::vector<uint32_t> failable_points(const std::string& trace_path);

}  // namespace qrvtest

#endif
