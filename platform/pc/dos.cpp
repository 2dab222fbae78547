// The DOS of the simulated PC: memory control blocks, PSPs, the program
// loader, and the int 21h functions the resident programs use.
//
// DOS variables (segment 0060h):
//   000Fh  1  critical-error flag (1 while int 24h runs)
//   0010h  1  InDOS: raised by one while an int 21h function runs, 1 while
//             DOS waits at the prompt or works (PC_IDLE_PROMPT, PC_IDLE_DOS)
// DOS entry points (segment 0070h): 0000h int 20h, 0004h int 21h, 0008h int
// 24h (answers "fail"), 000Ch int 28h (returns), 0010h int 23h, 0014h int 2Fh.
// Memory: the chain of MCBs from 0A00h to 9FFFh; the first block (0A01h,
// 3Fh paragraphs) is the shell, whose PSP is the parent of every program.
#include <cctype>
#include <cstdio>

#include "platform/pc/internal.h"

namespace {

// Jobs and interrupts are the two ways in. pc_dos_run_job lowers InDOS, lends the machine a local
// register set, runs the program, call or interrupt, then puts both back. Interrupts arrive
// through the entries that pc_dos_install registers, and dos_int21 wraps dos_function with the
// InDOS count. The block chain lives in simulated memory and is walked afresh for each operation,
// while the current PSP, DTA and foreground program are fields of pc_machine. run_exec claims a
// block and end_program gives it back, so pc_dos_install must have built the chain before a job
// runs.
constexpr uint16_t kShellParagraphs = 0x3F;
constexpr uint16_t kProgramParagraphs = 0x1010;  // PSP and a 64 KiB segment

uint16_t indos_byte(const pc_machine* m) { return pc_peek8(m, PC_DOS_DATA_SEGMENT, PC_DOS_INDOS_OFFSET); }
// Only the low byte is stored, so a count of 256 would read back as 0.
void set_indos_byte(pc_machine* m, int v) {
  pc_poke8(m, PC_DOS_DATA_SEGMENT, PC_DOS_INDOS_OFFSET, static_cast<uint8_t>(v & 0xFF));
}

// The error code goes to AX, but carry goes through pc_set_return_flags, because a handler's
// caller sees the flags handed back on return; r->flags itself is left as it was.
void fail(pc_machine* m, pc_regs* r, uint16_t code) {
  r->ax = code;
  pc_set_return_flags(m, static_cast<uint16_t>(r->flags | PC_FLAG_CF));
}
void ok(pc_machine* m, pc_regs* r) { pc_set_return_flags(m, static_cast<uint16_t>(r->flags & ~PC_FLAG_CF)); }

// ---- memory control blocks

struct mcb {
  uint16_t seg;  // of the MCB itself
  uint8_t kind;
  uint16_t owner;
  uint16_t paragraphs;
};

// Fills *out even when it answers false. A block is valid when its kind is 'M' (more follow) or
// 'Z' (last) and its end, seg + 1 + paragraphs, does not pass PC_TOP_SEGMENT; the sum is made in
// 32 bits so that it cannot wrap.
bool read_mcb(const pc_machine* m, uint16_t seg, mcb* out) {
  out->seg = seg;
  out->kind = pc_peek8(m, seg, PC_MCB_KIND);
  out->owner = pc_peek16(m, seg, PC_MCB_OWNER);
  out->paragraphs = pc_peek16(m, seg, PC_MCB_PARAGRAPHS);
  return (out->kind == 'M' || out->kind == 'Z') && static_cast<uint32_t>(seg) + 1 + out->paragraphs <= PC_TOP_SEGMENT;
}

void write_mcb(pc_machine* m, uint16_t seg, uint8_t kind, uint16_t owner, uint16_t paragraphs) {
  pc_poke8(m, seg, PC_MCB_KIND, kind);
  pc_poke16(m, seg, PC_MCB_OWNER, owner);
  pc_poke16(m, seg, PC_MCB_PARAGRAPHS, paragraphs);
}

// Names shorter than eight characters are padded with zeros and longer ones are cut, so an empty
// name wipes the field.
void set_mcb_name(pc_machine* m, uint16_t seg, const std::string& name) {
  for (int i = 0; i < 8; ++i)
    pc_poke8(m, seg, static_cast<uint16_t>(PC_MCB_NAME + i), i < static_cast<int>(name.size()) ? static_cast<uint8_t>(name[i]) : 0);
}

// Returns a snapshot: later writes to memory do not change it. On a broken header it records a
// fault and returns the valid blocks found before it.
std::vector<mcb> chain(pc_machine* m) {
  std::vector<mcb> out;
  uint16_t seg = PC_FIRST_MCB_SEGMENT;
  // The guard bounds the walk, since a chain of tiny or empty blocks could otherwise run to tens
  // of thousands of steps.
  for (int guard = 0; guard < 4096; ++guard) {
    mcb b;
    if (!read_mcb(m, seg, &b)) {
      pc_fault(m, "memory control block chain broken");
      break;
    }
    out.push_back(b);
    if (b.kind == 'Z') break;
    seg = static_cast<uint16_t>(seg + 1 + b.paragraphs);
  }
  return out;
}

// Joins neighbouring free blocks.
void merge_free(pc_machine* m) {
  std::vector<mcb> c = chain(m);
  for (size_t i = 0; i + 1 < c.size();) {
    if (c[i].owner == 0 && c[i + 1].owner == 0) {
      // The second block's own MCB paragraph becomes usable memory too: free blocks of 10h and 20h
      // paragraphs make one of 31h.
      c[i].paragraphs = static_cast<uint16_t>(c[i].paragraphs + 1 + c[i + 1].paragraphs);
      // Taking the successor's kind moves the 'Z' mark down when the last block is swallowed;
      // without it the walk would run past the end of the chain.
      c[i].kind = c[i + 1].kind;
      write_mcb(m, c[i].seg, c[i].kind, 0, c[i].paragraphs);
      // The index stays where it is after a join, so a run of three or more free blocks folds into
      // one.
      c.erase(c.begin() + static_cast<long>(i) + 1);
    } else {
      ++i;
    }
  }
}

// Gives back every block `owner` holds, except the first `keep` paragraphs of
// the block that starts at the PSP (keep 0: all of it).
void release(pc_machine* m, uint16_t owner, uint16_t keep) {
  std::vector<mcb> c = chain(m);
  for (const mcb& b : c) {
    if (b.owner != owner) continue;
    uint16_t data = static_cast<uint16_t>(b.seg + 1);
    if (data == owner && keep > 0) {
      if (keep >= b.paragraphs) continue;
      // One paragraph of the part given back becomes its MCB. With keep 10h in a block of 100h,
      // rest is EFh, and 10h + 1 + EFh is 100h again. When keep is one less than the block, rest
      // is 0, which is still a valid block.
      uint16_t rest = static_cast<uint16_t>(b.paragraphs - keep - 1);
      // The kept part is 'M' because a block now follows it; the new free block inherits the old
      // kind, which may be 'Z'.
      write_mcb(m, b.seg, 'M', owner, keep);
      write_mcb(m, static_cast<uint16_t>(data + keep), b.kind, 0, rest);
      pc_clear_entries(m, pc_linear(static_cast<uint16_t>(data + keep), 0),
                       static_cast<uint32_t>(data + b.paragraphs) * 16);
    } else {
      // Only a PSP block that is freed whole leaves real_psps. A resident program loaded from an
      // image stays listed, so pc_real_code still recognises its code.
      if (data == owner) m->real_psps.erase(owner);
      write_mcb(m, b.seg, b.kind, 0, b.paragraphs);
      set_mcb_name(m, b.seg, "");
      pc_clear_entries(m, pc_linear(data, 0), static_cast<uint32_t>(data + b.paragraphs) * 16);
    }
  }
  merge_free(m);
}

// ---- the terminal side of DOS

// Writes one character to a standard handle (1 or 2) of the current PSP:
// nothing when the program closed it.
void dos_output(pc_machine* m, uint8_t ch, uint16_t handle = 1) {
  // The handle is looked up in the current PSP and not in the running program's, so function 50h
  // changes whose handle table decides.
  uint16_t psp = m->cur_psp;
  if (pc_peek8(m, psp, static_cast<uint16_t>(PC_PSP_JFT + handle)) == 0xFF) return;
  m->console += static_cast<char>(ch);
  // The console collects everything, while the program's own output is collected only between its
  // start and its end in an exec job.
  if (m->job.kind == PC_JOB_EXEC && m->job.running && m->running_psp != 0) m->last.output += static_cast<char>(ch);
  pc_tty_write(m, ch);
}

// Ends the foreground program in the machine's state but does not unwind its code: control returns
// to the caller, and fg_ended tells run_exec that the ending is already done.
void end_program(pc_machine* m, int kind, uint8_t code, uint16_t keep) {
  uint16_t psp = m->cur_psp;
  // Function 50h may have made another PSP current. Ending then would release the wrong owner's
  // memory, so it is refused with a fault.
  if (psp != m->running_psp || psp == 0) {
    pc_fault(m, "end of a program that is not the foreground program");
    return;
  }
  // A resident program keeps at least 6 paragraphs: a request for 2 is raised to 6, and
  // kept_paragraphs reports the raised figure.
  if (kind == PC_END_RESIDENT && keep < 6) keep = 6;
  release(m, psp, kind == PC_END_RESIDENT ? keep : 0);
  m->last.end = kind;
  m->last.exit_code = code;
  m->last.kept_paragraphs = kind == PC_END_RESIDENT ? keep : 0;
  m->last.end_tick = m->ticks;
  m->fg_ended = true;
  m->running_psp = 0;
  // The shell becomes current again, with its DTA at offset 80h of its PSP, so nothing later
  // writes through the ended program's segment.
  m->cur_psp = m->shell_psp;
  m->dta_seg = m->shell_psp;
  m->dta_off = 0x80;
}

// ---- dates

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int month_days(int y, int mo) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mo == 2 && leap(y) ? 29 : d[(mo - 1) % 12];
}

// 0 Sunday .. 6 Saturday, as function 2Ah answers in AL.
int weekday(int y, int mo, int d) {
  int days = 0;  // since 1 January 1980, a Tuesday
  for (int yy = 1980; yy < y; ++yy) days += leap(yy) ? 366 : 365;
  for (int mm = 1; mm < mo; ++mm) days += month_days(y, mm);
  days += d - 1;
  // The 2 stands for the Tuesday that day 0 fell on. For 1 June 1989, days is 3288 + 151 + 0 =
  // 3439, and 3441 % 7 is 4, a Thursday.
  return ((days + 2) % 7 + 7) % 7;
}

// The date moves only when a date or time function asks. The flag is cleared as it is used, so one
// midnight is counted once, and one call advances the date by one day at most.
void midnight_check(pc_machine* m) {
  if (pc_peek8(m, PC_BDA_SEGMENT, PC_BDA_MIDNIGHT) == 0) return;
  pc_poke8(m, PC_BDA_SEGMENT, PC_BDA_MIDNIGHT, 0);
  if (++m->day > month_days(m->year, m->month)) {
    m->day = 1;
    if (++m->month > 12) {
      m->month = 1;
      m->year++;
    }
  }
}

// ---- file functions

// Runs the critical-error interrupt for a drive that is not ready; answers
// true when the caller is to act as if the function succeeded (ignore).
bool critical_error(pc_machine* m, pc_regs* r, int drive, uint16_t* err) {
  // The handler is asked at most four times: a fourth "retry" (1) counts as "fail", so a handler
  // that keeps retrying cannot hang the machine.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The handler gets a copy, so of its registers only the answer in AL has an effect here.
    pc_regs c = *r;
    c.ax = static_cast<uint16_t>(drive);  // AH = 00h: read, DOS area
    c.di = 0x0002;                        // drive not ready
    int indos = indos_byte(m);
    // InDOS drops by the one that the running function added, and the critical-error flag takes
    // its place while int 24h runs. The saved value is put back afterwards, whatever the handler
    // did to the byte.
    set_indos_byte(m, indos > 0 ? indos - 1 : 0);
    pc_poke8(m, PC_DOS_DATA_SEGMENT, PC_DOS_CRITERR_OFFSET, 1);
    pc_int(m, 0x24, &c);
    pc_poke8(m, PC_DOS_DATA_SEGMENT, PC_DOS_CRITERR_OFFSET, 0);
    set_indos_byte(m, indos);
    uint8_t answer = pc_lo(c.ax);
    if (answer == 0) return true;
    if (answer == 1 && attempt < 3) continue;
    if (answer == 2) pc_fault(m, "abort answered to a critical error; taken as fail");
    break;
  }
  *err = 83;
  return false;
}

void dos_attributes(pc_machine* m, pc_regs* r) {
  std::string path = pc_read_asciiz(m, r->ds, r->dx, 128);
  int drive = m->cur_drive - 'A';
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
  uint8_t al = pc_lo(r->ax);
  if (al > 1) return fail(m, r, 1);
  // Readiness is tested before the path is translated, so a drive marked not ready raises int 24h
  // even when no host directory is mapped to it.
  if (m->not_ready[drive]) {
    uint16_t err = 0;
    if (critical_error(m, r, drive, &err)) {
      r->cx = 0;
      return ok(m, r);
    }
    return fail(m, r, err);
  }
  std::string host;
  int rc = pc_dos_to_host(m, path.c_str(), &host);
  if (rc != 0) return fail(m, r, static_cast<uint16_t>(rc));
  uint16_t attrs = 0;
  rc = pc_host_attributes(host, &attrs);
  if (rc != 0) return fail(m, r, static_cast<uint16_t>(rc));
  if (al == 0) {
    r->cx = attrs;
    return ok(m, r);
  }
  // The directory bit can be neither set nor cleared, so CX must repeat the one the file has, and
  // the volume label bit (08h) is refused outright; both answer error 5.
  if ((r->cx & 0x10) != (attrs & 0x10) || (r->cx & 0x08)) return fail(m, r, 5);
  rc = pc_host_set_attributes(host, r->cx);
  if (rc != 0) return fail(m, r, static_cast<uint16_t>(rc));
  ok(m, r);
}

// ---- int 21h

void dos_function(pc_machine* m, pc_regs* r) {
  uint8_t ah = pc_hi(r->ax);
  switch (ah) {
    case 0x02:
      dos_output(m, pc_lo(r->dx));
      break;
    case 0x40: {
      // Only the console handles lead anywhere: files are not opened here.
      if (r->bx != 1 && r->bx != 2) return fail(m, r, 6);
      if (pc_peek8(m, m->cur_psp, static_cast<uint16_t>(PC_PSP_JFT + r->bx)) == 0xFF) return fail(m, r, 6);
      // The offset wraps inside DS as it would on the processor; the wider counter only serves the
      // loop.
      for (uint32_t i = 0; i < r->cx; ++i) dos_output(m, pc_peek8(m, r->ds, static_cast<uint16_t>(r->dx + i)), r->bx);
      r->ax = r->cx;
      return ok(m, r);
    }
    case 0x09: {
      // A string without '$' stops after one full turn of the segment instead of printing for
      // ever.
      for (uint32_t i = 0; i < 0x10000; ++i) {
        uint8_t c = pc_peek8(m, r->ds, static_cast<uint16_t>(r->dx + i));
        if (c == '$') break;
        dos_output(m, c);
      }
      pc_set_lo(&r->ax, '$');
      break;
    }
    case 0x1A:
      m->dta_seg = r->ds;
      m->dta_off = r->dx;
      break;
    case 0x25:
      pc_set_vector(m, pc_lo(r->ax), r->ds, r->dx);
      break;
    case 0x2A:
      // The day must roll over before it is read, or the first call after midnight would answer
      // yesterday's date.
      midnight_check(m);
      r->cx = static_cast<uint16_t>(m->year);
      r->dx = pc_word(static_cast<uint8_t>(m->month), static_cast<uint8_t>(m->day));
      pc_set_lo(&r->ax, static_cast<uint8_t>(weekday(m->year, m->month, m->day)));
      break;
    case 0x2C: {
      midnight_check(m);
      uint64_t t = pc_peek32(m, PC_BDA_SEGMENT, PC_BDA_TICKS);
      // Ticks become hundredths of a second, in 64 bits because the product exceeds 32. A result
      // of 4529678 splits into 12 hours, 34 minutes, 56 seconds and 78 hundredths.
      uint64_t cs = t * 8640000ULL / PC_TICKS_PER_DAY;
      r->cx = pc_word(static_cast<uint8_t>(cs / 360000), static_cast<uint8_t>(cs / 6000 % 60));
      r->dx = pc_word(static_cast<uint8_t>(cs / 100 % 60), static_cast<uint8_t>(cs % 100));
      break;
    }
    case 0x2F:
      r->es = m->dta_seg;
      r->bx = m->dta_off;
      break;
    case 0x30:
      r->ax = 0x1E03;  // 3.30
      r->bx = 0;
      r->cx = 0;
      break;
    case 0x31:
      end_program(m, PC_END_RESIDENT, pc_lo(r->ax), r->dx);
      break;
    case 0x34:
      r->es = PC_DOS_DATA_SEGMENT;
      r->bx = PC_DOS_INDOS_OFFSET;
      break;
    case 0x35:
      pc_get_vector(m, pc_lo(r->ax), &r->es, &r->bx);
      break;
    case 0x3E: {
      uint16_t h = r->bx;
      // The range test comes first, so a large handle never reads PSP bytes beyond the table.
      if (h >= PC_PSP_JFT_HANDLES || pc_peek8(m, m->cur_psp, static_cast<uint16_t>(PC_PSP_JFT + h)) == 0xFF)
        return fail(m, r, 6);
      pc_poke8(m, m->cur_psp, static_cast<uint16_t>(PC_PSP_JFT + h), 0xFF);
      return ok(m, r);
    }
    case 0x43:
      return dos_attributes(m, r);
    case 0x4C:
      end_program(m, PC_END_EXIT, pc_lo(r->ax), 0);
      break;
    case 0x50:
      // No check is made: a resident program can switch to its own PSP here, and has to put the
      // old one back before the foreground program ends.
      m->cur_psp = r->bx;
      break;
    case 0x51:
    case 0x62:
      r->bx = m->cur_psp;
      break;
    default:
      return fail(m, r, 1);
  }
}

void dos_int21(pc_machine* m, pc_regs* r, void*) {
  uint8_t ah = pc_hi(r->ax);
  // These functions leave InDOS alone, so a program can read or switch the PSP without making DOS
  // look busy.
  bool counts = !(ah == 0x50 || ah == 0x51 || ah == 0x62 || ah == 0x33);
  if (counts) set_indos_byte(m, indos_byte(m) + 1);
  if (m->cfg.dos_call_cycles && counts) {
    // The configured duration is spent with interrupts enabled and InDOS already raised, so
    // interrupt handlers can run in the middle of a DOS call and see it as busy. The caller's
    // interrupt state is restored before the function itself does its work.
    bool was = pc_interrupts_enabled(m);
    pc_sti(m);
    pc_spin(m, m->cfg.dos_call_cycles);
    if (!was) pc_cli(m);
  }
  dos_function(m, r);
  if (counts) {
    // The byte is read again instead of restored from a saved copy, because the function may have
    // changed it; it never goes below 0.
    int v = indos_byte(m);
    set_indos_byte(m, v > 0 ? v - 1 : 0);
  }
}

void dos_int20(pc_machine* m, pc_regs*, void*) { end_program(m, PC_END_EXIT, 0, 0); }
void dos_int24(pc_machine*, pc_regs* r, void*) { pc_set_lo(&r->ax, 3); }
void dos_iret(pc_machine*, pc_regs*, void*) {}
void dos_int2f(pc_machine*, pc_regs* r, void*) {
  if (pc_lo(r->ax) == 0) pc_set_lo(&r->ax, 0);  // nothing installed
}

// Lays out the PSP in simulated memory only; making it current is left to the caller. The page is
// zeroed first, so the fields not written below read as 0.
void build_psp(pc_machine* m, uint16_t psp, uint16_t parent, uint16_t top, const std::string& tail) {
  for (int i = 0; i < 256; ++i) pc_poke8(m, psp, static_cast<uint16_t>(i), 0);
  pc_poke8(m, psp, 0, 0xCD);
  pc_poke8(m, psp, 1, 0x20);
  pc_poke16(m, psp, PC_PSP_TOP_SEGMENT, top);
  // The terminate address is 0070h:0000h, the int 20h entry.
  pc_poke16(m, psp, 0x0A, 0x0000);
  pc_poke16(m, psp, 0x0C, PC_DOS_SEGMENT);
  pc_poke16(m, psp, PC_PSP_PARENT, parent);
  static const uint8_t jft[5] = {1, 1, 1, 0, 2};
  for (int i = 0; i < PC_PSP_JFT_HANDLES; ++i)
    pc_poke8(m, psp, static_cast<uint16_t>(PC_PSP_JFT + i), i < 5 ? jft[i] : 0xFF);
  pc_poke16(m, psp, PC_PSP_ENVIRONMENT, 0);
  // Size of the handle table, followed by a far pointer (offset, then segment) to the table inside
  // this same PSP.
  pc_poke16(m, psp, 0x32, PC_PSP_JFT_HANDLES);
  pc_poke16(m, psp, 0x34, PC_PSP_JFT);
  pc_poke16(m, psp, 0x36, psp);
  // Code for a far call into DOS: int 21h, then a far return.
  pc_poke8(m, psp, 0x50, 0xCD);
  pc_poke8(m, psp, 0x51, 0x21);
  pc_poke8(m, psp, 0x52, 0xCB);
  pc_poke8(m, psp, PC_PSP_TAIL_LENGTH, static_cast<uint8_t>(tail.size()));
  pc_write(m, psp, PC_PSP_TAIL, tail.data(), tail.size());
  pc_poke8(m, psp, static_cast<uint16_t>(PC_PSP_TAIL + tail.size()), 0x0D);
}

// Loads and runs one program to its end. When no free block is large enough it stops before
// touching memory, with m->last already reset and the status PC_ERR_NO_MEMORY.
void run_exec(pc_machine* m, pc_job* job) {
  m->last = pc_exec_result();
  m->fg_ended = false;
  // A .COM-style load: the largest free block goes to the program.
  std::vector<mcb> c = chain(m);
  const mcb* best = nullptr;
  for (const mcb& b : c)
    if (b.owner == 0 && (best == nullptr || b.paragraphs > best->paragraphs)) best = &b;
  if (best == nullptr || best->paragraphs < kProgramParagraphs) {
    job->status = PC_ERR_NO_MEMORY;
    return;
  }
  uint16_t psp = static_cast<uint16_t>(best->seg + 1);
  write_mcb(m, best->seg, best->kind, psp, best->paragraphs);
  std::string name;
  for (char ch : job->name) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  set_mcb_name(m, best->seg, name.substr(0, 8));
  uint16_t top = static_cast<uint16_t>(psp + best->paragraphs);
  uint16_t seg = static_cast<uint16_t>(psp + PC_PSP_PARAGRAPHS);
  for (uint32_t i = 0; i < 0x10000; ++i) pc_poke8(m, seg, static_cast<uint16_t>(i), 0);
  build_psp(m, psp, m->shell_psp, top, job->tail);
  // Entries left in this memory by an earlier owner are dropped before the program starts.
  pc_clear_entries(m, pc_linear(psp, 0), static_cast<uint32_t>(top) * 16);

  m->running_psp = psp;
  m->cur_psp = psp;
  m->dta_seg = psp;
  m->dta_off = 0x80;
  m->last.psp = psp;
  m->last.start_tick = m->ticks;
  // The program starts with InDOS at 0, because the prompt's own value would make DOS look busy to
  // resident programs; the old value returns once it has ended.
  m->indos_after_job = indos_byte(m);
  set_indos_byte(m, 0);
  pc_regs r;
  r.cs = seg;
  r.ip = 0;
  r.ss = seg;
  r.sp = 0xFFFE;
  r.ds = psp;
  r.es = psp;
  r.flags = 0x0202;
  m->if_flag = true;
  // This points at a local variable, so it has to be set back to fg_regs before the function
  // returns.
  m->cur_regs = &r;
  int status = PC_OK;
  if (job->main) {
    job->main(m, &r);
  } else {
    // A .COM image: the whole 64 KiB from the PSP is its segment, the image
    // at offset 100h, a zero word on the stack so that RET reaches the int
    // 20h at PSP:0000.
    pc_write(m, psp, 0x0100, job->image.data(), job->image.size());
    // Listed before the first instruction runs, so that pc_real_code already answers true for this
    // block.
    m->real_psps.insert(psp);
    r.cs = psp;
    r.ip = 0x0100;
    r.ss = psp;
    r.sp = 0xFFFE;
    pc_poke16(m, psp, 0xFFFE, 0);
    status = pc_cpu_run(m, &r, 0);
  }
  m->cur_regs = &m->fg_regs;
  // A program that simply returned is ended here with exit code 0. Its PSP is made current first,
  // since end_program refuses any other. When the machine is stopping, the program is left as it
  // is.
  if (!m->fg_ended && !m->stopping) {
    m->cur_psp = psp;
    end_program(m, PC_END_EXIT, 0, 0);
  }
  m->if_flag = true;
  set_indos_byte(m, m->indos_after_job);
  job->status = status == PC_ERR_STOPPED ? PC_OK : status;
}

}  // namespace

// Walks the chain itself instead of calling chain(), so a broken chain answers false without
// recording a fault. The bounds cover the block's data, *hi excluded; an address inside an MCB
// belongs to no block. *lo and *hi are written only on success.
bool pc_real_code_block(pc_machine* m, uint32_t lin, uint32_t* lo, uint32_t* hi) {
  if (m->real_psps.empty()) return false;
  uint16_t seg = PC_FIRST_MCB_SEGMENT;
  for (int guard = 0; guard < 4096; ++guard) {
    mcb b;
    if (!read_mcb(m, seg, &b)) return false;
    uint32_t from = static_cast<uint32_t>(seg + 1) * 16, to = from + static_cast<uint32_t>(b.paragraphs) * 16;
    if (lin >= from && lin < to) {
      if (b.owner == 0 || m->real_psps.count(b.owner) == 0) return false;
      *lo = from;
      *hi = to;
      return true;
    }
    if (b.kind == 'Z') return false;
    seg = static_cast<uint16_t>(seg + 1 + b.paragraphs);
  }
  return false;
}

bool pc_real_code(pc_machine* m, uint16_t seg, uint16_t off) {
  uint32_t lo, hi;
  return pc_real_code_block(m, pc_linear(seg, off), &lo, &hi);
}

void pc_dos_run_job(pc_machine* m) {
  pc_job* job = &m->job;
  switch (job->kind) {
    case PC_JOB_EXEC:
      run_exec(m, job);
      break;
    case PC_JOB_CALL: {
      m->indos_after_job = indos_byte(m);
      set_indos_byte(m, 0);
      // The call works on a copy of the foreground registers, and its changes to them are dropped.
      pc_regs r = m->fg_regs;
      r.flags = 0x0202;
      m->if_flag = true;
      m->cur_regs = &r;
      job->call(m, &r, job->call_ctx);
      m->cur_regs = &m->fg_regs;
      m->if_flag = true;
      set_indos_byte(m, m->indos_after_job);
      job->status = PC_OK;
      break;
    }
    case PC_JOB_INT: {
      m->indos_after_job = indos_byte(m);
      set_indos_byte(m, 0);
      pc_regs r = job->regs;
      // A caller that leaves SS:SP at zero borrows the foreground stack, since the interrupt needs
      // somewhere to work; CS is filled in the same way.
      if (r.ss == 0 && r.sp == 0) {
        r.ss = m->fg_regs.ss;
        r.sp = m->fg_regs.sp;
      }
      if (r.cs == 0) r.cs = m->fg_regs.cs;
      r.flags = static_cast<uint16_t>(r.flags | 0x0202);
      m->if_flag = true;
      m->cur_regs = &r;
      job->status = pc_int(m, job->vec, &r);
      m->cur_regs = &m->fg_regs;
      m->if_flag = true;
      set_indos_byte(m, m->indos_after_job);
      // Unlike a call job, an interrupt job hands its registers back, as they hold the interrupt's
      // results.
      job->regs = r;
      break;
    }
    default:
      break;
  }
}

void pc_dos_install(pc_machine* m) {
  pc_set_entry(m, PC_DOS_SEGMENT, 0x0000, dos_int20, nullptr);
  pc_set_entry(m, PC_DOS_SEGMENT, 0x0004, dos_int21, nullptr);
  pc_set_entry(m, PC_DOS_SEGMENT, 0x0008, dos_int24, nullptr);
  pc_set_entry(m, PC_DOS_SEGMENT, 0x000C, dos_iret, nullptr);
  pc_set_entry(m, PC_DOS_SEGMENT, 0x0010, dos_iret, nullptr);
  pc_set_entry(m, PC_DOS_SEGMENT, 0x0014, dos_int2f, nullptr);
  pc_set_vector(m, 0x20, PC_DOS_SEGMENT, 0x0000);
  pc_set_vector(m, 0x21, PC_DOS_SEGMENT, 0x0004);
  pc_set_vector(m, 0x24, PC_DOS_SEGMENT, 0x0008);
  pc_set_vector(m, 0x28, PC_DOS_SEGMENT, 0x000C);
  pc_set_vector(m, 0x23, PC_DOS_SEGMENT, 0x0010);
  pc_set_vector(m, 0x2F, PC_DOS_SEGMENT, 0x0014);
  set_indos_byte(m, 0);

  // The shell owns the first block; everything above it is free.
  uint16_t shell = static_cast<uint16_t>(PC_FIRST_MCB_SEGMENT + 1);
  write_mcb(m, PC_FIRST_MCB_SEGMENT, 'M', shell, kShellParagraphs);
  set_mcb_name(m, PC_FIRST_MCB_SEGMENT, "COMMAND");
  uint16_t free_mcb = static_cast<uint16_t>(shell + kShellParagraphs);
  // The free block ends exactly at PC_TOP_SEGMENT, the furthest end that read_mcb accepts.
  write_mcb(m, free_mcb, 'Z', 0, static_cast<uint16_t>(PC_TOP_SEGMENT - free_mcb - 1));
  // The shell is its own parent, so a walk up the parents stops here.
  build_psp(m, shell, shell, static_cast<uint16_t>(shell + kShellParagraphs), "");
  m->shell_psp = shell;
  m->cur_psp = shell;
  m->dta_seg = shell;
  m->dta_off = 0x80;
  m->fg_regs.cs = shell;
  m->fg_regs.ip = 0x0100;
  m->fg_regs.ds = shell;
  m->fg_regs.es = shell;
  m->fg_regs.ss = shell;
  // The shell block holds 3Fh paragraphs, 3F0h bytes, so the stack starts at its very top and
  // grows down.
  m->fg_regs.sp = 0x03F0;
  m->fg_regs.flags = 0x0202;
}

void pc_set_indos(pc_machine* m, uint8_t value) { set_indos_byte(m, value); }
uint8_t pc_indos(const pc_machine* m) { return static_cast<uint8_t>(indos_byte(m)); }

void pc_set_time(pc_machine* m, int hour, int minute, int second) {
  int64_t s = (static_cast<int64_t>(hour) * 3600 + minute * 60 + second) % 86400;
  // The remainder keeps the sign, so an hour of -1 gives -3600 and becomes 82800, 23:00.
  if (s < 0) s += 86400;
  // Rounded up, so that the time DOS reads back is h:m:s and not a tick before.
  uint32_t t = static_cast<uint32_t>((s * PC_TICKS_PER_DAY + 86399) / 86400);
  if (t >= PC_TICKS_PER_DAY) t = PC_TICKS_PER_DAY - 1;
  pc_poke32(m, PC_BDA_SEGMENT, PC_BDA_TICKS, t);
  // A midnight still pending belonged to the old time; left set, it would advance the date at the
  // next date or time call.
  pc_poke8(m, PC_BDA_SEGMENT, PC_BDA_MIDNIGHT, 0);
}

int pc_set_date(pc_machine* m, int year, int month, int day) {
  // The month is checked before month_days uses it, and 29 February passes only in a leap year.
  // The time of day is not touched.
  if (month < 1 || month > 12 || day < 1 || day > month_days(year, month)) return PC_ERR_ARGUMENT;
  m->year = year;
  m->month = month;
  m->day = day;
  return PC_OK;
}

uint32_t pc_bios_ticks(const pc_machine* m) { return pc_peek32(m, PC_BDA_SEGMENT, PC_BDA_TICKS); }

// A null host_dir removes the mapping, after which paths on that drive answer error 3.
int pc_map_drive(pc_machine* m, char drive, const char* host_dir) {
  int d = std::toupper(static_cast<unsigned char>(drive));
  if (d < 'A' || d > 'Z') return PC_ERR_ARGUMENT;
  if (host_dir == nullptr)
    m->drives.erase(static_cast<char>(d));
  else
    m->drives[static_cast<char>(d)] = host_dir;
  return PC_OK;
}

int pc_set_drive_not_ready(pc_machine* m, char drive, bool not_ready) {
  int d = std::toupper(static_cast<unsigned char>(drive));
  if (d < 'A' || d > 'Z') return PC_ERR_ARGUMENT;
  m->not_ready[d - 'A'] = not_ready;
  return PC_OK;
}
