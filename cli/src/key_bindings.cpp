/*
 * Translates between the names of keys and controller inputs and the SDL codes they stand for, in
 * both directions. The default bindings are built by running the comma-separated lists of
 * kKeyActions through the same single-name parsers that are offered to callers, so a default that
 * does not parse throws like any other bad name. Nothing is kept between calls.
 */
#include "key_bindings.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "input_names.h"

namespace korvane {

namespace {

// Names that read better in a file than SDL's own.
struct ScancodeAlias {
  SDL_Scancode scancode;
  std::string_view name;
};
constexpr ScancodeAlias kScancodeAliases[] = {
    {SDL_SCANCODE_BACKSLASH, "Backslash"},
    {SDL_SCANCODE_RETURN, "Enter"},
};

// The four-iterator form of equal also compares lengths, so a prefix does not match. The casts are
// needed because tolower is undefined for negative char values.
bool same_text(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// An empty list gives no items, which leaves a hotkey without a controller input; "dpup,-lefty"
// gives two. Spaces are not trimmed, and whatever `parse` throws passes through.
template <typename Item, typename Parse>
std::vector<Item> parse_list(std::string_view list, Parse parse) {
  std::vector<Item> items;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    items.push_back(parse(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return items;
}

}  // namespace

InputBindings InputBindings::defaults() {
  InputBindings bindings;
  for (const KeyAction& action : kKeyActions) {
    // The Key's value picks the slot, so the order of the rows does not matter here.
    const auto i = static_cast<std::size_t>(action.key);
    bindings.keys[i] = parse_list<SDL_Scancode>(action.default_keys, parse_scancode);
    bindings.controller[i] =
        parse_list<ControllerInput>(action.default_controller, parse_controller_input);
  }
  return bindings;
}

bool is_trigger_axis(int axis) {
  return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
}

// The match is exact, case included. The pointer leads into the constant table and stays valid for
// the whole run.
const KeyAction* find_key_action(std::string_view name) {
  for (const KeyAction& action : kKeyActions) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

SDL_Scancode parse_scancode(std::string_view name) {
  for (const auto& [scancode, alias] : kScancodeAliases) {
    if (same_text(name, alias)) return scancode;
  }
  const auto scancode = static_cast<SDL_Scancode>(scancode_from_name(name));
  if (scancode == SDL_SCANCODE_UNKNOWN) {
    throw std::invalid_argument("unknown key '" + std::string(name) + "'");
  }
  return scancode;
}

std::string scancode_name(SDL_Scancode scancode) {
  for (const auto& [known, alias] : kScancodeAliases) {
    // "Enter" is only accepted as input: Return is written back under SDL's name, while Backslash
    // keeps its alias.
    if (known == scancode && alias != "Enter") return std::string(alias);
  }
  return std::string(name_of_scancode(scancode));
}

ControllerInput parse_controller_input(std::string_view name) {
  std::string_view rest = name;
  std::optional<ControllerInput::Kind> half;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    half = rest.front() == '-' ? ControllerInput::Kind::AxisNegative
                               : ControllerInput::Kind::AxisPositive;
    rest.remove_prefix(1);
  }
  const std::string text(rest);
  // A sign can only mean an axis half, so signed names skip the button lookup.
  if (!half) {
    const int button = controller_button_from_name(text);
    if (button != SDL_CONTROLLER_BUTTON_INVALID) {
      return {ControllerInput::Kind::Button, button};
    }
  }
  const int axis = controller_axis_from_name(text);
  // A bare stick axis such as "leftx" does not say which half is meant and is refused; a bare
  // trigger counts as the positive half.
  if (axis != SDL_CONTROLLER_AXIS_INVALID && (half || is_trigger_axis(axis))) {
    return {half.value_or(ControllerInput::Kind::AxisPositive), axis};
  }
  throw std::invalid_argument("unknown controller input '" + std::string(name) +
                              "' (a button such as a, dpup, leftshoulder, or an axis half "
                              "such as -leftx, +righty, lefttrigger)");
}

std::string controller_input_name(const ControllerInput& input) {
  if (input.kind == ControllerInput::Kind::Button) {
    return std::string(controller_button_name(input.index));
  }
  const std::string axis(controller_axis_name(input.index));
  // "lefttrigger" and "+lefttrigger" parse to the same input, and both are written back without
  // the sign.
  if (is_trigger_axis(input.index) && input.kind == ControllerInput::Kind::AxisPositive)
    return axis;
  return (input.kind == ControllerInput::Kind::AxisNegative ? "-" : "+") + axis;
}

}  // namespace korvane
