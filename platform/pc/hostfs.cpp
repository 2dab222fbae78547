// Host files behind the simulated DOS: the drive map and file attributes.
// These are the only calls of the simulated PC into the host's file system.
#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/internal.h"

namespace {

// Translates DOS paths to host paths and shows host permissions as DOS attributes, with helpers
// for scratch files and program images. pc_dos_to_host resolves a path one part at a time through
// the drive map, matching names without regard to case, and its result goes to the attribute
// functions. The translation and attribute functions return DOS error codes, while the script
// helpers return 0 or -1 and pc_read_image returns PC_ codes.
bool same_name(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The host name in `dir` that matches `name` case-insensitively (an exact
// match first), or "" when there is none.
std::string find_in_dir(const std::string& dir, const std::string& name) {
  struct stat st;
  std::string exact = dir + "/" + name;
  // An exact match needs no directory scan, and lstat also finds a symbolic link whose target is
  // gone. If several names differ only in case, the first one that readdir yields wins.
  if (::lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (same_name(name, e->d_name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Returns 0, 2 (file not found) or 3 (path not found), and writes *host_path only on 0. There is
// no current directory: "C:X" and "C:\X" mean the same.
int pc_dos_to_host(const pc_machine* m, const char* dos_path, std::string* host_path) {
  std::string p = dos_path ? dos_path : "";
  char drive = m->cur_drive;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    p = p.substr(2);
  }
  auto it = m->drives.find(drive);
  if (it == m->drives.end()) return 3;
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i <= p.size(); ++i) {
    // The extra separator after the end flushes the last part through the same branch as the
    // others.
    char c = i < p.size() ? p[i] : '\\';
    if (c == '\\' || c == '/') {
      if (cur == "..") {
        // At the root ".." is dropped, so it never reaches the host path: "\..\A" becomes just
        // "A".
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != ".") {
        parts.push_back(cur);
      }
      cur.clear();
    } else {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == ':')
        return i < p.size() && p.find_first_of("\\/", i) != std::string::npos ? 3 : 2;
      cur += c;
    }
  }
  if (parts.empty()) return 2;
  std::string host = it->second;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string name = find_in_dir(host, parts[i]);
    if (name.empty()) {
      // Only the last part may be missing. It keeps the caller's spelling, and the caller finds
      // out whether the file exists.
      if (!last) return 3;
      name = parts[i];
    }
    host += "/" + name;
    if (!last && !is_dir(host)) return 3;
  }
  *host_path = host;
  return 0;
}

int pc_host_attributes(const std::string& host_path, uint16_t* attrs) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) return 2;
  uint16_t a = 0;
  if (S_ISDIR(st.st_mode))
    a = 0x10;
  else
    a = 0x20;  // archive: what DOS shows for a file written since its last backup
  // Read-only follows the owner's write bit alone.
  if (!(st.st_mode & S_IWUSR)) a = static_cast<uint16_t>(a | 0x01);
  *attrs = a;
  return 0;
}

// Only the read-only bit has an effect. Setting it removes write permission for everyone, clearing
// it restores the owner's only: 0664 becomes 0444 and then 0644.
int pc_host_set_attributes(const std::string& host_path, uint16_t attrs) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) return 2;
  mode_t mode = st.st_mode & 07777;
  if (attrs & 0x01)
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR;
  if (::chmod(host_path.c_str(), mode) != 0) return 5;
  return 0;
}

int pc_host_make_temp_dir(std::string* path) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pcsim_XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable buffer that ends in a zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return -1;
  *path = buf.data();
  return 0;
}

void pc_host_remove_tree(const std::string& path) {
  struct stat st;
  // lstat makes a symbolic link be removed itself, without following it into its target.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      // Names are gathered before anything is deleted, so the directory is not changed while it is
      // being read. Failures are ignored.
      std::vector<std::string> names;
      while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      ::closedir(d);
      for (const std::string& n : names) pc_host_remove_tree(path + "/" + n);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

int pc_host_write_file(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // fclose comes first in the test so that the file is closed even after a short write; it can
  // also report an error from flushing the buffer.
  return (std::fclose(f) == 0 && ok) ? 0 : -1;
}

int pc_host_delete_file(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -1; }

int pc_read_image(const char* host_path, std::vector<uint8_t>* image) {
  if (host_path == nullptr || image == nullptr) return PC_ERR_ARGUMENT;
  std::FILE* f = std::fopen(host_path, "rb");
  if (f == nullptr) return PC_ERR_HOST;
  // One byte more than the limit of FF00h, which is 64 KiB less the 100h bytes of the PSP: reading
  // FF01h bytes shows that the file is too long.
  std::vector<uint8_t> bytes(0xFF01);
  size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return PC_ERR_HOST;
  if (n == 0 || n > 0xFF00) return PC_ERR_ARGUMENT;
  bytes.resize(n);
  *image = bytes;
  return PC_OK;
}
