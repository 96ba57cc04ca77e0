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

using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Halfwords = std::uint16_t __attribute__((vector_size(16)));
using Words = std::uint32_t __attribute__((vector_size(16)));
using Quads = std::uint64_t __attribute__((vector_size(16)));

constexpr std::size_t kRow = 3 * kScreenWidth;
// A row of the colour image, with room for the last eight-byte store of interleave().
using ColorRow = std::array<std::uint8_t, kRow + 8>;
using EyeRow = std::array<std::uint8_t, kScreenWidth>;

// Two bytes at once through a table: entry `a | b << 8` is `table[a] | table[b] << 8`.
using PairTable = std::array<std::uint16_t, 65536>;

const PairTable& gamma_pairs() {
  static const PairTable pairs = [] {
    PairTable built{};
    const GammaTable& table = gamma_table();
    for (std::size_t i = 0; i < built.size(); ++i) {
      built[i] = static_cast<std::uint16_t>(table[i & 0xFF] | table[i >> 8] << 8);
    }
    return built;
  }();
  return pairs;
}

// The pair table of `table` when there is one (the usual gamma table), or nullptr.
const PairTable* pairs_for(const GammaTable& table) {
  return std::memcmp(table.data(), gamma_table().data(), table.size()) == 0 ? &gamma_pairs()
                                                                            : nullptr;
}

// Maps `count` bytes (an even number) through the table, two at a time if it has pairs.
void map_bytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count,
               const GammaTable& table, const PairTable* pairs) {
  if (pairs == nullptr) {
    for (std::size_t i = 0; i < count; ++i) out[i] = table[in[i]];
    return;
  }
#pragma GCC unroll 8
  for (std::size_t i = 0; i < count; i += 2) {
    std::uint16_t two;
    std::memcpy(&two, in + i, sizeof two);
    two = (*pairs)[two];
    std::memcpy(out + i, &two, sizeof two);
  }
}

// One row of the colour image from its three channels, sixteen pixels at a time: the bytes
// are widened into one word per pixel (red, green, blue, 0) and the words' three bytes
// packed by overlapping eight-byte stores, left to right.
void interleave(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                std::uint8_t* out) {
  for (std::size_t x = 0; x < kScreenWidth; x += 16, out += 48) {
    Bytes r;
    Bytes g;
    Bytes b;
    std::memcpy(&r, red + x, sizeof r);
    std::memcpy(&g, green + x, sizeof g);
    std::memcpy(&b, blue + x, sizeof b);
    const Bytes zero{};
    // The bytes of a and b taken in turn, from the first or the second half of each.
    const auto low = [](Bytes a, Bytes b) {
      return reinterpret_cast<Halfwords>(
          __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    };
    const auto high = [](Bytes a, Bytes b) {
      return reinterpret_cast<Halfwords>(__builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27,
                                                                 12, 28, 13, 29, 14, 30, 15, 31));
    };
    const Halfwords red_green[2] = {low(r, g), high(r, g)};
    const Halfwords blue_zero[2] = {low(b, zero), high(b, zero)};
    for (int half = 0; half < 2; ++half) {
      const Words words[2] = {reinterpret_cast<Words>(__builtin_shufflevector(
                                  red_green[half], blue_zero[half], 0, 8, 1, 9, 2, 10, 3, 11)),
                              reinterpret_cast<Words>(__builtin_shufflevector(
                                  red_green[half], blue_zero[half], 4, 12, 5, 13, 6, 14, 7, 15))};
      for (int quarter = 0; quarter < 2; ++quarter) {
        // Two pixels of three bytes in the low six bytes of each half.
        Quads pairs = reinterpret_cast<Quads>(words[quarter]);
        pairs = (pairs & 0xFFFFFF) | ((pairs >> 8) & 0xFFFFFF000000);
        std::uint8_t* at = out + 24 * half + 12 * quarter;
        const std::uint64_t first = pairs[0];
        const std::uint64_t second = pairs[1];
        std::memcpy(at, &first, sizeof first);
        std::memcpy(at + 6, &second, sizeof second);
      }
    }
  }
}

// The source of one output channel when it is a plain copy: 0 for the left eye, 1 for the
// right, 2 for neither (the channel is always 0). -1 when both eyes add to it in proportion.
int copied_eye(std::uint8_t left, std::uint8_t right) {
  if (left == 255 && right == 0) return 0;
  if (left == 0 && right == 255) return 1;
  if (left == 0 && right == 0) return 2;
  return -1;
}

bool same_row(const std::uint8_t* row) {
  return std::memcmp(row, row - kScreenWidth, kScreenWidth) == 0;
}

// The anaglyph, each channel mapped through `table` when there is one. The output is built a
// row at a time in a small buffer and appended, so that it is written once rather than
// cleared first. A row whose two eye rows equal the ones above it is the row above again,
// which covers the large even areas of most pictures cheaply.
void build_anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color,
                    const GammaTable* table, ColorFrame& out) {
  out.pixels.clear();
  out.pixels.reserve(kColorFrameSize);
  const PairTable* pairs = table != nullptr ? pairs_for(*table) : nullptr;
  const std::uint8_t left_parts[3] = {left_color.red, left_color.green, left_color.blue};
  const std::uint8_t right_parts[3] = {right_color.red, right_color.green, right_color.blue};
  int copied[3];
  bool all_copied = true;
  for (int k = 0; k < 3; ++k) {
    copied[k] = copied_eye(left_parts[k], right_parts[k]);
    all_copied = all_copied && copied[k] >= 0;
  }
  // Each eye's contribution to a channel depends only on its intensity byte, so it is
  // looked up rather than divided for every pixel.
  using Contribution = std::array<std::uint8_t, 256>;
  Contribution left_tables[3];
  Contribution right_tables[3];
  if (!all_copied) {
    for (int k = 0; k < 3; ++k) {
      for (unsigned intensity = 0; intensity < 256; ++intensity) {
        left_tables[k][intensity] = static_cast<std::uint8_t>(left_parts[k] * intensity / 255u);
        right_tables[k][intensity] = static_cast<std::uint8_t>(right_parts[k] * intensity / 255u);
      }
    }
  }
  EyeRow zeros;
  zeros.fill(table != nullptr ? (*table)[0] : 0);
  EyeRow channels[3];
  ColorRow row;
  const std::uint8_t* left = frame.left.data();
  const std::uint8_t* right = frame.right.data();
  for (std::size_t y = 0; y < kScreenHeight; ++y, left += kScreenWidth, right += kScreenWidth) {
    if (y == 0 || !same_row(left) || !same_row(right)) {
      const std::uint8_t* sources[3];
      if (all_copied) {
        const std::uint8_t* eyes[3] = {left, right, zeros.data()};
        if (table != nullptr) {
          // Each eye row through the table at most once, whatever the channels it feeds, and
          // only once for both where they are equal (a picture without depth).
          bool mapped_left = false;
          for (int e = 0; e < 2; ++e) {
            if (copied[0] != e && copied[1] != e && copied[2] != e) continue;
            if (e == 1 && mapped_left && std::memcmp(left, right, kScreenWidth) == 0) {
              eyes[1] = eyes[0];
              continue;
            }
            map_bytes(eyes[e], channels[e].data(), kScreenWidth, *table, pairs);
            eyes[e] = channels[e].data();
            mapped_left = e == 0;
          }
        }
        for (int k = 0; k < 3; ++k) sources[k] = eyes[copied[k]];
      } else {
        for (int k = 0; k < 3; ++k) {
          for (std::size_t x = 0; x < kScreenWidth; ++x) {
            channels[k][x] = static_cast<std::uint8_t>(
                std::min(255u, 0u + left_tables[k][left[x]] + right_tables[k][right[x]]));
          }
          if (table != nullptr) {
            map_bytes(channels[k].data(), channels[k].data(), kScreenWidth, *table, pairs);
          }
          sources[k] = channels[k].data();
        }
      }
      interleave(sources[0], sources[1], sources[2], row.data());
    }
    out.pixels.insert(out.pixels.end(), row.begin(), row.begin() + kRow);
  }
}

}  // namespace

void anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color, ColorFrame& out) {
  build_anaglyph(frame, left_color, right_color, nullptr, out);
}

void corrected_anaglyph(const VideoFrame& frame, Rgb left_color, Rgb right_color,
                        const GammaTable& table, ColorFrame& out) {
  build_anaglyph(frame, left_color, right_color, &table, out);
}

// Row by row like the anaglyph: a row equal to the one above maps to the same row again.
void apply_gamma(const GammaTable& table, const ColorFrame& in, ColorFrame& out) {
  const PairTable* pairs = pairs_for(table);
  out.pixels.clear();
  out.pixels.reserve(in.pixels.size());
  ColorRow row;
  const std::uint8_t* source = in.pixels.data();
  for (std::size_t start = 0; start + kRow <= in.pixels.size(); start += kRow) {
    if (start == 0 || std::memcmp(source + start, source + start - kRow, kRow) != 0) {
      map_bytes(source + start, row.data(), kRow, table, pairs);
    }
    out.pixels.insert(out.pixels.end(), row.begin(), row.begin() + kRow);
  }
  // Whatever does not fill a whole row (only with images of another size).
  for (std::size_t i = in.pixels.size() - in.pixels.size() % kRow; i < in.pixels.size(); ++i) {
    out.pixels.push_back(table[source[i]]);
  }
}

}  // namespace korvane
