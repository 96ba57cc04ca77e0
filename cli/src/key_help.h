#pragma once

#include <span>
#include <string>

namespace korvane {

// One row of the keys table that ends the help: the keys, and what they do.
struct KeyHelp {
  const char* keys;
  const char* meaning;
};

// The keys of the window, in the order the help and the README list them.
std::span<const KeyHelp> key_help();

// The end of --help: the keys table and where the debugger's commands are explained.
std::string key_help_text();

}  // namespace korvane
