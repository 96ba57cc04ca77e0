/*
 * Removes the DC offset from each stereo frame with a one-pole high-pass per side, scales the
 * result by the volume and hands whole runs to the next sink. The filter state carries over
 * between runs, so they have to arrive in playing order.
 */
#include "sound_level.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace korvane {

// The pole comes to about 0.9997. A volume of 50 gives a gain of about 0.7485, and values above
// 100 count as 100.
SoundLevel::SoundLevel(unsigned volume_percent)
    : pole_(std::exp(-2.0 * std::numbers::pi * kCutoffHz / kSampleRate)),
      gain_(kFullGain * std::min(volume_percent, 100u) / 100.0) {}

AudioFrame SoundLevel::process(AudioFrame raw) {
  return {filter(left_, raw.left), filter(right_, raw.right)};
}

std::int16_t SoundLevel::filter(HighPass& state, std::int16_t raw) const {
  const double input = raw;
  // A constant input adds nothing here, so the output shrinks by the pole with each sample and the
  // offset dies away.
  state.output = pole_ * (state.output + input - state.previous_input);
  state.previous_input = input;
  // The clamp only guards against rounding: the filter's range times the gain fits.
  const double scaled = std::clamp(std::round(state.output * gain_), -32'768.0, 32'767.0);
  return static_cast<std::int16_t>(scaled);
}

SoundLevelSink::SoundLevelSink(std::unique_ptr<SinkRef<AudioFrameRun>> inner,
                               unsigned volume_percent)
    : inner_(std::move(inner)), level_(volume_percent) {}

void SoundLevelSink::append(const AudioFrameRun& frames) {
  processed_.resize(frames.size());
  std::transform(frames.begin(), frames.end(), processed_.begin(),
                 [this](AudioFrame frame) { return level_.process(frame); });
  inner_->append(processed_);
}

}  // namespace korvane
