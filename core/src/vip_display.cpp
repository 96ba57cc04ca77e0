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

constexpr std::size_t kQuads = kScreenHeight / 4;  // bytes of a column that are displayed

// For every frame buffer byte (four 2-bit pixels of one column, top row in the low bits), the
// intensities of its four pixels, one per byte of the word, top row in the low byte.
using QuadIntensities = std::array<std::uint32_t, 256>;

QuadIntensities quad_intensities(const std::array<std::uint8_t, 4>& levels) {
  QuadIntensities quads{};
  for (unsigned byte = 0; byte < quads.size(); ++byte) {
    for (unsigned row = 0; row < 4; ++row) {
      quads[byte] |= std::uint32_t{levels[(byte >> (2 * row)) & 3]} << (8 * row);
    }
  }
  return quads;
}

// The images are built four rows at a time in a small buffer and appended, so that they are
// written once rather than cleared first and then written.
using FourRows = std::array<std::uint8_t, 4 * kScreenWidth>;

// One 384 × 224 frame buffer (64 bytes per column) as a row-major intensity image.
EyeImage scan_buffer(const std::uint8_t* buffer, const QuadIntensities& quads) {
  EyeImage image;
  image.reserve(kEyeImageSize);
  FourRows rows;
  for (std::size_t quad = 0; quad < kQuads; ++quad) {
    const std::uint8_t* column = buffer + quad;
    for (std::size_t x = 0; x < kScreenWidth; ++x, column += 64) {
      const std::uint32_t four = quads[*column];
      rows[x] = static_cast<std::uint8_t>(four);
      rows[kScreenWidth + x] = static_cast<std::uint8_t>(four >> 8);
      rows[2 * kScreenWidth + x] = static_cast<std::uint8_t>(four >> 16);
      rows[3 * kScreenWidth + x] = static_cast<std::uint8_t>(four >> 24);
    }
    image.insert(image.end(), rows.begin(), rows.end());
  }
  return image;
}

EyeImage black_image() {
  static constexpr FourRows kBlack{};
  EyeImage image;
  image.reserve(kEyeImageSize);
  for (std::size_t quad = 0; quad < kQuads; ++quad) {
    image.insert(image.end(), kBlack.begin(), kBlack.end());
  }
  return image;
}

}  // namespace

void Vip::emit_frame(Sink<VideoFrame>& video_sink) const {
  if (!disp_ || !synce_) {
    video_sink.append(VideoFrame{black_image(), black_image()});
    return;
  }
  const QuadIntensities quads =
      quad_intensities({0, intensity(brta_), intensity(brtb_),
                        intensity(unsigned{brta_} + unsigned{brtb_} + unsigned{brtc_})});
  const std::uint32_t left = (1 - drawing_target_) * 0x8000;
  VideoFrame frame{scan_buffer(vram_.data() + left, quads),
                   scan_buffer(vram_.data() + 0x10000 + left, quads)};
  video_sink.append(std::move(frame));
}

}  // namespace korvane
