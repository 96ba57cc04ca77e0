// Whole programs, assembled into cartridges, running on the CPU against the console's bus.

#include <gtest/gtest.h>

#include "korvane/assembler.h"
#include "korvane/interconnect.h"
#include "korvane/v810.h"

namespace korvane {
namespace {

constexpr std::uint16_t kTimerInterrupt = 0xFE10;

Interconnect make_bus(std::string_view source) {
  return Interconnect(Rom::from_bytes(assemble_cartridge(source)), Sram());
}

// One machine step reduced to what these programs use: the CPU, then the timer, then the
// timer's request.
StepResult machine_step(V810& cpu, Interconnect& bus) {
  const StepResult result = cpu.step(bus);
  bus.timer().advance(result.cycles);
  if (bus.timer().interrupt_flag()) {
    cpu.request_interrupt(kTimerInterrupt);
  }
  return result;
}

TEST(V810Program, SumsARomTableIntoWorkRam) {
  Interconnect bus = make_bus(R"(
.org 0x07000000
start:
    movhi hi(table), r0, r1
    movea lo(table), r1, r1
    mov 8, r2
    mov 0, r3
loop:
    ld.w 0[r1], r4
    add r4, r3
    add 4, r1
    add -1, r2
    bnz loop
    movhi 0x500, r0, r5
    st.w r3, 16[r5]
    halt
.org 0x07000100
table:
    .word 1, 0x10, 0x100, 0x1000, 0x10000, 0x100000, 0x1000000, 0xF0000000
.vector 0xFFFFFFF0, start
)");
  V810 cpu;
  std::uint64_t cycles = 0;
  for (int i = 0; i < 200 && !cpu.halted(); ++i) {
    cycles += cpu.step(bus).cycles;
  }
  ASSERT_TRUE(cpu.halted());
  EXPECT_EQ(bus.read_word(0x05000010), 0xF1111111u);
  EXPECT_EQ(cpu.reg(3), 0xF1111111u);
  EXPECT_EQ(cpu.reg(2), 0u);
  // Reset jump 3, setup 4, eight loops of 4 + 1 + 1 + 1 and a branch (3 taken, 1 the last
  // time), then movhi, st.w and halt.
  EXPECT_EQ(cycles, 3u + 4u + 8u * 7u + 7u * 3u + 1u + 1u + 4u + 1u);
}

TEST(V810Program, TimerInterruptWakesHaltAndReturns) {
  Interconnect bus = make_bus(R"(
.org 0x07000000
start:
    movhi 0x500, r0, r10
    mov 0, r11
    st.w r11, 0[r10]
    movhi 0x200, r0, r1
    mov 2, r2
    st.b r2, 24[r1]
    st.b r0, 28[r1]
    movea 0x19, r0, r2
    st.b r2, 32[r1]
    ldsr r0, psw
wait:
    halt
    st.w r11, 0[r10]
    br wait
handler:
    add 1, r11
    movea 0x1d, r0, r2
    st.b r2, 32[r1]
    reti
.vector 0xFFFFFFF0, start
.vector 0xFFFFFE10, handler
)");
  V810 cpu;
  // Reload 2 at 400 cycles a tick: the counter runs out every 3 ticks, 1,200 cycles.
  std::uint64_t cycles = 0;
  std::uint64_t halted_steps = 0;
  for (int i = 0; i < 10000 && bus.read_word(0x05000000) != 3; ++i) {
    halted_steps += cpu.halted() ? 1 : 0;
    cycles += machine_step(cpu, bus).cycles;
  }
  ASSERT_EQ(bus.read_word(0x05000000), 3u);
  EXPECT_EQ(cpu.reg(11), 3u);
  EXPECT_GE(cycles, 3u * 1200u);
  EXPECT_LT(cycles, 3u * 1200u + 200u);
  EXPECT_GT(halted_steps, 3000u) << "the CPU waited on its HALT between interrupts";
  // Back in the main loop with interrupts open again, the handler's return restored the
  // PSW saved on entry.
  EXPECT_EQ(cpu.psw(), cpu.eipsw());
  EXPECT_EQ(cpu.ecr(), kTimerInterrupt);
  EXPECT_EQ(cpu.psw() & 0xF000u, 0u) << "NP, EP, AE and ID all clear";
}

}  // namespace
}  // namespace korvane
