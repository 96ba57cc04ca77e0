#include "korvane/timer.h"

namespace korvane {

namespace {
constexpr std::uint8_t kTcrEnabled = 0x01;
constexpr std::uint8_t kTcrZeroStatus = 0x02;
constexpr std::uint8_t kTcrClearZeroStatus = 0x04;
constexpr std::uint8_t kTcrInterruptEnable = 0x08;
constexpr std::uint8_t kTcrFastInterval = 0x10;
}  // namespace

std::uint8_t Timer::read_tcr() const {
  return static_cast<std::uint8_t>(
      (enabled_ ? kTcrEnabled : 0) | (zero_status_ ? kTcrZeroStatus : 0) |
      (interrupt_enable_ ? kTcrInterruptEnable : 0) | (fast_interval_ ? kTcrFastInterval : 0));
}

// Writing either reload byte restarts the count but keeps the phase within the current tick.
void Timer::write_tlr(std::uint8_t value) {
  reload_ = static_cast<std::uint16_t>((reload_ & 0xFF00) | value);
  counter_ = reload_;
}

void Timer::write_thr(std::uint8_t value) {
  reload_ = static_cast<std::uint16_t>((reload_ & 0x00FF) | (value << 8));
  counter_ = reload_;
}

// The order matters: the flag is judged on the new interrupt enable and the zero status
// after the optional clear. A write never raises the flag.
void Timer::write_tcr(std::uint8_t value) {
  fast_interval_ = (value & kTcrFastInterval) != 0;
  interrupt_enable_ = (value & kTcrInterruptEnable) != 0;
  if ((value & kTcrClearZeroStatus) != 0) {
    zero_status_ = false;
  }
  if (!interrupt_enable_ || !zero_status_) {
    interrupt_flag_ = false;
  }
  enabled_ = (value & kTcrEnabled) != 0;
}

void Timer::advance_ticking(std::uint32_t cycles) {
  const std::uint32_t length = interval();
  tick_counter_ = cycles % length;
  tick(1 + cycles / length);
}

// Applies `ticks` ticks to the counter: it counts down to 0, stays there for one tick and
// then reloads, so the zero event recurs every reload + 1 ticks.
void Timer::tick(std::uint32_t ticks) {
  const std::uint32_t to_first_zero_event = std::uint32_t{counter_} + 1;
  if (ticks < to_first_zero_event) {
    counter_ = static_cast<std::uint16_t>(counter_ - ticks);
    return;
  }
  const std::uint32_t period = std::uint32_t{reload_} + 1;
  const std::uint32_t after_event = (ticks - to_first_zero_event) % period;
  counter_ = static_cast<std::uint16_t>(reload_ - after_event);
  zero_status_ = true;
  if (interrupt_enable_) {
    interrupt_flag_ = true;
  }
}

}  // namespace korvane
