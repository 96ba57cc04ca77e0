#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "korvane/vip.h"

namespace korvane {

namespace {

std::uint8_t intensity(unsigned brightness_sum) {
  return static_cast<std::uint8_t>(std::min(2 * brightness_sum, 255u));
}

using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Halfwords = std::uint16_t __attribute__((vector_size(16)));

// Bands (eight rows each) of one 384 × 224 frame buffer (64 bytes per column) into a
// row-major intensity image: band b when bit b of `bands` is set. Sixteen columns and eight
// rows at a time: each column's halfword of eight rows is gathered, and every row's colour
// indices come out of it by a shift, sixteen pixels at once.
void scan_bands(const std::uint8_t* buffer, const std::array<std::uint8_t, 4>& levels,
                std::uint32_t bands, std::uint8_t* image) {
  const Bytes level1 = Bytes{} + levels[1];
  const Bytes level2 = Bytes{} + levels[2];
  const Bytes level3 = Bytes{} + levels[3];
  const Bytes uniform[4] = {Bytes{}, level1, level2, level3};
  for (std::size_t y = 0; y < kScreenHeight; y += 8) {
    if ((bands >> (y / 8) & 1) == 0) continue;
    const std::uint8_t* column = buffer + y / 4;
    std::uint8_t* const rows = image + y * kScreenWidth;
    for (std::size_t x = 0; x < kScreenWidth; x += 16) {
      // Bytes y / 4 (rows y to y + 3) and y / 4 + 1 (rows y + 4 to y + 7) of sixteen columns,
      // one halfword per column.
      const auto half = [&](int k) {
        std::uint16_t value;
        std::memcpy(&value, column + 64 * k, sizeof value);
        return value;
      };
      const Halfwords first_eight = {half(0), half(1), half(2), half(3),
                                     half(4), half(5), half(6), half(7)};
      const Halfwords second_eight = {half(8),  half(9),  half(10), half(11),
                                      half(12), half(13), half(14), half(15)};
      column += 16 * 64;
      const std::uint16_t same = first_eight[0];
      const Halfwords all_same = Halfwords{} + same;
      const Halfwords equal = (first_eight == all_same) & (second_eight == all_same);
      std::uint64_t lanes[2];
      std::memcpy(lanes, &equal, sizeof lanes);
      if ((lanes[0] & lanes[1]) == ~std::uint64_t{0}) {
        // Sixteen equal columns, as in the even areas of most pictures: each row is one level.
        std::uint8_t* out = rows + x;
#pragma GCC unroll 8
        for (unsigned r = 0; r < 8; ++r, out += kScreenWidth) {
          std::memcpy(out, &uniform[(same >> 2 * r) & 3], sizeof(Bytes));
        }
        continue;
      }
      const Bytes first = reinterpret_cast<Bytes>(first_eight);
      const Bytes second = reinterpret_cast<Bytes>(second_eight);
      const Bytes upper = __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18,
                                                  20, 22, 24, 26, 28, 30);
      const Bytes lower = __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19,
                                                  21, 23, 25, 27, 29, 31);
      std::uint8_t* out = rows + x;
      const auto put = [&](Bytes indices) {
        const Bytes intensities =
            ((indices == 1) & level1) | ((indices == 2) & level2) | ((indices == 3) & level3);
        std::memcpy(out, &intensities, sizeof intensities);
        out += kScreenWidth;
      };
      // Halfword shifts: the mask removes what crosses from one byte into the next.
      const auto field = [](Bytes bytes, int shift) {
        return reinterpret_cast<Bytes>(reinterpret_cast<Halfwords>(bytes) >> shift) & 3;
      };
      for (const Bytes four_rows : {upper, lower}) {
        put(four_rows & 3);
        put(field(four_rows, 2));
        put(field(four_rows, 4));
        put(field(four_rows, 6));
      }
    }
  }
}

// The name of every band of a black frame; the names of scanned bands follow it.
constexpr std::uint64_t kBlackBand = 1;

std::uint64_t new_band_name() {
  // Shared by every unit (a loaded state makes a new one), so that names never repeat.
  static std::atomic<std::uint64_t> names{kBlackBand + 1};
  return names++;
}

const std::uint8_t* band(const EyeImage& image, std::size_t b) {
  return image.data() + b * kBandSize;
}

// Makes `image` hold the bands of `source` (or of black where `source` is null) named by
// `names`, copying only the bands whose names differ. An image of another size is made
// again, a band at a time: a copy this large in one piece would be done byte by byte
// (rep movsb).
void copy_bands(const std::uint8_t* source, const BandNames& names, EyeImage& image,
                BandNames& image_names) {
  static constexpr std::array<std::uint8_t, kBandSize> kBlack{};
  const auto band_of = [&](std::size_t b) {
    return source != nullptr ? source + b * kBandSize : kBlack.data();
  };
  if (image.size() != kEyeImageSize) {
    image.clear();
    image.reserve(kEyeImageSize);
    for (std::size_t b = 0; b < kBands; ++b) {
      image.insert(image.end(), band_of(b), band_of(b) + kBandSize);
    }
    image_names = names;
    return;
  }
  for (std::size_t b = 0; b < kBands; ++b) {
    if (image_names[b] == names[b]) continue;
    std::memcpy(image.data() + b * kBandSize, band_of(b), kBandSize);
    image_names[b] = names[b];
  }
}

}  // namespace

void Vip::emit_frame(Sink<VideoFrame>& video_sink) {
  // The frame given back last time, whose bands are copied only where they changed.
  VideoFrame frame = std::move(spare_);
  spare_ = {};
  if (!disp_ || !synce_) {
    BandNames black;
    black.fill(kBlackBand);
    copy_bands(nullptr, black, frame.left, frame.left_bands);
    copy_bands(nullptr, black, frame.right, frame.right_bands);
    video_sink.append(std::move(frame));
    return;
  }
  const std::array<std::uint8_t, 4> levels = {
      0, intensity(brta_), intensity(brtb_),
      intensity(unsigned{brta_} + unsigned{brtb_} + unsigned{brtc_})};
  // The displayed pair's buffers: left, then right.
  const std::uint32_t shown[2] = {1 - drawing_target_, 3 - drawing_target_};
  for (int e = 0; e < 2; ++e) {
    const std::uint32_t index = shown[e];
    ScannedImage& scanned = scanned_[index];
    std::uint32_t bands = frame_buffer_changes_[index];
    if (scanned.image.empty() || scanned.levels != levels) {
      scanned.image.resize(kEyeImageSize);
      scanned.levels = levels;
      bands = ~0u;
    }
    if (bands != 0) {
      scan_bands(vram_.data() + 0x8000 * index, levels, bands, scanned.image.data());
      // A band made again takes the name of the same band of the other pair's image when the
      // two are alike, as on a screen that does not move, so that frames showing the pairs
      // in turn still name it the same.
      const ScannedImage& other = scanned_[index ^ 1];
      for (std::size_t b = 0; b < kBands; ++b) {
        if ((bands >> b & 1) == 0) continue;
        const bool alike =
            other.image.size() == kEyeImageSize &&
            std::memcmp(band(scanned.image, b), band(other.image, b), kBandSize) == 0;
        scanned.names[b] = alike ? other.names[b] : new_band_name();
      }
    }
    unsaved_frame_buffer_changes_[index] |= frame_buffer_changes_[index];
    frame_buffer_changes_[index] = 0;
    if (e == 0) {
      copy_bands(scanned.image.data(), scanned.names, frame.left, frame.left_bands);
    } else {
      copy_bands(scanned.image.data(), scanned.names, frame.right, frame.right_bands);
    }
  }
  video_sink.append(std::move(frame));
}

void Vip::reuse_frame(VideoFrame&& frame) {
  if (frame.left.size() == kEyeImageSize && frame.right.size() == kEyeImageSize) {
    spare_ = std::move(frame);
  }
}

}  // namespace korvane
