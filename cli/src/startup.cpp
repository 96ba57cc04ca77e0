#include "startup.h"

#include <filesystem>
#include <system_error>

namespace korvane {

std::string derive_sram_path(std::string_view rom_path) {
  constexpr std::string_view kRomSuffix = ".vb";
  constexpr std::string_view kSramSuffix = ".srm";
  std::string result;
  bool replaced = false;
  std::size_t start = 0;
  for (std::size_t found = rom_path.find(kRomSuffix); found != std::string_view::npos;
       found = rom_path.find(kRomSuffix, start)) {
    result.append(rom_path.substr(start, found - start));
    result.append(kSramSuffix);
    start = found + kRomSuffix.size();
    replaced = true;
  }
  result.append(rom_path.substr(start));
  if (!replaced) {
    result.append(kSramSuffix);
  }
  return result;
}

std::string sram_path_for(const Options& options) {
  return options.sram_path ? *options.sram_path : derive_sram_path(options.rom_path);
}

void check_sram_is_not_rom(const std::string& rom_path, const std::string& sram_path) {
  std::error_code error;
  if (std::filesystem::equivalent(rom_path, sram_path, error) && !error) {
    throw StartupError("refusing SRAM path " + sram_path + ": it is the ROM file " + rom_path);
  }
}

}  // namespace korvane
