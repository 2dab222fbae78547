// A scratch host directory, mapped to drive A:, with the environment and the
// working directory put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os2.h"

// Gives each test a fresh temporary directory that the DOS calls see as drive A:, and undoes its
// traces afterwards. SetUp saves the working directory and the QRV_ variables before changing
// them, and TearDown puts them back and deletes the directory. In between, tests prepare and
// inspect files by host path and open them by DOS path.
class PlatformDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable.
    char tmpl[] = "/tmp/qrvplatXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = std::filesystem::canonical(tmpl).string();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    for (const char* var : {"QRV_DRIVE_A", "QRV_DRIVE_B", "QRV_DRIVE_C", "QRV_DRIVE_D", "QRV_TODAY"}) {
      const char* v = getenv(var);
      // The flag keeps an unset variable apart from one set to an empty string.
      saved_env_.push_back({var, v ? std::string(v) : std::string(), v != nullptr});
      unsetenv(var);
    }
    // Must follow the loop, which unsets this variable too.
    setenv("QRV_DRIVE_A", root_.c_str(), 1);
    qrv_fault_clear();
  }

  void TearDown() override {
    qrv_fault_clear();
    qrv_kbd_input(-1);
    // A test may have changed into the scratch directory, so leave it before it is removed.
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
    for (const Saved& s : saved_env_) {
      if (s.set) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
    std::error_code ec;
    // With the error_code form, a failed removal does not throw.
    std::filesystem::remove_all(root_, ec);
  }

  std::string host(const std::string& rel) const { return root_ + "/" + rel; }

  void make_file(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
    std::ofstream f(host(rel), std::ios::binary);
    f << bytes;
  }

  std::vector<std::string> names_in(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(host(rel))) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Opens an existing file read-write, deny-none.
  static uint16_t open_rw(const char* dos, HFILE* h) {
    uint16_t action = 0;
    return DosOpen(dos, h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                   OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
  }

  // Replaces an existing file; the action tells the caller which case occurred.
  static uint16_t create_rw(const char* dos, HFILE* h, uint16_t* action) {
    return DosOpen(dos, h, action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                   OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, 0);
  }

  std::string root_;

 private:
  struct Saved {
    std::string name;
    std::string value;
    bool set;
  };
  std::string saved_cwd_;
  std::vector<Saved> saved_env_;
};
