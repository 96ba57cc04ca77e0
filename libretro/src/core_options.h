#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/display.h"

namespace korvane::libretro {

// One choice of a core option: the value the front end stores and the label it shows.
struct OptionValue {
  std::string value;
  std::string label;
};

// A core option as the front end lists it in its menu.
struct OptionDefinition {
  std::string key;
  std::string label;
  std::string info;
  std::vector<OptionValue> values;
  std::string default_value;
};

// Every option the core offers, in menu order.
const std::vector<OptionDefinition>& option_definitions();

// Where the right direction pad comes from besides the right analog stick.
enum class RightPadSource {
  // The right analog stick alone; the face buttons A and B are the console's A and B.
  RightStick,
  // The face buttons X, Y, A, B too (up, left, right, down); the console's A and B move to
  // the second triggers R2 and L2.
  FaceButtons,
};

// The options as the core uses them.
struct CoreSettings {
  DisplaySettings display;
  RightPadSource right_pad = RightPadSource::RightStick;

  friend bool operator==(const CoreSettings&, const CoreSettings&) = default;
};

// The widest picture any option gives: the side-by-side view with the largest gap.
std::size_t widest_picture();

// Reads every option through `lookup`, which yields the front end's value for a key or null
// when it has none; a missing or unknown value counts as the option's default.
CoreSettings read_settings(const std::function<const char*(const char* key)>& lookup);

}  // namespace korvane::libretro
