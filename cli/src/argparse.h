#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frontend.h"

namespace CLI {
class App;
}

namespace korvane {

inline constexpr const char* kProgramName = "Korvane";
inline constexpr const char* kProgramVersion = "0.2.0";

// What the command line asks for. A new option is a field here plus its definition in
// make_command_line.
struct Options {
  std::string rom_path;
  std::optional<std::string> sram_path;
  FrontendOptions frontend;
  // The configuration file read (given by --config or found at its usual place), if any.
  std::optional<std::string> config_path;
  bool print_config = false;
};

// Thrown by parse_args once the parser has printed the help, the version or a usage error:
// the program then ends with `status` (0 for help and version, 1 for a usage error).
struct ParseExit {
  int status;
};

// The whole command-line definition; each argument writes its value into `options`,
// which must outlive the parse.
std::unique_ptr<CLI::App> make_command_line(Options& options);

// The largest --frames value: 2^63 - 1.
inline constexpr std::uint64_t kMaxFrameCount = 9'223'372'036'854'775'807;
// A --frames value: decimal digits only, from 1 to kMaxFrameCount.
std::optional<std::uint64_t> parse_frame_count(std::string_view text);

// Help and version text go to `out`, usage errors to `err`; both end in ParseExit.
Options parse_args(int argc, const char* const* argv, std::ostream& out = std::cout,
                   std::ostream& err = std::cerr);

}  // namespace korvane
