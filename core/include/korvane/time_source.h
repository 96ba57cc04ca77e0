#pragma once

#include <cstdint>

namespace korvane {

// A monotonic clock in nanoseconds with an arbitrary origin; only differences matter.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual std::uint64_t time_ns() = 0;
};

}  // namespace korvane
