/*
 * Turns a pair of eye images into anaglyph RGB bytes by way of PictureRenderer, with a gamma table
 * or an identity table in its place. The two anaglyph functions set up a renderer for one call, so
 * no rows are cached between frames. apply_gamma does the table step separately on a finished
 * image.
 */
#include <korvane/anaglyphizer.h>
#include <korvane/display.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace korvane {

namespace {

GammaTable build_gamma_table() {
  GammaTable table{};
  // 1 / 2.2 as the nearest double; the table is truncated, not rounded.
  constexpr double kExponent = 0.45454545454545453;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Entry 1 comes to about 20.54 and is stored as 20, while 0 and 255 map to themselves.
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

GammaTable identity_table() {
  GammaTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  return table;
}

// The anaglyph through the one picture path, its words spread into bytes.
void build_anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color,
                    const GammaTable& table, ColorFrame& out) {
  DisplaySettings settings;
  settings.left_color = left_color;
  settings.right_color = right_color;
  // AfterMixing looks the table up on the summed channel, so the result equals an identity-table
  // anaglyph followed by apply_gamma.
  PictureRenderer(settings, table, ColorGamma::AfterMixing).render_rgb(frame, out.pixels);
}

}  // namespace

void anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color, ColorFrame& out) {
  static const GammaTable identity = identity_table();
  build_anaglyph(frame, left_color, right_color, identity, out);
}

void corrected_anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color,
                        const GammaTable& table, ColorFrame& out) {
  build_anaglyph(frame, left_color, right_color, table, out);
}

void apply_gamma(const GammaTable& table, const ColorFrame& in, ColorFrame& out) {
  // in and out may be the same object, since each byte is read before its place is written.
  out.pixels.resize(in.pixels.size());
  std::transform(in.pixels.begin(), in.pixels.end(), out.pixels.begin(),
                 [&table](std::uint8_t byte) { return table[byte]; });
}

}  // namespace korvane
