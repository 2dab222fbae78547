// Marks of loads in progress (layer/loadmark.h has the file's layout).
#include "layer/loadmark.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/os2.h"

namespace {

const int32_t kLockAt = 1073741824;
const uint32_t kTextMaxBytes = 512;
const int kNumbersMax = 999;
const char kFirstLine[] = "QUORVEN load in progress";
const char kLastLine[] = "end";

uint16_t lock_byte(uint16_t handle) {
  FILELOCK lock;
  lock.lOffset = kLockAt;
  lock.lRange = 1;
  return DosFileLocks(handle, nullptr, &lock);
}

std::string now_text() {
  DATETIME t;
  DosGetDateTime(&t);
  char s[32];
  std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hours, t.minutes,
                t.seconds);
  return s;
}

// A value on one line: no line ends inside it.
std::string one_line(std::string v) {
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  if (v.size() > 200) v.resize(200);
  return v;
}

std::string mark_text(const char* program, const char* files, const std::string& source) {
  char host[64];
  qrv_host_name(host, sizeof host);
  std::string t = std::string(kFirstLine) + "\r\n";
  t += "program: " + one_line(program) + "\r\n";
  t += "pid: " + std::to_string(qrv_process_id()) + "\r\n";
  t += "host: " + one_line(host) + "\r\n";
  t += "started: " + now_text() + "\r\n";
  t += "files: " + one_line(files) + "\r\n";
  t += "source: " + one_line(source) + "\r\n";
  t += std::string(kLastLine) + "\r\n";
  if (t.size() > kTextMaxBytes) t.resize(kTextMaxBytes);
  return t;
}

std::string numbered(int n) {
  char leaf[16];
  std::snprintf(leaf, sizeof leaf, "QRVLD%03d.RUN", n);
  return leaf;
}

// Splits a mark's text into *out; false when the text is not whole.
bool parse_mark(const std::string& text, load_mark_seen* out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;  // cut short
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() < 2 || lines.front() != kFirstLine || lines.back() != kLastLine) return false;
  for (const std::string& l : lines) {
    size_t colon = l.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = l.substr(0, colon), value = l.substr(colon + 2);
    if (key == "program") out->program = value;
    else if (key == "pid") out->pid = value;
    else if (key == "host") out->host = value;
    else if (key == "started") out->started = value;
    else if (key == "source") out->source = value;
    else if (key == "files") {
      size_t p = 0;
      while (p < value.size()) {
        size_t sp = value.find(' ', p);
        if (sp == std::string::npos) sp = value.size();
        if (sp > p) out->files.push_back(value.substr(p, sp - p));
        p = sp + 1;
      }
    }
  }
  return true;
}

enum mark_state { MARK_GONE, MARK_CUT_SHORT, MARK_WHOLE };

// Reads the mark at path and whether its lock is held.  A mark that cannot
// be read is not taken for one cut short: it counts as whole, its owner
// unknown, so that no one goes on over what its load may have left.
mark_state read_mark(const std::string& path, load_mark_seen* out, uint16_t* error) {
  HFILE fd = 0;
  uint16_t action = 0;
  const uint16_t rc = DosOpen(path.c_str(), &fd, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                              OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0);
  if (rc != NO_ERROR) {
    if (rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) *error = rc;
    return MARK_GONE;  // its load ended meanwhile
  }
  char bytes[kTextMaxBytes];
  uint32_t got = 0;
  const bool read = DosRead(fd, bytes, sizeof bytes, &got) == NO_ERROR;
  const uint16_t lk = lock_byte(fd);
  // A host without byte-range locks cannot tell a live load from a dead
  // one: its marks count as live, so that no load beside it is refused.
  out->live = lk != NO_ERROR;
  DosClose(fd);
  if (!read) {
    out->program = "(its mark cannot be read)";
    return MARK_WHOLE;
  }
  return parse_mark(std::string(bytes, got), out) ? MARK_WHOLE : MARK_CUT_SHORT;
}

}  // namespace

uint16_t load_mark_begin(const std::string& dir, const char* program, const char* files,
                         const std::string& source, load_mark* m) {
  m->path.clear();
  uint16_t rc = ERROR_OPEN_FAILED;
  HFILE fd = 0;
  std::string path;
  for (int n = 1; n <= kNumbersMax; n++) {
    path = dir + numbered(n);
    uint16_t action = 0;
    rc = DosOpen(path.c_str(), &fd, &action, 0, 0, OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE | OPEN_FLAGS_FAIL_ON_ERROR, 0);
    // Another load's mark has this number (or a mark left cut short).
    int64_t size = 0;
    if (rc != ERROR_OPEN_FAILED || qrv_path_size(path.c_str(), &size) != NO_ERROR) break;
  }
  if (rc != NO_ERROR) return rc;
  // Locked before the text is whole: no one takes the new mark for a dead
  // load's.
  rc = lock_byte(fd);
  if (rc == 1) rc = NO_ERROR;  // no byte-range locks here: marks count as live
  const std::string text = mark_text(program, files, source);
  uint32_t done = 0;
  if (rc == NO_ERROR) rc = DosWrite(fd, text.data(), static_cast<uint32_t>(text.size()), &done);
  if (rc == NO_ERROR && done != text.size()) rc = ERROR_DISK_FULL;
  if (rc == NO_ERROR) rc = DosBufReset(fd);
  if (rc == NO_ERROR) rc = qrv_sync_dir(path.c_str());
  if (rc != NO_ERROR) {
    // Not one change has been made: the mark goes (or stays, cut short,
    // which means nothing).
    DosClose(fd);
    DosDelete(path.c_str(), 0);
    return rc;
  }
  m->path = path;
  m->handle = fd;
  return NO_ERROR;
}

uint16_t load_mark_end(load_mark* m, uint16_t* first_error) {
  if (first_error != nullptr) *first_error = NO_ERROR;
  if (m->path.empty()) return NO_ERROR;
  DosClose(m->handle);
  uint16_t rc = DosDelete(m->path.c_str(), 0);
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) {
    if (first_error != nullptr) *first_error = rc;
    rc = DosDelete(m->path.c_str(), 0);
  }
  if (rc == ERROR_FILE_NOT_FOUND) rc = NO_ERROR;
  m->path.clear();
  return rc;
}

void load_mark_keep(load_mark* m) {
  if (m->path.empty()) return;
  DosClose(m->handle);
  m->path.clear();
}

std::vector<load_mark_seen> load_marks_in(const std::string& dir, bool cut_short, uint16_t* error) {
  uint16_t ignored = NO_ERROR;
  if (error == nullptr) error = &ignored;
  *error = NO_ERROR;
  std::vector<std::string> leaves;
  HDIR h = HDIR_CREATE;
  FILEFINDBUF found;
  uint16_t count = 1;
  uint16_t rc = DosFindFirst((dir + LOAD_MARK_PATTERN).c_str(), &h, 0, &found, sizeof found, &count, 0);
  const bool searched = rc == NO_ERROR;
  while (rc == NO_ERROR && count == 1) {
    leaves.emplace_back(found.achName);
    count = 1;
    rc = DosFindNext(h, &found, sizeof found, &count);
  }
  if (searched) DosFindClose(h);
  // 18: no (more) marks; a missing directory or drive holds none (and the
  // program that looks finds no data files there either).
  if (rc != NO_ERROR && rc != ERROR_NO_MORE_FILES && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND &&
      rc != ERROR_INVALID_DRIVE)
    *error = rc;
  std::sort(leaves.begin(), leaves.end());
  std::vector<load_mark_seen> out;
  for (const std::string& leaf : leaves) {
    load_mark_seen m;
    m.leaf = leaf;
    m.path = dir + leaf;
    const mark_state st = read_mark(m.path, &m, error);
    m.whole = st == MARK_WHOLE;
    if (m.whole || (cut_short && st == MARK_CUT_SHORT)) out.push_back(m);
  }
  return out;
}

std::string load_mark_owner(const load_mark_seen& m) {
  std::string s = m.program.empty() ? "a program" : m.program;
  if (!m.pid.empty()) s += ", PID " + m.pid;
  if (!m.host.empty()) s += " on " + m.host;
  if (!m.started.empty()) s += ", started " + m.started;
  return s;
}

uint16_t load_mark_remove(const load_mark_seen& m) { return DosDelete(m.path.c_str(), 0); }
