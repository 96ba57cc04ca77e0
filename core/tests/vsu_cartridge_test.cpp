#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/assembler.h"
#include "korvane/rom.h"
#include "korvane/sinks.h"
#include "korvane/sram.h"
#include "korvane/virtual_boy.h"

namespace korvane {
namespace {

// Fills waveform table 0 with a square wave (16 entries of 63, then 16 of 0) and starts
// channel 1 on it, left side only, at F = 0x7C0: one entry every 64 frequency ticks of 4
// cycles, one period every 8,192 cycles. Then starts the noise channel on the right side,
// stepping every 40 cycles, with an auto-stop at its second interval-clock tick.
constexpr const char* kToneAndNoise = R"(
.org 0x07000000
start:
    movhi 0x100, r0, r1         ; the sound unit
    mov r1, r5
    movea 63, r0, r2
    movea 16, r0, r3
high:
    st.b r2, 0[r5]
    add 4, r5
    add -1, r3
    bnz high
    movea 16, r0, r3
low:
    st.b r0, 0[r5]
    add 4, r5
    add -1, r3
    bnz low

    movea 0xf0, r0, r2
    st.b r2, 0x404[r1]          ; left volume 15, right volume 0
    st.b r2, 0x410[r1]          ; envelope level 15, held
    st.b r0, 0x418[r1]          ; waveform table 0
    movea 0xc0, r0, r2
    st.b r2, 0x408[r1]
    movea 7, r0, r2
    st.b r2, 0x40c[r1]
    movea 0x80, r0, r2
    st.b r2, 0x400[r1]          ; play

    movea 0x0f, r0, r2
    st.b r2, 0x544[r1]          ; right volume 15
    movea 0xf0, r0, r2
    st.b r2, 0x550[r1]
    st.b r0, 0x554[r1]          ; tap select 0
    movea 0xff, r0, r2
    st.b r2, 0x548[r1]
    movea 7, r0, r2
    st.b r2, 0x54c[r1]
    movea 0xa1, r0, r2
    st.b r2, 0x540[r1]          ; play, auto-stop after two interval ticks
idle:
    br idle
)";

constexpr std::int16_t kFullLevel = 3'648;  // one channel at full volume, level and sample

TEST(VsuCartridge, PlaysATonePeriodAndANoiseBurstThroughTheMachine) {
  auto machine = std::make_unique<VirtualBoy>(
      Rom::from_bytes(assemble_cartridge(kToneAndNoise, {.size = 1024})), Sram());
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
