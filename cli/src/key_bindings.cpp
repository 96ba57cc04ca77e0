#include "key_bindings.h"

#include <SDL_keyboard.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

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

bool same_text(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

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

bool is_trigger(int axis) {
  return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
}

}  // namespace

InputBindings InputBindings::defaults() {
  InputBindings bindings;
  for (const KeyAction& action : kKeyActions) {
    const auto i = static_cast<std::size_t>(action.key);
    bindings.keys[i] = parse_list<SDL_Scancode>(action.default_keys, parse_scancode);
    bindings.controller[i] =
        parse_list<ControllerInput>(action.default_controller, parse_controller_input);
  }
  return bindings;
}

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
  const SDL_Scancode scancode = SDL_GetScancodeFromName(std::string(name).c_str());
  if (scancode == SDL_SCANCODE_UNKNOWN) {
    throw std::invalid_argument("unknown key '" + std::string(name) + "'");
  }
  return scancode;
}

std::string scancode_name(SDL_Scancode scancode) {
  for (const auto& [known, alias] : kScancodeAliases) {
    if (known == scancode && alias != "Enter") return std::string(alias);
  }
  return SDL_GetScancodeName(scancode);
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
  if (!half) {
    const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(text.c_str());
    if (button != SDL_CONTROLLER_BUTTON_INVALID) {
      return {ControllerInput::Kind::Button, button};
    }
  }
  const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(text.c_str());
  if (axis != SDL_CONTROLLER_AXIS_INVALID && (half || is_trigger(axis))) {
    return {half.value_or(ControllerInput::Kind::AxisPositive), axis};
  }
  throw std::invalid_argument("unknown controller input '" + std::string(name) +
                              "' (a button such as a, dpup, leftshoulder, or an axis half "
                              "such as -leftx, +righty, lefttrigger)");
}

std::string controller_input_name(const ControllerInput& input) {
  if (input.kind == ControllerInput::Kind::Button) {
    return SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(input.index));
  }
  const std::string axis =
      SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(input.index));
  if (is_trigger(input.index) && input.kind == ControllerInput::Kind::AxisPositive) return axis;
  return (input.kind == ControllerInput::Kind::AxisNegative ? "-" : "+") + axis;
}

bool controller_input_held(const ControllerInput& input, SDL_GameController* controller) {
  if (input.kind == ControllerInput::Kind::Button) {
    return SDL_GameControllerGetButton(controller,
                                       static_cast<SDL_GameControllerButton>(input.index)) != 0;
  }
  const int value =
      SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(input.index));
  const int threshold = is_trigger(input.index) ? kTriggerThreshold : kStickDeadZone;
  return input.kind == ControllerInput::Kind::AxisNegative ? value < -threshold : value > threshold;
}

}  // namespace korvane
