// The shared item-lock file of a data directory.
//
// The byte table of "QUORVEN.LOK", its lock regions and the presence range
// are in layer/lockfile_format.h.  The header, N and every name are outside
// input: a negative N, an N whose entries the file does not hold, or a name
// without its NUL never leads to a read past the tables or an allocation
// beyond what the file holds; such a directory is worked without the lock
// file.
#include "layer/lockfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/le.h"
#include "layer/fileio.h"
#include "layer/lockfile_format.h"
#include "platform/os2.h"

namespace {

using namespace lockfile_format;

lockctx* g_list = nullptr;
lockctx* g_current = nullptr;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Directory prefixes name one directory whatever their letter case or their
// kind of separator.
bool dir_equal(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    char x = *a == '/' ? '\\' : lower(*a);
    char y = *b == '/' ? '\\' : lower(*b);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

bool in_list(const lockctx* ctx) {
  for (lockctx* c = g_list; c != nullptr; c = c->next) {
    if (c == ctx) return true;
  }
  return false;
}

int significant_bits(int16_t n) {
  int bits = 0;
  for (uint16_t v = static_cast<uint16_t>(n); v != 0; v >>= 1) ++bits;
  return bits;
}

bool held_by_other(int answer) { return answer == ERROR_LOCK_VIOLATION || answer == ERROR_SHARING_VIOLATION; }

bool lost(int answer) { return answer == ERROR_NETNAME_DELETED; }

// Waits for a lock that serialises a short read-modify-write. Only a
// conflict is worth repeating: any other answer (1, no locks) cannot change
// by asking again, and the step goes on without the lock. Another program
// holds these bytes for a few calls at most, so after the first tries the
// wait pauses between them, and it gives up (answering the conflict) after
// the lock-wait limit, a minute unless set otherwise (qrv_lock_wait_ms): a
// holder that never lets go (a program stopped in a debugger, a network
// drive that hangs) must not hang this one for ever.
int wait_lock(int handle, int32_t offset, int32_t length) {
  int answer = try_lock(handle, offset, length);
  qrv_lock_wait wait;
  while (held_by_other(answer) && qrv_lock_wait_again(&wait)) answer = try_lock(handle, offset, length);
  return answer;
}

// A registering program holds a file's exclusive byte for the few calls that
// change its open count; one that opened the file exclusively holds it until
// it closes. A conflict is asked again for about a second before it counts as
// the second kind.
const long kExclusiveTries = 500;

// Set by attach when the header said "locked out": find_entry then answers
// kLockedOut and a registration is refused.
bool g_saw_locked_out = false;
const int kLockedOut = -2;

// Damage of the entry table is reported once per directory and program.
bool g_reported_short_table = false;

bool read_at(int handle, int32_t offset, void* buffer, int32_t bytes) {
  return file_seek(handle, offset, 0) == offset && file_read(handle, buffer, bytes) == bytes;
}

lock_file_trouble g_trouble;

bool write_once(int handle, int32_t offset, const void* buffer, int32_t bytes) {
  return file_seek(handle, offset, 0) == offset && file_write(handle, buffer, bytes) == bytes;
}

// Every write here puts a few bytes in place (a count, a ticket), so a
// failed one is made again at once: a count left one too high would keep
// exclusive openers (and the product) waiting for a program that is gone.
bool write_at(int handle, int32_t offset, const void* buffer, int32_t bytes) {
  if (write_once(handle, offset, buffer, bytes)) return true;
  ++g_trouble.failed;
  if (write_once(handle, offset, buffer, bytes)) return true;
  ++g_trouble.lost;
  return false;
}

// dir + "QUORVEN.LOK"; false when the directory is longer than a context keeps.
bool lock_path(const char* dir, char* path, size_t cap) {
  if (dir == nullptr) dir = "";
  size_t len = strlen(dir);
  if (len > sizeof(lockctx().dir) - 1 || len + sizeof FILE_NAME > cap) return false;
  memcpy(path, dir, len);
  memcpy(path + len, FILE_NAME, sizeof FILE_NAME);
  return true;
}

void free_tables(lockctx* ctx) {
  free(ctx->names);
  free(ctx->held);
  free(ctx->alone);
  ctx->names = nullptr;
  ctx->held = nullptr;
  ctx->alone = nullptr;
}

void* zeroed(size_t bytes) {
  void* p = rec_alloc(bytes);
  if (p != nullptr) memset(p, 0, bytes);
  return p;
}

// Makes a context for directory `dir`, or answers null: the directory is then
// worked without the lock file.
lockctx* attach(const char* dir) {
  g_saw_locked_out = false;
  char path[sizeof(lockctx().dir) + sizeof FILE_NAME];
  if (!lock_path(dir, path, sizeof path)) return nullptr;
  int handle = file_open_shared(path);
  if (handle < 0) return nullptr;
  if (wait_lock(handle, 0, HEADER_BYTES) != 0) {
    file_close(handle);
    return nullptr;
  }
  lockctx* ctx = nullptr;
  unsigned char header[HEADER_BYTES];
  int64_t size_bytes = 0;
  int16_t n = 0;
  int16_t users = 0;
  int16_t entries = 0;
  if (!read_at(handle, 0, header, HEADER_BYTES)) goto refuse;
  n = le_get16(header);
  users = le_get16(header + 2);
  if (users == -1) {
    g_saw_locked_out = true;
    goto refuse;
  }
  if (n < 0) goto refuse;
  if (DosQFileSize(static_cast<HFILE>(handle), &size_bytes) != NO_ERROR || size_bytes < HEADER_BYTES) goto refuse;
  // Entries past the end of the file cannot be read: the others are used,
  // as every program that reads the names one by one uses them, and the
  // item-lock offsets still follow N.
  entries = n;
  if (size_bytes < HEADER_BYTES + static_cast<int64_t>(ENTRY_BYTES) * n) {
    entries = static_cast<int16_t>((size_bytes - HEADER_BYTES) / ENTRY_BYTES);
    if (!g_reported_short_table) {
      g_reported_short_table = true;
      std::fprintf(stderr, "%s: says %d entries but holds %d; using those %d\n", path, n, entries, entries);
    }
  }
  ctx = new (std::nothrow) lockctx();
  if (ctx == nullptr) goto refuse;
  ctx->held = static_cast<int32_t*>(zeroed(sizeof(int32_t) * (3 * static_cast<size_t>(n) + 1)));
  ctx->names = static_cast<char*>(zeroed(static_cast<size_t>(NAME_BYTES) * entries + NAME_BYTES));
  if (ctx->held == nullptr || ctx->names == nullptr) goto refuse;
  for (int e = 0; e < entries; ++e) {
    if (!read_at(handle, HEADER_BYTES + ENTRY_BYTES * e, ctx->names + NAME_BYTES * e, NAME_BYTES)) {
      memset(ctx->names + NAME_BYTES * e, 0, NAME_BYTES);
      entries = static_cast<int16_t>(e);
      break;
    }
  }
  ctx->handle = handle;
  ctx->n = n;
  ctx->entries = entries;
  ctx->b = significant_bits(n);
  strcpy(ctx->dir, dir == nullptr ? "" : dir);
  // A count the file cannot have had (below -1) is taken as nobody.
  if (users < 0) users = 0;
  if (users < INT16_MAX) ++users;
  le_put16(header + 2, users);
  // Unless the file counts us, releasing would take someone else off.
  if (!write_at(handle, 0, header, HEADER_BYTES)) goto refuse;
  // Taken while the header is held, so that PRUNDEX, which tries the range
  // under the header lock, sees every program the count includes.
  ctx->presence = lock_file_hold_presence(handle);
  file_unlock(handle, 0, HEADER_BYTES);
  if (g_list == nullptr) {
    g_list = ctx;
  } else {
    lockctx* last = g_list;
    while (last->next != nullptr) last = last->next;
    last->next = ctx;
  }
  g_current = ctx;
  return ctx;

refuse:
  if (ctx != nullptr) {
    free_tables(ctx);
    delete ctx;
  }
  file_unlock(handle, 0, HEADER_BYTES);
  file_close(handle);
  return nullptr;
}

void give_back_tickets(lockctx* ctx, int e);
void let_go_alone(lockctx* ctx, int e);

void release(lockctx* ctx) {
  for (int e = 0; ctx->alone != nullptr && e < ctx->entries; ++e) let_go_alone(ctx, e);
  for (int i = 0; i < ctx->held_count; ++i) file_unlock(ctx->handle, ctx->held[i], 1);
  ctx->held_count = 0;
  int locked = wait_lock(ctx->handle, 0, HEADER_BYTES);
  unsigned char header[HEADER_BYTES];
  if (read_at(ctx->handle, 0, header, HEADER_BYTES)) {
    int16_t users = le_get16(header + 2);
    // A locked-out file (-1) comes back as 0, never lower.
    le_put16(header + 2, static_cast<int16_t>(users > 0 ? users - 1 : 0));
    write_at(ctx->handle, 0, header, HEADER_BYTES);
  }
  if (locked == 0) file_unlock(ctx->handle, 0, HEADER_BYTES);
  file_close(ctx->handle);
  free_tables(ctx);
  if (g_list == ctx) {
    g_list = ctx->next;
  } else {
    for (lockctx* c = g_list; c != nullptr; c = c->next) {
      if (c->next == ctx) {
        c->next = ctx->next;
        break;
      }
    }
  }
  delete ctx;
  g_current = nullptr;
}

// Whether the name slot (NAME_BYTES; a name without its NUL ends at the
// slot's end) holds `name`, letter case aside.
bool slot_holds(const char* slot, const char* name) {
  size_t len = strnlen(slot, NAME_BYTES);
  if (len != strlen(name)) return false;
  size_t i = 0;
  while (i < len && lower(slot[i]) == lower(name[i])) ++i;
  return i == len;
}

// Entry e of the name table holding `name`, or -1.
int search_name(const lockctx* ctx, const char* name) {
  if (name == nullptr) return -1;
  for (int e = 0; e < ctx->entries; ++e) {
    const char* slot = ctx->names + NAME_BYTES * e;
    if (slot[0] == 0) return -1;
    if (slot_holds(slot, name)) return e;
  }
  return -1;
}

lockctx* context_for_dir(const char* dir) {
  for (lockctx* c = g_list; c != nullptr; c = c->next) {
    if (dir_equal(c->dir, dir)) return c;
  }
  return nullptr;
}

// The first step of every operation on a recfile: its context (made current)
// and entry, or -1 when the lock file does not apply.
int find_entry(recfile* rf, lockctx** out) {
  if (network_mode == 0 || writes_enabled == 0 || rf == nullptr) return -1;
  const char* dir = rf->dir == nullptr ? "" : rf->dir;
  lockctx* ctx = nullptr;
  if (g_current != nullptr && dir_equal(g_current->dir, dir)) {
    ctx = g_current;
  } else {
    // A recfile may still point at a context that has been let go.
    if (rf->lockctx != nullptr && in_list(rf->lockctx)) {
      ctx = rf->lockctx;
    } else {
      ctx = context_for_dir(dir);
    }
    if (ctx == nullptr) ctx = attach(dir);
    if (ctx == nullptr) return g_saw_locked_out ? kLockedOut : -1;
    g_current = ctx;
  }
  int e = search_name(ctx, rf->name);
  if (e < 0) {
    if (ctx->open_count <= 0) release(ctx);
    g_current = nullptr;
    return -1;
  }
  *out = ctx;
  return e;
}

int32_t entry_base(int e) { return HEADER_BYTES + ENTRY_BYTES * e; }

int32_t item_offset(const lockctx* ctx, int e, int32_t position) {
  uint32_t base = static_cast<uint32_t>(HEADER_BYTES + ENTRY_BYTES * static_cast<int32_t>(ctx->n));
  uint32_t item = (static_cast<uint32_t>(position) << ctx->b) | static_cast<uint32_t>(e);
  return static_cast<int32_t>(base + item);
}

int held_index(const lockctx* ctx, int32_t offset) {
  for (int i = 0; i < ctx->held_count; ++i) {
    if (ctx->held[i] == offset) return i;
  }
  return -1;
}

void drop_held(lockctx* ctx, int i) {
  memmove(ctx->held + i, ctx->held + i + 1, sizeof(int32_t) * static_cast<size_t>(ctx->held_count - i - 1));
  --ctx->held_count;
}

bool conflict(int answer) { return answer != 0 && answer != ERROR_INVALID_FUNCTION; }

bool held_alone(const lockctx* ctx, int e) { return ctx->alone != nullptr && ctx->alone[e].held != 0; }

// Tickets of a file held exclusively are reserved this many at a time: one
// step on the lock file (write byte, counter) per run instead of per ticket.
const int kTicketRun = 64;

// An exclusive registration was granted for entry e. Without memory for the
// table the file is worked as a shared one (every write takes its byte).
void hold_alone(lockctx* ctx, int e) {
  if (ctx->alone == nullptr) {
    size_t bytes = sizeof(lock_alone_entry) * static_cast<size_t>(ctx->entries > 0 ? ctx->entries : 1);
    ctx->alone = static_cast<lock_alone_entry*>(zeroed(bytes));
    if (ctx->alone == nullptr) return;
  }
  ctx->alone[e] = lock_alone_entry();
  ctx->alone[e].held = 1;
}

// Reads the counter of entry e under its write byte, lets `step` change it
// and writes it back; false when it cannot be read or written (or another
// program never lets go of the byte).
template <class Step>
bool counter_step(lockctx* ctx, int e, Step step) {
  int32_t at = entry_base(e) + OFF_TICKET;
  int locked = wait_lock(ctx->handle, entry_base(e) + OFF_WRITE, 1);
  if (held_by_other(locked)) return false;
  unsigned char word[2];
  bool done = read_at(ctx->handle, at, word, 2);
  if (done) {
    int16_t counter = le_get16(word);
    if (step(&counter)) {
      le_put16(word, counter);
      done = write_at(ctx->handle, at, word, 2);
    }
  }
  if (locked == 0) file_unlock(ctx->handle, entry_base(e) + OFF_WRITE, 1);
  return done;
}

// The counter back where ticket-by-ticket steps would have left it: the
// unused rest of the run is returned, unless another program took a ticket
// after the reservation (the counter then stays where it put it).
void give_back_tickets(lockctx* ctx, int e) {
  lock_alone_entry& a = ctx->alone[e];
  if (a.left <= 0) return;
  const int16_t end = a.reserved_end, next = a.next;
  counter_step(ctx, e, [&](int16_t* counter) {
    if (*counter != end) return false;
    *counter = next;
    return true;
  });
  a.left = 0;
}

void let_go_alone(lockctx* ctx, int e) {
  if (!held_alone(ctx, e)) return;
  give_back_tickets(ctx, e);
  ctx->alone[e] = lock_alone_entry();
}

}  // namespace

int lock_register(recfile* rf, int exclusive) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  // PRUNDEX has the directory locked out: its files are being replaced.
  if (e == kLockedOut) return ERROR_LOCK_VIOLATION;
  if (e < 0) return 0;
  if (held_alone(ctx, e)) {
    // This program's own exclusive open: the same handle's lock would be
    // granted, and the byte given up at the end of a shared registration.
    rf->lockctx = nullptr;
    return ERROR_SHARING_VIOLATION;
  }
  int h = ctx->handle;
  int32_t base = entry_base(e);
  int result = try_lock(h, base + OFF_EXCLUSIVE, 1);
  for (long attempt = 1; held_by_other(result) && attempt < kExclusiveTries; ++attempt) {
    qrv_lock_pause(attempt);
    result = try_lock(h, base + OFF_EXCLUSIVE, 1);
  }
  if (!conflict(result)) {
    int locked = wait_lock(h, base + OFF_COUNT, 1);
    unsigned char count = 0;
    if (!read_at(h, base + OFF_COUNT, &count, 1)) {
      result = ERROR_READ_FAULT;
    } else if (exclusive != 0) {
      result = count;
    } else {
      unsigned char more = static_cast<unsigned char>(count < 255 ? count + 1 : 255);
      result = write_at(h, base + OFF_COUNT, &more, 1) ? 0 : ERROR_WRITE_FAULT;
    }
    if (locked == 0) file_unlock(h, base + OFF_COUNT, 1);
    if (!(exclusive != 0 && result == 0)) file_unlock(h, base + OFF_EXCLUSIVE, 1);
  }
  if (result == 0) {
    if (exclusive != 0) hold_alone(ctx, e);
    ++ctx->open_count;
    rf->lockctx = ctx;
    return 0;
  }
  // A refused file is not registered: it must not keep the context (and this
  // program's place in the user count) alive, nor point at it once it goes.
  rf->lockctx = nullptr;
  if (ctx->open_count <= 0) release(ctx);
  return result;
}

void lock_deregister(recfile* rf) {
  if (rf == nullptr) return;
  // Only a registered file has counts to give back; asking the lock file
  // for any other would attach a context that nothing lets go.
  if (rf->lockctx == nullptr || !in_list(rf->lockctx)) {
    rf->lockctx = nullptr;
    // It may still have locked records since (opened while the directory was
    // locked out, say): those go with it, and so does a context that only
    // they kept alive, or the program would stay in the user count.
    const char* dir = rf->dir == nullptr ? "" : rf->dir;
    lockctx* ctx = context_for_dir(dir);
    if (ctx == nullptr || network_mode == 0 || writes_enabled == 0) return;
    g_current = ctx;
    unlock_file_items(rf);
    ctx = context_for_dir(dir);
    if (ctx != nullptr && ctx->open_count <= 0) release(ctx);
    return;
  }
  g_current = rf->lockctx;
  unlock_file_items(rf);
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  rf->lockctx = nullptr;
  if (e < 0) return;
  int h = ctx->handle;
  int32_t base = entry_base(e);
  int locked = wait_lock(h, base + OFF_COUNT, 1);
  unsigned char count = 0;
  if (read_at(h, base + OFF_COUNT, &count, 1)) {
    unsigned char less = static_cast<unsigned char>(count > 0 ? count - 1 : 0);
    write_at(h, base + OFF_COUNT, &less, 1);
  }
  if (locked == 0) file_unlock(h, base + OFF_COUNT, 1);
  // Before the exclusive byte goes: until then no other program can have
  // taken one of the run's tickets through an open of its own.
  let_go_alone(ctx, e);
  file_unlock(h, base + OFF_EXCLUSIVE, 1);
  --ctx->open_count;
  if (ctx->open_count <= 0) release(ctx);
}

int lock_write_begin(recfile* rf) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0) return 0;
  if (ctx->write_hold == e || held_alone(ctx, e)) return 0;
  int answer = try_lock(ctx->handle, entry_base(e) + OFF_WRITE, 1);
  // Callers repeat until 0: only another program's hold can end, so only that
  // is worth waiting for, as with the header and count bytes. A lost handle
  // is said, so that they stop.
  return held_by_other(answer) || lost(answer) ? answer : 0;
}

int lock_write_end(recfile* rf) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0) return 0;
  if (ctx->write_hold == e || held_alone(ctx, e)) return 0;
  int answer = file_unlock(ctx->handle, entry_base(e) + OFF_WRITE, 1);
  // A ticket taken for a file that is not open made the context just for
  // this; it goes with the write byte.
  if (ctx->open_count <= 0) release(ctx);
  return answer;
}

int lock_write_hold(recfile* rf) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0) return 0;
  // No other program can write a file held exclusively: nothing to keep.
  if (held_alone(ctx, e)) return 0;
  if (ctx->write_hold >= 0) return ctx->write_hold == e ? 0 : ERROR_LOCK_VIOLATION;
  int answer = wait_lock(ctx->handle, entry_base(e) + OFF_WRITE, 1);
  if (held_by_other(answer) || lost(answer)) return answer;
  ctx->write_hold = e;
  return 0;
}

void lock_write_release(recfile* rf) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0 || ctx->write_hold != e) return;
  ctx->write_hold = -1;
  file_unlock(ctx->handle, entry_base(e) + OFF_WRITE, 1);
}

int lock_ticket(recfile* rf, int16_t* value) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0 || value == nullptr) return 1;
  if (held_alone(ctx, e)) {
    lock_alone_entry& a = ctx->alone[e];
    if (a.left <= 0) {
      int16_t first = 0;
      bool reserved = counter_step(ctx, e, [&](int16_t* counter) {
        first = *counter;
        *counter = static_cast<int16_t>(static_cast<uint16_t>(first) + static_cast<uint16_t>(kTicketRun));
        return true;
      });
      if (!reserved) return -1;
      a.next = first;
      a.left = kTicketRun;
      a.reserved_end = static_cast<int16_t>(static_cast<uint16_t>(first) + static_cast<uint16_t>(kTicketRun));
    }
    *value = a.next;
    a.next = static_cast<int16_t>(static_cast<uint16_t>(a.next) + 1u);
    --a.left;
    return 0;
  }
  int32_t at = entry_base(e) + OFF_TICKET;
  unsigned char word[2];
  if (!read_at(ctx->handle, at, word, 2)) return -1;
  int16_t ticket = le_get16(word);
  le_put16(word, static_cast<int16_t>(static_cast<uint16_t>(ticket) + 1u));
  // Unless the step is recorded, another program would get the same number.
  if (!write_at(ctx->handle, at, word, 2)) return -1;
  *value = ticket;
  return 0;
}

int lock_item(recfile* rf, int32_t position) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0) return 0;
  int32_t offset = item_offset(ctx, e, position);
  // A record held already is no new entry, even in a full table.
  if (held_index(ctx, offset) >= 0) return 0;
  if (ctx->held_count >= 3 * ctx->n) return -1;
  int answer = try_lock(ctx->handle, offset, 1);
  if (conflict(answer)) return answer;
  ctx->held[ctx->held_count++] = offset;
  return 0;
}

int unlock_item(recfile* rf, int32_t position) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0) return 0;
  int32_t offset = item_offset(ctx, e, position);
  int i = held_index(ctx, offset);
  if (i < 0) return 0;
  int answer = file_unlock(ctx->handle, offset, 1);
  if (answer == 0) drop_held(ctx, i);
  return answer;
}

void unlock_file_items(recfile* rf) {
  lockctx* ctx = nullptr;
  int e = find_entry(rf, &ctx);
  if (e < 0) return;
  uint32_t base = static_cast<uint32_t>(HEADER_BYTES + ENTRY_BYTES * static_cast<int32_t>(ctx->n));
  uint32_t mask = (1u << ctx->b) - 1u;
  for (int i = 0; i < ctx->held_count;) {
    uint32_t item = static_cast<uint32_t>(ctx->held[i]) - base;
    if ((item & mask) == static_cast<uint32_t>(e)) {
      file_unlock(ctx->handle, ctx->held[i], 1);
      drop_held(ctx, i);
    } else {
      ++i;
    }
  }
}

void lock_use(recfile* rf) {
  if (rf == nullptr || rf->lockctx == nullptr) return;
  if (in_list(rf->lockctx)) {
    g_current = rf->lockctx;
  } else {
    rf->lockctx = nullptr;
  }
}

int lock_out_dir(const char* dir, char letter) {
  char path[sizeof(lockctx().dir) + sizeof FILE_NAME];
  if (!lock_path(dir, path, sizeof path)) return 0;
  int h = file_open_shared(path);
  if (h < 0) return 0;
  // Attaching programs change the user count under the header lock; so must
  // the switch, or one of the two changes is lost.
  int locked = wait_lock(h, 0, HEADER_BYTES);
  int answer = 0;
  unsigned char header[HEADER_BYTES];
  if (read_at(h, 0, header, HEADER_BYTES)) {
    int16_t users = le_get16(header + 2);
    switch (letter) {
      case 'L':
      case 'l':
        le_put16(header + 2, -1);
        write_at(h, 0, header, HEADER_BYTES);
        break;
      case 'U':
      case 'u':
        le_put16(header + 2, 0);
        write_at(h, 0, header, HEADER_BYTES);
        break;
      case 'C':
      case 'c':
        if (users == -1) {
          answer = -1;
        } else if (network_mode == 1) {
          answer = 0;
        } else {
          answer = users > 0 ? 1 : 0;
        }
        break;
      default:
        break;
    }
  }
  if (locked == 0) file_unlock(h, 0, HEADER_BYTES);
  file_close(h);
  return answer;
}

int lock_out(char letter) { return lock_out_dir(data_dir, letter); }

void lock_release_all() {
  while (g_list != nullptr) release(g_list);
  g_current = nullptr;
}

lockctx* lock_contexts() { return g_list; }
lockctx* lock_current() { return g_current; }

lock_file_trouble lock_file_write_failures() { return g_trouble; }

lock_holders lock_file_holders(const char* dir, const char* name) {
  lock_holders who;
  char path[sizeof(lockctx().dir) + sizeof FILE_NAME];
  if (!lock_path(dir, path, sizeof path)) return who;
  int h = file_open_shared(path);
  if (h < 0) return who;
  unsigned char header[HEADER_BYTES];
  if (read_at(h, 0, header, HEADER_BYTES)) {
    who.readable = true;
    who.users = le_get16(header + 2);
    const int16_t n = le_get16(header);
    for (int e = 0; name != nullptr && e < n; ++e) {
      char slot[NAME_BYTES + 1] = {};
      if (!read_at(h, entry_base(e), slot, NAME_BYTES)) break;
      if (slot[0] == 0) break;
      if (!slot_holds(slot, name)) continue;
      unsigned char count = 0;
      if (read_at(h, entry_base(e) + OFF_COUNT, &count, 1)) who.open_count = count;
      // A registering program holds the byte for a moment too; a program
      // that opened the file alone holds it throughout.
      int answer = try_lock(h, entry_base(e) + OFF_EXCLUSIVE, 1);
      if (answer == 0) file_unlock(h, entry_base(e) + OFF_EXCLUSIVE, 1);
      who.exclusive = held_by_other(answer);
      break;
    }
    int answer = try_lock(h, PRESENCE_AT, PRESENCE_BYTES);
    if (answer == 0) file_unlock(h, PRESENCE_AT, PRESENCE_BYTES);
    who.live = held_by_other(answer);
  }
  file_close(h);
  return who;
}
