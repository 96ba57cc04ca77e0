#pragma once

#include <cstdint>

#include "korvane/sinks.h"

namespace korvane {

// The sound unit.
//
// PLACEHOLDER until the sound unit lands: it stores nothing and appends a silent
// AudioFrame every 480 cycles, so the audio path has its rate from the start.
class Vsu {
 public:
  // A write at `offset` from the start of the VSU region (the low byte of a halfword write).
  void write_byte(std::uint32_t offset, std::uint8_t value);

  // Advances the unit by `cycles` cycles, appending one AudioFrame every 480th cycle.
  void advance(std::uint32_t cycles, Sink<AudioFrame>& audio_sink);

 private:
  std::uint32_t sample_counter_ = 0;
};

}  // namespace korvane
