// Real 8086 code on the simulated PC: small nasm programs (tests/pc/cpu/)
// call DOS, stay resident in a vector chain shared with C++ handlers, are
// called by C++ code, take held interrupts at STI, POPF and IRET, and end
// as reported faults when they run away or jump where no program lives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/pc.h"

#ifdef QRV_CPU_SNIPPETS

namespace {

std::vector<uint8_t> snippet(const char* name) {
  std::vector<uint8_t> image;
  std::string path = std::string(QRV_CPU_SNIPPETS) + "/" + name + ".COM";
  EXPECT_EQ(pc_read_image(path.c_str(), &image), PC_OK) << path;
  return image;
}

std::string faults_of(const pc_machine* m) {
  std::string s;
  for (const std::string& f : pc_faults(m)) s += f + "\n";
  return s;
}

class Cpu : public ::testing::Test {
 protected:
  pc_machine* m = nullptr;
  pc_config cfg;
  void SetUp() override { m = pc_create(&cfg); }
  void TearDown() override { pc_destroy(m); }
  void reboot() {
    pc_destroy(m);
    m = pc_create(&cfg);
  }
  uint16_t ica(int i) const { return pc_peek16(m, PC_BDA_SEGMENT, static_cast<uint16_t>(0xF0 + 2 * i)); }
  uint16_t install_ticker(pc_exec_result* r) {
    EXPECT_EQ(pc_exec_image(m, "TICK.COM", snippet("TICK"), "", r), PC_OK) << faults_of(m);
    EXPECT_EQ(r->end, PC_END_RESIDENT);
    return r->psp;
  }
};

// A C++ routine for real code to far-call, and a C++ handler of 1Ch that
// counts and chains to the previous handler.
void routine_1234(pc_machine*, pc_regs* r, void*) { r->ax = static_cast<uint16_t>(r->ax + 0x0123); }

struct cxx_hook {
  uint16_t prev_seg = 0, prev_off = 0;
  int count = 0;
};
void cxx_1c(pc_machine* m, pc_regs* r, void* ctx) {
  auto* h = static_cast<cxx_hook*>(ctx);
  h->count++;
  pc_chain(m, h->prev_seg, h->prev_off, r);
}
void hook_1c(pc_machine* m, cxx_hook* h) {
  pc_get_vector(m, 0x1C, &h->prev_seg, &h->prev_off);
  pc_set_entry(m, 0xD000, 0x0040, cxx_1c, h);
  pc_set_vector(m, 0x1C, 0xD000, 0x0040);
}

TEST_F(Cpu, ProgramCallsDosAndAFarRoutineAndExits) {
  pc_set_entry(m, 0xD000, 0x0020, routine_1234, nullptr);
  pc_exec_result r;
  ASSERT_EQ(pc_exec_image(m, "C:\\BIN\\SERVICES.COM", snippet("SERVICES"), "", &r), PC_OK) << faults_of(m);
  EXPECT_EQ(r.end, PC_END_EXIT);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.output, "hello from real code\r\n");
  EXPECT_EQ(ica(0), 0x1E03);        // DOS 3.30
  EXPECT_EQ(ica(1), r.psp);         // its own PSP
  EXPECT_EQ(ica(2), 0x1234);        // the C++ routine ran, RETF came back
  EXPECT_NE(ica(3) & PC_FLAG_IF, 0);  // a far call keeps interrupts enabled
  EXPECT_EQ(pc_peek16(m, static_cast<uint16_t>(r.psp - 1), PC_MCB_OWNER), 0);
  EXPECT_TRUE(pc_faults(m).empty()) << faults_of(m);
  EXPECT_GT(pc_instructions(m), 10u);
}

TEST_F(Cpu, ResidentTickCounterSharesTheChainWithCxxHandlersBothWays) {
  cxx_hook under, over;
  hook_1c(m, &under);  // C++ first: the real handler chains into it
  pc_exec_result r;
  uint16_t psp = install_ticker(&r);
  uint16_t seg, off;
  pc_get_vector(m, 0x1C, &seg, &off);
  EXPECT_EQ(seg, psp);
  char name[9] = {};  // the memory block carries the file's name
  pc_read(m, static_cast<uint16_t>(psp - 1), PC_MCB_NAME, name, 8);
  EXPECT_STREQ(name, "TICK");
  // The C++ handler on top chains into the real one.
  pc_get_vector(m, 0x1C, &over.prev_seg, &over.prev_off);
  pc_set_entry(m, 0xD000, 0x0050, cxx_1c, &over);
  pc_set_vector(m, 0x1C, 0xD000, 0x0050);
  uint16_t before = pc_peek16(m, psp, 0x107);
  int under_before = under.count;
  ASSERT_EQ(pc_advance(m, 100), PC_OK);
  EXPECT_EQ(pc_peek16(m, psp, 0x107) - before, 100);
  EXPECT_EQ(over.count, 100);
  EXPECT_EQ(under.count - under_before, 100);
  EXPECT_EQ(pc_pic_in_service(m), 0);
  EXPECT_TRUE(pc_faults(m).empty()) << faults_of(m);
}

struct far_call {
  uint16_t seg = 0;
  pc_regs out;
  int rc = -100;
};
void call_add(pc_machine* m, pc_regs* r, void* ctx) {
  auto* c = static_cast<far_call*>(ctx);
  pc_regs x = *r;
  x.ax = 2;
  x.bx = 3;
  c->rc = pc_call_far(m, c->seg, 0x0009, &x);
  c->out = x;
}

TEST_F(Cpu, CxxFarCallsIntoRealCodeUntilItsRetf) {
  pc_exec_result r;
  uint16_t psp = install_ticker(&r);
  far_call c;
  c.seg = static_cast<uint16_t>(psp + 0x10);  // 0109h from the PSP is 0009h from PSP + 10h
  ASSERT_EQ(pc_run_call(m, call_add, &c), PC_OK);
  EXPECT_EQ(c.rc, PC_OK) << faults_of(m);
  EXPECT_EQ(c.out.ax, 5);
  EXPECT_EQ(c.out.bx, 3);
}

TEST_F(Cpu, HeldTimerInterruptComesInRightAfterStiPopfAndIret) {
  pc_exec_result r;
  ASSERT_EQ(pc_exec_image(m, "IRQGATE.COM", snippet("IRQGATE"), "", &r), PC_OK) << faults_of(m);
  const char* how[] = {"STI", "POPF", "IRET"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(how[i]);
    uint16_t before = ica(3 * i), waited = ica(3 * i + 1), enabled = ica(3 * i + 2);
    EXPECT_EQ(waited, before);       // a tick went by, held back
    EXPECT_EQ(enabled, before + 1);  // taken before the next instruction
  }
  EXPECT_TRUE(pc_faults(m).empty()) << faults_of(m);
}

// A wait loop's rounds take their time whether they change memory or not
// (the rounds that change nothing are counted, not executed, but the count
// and the clock come out the same).
TEST_F(Cpu, WaitLoopsTakeTheirTicksAndInstructions) {
  pc_exec_result r;
  uint64_t before = pc_instructions(m);
  ASSERT_EQ(pc_exec_image(m, "WAITER.COM", snippet("WAITER"), "", &r), PC_OK) << faults_of(m);
  EXPECT_EQ(ica(1) - ica(0), 20);
  EXPECT_EQ(ica(2) - ica(1), 10);
  uint64_t per_tick = PC_CYCLES_PER_TICK / cfg.instruction_cycles;
  uint64_t done = pc_instructions(m) - before;
  EXPECT_GE(done, 29 * per_tick);
  EXPECT_LE(done, 31 * per_tick);
  // The busy loop's round is three instructions (inc, cmp, je).
  EXPECT_GE(ica(3), 9 * per_tick / 3);
  EXPECT_LE(ica(3), 11 * per_tick / 3);
  EXPECT_EQ(r.end_tick - r.start_tick, 30u);
  // Executing every round gives the same run, to the instruction and cycle.
  uint16_t rounds = ica(3);
  uint64_t cycles = pc_cycles(m);
  cfg.skip_wait_rounds = false;
  reboot();
  ASSERT_EQ(pc_exec_image(m, "WAITER.COM", snippet("WAITER"), "", &r), PC_OK) << faults_of(m);
  EXPECT_EQ(ica(3), rounds);
  EXPECT_EQ(pc_instructions(m), done);
  EXPECT_EQ(pc_cycles(m), cycles);
}

TEST_F(Cpu, RunawayCodeUsesUpItsBudgetAndEnds) {
  cfg.instruction_budget = 200000;
  reboot();
  pc_exec_result r;
  EXPECT_EQ(pc_exec_image(m, "RUNAWAY.COM", snippet("RUNAWAY"), "", &r), PC_ERR_FAULT);
  EXPECT_EQ(r.end, PC_END_EXIT);
  ASSERT_EQ(pc_faults(m).size(), 1u);
  EXPECT_NE(pc_faults(m)[0].find("instruction budget of 200000 used up"), std::string::npos) << faults_of(m);
  // The machine goes on: the next program runs.
  pc_set_entry(m, 0xD000, 0x0020, routine_1234, nullptr);
  ASSERT_EQ(pc_exec_image(m, "SERVICES.COM", snippet("SERVICES"), "", &r), PC_OK);
  EXPECT_EQ(r.exit_code, 7);
}

TEST_F(Cpu, CodeOutsideTheProgramsIsAFault) {
  struct {
    const char* program;
    const char* fault;
  } cases[] = {
      {"WILD", "real code at C000:0000: no code here"},
      {"BADOP", ": processor exception 06h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    reboot();
    pc_exec_result r;
    EXPECT_EQ(pc_exec_image(m, c.program, snippet(c.program), "", &r), PC_ERR_FAULT);
    ASSERT_EQ(pc_faults(m).size(), 1u);
    EXPECT_NE(pc_faults(m)[0].find(c.fault), std::string::npos) << faults_of(m);
    EXPECT_EQ(pc_peek16(m, static_cast<uint16_t>(r.psp - 1), PC_MCB_OWNER), 0);  // memory given back
    // Its code is gone with its memory: a vector left pointing there leads nowhere.
    pc_set_vector(m, 0x60, r.psp, 0x0100);
    pc_regs x;
    EXPECT_EQ(pc_run_int(m, 0x60, &x), PC_ERR_FAULT);
    EXPECT_NE(pc_faults(m).back().find(": no code (int 60h)"), std::string::npos) << faults_of(m);
  }
}

TEST_F(Cpu, ImagesStandInForProgramsByName) {
  std::vector<uint8_t> image = snippet("SERVICES");
  pc_set_entry(m, 0xD000, 0x0020, routine_1234, nullptr);
  EXPECT_EQ(pc_exec(m, "SERVICES", "", nullptr), PC_ERR_NO_PROGRAM);
  ASSERT_EQ(pc_use_image(m, "services", &image), PC_OK);
  pc_exec_result r;
  ASSERT_EQ(pc_exec(m, "SERVICES", "", &r), PC_OK);
  EXPECT_EQ(r.exit_code, 7);
  ASSERT_EQ(pc_use_image(m, "SERVICES", nullptr), PC_OK);
  EXPECT_EQ(pc_exec(m, "SERVICES", "", nullptr), PC_ERR_NO_PROGRAM);
  std::vector<uint8_t> empty;
  EXPECT_EQ(pc_use_image(m, "X", &empty), PC_ERR_ARGUMENT);
  EXPECT_EQ(pc_read_image("/nonexistent/X.COM", &image), PC_ERR_HOST);
}

}  // namespace

#else
TEST(Cpu, NotBuilt) { GTEST_SKIP() << "nasm was not found: the processor tests' programs are not built"; }
#endif
