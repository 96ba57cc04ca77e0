/*
 * Builds the table of core options and turns the strings the front end stores back into typed
 * settings. Both directions share the key constants, so an option is looked up under the key it
 * was declared with. read_settings starts from a default CoreSettings and replaces a field only
 * when its text is accepted; the fallbacks are therefore those of the settings structs, and the
 * default strings in the table have to agree with them. The gap list feeds the menu, the check on
 * reading and widest_picture, so a new gap needs adding in one place only.
 */
#include "core_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

namespace korvane::libretro {

namespace {

constexpr const char* kDisplayModeKey = "korvane_display_mode";
constexpr const char* kAnaglyphColorsKey = "korvane_anaglyph_colors";
constexpr const char* kPaletteKey = "korvane_palette";
constexpr const char* kGapKey = "korvane_sbs_gap";
constexpr const char* kSwapEyesKey = "korvane_swap_eyes";
constexpr const char* kRightPadKey = "korvane_right_pad";

// The side-by-side gaps offered, in pixels; the last is the widest.
constexpr std::array<std::size_t, 5> kGaps{0, 8, 16, 32, 64};

std::vector<OptionDefinition> build_definitions() {
  std::vector<OptionValue> gaps;
  for (const std::size_t gap : kGaps) {
    gaps.push_back({std::to_string(gap), std::to_string(gap) + " pixels"});
  }
  return {
      {kDisplayModeKey,
       "Display mode",
       "How the two eye images are shown: one red/cyan (or other colours) anaglyph for "
       "coloured glasses, side by side for VR headsets, 3D TVs and cross-eyed viewing, or one "
       "eye alone.",
       {{"anaglyph", "Anaglyph"},
        {"side-by-side", "Side by side"},
        {"left", "Left eye"},
        {"right", "Right eye"}},
       "anaglyph"},
      {kAnaglyphColorsKey,
       "Anaglyph colours",
       "The colours of the glasses: the left eye's image is drawn in the first, the right "
       "eye's in the second.",
       {{"red-cyan", "Red / cyan"},
        {"red-blue", "Red / blue"},
        {"red-green", "Red / green"},
        {"green-magenta", "Green / magenta"},
        {"yellow-blue", "Yellow / blue"}},
       "red-cyan"},
      {kPaletteKey,
       "Palette",
       "The colour of the side-by-side and one-eye views: red on black, as the console shows "
       "it, or grey.",
       {{"red", "Red"}, {"grey", "Grey"}},
       "red"},
      {kGapKey, "Side-by-side gap", "Black columns between the two eyes of the side-by-side view.",
       gaps, "0"},
      {kSwapEyesKey,
       "Swap eyes",
       "The side-by-side view with the right eye on the left, for cross-eyed viewing.",
       {{"disabled", "Off"}, {"enabled", "On"}},
       "disabled"},
      {kRightPadKey,
       "Right direction pad",
       "The right analog stick always moves the console's right direction pad. With the face "
       "buttons, X, Y, A and B move it too (up, left, right, down), and the console's A and B "
       "buttons move to R2 and L2.",
       {{"right-stick", "Right analog stick"},
        {"face-buttons", "Right analog stick and face buttons"}},
       "right-stick"},
  };
}

// The value `parse` makes of the text, or `fallback` for a text it refuses.
template <typename T, typename Parse>
T parsed_or(std::string_view text, T fallback, Parse parse) {
  // A key the front end has no value for arrives as empty text and takes the fallback without an
  // exception being thrown.
  if (text.empty()) return fallback;
  try {
    return parse(text);
  } catch (const std::invalid_argument&) {
    return fallback;
  }
}

}  // namespace

const std::vector<OptionDefinition>& option_definitions() {
  // Built on the first call and never changed after it, so pointers to its strings stay good while
  // the front end holds them.
  static const std::vector<OptionDefinition> definitions = build_definitions();
  return definitions;
}

std::size_t widest_picture() {
  DisplaySettings widest;
  widest.mode = DisplayMode::SideBySide;
  // back() is the widest gap only while kGaps stays in ascending order.
  widest.gap = kGaps.back();
  return picture_width(widest);
}

CoreSettings read_settings(const std::function<const char*(const char* key)>& lookup) {
  const auto value_of = [&lookup](const char* key) {
    const char* value = lookup(key);
    // The view copies nothing: it points at the front end's string, so each value is used up
    // before the next lookup.
    return std::string_view(value != nullptr ? value : "");
  };
  CoreSettings settings;
  DisplaySettings& display = settings.display;
  display.mode = parsed_or(value_of(kDisplayModeKey), display.mode, parse_display_mode);
  // Both eye colours are assigned from one pair, so a refused text keeps both defaults rather than
  // mixing old and new.
  std::tie(display.left_color, display.right_color) =
      parsed_or(value_of(kAnaglyphColorsKey), std::pair{display.left_color, display.right_color},
                parse_anaglyph_colors);
  display.palette = parsed_or(value_of(kPaletteKey), display.palette, parse_palette);
  const std::string_view gap = value_of(kGapKey);
  std::size_t gap_value = 0;
  const auto [end, error] = std::from_chars(gap.data(), gap.data() + gap.size(), gap_value);
  // The whole text must be a number and one of the gaps offered: "16" passes, "16px" stops before
  // its end, and "12" is read but is not in kGaps. The last two leave the default gap.
  if (error == std::errc() && end == gap.data() + gap.size() &&
      std::find(kGaps.begin(), kGaps.end(), gap_value) != kGaps.end()) {
    display.gap = gap_value;
  }
  display.swap_eyes = value_of(kSwapEyesKey) == "enabled";
  if (value_of(kRightPadKey) == "face-buttons") {
    settings.right_pad = RightPadSource::FaceButtons;
  }
  return settings;
}

}  // namespace korvane::libretro
