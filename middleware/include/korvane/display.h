#pragma once

#include <korvane/anaglyphizer.h>
#include <korvane/sinks.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// How the two eye images become one picture.
enum class DisplayMode {
  Anaglyph,    // both eyes in one image, each in its own colour
  SideBySide,  // the left eye on the left, the right eye on the right
  Left,        // the left eye alone
  Right,       // the right eye alone
};

inline constexpr Rgb kRedPalette{255, 0, 0};
inline constexpr Rgb kGreyPalette{255, 255, 255};

struct DisplaySettings {
  DisplayMode mode = DisplayMode::Anaglyph;
  // The anaglyph's colours of full intensity for each eye.
  Rgb left_color = kLeftColor;
  Rgb right_color = kRightColor;
  // The colour of full intensity in the one-eye and side-by-side views: red on black, as
  // the console shows it, unless chosen otherwise.
  Rgb palette = kRedPalette;
  // Black columns between the two eyes of the side-by-side view.
  std::size_t gap = 0;
  // Side by side with the right eye on the left, for cross-eyed viewing.
  bool swap_eyes = false;

  friend bool operator==(const DisplaySettings&, const DisplaySettings&) = default;
};

// A picture in the window's pixel words, red << 16 | green << 8 | blue, row-major from the
// top-left pixel.
struct DisplayPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint32_t> words;
};

// The rows [begin, end) of a picture that may differ from the picture before it; an empty
// span when none does.
struct RowSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return begin >= end; }
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// The width of the pictures a mode shows: one eye, or two eyes and the gap.
std::size_t picture_width(const DisplaySettings& settings);

// The text forms of the settings, as the command line and the configuration file give them.
// The parsers throw std::invalid_argument with a message that names what was wrong.
DisplayMode parse_display_mode(std::string_view text);
std::string_view display_mode_name(DisplayMode mode);
// The mode that follows `mode` when the user cycles through them.
DisplayMode next_display_mode(DisplayMode mode);
// A preset (red-cyan, red-blue, red-green, green-magenta, yellow-blue) or two colours
// "LEFT,RIGHT" as in parse_color.
std::pair<Rgb, Rgb> parse_anaglyph_colors(std::string_view text);
// red, grey (also gray) or a colour as in parse_color.
Rgb parse_palette(std::string_view text);
// Six hexadecimal digits RRGGBB, with or without a leading '#'.
Rgb parse_color(std::string_view text);
// "#rrggbb".
std::string format_color(Rgb color);
// The preset's name when the pair is one, otherwise "#rrggbb,#rrggbb".
std::string format_anaglyph_colors(Rgb left, Rgb right);
// "red", "grey" or "#rrggbb".
std::string format_palette(Rgb palette);

// The RGB bytes of a picture's words, three per pixel (for PNG files and colour frames).
std::vector<std::uint8_t> to_rgb_bytes(const DisplayPicture& picture);

// Where the gamma table applies to a colour: to each eye's intensity, so that full intensity
// shows the chosen colour itself (the display modes), or to the mixed channels (the
// anaglyph chain of anaglyphizer.h). With colours of channels 0 and 255 only, such as the
// default red and cyan, both give the same picture.
enum class ColorGamma { OnIntensity, AfterMixing };

// Turns pairs of eye images into the pictures of one display mode, gamma correction
// included, in the window's pixel words. It keeps the eye images of its last picture: rows
// whose two eye rows are unchanged keep their words, since consecutive frames share most of
// their rows; bands named as before (see VideoFrame) are not even compared.
class PictureRenderer {
 public:
  explicit PictureRenderer(const DisplaySettings& settings = {},
                           const GammaTable& gamma = gamma_table(),
                           ColorGamma color_gamma = ColorGamma::OnIntensity);

  const DisplaySettings& settings() const { return settings_; }
  // Renders the last picture again in the new settings (if there was one).
  void set_settings(const DisplaySettings& settings);

  // The picture of `frame`; stays valid until the next render or set_settings.
  const DisplayPicture& render(const VideoFrame& frame);
  // The same, keeping `frame` itself (instead of a copy) for the next comparison.
  const DisplayPicture& render(VideoFrame&& frame);
  // The same again, leaving in `frame` the pair kept before (empty images if none), so that
  // its images can be used again.
  const DisplayPicture& render_exchanging(VideoFrame& frame);
  // The picture of `frame` as RGB bytes, three per pixel, into `rgb`; the row cache is
  // neither used nor changed.
  void render_rgb(const VideoFrame& frame, std::vector<std::uint8_t>& rgb) const;
  // The last picture rendered (empty words before the first).
  const DisplayPicture& picture() const { return picture_; }
  // The rows of the last picture that the render or set_settings that made it changed: all of
  // them unless the picture before had the same size and settings.
  RowSpan changed_rows() const { return changed_; }

 private:
  using WordTable = std::array<std::uint32_t, 256>;

  void build_tables();
  // Renders the rows of `frame` that differ from previous_.
  void render_rows(const VideoFrame& frame);
  void render_row(std::uint32_t* out, const std::uint8_t* left, const std::uint8_t* right) const;

  DisplaySettings settings_;
  // An eye's intensity as it scales a colour, and the table the scaled channels then go
  // through: (gamma, identity) or (identity, gamma) as ColorGamma says.
  GammaTable intensity_;
  GammaTable after_;
  // Anaglyph colours whose channels do not overlap: a pixel is left_words_[l] |
  // right_words_[r], the gamma table folded into both.
  bool disjoint_ = true;
  WordTable left_words_{};
  WordTable right_words_{};
  // Other anaglyph colours: each eye's share of each channel, summed and saturated per pixel.
  std::array<std::array<std::uint8_t, 256>, 3> left_shares_{};
  std::array<std::array<std::uint8_t, 256>, 3> right_shares_{};
  // The one-eye and side-by-side views: the palette scaled by the intensity, after gamma.
  WordTable palette_words_{};

  VideoFrame previous_;
  DisplayPicture picture_;
  RowSpan changed_;
};

}  // namespace korvane
