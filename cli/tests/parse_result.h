#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "argparse.h"

namespace korvane::testing {

// What parse_args made of a command line: the options, or the status it ended with, and
// what it printed.
struct Parsed {
  std::optional<Options> options;
  int status = -1;
  std::string out;
  std::string err;
};

// The command line after the program's name.
inline Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "korvane");
  Parsed parsed;
  std::ostringstream out;
  std::ostringstream err;
  try {
    parsed.options = parse_args(static_cast<int>(args.size()), args.data(), out, err);
  } catch (const ParseExit& exit) {
    parsed.status = exit.status;
  }
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

}  // namespace korvane::testing
