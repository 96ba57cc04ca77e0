#pragma once

#include <cstdint>
#include <memory>

#include "korvane/sinks.h"
#include "korvane/vip.h"

namespace korvane::testing {

// Counts frames and keeps the last one only, so long runs do not pile up images.
class LastFrameSink final : public Sink<VideoFrame> {
 public:
  void append(VideoFrame frame) override {
    ++count;
    last = std::move(frame);
  }

  int count = 0;
  VideoFrame last;
};

// The Vip is 256 KiB; tests keep it on the heap.
inline std::unique_ptr<Vip> make_vip() {
  return std::make_unique<Vip>();
}

// Colour index 0-3 at column x, row y of the frame buffer at VRAM offset `buffer`.
inline int frame_buffer_pixel(const Vip& vip, std::uint32_t buffer, int x, int y) {
  const std::uint8_t byte = vip.read_vram_byte(buffer + 64 * x + y / 4);
  return (byte >> (2 * (y % 4))) & 3;
}

inline void set_frame_buffer_pixel(Vip& vip, std::uint32_t buffer, int x, int y, int colour) {
  const std::uint32_t offset = buffer + 64 * x + y / 4;
  const int shift = 2 * (y % 4);
  const auto byte =
      static_cast<std::uint8_t>((vip.read_vram_byte(offset) & ~(3 << shift)) | (colour << shift));
  vip.write_vram_byte(offset, byte);
}

}  // namespace korvane::testing
