// The entry point of korvane-sdl.so, the module that holds the program's SDL code.

#include "sdl_module.h"
#include "sdl_window.h"

namespace korvane {
namespace {

std::unique_ptr<Window> open_window(const WindowSettings& settings) {
  return SdlWindow::open(settings);
}

constexpr SdlModule kModule{SdlModule::kInterfaceVersion, open_window, AudioDriver::start};

}  // namespace
}  // namespace korvane

extern "C" __attribute__((visibility("default"))) const korvane::SdlModule* korvane_sdl_module() {
  return &korvane::kModule;
}
