// End to end: a game controller, attached through SDL's virtual joystick API while the
// window is open, drives the game pad as a running cartridge reads it, beside the keyboard.

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "emulator.h"
#include "headless.h"
#include "korvane/assembler.h"
#include "player_test_cartridge.h"
#include "sdl_window.h"

extern char** environ;

namespace korvane {
namespace {

// A private X server for the process, its display in DISPLAY while it lives.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                          "1024x768x24", "-nolisten",  "tcp",      nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
      setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The word of game pad bit `bit` (SDLR bits 0-7, SDHR bits 8-15) in the test cartridge's
// picture.
std::uint32_t pad_band(const DisplayPicture& picture, int bit) {
  return picture.words[100 * picture.width + 192 + 8 * static_cast<std::size_t>(bit) + 4];
}

TEST(ControllerRun, AVirtualControllerPluggedInDrivesTheGamePad) {
  const XServer server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start (run scripts/setup)";
  // The renderer SDL finds first (on this server, OpenGL in software), so that the
  // accelerated path runs under the sanitizers too.
  std::unique_ptr<SdlWindow> window = SdlWindow::open();
  SDL_RendererInfo renderer{};
  ASSERT_EQ(SDL_GetRendererInfo(window->sdl_renderer(), &renderer), 0);
  std::cout << "renderer: " << renderer.name << "\n";
  SdlWindow& sdl_window = *window;
  EXPECT_EQ(sdl_window.controllers(), 0u);

  // Plugged in once the window is open.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  const int device = SDL_JoystickAttachVirtual(
      SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(device, 0) << SDL_GetError();
  SDL_Joystick* joystick = SDL_JoystickOpen(device);
  ASSERT_NE(joystick, nullptr) << SDL_GetError();
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTX, 20'000);  // right
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, -5'000);  // dead zone
  window->refresh();
  EXPECT_EQ(sdl_window.controllers(), 1u);

  EmulatorOptions options;
  options.headless = true;
  options.frame_limit = 8;
  std::ostringstream out;
  auto [sender, receiver] = make_command_channel();
  Emulator emulator(std::move(window),
                    std::make_unique<VirtualBoy>(
                        Rom::from_bytes(assemble_cartridge(testing::kPlayerTestCartridge,
                                                           {.size = 64 * 1024, .name = "PAD"})),
                        Sram()),
                    std::make_unique<NullAudioBufferSink>(), std::make_unique<HeadlessTimeSource>(),
                    std::move(receiver), std::thread(), out, std::move(options));
  emulator.run();
  const DisplayPicture* picture = emulator.last_shown_picture();
  ASSERT_NE(picture, nullptr);
  constexpr std::uint32_t kOn = 0x00FF0000;
  EXPECT_EQ(pad_band(*picture, 11), kOn) << "left-up from the D-pad";
  EXPECT_EQ(pad_band(*picture, 2), kOn) << "A from the south button";
  EXPECT_EQ(pad_band(*picture, 7), kOn) << "right-right from the right stick";
  EXPECT_EQ(pad_band(*picture, 6), 0u) << "right-up: the stick is inside the dead zone";
  EXPECT_EQ(pad_band(*picture, 10), 0u) << "left-down";
  EXPECT_EQ(pad_band(*picture, 12), 0u) << "start";

  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(device);
  sdl_window.refresh();
  EXPECT_EQ(sdl_window.controllers(), 0u);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace
}  // namespace korvane
