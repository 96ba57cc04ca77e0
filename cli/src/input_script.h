#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "korvane/game_pad.h"

namespace korvane {

// Buttons held over ranges of video frames, written as a comma-separated list of
// BUTTON@FIRST-LAST (or BUTTON@FRAME), for example "start@120-130,a@300-305,left-right@400-460".
// Frames are counted from 1, the first frame the machine produces; ranges are inclusive.
class InputScript {
 public:
  // Throws std::invalid_argument with a message naming the offending entry.
  static InputScript parse(std::string_view text);

  // Sets every button the script holds at `frame` (others are left as they are).
  void apply(std::uint64_t frame, GamePad& game_pad) const;

 private:
  struct Press {
    bool GamePad::*button;
    std::uint64_t first;
    std::uint64_t last;
  };
  std::vector<Press> presses_;
};

}  // namespace korvane
