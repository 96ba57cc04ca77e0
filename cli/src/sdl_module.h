#pragma once

#include <filesystem>
#include <memory>

#include "audio_driver.h"
#include "window.h"

namespace korvane {

// The part of the program that needs SDL (the desktop window, the audio device, game
// controllers) lives in a module of its own, korvane-sdl.so beside the executable, loaded
// the first time a window or the audio device opens: headless runs, --help, --version and
// --print-config never load SDL and the libraries it pulls in.
inline constexpr const char* kSdlModuleFile = "korvane-sdl.so";

// What the module gives the program: the symbol kSdlModuleEntry returns it.
struct SdlModule {
  // Raised whenever the table or a type it passes changes; a module of another build is
  // refused rather than called.
  static constexpr int kInterfaceVersion = 1;
  int interface_version = kInterfaceVersion;
  // SdlWindow::open and AudioDriver::start; both throw std::runtime_error as those do.
  std::unique_ptr<Window> (*open_window)(const WindowSettings& settings) = nullptr;
  std::unique_ptr<AudioDriver> (*start_audio)() = nullptr;
};
inline constexpr const char* kSdlModuleEntry = "korvane_sdl_module";

// The module beside the running executable (found through /proc/self/exe, never through the
// environment or the working directory).
std::filesystem::path sdl_module_path();

// Loads the module at `path`; throws std::runtime_error with a one-line report when it is
// missing or not a module of this build.
const SdlModule& load_sdl_module(const std::filesystem::path& path);

// The module of this executable, loaded on first use and kept for the rest of the process.
const SdlModule& sdl_module();

// Through the module.
std::unique_ptr<Window> open_sdl_window(const WindowSettings& settings);
std::unique_ptr<AudioDriver> start_audio_device();

}  // namespace korvane
