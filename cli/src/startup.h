#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "argparse.h"

namespace korvane {

// A start-up or shutdown step that failed; what() is the whole report after "korvane: ".
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// The underlying error for a report: the system's message for a system error (whose path
// the report names already), the exception's own text otherwise.
std::string describe_error(const std::exception& error);

}  // namespace korvane
