#include <korvane/anaglyphizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

GammaTable build_gamma_table() {
  GammaTable table{};
  // 1 / 2.2 as the nearest double; the table is truncated, not rounded.
  constexpr double kExponent = 0.45454545454545453;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double value = 255.0 * std::pow(static_cast<double>(i) / 255.0, kExponent);
    table[i] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
  }
  return table;
}

}  // namespace

const GammaTable& gamma_table() {
  static const GammaTable table = build_gamma_table();
  return table;
}

namespace {

using ColorRow = std::array<std::uint8_t, 3 * kScreenWidth>;

bool same_row(const std::uint8_t* row) {
  return std::memcmp(row, row - kScreenWidth, kScreenWidth) == 0;
}

// The source of one output channel when it is a plain copy: 0 for the left eye, 1 for the
// right, 2 for neither (the channel is always 0). -1 when both eyes add to it in proportion.
int copied_eye(std::uint8_t left, std::uint8_t right) {
  if (left == 255 && right == 0) return 0;
  if (left == 0 && right == 255) return 1;
  if (left == 0 && right == 0) return 2;
  return -1;
}

}  // namespace

// The output is built a row at a time in a small buffer and appended, so that it is written
// once rather than cleared first. A row whose two eye rows equal the ones above it is the
// row above again, which covers the large even areas of most pictures cheaply.
void anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color, ColorFrame& out) {
  out.pixels.clear();
  out.pixels.reserve(kColorFrameSize);
  const std::uint8_t* left = frame.left.data();
  const std::uint8_t* right = frame.right.data();
  ColorRow row;

  const int copied[3] = {copied_eye(left_color.red, right_color.red),
                         copied_eye(left_color.green, right_color.green),
                         copied_eye(left_color.blue, right_color.blue)};
  if (copied[0] >= 0 && copied[1] >= 0 && copied[2] >= 0) {
    // Every channel copies one eye or is 0, as with the usual red and cyan: no arithmetic.
    static constexpr std::array<std::uint8_t, kScreenWidth> kZeros{};
    for (std::size_t y = 0; y < kScreenHeight; ++y) {
      const std::size_t start = y * kScreenWidth;
      if (y == 0 || !same_row(left + start) || !same_row(right + start)) {
        const std::uint8_t* sources[3] = {left + start, right + start, kZeros.data()};
        const std::uint8_t* red = sources[copied[0]];
        const std::uint8_t* green = sources[copied[1]];
        const std::uint8_t* blue = sources[copied[2]];
        for (std::size_t x = 0; x < kScreenWidth; ++x) {
          row[3 * x] = red[x];
          row[3 * x + 1] = green[x];
          row[3 * x + 2] = blue[x];
        }
      }
      out.pixels.insert(out.pixels.end(), row.begin(), row.end());
    }
    return;
  }

  // Each eye's contribution to a channel depends only on its intensity byte, so it is
  // looked up rather than divided for every pixel.
  using Contribution = std::array<std::uint8_t, 256>;
  const auto contributions = [](std::uint8_t color) {
    Contribution table{};
    for (unsigned intensity = 0; intensity < table.size(); ++intensity) {
      table[intensity] = static_cast<std::uint8_t>(color * intensity / 255u);
    }
    return table;
  };
  const Contribution left_tables[3] = {contributions(left_color.red),
                                       contributions(left_color.green),
                                       contributions(left_color.blue)};
  const Contribution right_tables[3] = {contributions(right_color.red),
                                        contributions(right_color.green),
                                        contributions(right_color.blue)};
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    const std::size_t start = y * kScreenWidth;
    if (y == 0 || !same_row(left + start) || !same_row(right + start)) {
      for (std::size_t x = 0; x < kScreenWidth; ++x) {
        const std::uint8_t l = left[start + x];
        const std::uint8_t r = right[start + x];
        for (std::size_t k = 0; k < 3; ++k) {
          row[3 * x + k] = static_cast<std::uint8_t>(
              std::min(255u, 0u + left_tables[k][l] + right_tables[k][r]));
        }
      }
    }
    out.pixels.insert(out.pixels.end(), row.begin(), row.end());
  }
}

// Row by row like the anaglyph: a row equal to the one above maps to the same row again.
void apply_gamma(const GammaTable& table, const ColorFrame& in, ColorFrame& out) {
  constexpr std::size_t kRow = 3 * kScreenWidth;
  out.pixels.clear();
  out.pixels.reserve(in.pixels.size());
  ColorRow row;
  const std::uint8_t* source = in.pixels.data();
  for (std::size_t start = 0; start + kRow <= in.pixels.size(); start += kRow) {
    if (start == 0 || std::memcmp(source + start, source + start - kRow, kRow) != 0) {
#pragma GCC unroll 8
      for (std::size_t i = 0; i < kRow; ++i) row[i] = table[source[start + i]];
    }
    out.pixels.insert(out.pixels.end(), row.begin(), row.end());
  }
  // Whatever does not fill a whole row (only with images of another size).
  for (std::size_t i = in.pixels.size() - in.pixels.size() % kRow; i < in.pixels.size(); ++i) {
    out.pixels.push_back(table[source[i]]);
  }
}

}  // namespace korvane
