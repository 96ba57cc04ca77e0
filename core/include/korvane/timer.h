#pragma once

#include <cstdint>

namespace korvane {

// The 16-bit down-counter of the hardware-control block, ticking every 100 µs or 20 µs.
class Timer {
 public:
  // Counts `cycles` cycles while enabled.
  void advance(std::uint32_t cycles);
  // The request line: while set the machine requests the timer interrupt every step.
  bool interrupt_flag() const { return interrupt_flag_; }

 private:
  bool interrupt_flag_ = false;
};

}  // namespace korvane
