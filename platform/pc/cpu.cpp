// Real 8086 code on the simulated PC, run by libx86emu.
//
// A program loaded from a .COM image is machine code in its own memory; the
// BIOS, DOS and the C++ programs stay C++ entry points.  The two meet at
// addresses:
//   - real code that reaches an entry point (by INT through the vector table,
//     a far call, a far jump) is stopped before that address and the C++
//     handler runs on the same stack, with the frame the CPU pushed; when it
//     returns, the frame is popped as IRET (or RETF after a plain far call)
//     would, and the CPU goes on;
//   - C++ code that interrupts, chains or far-calls into real code (pc_int,
//     pc_dispatch of a hardware interrupt) pushes its frame as for a C++
//     handler and runs the CPU until that frame has been popped: CS:IP is the
//     return address and SS:SP is back above the frame.  Such a run may nest
//     inside a C++ handler called from real code, each level on an emulator
//     of its own.
// Real code runs only inside memory blocks of programs loaded from images; an
// instruction fetched anywhere else (and not at an entry point) is a fault,
// as are an instruction the CPU does not know and the other processor
// exceptions (a divide error: DOS would hang or end the program); the run
// stops and the C++ caller sees PC_ERR_FAULT.  So does a run that executes more instructions
// than the budget (pc_config::instruction_budget): runaway code ends as a
// failing test, never as a hang.
//
// Time: every instruction lets pc_config::instruction_cycles timer cycles
// pass (default 4, about 16 clocks of a 4.77 MHz 8088, a fair average for
// the instructions of these programs); ticks and key events happen when
// their cycle comes.  C++ code keeps its rule (time passes only in pc_spin,
// in services and at idle), so the C++ programs keep their timings to the
// cycle.  The host gets the baton back (the end of pc_advance, a test of
// pc_advance_until) where C++ code would give it: at a timer tick or key
// event, and at a wait, which for real code is an instruction that reads the
// BIOS tick count (the C++ programs' waits poll it with pc_spin).  So code
// that runs in the interrupt of the last tick of a pc_advance goes on up to
// its first wait, as C++ code does.
//
// A hardware interrupt request is delivered at the first instruction
// boundary at which IF is set: IF is looked at before every instruction, so
// STI, POPF and IRET that enable interrupts let a pending request in before
// the next instruction.
#include <x86emu.h>

#include <cstdio>
#include <cstring>

#include "platform/pc/internal.h"

namespace {

constexpr uint32_t kTickCount = PC_BDA_SEGMENT * 16 + PC_BDA_TICKS, kTickCountEnd = kTickCount + 4;
constexpr uint64_t kDefaultBudget = 100000000;  // about 6,000 ticks of straight code

std::string hex4(uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return b;
}

// One level of real code run from C++.
struct cpu_run {
  pc_machine* m = nullptr;
  x86emu_t* emu = nullptr;
  bool main = false;              // a program's main: ends when the program ends
  uint32_t ret_lin = 0;           // return address of the C++ caller's frame
  uint16_t ret_ss = 0, ret_sp = 0;
  uint64_t instructions = 0;
  uint64_t budget = 0;
  int status = PC_OK;
  bool by_int = false;            // the last instruction was INT n
  bool waited = false;            // the last instruction read the BIOS tick count
  // The last wait seen, for skipping the rounds of a wait loop that cannot
  // change anything: no write to memory, no port access, no C++ code ran
  // since (armed cleared), and the same instruction read the tick count with
  // the same registers.
  struct {
    bool armed = false;
    uint32_t at = 0;
    pc_regs regs;
    uint64_t instructions = 0;
  } loop;
  uint32_t prev[3] = {};          // linear addresses of the last instructions
  uint32_t block_lo = 1, block_hi = 0;  // cached block that may run (empty)
  uint64_t horizon = 0;           // cycle at which time has something to do
};

uint16_t seg_of(x86emu_t* e, int index) { return e->x86.seg[index].sel; }
uint32_t lin_ip(x86emu_t* e) { return (e->x86.R_CS_BASE + e->x86.R_IP) & (PC_MEMORY_BYTES - 1); }

void load(x86emu_t* e, const pc_regs& r) {
  e->x86.R_EAX = r.ax;
  e->x86.R_EBX = r.bx;
  e->x86.R_ECX = r.cx;
  e->x86.R_EDX = r.dx;
  e->x86.R_ESI = r.si;
  e->x86.R_EDI = r.di;
  e->x86.R_EBP = r.bp;
  e->x86.R_ESP = r.sp;
  e->x86.R_EIP = r.ip;
  e->x86.R_EFLG = static_cast<uint32_t>((r.flags & 0x0FD5) | 0x0002);
  x86emu_set_seg_register(e, e->x86.R_CS_SEL, r.cs);
  x86emu_set_seg_register(e, e->x86.R_DS_SEL, r.ds);
  x86emu_set_seg_register(e, e->x86.R_ES_SEL, r.es);
  x86emu_set_seg_register(e, e->x86.R_SS_SEL, r.ss);
}

pc_regs save(x86emu_t* e) {
  pc_regs r;
  r.ax = e->x86.R_AX;
  r.bx = e->x86.R_BX;
  r.cx = e->x86.R_CX;
  r.dx = e->x86.R_DX;
  r.si = e->x86.R_SI;
  r.di = e->x86.R_DI;
  r.bp = e->x86.R_BP;
  r.sp = e->x86.R_SP;
  r.ip = e->x86.R_IP;
  r.flags = static_cast<uint16_t>(e->x86.R_FLG);
  r.cs = seg_of(e, R_CS_INDEX);
  r.ds = seg_of(e, R_DS_INDEX);
  r.es = seg_of(e, R_ES_INDEX);
  r.ss = seg_of(e, R_SS_INDEX);
  return r;
}

unsigned memio(x86emu_t* e, u32 addr, u32* val, unsigned type) {
  pc_machine* m = static_cast<cpu_run*>(e->_private)->m;
  unsigned kind = type & ~0xFFu, size = type & 0xFFu;
  int n = size == X86EMU_MEMIO_16 ? 2 : size == X86EMU_MEMIO_32 ? 4 : 1;
  if (kind == X86EMU_MEMIO_I || kind == X86EMU_MEMIO_O) {
    static_cast<cpu_run*>(e->_private)->loop.armed = false;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      uint16_t port = static_cast<uint16_t>(addr + i);
      if (kind == X86EMU_MEMIO_O)
        pc_out(m, port, static_cast<uint8_t>(*val >> (8 * i)));
      else
        v |= static_cast<uint32_t>(pc_in(m, port)) << (8 * i);
    }
    if (kind == X86EMU_MEMIO_I) *val = v;
    return 0;
  }
  uint8_t* mem = m->mem.data();
  if (kind == X86EMU_MEMIO_R && addr < kTickCountEnd && addr + n > kTickCount)
    static_cast<cpu_run*>(e->_private)->waited = true;
  if (kind == X86EMU_MEMIO_W) {
    static_cast<cpu_run*>(e->_private)->loop.armed = false;
    for (int i = 0; i < n; ++i) mem[(addr + i) & (PC_MEMORY_BYTES - 1)] = static_cast<uint8_t>(*val >> (8 * i));
  } else {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(mem[(addr + i) & (PC_MEMORY_BYTES - 1)]) << (8 * i);
    *val = v;
  }
  return 0;
}

void fault(cpu_run* run, const std::string& what) {
  x86emu_t* e = run->emu;
  pc_fault(run->m, "real code at " + hex4(seg_of(e, R_CS_INDEX)) + ":" + hex4(e->x86.R_IP) + ": " + what);
  run->status = PC_ERR_FAULT;
}

int intr(x86emu_t* e, u8 num, unsigned type) {
  cpu_run* run = static_cast<cpu_run*>(e->_private);
  if ((type & 0xFF) == INTR_TYPE_SOFT) {
    run->by_int = true;
    return 0;  // through the vector table, as the CPU does
  }
  char b[48];
  std::snprintf(b, sizeof b, "processor exception %02Xh", num);
  fault(run, b);
  x86emu_stop(e);
  return 1;
}

// The frame in front of an entry point reached from real code: a far call
// that no PUSHF went just before pushed only CS:IP; INT n, PUSHF + far call
// and a far jump (a handler passing on to the previous one) leave an
// interrupt frame.
bool far_call_frame(const cpu_run* run) {
  const uint8_t* mem = run->m->mem.data();
  uint32_t at = run->prev[0];
  for (int i = 0; i < 4 && (mem[at] == 0x26 || mem[at] == 0x2E || mem[at] == 0x36 || mem[at] == 0x3E); ++i)
    at = (at + 1) & (PC_MEMORY_BYTES - 1);
  uint8_t op = mem[at], modrm = mem[(at + 1) & (PC_MEMORY_BYTES - 1)];
  bool far_call = op == 0x9A || (op == 0xFF && ((modrm >> 3) & 7) == 3);
  if (!far_call) return false;
  return mem[run->prev[1]] != 0x9C && mem[run->prev[2]] != 0x9C;
}

// Runs the C++ handler at the CPU's CS:IP and returns from it into the CPU.
void call_entry(cpu_run* run, const pc_entry& entry) {
  pc_machine* m = run->m;
  x86emu_t* e = run->emu;
  bool far = !run->by_int && far_call_frame(run);
  pc_regs r = save(e);
  const uint16_t ss = r.ss, sp = r.sp;
  uint32_t flags_addr = far ? 0 : pc_linear(ss, static_cast<uint16_t>(sp + 4));
  if (m->depth >= PC_MAX_DEPTH) {
    fault(run, "calls nested too deep");
    return;
  }
  m->if_flag = (r.flags & PC_FLAG_IF) != 0;
  pc_regs* prev = m->cur_regs;
  m->cur_regs = &r;
  m->frames.push_back(flags_addr);
  m->depth++;
  m->in_cpu = false;
  entry.fn(m, &r, entry.ctx);
  m->in_cpu = true;
  m->depth--;
  m->frames.pop_back();
  m->cur_regs = prev;
  r.ss = ss;
  r.sp = sp;
  r.ip = pc_pop(m, &r);
  r.cs = pc_pop(m, &r);
  if (far) {
    r.flags = static_cast<uint16_t>((r.flags & ~PC_FLAG_IF) | (m->if_flag ? PC_FLAG_IF : 0));
  } else {
    r.flags = pc_pop(m, &r);
    m->if_flag = (r.flags & PC_FLAG_IF) != 0;
  }
  load(e, r);
}

uint64_t horizon_of(const pc_machine* m) {
  uint64_t h = m->next_tick_cycle;
  if (!m->keys.empty() && m->keys.front().cycle < h) h = m->keys.front().cycle;
  return h;
}

// Lets C++ code run on behalf of the CPU at an instruction boundary (time
// passing, interrupts delivered): it sees the CPU's registers as the code
// that runs now, and any interrupt frame goes onto the CPU's stack.
template <typename Fn>
void as_cpu(cpu_run* run, Fn fn) {
  pc_machine* m = run->m;
  pc_regs r = save(run->emu);
  m->if_flag = (r.flags & PC_FLAG_IF) != 0;
  pc_regs* prev = m->cur_regs;
  m->cur_regs = &r;
  m->in_cpu = false;
  fn();
  m->in_cpu = true;
  m->cur_regs = prev;
  run->loop.armed = false;
  run->block_lo = 1;
  run->block_hi = 0;
  run->horizon = horizon_of(m);
}

// A wait loop whose round changes nothing goes round the same way until
// the next tick, key event or host stop: its rounds up to just before that
// moment are counted (instructions, cycles) instead of executed.  Nothing
// else differs, so every run stays identical to the cycle.
void skip_wait_rounds(cpu_run* run, uint32_t reader) {
  pc_machine* m = run->m;
  pc_regs now = save(run->emu);
  auto& w = run->loop;
  if (w.armed && w.at == reader && std::memcmp(&w.regs, &now, sizeof now) == 0) {
    uint64_t round = run->instructions - w.instructions;
    uint64_t round_cycles = round * m->cfg.instruction_cycles;
    uint64_t target = run->horizon;
    if (m->deadline > m->cycles && m->deadline < target) target = m->deadline;
    if (m->until && m->next_poll < target) target = m->next_poll;
    if (round_cycles > 0 && m->cycles + round_cycles < target) {
      uint64_t k = (target - m->cycles - 1) / round_cycles;
      uint64_t left = run->budget > run->instructions ? run->budget - run->instructions : 0;
      if (k * round > left) k = left / round;
      m->cycles += k * round_cycles;
      run->instructions += k * round;
      m->cpu_instructions += k * round;
    }
  }
  w.armed = true;
  w.at = reader;
  w.regs = now;
  w.instructions = run->instructions;
}

bool may_run(cpu_run* run, uint32_t lin) {
  if (lin >= run->block_lo && lin < run->block_hi) return true;
  return pc_real_code_block(run->m, lin, &run->block_lo, &run->block_hi);
}

int code_check(x86emu_t* e) {
  cpu_run* run = static_cast<cpu_run*>(e->_private);
  pc_machine* m = run->m;
  for (;;) {
    if (m->stopping) return 1;
    uint32_t lin = lin_ip(e);
    if (!run->main && lin == run->ret_lin && e->x86.R_SP == run->ret_sp && seg_of(e, R_SS_INDEX) == run->ret_ss)
      return 1;
    auto it = m->entry_map[lin] ? m->entries.find(lin) : m->entries.end();
    if (it == m->entries.end()) break;
    pc_entry entry = it->second;
    call_entry(run, entry);
    run->loop.armed = false;
    run->by_int = false;
    run->block_lo = 1;
    run->block_hi = 0;
    run->horizon = horizon_of(m);
    if (run->status != PC_OK || m->stopping) return 1;
    if (run->main && m->fg_ended) return 1;
  }
  uint32_t lin = lin_ip(e);
  run->by_int = false;
  if (!may_run(run, lin)) {
    fault(run, "no code here (outside the programs' memory)");
    return 1;
  }
  if (++run->instructions > run->budget) {
    fault(run, "instruction budget of " + std::to_string(run->budget) + " used up");
    return 1;
  }
  m->cpu_instructions++;
  bool waited = run->waited;
  uint32_t reader = run->prev[0];
  run->waited = false;
  run->prev[2] = run->prev[1];
  run->prev[1] = run->prev[0];
  run->prev[0] = lin;
  m->cycles += m->cfg.instruction_cycles;
  if (m->cycles >= run->horizon) {
    as_cpu(run, [m] { pc_cpu_time(m); });
    if (m->stopping) return 1;
  } else if (waited) {
    if (pc_cpu_host_stop_due(m)) {
      as_cpu(run, [m] { pc_cpu_time(m); });
      if (m->stopping) return 1;
    } else if (m->cfg.skip_wait_rounds) {
      skip_wait_rounds(run, reader);
    }
  }
  if ((e->x86.R_FLG & PC_FLAG_IF) && (m->irr & ~m->imr)) {
    as_cpu(run, [m] { pc_deliver(m); });
    if (m->stopping) return 1;
  }
  return 0;
}

x86emu_t* emulator(pc_machine* m, size_t level) {
  while (m->cpus.size() <= level) {
    x86emu_t* e = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    if (e == nullptr) return nullptr;
    x86emu_set_memio_handler(e, memio);
    x86emu_set_code_handler(e, code_check);
    x86emu_set_intr_handler(e, intr);
    m->cpus.push_back(e);
  }
  return static_cast<x86emu_t*>(m->cpus[level]);
}

}  // namespace

int pc_cpu_run(pc_machine* m, pc_regs* r, int frame_bytes) {
  if (m->stopping) return PC_ERR_STOPPED;
  size_t level = static_cast<size_t>(m->cpu_level);
  x86emu_t* e = emulator(m, level);
  if (e == nullptr) {
    pc_fault(m, "no memory for another processor level");
    return PC_ERR_FAULT;
  }
  cpu_run run;
  run.m = m;
  run.emu = e;
  run.main = frame_bytes == 0;
  run.budget = m->cfg.instruction_budget ? m->cfg.instruction_budget : kDefaultBudget;
  if (!run.main) {
    uint16_t ip = pc_peek16(m, r->ss, r->sp), cs = pc_peek16(m, r->ss, static_cast<uint16_t>(r->sp + 2));
    run.ret_lin = pc_linear(cs, ip);
    run.ret_ss = r->ss;
    run.ret_sp = static_cast<uint16_t>(r->sp + frame_bytes);
  }
  run.horizon = horizon_of(m);
  run.prev[0] = run.prev[1] = run.prev[2] = pc_linear(r->cs, r->ip);
  void* outer_private = e->_private;
  e->_private = &run;
  load(e, *r);
  bool was_in_cpu = m->in_cpu;
  m->in_cpu = true;
  m->cpu_level++;
  x86emu_run(e, 0);
  m->cpu_level--;
  m->in_cpu = was_in_cpu;
  *r = save(e);
  e->_private = outer_private;
  m->if_flag = (r->flags & PC_FLAG_IF) != 0;
  if (m->stopping) return PC_ERR_STOPPED;
  return run.status;
}

void pc_cpu_destroy(pc_machine* m) {
  for (void* e : m->cpus) x86emu_done(static_cast<x86emu_t*>(e));
  m->cpus.clear();
}

uint64_t pc_instructions(const pc_machine* m) { return m->cpu_instructions; }
