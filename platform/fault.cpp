// Injected faults: tests choose the call that fails, the call that moves only
// part of its bytes, or how much room the disk has left.
#include "platform/internal.h"

namespace qrv_platform {
namespace {

// Decides whether a file call fails, moves fewer bytes or goes through, with all state in g_fault.
// The qrv_fault_ functions arm it; a call then passes through fault_enter before its host work,
// and a write reports what it moved to fault_written, which shrinks the room left.
struct Pending {
  uint32_t fail_at = 0;   // call number (after counting) that fails; 0 none
  uint16_t fail_code = 0;
  uint32_t short_at = 0;  // call number that is short; 0 none
  uint32_t short_max = 0;
};

struct FaultState {
  uint32_t calls[QRV_OP_COUNT] = {};
  Pending pending[QRV_OP_COUNT] = {};
  // Bytes still free on the pretended disk; negative means no limit.
  int64_t disk_left = -1;
  qrv_fault_fn fn = nullptr;
  void* user = nullptr;
};

FaultState g_fault;

bool valid_op(qrv_fault_op op) { return op >= 0 && op < QRV_OP_COUNT; }

}  // namespace

uint16_t fault_enter(qrv_fault_op op, const char* path, uint32_t* max_bytes) {
  if (!valid_op(op)) return 0;
  uint32_t n = ++g_fault.calls[op];
  Pending& p = g_fault.pending[op];
  if (p.fail_at != 0 && n == p.fail_at) {
    // Disarmed as it fires, so a retry of the same call can succeed.
    p.fail_at = 0;
    return p.fail_code;
  }
  // Asked only when no armed failure has fired; a nonzero answer becomes the call's error.
  if (g_fault.fn != nullptr) {
    uint16_t rc = g_fault.fn(op, path, g_fault.user);
    if (rc != 0) return rc;
  }
  if (max_bytes != nullptr) {
    if (p.short_at != 0 && n == p.short_at) {
      p.short_at = 0;
      if (*max_bytes > p.short_max) *max_bytes = p.short_max;
    }
    if (op == QRV_OP_WRITE && g_fault.disk_left >= 0 &&
        static_cast<int64_t>(*max_bytes) > g_fault.disk_left) {
      *max_bytes = static_cast<uint32_t>(g_fault.disk_left);
    }
  }
  return 0;
}

void fault_written(uint32_t bytes) {
  if (g_fault.disk_left < 0) return;
  // Stops at 0, because a negative value would lift the limit.
  g_fault.disk_left = bytes >= g_fault.disk_left ? 0 : g_fault.disk_left - bytes;
}

int64_t fault_disk_left() { return g_fault.disk_left; }

}  // namespace qrv_platform

using namespace qrv_platform;

void qrv_fault_fail(qrv_fault_op op, uint32_t nth, uint16_t error) {
  if (!valid_op(op)) return;
  Pending& p = g_fault.pending[op];
  // Counted from now: after 3 calls, nth 2 fails call 5. Zero disarms.
  p.fail_at = nth == 0 ? 0 : g_fault.calls[op] + nth;
  p.fail_code = error;
}

void qrv_fault_short(qrv_fault_op op, uint32_t nth, uint32_t max_bytes) {
  if (!valid_op(op)) return;
  Pending& p = g_fault.pending[op];
  p.short_at = nth == 0 ? 0 : g_fault.calls[op] + nth;
  p.short_max = max_bytes;
}

void qrv_fault_disk_full(int64_t bytes_left) { g_fault.disk_left = bytes_left < 0 ? -1 : bytes_left; }

void qrv_fault_callback(qrv_fault_fn fn, void* user) {
  g_fault.fn = fn;
  g_fault.user = user;
}

// Also resets the call counts and drops the callback.
void qrv_fault_clear() { g_fault = FaultState(); }

uint32_t qrv_fault_calls(qrv_fault_op op) { return valid_op(op) ? g_fault.calls[op] : 0; }
