#pragma once

#include <korvane/sinks.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

// Makes the machine's sound fit for a loudspeaker. The VSU mixes its channels into samples
// of 0 to 21,888, never below zero, so its output carries a large DC offset; a first-order
// high-pass at 2 Hz, far below anything audible, removes it. The output of such a filter
// is its input minus a weighted average of past inputs, so for inputs of 0 to 21,888 it
// stays within -21,888 to 21,888 (reached by a jump from a long silence to the full mix, or
// back), and the gain 32,767 / 21,888 (+3.5 dB) is the largest that can never clip.
// The volume scales that on top.
class SoundLevel {
 public:
  // The loudest side of any mix: six channels at volume 15, envelope level 15 and sample
  // 63 give 6 x 913, times four, to a multiple of 32.
  static constexpr int kMaxMix = (6 * 913 * 4) & 0xFFE0;
  static constexpr double kCutoffHz = 2.0;
  static constexpr double kSampleRate = 41'667.0;
  static constexpr double kFullGain = 32'767.0 / kMaxMix;

  // `volume_percent` from 0 (silence) to 100 (the full gain).
  explicit SoundLevel(unsigned volume_percent);

  AudioFrame process(AudioFrame raw);

 private:
  struct HighPass {
    double previous_input = 0;
    double output = 0;
  };
  std::int16_t filter(HighPass& state, std::int16_t raw) const;

  double pole_;
  double gain_;
  HighPass left_;
  HighPass right_;
};

// Passes each run of frames through a SoundLevel on to `inner` (the audio device's sink).
class SoundLevelSink final : public SinkRef<AudioFrameRun> {
 public:
  SoundLevelSink(std::unique_ptr<SinkRef<AudioFrameRun>> inner, unsigned volume_percent);

  void append(const AudioFrameRun& frames) override;

 private:
  std::unique_ptr<SinkRef<AudioFrameRun>> inner_;
  SoundLevel level_;
  std::vector<AudioFrame> processed_;
};

}  // namespace korvane
