#pragma once

#include <stdexcept>
#include <string>

namespace korvane {

// The one way the core reports a condition the console cannot continue from
// (an address nothing decodes, an encoding the CPU does not know). It is thrown
// where the failure happens and reported by the program's entry point.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace korvane
