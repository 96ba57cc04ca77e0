#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvane/rom.h"

namespace korvane {

// A start-up or shutdown step that failed; what() is the whole report after the front end's
// own prefix ("korvane: " on the command line).
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The underlying error for a report: the system's message for a system error (whose path
// the report names already), the exception's own text otherwise.
std::string describe_error(const std::exception& error);

// The ROM image of the file at `path`; throws StartupError("failed to load ROM PATH: ...").
Rom load_rom(const std::string& path);
// The ROM image of bytes a front end has read itself; `name` stands for the path in the
// report.
Rom load_rom(std::vector<std::uint8_t> bytes, const std::string& name);

// Decodes the three header texts, which are not used: a header that does not decode means
// the file is no cartridge. Throws StartupError("failed to decode the ROM's game name: ...").
void check_header(const Rom& rom);

}  // namespace korvane
