/*
 * Checks the gamma table, the anaglyph functions and the sink chain against fixed values and a
 * plain per-pixel formula. Uniform frames test the arithmetic, a few lit pixels test placement,
 * and a pseudo-random frame tests both along with the one-pass gamma route. Chain sends a frame
 * through the anaglyph and gamma steps into a LatestFrameSink, from which the tests take the
 * result.
 */
#include <gtest/gtest.h>
#include <korvane/anaglyphizer.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace korvane {
namespace {

using Chain = Anaglyphizer<GammaCorrectionSink<LatestFrameSink>>;

VideoFrame uniform_frame(std::uint8_t left, std::uint8_t right) {
  return VideoFrame{EyeImage(kEyeImageSize, left), EyeImage(kEyeImageSize, right)};
}

// Every pixel of `image` must equal `expected`.
void expect_uniform(const ColorFrame& image, Rgb expected) {
  // The size is checked first because the loop indexes pixels without bounds checks. A failing
  // ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(image.pixels.size(), kColorFrameSize);
  for (std::size_t i = 0; i < kEyeImageSize; ++i) {
    const Rgb pixel{image.pixels[3 * i], image.pixels[3 * i + 1], image.pixels[3 * i + 2]};
    ASSERT_EQ(pixel, expected) << "pixel " << i;
  }
}

TEST(GammaTableTest, SampleEntries) {
  // The values pin truncation: entry 1 is about 20.54 before the cast, so rounding would give 21
  // instead of 20.
  const std::pair<int, int> samples[] = {{0, 0},     {1, 20},    {2, 28},    {16, 72},  {64, 136},
                                         {128, 186}, {192, 224}, {254, 254}, {255, 255}};
  const GammaCorrectionSink<LatestFrameSink> sink(LatestFrameSink{});
  const GammaTable& table = sink.table();
  for (const auto& [index, value] : samples) {
    EXPECT_EQ(table[index], value) << "entry " << index;
  }
  // The table must never fall as the intensity rises; equal neighbours are allowed.
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LE(table[i - 1], table[i]) << "entry " << i;
  }
}

TEST(AnaglyphTest, MergesEyesPerChannel) {
  struct Case {
    Rgb left_color, right_color;
    std::uint8_t l, r;
    Rgb expected;
  };
  // In the last case red is 200 * 128 / 255 = 100 plus 100 * 128 / 255 = 50, together 150. Blue is
  // 128 / 255 = 0 for each eye, whereas adding before dividing would give 256 / 255 = 1.
  const Case cases[] = {
      {kLeftColor, kRightColor, 255, 255, {255, 255, 255}},
      {kLeftColor, kRightColor, 128, 0, {128, 0, 0}},
      {kLeftColor, kRightColor, 7, 200, {7, 200, 200}},
      // Each product is truncated before the sum, which saturates.
      {{200, 0, 0}, {100, 0, 0}, 255, 255, {255, 0, 0}},
      {{200, 100, 1}, {100, 100, 1}, 128, 128, {150, 100, 0}},
  };
  for (const Case& c : cases) {
    ColorFrame image;
    anaglyph(uniform_frame(c.l, c.r), c.left_color, c.right_color, image);
    expect_uniform(image, c.expected);
  }
}

TEST(AnaglyphTest, KeepsPixelPositions) {
  VideoFrame frame = uniform_frame(0, 0);
  frame.left[0] = 10;
  frame.right[kEyeImageSize - 1] = 20;
  // With rows of 384 pixels, index 385 is the second pixel of the second row, so a wrong row
  // offset shows.
  frame.left[385] = 30;
  ColorFrame image;
  anaglyph(frame, kLeftColor, kRightColor, image);
  EXPECT_EQ(image.pixels[0], 10);
  EXPECT_EQ(image.pixels[3 * 385], 30);
  // The last two bytes are green and blue of the last pixel, the channels that the right eye's
  // cyan feeds.
  EXPECT_EQ(image.pixels[kColorFrameSize - 2], 20);
  EXPECT_EQ(image.pixels[kColorFrameSize - 1], 20);
  EXPECT_EQ(image.pixels[3], 0);
}

// Rows that repeat the row above, in one eye, the other or both, and rows that do not: the
// result must be the per-pixel formula everywhere, for plain copying colours and others.
TEST(AnaglyphTest, RowsLikeTheRowAboveStillFollowTheFormula) {
  VideoFrame frame = uniform_frame(0, 0);
  // A fixed seed gives the same frame on every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, so the byte is taken from bits
    // 16 to 23.
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    for (std::size_t x = 0; x < kScreenWidth; ++x) {
      const std::size_t i = y * kScreenWidth + x;
      // Rows go in fours: both eyes new, left copied, right copied, both copied. Row 0 is of the
      // first kind, so the index i - kScreenWidth is never formed below zero.
      const bool copy_left = y % 4 == 1 || y % 4 == 3;
      const bool copy_right = y % 4 == 2 || y % 4 == 3;
      frame.left[i] = copy_left ? frame.left[i - kScreenWidth] : next();
      frame.right[i] = copy_right ? frame.right[i - kScreenWidth] : next();
    }
  }
  // The first two pairs share no channel and take the OR path of the renderer. The third shares
  // red and green, whose sums can reach 300 and 355 and so must be clamped.
  const std::pair<Rgb, Rgb> colors[] = {
      {kLeftColor, kRightColor}, {{0, 255, 0}, {255, 0, 0}}, {{200, 100, 1}, {100, 255, 0}}};
  for (const auto& [left_color, right_color] : colors) {
    ColorFrame image;
    anaglyph(frame, left_color, right_color, image);
    ColorFrame corrected;
    apply_gamma(gamma_table(), image, corrected);
    ASSERT_EQ(image.pixels.size(), kColorFrameSize);
    ASSERT_EQ(corrected.pixels.size(), kColorFrameSize);
    const std::uint8_t left_parts[3] = {left_color.red, left_color.green, left_color.blue};
    const std::uint8_t right_parts[3] = {right_color.red, right_color.green, right_color.blue};
    for (std::size_t i = 0; i < kEyeImageSize; ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        const unsigned expected = std::min(
            255u, left_parts[k] * frame.left[i] / 255u + right_parts[k] * frame.right[i] / 255u);
        ASSERT_EQ(image.pixels[3 * i + k], expected) << "pixel " << i << " channel " << k;
        ASSERT_EQ(corrected.pixels[3 * i + k], gamma_table()[expected]) << "pixel " << i;
      }
    }
    // The single pass gives the two passes' image, with the usual table and with another.
    GammaTable inverted;
    // Entry 0 becomes 255 here, which would expose a renderer that takes black to be 0 after the
    // table or mixes entry 0 into another eye's channel.
    for (std::size_t i = 0; i < inverted.size(); ++i) inverted[i] = static_cast<std::uint8_t>(~i);
    // The cast gives both pointers one type, which the braced list needs.
    for (const GammaTable* table : {&gamma_table(), static_cast<const GammaTable*>(&inverted)}) {
      ColorFrame two_passes;
      apply_gamma(*table, image, two_passes);
      ColorFrame one_pass;
      corrected_anaglyph(frame, left_color, right_color, *table, one_pass);
      ASSERT_TRUE(one_pass.pixels == two_passes.pixels);
    }
  }
}

TEST(ChainTest, ProducesGammaCorrectedAnaglyph) {
  Chain white(GammaCorrectionSink(LatestFrameSink{}), kLeftColor, kRightColor);
  white.append(uniform_frame(255, 255));
  const auto white_image = white.inner.inner.take();
  ASSERT_TRUE(white_image.has_value());
  expect_uniform(*white_image, {255, 255, 255});

  Chain red(GammaCorrectionSink(LatestFrameSink{}), kLeftColor, kRightColor);
  red.append(uniform_frame(128, 0));
  // The sink at the end of the chain is two levels in, behind the gamma step. The value 128
  // arrives there as 186, while the unlit channels stay 0.
  const auto red_image = red.inner.inner.take();
  ASSERT_TRUE(red_image.has_value());
  expect_uniform(*red_image, {186, 0, 0});
}

TEST(LatestFrameSinkTest, KeepsOnlyTheNewestAndEmptiesOnTake) {
  LatestFrameSink sink;
  EXPECT_FALSE(sink.take().has_value());

  // Three bytes are enough, as this test is about which frame is kept and not about its size.
  sink.append(ColorFrame{{1, 2, 3}});
  sink.append(ColorFrame{{4, 5, 6}});
  const auto taken = sink.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->pixels, (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_FALSE(sink.take().has_value());
}

}  // namespace
}  // namespace korvane
