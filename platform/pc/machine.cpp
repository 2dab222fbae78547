// The processor side of the simulated PC: memory, entry points, calls and
// interrupts through memory, the 8259, timer channel 2 and the speaker, the
// keyboard controller, simulated time, and the baton between the host and
// the machine's own thread.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/pc/internal.h"

namespace {

// Handlers run as nested C++ calls on the machine's thread, so a chain that loops back to itself
// through memory would use up that thread's own stack; pc_dispatch faults at this depth instead.
constexpr int kMaxDepth = PC_MAX_DEPTH;

std::string hex4(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return b;
}

// Gives the code for a key going down; apply_key sets bit 7 for the release, so left Shift is 2Ah
// down and AAh up.
uint8_t scan_code(int key) {
  switch (key) {
    case PC_KEY_RSHIFT: return 0x36;
    case PC_KEY_LSHIFT: return 0x2A;
    case PC_KEY_CTRL: return 0x1D;
    default: return 0x38;  // Alt
  }
}

// Brings the tone log in line with the speaker gate and divisor after a port write. Just the last
// entry may be sounding. A new divisor under a sounding tone closes that entry and opens another
// at the same cycle: a change from 1000 to 2000 at cycle 5000 logs one tone ending and one
// starting at 5000.
void speaker_update(pc_machine* m) {
  bool on = (m->port61 & 3) == 3;
  bool sounding = !m->tones.empty() && m->tones.back().sounding;
  if (sounding && (!on || m->tones.back().divisor != m->ch2_divisor)) {
    pc_tone& t = m->tones.back();
    t.sounding = false;
    t.end_cycle = m->cycles;
    t.end_tick = m->ticks;
    sounding = false;
  }
  if (on && !sounding) {
    pc_tone t;
    t.divisor = m->ch2_divisor;
    t.start_cycle = m->cycles;
    t.start_tick = m->ticks;
    t.sounding = true;
    m->tones.push_back(t);
  }
}

// Port 60h holds one code at a time. A code that finds it unread waits in kbd_queue, without
// raising IRQ 1, until pc_in takes the byte in front of it; when 16 are waiting, a further code is
// dropped.
void apply_key(pc_machine* m, const pc_key_pending& k) {
  uint8_t code = scan_code(k.key);
  if (!k.down) code |= 0x80;
  if (!m->kbd_full) {
    m->port60 = code;
    m->kbd_full = true;
    pc_raise_irq(m, 1);
  } else if (m->kbd_queue.size() < 16) {
    m->kbd_queue.push_back(code);
  }
}

// Processes every timer tick and key event up to `target`, in time order,
// letting each one's interrupt in; then time stands at target (or later, when
// code run by an interrupt let more time pass).
void advance_to(pc_machine* m, uint64_t target) {
  while (!m->stopping) {
    uint64_t ev = m->next_tick_cycle;
    bool is_key = false;
    // With <=, a key due at the same cycle as a timer tick goes first.
    if (!m->keys.empty() && m->keys.front().cycle <= ev) {
      ev = m->keys.front().cycle;
      is_key = true;
    }
    if (ev > target) break;
    // An interrupt handler may already have let time run past this event, and the clock must not
    // be set back to it.
    if (ev > m->cycles) m->cycles = ev;
    if (is_key) {
      // The event is copied and removed before pc_deliver runs, because a handler that spins
      // enters advance_to again and must not find the same key still at the front.
      pc_key_pending k = m->keys.front();
      m->keys.erase(m->keys.begin());
      apply_key(m, k);
    } else {
      m->ticks++;
      // Moved on before the interrupt is delivered, so that a nested advance_to in the handler
      // waits for the following tick and does not count this one twice.
      m->next_tick_cycle += PC_CYCLES_PER_TICK;
      pc_raise_irq(m, 0);
    }
    pc_deliver(m);
  }
  if (target > m->cycles) m->cycles = target;
}

// Decides at a stopping point whether the host gets the baton back. The deadline needs both its
// cycle and its tick: pc_advance wants the tick counted, not merely its cycle reached, while
// start_job passes tick 0 so that the cycles alone decide. Once stopping is set the answer is
// false, so the thread unwinds instead of parking.
bool should_stop(pc_machine* m) {
  if (m->stopping) return false;
  if (m->cycles >= m->deadline && m->ticks >= m->deadline_tick) return true;
  if (m->stop_on_job_done && m->job.done) return true;
  if (m->until && m->cycles >= m->next_poll) {
    // Polls fall on multiples of PC_IDLE_PROMPT_CYCLES: at cycle 5000 the next one is (1 + 1) *
    // 4096 = 8192.
    m->next_poll = (m->cycles / PC_IDLE_PROMPT_CYCLES + 1) * PC_IDLE_PROMPT_CYCLES;
    if (m->until(m, m->until_ctx)) {
      m->until_hit = true;
      return true;
    }
  }
  return false;
}

// Machine side: give the baton to the host and wait for it to come back.
void park(pc_machine* m) {
  std::unique_lock<std::mutex> lock(m->mu);
  m->machine_turn = false;
  m->cv.notify_all();
  // The baton comes back from host_run, or from pc_destroy with stopping set. The predicate covers
  // spurious wakeups and a baton returned before the wait began.
  m->cv.wait(lock, [m] { return m->machine_turn; });
}

// A loop, because the next host run may bring a limit that is already met; the machine then parks
// again without letting time pass.
void maybe_park(pc_machine* m) {
  while (should_stop(m)) park(m);
}

// One step of the idle foreground.
void idle_step(pc_machine* m) {
  if (m->idle_mode == PC_IDLE_PROMPT) {
    // At the prompt a step goes to the next multiple of 4096 cycles, or to a deadline that comes
    // first, so that int 28h falls on a fixed grid whatever the host's run lengths are.
    uint64_t next = (m->cycles / PC_IDLE_PROMPT_CYCLES + 1) * PC_IDLE_PROMPT_CYCLES;
    if (m->deadline > m->cycles && m->deadline < next) next = m->deadline;
    advance_to(m, next);
    // No int 28h when the step stopped at a deadline between grid points, or when an interrupt
    // handler carried the clock past the grid point.
    if (m->cycles % PC_IDLE_PROMPT_CYCLES == 0 && !m->stopping) {
      // A copy, so what an int 28h handler leaves in the registers does not reach the idle
      // foreground's own set.
      pc_regs r = m->fg_regs;
      r.flags = static_cast<uint16_t>(r.flags | PC_FLAG_IF);
      pc_int(m, 0x28, &r);
    }
    return;
  }
  // In the other modes nothing happens between events, so the clock jumps straight to the nearest
  // of the next tick, key, deadline or condition poll.
  uint64_t next = m->next_tick_cycle;
  if (!m->keys.empty() && m->keys.front().cycle < next) next = m->keys.front().cycle;
  if (m->deadline > m->cycles && m->deadline < next) next = m->deadline;
  if (m->until) {
    uint64_t poll = (m->cycles / PC_IDLE_PROMPT_CYCLES + 1) * PC_IDLE_PROMPT_CYCLES;
    if (poll < next) next = poll;
  }
  // A key may already be due at the present cycle; moving at least one cycle keeps each step going
  // forward.
  if (next <= m->cycles) next = m->cycles + 1;
  advance_to(m, next);
}

// Body of the machine thread. It waits for the first baton, then alternates between a pending job
// and idle steps, and looks for a reason to park after each. A job can also park deep inside
// pc_spin; the next host run resumes it there, with its C++ stack intact.
void machine_main(pc_machine* m) {
  {
    std::unique_lock<std::mutex> lock(m->mu);
    m->cv.wait(lock, [m] { return m->machine_turn; });
  }
  m->cur_regs = &m->fg_regs;
  while (!m->stopping) {
    // A job starts from this loop alone. If the host stopped the machine inside a handler that
    // interrupted the idle foreground, the handler has to return before the new job begins.
    if (m->job.kind != PC_JOB_NONE && !m->job.running && !m->job.done) {
      m->job.running = true;
      pc_dos_run_job(m);
      m->job.running = false;
      m->job.done = true;
      // The job may have left cur_regs pointing at registers of its own; interrupts during idle
      // must use the foreground's set again.
      m->cur_regs = &m->fg_regs;
    } else {
      idle_step(m);
    }
    maybe_park(m);
  }
  std::lock_guard<std::mutex> lock(m->mu);
  m->machine_turn = false;
  m->cv.notify_all();
}

// Host side: hand the baton to the machine until it stops.
int host_run(pc_machine* m, uint64_t deadline, uint32_t deadline_tick, bool stop_on_job_done,
             bool (*until)(pc_machine*, void*), void* ctx) {
  // The machine thread would be waiting for itself to give the baton back, so a call from that
  // side is refused before anything changes.
  if (pc_on_machine(m)) {
    pc_fault(m, "host run called from machine code");
    return PC_ERR_WRONG_SIDE;
  }
  if (m->stopping) return PC_ERR_STOPPED;
  // These fields are written without the lock because the machine thread is parked or not yet
  // started; taking the mutex below makes them visible to it.
  m->deadline = deadline;
  m->deadline_tick = deadline_tick;
  m->stop_on_job_done = stop_on_job_done;
  m->until = until;
  m->until_ctx = ctx;
  m->until_hit = false;
  m->next_poll = m->cycles;
  // The thread is created by the first run. It blocks in machine_main until machine_turn is set,
  // so starting it before the handover is harmless.
  if (!m->thread.joinable()) m->thread = std::thread(machine_main, m);
  std::unique_lock<std::mutex> lock(m->mu);
  m->machine_turn = true;
  m->cv.notify_all();
  m->cv.wait(lock, [m] { return !m->machine_turn; });
  // The caller's condition and context belong to this run; a job left unfinished goes on under the
  // next run's limits without them.
  m->until = nullptr;
  m->stop_on_job_done = false;
  return PC_OK;
}

uint64_t limit_cycles(const pc_machine* m, uint32_t max_ticks) {
  if (max_ticks == 0) max_ticks = 65543;  // one simulated hour
  // The cast matters even for the default: 65543 * 65536 is 4,295,426,048, just over 32 bits, and
  // would wrap to 458,752 cycles, or seven ticks.
  return m->cycles + static_cast<uint64_t>(max_ticks) * PC_CYCLES_PER_TICK;
}

// Installs the job and runs the machine until it is done or the limit passes. After PC_ERR_TIMEOUT
// the job stays in m->job and continues under later host runs; until it is done, a new one gets
// PC_ERR_BUSY.
int start_job(pc_machine* m, const pc_job& job, uint32_t max_ticks) {
  if (m->job.kind != PC_JOB_NONE && !m->job.done) return PC_ERR_BUSY;
  m->job = job;
  // The program may have to wait for an interrupted handler before it starts:
  // until then the last result is nobody's.
  if (job.kind == PC_JOB_EXEC) m->last = pc_exec_result();
  int rc = host_run(m, limit_cycles(m, max_ticks), 0, true, nullptr, nullptr);
  if (rc != PC_OK) return rc;
  return m->job.done ? PC_OK : PC_ERR_TIMEOUT;
}

}  // namespace

// ---------------------------------------------------------------------------

bool pc_on_machine(const pc_machine* m) {
  // Before the first run there is no thread, so the answer is false and the caller counts as the
  // host.
  return m->thread.joinable() && std::this_thread::get_id() == m->thread.get_id();
}

void pc_fault(pc_machine* m, const std::string& what) {
  // The cap keeps a program that faults in a loop from filling host memory; later faults are not
  // recorded.
  if (m->faults.size() < 1000) m->faults.push_back("tick " + std::to_string(m->ticks) + ": " + what);
}

pc_machine* pc_create(const pc_config* config) {
  pc_machine* m = new pc_machine();
  if (config) m->cfg = *config;
  if (m->cfg.spin_cycles == 0) m->cfg.spin_cycles = 64;
  if (m->cfg.instruction_cycles == 0) m->cfg.instruction_cycles = 4;
  m->mem.assign(PC_MEMORY_BYTES, 0);
  m->entry_map.assign(PC_MEMORY_BYTES, 0);
  m->year = m->cfg.year;
  m->month = m->cfg.month;
  m->day = m->cfg.day;
  // Lower case is folded by subtracting 32 ('c' 99 becomes 'C' 67); whatever is still outside A-Z
  // becomes drive C.
  m->cur_drive = static_cast<char>(m->cfg.current_drive >= 'a' ? m->cfg.current_drive - 32 : m->cfg.current_drive);
  if (m->cur_drive < 'A' || m->cur_drive > 'Z') m->cur_drive = 'C';
  pc_bios_install(m);
  pc_dos_install(m);
  // The remainder keeps the count within one day: 1800B1h starts as 1, since 1800B0h ticks are
  // midnight again.
  pc_poke32(m, PC_BDA_SEGMENT, PC_BDA_TICKS, m->cfg.start_ticks % PC_TICKS_PER_DAY);
  return m;
}

// A parked thread needs both stopping and the baton to wake up and unwind. The join comes before
// the processor state and the machine are freed, because code on that thread uses them until it
// returns. Null is accepted.
void pc_destroy(pc_machine* m) {
  if (m == nullptr) return;
  if (m->thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m->mu);
      m->stopping = true;
      m->machine_turn = true;
      m->cv.notify_all();
    }
    m->thread.join();
  }
  pc_cpu_destroy(m);
  delete m;
}

// ---------------------------------------------------------------------------
// Memory

uint8_t* pc_mem(pc_machine* m) { return m->mem.data(); }

uint8_t pc_peek8(const pc_machine* m, uint16_t seg, uint16_t off) { return m->mem[pc_linear(seg, off)]; }
// The cast wraps the offset inside the segment: a word at offset FFFFh takes its high byte from
// offset 0000h of the same segment, not from the next linear address. The other multi-byte helpers
// wrap the same way.
uint16_t pc_peek16(const pc_machine* m, uint16_t seg, uint16_t off) {
  return static_cast<uint16_t>(pc_peek8(m, seg, off) | (pc_peek8(m, seg, static_cast<uint16_t>(off + 1)) << 8));
}
uint32_t pc_peek32(const pc_machine* m, uint16_t seg, uint16_t off) {
  return pc_peek16(m, seg, off) | (static_cast<uint32_t>(pc_peek16(m, seg, static_cast<uint16_t>(off + 2))) << 16);
}
void pc_poke8(pc_machine* m, uint16_t seg, uint16_t off, uint8_t v) { m->mem[pc_linear(seg, off)] = v; }
void pc_poke16(pc_machine* m, uint16_t seg, uint16_t off, uint16_t v) {
  pc_poke8(m, seg, off, static_cast<uint8_t>(v & 0xFF));
  pc_poke8(m, seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(v >> 8));
}
void pc_poke32(pc_machine* m, uint16_t seg, uint16_t off, uint32_t v) {
  pc_poke16(m, seg, off, static_cast<uint16_t>(v & 0xFFFF));
  pc_poke16(m, seg, static_cast<uint16_t>(off + 2), static_cast<uint16_t>(v >> 16));
}
void pc_read(const pc_machine* m, uint16_t seg, uint16_t off, void* dst, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; ++i) d[i] = pc_peek8(m, seg, static_cast<uint16_t>(off + i));
}
void pc_write(pc_machine* m, uint16_t seg, uint16_t off, const void* src, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n; ++i) pc_poke8(m, seg, static_cast<uint16_t>(off + i), s[i]);
}
// Stops at the NUL or after max bytes, whichever comes first, so unterminated memory gives a cut
// string and not an endless read.
std::string pc_read_asciiz(const pc_machine* m, uint16_t seg, uint16_t off, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    uint8_t c = pc_peek8(m, seg, static_cast<uint16_t>(off + i));
    if (c == 0) break;
    s += static_cast<char>(c);
  }
  return s;
}

// The offset word comes first and the segment after it: vector 1Ch has its offset at 0000:0070 and
// its segment at 0000:0072.
void pc_get_vector(const pc_machine* m, uint8_t vec, uint16_t* seg, uint16_t* off) {
  *off = pc_peek16(m, 0, static_cast<uint16_t>(vec * 4));
  *seg = pc_peek16(m, 0, static_cast<uint16_t>(vec * 4 + 2));
}
void pc_set_vector(pc_machine* m, uint8_t vec, uint16_t seg, uint16_t off) {
  pc_poke16(m, 0, static_cast<uint16_t>(vec * 4), off);
  pc_poke16(m, 0, static_cast<uint16_t>(vec * 4 + 2), seg);
}

// ---------------------------------------------------------------------------
// Entry points and calls

int pc_set_entry(pc_machine* m, uint16_t seg, uint16_t off, pc_handler fn, void* ctx) {
  if (fn == nullptr) return PC_ERR_ARGUMENT;
  // Entries are keyed by linear address, so 0070:0000 and 0000:0700 name the same one. The map
  // entries and the byte in entry_map must change together, here and in both clearing functions.
  uint32_t lin = pc_linear(seg, off);
  m->entries[lin] = pc_entry{fn, ctx};
  m->entry_map[lin] = 1;
  return PC_OK;
}
void pc_clear_entry(pc_machine* m, uint16_t seg, uint16_t off) {
  uint32_t lin = pc_linear(seg, off);
  m->entries.erase(lin);
  m->entry_map[lin] = 0;
}
// Removes the entries in the half-open range from_lin to to_lin; one exactly at to_lin stays.
void pc_clear_entries(pc_machine* m, uint32_t from_lin, uint32_t to_lin) {
  for (auto it = m->entries.begin(); it != m->entries.end();) {
    if (it->first >= from_lin && it->first < to_lin) {
      m->entry_map[it->first] = 0;
      it = m->entries.erase(it);
    } else {
      ++it;
    }
  }
}
bool pc_has_entry(const pc_machine* m, uint16_t seg, uint16_t off) {
  return m->entries.count(pc_linear(seg, off)) != 0;
}

// SP moves down first, then the word is written there; the cast lets SP wrap from 0000h to FFFEh.
void pc_push(pc_machine* m, pc_regs* r, uint16_t v) {
  r->sp = static_cast<uint16_t>(r->sp - 2);
  pc_poke16(m, r->ss, r->sp, v);
}
uint16_t pc_pop(pc_machine* m, pc_regs* r) {
  uint16_t v = pc_peek16(m, r->ss, r->sp);
  r->sp = static_cast<uint16_t>(r->sp + 2);
  return v;
}

// The common path of interrupts, chained calls and far calls. It builds the return frame in
// simulated memory, runs a registered C++ handler or else the processor, and then does the work of
// the return. With SP = FFFEh an interrupt puts the flags at FFFCh, CS at FFFAh and IP at FFF8h. r
// is both input and result: general registers, DS and ES come back as the callee left them.
int pc_dispatch(pc_machine* m, uint16_t seg, uint16_t off, pc_regs* r, int kind, int vec) {
  if (m->stopping) return PC_ERR_STOPPED;
  auto it = m->entries.find(pc_linear(seg, off));
  bool real = it == m->entries.end() && m->depth < kMaxDepth && pc_real_code(m, seg, off);
  // Tested before anything is pushed, so a faulting call leaves the caller's registers, stack and
  // IF as they were.
  if ((it == m->entries.end() && !real) || m->depth >= kMaxDepth) {
    std::string what = (m->depth >= kMaxDepth ? "calls nested too deep at " : "call to ") + hex4(seg) + ":" +
                       hex4(off) + (m->depth >= kMaxDepth ? "" : ": no code");
    if (vec >= 0) {
      char b[32];
      std::snprintf(b, sizeof b, " (int %02Xh)", vec);
      what += b;
    }
    pc_fault(m, what);
    return PC_ERR_FAULT;
  }
  // A copy, because the handler may clear or replace its own entry while it runs, which would
  // leave the iterator dangling.
  pc_entry e = real ? pc_entry() : it->second;
  // The caller's position is restored from these and not from the frame, so a C++ handler need not
  // balance the simulated stack.
  const uint16_t caller_cs = r->cs, caller_ip = r->ip, caller_ss = r->ss, caller_sp = r->sp;
  // The machine's if_flag is the authority on IF; the caller's copy in r->flags may be out of date
  // and is replaced here.
  uint16_t flags = static_cast<uint16_t>(r->flags & ~PC_FLAG_IF);
  if (m->if_flag) flags = static_cast<uint16_t>(flags | PC_FLAG_IF);
  uint32_t flags_addr = 0;
  if (kind != PC_CALL_FAR) {
    pc_push(m, r, flags);
    // Kept as a linear address so that the flags word is still found when the handler changes SS
    // or SP. Zero marks a far call, which has no such word.
    flags_addr = pc_linear(r->ss, r->sp);
  }
  pc_push(m, r, caller_cs);
  pc_push(m, r, caller_ip);
  r->cs = seg;
  r->ip = off;
  r->flags = flags;
  // A chained call pushes flags like an interrupt but is PUSHF plus a far call, so IF and TF stay
  // as they are for the callee.
  if (kind == PC_CALL_INT) {
    r->flags = static_cast<uint16_t>(r->flags & ~(PC_FLAG_IF | PC_FLAG_TF));
    m->if_flag = false;
  }
  pc_regs* prev = m->cur_regs;
  m->cur_regs = r;
  int status = PC_OK;
  m->depth++;
  if (real) {
    // The processor pops the frame itself: the caller gets the flags (IF
    // too) that the code returned with, or its own after a fault.
    status = pc_cpu_run(m, r, kind == PC_CALL_FAR ? 4 : 6);
    if (status == PC_ERR_FAULT) m->if_flag = (flags & PC_FLAG_IF) != 0;
  } else {
    m->frames.push_back(flags_addr);
    e.fn(m, r, e.ctx);
    m->frames.pop_back();
  }
  m->depth--;
  m->cur_regs = prev;
  if (real) {
    r->flags = static_cast<uint16_t>((r->flags & ~PC_FLAG_IF) | (m->if_flag ? PC_FLAG_IF : 0));
  } else if (kind != PC_CALL_FAR) {
    // Read back from simulated memory, as IRET does, so a change by pc_set_return_flags reaches
    // the caller. IF comes from this word too: a CLI or STI inside the handler ends with it.
    r->flags = pc_lin16(m, flags_addr);
    m->if_flag = (r->flags & PC_FLAG_IF) != 0;
  } else {
    // RETF restores no flags, so IF follows the machine: a callee's CLI stays in force for the
    // caller.
    r->flags = static_cast<uint16_t>(r->flags & ~PC_FLAG_IF);
    if (m->if_flag) r->flags = static_cast<uint16_t>(r->flags | PC_FLAG_IF);
  }
  r->cs = caller_cs;
  r->ip = caller_ip;
  r->ss = caller_ss;
  r->sp = caller_sp;
  if (m->stopping) return PC_ERR_STOPPED;
  // Requests held back while the handler ran come in here, once the caller's CS:IP and SS:SP stand
  // in *r again.
  if (m->if_flag) pc_deliver(m);
  return m->stopping ? PC_ERR_STOPPED : status;
}

int pc_int(pc_machine* m, uint8_t vec, pc_regs* r) {
  if (!pc_on_machine(m)) {
    pc_fault(m, "pc_int called by the host");
    return PC_ERR_WRONG_SIDE;
  }
  uint16_t seg, off;
  pc_get_vector(m, vec, &seg, &off);
  return pc_dispatch(m, seg, off, r, PC_CALL_INT, vec);
}

int pc_chain(pc_machine* m, uint16_t seg, uint16_t off, pc_regs* r) {
  if (!pc_on_machine(m)) {
    pc_fault(m, "pc_chain called by the host");
    return PC_ERR_WRONG_SIDE;
  }
  return pc_dispatch(m, seg, off, r, PC_CALL_CHAIN, -1);
}

int pc_call_far(pc_machine* m, uint16_t seg, uint16_t off, pc_regs* r) {
  if (!pc_on_machine(m)) {
    pc_fault(m, "pc_call_far called by the host");
    return PC_ERR_WRONG_SIDE;
  }
  return pc_dispatch(m, seg, off, r, PC_CALL_FAR, -1);
}

// Rewrites the flags word of the innermost handler's frame, except IF and TF. With 0202h in the
// frame, passing 0001h leaves 0201h: carry set for the caller, IF as it was.
void pc_set_return_flags(pc_machine* m, uint16_t flags) {
  if (m->frames.empty() || m->frames.back() == 0) {
    pc_fault(m, "pc_set_return_flags outside an interrupt handler");
    return;
  }
  uint32_t a = m->frames.back();
  uint16_t old = pc_lin16(m, a);
  uint16_t keep = PC_FLAG_IF | PC_FLAG_TF;
  pc_lin_put16(m, a, static_cast<uint16_t>((flags & ~keep) | (old & keep)));
}

void pc_cli(pc_machine* m) {
  m->if_flag = false;
  if (m->cur_regs) m->cur_regs->flags = static_cast<uint16_t>(m->cur_regs->flags & ~PC_FLAG_IF);
}

// The flag is set in both places before delivery, since pc_deliver does nothing while IF is clear.
// Called by the host, it just sets the flag, and waiting requests come in during a later run.
void pc_sti(pc_machine* m) {
  m->if_flag = true;
  if (m->cur_regs) m->cur_regs->flags = static_cast<uint16_t>(m->cur_regs->flags | PC_FLAG_IF);
  if (pc_on_machine(m)) pc_deliver(m);
}

bool pc_interrupts_enabled(const pc_machine* m) { return m->if_flag; }

// ---------------------------------------------------------------------------
// Interrupt controller

void pc_raise_irq(pc_machine* m, int irq) { m->irr = static_cast<uint8_t>(m->irr | (1u << irq)); }

// Level 0 has the highest priority. The scan stops at the first level in service, which holds back
// itself and all below it: with IRQ 1 in service, a request on IRQ 0 is picked, but one on IRQ 2
// gives -1.
static int pic_pick(const pc_machine* m) {
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = static_cast<uint8_t>(1u << i);
    if (m->isr & bit) return -1;
    if ((m->irr & bit) && !(m->imr & bit)) return i;
  }
  return -1;
}

void pc_deliver(pc_machine* m) {
  // Inside an instruction of real code the CPU takes the request itself, at
  // the next instruction boundary.
  if (m->in_cpu) return;
  // Every condition is tested again after each handler, since it may have ended its interrupt,
  // raised another or seen the machine stop.
  while (m->if_flag && !m->stopping && pc_on_machine(m)) {
    int irq = pic_pick(m);
    if (irq < 0) return;
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    m->irr = static_cast<uint8_t>(m->irr & ~bit);
    // The level stays in service after the handler returns, until an end of interrupt is written
    // to port 20h.
    m->isr = static_cast<uint8_t>(m->isr | bit);
    // The handler works on a copy, so a hardware interrupt does not alter the registers of the
    // code it interrupts.
    pc_regs r = m->cur_regs ? *m->cur_regs : m->fg_regs;
    uint16_t seg, off;
    uint8_t vec = static_cast<uint8_t>(8 + irq);
    pc_get_vector(m, vec, &seg, &off);
    if (pc_dispatch(m, seg, off, &r, PC_CALL_INT, vec) == PC_ERR_FAULT) {
      // Nobody answered the interrupt, so nobody will end it either.
      m->isr = static_cast<uint8_t>(m->isr & ~bit);
    }
  }
}

uint8_t pc_pic_in_service(const pc_machine* m) { return m->isr; }
uint8_t pc_pic_requests(const pc_machine* m) { return m->irr; }

// ---------------------------------------------------------------------------
// Ports

void pc_out(pc_machine* m, uint16_t port, uint8_t value) {
  if (m->tracing && m->port_log.size() < 1000000) m->port_log.push_back(pc_port_access{m->cycles, port, value, true});
  switch (port) {
    case PC_PORT_PIC_COMMAND:
      if (value == 0x20) {
        // A non-specific end of interrupt clears the highest-priority level in service, the lowest
        // set bit; with levels 0 and 1 in service, 0 goes first.
        for (int i = 0; i < 8; ++i) {
          uint8_t bit = static_cast<uint8_t>(1u << i);
          if (m->isr & bit) {
            m->isr = static_cast<uint8_t>(m->isr & ~bit);
            break;
          }
        }
      } else if ((value & 0xF8) == 0x60) {
        // The low three bits name the level: 61h ends IRQ 1.
        m->isr = static_cast<uint8_t>(m->isr & ~(1u << (value & 7)));
      } else if (value == 0x0A) {
        m->read_isr = false;
      } else if (value == 0x0B) {
        m->read_isr = true;
      }
      break;
    case PC_PORT_PIC_MASK:
      m->imr = value;
      break;
    case PC_PORT_TIMER_CONTROL:
      if ((value >> 6) == 2) {
        uint8_t access = static_cast<uint8_t>((value >> 4) & 3);
        if (access != 0) {
          m->ch2_access = access;
          m->ch2_expect_high = (access == 2);
        }
      }
      break;
    case PC_PORT_TIMER2:
      if (m->ch2_access == 1) {
        m->ch2_divisor = value;
      } else if (m->ch2_access == 2) {
        m->ch2_divisor = static_cast<uint16_t>(value << 8);
      } else if (!m->ch2_expect_high) {
        // In low-then-high mode the first byte is just held: A9h followed by 04h makes the divisor
        // 04A9h, 1193. The tone log is not touched between the two, so a half-written divisor does
        // not appear as a tone.
        m->ch2_low = value;
        m->ch2_expect_high = true;
      } else {
        m->ch2_divisor = static_cast<uint16_t>(m->ch2_low | (value << 8));
        m->ch2_expect_high = false;
      }
      if (!m->ch2_expect_high) speaker_update(m);
      break;
    case PC_PORT_SPEAKER:
      m->port61 = value;
      speaker_update(m);
      break;
    default:
      break;
  }
  // An end of interrupt or a new mask may have freed a waiting request, which is delivered before
  // the write returns.
  if (m->if_flag && pc_on_machine(m)) pc_deliver(m);
}

uint8_t pc_in(pc_machine* m, uint16_t port) {
  uint8_t v = 0xFF;
  switch (port) {
    case PC_PORT_PIC_COMMAND: v = m->read_isr ? m->isr : m->irr; break;
    case PC_PORT_PIC_MASK: v = m->imr; break;
    case PC_PORT_SPEAKER: v = m->port61; break;
    case PC_PORT_KBD_DATA:
      v = m->port60;
      // Reading port 60h has a side effect: the next queued code moves in and raises IRQ 1 again,
      // while this read still answers the old code. That request is not delivered here but at the
      // next point that calls pc_deliver. Reading an empty port repeats the last code.
      if (m->kbd_full) {
        m->kbd_full = false;
        if (!m->kbd_queue.empty()) {
          m->port60 = m->kbd_queue.front();
          m->kbd_queue.pop_front();
          m->kbd_full = true;
          pc_raise_irq(m, 1);
        }
      }
      break;
    case PC_PORT_KBD_STATUS: v = m->kbd_full ? 0x1D : 0x1C; break;
    default: break;
  }
  if (m->tracing && m->port_log.size() < 1000000) m->port_log.push_back(pc_port_access{m->cycles, port, v, false});
  return v;
}

const std::vector<pc_tone>& pc_speaker_log(const pc_machine* m) { return m->tones; }
// A tone that is still on survives the clearing, so that speaker_update can later close it with
// its true start time.
void pc_clear_speaker_log(pc_machine* m) {
  bool sounding = !m->tones.empty() && m->tones.back().sounding;
  pc_tone keep = sounding ? m->tones.back() : pc_tone();
  m->tones.clear();
  if (sounding) m->tones.push_back(keep);
}
void pc_trace_ports(pc_machine* m, bool on) { m->tracing = on; }
const std::vector<pc_port_access>& pc_port_log(const pc_machine* m) { return m->port_log; }
void pc_clear_port_log(pc_machine* m) { m->port_log.clear(); }
const std::vector<std::string>& pc_faults(const pc_machine* m) { return m->faults; }
const std::string& pc_console(const pc_machine* m) { return m->console; }

// ---------------------------------------------------------------------------
// Time

int pc_spin(pc_machine* m, uint32_t cycles) {
  if (m->stopping) {
    // Code that ignores PC_ERR_STOPPED and loops on would keep pc_destroy waiting in its join
    // forever; after ten million such calls the whole host process is aborted with a message.
    if (++m->stopped_spins > 10000000) {
      std::fprintf(stderr, "pcsim: code keeps spinning after the machine stopped\n");
      std::abort();
    }
    return PC_ERR_STOPPED;
  }
  if (!pc_on_machine(m)) {
    pc_fault(m, "pc_spin called by the host");
    return PC_ERR_WRONG_SIDE;
  }
  if (cycles == 0) cycles = m->cfg.spin_cycles;
  advance_to(m, m->cycles + cycles);
  // Parking comes after the events of this stretch, so the host sees memory with those interrupts
  // already handled or held back.
  maybe_park(m);
  return m->stopping ? PC_ERR_STOPPED : PC_OK;
}

// A cheap form of should_stop that neither calls the host's condition nor moves next_poll. True
// may mean just that a poll is due; pc_cpu_time then makes the real test.
bool pc_cpu_host_stop_due(pc_machine* m) {
  if (m->stopping) return false;
  if (m->cycles >= m->deadline && m->ticks >= m->deadline_tick) return true;
  return m->until && m->cycles >= m->next_poll;
}

// The target is the present cycle, so no time is added: this catches up with ticks and keys that
// have come due and then parks if the host's run is over.
void pc_cpu_time(pc_machine* m) {
  advance_to(m, m->cycles);
  maybe_park(m);
}

// Counts m->ticks, which advance_to raises even when the timer interrupt is masked or IF is clear,
// so the wait does not depend on the BIOS tick count moving.
void pc_spin_ticks(pc_machine* m, uint32_t ticks) {
  uint32_t end = m->ticks + ticks;
  while (m->ticks < end && !m->stopping) pc_spin(m, 0);
}

void pc_set_idle_mode(pc_machine* m, int mode) {
  if (mode < PC_IDLE_APP || mode > PC_IDLE_DOS) return;
  m->idle_mode = mode;
  // A program that runs keeps InDOS 0; the mode's value comes when it ends.
  uint8_t indos = mode == PC_IDLE_APP ? 0 : 1;
  if (m->job.running)
    m->indos_after_job = indos;
  else
    pc_set_indos(m, indos);
}
int pc_idle_mode(const pc_machine* m) { return m->idle_mode; }

int pc_advance(pc_machine* m, uint32_t ticks) {
  if (ticks == 0) return PC_OK;
  // The target counts from the last whole tick, not from the present cycle. At tick 10 and cycle
  // 700,000, advancing one tick stops at 11 * 65536 = 720,896, after 20,896 cycles.
  uint32_t target = m->ticks + ticks;
  return host_run(m, static_cast<uint64_t>(target) * PC_CYCLES_PER_TICK, target, false, nullptr, nullptr);
}

int pc_advance_until(pc_machine* m, bool (*until)(pc_machine* m, void* ctx), void* ctx, uint32_t max_ticks) {
  if (until == nullptr) return PC_ERR_ARGUMENT;
  // A condition that already holds answers 1 without letting any time pass.
  if (until(m, ctx)) return 1;
  uint32_t target = m->ticks + max_ticks;
  int rc = host_run(m, static_cast<uint64_t>(target) * PC_CYCLES_PER_TICK, target, false, until, ctx);
  if (rc != PC_OK) return rc;
  return m->until_hit ? 1 : 0;
}

uint64_t pc_cycles(const pc_machine* m) { return m->cycles; }
uint32_t pc_ticks(const pc_machine* m) { return m->ticks; }

void pc_key_event(pc_machine* m, uint32_t tick, int key, bool down) {
  if (key < PC_KEY_RSHIFT || key > PC_KEY_ALT) return;
  pc_key_pending k;
  k.cycle = static_cast<uint64_t>(tick) * PC_CYCLES_PER_TICK;
  // A tick in the past becomes the present cycle, which keeps the event from being dated before
  // the clock.
  if (k.cycle < m->cycles) k.cycle = m->cycles;
  k.seq = m->key_seq++;
  k.key = key;
  k.down = down;
  // The list stays sorted by cycle and then by order of entry; advance_to and idle_step look at
  // its front alone and rely on this.
  auto pos = std::upper_bound(m->keys.begin(), m->keys.end(), k, [](const pc_key_pending& a, const pc_key_pending& b) {
    return a.cycle != b.cycle ? a.cycle < b.cycle : a.seq < b.seq;
  });
  m->keys.insert(pos, k);
}

uint8_t pc_shift_flags(const pc_machine* m) { return pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_SHIFT_FLAGS); }

void pc_set_service_ticks(pc_machine* m, uint8_t vec, uint32_t ticks) { m->service_ticks[vec] = ticks; }

// ---------------------------------------------------------------------------
// Foreground jobs

namespace {

// Makes the key for m->images, so lookups ignore case. The unsigned cast is needed because toupper
// is undefined for negative char values.
std::string upper(const char* name) {
  std::string s;
  for (const char* p = name; *p; ++p) s += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

int exec_job(pc_machine* m, pc_job job, const char* tail, pc_exec_result* out, uint32_t max_ticks) {
  std::string t = tail ? tail : "";
  // A carriage return ends the tail in the PSP, so one inside it would cut the tail short.
  if (t.size() > PC_PSP_TAIL_MAX || t.find('\r') != std::string::npos) return PC_ERR_ARGUMENT;
  if (!t.empty() && t[0] != ' ') {
    // The added space counts towards the limit: 126 characters without a leading space would
    // become 127 and are refused.
    if (t.size() >= PC_PSP_TAIL_MAX) return PC_ERR_ARGUMENT;
    t = " " + t;
  }
  job.kind = PC_JOB_EXEC;
  job.tail = t;
  int rc = start_job(m, job, max_ticks);
  if (rc == PC_OK && m->job.status != PC_OK) rc = m->job.status;
  // Filled on failure as well. After PC_ERR_BUSY, m->last still describes the earlier program.
  if (out) *out = m->last;
  return rc;
}

}  // namespace

int pc_exec(pc_machine* m, const char* name, const char* tail, pc_exec_result* out, uint32_t max_ticks) {
  if (name == nullptr) return PC_ERR_ARGUMENT;
  auto image = m->images.find(upper(name));
  // An image set with pc_use_image takes precedence over a registered C++ program of the same
  // name.
  if (image != m->images.end()) return pc_exec_image(m, name, image->second, tail, out, max_ticks);
  pc_job job;
  job.main = pc_find_program(name);
  if (job.main == nullptr) return PC_ERR_NO_PROGRAM;
  job.name = name;
  return exec_job(m, job, tail, out, max_ticks);
}

int pc_exec_image(pc_machine* m, const char* name, const std::vector<uint8_t>& image, const char* tail,
                  pc_exec_result* out, uint32_t max_ticks) {
  // FF00h bytes is what a 64 KiB segment has left after the 100h bytes of the PSP in front of the
  // image.
  if (name == nullptr || image.empty() || image.size() > 0xFF00) return PC_ERR_ARGUMENT;
  // The memory block's name, as DOS gives it: the file name without its
  // directory and extension.
  std::string base = name;
  // Both slashes and the drive colon count as separators, and the name is cut at its first dot:
  // C:\BIN\BELL.COM gives BELL.
  size_t slash = base.find_last_of("/\\:");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  pc_job job;
  job.image = image;
  job.name = base;
  return exec_job(m, job, tail, out, max_ticks);
}

int pc_use_image(pc_machine* m, const char* name, const std::vector<uint8_t>* image) {
  if (name == nullptr || name[0] == '\0') return PC_ERR_ARGUMENT;
  if (image == nullptr) {
    m->images.erase(upper(name));
    return PC_OK;
  }
  if (image->empty() || image->size() > 0xFF00) return PC_ERR_ARGUMENT;
  // The machine keeps its own copy, so the caller may free its vector. A running job has a further
  // copy and is not affected by a replacement.
  m->images[upper(name)] = *image;
  return PC_OK;
}

const pc_exec_result* pc_last_exec(const pc_machine* m) { return &m->last; }

bool pc_foreground_busy(const pc_machine* m) { return m->job.kind != PC_JOB_NONE && !m->job.done; }

// After PC_ERR_TIMEOUT fn is still in progress and goes on in later runs, so whatever ctx points
// at must live until pc_foreground_busy answers false.
int pc_run_call(pc_machine* m, void (*fn)(pc_machine*, pc_regs*, void*), void* ctx, uint32_t max_ticks) {
  if (fn == nullptr) return PC_ERR_ARGUMENT;
  pc_job job;
  job.kind = PC_JOB_CALL;
  job.call = fn;
  job.call_ctx = ctx;
  return start_job(m, job, max_ticks);
}

int pc_run_int(pc_machine* m, uint8_t vec, pc_regs* r, uint32_t max_ticks) {
  if (r == nullptr) return PC_ERR_ARGUMENT;
  pc_job job;
  job.kind = PC_JOB_INT;
  job.vec = vec;
  // The job works on its own copy. *r is written back when the interrupt has finished, and stays
  // unchanged after a timeout.
  job.regs = *r;
  int rc = start_job(m, job, max_ticks);
  if (rc == PC_OK) {
    *r = m->job.regs;
    if (m->job.status != PC_OK) rc = m->job.status;
  }
  return rc;
}
