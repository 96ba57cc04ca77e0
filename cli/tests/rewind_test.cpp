#include "rewind.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../core/tests/vip_stereo_cartridge.h"
#include "korvane/assembler.h"
#include "korvane/snapshot.h"
#include "korvane/virtual_boy.h"

namespace korvane {
namespace {

std::vector<std::uint8_t> state_of(VirtualBoy& machine) {
  std::vector<std::uint8_t> state;
  write_machine_state(machine, state);
  return state;
}

void run_frame(VirtualBoy& machine) {
  NullSink<VideoFrame> video;
  NullSink<AudioFrame> audio;
  machine.run({.cycles = 400'000}, video, audio);
}

// Stepping back returns, frame by frame, to exactly the states recorded, also across SRAM
// pages that appear and vanish (which change the state's length), frame buffers written
// between two recordings and differences large and small, and no further than the history's
// limit.
TEST(RewindHistory, StepsBackThroughTheRecordedStatesWithinItsLimit) {
  VirtualBoy machine(Rom::from_bytes(assemble_cartridge(testing::kStereoCartridge)), Sram());
  RewindHistory history(20, 64 << 20);
  std::vector<std::vector<std::uint8_t>> recorded;
  for (int frame = 0; frame < 30; ++frame) {
    run_frame(machine);
    if (frame == 10) machine.interconnect.write_byte(0x06003000, 0x12);  // a page appears
    if (frame == 14) machine.interconnect.write_byte(0x06000000, 0x34);
    // A frame buffer the VIP passes over while it stays unchanged, and work RAM.
    if (frame == 12) machine.interconnect.write_byte(0x00008020, 0x42);
    if (frame == 16) machine.interconnect.write_byte(0x05000040, 0x17);
    if (frame == 20) machine.interconnect.write_byte(0x06003000, 0xFF);  // and vanishes
    // Enough changed blocks that the difference is compressed.
    if (frame == 18) {
      for (std::uint32_t i = 0; i < 0x2000; i += 4) {
        machine.interconnect.write_word(0x05002000 + i, i * 2654435761u);
      }
    }
    history.record(machine);
    recorded.push_back(state_of(machine));
  }
  EXPECT_EQ(history.frames(), 20u);
  run_frame(machine);  // the present is past the newest recording
  for (int back = 1; back <= 20; ++back) {
    SCOPED_TRACE(back);
    ASSERT_TRUE(history.step_back(machine));
    EXPECT_EQ(state_of(machine), recorded[recorded.size() - 1 - back]);
  }
  const std::vector<std::uint8_t> oldest = state_of(machine);
  EXPECT_FALSE(history.step_back(machine));
  EXPECT_EQ(state_of(machine), oldest);

  // Recording goes on from where the machine was put back.
  run_frame(machine);
  history.record(machine);
  ASSERT_TRUE(history.step_back(machine));
  EXPECT_EQ(state_of(machine), oldest);
}

TEST(RewindHistory, DropsTheOldestStatesToStayWithinItsBytes) {
  VirtualBoy machine(Rom::from_bytes(assemble_cartridge(testing::kStereoCartridge)), Sram());
  RewindHistory history(1000, 1 << 20);
  for (int frame = 0; frame < 200; ++frame) {
    run_frame(machine);
    // SRAM pages full of new values every frame: the differences do not compress to nothing.
    for (std::uint32_t i = 0; i < 0x10000; i += 4) {
      machine.interconnect.write_word(
          0x06000000 + i, (i + static_cast<std::uint32_t>(frame) * 40503u) * 2654435761u);
    }
    history.record(machine);
    EXPECT_LE(history.bytes(), std::size_t{1} << 20);
  }
  EXPECT_LT(history.frames(), 200u);
  EXPECT_GT(history.frames(), 0u);
}

}  // namespace
}  // namespace korvane
