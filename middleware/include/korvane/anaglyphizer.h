#pragma once

#include <korvane/sinks.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

// One 384 x 224 image, row-major from the top-left pixel, three bytes per pixel
// in the order red, green, blue.
struct ColorFrame {
  std::vector<std::uint8_t> pixels;
};

inline constexpr std::size_t kColorFrameSize = kEyeImageSize * 3;

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Red for the left eye, cyan for the right: the usual glasses.
inline constexpr Rgb kLeftColor{255, 0, 0};
inline constexpr Rgb kRightColor{0, 255, 255};

using GammaTable = std::array<std::uint8_t, 256>;

// Entry i is floor(255 * (i / 255)^(1 / 2.2)). Built once per process; the chain that
// uses it is rebuilt for every slice of emulation.
const GammaTable& gamma_table();

// Merges the two eye images into one colour image. `left_color` and `right_color` are
// the colours of full intensity for each eye; each channel adds the two scaled
// contributions and saturates at 255.
void anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color, ColorFrame& out);

// Maps every byte of `in` through `table` into `out` (same size).
void apply_gamma(const GammaTable& table, const ColorFrame& in, ColorFrame& out);

// anaglyph() followed by apply_gamma() in one pass, without the image in between: the
// eye images are mapped through the table where a channel copies them.
void corrected_anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color,
                        const GammaTable& table, ColorFrame& out);

template <typename Inner>
class Anaglyphizer final : public Sink<VideoFrame> {
 public:
  Anaglyphizer(Inner inner_sink, Rgb left, Rgb right)
      : inner(std::move(inner_sink)), left_color(left), right_color(right) {}

  void append(VideoFrame frame) override {
    if constexpr (requires { inner.append_anaglyph(frame, left_color, right_color); }) {
      // The gamma stage builds its image straight from the eye images.
      inner.append_anaglyph(frame, left_color, right_color);
    } else {
      ColorFrame image;
      anaglyph(frame, left_color, right_color, image);
      frame = {};  // the eye images are no longer needed downstream
      inner.append(std::move(image));
    }
  }

  Inner inner;
  Rgb left_color;
  Rgb right_color;
};

template <typename Inner>
class GammaCorrectionSink final : public Sink<ColorFrame> {
 public:
  explicit GammaCorrectionSink(Inner inner_sink)
      : inner(std::move(inner_sink)), table_(gamma_table()) {}

  void append(ColorFrame frame) override {
    ColorFrame corrected;
    apply_gamma(table_, frame, corrected);
    frame = {};
    inner.append(std::move(corrected));
  }

  // The same as append() of the anaglyph of `frame`, which is never built on its own.
  void append_anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color) {
    ColorFrame corrected;
    corrected_anaglyph(frame, left_color, right_color, table_, corrected);
    inner.append(std::move(corrected));
  }

  const GammaTable& table() const { return table_; }

  Inner inner;

 private:
  GammaTable table_;
};

// Keeps only the newest image until the owner takes it.
class LatestFrameSink final : public Sink<ColorFrame> {
 public:
  void append(ColorFrame frame) override { latest_ = std::move(frame); }

  // The kept image, if any; the sink is empty afterwards.
  std::optional<ColorFrame> take() { return std::exchange(latest_, std::nullopt); }

 private:
  std::optional<ColorFrame> latest_;
};

}  // namespace korvane
