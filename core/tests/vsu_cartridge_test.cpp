#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/assembler.h"
#include "korvane/rom.h"
#include "korvane/sinks.h"
#include "korvane/sram.h"
#include "korvane/virtual_boy.h"
#include "vsu_tone_cartridge.h"

namespace korvane {
namespace {

constexpr std::int16_t kFullLevel = 3'648;  // one channel at full volume, level and sample

TEST(VsuCartridge, PlaysATonePeriodAndANoiseBurstThroughTheMachine) {
  auto machine = std::make_unique<VirtualBoy>(
      Rom::from_bytes(assemble_cartridge(testing::kToneAndNoiseCartridge, {.size = 1024})), Sram());
  NullSink<VideoFrame> video;
  VectorSink<AudioFrame> audio;
  constexpr std::uint64_t kCycles = 400 * 480;
  std::uint64_t cycles = 0;
  while (cycles < kCycles) cycles += machine->step(video, audio).cycles;

  const std::vector<AudioFrame>& frames = audio.frames;
  ASSERT_EQ(frames.size(), cycles / 480);

  // The tone: only the two levels, with rising edges 8,192 cycles (17.07 frames) apart.
  std::vector<std::size_t> rising_edges;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].left == 0 || frames[i].left == kFullLevel) << "frame " << i;
    if (i > 0 && frames[i - 1].left == 0 && frames[i].left == kFullLevel) rising_edges.push_back(i);
  }
  ASSERT_GE(rising_edges.size(), 20u);
  for (std::size_t k = 1; k < rising_edges.size(); ++k) {
    const std::size_t gap = rising_edges[k] - rising_edges[k - 1];
    EXPECT_TRUE(gap == 17 || gap == 18) << "edge " << k << " after " << gap << " frames";
  }
  const double period_cycles = 480.0 * static_cast<double>(rising_edges.back() - rising_edges[0]) /
                               static_cast<double>(rising_edges.size() - 1);
  EXPECT_NEAR(period_cycles, 8'192.0, 480.0 / static_cast<double>(rising_edges.size() - 1));

  // The noise: both levels while it plays; silence from its auto-stop at the interval clock's
  // second tick, cycle 153,610, whose first frame is the one at cycle 154,080.
  constexpr std::size_t kFirstSilentFrame = 154'080 / 480 - 1;
  std::size_t loud = 0;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i >= kFirstSilentFrame) {
      ASSERT_EQ(frames[i].right, 0) << "frame " << i;
    } else if (i >= 2) {
      ASSERT_TRUE(frames[i].right == 0 || frames[i].right == kFullLevel) << "frame " << i;
      ++(frames[i].right == 0 ? quiet : loud);
    }
  }
  EXPECT_GT(loud, 100u);
  EXPECT_GT(quiet, 100u);
  // It plays up to the stop.
  bool loud_before_stop = false;
  for (std::size_t i = kFirstSilentFrame - 20; i < kFirstSilentFrame; ++i) {
    loud_before_stop |= frames[i].right == kFullLevel;
  }
  EXPECT_TRUE(loud_before_stop);
}

}  // namespace
}  // namespace korvane
