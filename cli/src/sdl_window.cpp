#include "sdl_window.h"

#include <SDL.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "letterbox.h"

namespace korvane {

namespace {

// One report with SDL's reason, for main to print on standard error; standard output
// stays the debugger's alone.
[[noreturn]] void fail_to_open() {
  throw std::runtime_error(std::string("Unable to create Window: ") + SDL_GetError());
}

// Whether `renderer` is SDL's OpenGL renderer on an OpenGL implementation that rasterises on
// the processor.
bool opengl_draws_in_software(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr ||
      std::string_view(info.name).substr(0, 6) != "opengl") {
    return false;
  }
  // glGetString(GL_RENDERER) of the renderer's context, which is current.
  using GetString = const unsigned char* (*)(unsigned);
  constexpr unsigned kGlRenderer = 0x1F01;
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
  if (name == nullptr) return false;
  const std::string_view text(reinterpret_cast<const char*>(name));
  for (const std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
    if (text.find(software) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

static_assert(kScancodeCount == SDL_NUM_SCANCODES);

SdlWindow::SdlWindow()
    : bindings_(std::make_unique<InputBindings>(InputBindings::defaults())),
      button_pressed_(SDL_CONTROLLER_BUTTON_MAX) {}

std::unique_ptr<SdlWindow> SdlWindow::open(const WindowSettings& settings) {
  // The window system learns the title's encoding (UTF-8, the game name is not ASCII) from
  // the character-type locale, which a program is not in until it asks for it.
  std::setlocale(LC_CTYPE, "");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fail_to_open();
  std::unique_ptr<SdlWindow> window(new SdlWindow());
  if (settings.bindings != nullptr) *window->bindings_ = *settings.bindings;
  window->smooth_ = settings.smooth;
  // Without controller support the keyboard still plays; controllers plugged in later are
  // announced by events once the subsystem runs.
  window->controllers_ready_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  // The window surface of the software fallback is drawn without GL: the GL drivers are not
  // always present (e.g. on a virtual display).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const int scale = std::max(1, settings.scale);
  window->window_ = SDL_CreateWindow(
      "Korvane", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, settings.picture_width * scale,
      settings.picture_height * scale, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (window->window_ == nullptr) fail_to_open();
  SDL_SetWindowMinimumSize(window->window_, settings.picture_width / 4,
                           settings.picture_height / 4);
  // The GPU where there is one, else drawing in software. An OpenGL that itself draws on the
  // processor (Mesa's llvmpipe on a machine without a graphics driver, a virtual display)
  // costs several times SDL's own software renderer, which is then taken instead.
  window->renderer_ = SDL_CreateRenderer(window->window_, -1, SDL_RENDERER_ACCELERATED);
  if (window->renderer_ != nullptr && SDL_GetHint(SDL_HINT_RENDER_DRIVER) == nullptr &&
      opengl_draws_in_software(window->renderer_)) {
    SDL_DestroyRenderer(window->renderer_);
    window->renderer_ = nullptr;
  }
  if (window->renderer_ == nullptr) {
    window->renderer_ = SDL_CreateRenderer(window->window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (window->renderer_ == nullptr) fail_to_open();
  // The texture in a format the renderer takes as it is, so the words need no conversion:
  // 0x00RRGGBB is XRGB8888, and ARGB8888 with the alpha byte ignored by an opaque copy.
  SDL_RendererInfo info{};
  window->texture_format_ = SDL_PIXELFORMAT_XRGB8888;
  if (SDL_GetRendererInfo(window->renderer_, &info) == 0) {
    bool has_xrgb = false;
    bool has_argb = false;
    for (Uint32 i = 0; i < info.num_texture_formats; ++i) {
      has_xrgb = has_xrgb || info.texture_formats[i] == SDL_PIXELFORMAT_XRGB8888;
      has_argb = has_argb || info.texture_formats[i] == SDL_PIXELFORMAT_ARGB8888;
    }
    if (!has_xrgb && has_argb) window->texture_format_ = SDL_PIXELFORMAT_ARGB8888;
  }
  window->make_texture(settings.picture_width, settings.picture_height);
  if (settings.fullscreen) window->set_fullscreen(true);

  // Start black rather than with whatever the texture held.
  const std::vector<std::uint32_t> black(
      static_cast<std::size_t>(settings.picture_width) * settings.picture_height, 0);
  window->upload(black.data(), settings.picture_width, 0, settings.picture_height);
  window->repaint();
  window->refresh();
  return window;
}

SdlWindow::~SdlWindow() {
  for (SDL_GameController* controller : controllers_) SDL_GameControllerClose(controller);
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (controllers_ready_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  // The video subsystem stays up until the process ends: quitting it unloads the GL driver
  // of an accelerated renderer, whose own never-freed allocations a leak checker would then
  // report with no library left to name (and so to suppress).
}

void SdlWindow::make_texture(int width, int height) {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  texture_ =
      SDL_CreateTexture(renderer_, texture_format_, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (texture_ == nullptr) fail_to_open();
  SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(texture_, smooth_ ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  texture_width_ = width;
  texture_height_ = height;
}

// One copy of rows [first, end) of the words into the texture, row by row at the texture's
// own pitch.
void SdlWindow::upload(const std::uint32_t* pixels, int width, int first, int end) {
  void* target = nullptr;
  int pitch = 0;
  const SDL_Rect rows{0, first, width, end - first};
  if (SDL_LockTexture(texture_, &rows, &target, &pitch) != 0) {
    texture_stale_ = true;
    return;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(std::uint32_t);
  for (int y = first; y < end; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(target) + static_cast<std::ptrdiff_t>(y - first) * pitch,
                pixels + static_cast<std::ptrdiff_t>(y) * width, row_bytes);
  }
  SDL_UnlockTexture(texture_);
  texture_stale_ = false;
}

void SdlWindow::show_image(std::span<const std::uint32_t> pixels) {
  show_picture(DisplayPicture{kScreenWidth, kScreenHeight,
                              std::vector<std::uint32_t>(pixels.begin(), pixels.end())});
}

void SdlWindow::show_picture(const DisplayPicture& picture, RowSpan changed) {
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  if (picture.words.size() != picture.width * picture.height || width == 0 || height == 0) return;
  if (width != texture_width_ || height != texture_height_) {
    // Another display mode: a window that is not fullscreen keeps its scale for the new
    // picture size.
    if (!fullscreen_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) == 0) {
      int window_width = 0;
      int window_height = 0;
      SDL_GetWindowSize(window_, &window_width, &window_height);
      const int scale =
          std::max(1, std::min(window_width / texture_width_, window_height / texture_height_));
      SDL_SetWindowSize(window_, width * scale, height * scale);
    }
    make_texture(width, height);
    changed = {0, picture.height};
  }
  if (texture_stale_) changed = {0, picture.height};
  changed.end = std::min(changed.end, picture.height);
  // A picture like the one shown is not drawn again: the window keeps showing it (and
  // repaints it whenever the window system asks).
  if (!changed.empty()) {
    upload(picture.words.data(), width, static_cast<int>(changed.begin),
           static_cast<int>(changed.end));
    repaint();
  }
  refresh();
}

void SdlWindow::set_title(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
}

void SdlWindow::set_fullscreen(bool on) {
  if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) {
    fullscreen_ = on;
  }
  repaint();
}

void SdlWindow::repaint() {
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const Viewport view = letterbox(width, height, texture_width_, texture_height_, !smooth_);
  const SDL_Rect target{view.x, view.y, view.width, view.height};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}

void SdlWindow::add_controller(int device_index) {
  if (!SDL_IsGameController(device_index)) return;
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (controller == nullptr) return;
  const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
  for (SDL_GameController* known : controllers_) {
    if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(known)) == id) {
      // Announced twice (at start-up and by its event): one handle is enough.
      SDL_GameControllerClose(controller);
      return;
    }
  }
  controllers_.push_back(controller);
}

void SdlWindow::remove_controller(int instance_id) {
  std::erase_if(controllers_, [instance_id](SDL_GameController* controller) {
    if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) != instance_id) {
      return false;
    }
    SDL_GameControllerClose(controller);
    return true;
  });
}

bool SdlWindow::controller_held(std::size_t key) const {
  for (const ControllerInput& input : bindings_->controller[key]) {
    if (input.kind == ControllerInput::Kind::Button &&
        button_pressed_[static_cast<std::size_t>(input.index)]) {
      return true;
    }
    for (SDL_GameController* controller : controllers_) {
      if (controller_input_held(input, controller)) return true;
    }
  }
  return false;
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
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          repaint();
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        // Key states follow the events rather than SDL's keyboard snapshot, so a tap between
        // two refreshes is still seen; losing focus releases every held key through key-up
        // events as well. A held key's repeats are no new presses.
        const SDL_Scancode scancode = event.key.keysym.scancode;
        if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) break;
        const bool enter = scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER;
        if (event.type == SDL_KEYDOWN && enter && (event.key.keysym.mod & KMOD_ALT) != 0) {
          // Alt+Enter is the fullscreen switch, not the Start button.
          if (event.key.repeat == 0) set_fullscreen(!fullscreen_);
          break;
        }
        if (event.type == SDL_KEYUP) {
          latch_.release(scancode);
        } else if (event.key.repeat == 0) {
          latch_.press(scancode);
        }
        break;
      }
      case SDL_CONTROLLERDEVICEADDED:
        add_controller(event.cdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        remove_controller(event.cdevice.which);
        break;
      case SDL_CONTROLLERBUTTONDOWN:
        if (event.cbutton.button < button_pressed_.size())
          button_pressed_[event.cbutton.button] = true;
        break;
      default:
        break;
    }
  }
  // Each Key from the scan codes and controller inputs bound to it.
  const KeySnapshot<kScancodeCount> scancodes = latch_.take();
  KeySnapshot<kKeyCount> keys;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    for (const SDL_Scancode scancode : bindings_->keys[key]) {
      keys.down[key] = keys.down[key] || scancodes.down[scancode];
      keys.pressed[key] = keys.pressed[key] || scancodes.pressed[scancode];
    }
    keys.down[key] = keys.down[key] || controller_held(key);
  }
  std::fill(button_pressed_.begin(), button_pressed_.end(), false);
  keys_.refresh(keys);
  if (keys_.newly_pressed(Key::F11)) set_fullscreen(!fullscreen_);
}

bool controller_input_held(const ControllerInput& input, SDL_GameController* controller) {
  if (input.kind == ControllerInput::Kind::Button) {
    return SDL_GameControllerGetButton(controller,
                                       static_cast<SDL_GameControllerButton>(input.index)) != 0;
  }
  const int value =
      SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(input.index));
  const int threshold = is_trigger_axis(input.index) ? kTriggerThreshold : kStickDeadZone;
  return input.kind == ControllerInput::Kind::AxisNegative ? value < -threshold : value > threshold;
}

}  // namespace korvane
