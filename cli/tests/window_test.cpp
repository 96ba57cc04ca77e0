/*
 * Checks the path from held keys to game pad buttons and from colour frames to window pixels,
 * first on plain objects and then through a real SDL window. The early tests feed key states by
 * hand, through a fake window or directly into the latch and the state tracker, so they need no
 * display. The name tests use SDL itself as the reference for lookups. The last group pushes
 * synthetic events into SDL's queue, where they have no effect until the window refreshes or shows
 * an image, so the order of push, refresh and query matters throughout.
 */
#include "window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "input_names.h"
#include "key_bindings.h"
#include "letterbox.h"
#include "sdl_window.h"

namespace korvane {
namespace {

// A window whose held keys the test chooses.
class FakeWindow final : public Window {
 public:
  bool is_open() const override { return true; }
  void show_image(std::span<const std::uint32_t>) override {}
  void refresh() override {}
  bool key_down(Key key) const override { return held.contains(key); }
  // Fixed at false, so a pad button set through this window can come only from a key in `held`.
  bool key_newly_pressed(Key) const override { return false; }

  std::set<Key> held;
};

// Pairs a key with a pointer to the pad field it must drive. The tests read it both ways: from key
// to field when pressing, and from field back to key in pressed_buttons. No key or field may
// appear twice, or the sets compared below would no longer match one to one.
constexpr std::pair<Key, bool GamePad::*> kKeyTable[] = {
    {Key::F, &GamePad::a_pressed},          {Key::H, &GamePad::b_pressed},
    {Key::Enter, &GamePad::start_pressed},  {Key::Space, &GamePad::select_pressed},
    {Key::E, &GamePad::l_pressed},          {Key::U, &GamePad::r_pressed},
    {Key::W, &GamePad::left_up_pressed},    {Key::S, &GamePad::left_down_pressed},
    {Key::A, &GamePad::left_left_pressed},  {Key::D, &GamePad::left_right_pressed},
    {Key::I, &GamePad::right_up_pressed},   {Key::K, &GamePad::right_down_pressed},
    {Key::J, &GamePad::right_left_pressed}, {Key::L, &GamePad::right_right_pressed},
};

// The buttons that are set, as the keys of the table that drive them.
std::set<Key> pressed_buttons(const GamePad& pad) {
  std::set<Key> pressed;
  for (const auto& [key, field] : kKeyTable) {
    if (pad.*field) pressed.insert(key);
  }
  return pressed;
}

TEST(PixelWordsTest, PacksRedGreenBlueBelowAZeroTopByte) {
  // Six bytes make two pixels: 0x12, 0x34, 0x56 become 0x00123456, with red in the highest used
  // byte and blue in the lowest.
  const ColorFrame frame{{0x12, 0x34, 0x56, 0xFF, 0x00, 0x80}};
  EXPECT_EQ(to_pixel_words(frame), (std::vector<std::uint32_t>{0x00123456, 0x00FF0080}));
}

TEST(PixelWordsTest, LeftEyeOnlyShowsPureRed) {
  // The sinks are nested, so the frame passes the anaglyph step, then gamma correction, and rests
  // in the innermost sink until take() fetches it as an optional.
  Anaglyphizer<GammaCorrectionSink<LatestFrameSink>> chain(GammaCorrectionSink(LatestFrameSink{}),
                                                           kLeftColor, kRightColor);
  // Full brightness on the left and black on the right: gamma correction leaves both ends of the
  // range where they are, so the expected word is exactly 0x00FF0000 for any gamma.
  chain.append(VideoFrame{EyeImage(kEyeImageSize, 255), EyeImage(kEyeImageSize, 0)});
  const auto image = chain.inner.inner.take();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(to_pixel_words(*image), std::vector<std::uint32_t>(kEyeImageSize, 0x00FF0000));
}

TEST(GamePadKeysTest, EachKeyDrivesItsButton) {
  for (const auto& [key, field] : kKeyTable) {
    // A new window and pad for each key, so a button left set by the previous pass can't hide a
    // missing one. Comparing whole sets also catches a key that drives a second button.
    FakeWindow window;
    window.held = {key};
    GamePad pad;
    copy_keys_to_game_pad(window, pad);
    EXPECT_EQ(pressed_buttons(pad), std::set<Key>{key}) << static_cast<int>(key);
  }
}

TEST(GamePadKeysTest, CopiesCombinationsAndReleasesUnfiltered) {
  FakeWindow window;
  // Opposite directions are held together and must both come through. F12 and Escape have no entry
  // in the table and must not set a button.
  window.held = {Key::W, Key::S, Key::A, Key::D, Key::F12, Key::Escape};
  GamePad pad;
  copy_keys_to_game_pad(window, pad);
  EXPECT_EQ(pressed_buttons(pad), (std::set<Key>{Key::W, Key::S, Key::A, Key::D}));

  // The same pad is used again, so the copy has to clear fields as well as set them.
  window.held.clear();
  copy_keys_to_game_pad(window, pad);
  EXPECT_EQ(pressed_buttons(pad), std::set<Key>{});
}

TEST(KeyStatesTest, NewlyPressedAtExactlyOneRefreshPerPress) {
  KeyStates keys;
  std::array<bool, kKeyCount> down{};
  // Feeds one state of F12 and returns the pair (down, newly pressed). The array outlives the
  // calls, and the other keys in it stay up.
  const auto refresh_with_f12 = [&](bool held) {
    down[static_cast<std::size_t>(Key::F12)] = held;
    keys.refresh(down);
    return std::pair{keys.down(Key::F12), keys.newly_pressed(Key::F12)};
  };
  EXPECT_EQ(refresh_with_f12(false), std::pair(false, false));
  EXPECT_EQ(refresh_with_f12(true), std::pair(true, true));
  EXPECT_EQ(refresh_with_f12(true), std::pair(true, false));
  EXPECT_EQ(refresh_with_f12(false), std::pair(false, false));
  // The release in between arms the key again, so the second press is reported like the first.
  EXPECT_EQ(refresh_with_f12(true), std::pair(true, true));
  EXPECT_FALSE(keys.down(Key::Escape));
}

TEST(KeyLatchTest, ATapCountsAsHeldAtTheNextRefreshOnly) {
  KeyLatch<3> latch;
  // Taking a snapshot also uses up the recorded presses, so two calls in a row can differ with no
  // event between them.
  const auto take = [&latch] {
    const KeySnapshot<3> snapshot = latch.take();
    return std::pair{snapshot.down, snapshot.pressed};
  };
  using Keys = std::array<bool, 3>;
  // Key 0 tapped, key 1 pressed and held, key 2 untouched.
  latch.press(0);
  latch.release(0);
  latch.press(1);
  // Key 0 is already up here, but its press was latched, so it is reported down once. In the next
  // snapshot it is gone, while key 1 is still down but no longer newly pressed.
  EXPECT_EQ(take(), std::pair(Keys{true, true, false}, Keys{true, true, false}));
  EXPECT_EQ(take(), std::pair(Keys{false, true, false}, Keys{false, false, false}));
  // Released and pressed again between two refreshes: still down, and pressed anew.
  latch.release(1);
  latch.press(1);
  EXPECT_EQ(take(), std::pair(Keys{false, true, false}, Keys{false, true, false}));
  latch.release(1);
  EXPECT_EQ(take(), std::pair(Keys{false, false, false}, Keys{false, false, false}));
}

TEST(KeyStatesTest, APressAgainWhileDownIsNewlyPressed) {
  KeyStates keys;
  KeySnapshot<kKeyCount> held;
  // `down` stays true for the whole test and only `pressed` changes. A tracker that compared
  // successive `down` values would miss the second press, because the release between the two was
  // never seen at a refresh.
  held.down[static_cast<std::size_t>(Key::F12)] = true;
  held.pressed[static_cast<std::size_t>(Key::F12)] = true;
  keys.refresh(held);
  EXPECT_TRUE(keys.newly_pressed(Key::F12));
  held.pressed = {};
  keys.refresh(held);
  EXPECT_FALSE(keys.newly_pressed(Key::F12));
  held.pressed[static_cast<std::size_t>(Key::F12)] = true;
  keys.refresh(held);
  EXPECT_TRUE(keys.newly_pressed(Key::F12));
}

TEST(HeadlessWindowTest, KeepsACopyOfTheLastImage) {
  HeadlessWindow window;
  EXPECT_TRUE(window.last_image().empty());
  std::vector<std::uint32_t> words(kEyeImageSize, 0x00010203);
  window.show_image(words);
  // Overwrites the caller's buffer after it was shown. A window that kept just the span would now
  // report zeros.
  words.assign(kEyeImageSize, 0);
  EXPECT_EQ(window.last_image(), std::vector<std::uint32_t>(kEyeImageSize, 0x00010203));
  window.show_image(words);
  window.refresh();
  EXPECT_EQ(window.last_image(), words);
  // Two show_image calls were made; the refresh between them and this check must not count as an
  // image.
  EXPECT_EQ(window.images_shown(), 2u);
  EXPECT_TRUE(window.is_open());
  EXPECT_FALSE(window.key_down(Key::Escape));
}

TEST(LetterboxTest, KeepsTheAspectRatioCentredInAnyArea) {
  const struct {
    int area_width, area_height, picture_width, picture_height;
    bool whole;
    // In the order x, y, width, height. With `whole` the scale is rounded down to an integer:
    // 1000x700 allows 2 across and 3 down, so 2 is taken, giving 768x448 with bars of (1000 - 768)
    // / 2 = 116 and (700 - 448) / 2 = 126. If even scale 1 does not fit, the picture shrinks by a
    // fraction: 300 wide gives 300 * 224 / 384 = 175 high. Without `whole` the size is rounded to
    // the nearest pixel: 449 * 384 / 224 = 769.7 becomes 770.
    Viewport expected;
  } cases[] = {
      {768, 448, 384, 224, true, {0, 0, 768, 448}},
      {1000, 700, 384, 224, true, {116, 126, 768, 448}},
      {1001, 449, 384, 224, true, {116, 0, 768, 448}},      // odd sizes: bars of whole pixels
      {1151, 671, 384, 224, true, {191, 111, 768, 448}},    // just short of scale 3
      {1920, 1080, 784, 224, true, {176, 316, 1568, 448}},  // side by side with a gap
      {300, 200, 384, 224, true, {0, 12, 300, 175}},        // smaller than the picture
      {1001, 449, 384, 224, false, {115, 0, 770, 449}},     // filtered: fills the height
      {500, 999, 384, 224, false, {0, 353, 500, 292}},      // filtered: fills the width
      {0, 448, 384, 224, true, {0, 0, 0, 0}},               // a minimised window
  };
  for (const auto& c : cases) {
    EXPECT_EQ(letterbox(c.area_width, c.area_height, c.picture_width, c.picture_height, c.whole),
              c.expected)
        << c.area_width << "x" << c.area_height << " whole " << c.whole;
  }
}

// The program names keys and controller inputs without loading SDL: every name, and every
// lookup of one (in any case, with the axis signs SDL passes over), must be SDL's own.
TEST(InputNamesTest, AreSdlsOwn) {
  for (int i = 0; i < SDL_NUM_SCANCODES; ++i) {
    const std::string name = SDL_GetScancodeName(static_cast<SDL_Scancode>(i));
    EXPECT_EQ(name_of_scancode(i), name) << i;
    // Codes without a name have been compared above as empty strings, and leave nothing to look
    // up.
    if (name.empty()) continue;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {name, upper}) {
      // Compared with SDL's answer and not with i, so the lookup must agree with SDL even where a
      // name does not lead back to the same code.
      EXPECT_EQ(scancode_from_name(text), SDL_GetScancodeFromName(text.c_str())) << text;
    }
  }
  // Runs from -1 to the MAX value, one step outside the valid range at both ends. SDL returns null
  // there, which has to appear as an empty string.
  for (int i = -1; i <= SDL_CONTROLLER_BUTTON_MAX; ++i) {
    const char* name =
        SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(i));
    EXPECT_EQ(controller_button_name(i), name != nullptr ? name : "") << i;
  }
  for (int i = -1; i <= SDL_CONTROLLER_AXIS_MAX; ++i) {
    const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(i));
    EXPECT_EQ(controller_axis_name(i), name != nullptr ? name : "") << i;
  }
  // Each text is tried both as a button and as an axis, so a name of one kind also checks that the
  // other lookup rejects it as SDL does. The signs, the bare "+" and the empty text cover the
  // edges of sign skipping.
  for (const char* text : {"a", "DPUp", "touchpad", "+a", "leftx", "+RightY", "-lefttrigger",
                           "--leftx", "+", "", "hyperspace"}) {
    EXPECT_EQ(controller_button_from_name(text), SDL_GameControllerGetButtonFromString(text))
        << text;
    EXPECT_EQ(controller_axis_from_name(text), SDL_GameControllerGetAxisFromString(text)) << text;
  }
}

TEST(KeyBindingsTest, DefaultsAreTheKeyTableAndNamesReadBack) {
  const InputBindings defaults = InputBindings::defaults();
  const std::pair<Key, SDL_Scancode> table[] = {
      {Key::F, SDL_SCANCODE_F},           {Key::Enter, SDL_SCANCODE_RETURN},
      {Key::Space, SDL_SCANCODE_SPACE},   {Key::W, SDL_SCANCODE_W},
      {Key::L, SDL_SCANCODE_L},           {Key::F12, SDL_SCANCODE_F12},
      {Key::Escape, SDL_SCANCODE_ESCAPE}, {Key::Backslash, SDL_SCANCODE_BACKSLASH},
  };
  for (const auto& [key, scancode] : table) {
    // Compares with a vector of one element, so an extra default key for one of these actions
    // fails the test too.
    EXPECT_EQ(defaults.keys[static_cast<std::size_t>(key)], std::vector{scancode});
  }
  // Writes each default binding out as a name and parses it back. A name that did not read back to
  // the same input could not be stored as text and restored.
  for (const KeyAction& action : kKeyActions) {
    for (const SDL_Scancode scancode : defaults.keys[static_cast<std::size_t>(action.key)]) {
      EXPECT_EQ(parse_scancode(scancode_name(scancode)), scancode) << action.name;
    }
    for (const ControllerInput& input : defaults.controller[static_cast<std::size_t>(action.key)]) {
      EXPECT_EQ(parse_controller_input(controller_input_name(input)), input) << action.name;
    }
  }
  EXPECT_EQ(parse_scancode("return"), SDL_SCANCODE_RETURN);
  // The sign picks the half of the axis, so a stick direction can act as a button.
  EXPECT_EQ(parse_controller_input("-lefty"),
            (ControllerInput{ControllerInput::Kind::AxisNegative, SDL_CONTROLLER_AXIS_LEFTY}));
  EXPECT_THROW(parse_controller_input("leftx"), std::invalid_argument);  // which half?
  EXPECT_THROW(parse_scancode("Hyperspace"), std::invalid_argument);
}

// On the display if there is one, otherwise on SDL's dummy video driver.
class SdlWindowTest : public ::testing::Test {
 protected:
  // The driver has to be chosen before the window is opened, as SDL reads the variable when its
  // video part starts. The last argument 0 keeps a driver that the environment already names. If
  // opening throws, the skip in SetUp also keeps the test body from running, so the tests can use
  // window_ without a null check.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
      setenv("SDL_VIDEODRIVER", "dummy", 0);
    }
    try {
      window_ = SdlWindow::open();
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "no display to open a window on";
    }
  }

  // Only queues the event; the window sees it at its next refresh or shown image. The key symbol
  // stays zero, so a window that looked keys up by symbol and not by scan code would fail these
  // tests.
  void push_key(Uint32 type, SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.windowID = SDL_GetWindowID(window_->sdl_window());
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  std::unique_ptr<SdlWindow> window_;
};

TEST_F(SdlWindowTest, OpensAResizableWindowAtScaleTwo) {
  SDL_Window* sdl = window_->sdl_window();
  EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl)), "Korvane");
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl, &width, &height);
  // Twice the 384x224 picture.
  EXPECT_EQ(width, 768);
  EXPECT_EQ(height, 448);
  const Uint32 flags = SDL_GetWindowFlags(sdl);
  EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
  EXPECT_EQ(flags & SDL_WINDOW_HIDDEN, 0u);
  window_->show_image(std::vector<std::uint32_t>(kEyeImageSize, 0x00FF0000));
  EXPECT_TRUE(window_->is_open());
}

TEST_F(SdlWindowTest, ReadsKeysByScanCodeAtRefresh) {
  push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
  // Pressed along with Return and never released, so that after Return goes up this key alone
  // could still hold Enter down.
  push_key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_W);
  EXPECT_FALSE(window_->key_down(Key::Enter));  // nothing changes before the refresh
  window_->refresh();
  EXPECT_TRUE(window_->key_down(Key::Enter));
  EXPECT_TRUE(window_->key_newly_pressed(Key::Enter));
  EXPECT_TRUE(window_->key_down(Key::W));

  // The keypad's Enter, still held, is not the Enter key.
  push_key(SDL_KEYUP, SDL_SCANCODE_RETURN);
  // Showing an image takes in the queued events as refresh does, so the release counts from here.
  // W gets no new event: it stays down but is no longer newly pressed.
  window_->show_image(std::vector<std::uint32_t>(kEyeImageSize, 0));
  EXPECT_FALSE(window_->key_down(Key::Enter));
  EXPECT_TRUE(window_->key_down(Key::W));
  EXPECT_FALSE(window_->key_newly_pressed(Key::W));
}

// A key pressed and released between two shown images, as a quick tap or `xdotool key`
// does, reaches the game pad at the next image and leaves it at the one after.
TEST_F(SdlWindowTest, ATapBetweenTwoImagesReachesTheGamePad) {
  const std::vector<std::uint32_t> image(kEyeImageSize, 0);
  GamePad pad;
  push_key(SDL_KEYDOWN, SDL_SCANCODE_F);
  push_key(SDL_KEYUP, SDL_SCANCODE_F);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_F12);
  push_key(SDL_KEYUP, SDL_SCANCODE_F12);
  window_->show_image(image);
  copy_keys_to_game_pad(*window_, pad);
  EXPECT_TRUE(pad.a_pressed);
  EXPECT_TRUE(window_->key_newly_pressed(Key::F12));

  // No events were queued since the last image, so the latched taps must have run out by
  // themselves.
  window_->show_image(image);
  copy_keys_to_game_pad(*window_, pad);
  EXPECT_FALSE(pad.a_pressed);
  EXPECT_FALSE(window_->key_newly_pressed(Key::F12));
}

// Alt+Enter switches fullscreen (as F11 does) and is not the Start button.
TEST_F(SdlWindowTest, AltEnterIsTheFullscreenSwitchNotStart) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.windowID = SDL_GetWindowID(window_->sdl_window());
  event.key.state = SDL_PRESSED;
  event.key.keysym.scancode = SDL_SCANCODE_RETURN;
  // The event is built by hand because push_key sets no modifiers.
  event.key.keysym.mod = KMOD_LALT;
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  // Read while the event is still queued. The test asks for a change from this value, so it does
  // not depend on the mode the window opened in.
  const bool before = window_->fullscreen();
  window_->refresh();
  EXPECT_FALSE(window_->key_down(Key::Enter));
  EXPECT_NE(window_->fullscreen(), before);
}

TEST_F(SdlWindowTest, ClosesWhenTheUserAsks) {
  SDL_Event event{};
  event.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&event), 1);
  // The quit request is still in the queue; the window may report itself closed only after the
  // refresh has handled it.
  EXPECT_TRUE(window_->is_open());
  window_->refresh();
  EXPECT_FALSE(window_->is_open());
}

}  // namespace
}  // namespace korvane
