#pragma once

#include <cstdint>

namespace korvane {

class StateWriter;
class StateReader;

// The 16-bit down-counter of the hardware-control block, ticking every 100 µs or 20 µs.
// It is driven through three 8-bit registers: TLR and THR (counter low/high on read, reload
// low/high on write) and TCR (control and status).
class Timer {
 public:
  // Cycles per tick of the two interval settings.
  static constexpr std::uint32_t kSlowInterval = 2000;
  static constexpr std::uint32_t kFastInterval = 400;
  static constexpr std::uint32_t kNoEvent = 0xFFFFFFFF;

  // Counts `cycles` cycles while enabled. The result is identical to counting one cycle at
  // a time, but a call costs the same whatever the cycle count.
  void advance(std::uint32_t cycles) {
    if (!enabled_) {
      return;
    }
    const std::uint32_t to_tick = cycles_to_tick();
    // The common case: no tick falls inside this call.
    if (cycles < to_tick) {
      tick_counter_ += cycles;
      return;
    }
    advance_ticking(cycles - to_tick);
  }

  // Cycles until the next tick (a very large number while stopped).
  std::uint32_t cycles_to_event() const { return enabled_ ? cycles_to_tick() : kNoEvent; }
  // Cycles until the tick that brings the counter to its zero event, the first tick that
  // changes more than the counter (at most kNoEvent).
  std::uint32_t cycles_to_zero_event() const {
    if (!enabled_) return kNoEvent;
    const std::uint64_t cycles = cycles_to_tick() + std::uint64_t{counter_} * interval();
    return cycles < kNoEvent ? static_cast<std::uint32_t>(cycles) : kNoEvent;
  }
  // advance() for fewer cycles than cycles_to_event(): no tick falls inside them.
  void advance_quietly(std::uint32_t cycles) {
    if (enabled_) tick_counter_ += cycles;
  }

  // The request line: while set the machine requests the timer interrupt every step.
  bool interrupt_flag() const { return interrupt_flag_; }

  std::uint8_t read_tlr() const { return static_cast<std::uint8_t>(counter_); }
  std::uint8_t read_thr() const { return static_cast<std::uint8_t>(counter_ >> 8); }
  std::uint8_t read_tcr() const;
  void write_tlr(std::uint8_t value);
  void write_thr(std::uint8_t value);
  void write_tcr(std::uint8_t value);

  std::uint16_t counter() const { return counter_; }
  std::uint16_t reload() const { return reload_; }
  std::uint32_t tick_counter() const { return tick_counter_; }
  bool enabled() const { return enabled_; }
  bool zero_status() const { return zero_status_; }
  bool interrupt_enable() const { return interrupt_enable_; }
  bool fast_interval() const { return fast_interval_; }

  // The unit's whole state, for snapshots (defined in machine_state.cpp). load_state reads
  // and checks everything before it changes anything.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  std::uint32_t interval() const { return fast_interval_ ? kFastInterval : kSlowInterval; }
  // Cycles until the next tick. After the interval shrank the tick counter may already
  // stand at or past its end; the next cycle then ticks.
  std::uint32_t cycles_to_tick() const {
    const std::uint32_t length = interval();
    return tick_counter_ < length ? length - tick_counter_ : 1;
  }
  // The rest of an advance() call once its first tick is due, `cycles` being the cycles left
  // after that tick.
  void advance_ticking(std::uint32_t cycles);
  void tick(std::uint32_t ticks);

  std::uint32_t tick_counter_ = 0;
  std::uint16_t reload_ = 0;
  std::uint16_t counter_ = 0;
  bool fast_interval_ = false;
  bool interrupt_enable_ = false;
  bool zero_status_ = false;
  bool enabled_ = false;
  bool interrupt_flag_ = false;
};

}  // namespace korvane
