#pragma once

#include <libretro-common/libretro.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core_options.h"
#include "korvane/game_pad.h"

namespace korvane::libretro {

// The front end's input_state for port 0: (device, index, id) to a button's 0/1 or an
// analog axis from -32768 to 32767.
using InputState = std::function<std::int16_t(unsigned device, unsigned index, unsigned id)>;

// How far a stick must lean for its direction to count as pressed: half-way.
inline constexpr std::int16_t kStickThreshold = 0x4000;

// The console's controller as the RetroPad of port 0 holds it: the D-pad and the left stick
// are the left direction pad, the right stick (and, by the option, the face buttons) the right
// one; L and R are the triggers, Start and Select themselves.
GamePad read_game_pad(const InputState& input, RightPadSource right_pad);

// The same mapping as the front end shows it to the player, ending with the all-zero entry.
std::vector<retro_input_descriptor> input_descriptors(RightPadSource right_pad);

}  // namespace korvane::libretro
