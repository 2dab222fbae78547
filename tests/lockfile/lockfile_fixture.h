// Lock files made byte by byte, and helper programs driven line by line.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/le.h"
#include "layer/layer.h"
#include "platform/os2.h"

// One entry of a lock file as the tests lay it out.
struct LockEntry {
  std::string name;  // up to 13 bytes; exactly 13 leaves no NUL
  uint8_t open_count = 0;
  int16_t ticket = 0;
};

inline void put16(std::string* s, size_t at, int16_t v) {
  le_put16(reinterpret_cast<unsigned char*>(&(*s)[at]), v);
}

inline int16_t get16(const std::string& s, size_t at) {
  return le_get16(reinterpret_cast<const unsigned char*>(s.data()) + at);
}

// The bytes of a lock file: N (or n_field when given), the user count and the entries.
inline std::string lock_file_bytes(const std::vector<LockEntry>& entries, int16_t users,
                                   int n_field = -99999) {
  std::string s(4 + 18 * entries.size(), '\0');
  put16(&s, 0, static_cast<int16_t>(n_field == -99999 ? static_cast<int>(entries.size()) : n_field));
  put16(&s, 2, users);
  for (size_t e = 0; e < entries.size(); ++e) {
    size_t at = 4 + 18 * e;
    s.replace(at, entries[e].name.size() > 13 ? 13 : entries[e].name.size(), entries[e].name.substr(0, 13));
    s[at + 13] = static_cast<char>(entries[e].open_count);
    put16(&s, at + 16, entries[e].ticket);
  }
  return s;
}

// A helper program: one command line in, one answer line out.
class HelperProgram {
 public:
  HelperProgram() = default;
  HelperProgram(const HelperProgram&) = delete;
  HelperProgram& operator=(const HelperProgram&) = delete;
  ~HelperProgram() { stop(); }

  bool start() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl(LOCKFILE_HELPER, LOCKFILE_HELPER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    return true;
  }

  // Sends one command and answers its reply ("<hung>" if none comes within a
  // generous bound, so that a broken wait fails the test instead of hanging it).
  std::string cmd(const std::string& line) {
    std::string l = line + "\n";
    if (write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "<dead>";
    std::string reply;
    for (;;) {
      struct pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "<hung>";
      char c;
      if (read(from_, &c, 1) != 1) return "<dead>";
      if (c == '\n') return reply;
      reply += c;
    }
  }

  // Ends the helper as a crash would: no close, no deregistration.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(to_);
    close(from_);
    pid_ = -1;
  }

  void stop() {
    if (pid_ <= 0) return;
    if (write(to_, "quit\n", 5) != 5) kill(pid_, SIGKILL);
    close(to_);
    close(from_);
    int status = 0;
    struct pollfd none = {-1, 0, 0};
    for (int i = 0; i < 3000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) poll(&none, 0, 10);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// A scratch data directory with a lock file; network mode on in this process.
class LockDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qrvlockXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    saved_network_ = network_mode;
    saved_writes_ = writes_enabled;
    network_mode = 1;
    writes_enabled = 1;
    qrv_fault_clear();
  }

  void TearDown() override {
    lock_release_all();
    qrv_fault_clear();
    rec_set_alloc(nullptr);
    network_mode = saved_network_;
    writes_enabled = saved_writes_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The product installs the file as it likes; the lower-case spelling shows
  // that the upper-case name the layer asks for still finds it.
  void write_lock(const std::string& bytes, const std::string& sub = "") const {
    std::filesystem::create_directories(dir_ + sub);
    std::ofstream f(dir_ + sub + "quorven.lok", std::ios::binary);
    f << bytes;
  }

  std::string read_lock(const std::string& sub = "") const {
    std::ifstream f(dir_ + sub + "quorven.lok", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  int16_t users(const std::string& sub = "") const { return get16(read_lock(sub), 2); }
  int open_count(int e, const std::string& sub = "") const {
    return static_cast<unsigned char>(read_lock(sub)[4 + 18 * e + 13]);
  }

  std::string dir_;

 private:
  int16_t saved_network_ = 0;
  int16_t saved_writes_ = 1;
};
