#include <korvane/anaglyphizer.h>

#include <algorithm>
#include <cmath>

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

void anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color, ColorFrame& out) {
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
  const Contribution left_red = contributions(left_color.red);
  const Contribution left_green = contributions(left_color.green);
  const Contribution left_blue = contributions(left_color.blue);
  const Contribution right_red = contributions(right_color.red);
  const Contribution right_green = contributions(right_color.green);
  const Contribution right_blue = contributions(right_color.blue);
  const auto sum = [](unsigned a, unsigned b) {
    return static_cast<std::uint8_t>(std::min(255u, a + b));
  };

  out.pixels.resize(kColorFrameSize);
  const std::uint8_t* left = frame.left.data();
  const std::uint8_t* right = frame.right.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < kEyeImageSize; ++i, dst += 3) {
    const std::uint8_t l = left[i];
    const std::uint8_t r = right[i];
    dst[0] = sum(left_red[l], right_red[r]);
    dst[1] = sum(left_green[l], right_green[r]);
    dst[2] = sum(left_blue[l], right_blue[r]);
  }
}

void apply_gamma(const GammaTable& table, const ColorFrame& in, ColorFrame& out) {
  out.pixels.resize(in.pixels.size());
  std::transform(in.pixels.begin(), in.pixels.end(), out.pixels.begin(),
                 [&table](std::uint8_t byte) { return table[byte]; });
}

}  // namespace korvane
