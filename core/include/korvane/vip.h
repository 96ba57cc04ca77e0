#pragma once

#include <array>
#include <cstdint>

#include "korvane/sinks.h"

namespace korvane {

// The video unit: VRAM, its register file, the frame and drawing clocks, drawing and
// display output.
//
// PLACEHOLDER until the video unit lands: it holds VRAM, reads every register as 0,
// ignores register writes and never raises an event.
class Vip {
 public:
  static constexpr std::uint32_t kVramSize = 0x40000;

  Vip();

  // VRAM by VRAM offset; the memory map keeps offsets below kVramSize and even for halfwords.
  std::uint8_t read_vram_byte(std::uint32_t offset) const { return vram_[offset]; }
  void write_vram_byte(std::uint32_t offset, std::uint8_t value) { vram_[offset] = value; }
  std::uint16_t read_vram_halfword(std::uint32_t offset) const {
    return static_cast<std::uint16_t>(vram_[offset] | (vram_[offset + 1] << 8));
  }
  void write_vram_halfword(std::uint32_t offset, std::uint16_t value) {
    vram_[offset] = static_cast<std::uint8_t>(value);
    vram_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }

  // Halfword register access at a VIP window offset with bit 0 clear (0x40000-0x77FFE).
  std::uint16_t read_register(std::uint32_t offset);
  void write_register(std::uint32_t offset, std::uint16_t value);

  // Runs the frame clock and then the drawing clock for each of `cycles` cycles, emitting
  // video frames into `video_sink`. Returns true when an event with its enable bit set was
  // raised during these cycles.
  bool advance(std::uint32_t cycles, Sink<VideoFrame>& video_sink);

 private:
  std::array<std::uint8_t, kVramSize> vram_{};
};

}  // namespace korvane
