/*
 * Drops register writes and appends a value-initialized frame every 480 cycles.
 */
#include "korvane/vsu.h"

namespace korvane {

void Vsu::write_byte(std::uint32_t, std::uint8_t) {}

void Vsu::advance(std::uint32_t cycles, Sink<AudioFrame>& audio_sink) {
  for (std::uint32_t i = 0; i < cycles; ++i) {
    // Kept between calls: from 0, advancing 300 then 200 leaves 20.
    if (++sample_counter_ == 480) {
      sample_counter_ = 0;
      audio_sink.append(AudioFrame{});
    }
  }
}

}  // namespace korvane
