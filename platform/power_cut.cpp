// A power cut at a fault point (QRV_FAULT_AT=k:cut...): the program stops
// there and every file is left as a disk may hold it after the cut.  What
// was flushed stays: a file's bytes once DosBufReset flushed it, a name once
// qrv_sync_dir flushed its directory (and everything from before the
// program started).  What was not may be there or not:
//
//   writes   "lost": every write, truncation and replacing open since the
//            file's last flush is gone (the default); "last": they are all
//            there but the last one of each file.
//   names    "undo": every create, rename, delete, mkdir and rmdir since
//            its directory's last flush is undone (the default); "keep":
//            they all stay.
//
// While a cut is armed the platform keeps an undo record of each unflushed
// change: the bytes a write or truncation overwrote, and each name change
// with the files it took away (held open, so that a deleted or replaced
// file can be put back).  At the cut the records are played back as the
// variant says, and the process kills itself with SIGKILL at once, running
// nothing else.  Files written through stdio (qrv_fopen) and write-through
// handles are not recorded: the first are no data, the second are flushed
// by every write.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

// The bytes one write or truncation overwrote.
struct ByteUndo {
  int64_t offset = 0;
  std::string old_bytes;  // what stood at offset (up to the old end)
  int64_t old_size = 0;
};

// A file the cut may have to put back: held open by its own descriptor, so
// that renames and deletes do not lose it.
struct TrackedFile {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  std::vector<ByteUndo> unflushed;
};

enum class NameOp { create, remove, rename, mkdir, rmdir };

struct NameUndo {
  NameOp op = NameOp::create;
  std::string dir;       // the directory whose flush makes it stay
  std::string path;      // the name made, removed, or renamed to
  std::string old_path;  // rename: the name it had
  int file = -1;         // remove, rename over a file: index in g_files of what went
  bool flushed = false;
};

struct CutState {
  bool armed = false;
  bool keep_last_out = false;  // "last": only the last write of each file goes
  bool keep_names = false;     // "keep"
  std::vector<TrackedFile> files;
  std::vector<NameUndo> names;
};

CutState g_cut;

std::string dir_of(const std::string& host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

// The tracked file behind host descriptor fd (opened anew through /proc, so
// that it may be written whatever fd's access), or -1.
int track_fd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  for (size_t i = 0; i < g_cut.files.size(); ++i) {
    if (g_cut.files[i].dev == st.st_dev && g_cut.files[i].ino == st.st_ino) return static_cast<int>(i);
  }
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  int own = open(proc.c_str(), O_RDWR | O_CLOEXEC);
  if (own < 0) return -1;
  // Out of the way of the numbers DosOpen hands out as handles.
  int high = fcntl(own, F_DUPFD_CLOEXEC, 900);
  if (high >= 0) {
    close(own);
    own = high;
  }
  TrackedFile t;
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  t.fd = own;
  g_cut.files.push_back(t);
  return static_cast<int>(g_cut.files.size() - 1);
}

int track_path(const std::string& host) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int i = track_fd(fd);
  close(fd);
  return i;
}

int64_t size_of(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Records what [offset, offset + bytes) of tracked file i holds now.
void save_range(int i, int64_t offset, int64_t bytes) {
  TrackedFile& t = g_cut.files[static_cast<size_t>(i)];
  ByteUndo u;
  u.offset = offset;
  u.old_size = size_of(t.fd);
  int64_t end = offset + bytes < u.old_size ? offset + bytes : u.old_size;
  if (end > offset) {
    u.old_bytes.resize(static_cast<size_t>(end - offset));
    ssize_t got = pread(t.fd, &u.old_bytes[0], u.old_bytes.size(), static_cast<off_t>(offset));
    u.old_bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  t.unflushed.push_back(u);
}

void undo_bytes(const TrackedFile& t, const ByteUndo& u) {
  if (!u.old_bytes.empty()) {
    ssize_t w = pwrite(t.fd, u.old_bytes.data(), u.old_bytes.size(), static_cast<off_t>(u.offset));
    (void)w;
  }
  int rc = ftruncate(t.fd, static_cast<off_t>(u.old_size));
  (void)rc;
}

// Makes host file `path` anew with the bytes of tracked file i.
void put_back(int i, const std::string& path) {
  if (i < 0) return;
  int from = g_cut.files[static_cast<size_t>(i)].fd;
  int to = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (to < 0) return;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(from, buf, sizeof buf, at);
    if (n <= 0) break;
    if (write(to, buf, static_cast<size_t>(n)) != n) break;
    at += n;
  }
  close(to);
}

void undo_name(const NameUndo& u) {
  switch (u.op) {
    case NameOp::create: unlink(u.path.c_str()); break;
    case NameOp::remove: put_back(u.file, u.path); break;
    case NameOp::rename:
      if (rename(u.path.c_str(), u.old_path.c_str()) == 0) put_back(u.file, u.path);
      break;
    case NameOp::mkdir: rmdir(u.path.c_str()); break;
    case NameOp::rmdir: mkdir(u.path.c_str(), 0777); break;
  }
}

void note_name(NameOp op, const std::string& path, const std::string& old_path, int file) {
  NameUndo u;
  u.op = op;
  u.path = path;
  u.old_path = old_path;
  u.dir = dir_of(path);
  u.file = file;
  g_cut.names.push_back(u);
}

bool write_through(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & (O_DSYNC | O_SYNC)) != 0;
}

}  // namespace

void cut_arm(bool lose_last_only, bool keep_names) {
  g_cut.armed = true;
  g_cut.keep_last_out = lose_last_only;
  g_cut.keep_names = keep_names;
}

bool cut_armed() { return g_cut.armed; }

void cut_note_write(int fd, int64_t offset, int64_t bytes) {
  if (!g_cut.armed || write_through(fd)) return;
  int i = track_fd(fd);
  if (i < 0) return;
  if (offset < 0) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return;
    offset = static_cast<int64_t>(at);
  }
  save_range(i, offset, bytes);
}

void cut_note_truncate(int fd, int64_t new_size) {
  if (!g_cut.armed || write_through(fd)) return;
  int i = track_fd(fd);
  if (i < 0) return;
  int64_t old_size = size_of(g_cut.files[static_cast<size_t>(i)].fd);
  int64_t from = new_size < old_size ? new_size : old_size;
  save_range(i, from, old_size - from);
}

void cut_note_replace(const std::string& host) {
  if (!g_cut.armed) return;
  int i = track_path(host);
  if (i >= 0) save_range(i, 0, size_of(g_cut.files[static_cast<size_t>(i)].fd));
}

void cut_note_create(const std::string& host, int fd) {
  if (!g_cut.armed) return;
  track_fd(fd);
  note_name(NameOp::create, host, "", -1);
}

int cut_hold(const std::string& host) { return g_cut.armed ? track_path(host) : -1; }

void cut_note_delete(const std::string& host, int held) {
  if (g_cut.armed) note_name(NameOp::remove, host, "", held);
}

void cut_note_rename(const std::string& from, const std::string& to, int held) {
  if (g_cut.armed) note_name(NameOp::rename, to, from, held);
}

void cut_note_mkdir(const std::string& host) {
  if (g_cut.armed) note_name(NameOp::mkdir, host, "", -1);
}

void cut_note_rmdir(const std::string& host) {
  if (g_cut.armed) note_name(NameOp::rmdir, host, "", -1);
}

void cut_note_file_flush(int fd) {
  if (!g_cut.armed) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  for (TrackedFile& t : g_cut.files) {
    if (t.dev == st.st_dev && t.ino == st.st_ino) t.unflushed.clear();
  }
}

void cut_note_dir_flush(const std::string& dir) {
  if (!g_cut.armed) return;
  for (NameUndo& u : g_cut.names) {
    if (u.dir == dir) u.flushed = true;
  }
}

[[noreturn]] void cut_power() {
  for (TrackedFile& t : g_cut.files) {
    if (t.unflushed.empty()) continue;
    if (g_cut.keep_last_out) {
      undo_bytes(t, t.unflushed.back());
    } else {
      for (size_t i = t.unflushed.size(); i-- > 0;) undo_bytes(t, t.unflushed[i]);
    }
  }
  if (!g_cut.keep_names) {
    for (size_t i = g_cut.names.size(); i-- > 0;) {
      if (!g_cut.names[i].flushed) undo_name(g_cut.names[i]);
    }
  }
  raise(SIGKILL);
  _exit(137);
}

}  // namespace qrv_platform
