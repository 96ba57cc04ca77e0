#include <gtest/gtest.h>
#include <korvane/display.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvane {
namespace {

// Two eye images that differ everywhere: the left eye a horizontal ramp, the right eye a
// vertical one plus a checkerboard, so a pixel taken from the wrong eye or place shows.
VideoFrame test_eyes() {
  VideoFrame frame{EyeImage(kEyeImageSize), EyeImage(kEyeImageSize)};
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    for (std::size_t x = 0; x < kScreenWidth; ++x) {
      frame.left[y * kScreenWidth + x] = static_cast<std::uint8_t>(x * 255 / 383);
      frame.right[y * kScreenWidth + x] = static_cast<std::uint8_t>(y + ((x ^ y) & 8) * 3);
    }
  }
  return frame;
}

std::uint8_t at(const EyeImage& eye, std::size_t x, std::size_t y) {
  return eye[y * kScreenWidth + x];
}

// The word of intensity v in a palette, the intensity through the gamma table: what the
// one-eye views show (full intensity is the palette colour itself).
std::uint32_t palette_word(Rgb palette, std::uint8_t v) {
  const int i = gamma_table()[v];
  return std::uint32_t(palette.red * i / 255) << 16 | std::uint32_t(palette.green * i / 255) << 8 |
         std::uint32_t(palette.blue * i / 255);
}

// The anaglyph's per-pixel sum of the two colours, each scaled by its eye's intensity
// through the gamma table.
std::uint32_t anaglyph_word(Rgb left, Rgb right, std::uint8_t l, std::uint8_t r) {
  const int gl = gamma_table()[l];
  const int gr = gamma_table()[r];
  const auto channel = [&](std::uint8_t a, std::uint8_t b) {
    return std::uint32_t(std::min(255, a * gl / 255 + b * gr / 255));
  };
  return channel(left.red, right.red) << 16 | channel(left.green, right.green) << 8 |
         channel(left.blue, right.blue);
}

std::uint32_t word(const DisplayPicture& picture, std::size_t x, std::size_t y) {
  return picture.words[y * picture.width + x];
}

TEST(DisplayTest, SideBySideShowsEachEyeInItsPlace) {
  const VideoFrame eyes = test_eyes();
  struct Case {
    std::size_t gap;
    bool swap;
    Rgb palette;
  };
  for (const Case c :
       {Case{0, false, kRedPalette}, Case{16, false, kRedPalette}, Case{7, true, kRedPalette},
        Case{0, false, kGreyPalette}, Case{3, false, Rgb{0x40, 0xff, 0x80}}}) {
    DisplaySettings settings;
    settings.mode = DisplayMode::SideBySide;
    settings.gap = c.gap;
    settings.swap_eyes = c.swap;
    settings.palette = c.palette;
    PictureRenderer renderer(settings);
    const DisplayPicture& picture = renderer.render(eyes);
    ASSERT_EQ(picture.width, 768 + c.gap);
    ASSERT_EQ(picture.height, kScreenHeight);
    ASSERT_EQ(picture.words.size(), picture.width * kScreenHeight);
    const EyeImage& first = c.swap ? eyes.right : eyes.left;
    const EyeImage& second = c.swap ? eyes.left : eyes.right;
    for (std::size_t y = 0; y < kScreenHeight; y += 37) {
      for (std::size_t x = 0; x < kScreenWidth; ++x) {
        ASSERT_EQ(word(picture, x, y), palette_word(c.palette, at(first, x, y))) << x << "," << y;
        ASSERT_EQ(word(picture, 384 + c.gap + x, y), palette_word(c.palette, at(second, x, y)))
            << x << "," << y << " gap " << c.gap;
      }
      for (std::size_t x = 384; x < 384 + c.gap; ++x) ASSERT_EQ(word(picture, x, y), 0u);
    }
  }
}

TEST(DisplayTest, OneEyeViewsShowThatEyeInThePalette) {
  const VideoFrame eyes = test_eyes();
  for (const DisplayMode mode : {DisplayMode::Left, DisplayMode::Right}) {
    for (const Rgb palette : {kRedPalette, kGreyPalette, Rgb{0x10, 0x20, 0xf0}}) {
      DisplaySettings settings;
      settings.mode = mode;
      settings.palette = palette;
      PictureRenderer renderer(settings);
      const DisplayPicture& picture = renderer.render(eyes);
      ASSERT_EQ(picture.width, kScreenWidth);
      const EyeImage& eye = mode == DisplayMode::Left ? eyes.left : eyes.right;
      for (std::size_t i = 0; i < kEyeImageSize; ++i) {
        ASSERT_EQ(picture.words[i], palette_word(palette, eye[i])) << i;
      }
    }
  }
  // Red on black: full intensity is pure red, nothing of the other channels; a chosen
  // colour is itself at full intensity.
  EXPECT_EQ(palette_word(kRedPalette, 255), 0x00ff0000u);
  EXPECT_EQ(palette_word(kGreyPalette, 128), 0x00bababau);
  DisplaySettings green;
  green.mode = DisplayMode::Left;
  green.palette = {0x40, 0xff, 0x80};
  VideoFrame full{EyeImage(kEyeImageSize, 255), EyeImage(kEyeImageSize, 0)};
  EXPECT_EQ(PictureRenderer(green).render(full).words[0], 0x0040ff80u);
}

TEST(DisplayTest, AnaglyphPresetsAndCustomColoursFollowTheFormula) {
  const VideoFrame eyes = test_eyes();
  for (const std::string text : {"red-cyan", "red-blue", "red-green", "green-magenta",
                                 "yellow-blue", "ff8000,0080ff", "#c86400,#646401"}) {
    const auto [left, right] = parse_anaglyph_colors(text);
    DisplaySettings settings;
    settings.left_color = left;
    settings.right_color = right;
    PictureRenderer renderer(settings);
    const DisplayPicture& picture = renderer.render(eyes);
    ASSERT_EQ(picture.width, kScreenWidth);
    for (std::size_t i = 0; i < kEyeImageSize; ++i) {
      ASSERT_EQ(picture.words[i], anaglyph_word(left, right, eyes.left[i], eyes.right[i]))
          << text << " pixel " << i;
    }
  }
  EXPECT_EQ(parse_anaglyph_colors("red-cyan"), std::pair(kLeftColor, kRightColor));
  EXPECT_EQ(parse_anaglyph_colors("yellow-blue"), std::pair(Rgb{255, 255, 0}, Rgb{0, 0, 255}));
}

// The row cache must never show a row of an older frame, also across a change of mode.
TEST(DisplayTest, ChangedRowsAndSettingsAreAlwaysRenderedAnew) {
  VideoFrame first = test_eyes();
  VideoFrame second = first;
  for (std::size_t x = 0; x < kScreenWidth; ++x) {
    second.left[100 * kScreenWidth + x] ^= 0x55;   // one row of the left eye
    second.right[223 * kScreenWidth + x] ^= 0x0f;  // the last row of the right eye
  }
  PictureRenderer cached;
  cached.render(first);
  const DisplayPicture again = cached.render(second);
  EXPECT_EQ(again.words, PictureRenderer().render(second).words);

  DisplaySettings sbs;
  sbs.mode = DisplayMode::SideBySide;
  sbs.gap = 5;
  cached.set_settings(sbs);  // shows the last frame in the new mode at once
  EXPECT_EQ(cached.picture().words, PictureRenderer(sbs).render(second).words);
  EXPECT_EQ(cached.render(first).words, PictureRenderer(sbs).render(first).words);
}

// Bands named as in the picture before are taken as they were; the others are compared row
// by row, and the frame rendered before comes back for its images to be used again.
TEST(DisplayTest, BandsNamedAsBeforeAreNotRenderedAgain) {
  VideoFrame first = test_eyes();
  for (std::size_t b = 0; b < kBands; ++b) {
    first.left_bands[b] = 10 + b;
    first.right_bands[b] = 100 + b;
  }
  VideoFrame second = first;
  second.left[(5 * kBandRows + 3) * kScreenWidth + 7] ^= 0x40;  // band 5, named anew
  second.left_bands[5] = 99;
  second.right[(9 * kBandRows + 1) * kScreenWidth] ^= 0x40;  // band 9, not named
  second.right_bands[9] = 0;
  second.left[(20 * kBandRows) * kScreenWidth] ^= 0x40;  // band 20, named as before
  const VideoFrame second_copy = second;

  PictureRenderer renderer;
  VideoFrame frame = first;
  renderer.render_exchanging(frame);
  EXPECT_TRUE(frame.left.empty());
  frame = second;
  const DisplayPicture& picture = renderer.render_exchanging(frame);
  EXPECT_EQ(frame.left, first.left);
  EXPECT_EQ(frame.left_bands, first.left_bands);
  EXPECT_EQ(renderer.changed_rows(), (RowSpan{5 * kBandRows + 3, 9 * kBandRows + 2}));
  VideoFrame expected = second_copy;
  expected.left[(20 * kBandRows) * kScreenWidth] ^= 0x40;
  EXPECT_EQ(picture.words, PictureRenderer().render(expected).words);
}

TEST(DisplayTest, TextForms) {
  EXPECT_EQ(parse_display_mode("side-by-side"), DisplayMode::SideBySide);
  DisplayMode mode = DisplayMode::Anaglyph;
  std::string cycle;
  for (int i = 0; i < 4; ++i) {
    mode = next_display_mode(mode);
    cycle += std::string(display_mode_name(mode)) + " ";
  }
  EXPECT_EQ(cycle, "side-by-side left right anaglyph ");
  EXPECT_EQ(parse_palette("grey"), kGreyPalette);
  EXPECT_EQ(parse_palette("#FF0080"), (Rgb{255, 0, 128}));
  EXPECT_EQ(format_palette(Rgb{1, 2, 0xab}), "#0102ab");
  EXPECT_EQ(format_anaglyph_colors(kLeftColor, kRightColor), "red-cyan");
  EXPECT_EQ(format_anaglyph_colors({1, 2, 3}, {4, 5, 6}), "#010203,#040506");
  for (const char* bad : {"", "ff00", "ff00zz", "#ff00000", "red,cyan"}) {
    EXPECT_THROW(parse_anaglyph_colors(bad), std::invalid_argument) << bad;
  }
  EXPECT_THROW(parse_display_mode("3d"), std::invalid_argument);
  EXPECT_THROW(parse_palette("blue"), std::invalid_argument);
}

}  // namespace
}  // namespace korvane
