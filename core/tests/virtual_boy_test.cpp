#include "korvane/virtual_boy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vip_test_support.h"

namespace korvane {
namespace {

// Hand-encoded instructions.
constexpr std::uint16_t kBranchToSelf = 0x8A00;  // br +0: 3 cycles, forever
constexpr std::uint16_t kHalt = 0x6800;
constexpr std::uint16_t kReti = 0x6400;
constexpr std::uint16_t kMulR1R2 = 0x2000 | (2 << 5) | 1;  // 13 cycles

constexpr std::uint32_t kRomSize = 0x10000;
constexpr std::uint32_t kCode = 0x07000000;
constexpr std::uint32_t kInterruptDisable = 0x1000;  // PSW ID

// A ROM that loops in place wherever it is entered, with `code` at its start.
std::unique_ptr<VirtualBoy> make_machine(const std::vector<std::uint16_t>& code,
                                         std::uint16_t vip_handler = kBranchToSelf) {
  std::vector<std::uint8_t> bytes(kRomSize);
  const auto put = [&](std::uint32_t offset, std::uint16_t halfword) {
    bytes[offset] = static_cast<std::uint8_t>(halfword);
    bytes[offset + 1] = static_cast<std::uint8_t>(halfword >> 8);
  };
  for (std::uint32_t offset = 0; offset < kRomSize; offset += 2) put(offset, kBranchToSelf);
  for (std::uint32_t i = 0; i < code.size(); ++i) put(2 * i, code[i]);
  put(0xFE40 & (kRomSize - 1), vip_handler);
  auto machine = std::make_unique<VirtualBoy>(Rom::from_bytes(std::move(bytes)), Sram());
  machine->cpu.set_pc(kCode);
  machine->cpu.set_psw(0);
  return machine;
}

class VirtualBoyTest : public ::testing::Test {
 protected:
  StepResult step() { return machine->step(video, audio); }
  Vip& vip() { return machine->interconnect.vip(); }
  Timer& timer() { return machine->interconnect.timer(); }

  // Reload 0 with the 20 µs interval: the interrupt flag is set 400 cycles after enabling.
  void start_timer() {
    timer().write_tlr(0);
    timer().write_thr(0);
    timer().write_tcr(0x19);
  }

  std::unique_ptr<VirtualBoy> machine = make_machine({});
  testing::LastFrameSink video;
  VectorSink<AudioFrame> audio;
};

TEST_F(VirtualBoyTest, HaltedStepsStillAdvanceTheDevices) {
  machine = make_machine({kHalt}, kReti);
  timer().write_tlr(0xFF);
  timer().write_thr(0xFF);
  timer().write_tcr(0x01);
  vip().write_register(Vip::kIntenb, Vip::kFramestart);
  std::uint64_t cycles = 0;
  while (cycles < 50'000) {
    const StepResult result = step();
    ASSERT_EQ(result.cycles, 1u);
    ASSERT_FALSE(result.watchpoint_hit);
    cycles += result.cycles;
  }
  EXPECT_TRUE(machine->cpu.halted());
  EXPECT_EQ(video.count, 1);
  EXPECT_EQ(audio.frames.size(), 50'000u / 480);
  EXPECT_EQ(timer().counter(), 0xFFFF - 25);
  while (machine->cpu.halted()) {
    step();
    ++cycles;
  }
  // The FRAMESTART interrupt ends the halt; its handler returns after the HALT.
  EXPECT_EQ(cycles, 400'000u);
  EXPECT_EQ(machine->cpu.pc(), 0xFFFFFE40);
  EXPECT_EQ(machine->cpu.eipc(), kCode + 2);
  step();
  EXPECT_EQ(machine->cpu.pc(), kCode + 2);
}

TEST_F(VirtualBoyTest, RefusedTimerInterruptIsRequestedAgainEveryStep) {
  machine->cpu.set_psw(kInterruptDisable);
  start_timer();
  for (int i = 0; i < 1000; ++i) step();
  ASSERT_TRUE(timer().interrupt_flag());
  EXPECT_EQ(machine->cpu.pc(), kCode);
  machine->cpu.set_psw(0);
  step();
  EXPECT_EQ(machine->cpu.pc(), 0xFFFFFE10);
  EXPECT_EQ(machine->cpu.ecr(), 0xFE10);
  EXPECT_EQ(machine->cpu.psw() >> 16, 2u);  // level 1 + 1
  // The handler does not clear the flag: once the CPU takes interrupts again it re-enters.
  machine->cpu.set_pc(kCode);
  machine->cpu.set_psw(0);
  step();
  EXPECT_EQ(machine->cpu.pc(), 0xFFFFFE10);
}

TEST_F(VirtualBoyTest, RefusedVipEventIsNotRequestedLater) {
  machine->cpu.set_psw(kInterruptDisable);
  vip().write_register(Vip::kIntenb, Vip::kFramestart);
  std::uint64_t cycles = 0;
  while (cycles < 400'000) cycles += step().cycles;
  machine->cpu.set_psw(0);
  for (int i = 0; i < 100; ++i) step();
  EXPECT_EQ(machine->cpu.pc(), kCode);
  EXPECT_EQ(vip().read_register(Vip::kIntpnd) & Vip::kFramestart, Vip::kFramestart);
}

TEST_F(VirtualBoyTest, VipWinsOverTheTimerInTheSameStep) {
  machine->cpu.set_psw(kInterruptDisable);
  start_timer();
  vip().write_register(Vip::kIntenb, Vip::kFramestart);
  std::uint64_t cycles = 0;
  while (cycles + 3 < 400'000) cycles += step().cycles;
  ASSERT_TRUE(timer().interrupt_flag());
  machine->cpu.set_psw(0);
  step();  // the step whose cycles include the frame start
  EXPECT_EQ(machine->cpu.ecr(), 0xFE40);
  EXPECT_EQ(machine->cpu.pc(), 0xFFFFFE40);
  step();  // inside the handler the timer is refused
  EXPECT_EQ(machine->cpu.ecr(), 0xFE40);
  machine->cpu.set_psw(0);
  step();  // and requested again once it may be taken
  EXPECT_EQ(machine->cpu.ecr(), 0xFE10);
}

TEST_F(VirtualBoyTest, TimerCountsAllCyclesOfAStepBeforeTheRequest) {
  machine = make_machine({kMulR1R2});
  start_timer();
  timer().advance(400 - 5);  // runs out in the 5th cycle of the 13-cycle multiplication
  EXPECT_EQ(step().cycles, 13u);
  EXPECT_EQ(machine->cpu.ecr(), 0xFE10);
  EXPECT_EQ(machine->cpu.pc(), 0xFFFFFE10);
  EXPECT_EQ(machine->cpu.eipc(), kCode + 2);
}

}  // namespace
}  // namespace korvane
