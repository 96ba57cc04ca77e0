#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "key_bindings.h"

namespace korvane {

struct Options;

// A configuration file that cannot be used; what() is the whole report, starting with
// "FILE:LINE:COLUMN: " where the fault has a place.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the configuration file is looked for: $XDG_CONFIG_HOME/korvane/config.toml, or
// ~/.config/korvane/config.toml without it; nothing when neither variable is set.
std::optional<std::filesystem::path> default_config_path();

// One option key of the file as the command-line arguments it stands for.
struct ConfigSetting {
  std::string key;
  std::vector<std::string> arguments;  // e.g. {"--scale", "3"} or {"--smooth=true"}
  std::string key_place;               // "FILE:LINE:COLUMN" of the key
  std::string place;                   // and of its value
};

struct ConfigFile {
  std::vector<ConfigSetting> settings;
  // The [keys] and [controller] tables laid over the bindings given to read_config_file.
  InputBindings bindings;
};

// Parses the TOML file. Every top-level key names a command-line option without its
// dashes (an empty string leaves the option unset); the tables [keys] and [controller] map
// the names of kKeyActions to one name or a list of names. Throws ConfigError.
ConfigFile read_config_file(const std::filesystem::path& path, const InputBindings& bindings);

// The effective configuration as a file read_config_file accepts, every key present.
std::string format_config(const Options& options);

}  // namespace korvane
