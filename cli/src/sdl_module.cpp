#include "sdl_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace korvane {

std::filesystem::path sdl_module_path() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error(std::string("cannot find the window and sound module: "
                                         "the program's own path is unknown (") +
                             error.message() + ")");
  }
  return executable.parent_path() / kSdlModuleFile;
}

const SdlModule& load_sdl_module(const std::filesystem::path& path) {
  const std::string where = "cannot load the window and sound module: ";
  // Never closed: the window, the audio thread and the objects they made live until the
  // process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    // The loader's reason names the path.
    throw std::runtime_error(where + (reason != nullptr ? reason : path.string()));
  }
  using Entry = const SdlModule* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kSdlModuleEntry));
  const SdlModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->interface_version != SdlModule::kInterfaceVersion ||
      module->open_window == nullptr || module->start_audio == nullptr) {
    throw std::runtime_error(where + path.string() + " belongs to another build of Korvane");
  }
  return *module;
}

const SdlModule& sdl_module() {
  // A failed load throws out of the initialisation, which is then tried again next time.
  static const SdlModule& module = load_sdl_module(sdl_module_path());
  return module;
}

std::unique_ptr<Window> open_sdl_window(const WindowSettings& settings) {
  return sdl_module().open_window(settings);
}

std::unique_ptr<AudioDriver> start_audio_device() {
  return sdl_module().start_audio();
}

}  // namespace korvane
