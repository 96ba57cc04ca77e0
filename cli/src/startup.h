#pragma once

#include <string>
#include <string_view>

#include "argparse.h"
#include "korvane/startup_checks.h"

namespace korvane {

// The ROM path with every ".vb" of its file name replaced by ".srm", left to right; the
// directories stay as they are. A file name without ".vb" gets ".srm" appended instead, so
// the save can never land on the cartridge itself.
std::string derive_sram_path(std::string_view rom_path);

// The SRAM path given on the command line, or the one derived from the ROM path.
std::string sram_path_for(const Options& options);

// Throws StartupError when both paths exist and name the same file (a link or a second
// spelling of the ROM's path): loading and saving the SRAM there would overwrite the ROM.
void check_sram_is_not_rom(const std::string& rom_path, const std::string& sram_path);

// Throws StartupError when the trace or the profile (or its callgrind file) would be written
// over the ROM or the SRAM file (the same file, or the same path).
void check_developer_outputs(const Options& options, const std::string& sram_path);

}  // namespace korvane
