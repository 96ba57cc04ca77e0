#pragma once

#include <array>
#include <cstdint>

#include "korvane/sinks.h"

namespace korvane {

class StateWriter;
class StateReader;

// The sound unit: five wavetable channels (1-5) and a noise channel (6), each with a volume
// envelope, left/right volume and an auto-stop timer; channel 5 can also sweep or modulate
// its frequency. Six free-running clocks drive it, and every 480 cycles it mixes one
// AudioFrame.
//
// `advance` does not tick cycle by cycle: it counts down to the next firing of the interval,
// envelope, sweep or sample clock and only then brings every counter up to date. The
// frequency and noise clocks, which fire every 4 and 40 cycles, are caught up arithmetically
// at those points (and before any register write), since nothing can observe them in
// between. `cycle` is the plain one-cycle version; both give identical results.
//
// While no channel plays the unit is silent: every frame is (0, 0), the interval clock finds
// nothing to stop and the sweep clock, with channel 5 stopped, only counts and copies the
// next frequency into the current one. None of them is then an event: their counts are
// caught up arithmetically like the frequency clock's, and the silent frames are appended
// in one go, at the end of `advance` and whenever `append_silence` is asked for those of
// the cycles a caller holds back (the device clock's lag). Only the envelope clock stays an
// event (envelopes run in stopped channels too), which also keeps the counts in range.
class Vsu {
 public:
  static constexpr std::uint32_t kIntervalPeriod = 76'805;   // 3.84 ms
  static constexpr std::uint32_t kEnvelopePeriod = 307'218;  // 15.36 ms
  static constexpr std::uint32_t kFrequencyPeriod = 4;
  static constexpr std::uint32_t kSweepFastPeriod = 19'200;   // 0.96 ms
  static constexpr std::uint32_t kSweepSlowPeriod = 153'600;  // 7.68 ms
  static constexpr std::uint32_t kNoisePeriod = 40;
  static constexpr std::uint32_t kSamplePeriod = 480;

  static constexpr std::uint32_t kWaveformRamSize = 160;  // 5 tables of 32 six-bit entries
  static constexpr std::uint32_t kModulationRamSize = 32;

  Vsu();

  // --- Memory and registers (registers.cpp) ---

  // A write at `offset` from the start of the VSU region (the low byte of a halfword write).
  // The registers are write-only; offsets that decode to nothing are ignored.
  void write_byte(std::uint32_t offset, std::uint8_t value);
  // Whether a write at `offset` may change what the clocks run or when the next event comes:
  // it starts or stops channels, sets a frequency, the noise tap or the sweep. Only such a
  // write needs the unit brought up to date first. The others (levels, envelope start,
  // waveform select, waveform and modulation RAM) change only what events and samples read,
  // and none falls between the unit's last event and the write.
  static constexpr bool write_reaches_clocks(std::uint32_t offset) {
    if (offset == kSoundStop) return true;
    if (offset < kChannelRegistersStart || offset > kSoundStop || offset % 4 != 0) return false;
    const std::uint32_t reg = (offset - kChannelRegistersStart) % kChannelRegistersStride;
    return reg == kInterruptAndStop || reg == kFrequencyLow || reg == kFrequencyHigh ||
           reg == kEnvelope1 || reg == kSweep;
  }

  // Side-effect-free peeks for tools and tests. `channel` is 1-6.
  bool channel_enabled(unsigned channel) const { return channels_[channel - 1].enabled; }
  // The frequency channel 5 plays now (it changes only at sweep/modulation events, which
  // a silent unit has not run yet for its pending cycles).
  std::uint32_t channel5_current_frequency() const;

  // --- Clocking (clocks.cpp) ---

  // Advances the unit by `cycles` cycles, appending one AudioFrame every 480th cycle.
  void advance(std::uint32_t cycles, Sink<AudioFrame>& audio_sink);

  // Cycles until the next firing of the interval, envelope, sweep or sample clock; while
  // silent, of the envelope clock.
  std::uint32_t cycles_to_event() const { return cycles_to_event_; }
  // advance() for fewer cycles than cycles_to_event(): they are only counted.
  void advance_quietly(std::uint32_t cycles) {
    cycles_to_event_ -= cycles;
    pending_cycles_ += cycles;
  }

  // Advances the unit by exactly one cycle, running the six clocks in their order.
  void cycle(Sink<AudioFrame>& audio_sink);

  // Appends the frames due by `cycles_ahead` cycles after the cycles the unit has been
  // given, cycles the caller gives it later: while the unit is silent its samples are no
  // events, so a caller that holds cycles back (the device clock) asks for their frames
  // before it hands the sink back. The unit counts them as appended.
  void append_silence(std::uint32_t cycles_ahead, Sink<AudioFrame>& audio_sink) {
    if (owed_frames_ == 0 &&
        (any_channel_enabled() ||
         static_cast<std::int32_t>(clocks_.sample + pending_cycles_ + cycles_ahead) <
             static_cast<std::int32_t>(kSamplePeriod)))
      return;
    append_due_silence(cycles_ahead, audio_sink);
  }

  // The unit's whole state, for snapshots (defined in machine_state.cpp). load_state reads
  // and checks everything before it changes anything.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  static constexpr std::uint32_t kModulationRamStart = 0x280;
  static constexpr std::uint32_t kUnusedStart = 0x300;
  static constexpr std::uint32_t kChannelRegistersStart = 0x400;
  static constexpr std::uint32_t kChannelRegistersStride = 0x40;
  static constexpr std::uint32_t kSoundStop = 0x580;
  // Register offsets within one channel's block.
  static constexpr std::uint32_t kInterruptAndStop = 0x00;  // SxINT
  static constexpr std::uint32_t kLevels = 0x04;            // SxLRV
  static constexpr std::uint32_t kFrequencyLow = 0x08;      // SxFQL
  static constexpr std::uint32_t kFrequencyHigh = 0x0C;     // SxFQH
  static constexpr std::uint32_t kEnvelope0 = 0x10;         // SxEV0
  static constexpr std::uint32_t kEnvelope1 = 0x14;         // SxEV1
  static constexpr std::uint32_t kWaveformSelect = 0x18;    // SxRAM
  static constexpr std::uint32_t kSweep = 0x1C;             // S5SWP, channel 5 only

  struct Channel {
    bool enabled = false;
    bool auto_stop = false;
    std::uint8_t interval = 0;  // stops after interval + 1 interval-clock ticks
    std::uint32_t interval_counter = 0;
    std::uint8_t left_volume = 0;
    std::uint8_t right_volume = 0;
    std::uint16_t frequency = 0;  // 11-bit F; for channel 5 the register frequency
    std::uint8_t envelope_initial = 0;
    bool envelope_grows = false;
    std::uint8_t envelope_step_interval = 0;
    bool envelope_repeat = false;
    bool envelope_enabled = false;
    std::uint8_t envelope_level = 0;
    std::uint32_t envelope_counter = 0;
    std::uint8_t waveform_table = 0;  // 5-7 play silence; unused by channel 6
    std::uint32_t frequency_counter = 0;
    std::uint8_t waveform_position = 0;  // unused by channel 6
  };

  // Channel 5's frequency sweep and modulation.
  struct SweepModulation {
    std::uint32_t current_frequency = 0;  // up to 4,094 after an upward sweep
    std::uint32_t next_frequency = 0;
    bool enabled = false;
    bool modulation_repeat = false;
    bool modulation = false;  // false: sweep
    bool slow_clock = false;  // the 7.68 ms sweep clock instead of 0.96 ms
    std::uint8_t interval = 0;
    bool up = false;
    std::uint8_t shift = 0;
    std::uint32_t counter = 0;
    std::uint8_t modulation_position = 0;
  };

  // Channel 6's noise generator.
  struct Noise {
    std::uint8_t tap_select = 0;
    std::uint16_t shift_register = 0;
    std::uint8_t output = 0;  // 0 or 63
  };

  // The six free-running clock counters, as of the last catch-up. While the unit is silent
  // the sample count runs on past its period: it counts the cycles since the last frame
  // appended, and append_silence() takes frames out of it even ahead of cycles still to
  // come (it then wraps round below 0 until they do).
  struct Clocks {
    std::uint32_t interval = 0;
    std::uint32_t envelope = 0;
    std::uint32_t frequency = 0;
    std::uint32_t sweep = 0;
    std::uint32_t noise = 0;
    std::uint32_t sample = 0;
  };

  // --- Registers (registers.cpp) ---
  // What write_byte() stores, without the catch-up and rescheduling around it.
  void store_write(std::uint32_t offset, std::uint8_t value);
  void write_channel_register(unsigned index, std::uint32_t reg, std::uint8_t value);

  // --- Clock events (channels.cpp) ---
  void on_interval_clock();
  void on_envelope_clock();
  void on_frequency_clock();
  void on_sweep_clock();
  void on_noise_clock();
  AudioFrame mix() const;
  // Many frequency or noise ticks at once, as if each had been run by itself.
  void run_frequency_ticks(std::uint32_t ticks);
  void run_noise_ticks(std::uint32_t ticks);
  std::uint32_t frequency_limit(unsigned index) const;
  void step_shift_register();

  // --- Scheduling (clocks.cpp) ---
  std::uint32_t sweep_period() const {
    return sweep_.slow_clock ? kSweepSlowPeriod : kSweepFastPeriod;
  }
  void catch_up();
  // The part of catch_up() for the interval, envelope, sweep and sample clocks while
  // silent, when only the envelope clock's firings are events.
  void catch_up_silent_clocks(std::uint32_t elapsed);
  void fire_due_clocks(Sink<AudioFrame>& audio_sink);
  void append_due_silence(std::uint32_t cycles_ahead, Sink<AudioFrame>& audio_sink);
  // When a write starts a channel in a silent unit (which is caught up): the frames due so
  // far become owed, and the sample clock counts from the last of them.
  void end_silence() {
    owed_frames_ += clocks_.sample / kSamplePeriod;
    clocks_.sample %= kSamplePeriod;
  }
  bool any_channel_enabled() const { return enabled_channels_ != 0; }
  // Sets enabled_channels_ from the channels, after anything that may have started or
  // stopped one.
  void note_enabled_channels() {
    std::uint8_t mask = 0;
    for (unsigned index = 0; index < channels_.size(); ++index) {
      mask |= static_cast<std::uint8_t>(channels_[index].enabled ? 1u << index : 0u);
    }
    enabled_channels_ = mask;
  }
  // Also notes the enabled channels, for a loaded state.
  void schedule_next_event();

  std::array<std::uint8_t, kWaveformRamSize> waveform_ram_{};
  std::array<std::int8_t, kModulationRamSize> modulation_ram_{};
  std::array<Channel, 6> channels_{};
  SweepModulation sweep_{};
  Noise noise_{};
  Clocks clocks_{};
  // Cycles run since the clocks were last brought up to date.
  std::uint32_t pending_cycles_ = 0;
  // What cycles_to_event() says.
  std::uint32_t cycles_to_event_ = 0;
  // When that firing is the sample clock's alone: the cycles from it to the next firing of
  // another clock; 0 otherwise. The unit then only catches up and appends its frame.
  std::uint32_t cycles_from_sample_to_other_clocks_ = 0;
  // Bit i set while channels_[i] is enabled, so that the per-sample work looks at the
  // playing channels alone.
  std::uint8_t enabled_channels_ = 0;
  // Silent frames that were due before a channel started and are not appended yet: they
  // come before the next frame. Output on its way, not state, so it is not saved.
  std::uint32_t owed_frames_ = 0;
};

}  // namespace korvane
