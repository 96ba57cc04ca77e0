#include "korvane/virtual_boy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/assembler.h"
#include "vip_stereo_cartridge.h"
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

// The expected eye image: colour 1 everywhere, the affine world's two magnified cells and the
// object, each shifted by its parallax.
EyeImage stereo_scene(int sign) {
  EyeImage image(kEyeImageSize, 64);
  const auto fill = [&](int x0, int x1, int y0, int y1, std::uint8_t value) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) image[y * 384 + x] = value;
    }
  };
  fill(100 + 2 * sign, 115 + 2 * sign, 50, 65, 128);
  fill(116 + 2 * sign, 131 + 2 * sign, 50, 65, 255);
  fill(200 + 4 * sign, 207 + 4 * sign, 100, 107, 255);
  return image;
}

TEST(VirtualBoyCartridgeTest, DrawsTheStereoSceneAndCountsFrames) {
  auto machine = std::make_unique<VirtualBoy>(
      Rom::from_bytes(assemble_cartridge(testing::kStereoCartridge)), Sram());
  testing::LastFrameSink video;
  NullSink<AudioFrame> audio;
  std::uint64_t cycles = 0;
  while (video.count < 5 && cycles < 3'000'000) cycles += machine->step(video, audio).cycles;
  ASSERT_EQ(video.count, 5);
  // Five frames come at 50,000 + 400,000·k cycles, after four frame starts.
  EXPECT_EQ(machine->interconnect.read_word(0x05000000), 4u);
  EXPECT_GT(machine->cpu.reg(7), 100'000u);  // the main loop kept running in between

  const auto left = [&](int x, int y) { return video.last.left[y * 384 + x]; };
  const auto right = [&](int x, int y) { return video.last.right[y * 384 + x]; };
  struct Pixel {
    int x, y;
    std::uint8_t left, right;
  };
  // BRTA 32, BRTB 64, BRTC 32: colours 1-3 shine 64, 128 and 255.
  const Pixel pixels[] = {
      {0, 0, 64, 64},      {97, 50, 64, 64},    {98, 50, 128, 64},
      {114, 57, 255, 128}, {133, 65, 64, 255},  {102, 66, 64, 64},
      {196, 100, 255, 64}, {211, 107, 64, 255}, {383, 223, 64, 64},
  };
  for (const Pixel& p : pixels) {
    EXPECT_EQ(left(p.x, p.y), p.left) << p.x << "," << p.y;
    EXPECT_EQ(right(p.x, p.y), p.right) << p.x << "," << p.y;
  }
  EXPECT_EQ(video.last.left, stereo_scene(-1));
  EXPECT_EQ(video.last.right, stereo_scene(+1));
}

}  // namespace
}  // namespace korvane
