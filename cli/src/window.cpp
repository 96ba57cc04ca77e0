/*
 * Converts colour frames to pixel words, passes held keys to the game pad and works out which keys
 * are newly pressed. KeyStates carries one refresh's keys over to the next, so it must be
 * refreshed exactly once per round of events.
 */
#include "window.h"

namespace korvane {

std::vector<std::uint32_t> to_pixel_words(const ColorFrame& frame) {
  std::vector<std::uint32_t> words(frame.pixels.size() / 3);
  const std::uint8_t* rgb = frame.pixels.data();
  for (std::uint32_t& word : words) {
    // The bytes 0x12, 0x34, 0x56 become 0x00123456; the top byte stays zero.
    word = std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
    rgb += 3;
  }
  return words;
}

// Every button is overwritten from the held state, so letting go of a key also releases its
// button.
void copy_keys_to_game_pad(const Window& window, GamePad& pad) {
  pad.a_pressed = window.key_down(Key::F);
  pad.b_pressed = window.key_down(Key::H);
  pad.start_pressed = window.key_down(Key::Enter);
  pad.select_pressed = window.key_down(Key::Space);
  pad.l_pressed = window.key_down(Key::E);
  pad.r_pressed = window.key_down(Key::U);
  pad.left_up_pressed = window.key_down(Key::W);
  pad.left_down_pressed = window.key_down(Key::S);
  pad.left_left_pressed = window.key_down(Key::A);
  pad.left_right_pressed = window.key_down(Key::D);
  pad.right_up_pressed = window.key_down(Key::I);
  pad.right_down_pressed = window.key_down(Key::K);
  pad.right_left_pressed = window.key_down(Key::J);
  pad.right_right_pressed = window.key_down(Key::L);
}

void KeyStates::refresh(const std::array<bool, kKeyCount>& down) {
  // With no latched presses, only a change from up to down counts as new.
  refresh(KeySnapshot<kKeyCount>{down, {}});
}

void KeyStates::refresh(const KeySnapshot<kKeyCount>& snapshot) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    // The key must be down now. One that was also down before is new only if the latch saw another
    // press in between, as with a quick release and press.
    newly_pressed_[i] = snapshot.down[i] && (!down_[i] || snapshot.pressed[i]);
  }
  // Replaced only after the loop, which still needs the previous states.
  down_ = snapshot.down;
}

void HeadlessWindow::show_image(std::span<const std::uint32_t> pixels) {
  last_image_.assign(pixels.begin(), pixels.end());
  ++images_shown_;
}

}  // namespace korvane
