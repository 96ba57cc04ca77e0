/*
 * Converts display settings to and from text, and renders pairs of eye images into pictures of
 * 0x00RRGGBB words. PictureRenderer folds colours and gamma into 256-entry tables whenever the
 * settings change, so that drawing a row is mainly look-ups. It keeps the last picture together
 * with the frame behind it, redraws only the rows that differ and records their span in changed_.
 * Tables, picture_ and previous_ have to stay in step, which is why set_settings empties previous_
 * before it draws again. render_rgb uses the same tables but leaves the kept picture alone.
 */
#include <korvane/display.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvane {

namespace {

struct ModeName {
  DisplayMode mode;
  std::string_view name;
};

// In the order F3 cycles through them.
constexpr ModeName kModeNames[] = {
    {DisplayMode::Anaglyph, "anaglyph"},
    {DisplayMode::SideBySide, "side-by-side"},
    {DisplayMode::Left, "left"},
    {DisplayMode::Right, "right"},
};

struct AnaglyphPreset {
  std::string_view name;
  Rgb left;
  Rgb right;
};

constexpr AnaglyphPreset kAnaglyphPresets[] = {
    {"red-cyan", {255, 0, 0}, {0, 255, 255}},    {"red-blue", {255, 0, 0}, {0, 0, 255}},
    {"red-green", {255, 0, 0}, {0, 255, 0}},     {"green-magenta", {0, 255, 0}, {255, 0, 255}},
    {"yellow-blue", {255, 255, 0}, {0, 0, 255}},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::array<std::uint8_t, 3> channels_of(Rgb color) {
  return {color.red, color.green, color.blue};
}

constexpr int kShift[3] = {16, 8, 0};

}  // namespace

std::size_t picture_width(const DisplaySettings& settings) {
  // The gap counts only side by side: with a gap of 16 the width is 2 * 384 + 16 = 784.
  return settings.mode == DisplayMode::SideBySide ? 2 * kScreenWidth + settings.gap : kScreenWidth;
}

DisplayMode parse_display_mode(std::string_view text) {
  for (const auto& [mode, name] : kModeNames) {
    if (text == name) return mode;
  }
  throw std::invalid_argument("unknown display mode '" + std::string(text) +
                              "' (anaglyph, side-by-side, left or right)");
}

std::string_view display_mode_name(DisplayMode mode) {
  for (const auto& [known, name] : kModeNames) {
    if (known == mode) return name;
  }
  // Reached only by a value that is not in kModeNames.
  return "anaglyph";
}

DisplayMode next_display_mode(DisplayMode mode) {
  constexpr std::size_t kCount = std::size(kModeNames);
  for (std::size_t i = 0; i < kCount; ++i) {
    // The modulo wraps the last entry round to the first: index 3 gives (3 + 1) % 4 = 0, from
    // right back to anaglyph.
    if (kModeNames[i].mode == mode) return kModeNames[(i + 1) % kCount].mode;
  }
  return DisplayMode::Anaglyph;
}

Rgb parse_color(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  std::uint32_t value = 0;
  bool valid = digits.size() == 6;
  for (const char c : digits) {
    const int digit = hex_digit(c);
    valid = valid && digit >= 0;
    // std::max keeps the -1 of a bad digit from setting every bit. In a text that is too long the
    // first digits are shifted out, which does not matter because valid is already false.
    value = value << 4 | static_cast<std::uint32_t>(std::max(digit, 0));
  }
  if (!valid) {
    throw std::invalid_argument("bad colour '" + std::string(text) +
                                "' (six hexadecimal digits RRGGBB)");
  }
  // Each cast keeps the low eight bits, so 0xff8000 gives 255, 128 and 0.
  return Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value)};
}

std::pair<Rgb, Rgb> parse_anaglyph_colors(std::string_view text) {
  for (const AnaglyphPreset& preset : kAnaglyphPresets) {
    if (text == preset.name) return {preset.left, preset.right};
  }
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    throw std::invalid_argument("bad anaglyph colours '" + std::string(text) +
                                "' (LEFT,RIGHT or red-cyan, red-blue, red-green, "
                                "green-magenta, yellow-blue)");
  }
  // Splits at the first comma only. "red,cyan" is no preset, so its halves go to parse_color and
  // the error names "red"; a second comma stays in the right half and fails there as a bad digit.
  return {parse_color(text.substr(0, comma)), parse_color(text.substr(comma + 1))};
}

Rgb parse_palette(std::string_view text) {
  if (text == "red") return kRedPalette;
  if (text == "grey" || text == "gray") return kGreyPalette;
  // parse_color's own message knows only hexadecimal digits, so it is replaced by one that also
  // lists the palette names.
  try {
    return parse_color(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("bad palette '" + std::string(text) +
                                "' (red, grey or a colour RRGGBB)");
  }
}

std::string format_color(Rgb color) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "#";
  for (const std::uint8_t channel : channels_of(color)) {
    text += kDigits[channel >> 4];
    text += kDigits[channel & 15];
  }
  return text;
}

std::string format_anaglyph_colors(Rgb left, Rgb right) {
  for (const AnaglyphPreset& preset : kAnaglyphPresets) {
    // The order of the eyes counts: cyan on the left and red on the right match no preset and are
    // written as two colours. parse_anaglyph_colors reads either form back.
    if (preset.left == left && preset.right == right) return std::string(preset.name);
  }
  return format_color(left) + "," + format_color(right);
}

std::string format_palette(Rgb palette) {
  if (palette == kRedPalette) return "red";
  if (palette == kGreyPalette) return "grey";
  return format_color(palette);
}

std::vector<std::uint8_t> to_rgb_bytes(const DisplayPicture& picture) {
  std::vector<std::uint8_t> bytes(picture.words.size() * 3);
  std::uint8_t* out = bytes.data();
  for (const std::uint32_t word : picture.words) {
    *out++ = static_cast<std::uint8_t>(word >> 16);
    *out++ = static_cast<std::uint8_t>(word >> 8);
    *out++ = static_cast<std::uint8_t>(word);
  }
  return bytes;
}

PictureRenderer::PictureRenderer(const DisplaySettings& settings, const GammaTable& gamma,
                                 ColorGamma color_gamma)
    : settings_(settings) {
  GammaTable identity{};
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(i);
  // OnIntensity corrects an eye's value before it scales the colour, AfterMixing corrects the
  // finished channel. With gamma_table(), a colour channel of 128 at intensity 128 gives 128 * 186
  // / 255 = 93 the first way, and entry 64, which is 136, the second way. The stage not wanted
  // gets the identity, so the drawing code is the same for both.
  intensity_ = color_gamma == ColorGamma::OnIntensity ? gamma : identity;
  after_ = color_gamma == ColorGamma::OnIntensity ? identity : gamma;
  build_tables();
}

void PictureRenderer::set_settings(const DisplaySettings& settings) {
  settings_ = settings;
  build_tables();
  // Matters when there is no kept frame to draw again; otherwise the render below sets the span
  // itself.
  changed_ = {0, kScreenHeight};
  // The last picture again in the new settings, so a paused machine shows the change too.
  if (previous_.left.size() == kEyeImageSize && previous_.right.size() == kEyeImageSize) {
    VideoFrame last = std::move(previous_);
    // With previous_ empty, render_rows finds no cache and draws every row. If it were kept, a
    // change from the left view to anaglyph, which has the same width, would find all rows equal
    // and leave the old pixels standing.
    previous_ = {};
    render(std::move(last));
  }
}

void PictureRenderer::build_tables() {
  const auto left = channels_of(settings_.left_color);
  const auto right = channels_of(settings_.right_color);
  const auto palette = channels_of(settings_.palette);
  disjoint_ = true;
  // Colours are disjoint when no channel is fed by both, as with red and cyan. Then the two eyes'
  // words can be joined with OR, and no channel can pass 255.
  for (int k = 0; k < 3; ++k) disjoint_ = disjoint_ && (left[k] == 0 || right[k] == 0);
  for (unsigned v = 0; v < 256; ++v) {
    std::uint32_t left_word = 0;
    std::uint32_t right_word = 0;
    std::uint32_t palette_word = 0;
    for (int k = 0; k < 3; ++k) {
      const auto share = [this, v](std::uint8_t part) {
        // Truncated for each eye on its own: 200 at intensity 128 is 25600 / 255 = 100.
        return static_cast<std::uint8_t>(part * intensity_[v] / 255u);
      };
      left_shares_[k][v] = share(left[k]);
      right_shares_[k][v] = share(right[k]);
      // A channel that neither colour feeds is after_[0] from the left table.
      if (right[k] == 0) {
        left_word |= std::uint32_t{after_[share(left[k])]} << kShift[k];
      } else {
        // Each channel goes into just one of the two words. If it were in both, a table whose
        // entry 0 is not 0 would have that entry mixed into the other eye's value by the OR in
        // render_row. That OR is done only for disjoint colours, so a channel fed by both needs no
        // left part here.
        right_word |= std::uint32_t{after_[share(right[k])]} << kShift[k];
      }
      palette_word |= std::uint32_t{after_[share(palette[k])]} << kShift[k];
    }
    left_words_[v] = left_word;
    right_words_[v] = right_word;
    palette_words_[v] = palette_word;
  }
}

namespace {

// Eight pixels at a time: where all eight eye bytes are 0 (the black that fills most of a
// Virtual Boy screen) the eight words are `black` without a table look-up.
constexpr std::size_t kRun = 8;
// Rows divide into whole runs, so loops that step by kRun end exactly at the row's end.
static_assert(kScreenWidth % kRun == 0);

bool run_is_black(const std::uint8_t* eye) {
  std::uint64_t bytes = 0;
  // memcpy reads the eight bytes as one number without requiring an aligned address.
  std::memcpy(&bytes, eye, kRun);
  return bytes == 0;
}

// Eight words of one value, stored as one block (a loop of eight stores costs four times the
// instructions).
void fill_run(std::uint32_t* out, std::uint32_t word) {
  std::array<std::uint32_t, kRun> run;
  run.fill(word);
  std::memcpy(out, run.data(), sizeof(run));
}

void map_eye_row(std::uint32_t* out, const std::uint8_t* eye,
                 const std::array<std::uint32_t, 256>& words) {
  // Not necessarily 0, because a table applied after mixing may map 0 to another value.
  const std::uint32_t black = words[0];
  for (std::size_t x = 0; x < kScreenWidth; x += kRun) {
    if (run_is_black(eye + x)) {
      fill_run(out + x, black);
      continue;
    }
    for (std::size_t k = x; k < x + kRun; ++k) out[k] = words[eye[k]];
  }
}

}  // namespace

void PictureRenderer::render_row(std::uint32_t* out, const std::uint8_t* left,
                                 const std::uint8_t* right) const {
  switch (settings_.mode) {
    case DisplayMode::Anaglyph:
      if (disjoint_) {
        const std::uint32_t black = left_words_[0] | right_words_[0];
        for (std::size_t x = 0; x < kScreenWidth; x += kRun) {
          if (run_is_black(left + x) && run_is_black(right + x)) {
            fill_run(out + x, black);
            continue;
          }
          for (std::size_t k = x; k < x + kRun; ++k) {
            out[k] = left_words_[left[k]] | right_words_[right[k]];
          }
        }
      } else {
        for (std::size_t x = 0; x < kScreenWidth; ++x) {
          std::uint32_t word = 0;
          for (int k = 0; k < 3; ++k) {
            // The leading 0u makes the sum unsigned, the type std::min needs beside 255u. Two
            // shares can add up to 510, so the clamp must come before the look-up to stay inside
            // after_; 200 + 100 becomes 255.
            const unsigned sum = 0u + left_shares_[k][left[x]] + right_shares_[k][right[x]];
            word |= std::uint32_t{after_[std::min(255u, sum)]} << kShift[k];
          }
          out[x] = word;
        }
      }
      break;
    case DisplayMode::SideBySide: {
      // swap_eyes acts in this mode only; the anaglyph and the one-eye views ignore it.
      const std::uint8_t* first = settings_.swap_eyes ? right : left;
      const std::uint8_t* second = settings_.swap_eyes ? left : right;
      const std::uint32_t black = palette_words_[0];
      map_eye_row(out, first, palette_words_);
      std::fill(out + kScreenWidth, out + kScreenWidth + settings_.gap, black);
      map_eye_row(out + kScreenWidth + settings_.gap, second, palette_words_);
      break;
    }
    case DisplayMode::Left:
    case DisplayMode::Right:
      map_eye_row(out, settings_.mode == DisplayMode::Left ? left : right, palette_words_);
      break;
  }
}

const DisplayPicture& PictureRenderer::render(const VideoFrame& frame) {
  // Must run before the copy below, since it compares the frame with previous_ and would otherwise
  // find every row unchanged. The returned reference is to picture_, which the next render
  // overwrites.
  render_rows(frame);
  if (frame.left.size() == kEyeImageSize && frame.right.size() == kEyeImageSize) {
    previous_.left.assign(frame.left.begin(), frame.left.end());
    previous_.right.assign(frame.right.begin(), frame.right.end());
    previous_.left_bands = frame.left_bands;
    previous_.right_bands = frame.right_bands;
  }
  return picture_;
}

const DisplayPicture& PictureRenderer::render(VideoFrame&& frame) {
  // A named parameter is an lvalue, so it can be passed on, and its images are swapped into
  // previous_ instead of copied.
  return render_exchanging(frame);
}

const DisplayPicture& PictureRenderer::render_exchanging(VideoFrame& frame) {
  render_rows(frame);
  if (frame.left.size() == kEyeImageSize && frame.right.size() == kEyeImageSize) {
    // The caller gets the frame rendered before, with buffers it can fill again, or an empty one
    // after the first picture. A frame of the wrong size is not exchanged.
    std::swap(previous_, frame);
  }
  return picture_;
}

void PictureRenderer::render_rows(const VideoFrame& frame) {
  const std::size_t width = picture_width(settings_);
  // Worked out before width and height are overwritten. Old rows can stay only if picture_ already
  // has this layout and previous_ holds a full pair of eye images to compare with.
  const bool cached = picture_.width == width && picture_.height == kScreenHeight &&
                      previous_.left.size() == kEyeImageSize &&
                      previous_.right.size() == kEyeImageSize;
  picture_.width = width;
  picture_.height = kScreenHeight;
  picture_.words.resize(width * kScreenHeight);
  changed_ = {0, kScreenHeight};
  if (frame.left.size() != kEyeImageSize || frame.right.size() != kEyeImageSize) {
    // Not a pair of eye images: black rather than reading past their end.
    std::fill(picture_.words.begin(), picture_.words.end(), 0u);
    // The black picture belongs to no earlier frame, so the next frame has to be drawn in full.
    previous_ = {};
    return;
  }
  // Starts out empty, with begin past end, so the first row drawn sets both bounds.
  RowSpan changed{kScreenHeight, 0};
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    // A band whose eyes are both named as before holds the same pixels: no comparing.
    const std::size_t b = y / kBandRows;
    // A name of 0 means unnamed, and such a band's rows are compared. Whoever changes pixels in a
    // named band must rename it or set 0, or the old rows stay in the picture.
    if (cached && y % kBandRows == 0 && frame.left_bands[b] != 0 && frame.right_bands[b] != 0 &&
        frame.left_bands[b] == previous_.left_bands[b] &&
        frame.right_bands[b] == previous_.right_bands[b]) {
      // The loop's own ++y adds the last step to the next band.
      y += kBandRows - 1;
      continue;
    }
    const std::size_t at = y * kScreenWidth;
    const std::uint8_t* left = frame.left.data() + at;
    const std::uint8_t* right = frame.right.data() + at;
    if (cached && std::memcmp(left, previous_.left.data() + at, kScreenWidth) == 0 &&
        std::memcmp(right, previous_.right.data() + at, kScreenWidth) == 0) {
      continue;
    }
    render_row(picture_.words.data() + y * width, left, right);
    // One span reaches from the first to the last row drawn, unchanged rows between them included:
    // rows 100 and 223 give 100 to 224, the end being exclusive.
    changed.begin = std::min(changed.begin, y);
    changed.end = y + 1;
  }
  // Without a cache every row was drawn, and the full span set earlier stands.
  if (cached) changed_ = changed.empty() ? RowSpan{} : changed;
}

void PictureRenderer::render_rgb(const VideoFrame& frame, std::vector<std::uint8_t>& rgb) const {
  const std::size_t width = picture_width(settings_);
  rgb.resize(3 * width * kScreenHeight);
  if (frame.left.size() != kEyeImageSize || frame.right.size() != kEyeImageSize) {
    std::fill(rgb.begin(), rgb.end(), std::uint8_t{0});
    return;
  }
  // A row buffer of its own lets this const method leave picture_, previous_ and changed_
  // untouched.
  std::vector<std::uint32_t> row(width);
  std::uint8_t* out = rgb.data();
  for (std::size_t y = 0; y < kScreenHeight; ++y) {
    render_row(row.data(), frame.left.data() + y * kScreenWidth,
               frame.right.data() + y * kScreenWidth);
    for (const std::uint32_t word : row) {
      *out++ = static_cast<std::uint8_t>(word >> 16);
      *out++ = static_cast<std::uint8_t>(word >> 8);
      *out++ = static_cast<std::uint8_t>(word);
    }
  }
}

}  // namespace korvane
