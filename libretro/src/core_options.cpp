#include "core_options.h"

#include <algorithm>
#include <array>

namespace korvane::libretro {

namespace {

constexpr const char* kAnaglyphColorsKey = "korvane_anaglyph_colors";
constexpr const char* kRightPadKey = "korvane_right_pad";

struct AnaglyphPreset {
  const char* value;
  const char* label;
  Rgb left;
  Rgb right;
};

// The glasses players own: the left eye's filter colour first.
constexpr std::array<AnaglyphPreset, 5> kAnaglyphPresets{{
    {"red-cyan", "Red / cyan", kLeftColor, kRightColor},
    {"red-blue", "Red / blue", {255, 0, 0}, {0, 0, 255}},
    {"red-green", "Red / green", {255, 0, 0}, {0, 255, 0}},
    {"green-magenta", "Green / magenta", {0, 255, 0}, {255, 0, 255}},
    {"yellow-blue", "Yellow / blue", {255, 255, 0}, {0, 0, 255}},
}};

std::vector<OptionDefinition> build_definitions() {
  OptionDefinition colors{kAnaglyphColorsKey,
                          "Anaglyph colours",
                          "The colours of the glasses: the left eye's image is drawn in the "
                          "first, the right eye's in the second.",
                          {},
                          kAnaglyphPresets.front().value};
  for (const AnaglyphPreset& preset : kAnaglyphPresets) {
    colors.values.push_back({preset.value, preset.label});
  }
  OptionDefinition right_pad{
      kRightPadKey,
      "Right direction pad",
      "The right analog stick always moves the console's right direction pad. With the face "
      "buttons, X, Y, A and B move it too (up, left, right, down), and the console's A and B "
      "buttons move to R2 and L2.",
      {{"right-stick", "Right analog stick"},
       {"face-buttons", "Right analog stick and face buttons"}},
      "right-stick"};
  return {colors, right_pad};
}

}  // namespace

const std::vector<OptionDefinition>& option_definitions() {
  static const std::vector<OptionDefinition> definitions = build_definitions();
  return definitions;
}

CoreSettings read_settings(const std::function<const char*(const char* key)>& lookup) {
  const auto value_of = [&lookup](const char* key) {
    const char* value = lookup(key);
    return std::string_view(value != nullptr ? value : "");
  };
  CoreSettings settings;
  const std::string_view colors = value_of(kAnaglyphColorsKey);
  const auto preset = std::find_if(kAnaglyphPresets.begin(), kAnaglyphPresets.end(),
                                   [colors](const AnaglyphPreset& p) { return colors == p.value; });
  if (preset != kAnaglyphPresets.end()) {
    settings.left_color = preset->left;
    settings.right_color = preset->right;
  }
  if (value_of(kRightPadKey) == "face-buttons") {
    settings.right_pad = RightPadSource::FaceButtons;
  }
  return settings;
}

}  // namespace korvane::libretro
