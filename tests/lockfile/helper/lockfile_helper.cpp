// A second (third ...) program for the lock-file tests: it reads one command
// per line on standard input and answers one line on standard output, so a
// test can interleave the steps of several real processes on one lock file.
//
//   file ID DIR NAME     define recfile ID (0..15): its dir and name ("-" = empty dir)
//   net N                network_mode = N (starts at 1)
//   reg ID EXCL          lock_register            dereg ID   lock_deregister
//   item ID POS          lock_item                unitem ID POS  unlock_item
//   kall ID              unlock_file_items
//   wb ID / we ID        lock_write_begin / lock_write_end
//   ticket ID            lock_ticket: the value, or "none"
//   l ID POS MODE        reccmd "l" on an open-marked recfile: status and
//                        the number of DosFileLocks calls it made
//   held ID              held item locks in ID's context, -1 without one
//   ctxs                 number of lock contexts
//   out DIR LETTER       lock_out_dir
//   fopen PATH           file_open_shared
//   try H OFF LEN        try_lock                 unl H OFF LEN  file_unlock
//   quit
#include <cstdio>
#include <cstring>
#include <string>

#include "layer/layer.h"
#include "platform/os2.h"

namespace {

const int kFiles = 16;
recfile g_files[kFiles];
std::string g_dirs[kFiles];
std::string g_names[kFiles];

recfile* file_of(int id) { return id >= 0 && id < kFiles ? &g_files[id] : nullptr; }

}  // namespace

int main() {
  network_mode = 1;
  writes_enabled = 1;
  char line[600];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    char cmd[16] = {};
    char a[512] = {};
    char b[64] = {};
    int id = -1;
    long x = 0;
    long y = 0;
    if (sscanf(line, "%15s", cmd) != 1) continue;
    std::string out = "?";
    if (strcmp(cmd, "quit") == 0) {
      break;
    } else if (strcmp(cmd, "file") == 0 && sscanf(line, "%*s %d %511s %63s", &id, a, b) == 3 && file_of(id)) {
      g_dirs[id] = strcmp(a, "-") == 0 ? "" : a;
      g_names[id] = b;
      g_files[id] = recfile();
      g_files[id].dir = g_dirs[id].c_str();
      g_files[id].name = g_names[id].c_str();
      out = "0";
    } else if (strcmp(cmd, "net") == 0 && sscanf(line, "%*s %ld", &x) == 1) {
      network_mode = static_cast<int16_t>(x);
      out = "0";
    } else if (strcmp(cmd, "reg") == 0 && sscanf(line, "%*s %d %ld", &id, &x) == 2 && file_of(id)) {
      out = std::to_string(lock_register(file_of(id), static_cast<int>(x)));
    } else if (strcmp(cmd, "dereg") == 0 && sscanf(line, "%*s %d", &id) == 1 && file_of(id)) {
      lock_deregister(file_of(id));
      out = "0";
    } else if (strcmp(cmd, "item") == 0 && sscanf(line, "%*s %d %ld", &id, &x) == 2 && file_of(id)) {
      out = std::to_string(lock_item(file_of(id), static_cast<int32_t>(x)));
    } else if (strcmp(cmd, "unitem") == 0 && sscanf(line, "%*s %d %ld", &id, &x) == 2 && file_of(id)) {
      out = std::to_string(unlock_item(file_of(id), static_cast<int32_t>(x)));
    } else if (strcmp(cmd, "kall") == 0 && sscanf(line, "%*s %d", &id) == 1 && file_of(id)) {
      unlock_file_items(file_of(id));
      out = "0";
    } else if (strcmp(cmd, "wb") == 0 && sscanf(line, "%*s %d", &id) == 1 && file_of(id)) {
      out = std::to_string(lock_write_begin(file_of(id)));
    } else if (strcmp(cmd, "we") == 0 && sscanf(line, "%*s %d", &id) == 1 && file_of(id)) {
      out = std::to_string(lock_write_end(file_of(id)));
    } else if (strcmp(cmd, "ticket") == 0 && sscanf(line, "%*s %d", &id) == 1 && file_of(id)) {
      int16_t value = 0;
      out = lock_ticket(file_of(id), &value) == 0 ? std::to_string(value) : "none";
    } else if (strcmp(cmd, "l") == 0 && sscanf(line, "%*s %d %ld %ld", &id, &x, &y) == 3 && file_of(id)) {
      recfile* rf = file_of(id);
      rf->is_open = 1;
      rf->position = static_cast<int32_t>(x);
      uint32_t before = qrv_fault_calls(QRV_OP_LOCK);
      int16_t status = reccmd('l', rf, static_cast<int16_t>(y));
      out = std::to_string(status) + " " + std::to_string(qrv_fault_calls(QRV_OP_LOCK) - before);
    } else if (strcmp(cmd, "held") == 0 && sscanf(line, "%*s %d", &id) == 1 && file_of(id)) {
      out = file_of(id)->lockctx ? std::to_string(file_of(id)->lockctx->held_count) : "-1";
    } else if (strcmp(cmd, "ctxs") == 0) {
      int n = 0;
      for (lockctx* c = lock_contexts(); c != nullptr; c = c->next) ++n;
      out = std::to_string(n);
    } else if (strcmp(cmd, "out") == 0 && sscanf(line, "%*s %511s %63s", a, b) == 2) {
      out = std::to_string(lock_out_dir(a, b[0]));
    } else if (strcmp(cmd, "fopen") == 0 && sscanf(line, "%*s %511s", a) == 1) {
      out = std::to_string(file_open_shared(a));
    } else if (strcmp(cmd, "try") == 0 && sscanf(line, "%*s %d %ld %ld", &id, &x, &y) == 3) {
      out = std::to_string(try_lock(id, static_cast<int32_t>(x), static_cast<int32_t>(y)));
    } else if (strcmp(cmd, "unl") == 0 && sscanf(line, "%*s %d %ld %ld", &id, &x, &y) == 3) {
      out = std::to_string(file_unlock(id, static_cast<int32_t>(x), static_cast<int32_t>(y)));
    }
    printf("%s\n", out.c_str());
    fflush(stdout);
  }
  lock_release_all();
  return 0;
}
