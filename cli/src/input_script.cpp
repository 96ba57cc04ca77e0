/*
 * Turns the text of an input script into a list of button holds, then replays those holds onto a
 * game pad one frame at a time. Parsing cuts the text at commas and each entry at '@' and '-', and
 * throws at the first entry it cannot use, so a caller gets a whole script or none. Applying only
 * reads the finished list, so frames may be asked for in any order or more than once.
 */
#include "input_script.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvane {

namespace {

constexpr std::array<std::pair<std::string_view, bool GamePad::*>, 14> kButtons{{
    {"a", &GamePad::a_pressed},
    {"b", &GamePad::b_pressed},
    {"start", &GamePad::start_pressed},
    {"select", &GamePad::select_pressed},
    {"l", &GamePad::l_pressed},
    {"r", &GamePad::r_pressed},
    {"left-up", &GamePad::left_up_pressed},
    {"left-down", &GamePad::left_down_pressed},
    {"left-left", &GamePad::left_left_pressed},
    {"left-right", &GamePad::left_right_pressed},
    {"right-up", &GamePad::right_up_pressed},
    {"right-down", &GamePad::right_down_pressed},
    {"right-left", &GamePad::right_left_pressed},
    {"right-right", &GamePad::right_right_pressed},
}};

// from_chars takes neither a sign nor leading spaces here and stops at the first non-digit.
// Comparing `end` with the end of the text therefore refuses "12x", and a number too large for 64
// bits fails through `error`.
bool parse_frame(std::string_view text, std::uint64_t& value) {
  if (text.empty()) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::invalid_argument bad_entry(std::string_view entry, std::string_view why) {
  return std::invalid_argument("bad input script entry \"" + std::string(entry) +
                               "\": " + std::string(why));
}

}  // namespace

InputScript InputScript::parse(std::string_view text) {
  InputScript script;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);

    const std::size_t at = entry.find('@');
    if (at == std::string_view::npos) {
      throw bad_entry(entry, "expected BUTTON@FIRST-LAST");
    }
    const std::string_view name = entry.substr(0, at);
    const std::string_view range = entry.substr(at + 1);
    // The braces null the button pointer, which is how an unknown name is noticed after the
    // search.
    Press press{};
    for (const auto& [button_name, button] : kButtons) {
      if (button_name == name) {
        press.button = button;
      }
    }
    if (press.button == nullptr) {
      throw bad_entry(entry,
                      "unknown button (a, b, start, select, l, r, left-up, left-down, left-left, "
                      "left-right, right-up, right-down, right-left, right-right)");
    }
    // Without a dash both ends are the same text, so "a@5" holds frame 5 alone. "a@5-" leaves an
    // empty last frame, which parse_frame refuses.
    const std::size_t dash = range.find('-');
    const std::string_view first = range.substr(0, dash);
    const std::string_view last = dash == std::string_view::npos ? first : range.substr(dash + 1);
    if (!parse_frame(first, press.first) || !parse_frame(last, press.last)) {
      throw bad_entry(entry, "frames must be whole numbers");
    }
    if (press.first == 0 || press.last < press.first) {
      throw bad_entry(entry, "the range must run from frame 1 or later forwards");
    }
    script.presses_.push_back(press);
    // After "a@1," the remaining text is empty and the loop would end without noticing the missing
    // entry.
    if (comma != std::string_view::npos && text.empty()) {
      throw bad_entry("", "empty entry after the last comma");
    }
  }
  return script;
}

void InputScript::apply(std::uint64_t frame, GamePad& game_pad) const {
  for (const Press& press : presses_) {
    // Only true is written, so overlapping ranges merge: "a@1-5,a@3-8" holds frames 1 to 8.
    if (frame >= press.first && frame <= press.last) {
      game_pad.*press.button = true;
    }
  }
}

}  // namespace korvane
