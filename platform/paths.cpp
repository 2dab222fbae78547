// Drive letters, DOS path resolution, directories and the directory search.
//
// A DOS path is resolved component by component against the host directory
// it names, without regard to letter case, because the product spells one
// file "OCCUR", "occur" and "Occur" in different places while the host file
// system keeps exactly one spelling.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

// Longest single component, in bytes, that resolve_path accepts; a longer one is refused there
// before any host lookup is made for it.
const size_t kMaxComponentBytes = 255;

// Folds plain ASCII letters and leaves other bytes alone, so the result does not depend on the
// locale and the bytes of a UTF-8 name pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Both strings must end together for a match: "OCC" against "occur" runs out first on the left and
// fails the final test.
bool same_name(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == 0 && *b == 0;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The check for a trailing slash matters when the directory is "/", where blind joining would give
// "//name" and break later comparisons of host paths.
std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Uses stat, so a symbolic link to a directory counts as a directory. A path that cannot be
// examined counts as not being one.
bool is_dir(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Canonical host directory for a drive letter's setting, "" when unusable.
std::string canonical_dir(const char* value) {
  if (value == nullptr || value[0] == 0) return std::string();
  char buf[PATH_MAX];
  // realpath removes links, "." and "..", which makes the result comparable as a plain string
  // prefix with what getcwd returns. The path has to exist for this to succeed.
  if (realpath(value, buf) == nullptr) return std::string();
  std::string s(buf);
  if (!is_dir(s)) return std::string();
  return s;
}

std::string host_cwd() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return std::string();
  return std::string(buf);
}

// Path of `inner` below `root` ("" when equal), or false when not inside.
bool below(const std::string& root, const std::string& inner, std::string* rest) {
  // The root "/" already ends in its separator, so the general test below, which expects a
  // separator just after the root, would not fit it.
  if (root == "/") {
    if (inner.empty() || inner[0] != '/') return false;
    *rest = inner.substr(1);
    return true;
  }
  if (inner == root) {
    rest->clear();
    return true;
  }
  // The byte after the prefix must be a slash, so that root "/srv/a" does not claim "/srv/ab". For
  // "/srv/a/b/c" the rest is "b/c".
  if (inner.size() > root.size() && inner.compare(0, root.size(), root) == 0 &&
      inner[root.size()] == '/') {
    *rest = inner.substr(root.size() + 1);
    return true;
  }
  return false;
}

// The current drive and, below its root, the current directory (host
// spelling, "/" separated, "" at the root).
void current_place(int* drive, std::string* dir_below_root) {
  // Derived afresh from the host's working directory on each call; no DOS-side current directory
  // is stored. Drive 3 (C) wins whenever its root contains that directory, even if another drive's
  // root is a closer match.
  std::string cwd = host_cwd();
  std::string rest;
  std::string c_root = drive_root(3);
  if (!c_root.empty() && below(c_root, cwd, &rest)) {
    *drive = 3;
    *dir_below_root = rest;
    return;
  }
  int best = 0;
  size_t best_len = 0;
  std::string best_rest;
  // Among the other drives the longest root wins. With D at /srv and E at /srv/data, working in
  // /srv/data/x gives drive 5 and "x". Equal lengths keep the earlier letter, because the
  // comparison is strict.
  for (int d = 1; d <= 26; ++d) {
    if (d == 3) continue;
    std::string root = drive_root(d);
    if (root.empty() || !below(root, cwd, &rest)) continue;
    // "/" contains everything, so it is given length 0 and loses to any deeper root.
    size_t len = root == "/" ? 0 : root.size();
    if (best == 0 || len > best_len) {
      best = d;
      best_len = len;
      best_rest = rest;
    }
  }
  // No configured root contains the working directory: report the root of drive 3 instead of
  // failing, so callers get a drive number in every case.
  if (best == 0) {
    *drive = 3;
    dir_below_root->clear();
    return;
  }
  *drive = best;
  *dir_below_root = best_rest;
}

// Finds the host spelling of `name` in `dir`: the exact spelling wins, else the
// smallest case-insensitive match in byte order.
bool find_component(const std::string& dir, const std::string& name, std::string* found) {
  struct stat st;
  std::string exact = join(dir, name);
  // lstat does not follow links, so a link whose target is gone still counts as an existing name.
  // On this path the directory is not scanned at all.
  if (lstat(exact.c_str(), &st) == 0) {
    *found = name;
    return true;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (struct dirent* e = readdir(d)) {
    if (!same_name(e->d_name, name.c_str())) continue;
    // readdir returns entries in no fixed order. Keeping the smallest by strcmp makes the choice
    // repeatable: with "occur" and "Occur" both present, asking for "OCCUR" gives "Occur", as 'O'
    // sorts before 'o'.
    if (!any || strcmp(e->d_name, found->c_str()) < 0) {
      *found = e->d_name;
      any = true;
    }
  }
  closedir(d);
  return any;
}

}  // namespace

// Maps 1 to 26 onto A to Z through one environment variable per letter, read again on each call.
// An empty result means the drive does not exist, and callers treat it that way.
std::string drive_root(int drive) {
  if (drive < 1 || drive > 26) return std::string();
  char var[] = "QRV_DRIVE_A";
  // The array's last byte is the terminator, so the letter sits at sizeof minus 2. Drive 4 turns
  // the name into QRV_DRIVE_D.
  var[sizeof var - 2] = static_cast<char>('A' + drive - 1);
  const char* value = getenv(var);
  // Drive C falls back to the whole host tree only when its variable is unset or empty. A value
  // that is set but unusable goes on to canonical_dir and leaves C without a root.
  if (drive == 3 && (value == nullptr || value[0] == 0)) return std::string("/");
  return canonical_dir(value);
}

int current_drive() {
  int drive = 3;
  std::string rest;
  current_place(&drive, &rest);
  return drive;
}

// Several host errors share one DOS code, so the mapping cannot be reversed. The fallback lets
// each caller pick the code that suits its operation for errors not listed here.
uint16_t dos_error_from_errno(int err, uint16_t fallback) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return fallback;
  }
}

// Works in three steps: choose the drive, collect the starting components, then apply the names in
// the path one at a time. `out` is written only on success. An empty string names the current
// directory, since no names are left to apply.
uint16_t resolve_path(const char* dos, bool allow_missing_last, Resolved* out) {
  if (dos == nullptr) return ERROR_INVALID_PARAMETER;
  const char* p = dos;
  int drive = 0;
  std::string cur_rest;
  int cur_drive = 3;
  current_place(&cur_drive, &cur_rest);
  // Only an ASCII letter followed by a colon is a drive prefix. The test of p[0] comes first, so
  // an empty string is not read past its terminator.
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
    drive = ascii_upper(p[0]) - 'A' + 1;
    p += 2;
  } else {
    drive = cur_drive;
  }
  std::string root = drive_root(drive);
  if (root.empty()) return ERROR_INVALID_DRIVE;

  // Host components already resolved below the root.
  std::vector<std::string> parts;
  // A path without a leading separator starts from the current directory, but only on the current
  // drive. On another drive "D:file" starts at that drive's root, because no directory is
  // remembered per drive.
  if (!is_sep(p[0]) && drive == cur_drive) {
    size_t start = 0;
    while (start < cur_rest.size()) {
      size_t slash = cur_rest.find('/', start);
      if (slash == std::string::npos) slash = cur_rest.size();
      if (slash > start) parts.push_back(cur_rest.substr(start, slash - start));
      start = slash + 1;
    }
  }

  // DOS components still to resolve.
  std::vector<std::string> names;
  while (*p != 0) {
    while (is_sep(*p)) ++p;
    const char* begin = p;
    while (*p != 0 && !is_sep(*p)) ++p;
    // Reached with nothing collected when the path ends in separators, so "dir\" yields the same
    // names as "dir", and repeated separators collapse.
    if (p == begin) break;
    if (static_cast<size_t>(p - begin) > kMaxComponentBytes) return ERROR_FILENAME_EXCED_RANGE;
    names.emplace_back(begin, p);
  }

  // Rebuilds the host path from the root each time, so removing a component for ".." needs no
  // string surgery.
  auto host_of = [&root](const std::vector<std::string>& v) {
    std::string h = root;
    for (const std::string& s : v) h = join(h, s);
    return h;
  };

  bool exists = true;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    bool last = i + 1 == names.size();
    if (name == ".") continue;
    if (name == "..") {
      // At the root ".." has no effect, so it cannot climb above the drive. With the current
      // directory work/db, "..\x" becomes work, then work/x.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    std::string dir = host_of(parts);
    std::string found;
    if (find_component(dir, name, &found)) {
      // A component in the middle has to be a directory. Without this test "file\..\x" would
      // resolve even though "file" is an ordinary file.
      if (!last && !is_dir(join(dir, found))) return ERROR_PATH_NOT_FOUND;
      parts.push_back(found);
      continue;
    }
    // The error tells the caller which part is absent: a missing middle component is a path error,
    // a missing last one is a file error unless the caller allows it.
    if (!last) return ERROR_PATH_NOT_FOUND;
    if (!is_dir(dir)) return ERROR_PATH_NOT_FOUND;
    if (!allow_missing_last) return ERROR_FILE_NOT_FOUND;
    // The new name keeps the caller's spelling, as there is no host spelling to adopt.
    parts.push_back(name);
    exists = false;
  }
  out->host = host_of(parts);
  out->drive = drive;
  out->exists = exists;
  return NO_ERROR;
}

}  // namespace qrv_platform

using namespace qrv_platform;

uint16_t DosQCurDisk(uint16_t* drive, uint32_t* drive_map) {
  if (drive == nullptr || drive_map == nullptr) return ERROR_INVALID_PARAMETER;
  uint32_t map = 0;
  for (int d = 1; d <= 26; ++d) {
    // Bit 0 stands for A, so drives C and D alone give 4 + 8 = 12.
    if (!drive_root(d).empty()) map |= 1u << (d - 1);
  }
  *drive = static_cast<uint16_t>(current_drive());
  *drive_map = map;
  return NO_ERROR;
}

uint16_t DosQCurDir(uint16_t drive, char* buffer, uint16_t* length_bytes) {
  if (length_bytes == nullptr) return ERROR_INVALID_PARAMETER;
  int cur_drive = 3;
  std::string rest;
  current_place(&cur_drive, &rest);
  // Drive 0 means the current drive.
  int d = drive == 0 ? cur_drive : drive;
  if (d > 26 || drive_root(d).empty()) return ERROR_INVALID_DRIVE;
  // Only the current drive has a known directory; any other valid drive reports its root as an
  // empty string. The text has no drive letter and no leading backslash.
  std::string dos = d == cur_drive ? rest : std::string();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  // The length counts the terminator: "work\db" needs 8 bytes. A null buffer is a way to ask for
  // the size, which comes back in *length_bytes, capped at 0xFFFF, along with the overflow code.
  // On success the length is left as passed.
  if (buffer == nullptr || dos.size() + 1 > *length_bytes) {
    *length_bytes = static_cast<uint16_t>(dos.size() + 1 > 0xFFFF ? 0xFFFF : dos.size() + 1);
    return ERROR_BUFFER_OVERFLOW;
  }
  memcpy(buffer, dos.c_str(), dos.size() + 1);
  return NO_ERROR;
}

// With for_create set, the last component may be missing. The host buffer is written only when the
// whole path and its terminator fit.
int dos_to_host_path(const char* dos, char* host, size_t cap, bool for_create) {
  Resolved r;
  uint16_t rc = resolve_path(dos, for_create, &r);
  if (rc != NO_ERROR) return rc;
  if (host == nullptr || r.host.size() + 1 > cap) return ERROR_BUFFER_OVERFLOW;
  memcpy(host, r.host.c_str(), r.host.size() + 1);
  return NO_ERROR;
}

FILE* qrv_fopen(const char* dos, const char* mode) {
  if (mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Decides whether a missing last component is acceptable. The "r" modes, "r+" included, need an
  // existing file.
  bool may_create = strchr(mode, 'w') != nullptr || strchr(mode, 'a') != nullptr;
  uint16_t rc = fault_enter(QRV_OP_OPEN, dos, nullptr);
  if (rc != NO_ERROR) {
    // Callers of a stdio-style function look at errno, so the DOS code is translated back. A full
    // disk stays recognisable; other hook failures become EIO.
    errno = rc == ERROR_DISK_FULL ? ENOSPC : EIO;
    return nullptr;
  }
  fault_point(HostOp::open, dos);  // an open does not fail there
  Resolved r;
  rc = resolve_path(dos, may_create, &r);
  if (rc != NO_ERROR) {
    errno = rc == ERROR_FILENAME_EXCED_RANGE ? ENAMETOOLONG : (rc == ERROR_INVALID_PARAMETER ? EINVAL : ENOENT);
    return nullptr;
  }
  // Read modes go through a counting stream while reads are counted, so
  // that a fault sweep reaches the reads stdio makes.
  if (mode[0] == 'r' && counting_reads()) {
    int flags = O_CLOEXEC | (strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY);
    int fd = open(r.host.c_str(), flags);
    if (fd < 0) return nullptr;
    return counted_read_stream(fd, dos, mode);
  }
  return fopen(r.host.c_str(), mode);
}

uint16_t qrv_path_size(const char* dos, int64_t* size_bytes) {
  if (size_bytes == nullptr) return ERROR_INVALID_PARAMETER;
  Resolved r;
  uint16_t rc = resolve_path(dos, false, &r);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0) return dos_error_from_errno(errno, ERROR_FILE_NOT_FOUND);
  // A directory has no file size to report, so it is refused and *size_bytes stays untouched.
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  *size_bytes = static_cast<int64_t>(st.st_size);
  return NO_ERROR;
}

// Flushes the directory that holds `path`, not `path` itself, which makes a creation, rename or
// removal of that entry durable. The last component may therefore be missing, as it is after a
// delete.
uint16_t qrv_sync_dir(const char* path) {
  Resolved r;
  uint16_t rc = resolve_path(path, true, &r);
  if (rc != NO_ERROR) return rc;
  std::string dir = r.host;
  size_t slash = dir.find_last_of('/');
  // An entry directly under "/" has its slash at index 0, where cutting the string would leave an
  // empty name.
  dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : dir.substr(0, slash));
  if (fault_point(HostOp::sync, path) != 0) return ERROR_WRITE_FAULT;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno, ERROR_PATH_NOT_FOUND);
  int synced = fsync(fd);
  // Saved at once, because close may change errno before the test below reads it.
  int err = errno;
  close(fd);
  // Some file systems cannot flush a directory; there is nothing more to do.
  if (synced != 0 && err != EINVAL && err != EROFS && err != ENOTSUP) return ERROR_WRITE_FAULT;
  cut_note_dir_flush(dir);
  return NO_ERROR;
}

uint16_t DosMkDir(const char* path, uint32_t reserved) {
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  uint16_t rc = fault_enter(QRV_OP_MKDIR, path, nullptr);
  if (rc != NO_ERROR) return rc;
  Resolved r;
  rc = resolve_path(path, true, &r);
  if (rc != NO_ERROR) return rc;
  // Tested after resolution, so a name differing only in letter case from an existing one is
  // refused as well, although the host could hold both.
  if (r.exists) return ERROR_ACCESS_DENIED;
  int injected = fault_point(HostOp::mkdir, path);
  if (injected != 0) return dos_error_from_errno(injected, ERROR_ACCESS_DENIED);
  if (mkdir(r.host.c_str(), 0777) != 0) return dos_error_from_errno(errno, ERROR_ACCESS_DENIED);
  // Noted only after the host call has succeeded; the other operations here that change
  // directories follow the same order.
  cut_note_mkdir(r.host);
  return NO_ERROR;
}

uint16_t DosRmDir(const char* path, uint32_t reserved) {
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  uint16_t rc = fault_enter(QRV_OP_RMDIR, path, nullptr);
  if (rc != NO_ERROR) return rc;
  Resolved r;
  rc = resolve_path(path, false, &r);
  // The last component is itself a directory here, so its absence is reported as a path error.
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_PATH_NOT_FOUND;
  if (rc != NO_ERROR) return rc;
  if (!is_dir(r.host)) return ERROR_ACCESS_DENIED;
  char a[PATH_MAX];
  char b[PATH_MAX];
  // Both sides are free of links before they are compared, so the current directory is recognised
  // even when reached through a link. The host's rmdir may itself accept the current directory,
  // hence the explicit test.
  if (realpath(r.host.c_str(), a) != nullptr && getcwd(b, sizeof b) != nullptr && strcmp(a, b) == 0) {
    return ERROR_CURRENT_DIRECTORY;
  }
  int injected = fault_point(HostOp::rmdir, path);
  if (injected != 0) return dos_error_from_errno(injected, ERROR_ACCESS_DENIED);
  if (rmdir(r.host.c_str()) != 0) {
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : dos_error_from_errno(errno, ERROR_ACCESS_DENIED);
  }
  cut_note_rmdir(r.host);
  return NO_ERROR;
}

uint16_t DosDelete(const char* path, uint32_t reserved) {
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  uint16_t rc = fault_enter(QRV_OP_DELETE, path, nullptr);
  if (rc != NO_ERROR) return rc;
  Resolved r;
  rc = resolve_path(path, false, &r);
  if (rc != NO_ERROR) return rc;
  if (is_dir(r.host)) return ERROR_ACCESS_DENIED;
  int injected = fault_point(HostOp::remove, path);
  if (injected != 0) return dos_error_from_errno(injected, ERROR_ACCESS_DENIED);
  int held = cut_hold(r.host);
  if (unlink(r.host.c_str()) != 0) return dos_error_from_errno(errno, ERROR_ACCESS_DENIED);
  cut_note_delete(r.host, held);
  return NO_ERROR;
}

// The in-process hook's call and both names of a rename, resolved, on one drive.
static uint16_t resolve_rename(const char* old_path, const char* new_path, Resolved* from, Resolved* to) {
  // The hook runs before either name is looked up, so its error takes precedence over a bad path.
  // The old name must exist; the new one may be missing. DosMove and qrv_replace_file differ only
  // in what they do afterwards.
  uint16_t rc = fault_enter(QRV_OP_DELETE, old_path, nullptr);
  if (rc != NO_ERROR) return rc;
  rc = resolve_path(old_path, false, from);
  if (rc != NO_ERROR) return rc;
  rc = resolve_path(new_path, true, to);
  if (rc != NO_ERROR) return rc;
  return from->drive != to->drive ? ERROR_NOT_SAME_DEVICE : NO_ERROR;
}

uint16_t DosMove(const char* old_path, const char* new_path, uint32_t reserved) {
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  Resolved from, to;
  uint16_t rc = resolve_rename(old_path, new_path, &from, &to);
  if (rc != NO_ERROR) return rc;
  // A rename onto another spelling of the same name is allowed.
  if (to.exists && from.host != to.host) return ERROR_ACCESS_DENIED;
  int injected = fault_point(HostOp::rename, old_path);
  if (injected != 0) return dos_error_from_errno(injected, ERROR_ACCESS_DENIED);
  if (rename(from.host.c_str(), to.host.c_str()) != 0) return dos_error_from_errno(errno, ERROR_ACCESS_DENIED);
  cut_note_rename(from.host, to.host, -1);
  return NO_ERROR;
}

uint16_t qrv_replace_file(const char* old_path, const char* new_path) {
  Resolved from, to;
  uint16_t rc = resolve_rename(old_path, new_path, &from, &to);
  if (rc != NO_ERROR) return rc;
  // An existing file at the new name is acceptable here, unlike in DosMove; a directory is not.
  if (to.exists && is_dir(to.host)) return ERROR_ACCESS_DENIED;
  int injected = fault_point(HostOp::rename, old_path);
  if (injected != 0) return dos_error_from_errno(injected, ERROR_ACCESS_DENIED);
  // The file keeps the permissions and (where the host lets us) the owner
  // of the one it replaces: in a directory that several users share, a new
  // file of one user's umask would lock the others out of it.
  struct stat old_file;
  if (to.exists && stat(to.host.c_str(), &old_file) == 0) {
    // Owner first, permissions second, since a change of owner can clear the set-user-ID and
    // set-group-ID bits. Both come before the rename, so the new name does not appear with the
    // wrong permissions.
    if (chown(from.host.c_str(), old_file.st_uid, old_file.st_gid) != 0) {
      // Not allowed to give it away: the permissions still follow.
    }
    if (chmod(from.host.c_str(), old_file.st_mode & 07777) != 0) {
      // The rename still replaces the file; only its permissions differ.
    }
  }
  // -1 stands for nothing replaced, the same value DosMove passes.
  int held = to.exists ? cut_hold(to.host) : -1;
  if (rename(from.host.c_str(), to.host.c_str()) != 0) return dos_error_from_errno(errno, ERROR_ACCESS_DENIED);
  cut_note_rename(from.host, to.host, held);
  return NO_ERROR;
}

// ---------------------------------------------------------------- directory search

namespace {

// State of one open search. The struct has no destructor, so copies share the same DIR stream and
// end_search must run on just one of them.
struct Search {
  bool used = false;
  DIR* dir = nullptr;
  std::string host_dir;
  std::string pattern;
  uint16_t attribute = 0;
};

// Handle n uses slot n - 1. Closed slots are reused and the vector does not shrink, so handles of
// open searches stay valid as others come and go.
std::vector<Search> g_searches;

// DOS wildcards without regard to case; "*.*" is every name.
bool wild_match(const char* pat, const char* name) {
  if (strcmp(pat, "*.*") == 0) return true;
  // Iterative matcher with one back-tracking point for "*".
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != 0) {
    if (*pat == '*') {
      // Remembers the star and first lets it match nothing. On a later mismatch it takes one more
      // character and retries: "*AB" on "aab" fails at the second 'a', restarts there and matches.
      star = pat++;
      resume = name;
    } else if (*pat == '?' || (*pat != 0 && ascii_lower(*pat) == ascii_lower(*name))) {
      ++pat;
      ++name;
    } else if (star != nullptr) {
      pat = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  // "NAME.*" also matches "NAME" without an extension, as DOS does.
  if (pat[0] == '.' && pat[1] == '*' && pat[2] == 0) return true;
  return *pat == 0;
}

uint16_t dos_date(const struct tm& t) {
  // DOS dates count years from 1980 in seven bits, so earlier dates become 1 January 1980 and
  // later years stop at 2107. 15 March 2024 packs as 44 << 9 | 3 << 5 | 15 = 22639.
  int year = t.tm_year + 1900 - 1980;
  if (year < 0) return (1 << 5) | 1;
  if (year > 127) year = 127;
  return static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

uint16_t dos_time(const struct tm& t) {
  // Five bits remain for the seconds, so they are stored halved: 13:45:30 gives 13 << 11 | 45 << 5
  // | 15 = 28079, and odd seconds round down.
  return static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

void stamp(time_t when, uint16_t* date, uint16_t* tod) {
  struct tm t;
  // If the time cannot be converted, both outputs keep their previous values.
  if (localtime_r(&when, &t) == nullptr) return;
  *date = dos_date(t);
  *tod = dos_time(t);
}

// Next matching entry of search `s`; false at the end.
bool next_match(Search& s, FILEFINDBUF* out) {
  // Continues from where the stream stands, so successive calls walk the directory once. `out` is
  // not touched until an entry has passed every filter.
  while (struct dirent* e = readdir(s.dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    size_t len = strlen(e->d_name);
    // A name that would not fit with its terminator is skipped rather than cut, since a shortened
    // name could not be opened.
    if (len >= sizeof out->achName) continue;
    if (!wild_match(s.pattern.c_str(), e->d_name)) continue;
    struct stat st;
    // Skips entries that cannot be examined, such as one deleted since readdir or a link without a
    // target.
    if (stat(join(s.host_dir, e->d_name).c_str(), &st) != 0) continue;
    uint16_t attr = 0;
    if (S_ISDIR(st.st_mode)) {
      attr |= FILE_DIRECTORY;
    } else if (!S_ISREG(st.st_mode)) {
      attr |= FILE_SYSTEM;
    }
    if (e->d_name[0] == '.') attr |= FILE_HIDDEN;
    if ((st.st_mode & 0222) == 0) attr |= FILE_READONLY;
    uint16_t special = attr & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY);
    // Hidden, system and directory entries appear only if the caller asked for each attribute they
    // carry: a hidden directory needs both bits. Read-only is left out of the test, so it excludes
    // nothing.
    if ((special & ~s.attribute) != 0) continue;
    *out = FILEFINDBUF();
    stamp(st.st_ctime, &out->fdateCreation, &out->ftimeCreation);
    stamp(st.st_atime, &out->fdateLastAccess, &out->ftimeLastAccess);
    stamp(st.st_mtime, &out->fdateLastWrite, &out->ftimeLastWrite);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    out->cbFile = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    uint64_t unit = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 512;
    // Rounds up to whole units: 5000 bytes with a unit of 4096 gives 8192. Sizes beyond 32 bits
    // are reported as 0xFFFFFFFF.
    uint64_t alloc = (size + unit - 1) / unit * unit;
    out->cbFileAlloc = alloc > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(alloc);
    out->attrFile = attr;
    out->cchName = static_cast<uint8_t>(len > 255 ? 255 : len);
    memcpy(out->achName, e->d_name, len + 1);
    return true;
  }
  return false;
}

void end_search(Search& s) {
  if (s.dir != nullptr) closedir(s.dir);
  // Resetting the slot clears `used`, which makes the handle invalid and the slot free for the
  // next search.
  s = Search();
}

}  // namespace

uint16_t DosFindFirst(const char* pattern, HDIR* handle, uint16_t attribute, FILEFINDBUF* result,
                      uint16_t result_bytes, uint16_t* count, uint32_t reserved) {
  if (pattern == nullptr || handle == nullptr || result == nullptr || count == nullptr ||
      reserved != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  // On input the count is how many entries the caller wants; one is the minimum and also the
  // number delivered per call. It is zeroed below, so later failures report no entries.
  if (*count < 1) return ERROR_INVALID_PARAMETER;
  if (result_bytes < sizeof(FILEFINDBUF)) return ERROR_BUFFER_OVERFLOW;
  *count = 0;
  uint16_t rc = fault_enter(QRV_OP_FIND, pattern, nullptr);
  if (rc != NO_ERROR) return rc;
  // Split the pattern into its directory and its last component.
  std::string all(pattern);
  size_t cut = all.find_last_of("\\/");
  std::string dir_part;
  std::string pat;
  if (cut != std::string::npos) {
    // The separator stays with the directory part, so "\*.TXT" searches the root. "D:*.TXT" has no
    // separator and splits after the colon.
    dir_part = all.substr(0, cut + 1);
    pat = all.substr(cut + 1);
  } else if (all.size() >= 2 && all[1] == ':') {
    dir_part = all.substr(0, 2);
    pat = all.substr(2);
  } else {
    pat = all;
  }
  if (pat.empty()) return ERROR_NO_MORE_FILES;
  Resolved r;
  rc = resolve_path(dir_part.empty() ? "." : (dir_part.size() == 2 && dir_part[1] == ':' ? (dir_part + ".").c_str() : dir_part.c_str()), false, &r);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_PATH_NOT_FOUND;
  if (rc != NO_ERROR) return rc;
  if (!is_dir(r.host)) return ERROR_PATH_NOT_FOUND;

  Search s;
  s.used = true;
  s.dir = opendir(r.host.c_str());
  if (s.dir == nullptr) return dos_error_from_errno(errno, ERROR_PATH_NOT_FOUND) == ERROR_FILE_NOT_FOUND
                                   ? ERROR_PATH_NOT_FOUND
                                   : ERROR_ACCESS_DENIED;
  s.host_dir = r.host;
  s.pattern = pat;
  s.attribute = attribute;
  size_t slot = 0;
  while (slot < g_searches.size() && g_searches[slot].used) ++slot;
  // Caps the slots so that handle numbers end at 0xFFFE. The stream is already open here and not
  // yet in the table, so it has to be closed before returning.
  if (slot >= 0xFFFE) {
    end_search(s);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  if (slot == g_searches.size()) g_searches.emplace_back();
  // Hands the stream over to the table; from here on the search is ended through the slot, not
  // through the local copy.
  g_searches[slot] = s;
  // Handle numbers start at 1 so that 0 is never a live search.
  *handle = static_cast<HDIR>(slot + 1);
  if (!next_match(g_searches[slot], result)) {
    // A search without a single match is closed here, so the caller has nothing to close even
    // though *handle was written.
    end_search(g_searches[slot]);
    return ERROR_NO_MORE_FILES;
  }
  *count = 1;
  return NO_ERROR;
}

uint16_t DosFindNext(HDIR handle, FILEFINDBUF* result, uint16_t result_bytes, uint16_t* count) {
  if (result == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  if (handle == 0 || handle > g_searches.size() || !g_searches[handle - 1].used) return ERROR_INVALID_HANDLE;
  if (result_bytes < sizeof(FILEFINDBUF)) return ERROR_BUFFER_OVERFLOW;
  *count = 0;
  uint16_t rc = fault_enter(QRV_OP_FIND, nullptr, nullptr);
  if (rc != NO_ERROR) return rc;
  // Reaching the end leaves the search open; the slot and its stream are held until DosFindClose.
  if (!next_match(g_searches[handle - 1], result)) return ERROR_NO_MORE_FILES;
  *count = 1;
  return NO_ERROR;
}

uint16_t DosFindClose(HDIR handle) {
  // A second close of the same handle is rejected while its slot is free. Once a new search reuses
  // the slot, the old number refers to that search.
  if (handle == 0 || handle > g_searches.size() || !g_searches[handle - 1].used) return ERROR_INVALID_HANDLE;
  end_search(g_searches[handle - 1]);
  return NO_ERROR;
}
