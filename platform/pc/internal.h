// State of one simulated PC, shared by the modules of platform/pc.  Nothing
// outside platform/pc includes this.
#ifndef QRV_PLATFORM_PC_INTERNAL_H
#define QRV_PLATFORM_PC_INTERNAL_H

#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pc/pc.h"

// Deeper nesting of calls and interrupts than this is a runaway chain (a
// vector that points at a handler that calls itself); a real machine would
// overflow its stack.
enum { PC_MAX_DEPTH = 200 };

struct pc_entry {
  pc_handler fn = nullptr;
  void* ctx = nullptr;
};

struct pc_key_pending {
  uint64_t cycle = 0;
  uint64_t seq = 0;
  int key = 0;
  bool down = false;
};

enum pc_job_kind { PC_JOB_NONE = 0, PC_JOB_EXEC, PC_JOB_CALL, PC_JOB_INT };

struct pc_job {
  int kind = PC_JOB_NONE;
  bool running = false;   // taken by the machine, not finished
  bool done = false;
  // exec
  pc_program_main main = nullptr;     // a C++ program, or
  std::vector<uint8_t> image;         // a .COM image run by the CPU
  std::string name;
  std::string tail;
  // call
  void (*call)(pc_machine*, pc_regs*, void*) = nullptr;
  void* call_ctx = nullptr;
  // int
  uint8_t vec = 0;
  pc_regs regs;
  int status = PC_OK;
};

struct pc_machine {
  std::vector<uint8_t> mem;
  pc_config cfg;
  std::unordered_map<uint32_t, pc_entry> entries;
  std::vector<uint8_t> entry_map;       // 1 at every linear address with an entry

  // Real code (cpu.cpp).
  std::vector<void*> cpus;              // one emulator per nesting level
  int cpu_level = 0;
  bool in_cpu = false;                  // inside an instruction of real code
  uint64_t cpu_instructions = 0;
  std::set<uint16_t> real_psps;         // programs loaded from images
  std::map<std::string, std::vector<uint8_t>> images;  // pc_use_image

  // Processor.
  bool if_flag = true;
  pc_regs* cur_regs = nullptr;          // registers of the code running now
  pc_regs fg_regs;                      // the idle foreground (DOS shell)
  std::vector<uint32_t> frames;         // flags word address of each active interrupt frame (0: far call)
  int depth = 0;

  // Time.
  uint64_t cycles = 0;
  uint64_t next_tick_cycle = PC_CYCLES_PER_TICK;
  uint32_t ticks = 0;
  uint64_t key_seq = 0;
  std::vector<pc_key_pending> keys;     // sorted by (cycle, seq)
  int idle_mode = PC_IDLE_APP;
  uint32_t service_ticks[256] = {};

  // 8259.
  uint8_t irr = 0, isr = 0, imr = 0;
  bool read_isr = false;

  // Keyboard controller.
  std::deque<uint8_t> kbd_queue;
  uint8_t port60 = 0;
  bool kbd_full = false;

  // Timer channel 2 and speaker.
  uint16_t ch2_divisor = 0;
  uint8_t ch2_low = 0;
  bool ch2_expect_high = false;
  uint8_t ch2_access = 3;               // 1 low only, 2 high only, 3 low then high
  uint8_t port61 = 0;
  std::vector<pc_tone> tones;
  bool tracing = false;
  std::vector<pc_port_access> port_log;

  std::vector<std::string> faults;
  std::string console;

  // DOS.
  uint16_t shell_psp = 0;
  uint16_t cur_psp = 0;
  uint16_t dta_seg = 0, dta_off = 0;
  int year = 1989, month = 6, day = 1;
  char cur_drive = 'C';
  std::map<char, std::string> drives;
  bool not_ready[26] = {};
  uint16_t running_psp = 0;             // foreground program's PSP while it runs
  int indos_after_job = 0;              // InDOS to put back when the running job ends
  pc_exec_result last;
  bool fg_ended = false;                // the foreground program ended (exit/TSR)

  // Jobs and the baton.
  pc_job job;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool machine_turn = false;
  bool stopping = false;
  uint64_t stopped_spins = 0;
  uint64_t deadline = 0;
  uint32_t deadline_tick = 0;
  bool stop_on_job_done = false;
  bool (*until)(pc_machine*, void*) = nullptr;
  void* until_ctx = nullptr;
  bool until_hit = false;
  uint64_t next_poll = 0;
};

// machine.cpp
bool pc_on_machine(const pc_machine* m);
void pc_fault(pc_machine* m, const std::string& what);
void pc_raise_irq(pc_machine* m, int irq);
void pc_deliver(pc_machine* m);
// dispatch kinds
enum { PC_CALL_INT = 0, PC_CALL_CHAIN = 1, PC_CALL_FAR = 2 };
int pc_dispatch(pc_machine* m, uint16_t seg, uint16_t off, pc_regs* r, int kind, int vec);
void pc_spin_ticks(pc_machine* m, uint32_t ticks);
void pc_clear_entries(pc_machine* m, uint32_t from_lin, uint32_t to_lin);
// Time for the CPU: the events up to now happen, the host may take the baton.
void pc_cpu_time(pc_machine* m);
// Would a wait of real code now give the host the baton?
bool pc_cpu_host_stop_due(pc_machine* m);

// cpu.cpp: run real code from r->cs:r->ip until the frame of frame_bytes (4
// far call, 6 interrupt) on r->ss:r->sp is popped, or (0) until the foreground
// program ends; *r gets the registers it left.  PC_OK, PC_ERR_FAULT,
// PC_ERR_STOPPED.
int pc_cpu_run(pc_machine* m, pc_regs* r, int frame_bytes);
void pc_cpu_destroy(pc_machine* m);

// dos.cpp: is linear address lin in a block of a program loaded from an image
// (the block's bounds in *lo, *hi)?
bool pc_real_code_block(pc_machine* m, uint32_t lin, uint32_t* lo, uint32_t* hi);
bool pc_real_code(pc_machine* m, uint16_t seg, uint16_t off);

// bios.cpp
void pc_bios_install(pc_machine* m);
void pc_video_set_mode(pc_machine* m, int mode, bool clear);
void pc_tty_write(pc_machine* m, uint8_t ch);

// dos.cpp
void pc_dos_install(pc_machine* m);
void pc_dos_run_job(pc_machine* m);

// hostfs.cpp
int pc_host_attributes(const std::string& host_path, uint16_t* attrs);
int pc_host_set_attributes(const std::string& host_path, uint16_t attrs);

// Little-endian helpers over the machine's memory at a linear address.
inline uint16_t pc_lin16(const pc_machine* m, uint32_t lin) {
  return static_cast<uint16_t>(m->mem[lin & 0xFFFFF] | (m->mem[(lin + 1) & 0xFFFFF] << 8));
}
inline void pc_lin_put16(pc_machine* m, uint32_t lin, uint16_t v) {
  m->mem[lin & 0xFFFFF] = static_cast<uint8_t>(v & 0xFF);
  m->mem[(lin + 1) & 0xFFFFF] = static_cast<uint8_t>(v >> 8);
}



// hostfs.cpp: host-side helpers for scripts
int pc_host_make_temp_dir(std::string* path);
void pc_host_remove_tree(const std::string& path);
int pc_host_write_file(const std::string& path, const std::string& content);
int pc_host_delete_file(const std::string& path);
#endif
