#pragma once

#include <korvane/anaglyphizer.h>
#include <korvane/display.h>
#include <korvane/game_pad.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "key_latch.h"

namespace korvane {

// The keys the program reads, named after their default place on a US keyboard: the
// fourteen game pad buttons, then the hotkeys (key_bindings.h says what each does and lets
// the configuration file move it). F5, F7, the digits and Backspace drive save states and
// rewind.
enum class Key {
  F,
  H,
  Enter,
  Space,
  E,
  U,
  W,
  S,
  A,
  D,
  I,
  K,
  J,
  L,
  F12,
  Escape,
  P,
  Backslash,
  Tab,
  F3,
  F9,
  F11,
  F5,
  F7,
  Backspace,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
};

inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Digit9) + 1;

inline constexpr int kWindowScale = 2;
inline constexpr int kWindowWidth = static_cast<int>(kScreenWidth) * kWindowScale;
inline constexpr int kWindowHeight = static_cast<int>(kScreenHeight) * kWindowScale;

// The desktop window that shows the anaglyph and reads the keyboard.
class Window {
 public:
  virtual ~Window() = default;

  // False once the user has asked to close the window.
  virtual bool is_open() const = 0;
  // Replaces the content with a copy of the 384 x 224 words (0x00RRGGBB), repaints, then
  // processes pending events and refreshes the key states.
  virtual void show_image(std::span<const std::uint32_t> pixels) = 0;
  // The same for a picture of any width (the side-by-side view is wider than one eye), of
  // which only the rows in `changed` differ from the picture shown before it (all of them
  // when that one had another size).
  virtual void show_picture(const DisplayPicture& picture, RowSpan /*changed*/) {
    show_image(picture.words);
  }
  void show_picture(const DisplayPicture& picture) { show_picture(picture, {0, picture.height}); }
  // Replaces the title bar's text.
  virtual void set_title(const std::string&) {}
  // False for a window nobody sees: the run then renders a picture only when one is asked
  // for (a screenshot, the debugger, the end of the run), not at every frame.
  virtual bool shows_pictures() const { return true; }
  // Processes pending events and refreshes the key states; the content stays.
  virtual void refresh() = 0;
  // Held as of the last refresh.
  virtual bool key_down(Key key) const = 0;
  // Held at the last refresh and not at the one before.
  virtual bool key_newly_pressed(Key key) const = 0;
};

// One word per pixel: red << 16 | green << 8 | blue.
std::vector<std::uint32_t> to_pixel_words(const ColorFrame& frame);

// Sets all fourteen game pad buttons from the keys that drive them.
void copy_keys_to_game_pad(const Window& window, GamePad& pad);

// Down and newly-pressed states of every key, advanced once per refresh.
class KeyStates {
 public:
  // Makes `down` the state of this refresh.
  void refresh(const std::array<bool, kKeyCount>& down);
  // The same from a latch's snapshot: a key pressed again since the refresh before counts as
  // newly pressed even if it was down at both refreshes.
  void refresh(const KeySnapshot<kKeyCount>& snapshot);

  bool down(Key key) const { return down_[index(key)]; }
  bool newly_pressed(Key key) const { return newly_pressed_[index(key)]; }

 private:
  static std::size_t index(Key key) { return static_cast<std::size_t>(key); }

  std::array<bool, kKeyCount> down_{};
  std::array<bool, kKeyCount> newly_pressed_{};
};

struct InputBindings;

// SDL's number of scan codes (SDL_NUM_SCANCODES).
inline constexpr std::size_t kScancodeCount = 512;

// How the desktop window starts and which keys and controller inputs drive each Key.
struct WindowSettings {
  // The window's size in multiples of the picture's, and the picture's size at the start.
  int scale = kWindowScale;
  int picture_width = static_cast<int>(kScreenWidth);
  int picture_height = static_cast<int>(kScreenHeight);
  // Filtered scaling to any size; otherwise whole multiples with sharp pixels.
  bool smooth = false;
  bool fullscreen = false;
  // Null for the defaults.
  const InputBindings* bindings = nullptr;
};

// A window that is never shown: always open, no key ever down. It keeps the last image
// it was given, for headless runs and tests.
class HeadlessWindow final : public Window {
 public:
  bool is_open() const override { return true; }
  void show_image(std::span<const std::uint32_t> pixels) override;
  void refresh() override {}
  bool key_down(Key) const override { return false; }
  bool key_newly_pressed(Key) const override { return false; }

  // The words of the last show_image; empty before the first.
  const std::vector<std::uint32_t>& last_image() const { return last_image_; }
  std::size_t images_shown() const { return images_shown_; }

 private:
  std::vector<std::uint32_t> last_image_;
  std::size_t images_shown_ = 0;
};

}  // namespace korvane
