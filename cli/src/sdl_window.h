#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "key_bindings.h"
#include "key_latch.h"
#include "window.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct _SDL_GameController;

namespace korvane {

// A window of the desktop, titled "Korvane", by default 768 x 448 showing the image at
// scale 2. It can be resized and made fullscreen (F11, Alt+Enter); the picture keeps its
// aspect ratio, centred between black bars. Keys are identified by scan code, so they stay
// at the same physical place whatever the keyboard layout; game controllers plugged in at
// any time drive the same Keys as the keyboard.
class SdlWindow final : public Window {
 public:
  // Creates and shows the window. On failure throws std::runtime_error("Unable to create
  // Window: " followed by SDL's reason).
  static std::unique_ptr<SdlWindow> open(const WindowSettings& settings = {});

  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  bool is_open() const override { return open_; }
  void show_image(std::span<const std::uint32_t> pixels) override;
  using Window::show_picture;
  void show_picture(const DisplayPicture& picture, RowSpan changed) override;
  void set_title(const std::string& title) override;
  void refresh() override;
  bool key_down(Key key) const override { return keys_.down(key); }
  bool key_newly_pressed(Key key) const override { return keys_.newly_pressed(key); }

  SDL_Window* sdl_window() const { return window_; }
  SDL_Renderer* sdl_renderer() const { return renderer_; }
  bool fullscreen() const { return fullscreen_; }
  void set_fullscreen(bool on);
  std::size_t controllers() const { return controllers_.size(); }

 private:
  SdlWindow();
  void make_texture(int width, int height);
  void upload(const std::uint32_t* pixels, int width, int first, int end);
  void repaint();
  void add_controller(int device_index);
  void remove_controller(int instance_id);
  bool controller_held(std::size_t key) const;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::uint32_t texture_format_ = 0;
  int texture_width_ = 0;
  int texture_height_ = 0;
  // The texture may not hold the last picture (a failed upload): the next is uploaded whole.
  bool texture_stale_ = true;
  bool smooth_ = false;
  bool fullscreen_ = false;
  bool open_ = true;
  bool controllers_ready_ = false;
  std::unique_ptr<InputBindings> bindings_;
  // The key events processed since the last refresh, by scan code.
  KeyLatch<kScancodeCount> latch_;
  std::vector<_SDL_GameController*> controllers_;
  // Controller buttons pressed since the last refresh, by SDL's button number.
  std::vector<bool> button_pressed_;
  KeyStates keys_;
};

// Whether `input` is held in the given controller state.
bool controller_input_held(const ControllerInput& input, _SDL_GameController* controller);

}  // namespace korvane
