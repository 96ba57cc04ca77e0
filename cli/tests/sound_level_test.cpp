#include "sound_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace korvane {
namespace {

constexpr int kRate = 41'667;

// The left output of `level` for a mono input (the right side gets the same input).
std::vector<int> play(SoundLevel& level, const std::vector<int>& input) {
  std::vector<int> output;
  for (const int sample : input) {
    const auto raw = static_cast<std::int16_t>(sample);
    const AudioFrame frame = level.process({raw, raw});
    EXPECT_EQ(frame.left, frame.right);
    output.push_back(frame.left);
  }
  return output;
}

std::vector<int> hold(int value, int count) {
  return std::vector<int>(static_cast<std::size_t>(count), value);
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

int peak(const std::vector<int>& samples, std::size_t from = 0) {
  int result = 0;
  for (std::size_t i = from; i < samples.size(); ++i)
    result = std::max(result, std::abs(samples[i]));
  return result;
}

TEST(SoundLevelTest, TheLoudestMixesUseTheWholeRangeWithoutClipping) {
  EXPECT_EQ(SoundLevel::kMaxMix, 21'888);
  std::mt19937 random(17);
  std::uniform_int_distribution<int> mix(0, SoundLevel::kMaxMix / 32);
  std::vector<int> noise;
  for (int i = 0; i < kRate; ++i) noise.push_back(32 * mix(random));
  std::vector<int> square;
  for (int i = 0; i < kRate; ++i) square.push_back(i % 100 < 5 ? SoundLevel::kMaxMix : 0);

  // Every extreme the VSU can reach: the full mix after a long silence and silence after a
  // long full mix (the filter's own limits), short pulses, random mixes.
  const std::vector<std::vector<int>> inputs = {
      joined({hold(0, kRate), hold(SoundLevel::kMaxMix, 5 * kRate), hold(0, kRate)}),
      square,
      noise,
  };
  for (const auto& input : inputs) {
    SoundLevel full(100);
    SoundLevel half(50);
    const std::vector<int> loud = play(full, input);
    const std::vector<int> quiet = play(half, input);
    // Clipping would break the proportion between the two volumes.
    for (std::size_t i = 0; i < input.size(); ++i) {
      ASSERT_LE(std::abs(loud[i] - 2 * quiet[i]), 1) << "sample " << i;
    }
    EXPECT_LE(peak(loud), 32'767);
  }
  SoundLevel full(100);
  const std::vector<int> steps = play(full, inputs[0]);
  EXPECT_GE(peak(steps), 32'700);                                     // the step up
  EXPECT_LE(*std::min_element(steps.begin(), steps.end()), -32'700);  // and back down
}

TEST(SoundLevelTest, RemovesTheOffsetAndKeepsTheLowestAudibleTones) {
  // One channel at full volume holding sample 63: a constant 3,648 fades to nothing.
  SoundLevel constant(100);
  const std::vector<int> held = play(constant, hold(3'648, 2 * kRate));
  EXPECT_LE(peak(held, kRate), 1);

  // A 20 Hz tone swinging over the whole mix passes at 99 % of its amplitude or more.
  SoundLevel tone(100);
  std::vector<int> sine;
  for (int i = 0; i < 3 * kRate; ++i) {
    const double phase = 2 * std::numbers::pi * 20.0 * i / kRate;
    sine.push_back(static_cast<int>(std::lround(10'944 + 10'000 * std::sin(phase))) & ~31);
  }
  const int amplitude = peak(play(tone, sine), 2 * kRate);
  EXPECT_GE(amplitude, 0.99 * 10'000 * SoundLevel::kFullGain);
  EXPECT_LE(amplitude, 1.01 * 10'000 * SoundLevel::kFullGain);
}

TEST(SoundLevelTest, VolumeScalesAndZeroIsSilence) {
  std::vector<int> wave;
  for (int i = 0; i < kRate; ++i) wave.push_back(i % 64 < 32 ? 3'648 : 0);
  SoundLevel full(100);
  const int full_peak = peak(play(full, wave), kRate / 2);
  // A 50 % square wave of 0 and 3,648 swings by 1,824 either side of its middle.
  EXPECT_NEAR(full_peak, 1'824 * SoundLevel::kFullGain, 30);
  for (const unsigned percent : {0u, 25u, 100u}) {
    SoundLevel level(percent);
    EXPECT_NEAR(peak(play(level, wave), kRate / 2), full_peak * percent / 100.0, 2) << percent;
  }
}

class CollectingSink final : public SinkRef<AudioFrameRun> {
 public:
  void append(const AudioFrameRun& run) override {
    frames.insert(frames.end(), run.begin(), run.end());
    ++runs;
  }
  std::vector<AudioFrame> frames;
  int runs = 0;
};

TEST(SoundLevelSinkTest, PassesEachRunOnProcessed) {
  auto collecting = std::make_unique<CollectingSink>();
  CollectingSink& inner = *collecting;
  SoundLevelSink sink(std::move(collecting), 100);
  const std::vector<AudioFrame> first = {{3'648, 0}, {3'648, 0}};
  sink.append(first);
  sink.append(AudioFrameRun{});
  sink.append(std::vector<AudioFrame>{{0, 3'648}});

  SoundLevel level(100);
  std::vector<AudioFrame> expected;
  for (const AudioFrame& frame : {AudioFrame{3'648, 0}, {3'648, 0}, {0, 3'648}}) {
    expected.push_back(level.process(frame));
  }
  EXPECT_EQ(inner.runs, 3);
  EXPECT_EQ(inner.frames, expected);
}

}  // namespace
}  // namespace korvane
