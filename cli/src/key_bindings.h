#pragma once

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window.h"

namespace korvane {

// One input of a game controller that can drive a Key: a button, or one half of an axis
// (a stick's direction beyond the dead zone, a trigger pressed past half-way).
struct ControllerInput {
  enum class Kind { Button, AxisNegative, AxisPositive };
  Kind kind = Kind::Button;
  int index = 0;  // an SDL_GameControllerButton or SDL_GameControllerAxis

  friend bool operator==(const ControllerInput&, const ControllerInput&) = default;
};

// How far a stick must leave its centre to count as a direction (of 32,767).
inline constexpr int kStickDeadZone = 8'000;
// How far a trigger must be pressed to count as held.
inline constexpr int kTriggerThreshold = 16'384;

// What each Key does, its name in the configuration file's [keys] and [controller] tables,
// and what drives it unless the file says otherwise (names separated by commas). The
// fourteen game pad buttons come first, then the hotkeys: a new hotkey is a Key and a row.
struct KeyAction {
  Key key;
  std::string_view name;
  std::string_view meaning;
  std::string_view default_keys;
  std::string_view default_controller;
};

inline constexpr KeyAction kKeyActions[] = {
    {Key::F, "a", "game pad A", "F", "a"},
    {Key::H, "b", "game pad B", "H", "b"},
    {Key::Enter, "start", "game pad Start", "Return", "start"},
    {Key::Space, "select", "game pad Select", "Space", "back"},
    {Key::E, "l", "game pad left trigger", "E", "leftshoulder"},
    {Key::U, "r", "game pad right trigger", "U", "rightshoulder"},
    {Key::W, "left-up", "left direction pad up", "W", "dpup,-lefty"},
    {Key::S, "left-down", "left direction pad down", "S", "dpdown,+lefty"},
    {Key::A, "left-left", "left direction pad left", "A", "dpleft,-leftx"},
    {Key::D, "left-right", "left direction pad right", "D", "dpright,+leftx"},
    {Key::I, "right-up", "right direction pad up", "I", "-righty"},
    {Key::K, "right-down", "right direction pad down", "K", "+righty"},
    {Key::J, "right-left", "right direction pad left", "J", "-rightx"},
    {Key::L, "right-right", "right direction pad right", "L", "+rightx"},
    {Key::F12, "debugger", "enter the debugger", "F12", ""},
    {Key::Escape, "quit", "quit (held)", "Escape", ""},
    {Key::P, "pause", "pause and resume", "P", ""},
    {Key::Backslash, "frame-advance", "one frame while paused", "Backslash", ""},
    {Key::Tab, "fast-forward", "fast-forward (held)", "Tab", ""},
    {Key::F3, "display-mode", "next display mode", "F3", ""},
    {Key::F9, "screenshot", "save a screenshot", "F9", ""},
    {Key::F11, "fullscreen", "fullscreen on and off (also Alt+Enter)", "F11", ""},
    {Key::F5, "save-state", "save a state to the current slot", "F5", ""},
    {Key::F7, "load-state", "load the state of the current slot", "F7", ""},
    {Key::Backspace, "rewind", "run the game backwards (held)", "Backspace", ""},
    {Key::Digit0, "slot-0", "state slot 0", "0", ""},
    {Key::Digit1, "slot-1", "state slot 1", "1", ""},
    {Key::Digit2, "slot-2", "state slot 2", "2", ""},
    {Key::Digit3, "slot-3", "state slot 3", "3", ""},
    {Key::Digit4, "slot-4", "state slot 4", "4", ""},
    {Key::Digit5, "slot-5", "state slot 5", "5", ""},
    {Key::Digit6, "slot-6", "state slot 6", "6", ""},
    {Key::Digit7, "slot-7", "state slot 7", "7", ""},
    {Key::Digit8, "slot-8", "state slot 8", "8", ""},
    {Key::Digit9, "slot-9", "state slot 9", "9", ""},
};

static_assert(std::size(kKeyActions) == kKeyCount, "every Key has a row");

// The keys and controller inputs that drive each Key.
struct InputBindings {
  std::array<std::vector<SDL_Scancode>, kKeyCount> keys;
  std::array<std::vector<ControllerInput>, kKeyCount> controller;

  // The defaults of kKeyActions.
  static InputBindings defaults();

  friend bool operator==(const InputBindings&, const InputBindings&) = default;
};

// The row of a configuration name ("a", "left-up", "pause", ...), if there is one.
const KeyAction* find_key_action(std::string_view name);

// Key names are SDL's (a US layout, case ignored), with "Backslash" and "Enter" besides
// "\" and "Return". The parsers throw std::invalid_argument.
SDL_Scancode parse_scancode(std::string_view name);
std::string scancode_name(SDL_Scancode scancode);
// SDL's button and axis names ("a", "dpup", "leftshoulder", ...), an axis half as "-leftx"
// or "+lefty"; a trigger alone ("lefttrigger") means pressed.
ControllerInput parse_controller_input(std::string_view name);
std::string controller_input_name(const ControllerInput& input);
// The two trigger axes, held when pressed past kTriggerThreshold.
bool is_trigger_axis(int axis);

}  // namespace korvane
