#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "korvane/vip.h"

namespace korvane {

namespace {

std::uint8_t intensity(unsigned brightness_sum) {
  return static_cast<std::uint8_t>(std::min(2 * brightness_sum, 255u));
}

// Copies one 384 × 224 frame buffer (64 bytes per column, four 2-bit pixels per byte,
// top row in the low bits) into a row-major intensity image.
void scan_buffer(const std::uint8_t* buffer, const std::array<std::uint8_t, 4>& levels,
                 EyeImage& image) {
  for (std::size_t x = 0; x < kScreenWidth; ++x) {
    const std::uint8_t* column = buffer + 64 * x;
    for (std::size_t quad = 0; quad < kScreenHeight / 4; ++quad) {
      const unsigned byte = column[quad];
      std::uint8_t* pixel = image.data() + 4 * quad * kScreenWidth + x;
      pixel[0] = levels[byte & 3];
      pixel[kScreenWidth] = levels[(byte >> 2) & 3];
      pixel[2 * kScreenWidth] = levels[(byte >> 4) & 3];
      pixel[3 * kScreenWidth] = levels[(byte >> 6) & 3];
    }
  }
}

}  // namespace

void Vip::emit_frame(Sink<VideoFrame>& video_sink) const {
  VideoFrame frame{EyeImage(kEyeImageSize, 0), EyeImage(kEyeImageSize, 0)};
  if (disp_ && synce_) {
    const std::array<std::uint8_t, 4> levels = {
        0, intensity(brta_), intensity(brtb_),
        intensity(unsigned{brta_} + unsigned{brtb_} + unsigned{brtc_})};
    const std::uint32_t left = (1 - drawing_target_) * 0x8000;
    scan_buffer(vram_.data() + left, levels, frame.left);
    scan_buffer(vram_.data() + 0x10000 + left, levels, frame.right);
  }
  video_sink.append(std::move(frame));
}

}  // namespace korvane
