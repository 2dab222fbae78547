// Handles that no longer reach their file's server.
//
// On a network drive the server holds this program's byte-range locks only
// while it hears from the PC. When the link stays down past the server's
// timeout the server gives the locks to the others, and a client that keeps
// the handle answers every call through it with "bad file descriptor state"
// (or "not connected" while it is cut off). Such a program must not go on
// as if it held its locks: from the first such answer on, writes and locks
// on that file system are refused here, before they reach the host.
#include <cerrno>
#include <string>

#include "platform/internal.h"

namespace qrv_platform {
namespace {

bool g_lost = false;
dev_t g_lost_dev = 0;
bool g_lost_dev_known = false;
std::string g_lost_path;

}  // namespace

bool errno_means_lost(int err) {
  switch (err) {
    case ENOTCONN:
    case EBADFD:
    case ECONNABORTED:
    case ECONNRESET:
    case ENETRESET:
      return true;
    default:
      return false;
  }
}

void note_handle_lost(HFILE handle) {
  if (g_lost) return;
  g_lost = true;
  g_lost_path = handle_path(handle);
  g_lost_dev_known = handle_device(handle, &g_lost_dev);
}

bool handle_refused(HFILE handle) {
  if (!g_lost || handle <= 2) return false;
  // Without the lost handle's file system every file counts as on it.
  if (!g_lost_dev_known) return true;
  dev_t dev = 0;
  return !handle_device(handle, &dev) || dev == g_lost_dev;
}

}  // namespace qrv_platform

const char* qrv_handle_lost() { return qrv_platform::g_lost ? qrv_platform::g_lost_path.c_str() : nullptr; }

void qrv_handle_lost_reset() {
  qrv_platform::g_lost = false;
  qrv_platform::g_lost_dev_known = false;
  qrv_platform::g_lost_path.clear();
}
