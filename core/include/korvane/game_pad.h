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

}  // namespace korvane
