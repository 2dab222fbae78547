// The simulated PC on which the resident alarm programs run.
//
// Everything a program can see is bytes at real addresses of a 1 MiB memory:
// the interrupt vector table, the BIOS data area, PSPs, memory control blocks,
// text video memory, and the programs' own tags, slots and records.  A program
// is C++ code loaded at a segment: its PSP is at segment P, its own segment
// (code and data together, offsets from 0) is P + 10h, as for a small .EXE
// program.  A handler is a C++ function
// registered as an entry point at seg:off; a vector slot or far pointer that
// holds seg:off reaches that function when something far-calls or interrupts
// through it, whoever wrote the pointer.  The BIOS and DOS are such entry
// points too (segments F000h and 0070h), so chains of handlers are followed
// through memory exactly as on the real machine.
//
// A program may also be real 8086 code loaded from a .COM image
// (pc_exec_image): a processor runs it, and it meets the C++ code at the
// entry points.  Real code that interrupts, calls or jumps to an entry point
// runs its C++ handler; C++ code that interrupts or calls through a pointer
// into real code runs the processor until that code returns.  Details, and
// how time passes for real code, in platform/pc/cpu.cpp.
//
// Time is simulated: the clock counts input cycles of the 8253 timer
// (1,193,182 a second); a timer tick (IRQ 0, vector 08h) falls every 65536
// cycles.  Time passes only when code spins (pc_spin), when a DOS or BIOS
// service takes time, while real code executes instructions, or while the
// machine idles between programs.  Every run
// with the same inputs is identical to the cycle.
//
// Threads.  Machine code (programs, handlers, the BIOS and DOS) runs on the
// machine's own thread; the host (tests, pcsim) drives it with pc_exec,
// pc_advance, pc_run_call and friends, which hand the machine the baton and
// wait until it stops again.  Only one side runs at a time, so nothing races
// and a host may stop the machine anywhere, even in the middle of a pop-up,
// look at memory, press keys, change files and continue.
//   - Functions marked [machine] may be called only from code the machine runs
//     (a program's main, a handler, a function given to pc_run_call).
//   - Functions marked [host] may be called only while the machine is stopped
//     (before the first run, or after pc_exec/pc_advance/... returned).
//   - Memory access (pc_peek*, pc_poke*, pc_mem) may be used from both sides.
//
// Status numbers: 0 success, negative failure (see pc_status).
#ifndef QRV_PLATFORM_PC_PC_H
#define QRV_PLATFORM_PC_PC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Fixed addresses and numbers
// ---------------------------------------------------------------------------

enum : uint32_t {
  PC_MEMORY_BYTES = 0x100000,         // 1 MiB; linear addresses wrap at 20 bits
  PC_CYCLES_PER_SECOND = 1193182,     // timer input clock
  PC_CYCLES_PER_TICK = 65536,         // one timer tick, about 54.9 ms
  PC_TICKS_PER_DAY = 0x1800B0,        // BIOS tick count wraps here at midnight
};

// BIOS data area (segment 0040h), offsets within it.
enum : uint16_t {
  PC_BDA_SEGMENT = 0x0040,
  PC_BDA_EQUIPMENT = 0x0010,    // word: bits 4-5 initial video (10b colour 80x25, 11b mono)
  PC_BDA_SHIFT_FLAGS = 0x0017,  // byte: bit0 RShift, bit1 LShift, bit2 Ctrl, bit3 Alt
  PC_BDA_SHIFT_FLAGS2 = 0x0018, // byte: bit0 LCtrl, bit1 LAlt held
  PC_BDA_KBD_HEAD = 0x001A,     // word: keyboard buffer head (empty: head == tail)
  PC_BDA_KBD_TAIL = 0x001C,
  PC_BDA_VIDEO_MODE = 0x0049,   // byte: current video mode
  PC_BDA_VIDEO_COLUMNS = 0x004A,// word: characters per row (40 or 80)
  PC_BDA_VIDEO_PAGE_BYTES = 0x004C, // word: bytes of one page
  PC_BDA_CURSOR = 0x0050,       // 8 words: cursor (low column, high row) per page
  PC_BDA_VIDEO_PAGE = 0x0062,   // byte: active page (always 0 here)
  PC_BDA_CRTC_PORT = 0x0063,    // word: 3B4h mono, 3D4h colour
  PC_BDA_TICKS = 0x006C,        // dword: ticks since midnight
  PC_BDA_MIDNIGHT = 0x0070,     // byte: set to 1 when the tick count wraps
};

// Where the built-in BIOS and DOS live.
enum : uint16_t {
  PC_BIOS_SEGMENT = 0xF000,     // BIOS entry points (default handlers)
  PC_DOS_SEGMENT = 0x0070,      // DOS entry points (int 20h, 21h, 24h, 28h ...)
  PC_DOS_DATA_SEGMENT = 0x0060, // DOS variables
  PC_DOS_INDOS_OFFSET = 0x0010, // InDOS byte at 0060:0010 (int 21h AH=34h answers it)
  PC_DOS_CRITERR_OFFSET = 0x000F, // critical-error flag, the byte in front of InDOS
  PC_FIRST_MCB_SEGMENT = 0x0A00,  // first memory control block; programs load above
  PC_TOP_SEGMENT = 0xA000,        // end of conventional memory (640 KiB)
  PC_COLOUR_TEXT_SEGMENT = 0xB800,
  PC_MONO_TEXT_SEGMENT = 0xB000,
};

// PSP layout (offsets in the PSP segment).
//   00h  2  CD 20 (int 20h)
//   02h  2  segment just past the program's memory
//   0Ah  4  terminate address (offset, segment)
//   16h  2  parent PSP segment
//   18h 20  job file table: one byte per handle, FFh closed (0-4 open at start)
//   2Ch  2  environment segment (0: none)
//   32h  2  number of handles (20)
//   34h  4  far pointer to the job file table (PSP:0018h)
//   80h  1  length of the command tail (0-126)
//   81h  .. command tail characters, ended by 0Dh (not counted); also the default DTA
enum : uint16_t {
  PC_PSP_TOP_SEGMENT = 0x02,
  PC_PSP_PARENT = 0x16,
  PC_PSP_JFT = 0x18,
  PC_PSP_JFT_HANDLES = 20,
  PC_PSP_ENVIRONMENT = 0x2C,
  PC_PSP_TAIL_LENGTH = 0x80,
  PC_PSP_TAIL = 0x81,
  PC_PSP_TAIL_MAX = 126,
  PC_PSP_PARAGRAPHS = 0x10,     // a program's own segment is PSP + 10h
};

// Memory control block, one paragraph in front of every block of memory:
//   0  1  'M' (more blocks follow) or 'Z' (last)
//   1  2  owner PSP segment (0: free)
//   3  2  size of the block in paragraphs, the MCB not counted
//   8  8  owner's name (programs run with pc_exec), NUL-filled
enum : uint16_t {
  PC_MCB_KIND = 0,
  PC_MCB_OWNER = 1,
  PC_MCB_PARAGRAPHS = 3,
  PC_MCB_NAME = 8,
};

// Flags register bits.
enum : uint16_t {
  PC_FLAG_CF = 0x0001,
  PC_FLAG_ZF = 0x0040,
  PC_FLAG_TF = 0x0100,
  PC_FLAG_IF = 0x0200,
  PC_FLAG_DF = 0x0400,
};

// Ports.
enum : uint16_t {
  PC_PORT_PIC_COMMAND = 0x20,  // 20h written: non-specific end of interrupt; 60h+n specific;
                               // 0Ah/0Bh select IRR/ISR for the next read
  PC_PORT_PIC_MASK = 0x21,     // interrupt mask register
  PC_PORT_TIMER0 = 0x40,       // accepted and logged; the tick rate stays fixed
  PC_PORT_TIMER2 = 0x42,       // channel 2 count (speaker tone)
  PC_PORT_TIMER_CONTROL = 0x43,
  PC_PORT_KBD_DATA = 0x60,     // scan code of the last key event
  PC_PORT_SPEAKER = 0x61,      // bit 0 timer 2 gate, bit 1 speaker data
  PC_PORT_KBD_STATUS = 0x64,
};

enum pc_status {
  PC_OK = 0,
  PC_ERR_ARGUMENT = -1,     // bad argument (name, segment, size ...)
  PC_ERR_NO_PROGRAM = -2,   // no program of that name is registered
  PC_ERR_NO_MEMORY = -3,    // not enough free memory to load a program
  PC_ERR_BUSY = -4,         // a foreground program is still running
  PC_ERR_TIMEOUT = -5,      // the run limit passed before the program ended
  PC_ERR_STOPPED = -6,      // the machine is shutting down: unwind at once
  PC_ERR_FAULT = -7,        // a call reached an address with no code (see pc_faults)
  PC_ERR_HOST = -8,         // a host file operation failed
  PC_ERR_WRONG_SIDE = -9,   // a [machine] function called by the host or the reverse
};

// ---------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------

// The register set handed to handlers, DOS and BIOS services.  Every field is
// a plain 16-bit value; use the helpers for the byte halves.
struct pc_regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0, sp = 0;
  uint16_t cs = 0, ip = 0, ds = 0, es = 0, ss = 0;
  uint16_t flags = 0;
};

inline uint8_t pc_hi(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
inline uint8_t pc_lo(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
inline void pc_set_hi(uint16_t* w, uint8_t v) { *w = static_cast<uint16_t>((*w & 0x00FF) | (v << 8)); }
inline void pc_set_lo(uint16_t* w, uint8_t v) { *w = static_cast<uint16_t>((*w & 0xFF00) | v); }
inline uint16_t pc_word(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }
inline uint32_t pc_linear(uint16_t seg, uint16_t off) {
  return ((static_cast<uint32_t>(seg) << 4) + off) & (PC_MEMORY_BYTES - 1);
}

// ---------------------------------------------------------------------------
// The machine
// ---------------------------------------------------------------------------

struct pc_machine;  // opaque; one per simulated PC

struct pc_config {
  uint8_t video_mode = 3;          // mode at power-on (3: 80x25 colour; 7: monochrome)
  uint32_t start_ticks = 0;        // BIOS tick count at power-on (time of day)
  uint16_t year = 1989, month = 6, day = 1;  // DOS date at power-on
  char current_drive = 'C';        // drive for paths without a letter
  // Cycles one pc_spin() lets pass when called without a count.
  uint32_t spin_cycles = 64;
  // Cycles each int 21h call spends inside DOS with InDOS raised and interrupts
  // enabled (so a tick can arrive while DOS runs); 0 makes DOS instantaneous.
  uint32_t dos_call_cycles = 0;
  // Real code (programs loaded from .COM images): timer cycles each
  // instruction lets pass (0: 4), and the most instructions one run of real
  // code may execute before it is stopped as runaway (0: 100,000,000).  A run
  // is a program's main, or one call or interrupt from C++ code into real code.
  uint32_t instruction_cycles = 4;
  uint64_t instruction_budget = 0;
  // Rounds of a wait loop that change nothing (see platform/pc/cpu.cpp) are
  // counted instead of executed; false executes every one, for checking
  // that this changes nothing.
  bool skip_wait_rounds = true;
};

// [host] Power on a machine: memory cleared, IVT pointing at the BIOS and DOS
// entry points, BIOS data area, video memory of the start mode, DOS with an
// empty memory chain.  Answers nullptr only when out of host memory.
pc_machine* pc_create(const pc_config* config = nullptr);
// [host] Stop the machine thread (code still running on it sees PC_ERR_STOPPED
// from pc_spin and must unwind) and free everything.
void pc_destroy(pc_machine* m);

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

uint8_t* pc_mem(pc_machine* m);  // PC_MEMORY_BYTES bytes
uint8_t pc_peek8(const pc_machine* m, uint16_t seg, uint16_t off);
uint16_t pc_peek16(const pc_machine* m, uint16_t seg, uint16_t off);   // little-endian
uint32_t pc_peek32(const pc_machine* m, uint16_t seg, uint16_t off);
void pc_poke8(pc_machine* m, uint16_t seg, uint16_t off, uint8_t v);
void pc_poke16(pc_machine* m, uint16_t seg, uint16_t off, uint16_t v);
void pc_poke32(pc_machine* m, uint16_t seg, uint16_t off, uint32_t v);
// Byte runs; offsets wrap within the segment as on the real processor.
void pc_read(const pc_machine* m, uint16_t seg, uint16_t off, void* dst, size_t n);
void pc_write(pc_machine* m, uint16_t seg, uint16_t off, const void* src, size_t n);
// A NUL-terminated string at seg:off, at most max bytes.
std::string pc_read_asciiz(const pc_machine* m, uint16_t seg, uint16_t off, size_t max = 128);

// Vector table helpers (plain reads/writes of 0000:vec*4).
void pc_get_vector(const pc_machine* m, uint8_t vec, uint16_t* seg, uint16_t* off);
void pc_set_vector(pc_machine* m, uint8_t vec, uint16_t seg, uint16_t off);

// ---------------------------------------------------------------------------
// Code: entry points, calls, interrupts
// ---------------------------------------------------------------------------

// A handler.  On entry:
//   r->cs:r->ip  the handler's own address (so r->cs is the program's segment);
//   r->ss:r->sp  the caller's stack with the return frame the machine pushed:
//                an interrupt (pc_int, a hardware IRQ, pc_chain) pushes FLAGS,
//                CS, IP (SP+4 = flags, SP+2 = CS, SP+0 = IP); pc_call_far pushes
//                CS, IP;
//   other fields the caller's registers (DOS/BIOS arguments in AX.. ES);
//   for an interrupt entry IF and TF are clear in r->flags and in the machine.
// On return the machine does what IRET (interrupt entry) or RETF (far call)
// would do: the caller gets the handler's AX, BX, CX, DX, SI, DI, BP, DS and ES
// as the handler left them in *r, its own CS, IP, SS and SP back, and
//   - after an interrupt entry: the FLAGS word of the frame (so the caller's
//     own flags, IF included, unless the handler changed that word with
//     pc_set_return_flags);
//   - after a far call: r->flags as the callee left them.
typedef void (*pc_handler)(pc_machine* m, pc_regs* r, void* ctx);

// [host or machine] Register fn as the code at seg:off (ctx is handed back on
// every call).  A later registration at the same address replaces it.  An
// entry point disappears when the memory block it lies in is given back to DOS
// (program exit, or the part not kept by int 21h AH=31h).
int pc_set_entry(pc_machine* m, uint16_t seg, uint16_t off, pc_handler fn, void* ctx);
void pc_clear_entry(pc_machine* m, uint16_t seg, uint16_t off);
bool pc_has_entry(const pc_machine* m, uint16_t seg, uint16_t off);

// [machine] INT vec: pushes FLAGS, CS, IP, clears IF, jumps through the vector
// table entry as it stands in memory now.  Answers 0, or PC_ERR_FAULT when the
// vector points at an address with no code (recorded in pc_faults; the call
// then acts as an IRET), or PC_ERR_STOPPED.
int pc_int(pc_machine* m, uint8_t vec, pc_regs* r);
// [machine] PUSHF + far call of seg:off (how a handler calls the previous
// handler it saved in its vector slot).  The callee returns with IRET, so after
// the call r->flags holds the flags the previous handler returned.
int pc_chain(pc_machine* m, uint16_t seg, uint16_t off, pc_regs* r);
// [machine] Plain far call of seg:off (RETF at the end), e.g. a check routine.
int pc_call_far(pc_machine* m, uint16_t seg, uint16_t off, pc_regs* r);
// [machine] Inside a handler entered as an interrupt: set the flags word of its
// own return frame, so the caller sees these CF/ZF/... after the IRET.  IF and
// TF keep the caller's values.  (The counting handlers of 13h, 2Ah and 5Ch
// call this with the flags the previous handler returned.)
void pc_set_return_flags(pc_machine* m, uint16_t flags);
// [machine] Push / pop one word at r->ss:r->sp, as PUSH and POP would.
void pc_push(pc_machine* m, pc_regs* r, uint16_t v);
uint16_t pc_pop(pc_machine* m, pc_regs* r);

// [machine] CLI / STI and the current state of IF.  STI (like every point at
// which interrupts become possible: pc_spin, port writes, returns from
// interrupts) delivers any interrupt that is requested and not held back.
void pc_cli(pc_machine* m);
void pc_sti(pc_machine* m);
bool pc_interrupts_enabled(const pc_machine* m);

// [machine] Let time pass inside running code: cycles of simulated time
// (0: the configured spin_cycles) go by, scheduled key events happen, and
// timer and keyboard interrupts are delivered if IF is set and the interrupt
// controller does not hold them back.  A busy wait on the tick count is
//     while (pc_peek16(m, 0x40, 0x6C) == last) if (pc_spin(m) != 0) return;
// Answers 0, or PC_ERR_STOPPED when the machine is being shut down: the
// caller must then return (unwind) without waiting further.
int pc_spin(pc_machine* m, uint32_t cycles = 0);

// [machine] Port I/O.  Writes to 20h/21h drive the interrupt controller, 42h/43h
// timer channel 2, 61h the speaker gate; 60h/64h read the keyboard.
void pc_out(pc_machine* m, uint16_t port, uint8_t value);
uint8_t pc_in(pc_machine* m, uint16_t port);

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

// A program's entry.  On entry CS = SS = the program's segment (PSP + 10h),
// IP = 0000h, SP = FFFEh, DS = ES = the PSP segment, interrupts enabled, the
// command tail at PSP:0080h, the DTA at PSP:0080h, handles 0-4 open, its whole
// 64 KiB segment zeroed (it writes its own bytes first).  The
// program ends with int 21h AH=4Ch (exit code AL) or AH=31h (stay resident
// keeping DX paragraphs counted from the PSP, at least 6) and must return from main right
// after that call; returning from main without either ends it with code 0.
typedef void (*pc_program_main)(pc_machine* m, pc_regs* r);

// [host] Register a program under a name (upper case, at most 8 characters;
// looked up case-insensitively).  Registration is process-wide and shared by
// every machine; registering a name again replaces it.  The alarm library
// supplies `void pc_register_alarm_programs()` registering BELLWICK, POSTWICK
// and its block filler; pcsim calls it when it is linked in.
int pc_register_program(const char* name, pc_program_main main);
pc_program_main pc_find_program(const char* name);
std::vector<std::string> pc_program_names();

enum pc_end_kind {
  PC_END_NONE = 0,      // still running (the run limit passed)
  PC_END_EXIT = 1,      // int 21h AH=4Ch, or main returned
  PC_END_RESIDENT = 2,  // int 21h AH=31h
};

struct pc_exec_result {
  int end = PC_END_NONE;           // pc_end_kind
  int exit_code = 0;               // AL of 4Ch / 31h
  uint16_t psp = 0;                // segment the program ran at
  uint16_t kept_paragraphs = 0;    // DX of 31h (0 otherwise)
  std::string output;              // what it printed through DOS (09h ...)
  uint32_t start_tick = 0, end_tick = 0;  // machine ticks (pc_ticks)
};

// [host] Load the program `name` with command tail `tail` (at most 126
// characters; a leading space is added as COMMAND.COM does when the tail is not
// empty and does not begin with one) and run it as the foreground program
// until it ends or max_ticks of simulated time pass (0: one simulated hour).
// Answers 0 with *out filled when it ended; PC_ERR_TIMEOUT when it is still
// running (pc_advance lets it go on; out->end is PC_END_NONE); PC_ERR_BUSY when
// another foreground program has not ended; PC_ERR_NO_PROGRAM, PC_ERR_NO_MEMORY,
// PC_ERR_ARGUMENT.
int pc_exec(pc_machine* m, const char* name, const char* tail, pc_exec_result* out,
            uint32_t max_ticks = 0);
// [host] Like pc_exec, for a .COM image (at most 65,280 bytes): it is loaded
// at PSP:0100h and run by the CPU (CS = DS = ES = SS = PSP, IP = 0100h, SP =
// FFFEh with a zero word there).  The BIOS and DOS it calls stay C++.  Also
// PC_ERR_FAULT when the program's code faulted (see pc_faults; it ended).
int pc_exec_image(pc_machine* m, const char* name, const std::vector<uint8_t>& image, const char* tail,
                  pc_exec_result* out, uint32_t max_ticks = 0);
// [host] From now on pc_exec of `name` on this machine runs this image
// instead of the registered C++ program (nullptr: the C++ program again).
int pc_use_image(pc_machine* m, const char* name, const std::vector<uint8_t>* image);
// [host] Read a .COM image from a host file.  PC_ERR_HOST when it cannot be
// read, PC_ERR_ARGUMENT when it is empty or too big.
int pc_read_image(const char* host_path, std::vector<uint8_t>* image);
// Instructions of real code executed since power-on.
uint64_t pc_instructions(const pc_machine* m);
// [host] Result of the last foreground program (also after a PC_ERR_TIMEOUT
// run ended later; end PC_END_NONE while it has not ended, or not yet started
// because an interrupted handler still holds the machine).
const pc_exec_result* pc_last_exec(const pc_machine* m);
// [host] True while a program, fragment or interrupt started by pc_exec,
// pc_run_call or pc_run_int has not finished (after a PC_ERR_TIMEOUT).
bool pc_foreground_busy(const pc_machine* m);
// [host] Run fn(m, ctx) on the machine as a foreground fragment (its own
// register set as for a program main, segment of the DOS shell) until it
// returns or max_ticks pass (0: one simulated hour): for tests that call a
// program's routines directly.  Answers 0, PC_ERR_TIMEOUT, PC_ERR_BUSY.
int pc_run_call(pc_machine* m, void (*fn)(pc_machine* m, pc_regs* r, void* ctx), void* ctx,
                uint32_t max_ticks = 0);
// [host] The foreground issues INT vec with *r (e.g. a BIOS disk call that
// runs for a while, or int 10h to set the video mode); *r receives the result.
int pc_run_int(pc_machine* m, uint8_t vec, pc_regs* r, uint32_t max_ticks = 0);

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

// What the machine does while no foreground program runs:
enum pc_idle_mode {
  PC_IDLE_APP = 0,     // a program busy outside DOS: InDOS 0, no int 28h
  PC_IDLE_PROMPT = 1,  // DOS waiting for console input: InDOS 1 and int 28h
                       // issued every PC_IDLE_PROMPT_CYCLES
  PC_IDLE_DOS = 2,     // busy inside DOS (disk work): InDOS 1, no int 28h
};
enum : uint32_t { PC_IDLE_PROMPT_CYCLES = 4096 };  // 16 times a tick
// [host] Default PC_IDLE_APP.  Sets InDOS to 0 (APP) or 1 (PROMPT, DOS); a
// program run with pc_exec, pc_run_call or pc_run_int runs with InDOS 0, and
// the value from before comes back after it (the new mode's value when the
// mode was set while it ran).
void pc_set_idle_mode(pc_machine* m, int mode);
int pc_idle_mode(const pc_machine* m);

// [host] Let n timer ticks of simulated time pass, whatever runs (the idle
// foreground, a program, a check in the middle of a pop-up).  Stops at the
// first point after the n-th tick's interrupt was delivered (or held back).
// Answers 0, or PC_ERR_STOPPED.
int pc_advance(pc_machine* m, uint32_t ticks);
// [host] Like pc_advance, but stops as soon as until(m, ctx) answers true
// (tested 16 times a tick) or max_ticks passed.  Answers 1 when the condition
// came true, 0 when the ticks ran out.
int pc_advance_until(pc_machine* m, bool (*until)(pc_machine* m, void* ctx), void* ctx,
                     uint32_t max_ticks);

uint64_t pc_cycles(const pc_machine* m);  // simulated cycles since power-on
uint32_t pc_ticks(const pc_machine* m);   // timer ticks since power-on (machine ticks)
// [host] Time of day: sets the BIOS tick count to the tick of h:m:s
// (seconds * 1800B0h / 86400) and clears the midnight flag.
void pc_set_time(pc_machine* m, int hour, int minute, int second);
// Answers PC_ERR_ARGUMENT (date unchanged) for a day that does not exist.
int pc_set_date(pc_machine* m, int year, int month, int day);
uint32_t pc_bios_ticks(const pc_machine* m);  // the dword at 0040:006C

// ---------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------

enum pc_key {
  PC_KEY_RSHIFT = 0,
  PC_KEY_LSHIFT = 1,
  PC_KEY_CTRL = 2,
  PC_KEY_ALT = 3,
};
// [host] A key goes down or up at machine tick `tick` (pc_ticks; a tick in the
// past or now means at once).  The key's scan code reaches port 60h and raises
// IRQ 1; the BIOS keyboard handler (vector 09h, through whatever hooks it)
// updates the shift flags at 0040:0017.  Events of one tick happen in the
// order given.
void pc_key_event(pc_machine* m, uint32_t tick, int key, bool down);
uint8_t pc_shift_flags(const pc_machine* m);  // the byte at 0040:0017

// ---------------------------------------------------------------------------
// Video
// ---------------------------------------------------------------------------

// Text modes 0, 1 (40x25), 2, 3 (80x25 colour, B800h) and 7 (80x25 mono,
// B000h); any other mode number is a graphics mode (no text screen).  The
// hardware shows a 40-column mode with rows 80 bytes apart.
bool pc_is_text_mode(int mode);
// [host] Set the mode as int 10h AH=00h does (screen cleared, cursor home).
void pc_set_video_mode(pc_machine* m, int mode);
int pc_video_mode(const pc_machine* m);
// Rows, columns and segment of what the hardware shows now (graphics: 0 rows).
struct pc_screen_shape {
  int rows = 0, columns = 0;
  uint16_t segment = 0;
  uint16_t row_bytes = 0;
};
pc_screen_shape pc_screen(const pc_machine* m);
// The character/attribute word of row, column as the hardware shows it.
uint16_t pc_screen_cell(const pc_machine* m, int row, int column);
// One code-page-437 byte as UTF-8 (control codes as their glyphs: 02h is a
// smiling face, 0Dh a note ...).
const char* pc_cp437_utf8(uint8_t ch);
uint16_t pc_cp437_unicode(uint8_t ch);
// The whole text screen as UTF-8 lines (trailing blanks kept; 00h shows as a
// space).  A graphics mode gives one line "(graphics mode NN)".
std::string pc_screen_text(const pc_machine* m);

// ---------------------------------------------------------------------------
// Speaker, ports, faults
// ---------------------------------------------------------------------------

// One tone: the speaker was on (port 61h bits 0 and 1 set) with timer channel
// 2 counting `divisor` (frequency 1,193,182 / divisor Hz) from start to end.
struct pc_tone {
  uint16_t divisor = 0;
  uint32_t start_tick = 0, end_tick = 0;       // machine ticks (pc_ticks)
  uint64_t start_cycle = 0, end_cycle = 0;
  bool sounding = false;                       // true while still on (end not yet known)
};
const std::vector<pc_tone>& pc_speaker_log(const pc_machine* m);
void pc_clear_speaker_log(pc_machine* m);

struct pc_port_access {
  uint64_t cycle = 0;
  uint16_t port = 0;
  uint8_t value = 0;
  bool write = false;
};
// [host] Record every port access from now on (off by default).
void pc_trace_ports(pc_machine* m, bool on);
const std::vector<pc_port_access>& pc_port_log(const pc_machine* m);
void pc_clear_port_log(pc_machine* m);

// Interrupt controller state, for tests.
uint8_t pc_pic_in_service(const pc_machine* m);  // ISR bits
uint8_t pc_pic_requests(const pc_machine* m);    // IRR bits

// Every call that reached an address with no code, and other machine faults,
// as one line each ("0123 call to 1234:0005: no code (vector 1Ch)").
const std::vector<std::string>& pc_faults(const pc_machine* m);

// Console output of DOS (what programs printed), all of it since power-on.
const std::string& pc_console(const pc_machine* m);

// ---------------------------------------------------------------------------
// DOS
// ---------------------------------------------------------------------------
//
// int 21h functions: 02h print DL, 09h print "$" text (both to handle 1 and
// the screen), 40h write CX bytes to handle 1 or 2 (others: AX=6), 1Ah set
// DTA, 25h set vector, 2Ah get date (AL day of the week, 0 Sunday), 2Ch get time (CH hour, CL minute, DH
// second, DL hundredths), 2Fh get DTA, 30h version (3.30), 31h stay resident,
// 34h InDOS address (ES:BX), 35h get vector (ES:BX), 3Eh close handle, 43h file
// attributes (AL=00h read into CX; AL=01h set from CX), 4Ch exit, 50h set PSP,
// 51h/62h get PSP (BX).  Others answer CF set, AX=1.  Errors: CF set and AX =
// 2 file not found, 3 path not found, 5 access denied, 6 bad handle, 83 fail
// after a critical error.  While a function runs InDOS is raised by one.
// DOS issues int 28h while it waits for console input (PC_IDLE_PROMPT).
//
// Files live on the host through a drive map: a drive letter names a host
// directory, DOS names are matched case-insensitively against the host names,
// "\" and "/" separate components, "." and ".." stay inside the drive.

// [host] Map drive letter (A-Z) to a host directory (nullptr unmaps).
int pc_map_drive(pc_machine* m, char drive, const char* host_dir);
// [host] A drive that is "not ready": every file function on it raises the
// critical-error interrupt 24h (AH = 00h, DI = 0002h drive not ready, AL =
// drive number) and acts on the answer: 0 ignore (the function then succeeds
// with CX = 0), 1 retry (up to 3 times, then fail), 2 abort and 3 fail (CF set,
// AX = 83).
int pc_set_drive_not_ready(pc_machine* m, char drive, bool not_ready);
// [host] The host path a DOS path names (existing components matched
// case-insensitively, a missing last component kept as written).  Answers
// 0, 2 (file not found: no such drive map), 3 (path not found).
int pc_dos_to_host(const pc_machine* m, const char* dos_path, std::string* host_path);

// [host] The InDOS byte, for tests that want DOS busy at a chosen moment.
void pc_set_indos(pc_machine* m, uint8_t value);
uint8_t pc_indos(const pc_machine* m);

// [host] How long BIOS services take: int vec, when it reaches the BIOS's own
// handler, runs for `ticks` timer ticks with interrupts enabled (default 0 for
// all).  Used to keep a counted service (13h, 17h, 2Ah, 5Ch ...) in progress.
void pc_set_service_ticks(pc_machine* m, uint8_t vec, uint32_t ticks);

// Resident programs found through the vector table: see pc_residents in
// platform/pc/residents.h (tags, slots, identification records and BELLWICK's
// alarm block, read from memory as another program would).

#endif
