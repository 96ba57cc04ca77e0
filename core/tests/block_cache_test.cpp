// The decoded-block path of VirtualBoy::run against single steps, instruction for
// instruction: random programs that nothing can skip (every value comes from a xorshift
// generator) run in short slices; after each slice the stepped machine takes as many
// instructions as the run executed, and the two must agree in every register, the cycles,
// the instruction-cache statistics and the work RAM.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvane/assembler.h"
#include "korvane/fatal_error.h"
#include "korvane/snapshot.h"
#include "korvane/virtual_boy.h"
#include "run_test_support.h"

namespace korvane {
namespace {

// The machine of run_test_program (interrupts, the timer, the cache model on) with a main
// loop of `body`, which ends with a step of the xorshift generator in r11; a subroutine,
// and a zero-division handler that steps over the dividing instruction.
std::string program(const std::string& body) {
  return testing::run_test_program(body + R"(
    ; xorshift32 in r11
    mov r11, r12
    shl 13, r12
    xor r12, r11
    mov r11, r12
    shr 17, r12
    xor r12, r11
    mov r11, r12
    shl 5, r12
    xor r12, r11
    jr main

subroutine:
    add r11, r9
    xor r9, r8
    jmp [r31]

divide_handler:
    stsr eipc, r24
    add 2, r24
    ldsr r24, eipc
    reti

.vector 0xFFFFFF80, divide_handler
)");
}

// A random main loop over r2-r9, fed from the generator in r11: arithmetic and logic of
// every form, multiplications and divisions (by zero, too), floating-point and extended
// instructions, work-RAM, VRAM, VIP-register and timer accesses, forward branches (taken
// ones leaving a block, "br" one going on at its target), short counted loops, a call,
// interrupt masking, flags loaded into the PSW and read back, writes to r0 and, now and
// then, the instruction cache switched or cleared. Long bodies pass a kilobyte, so that the
// cache model misses.
std::string random_body(std::mt19937& random, std::uint32_t length) {
  const auto pick = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
  const auto reg = [&] { return "r" + std::to_string(2 + pick(8)); };
  const auto imm5 = [&] { return std::to_string(static_cast<int>(pick(32)) - 16); };
  const char* const sizes[] = {"b", "h", "w"};
  const auto cell = [&](const char* size) {
    const std::uint32_t alignment = size[0] == 'w' ? 4 : size[0] == 'h' ? 2 : 1;
    return std::to_string(32 + alignment * pick(64 / alignment));
  };
  const char* const two_operand[] = {"add", "sub", "xor", "and", "or",   "mov", "not", "cmp",
                                     "shl", "shr", "sar", "mul", "mulu", "div", "divu"};
  const char* const immediate[] = {"movea", "addi", "ori", "andi", "xori", "movhi"};
  const char* const extended[] = {"cvt.ws", "addf.s", "subf.s", "mulf.s", "cmpf.s",
                                  "xb",     "xh",     "rev",    "mpyhw",  "trnc.sw"};
  const char* const branches[] = {"bz", "bnz", "bc", "bnc", "blt", "bge", "bnh",
                                  "bh", "bn",  "bp", "bv",  "ble", "bgt", "br"};
  std::string text;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::string r = reg();
    const std::string q = reg();
    const char* size = sizes[pick(3)];
    switch (pick(23)) {
      case 0:
        text += "    xor r11, " + r + "\n";
        break;
      case 1:
      case 2:
        text += "    " + std::string(two_operand[pick(15)]) + " " + q + ", " + r + "\n";
        break;
      case 3: {
        const char* const names[] = {"add", "mov", "cmp", "shl", "shr", "sar"};
        const std::uint32_t name = pick(6);
        text += "    " + std::string(names[name]) + " " +
                (name < 3 ? imm5() : std::to_string(pick(32))) + ", " + r + "\n";
        break;
      }
      case 4:
        text += "    " + std::string(immediate[pick(6)]) + " " + std::to_string(pick(32768)) +
                ", " + q + ", " + r + "\n";
        break;
      case 5:
        text += "    setf " + std::to_string(pick(16)) + ", " + r + "\n";
        break;
      case 6:
        text += "    " + std::string(extended[pick(10)]) + " " + q + ", " + r + "\n";
        break;
      case 7:
      case 8:
        text += std::string("    ld.") + size + " " + cell(size) + "[r10], " + r + "\n";
        break;
      case 9:
      case 10:
        text += std::string("    st.") + size + " " + r + ", " + cell(size) + "[r10]\n";
        break;
      case 11:
        text += std::string("    st.") + size + " " + r + ", " + cell(size) + "[r0]\n";  // VRAM
        break;
      case 12:
        text += "    ld.h 0x40[r1], " + r + "\n";  // XPSTTS
        break;
      case 13:
        text += "    ld.b " + std::string(pick(2) != 0 ? "0x18" : "0x20") + "[r26], " + r +
                "\n";  // TLR or TCR
        break;
      case 14:
        text += "    st.h " + r + ", 0x24[r1]\n";  // BRTA
        break;
      case 15:
      case 16:
        text += "    cmp " + q + ", " + r + "\n    " + branches[pick(14)] + " skip" +
                std::to_string(i) + "\n    add 1, " + reg() + "\nskip" + std::to_string(i) + ":\n";
        break;
      case 17:
        text += "    jal subroutine\n";
        break;
      case 18:
        text += pick(2) != 0 ? "    sei\n    add 1, r2\n    cli\n" : "    stsr psw, " + r + "\n";
        break;
      case 19: {
        const char* const chcw[] = {"2", "0", "0x7f03", "0x0203"};
        text += "    movea " + std::string(chcw[pick(4)]) + ", r0, r25\n    ldsr r25, chcw\n";
        break;
      }
      case 20:
        // Any zero, sign, overflow and carry flags, both Z and S among them, loaded into the
        // PSW and read by what follows.
        text += "    andi 0xF, " + r + ", r25\n    stsr psw, r24\n    andi 0xFFF0, r24, r24\n" +
                "    or r25, r24\n    ldsr r24, psw\n    setf " + std::to_string(pick(16)) + ", " +
                q + "\n";
        break;
      case 21: {
        // Instructions that write r0, which must stay zero.
        const char* const writes[] = {"add 1, r0",  "mov r11, r0", "ld.w 32[r10], r0",
                                      "setf 1, r0", "or r11, r0",  "movhi 1, r11, r0"};
        text += "    " + std::string(writes[pick(6)]) + "\n    add r0, " + r + "\n";
        break;
      }
      case 22:
        // A short counted loop: a backward branch taken inside a block, which goes on past
        // it when it is not.
        text += "    mov " + std::to_string(1 + pick(4)) + ", r25\nloop" + std::to_string(i) +
                ":\n    add r25, " + r + "\n    add -1, r25\n    bnz loop" + std::to_string(i) +
                "\n    xor r11, " + q + "\n";
        break;
    }
  }
  return text;
}

using testing::Machine;

// The CPU, the cache model's entries, the work RAM the programs use, a VRAM word and the
// devices' clocks.
void expect_same_state(Machine& a, Machine& b) {
  testing::expect_same_cpu(a, b);
  const V810& x = a.vb->cpu;
  const V810& y = b.vb->cpu;
  ASSERT_EQ(x.cache_enable(), y.cache_enable());
  for (std::size_t i = 0; i < V810::kCacheEntries; ++i) {
    ASSERT_EQ(x.cache_entries()[i].to_string(), y.cache_entries()[i].to_string());
  }
  for (std::uint32_t offset = 0; offset < 0x200; offset += 4) {
    ASSERT_EQ(a.vb->interconnect.peek_work_ram(offset, 4),
              b.vb->interconnect.peek_work_ram(offset, 4))
        << "work RAM at " << offset;
  }
  ASSERT_EQ(a.vb->interconnect.peek_word(0x100), b.vb->interconnect.peek_word(0x100));
  ASSERT_EQ(a.vb->interconnect.timer().counter(), b.vb->interconnect.timer().counter());
  ASSERT_EQ(a.vb->interconnect.vip().phase(), b.vb->interconnect.vip().phase());
}

// Runs `run` for a slice of at least `cycles` cycles, then steps `stepped` through the same
// instructions.
void run_slice(Machine& run, Machine& stepped, std::uint64_t cycles) {
  RunLimits limits;
  limits.cycles = cycles;
  limits.count_instructions = true;
  const RunResult result = run.vb->run(limits, run.video, run.audio);
  run.cycles += result.cycles;
  for (std::uint64_t i = 0; i < result.instructions; ++i) {
    stepped.cycles += stepped.vb->step(stepped.video, stepped.audio).cycles;
  }
}

struct Shape {
  const char* name;
  std::uint32_t length;  // instructions in the loop body
  int programs;
};

void PrintTo(const Shape& shape, std::ostream* out) {
  *out << shape.name;
}

class BlockCacheTest : public ::testing::TestWithParam<Shape> {};

TEST_P(BlockCacheTest, RandomProgramsRunAsSingleStepsDo) {
  std::mt19937 random(GetParam().length);
  for (int program_number = 0; program_number < GetParam().programs; ++program_number) {
    const std::string body = random_body(random, GetParam().length);
    SCOPED_TRACE(body);
    const std::vector<std::uint8_t> rom = assemble_cartridge(program(body));
    Machine stepped(rom);
    Machine run(rom);
    // Short slices compare right after a block or a few; the long ones reach interrupts.
    for (int slice = 0; slice < 400; ++slice) {
      const std::uint64_t most = slice % 10 == 9 ? 50'000 : 1 + random() % 200;
      run_slice(run, stepped, most);
      expect_same_state(run, stepped);
      if (HasFailure()) return;
    }
    // The handlers ran meanwhile.
    EXPECT_GT(run.vb->interconnect.peek_word(0x05000000), 0u);
    EXPECT_GT(run.vb->interconnect.peek_word(0x05000008), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, BlockCacheTest,
                         ::testing::Values(Shape{"Short", 12, 12}, Shape{"Long", 400, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A state loaded in the middle of a run: the blocks decoded since it was saved are
// forgotten, and the run goes on from it exactly as one that never left it.
TEST(BlockCacheTest, AStateLoadedMidRunGoesOnAsBefore) {
  std::mt19937 random(19);
  const std::vector<std::uint8_t> rom = assemble_cartridge(program(random_body(random, 200)));
  Machine first(rom);
  Machine stepped(rom);
  for (int slice = 0; slice < 50; ++slice) run_slice(first, stepped, 1 + random() % 3'000);
  std::vector<std::uint8_t> state;
  write_machine_state(*first.vb, state);
  const std::uint64_t saved_at = first.cycles;
  // On, with the cache model's state changing under the blocks, then back.
  for (int slice = 0; slice < 50; ++slice) run_slice(first, stepped, 1 + random() % 3'000);
  read_machine_state(*first.vb, state);
  first.cycles = saved_at;
  Machine again(rom);
  read_machine_state(*again.vb, state);
  again.cycles = saved_at;
  for (int slice = 0; slice < 100; ++slice) {
    run_slice(first, again, 1 + random() % 500);
    expect_same_state(first, again);
    if (HasFailure()) return;
  }
}

// Code that runs up to the top of the address space goes on at 0 (here VRAM, all zero:
// "mov r0, r0" over and over). A block must not reach across the wrap, where its end would
// lie below its start and the cache model would count hits it never looked up.
TEST(BlockCacheTest, CodeWrappingPastTheTopOfMemoryRunsAsSingleSteps) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(R"(
.org 0xFFFFFFF0
    movea 2, r0, r2
    ldsr r2, chcw
    mov 1, r3
    mov 2, r4
    movea 3, r0, r5
)");
  Machine stepped(rom);
  Machine run(rom);
  for (int slice = 0; slice < 20; ++slice) {
    run_slice(run, stepped, 1 + slice % 7);
    expect_same_state(run, stepped);
    if (HasFailure()) return;
  }
  EXPECT_EQ(run.vb->cpu.reg(5), 3u);
  EXPECT_LT(run.vb->cpu.pc(), 0x100u);
}

// A load from an address nothing answers ends a run of blocks that hit in the instruction
// cache in an error: the machine is left as the single steps leave it, the PC at the load
// and the hits of every fetch through it counted, so that the debugger shows them true.
// The blocks miss on the first pass and hit on the second, which ends in the load.
TEST(BlockCacheTest, AnAccessNothingAnswersLeavesTheMachineAsSingleStepsDo) {
  std::string passes;
  for (int i = 0; i < 10; ++i) {
    passes +=
        "    mov r11, r12\n    shl 13, r12\n    xor r12, r11\n    mov r11, r12\n"
        "    shr 17, r12\n    xor r12, r11\n";
  }
  const std::vector<std::uint8_t> rom = assemble_cartridge(R"(
.org 0x07000000
start:
    movea 2, r0, r2
    ldsr r2, chcw
    movhi 0x200, r0, r29
    movea 2, r0, r3
    movea 12345, r0, r11
again:
)" + passes + R"(
    add -1, r3
    bnz again
    add r11, r4
    ld.w 0x2c[r29], r5
.vector 0xFFFFFFF0, start
)");
  Machine stepped(rom);
  Machine run(rom);
  EXPECT_THROW(
      {
        while (true) stepped.vb->step(stepped.video, stepped.audio);
      },
      FatalError);
  RunLimits limits;
  limits.cycles = 1'000'000;
  EXPECT_THROW(run.vb->run(limits, run.video, run.audio), FatalError);
  testing::expect_same_cpu(run, stepped);
  EXPECT_EQ(run.vb->cpu.reg(3), 0u);
  EXPECT_GT(run.vb->cpu.cache_hits(), 60u);
}

}  // namespace
}  // namespace korvane
