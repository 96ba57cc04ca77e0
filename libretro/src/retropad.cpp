/*
 * Turns the state of a RetroPad into the console's button flags and builds the list of labels the
 * front end shows for the same inputs. Constant tables pair libretro ids with GamePad members, and
 * for_each_button picks the tables that fit the option. Both public functions go through it, so
 * the buttons read and the buttons described cannot drift apart. Sticks are read from kSticks but
 * described by hand-written entries. No state is kept between calls.
 */
#include "retropad.h"

namespace korvane::libretro {

namespace {

// One RetroPad button and the GamePad flag it sets. The description pointer is handed on uncopied
// in input_descriptors, so it must point to a string that outlives the list, as a literal does.
struct ButtonMapping {
  unsigned id;
  bool GamePad::*button;
  const char* description;
};

// The buttons of both mappings; the face buttons differ.
constexpr ButtonMapping kCommonButtons[] = {
    {RETRO_DEVICE_ID_JOYPAD_UP, &GamePad::left_up_pressed, "Left D-Pad Up"},
    {RETRO_DEVICE_ID_JOYPAD_DOWN, &GamePad::left_down_pressed, "Left D-Pad Down"},
    {RETRO_DEVICE_ID_JOYPAD_LEFT, &GamePad::left_left_pressed, "Left D-Pad Left"},
    {RETRO_DEVICE_ID_JOYPAD_RIGHT, &GamePad::left_right_pressed, "Left D-Pad Right"},
    {RETRO_DEVICE_ID_JOYPAD_L, &GamePad::l_pressed, "L"},
    {RETRO_DEVICE_ID_JOYPAD_R, &GamePad::r_pressed, "R"},
    {RETRO_DEVICE_ID_JOYPAD_START, &GamePad::start_pressed, "Start"},
    {RETRO_DEVICE_ID_JOYPAD_SELECT, &GamePad::select_pressed, "Select"},
};

// Used for every option value other than FaceButtons; X, Y, L2 and R2 then do nothing.
constexpr ButtonMapping kStickFaceButtons[] = {
    {RETRO_DEVICE_ID_JOYPAD_A, &GamePad::a_pressed, "A"},
    {RETRO_DEVICE_ID_JOYPAD_B, &GamePad::b_pressed, "B"},
};

// The face buttons by their place: X on top, Y left, A right, B below.
constexpr ButtonMapping kPadFaceButtons[] = {
    {RETRO_DEVICE_ID_JOYPAD_X, &GamePad::right_up_pressed, "Right D-Pad Up"},
    {RETRO_DEVICE_ID_JOYPAD_Y, &GamePad::right_left_pressed, "Right D-Pad Left"},
    {RETRO_DEVICE_ID_JOYPAD_A, &GamePad::right_right_pressed, "Right D-Pad Right"},
    {RETRO_DEVICE_ID_JOYPAD_B, &GamePad::right_down_pressed, "Right D-Pad Down"},
    {RETRO_DEVICE_ID_JOYPAD_R2, &GamePad::a_pressed, "A"},
    {RETRO_DEVICE_ID_JOYPAD_L2, &GamePad::b_pressed, "B"},
};

// The four flags that one stick's two axes drive.
struct StickMapping {
  unsigned index;
  bool GamePad::*up;
  bool GamePad::*down;
  bool GamePad::*left;
  bool GamePad::*right;
};

constexpr StickMapping kSticks[] = {
    {RETRO_DEVICE_INDEX_ANALOG_LEFT, &GamePad::left_up_pressed, &GamePad::left_down_pressed,
     &GamePad::left_left_pressed, &GamePad::left_right_pressed},
    {RETRO_DEVICE_INDEX_ANALOG_RIGHT, &GamePad::right_up_pressed, &GamePad::right_down_pressed,
     &GamePad::right_left_pressed, &GamePad::right_right_pressed},
};

template <typename Visit>
void for_each_button(RightPadSource right_pad, Visit visit) {
  for (const ButtonMapping& mapping : kCommonButtons) visit(mapping);
  if (right_pad == RightPadSource::FaceButtons) {
    for (const ButtonMapping& mapping : kPadFaceButtons) visit(mapping);
  } else {
    for (const ButtonMapping& mapping : kStickFaceButtons) visit(mapping);
  }
}

}  // namespace

GamePad read_game_pad(const InputState& input, RightPadSource right_pad) {
  GamePad pad;
  for_each_button(right_pad, [&](const ButtonMapping& mapping) {
    // A button counts as held on any nonzero value.
    pad.*mapping.button |= input(RETRO_DEVICE_JOYPAD, 0, mapping.id) != 0;
  });
  // The sticks add to what the buttons set: with plain assignment a centred stick would release a
  // held D-pad direction. Opposite directions can both end up set, for instance D-pad left with
  // the stick to the right.
  for (const StickMapping& stick : kSticks) {
    const int x = input(RETRO_DEVICE_ANALOG, stick.index, RETRO_DEVICE_ID_ANALOG_X);
    const int y = input(RETRO_DEVICE_ANALOG, stick.index, RETRO_DEVICE_ID_ANALOG_Y);
    // The axes grow to the right and downwards.
    pad.*stick.left |= x <= -kStickThreshold;
    // The threshold itself counts: 16384 presses right, 16383 does not. Each axis is tested alone,
    // so a diagonal sets two flags.
    pad.*stick.right |= x >= kStickThreshold;
    pad.*stick.up |= y <= -kStickThreshold;
    pad.*stick.down |= y >= kStickThreshold;
  }
  return pad;
}

std::vector<retro_input_descriptor> input_descriptors(RightPadSource right_pad) {
  std::vector<retro_input_descriptor> descriptors;
  for_each_button(right_pad, [&](const ButtonMapping& mapping) {
    descriptors.push_back({0, RETRO_DEVICE_JOYPAD, 0, mapping.id, mapping.description});
  });
  // These four entries don't come from kSticks; a change there must be repeated here.
  descriptors.push_back({0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT,
                         RETRO_DEVICE_ID_ANALOG_X, "Left D-Pad X"});
  descriptors.push_back({0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT,
                         RETRO_DEVICE_ID_ANALOG_Y, "Left D-Pad Y"});
  descriptors.push_back({0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
                         RETRO_DEVICE_ID_ANALOG_X, "Right D-Pad X"});
  descriptors.push_back({0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT,
                         RETRO_DEVICE_ID_ANALOG_Y, "Right D-Pad Y"});
  // The front end finds the end of the list by the null description, so this entry must stay last.
  descriptors.push_back({0, 0, 0, 0, nullptr});
  return descriptors;
}

}  // namespace korvane::libretro
