#include "window.h"

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace korvane {

namespace {

// The scan code of each Key, in the enum's order. The keypad's Enter is deliberately
// absent: only the Enter key of the main block is read.
constexpr std::array<SDL_Scancode, kKeyCount> kScancodes = {
    SDL_SCANCODE_F,  SDL_SCANCODE_H,  SDL_SCANCODE_RETURN,    SDL_SCANCODE_SPACE,  SDL_SCANCODE_E,
    SDL_SCANCODE_U,  SDL_SCANCODE_W,  SDL_SCANCODE_S,         SDL_SCANCODE_A,      SDL_SCANCODE_D,
    SDL_SCANCODE_I,  SDL_SCANCODE_K,  SDL_SCANCODE_J,         SDL_SCANCODE_L,      SDL_SCANCODE_F12,
    SDL_SCANCODE_F5, SDL_SCANCODE_F7, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_0,      SDL_SCANCODE_1,
    SDL_SCANCODE_2,  SDL_SCANCODE_3,  SDL_SCANCODE_4,         SDL_SCANCODE_5,      SDL_SCANCODE_6,
    SDL_SCANCODE_7,  SDL_SCANCODE_8,  SDL_SCANCODE_9,         SDL_SCANCODE_ESCAPE,
};

constexpr std::size_t kNoKey = kKeyCount;

std::size_t key_index(SDL_Scancode scancode) {
  for (std::size_t i = 0; i < kScancodes.size(); ++i) {
    if (kScancodes[i] == scancode) return i;
  }
  return kNoKey;
}

// One report with SDL's reason, for main to print on standard error; standard output
// stays the debugger's alone.
[[noreturn]] void fail_to_open() {
  throw std::runtime_error(std::string("Unable to create Window: ") + SDL_GetError());
}

}  // namespace

std::vector<std::uint32_t> to_pixel_words(const ColorFrame& frame) {
  std::vector<std::uint32_t> words(frame.pixels.size() / 3);
  const std::uint8_t* rgb = frame.pixels.data();
  for (std::uint32_t& word : words) {
    word = std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
    rgb += 3;
  }
  return words;
}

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
  refresh(KeySnapshot<kKeyCount>{down, {}});
}

void KeyStates::refresh(const KeySnapshot<kKeyCount>& snapshot) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    newly_pressed_[i] = snapshot.down[i] && (!down_[i] || snapshot.pressed[i]);
  }
  down_ = snapshot.down;
}

std::unique_ptr<SdlWindow> SdlWindow::open() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail_to_open();
  std::unique_ptr<SdlWindow> window(new SdlWindow());
  // Whole pixels: every image pixel becomes a sharp 2 x 2 block.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // Stretching one small image 50 times a second needs no GPU. Drawing in software keeps
  // the GL drivers out of the process (they are not always present, e.g. on a virtual
  // display) and with them the allocations they never free.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Neither resizable nor maximizable: the client area stays 768 x 448.
  window->window_ = SDL_CreateWindow("Korvane", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     kWindowWidth, kWindowHeight, SDL_WINDOW_SHOWN);
  if (window->window_ == nullptr) fail_to_open();
  window->renderer_ = SDL_CreateRenderer(window->window_, -1, SDL_RENDERER_SOFTWARE);
  if (window->renderer_ == nullptr) fail_to_open();
  window->texture_ =
      SDL_CreateTexture(window->renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING,
                        static_cast<int>(kScreenWidth), static_cast<int>(kScreenHeight));
  if (window->texture_ == nullptr) fail_to_open();

  // Start black rather than with whatever the texture held.
  const std::vector<std::uint32_t> black(kEyeImageSize, 0);
  window->show_image(black);
  return window;
}

SdlWindow::~SdlWindow() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlWindow::show_image(std::span<const std::uint32_t> pixels) {
  SDL_UpdateTexture(texture_, nullptr, pixels.data(),
                    static_cast<int>(kScreenWidth * sizeof(std::uint32_t)));
  repaint();
  refresh();
}

void SdlWindow::repaint() {
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

void SdlWindow::refresh() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        open_ = false;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.windowID != SDL_GetWindowID(window_)) break;
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) open_ = false;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) repaint();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // Key states follow the events rather than SDL's keyboard snapshot, so a tap between
        // two refreshes is still seen; losing focus releases every held key through key-up
        // events as well. A held key's repeats are no new presses.
        const std::size_t index = key_index(event.key.keysym.scancode);
        if (index == kNoKey) break;
        if (event.type == SDL_KEYUP) {
          latch_.release(index);
        } else if (event.key.repeat == 0) {
          latch_.press(index);
        }
        break;
      }
      default:
        break;
    }
  }
  keys_.refresh(latch_.take());
}

void HeadlessWindow::show_image(std::span<const std::uint32_t> pixels) {
  last_image_.assign(pixels.begin(), pixels.end());
  ++images_shown_;
}

}  // namespace korvane
