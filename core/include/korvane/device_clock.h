#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>

#include "korvane/invariant.h"

namespace korvane {

// The advance protocol of a device with a clock of its own (the timer, the VIP, the VSU):
// advance(cycles, outputs...) runs it through any number of cycles; cycles_to_event() says
// how many cycles from now the first one comes in which anything but its counters changes;
// advance_quietly(cycles) runs it through fewer cycles than that, which only count.
template <typename Device, typename... Outputs>
concept ClockedDevice = requires(Device& device, const Device& view, std::uint32_t cycles,
                                 Outputs&... outputs) {
  { view.cycles_to_event() } -> std::same_as<std::uint32_t>;
  device.advance_quietly(cycles);
  device.advance(cycles, outputs...);
};

// The lazy clock of the devices. Between two device events their counters only count, so
// the machine's step adds its cycles to a lag and the devices are run only once the lag
// would reach the next event of any of them (the horizon). Whoever looks at a device or
// writes one of its registers pays the lag off first, so every device is exact wherever it
// can be seen.
//
// The clock keeps the counts; the devices themselves stay with the memory map, which passes
// them in (timer, VIP, VSU, in the machine's order).
class DeviceClock {
 public:
  // The quiet path of every step: true when the lag still reaches no event and the timer
  // requests no interrupt, so that nothing else is to be done.
  bool advance_quietly(std::uint32_t cycles) {
    lag_ += cycles;
    return lag_ < horizon_;
  }
  // The most cycles less one that steps may add to the lag on the quiet path from here.
  std::uint32_t quiet_room() const { return lag_ < horizon_ ? horizon_ - lag_ : 0; }
  // The same up to the next event, counting steps on which only the timer's request is due.
  std::uint32_t event_room() const { return lag_ < event_horizon_ ? event_horizon_ - lag_ : 0; }
  // After advance_quietly said no: true when only the timer's request is due, no event.
  bool only_timer_request_due() const { return lag_ < event_horizon_; }

  // The lag, which reaches an event, to be run in the devices at once; the clock starts
  // counting from zero again.
  std::uint32_t take_lag() {
    const std::uint32_t cycles = lag_;
    lag_ = 0;
    return cycles;
  }

  // Pays the lag off in devices that only count through it.
  template <typename... Devices>
  void catch_up(Devices&... devices) {
    KORVANE_ASSERT(lag_ == 0 || lag_ < std::min({devices.cycles_to_event()...}));
    ++visible_updates_;
    (devices.advance_quietly(lag_), ...);
    horizon_ -= std::min(horizon_, lag_);
    event_horizon_ -= lag_;
    lag_ = 0;
  }
  // After an event or a register write, which may move the next event: it comes in
  // `cycles_to_event` cycles. While `requesting` (the timer's interrupt flag is set) the
  // machine requests the interrupt in every step, so every step leaves the quiet path.
  void reschedule(std::uint32_t cycles_to_event, bool requesting) {
    event_horizon_ = cycles_to_event;
    horizon_ = requesting ? 0 : cycles_to_event;
  }
  // The devices may be changed from outside: the next step looks at them afresh.
  void look_again() {
    horizon_ = 0;
    event_horizon_ = 0;
  }

  // Cycles the devices are behind the CPU, always below their next event between steps.
  std::uint32_t lag() const { return lag_; }

  // Counts the times what the CPU can see of the timer or the VIP may have changed: they
  // reached an event, or were brought up to date for a register write or an accessor.
  void count_visible_update() { ++visible_updates_; }
  std::uint64_t visible_updates() const { return visible_updates_; }

 private:
  std::uint32_t lag_ = 0;
  // Cycles from the devices' present state to their next event; 0 forces the next step to
  // look.
  std::uint32_t event_horizon_ = 0;
  // The same, or 0 while the timer requests its interrupt in every step.
  std::uint32_t horizon_ = 0;
  std::uint64_t visible_updates_ = 0;
};

}  // namespace korvane
