#pragma once

namespace korvane {

// The fourteen buttons of the controller, true while held. The front end assigns them;
// the core only reads them through the game pad registers.
struct GamePad {
  bool a_pressed = false;
  bool b_pressed = false;
  bool start_pressed = false;
  bool select_pressed = false;
  bool l_pressed = false;
  bool r_pressed = false;
  bool left_up_pressed = false;
  bool left_down_pressed = false;
  bool left_left_pressed = false;
  bool left_right_pressed = false;
  bool right_up_pressed = false;
  bool right_down_pressed = false;
  bool right_left_pressed = false;
  bool right_right_pressed = false;
};

// The fourteen buttons in their fixed order, for code that stores or sends them all: A, B,
// Start, Select, L, R, the left pad's up, down, left and right, then the right pad's.
inline constexpr bool GamePad::*kGamePadButtons[] = {
    &GamePad::a_pressed,          &GamePad::b_pressed,           &GamePad::start_pressed,
    &GamePad::select_pressed,     &GamePad::l_pressed,           &GamePad::r_pressed,
    &GamePad::left_up_pressed,    &GamePad::left_down_pressed,   &GamePad::left_left_pressed,
    &GamePad::left_right_pressed, &GamePad::right_up_pressed,    &GamePad::right_down_pressed,
    &GamePad::right_left_pressed, &GamePad::right_right_pressed,
};

}  // namespace korvane
