#include <array>
#include <bit>

#include "korvane/vsu.h"

namespace korvane {

namespace {

constexpr unsigned kWaveChannels = 5;
constexpr unsigned kChannel5 = 4;
constexpr unsigned kNoiseChannel = 5;
constexpr std::uint32_t kFrequencyStop = 2048;

// The register bit that is XORed with bit 7 to make the next noise bit, by tap select.
constexpr std::array<unsigned, 8> kNoiseTaps = {14, 10, 13, 4, 8, 6, 9, 11};

// Runs `ticks` ticks of a counter that, after each increment, fires and restarts from 0 once
// it is at least `limit`. Returns how many times it fired; the counter is left as the ticks
// one by one would leave it.
std::uint32_t run_counter(std::uint32_t& counter, std::uint32_t limit, std::uint32_t ticks) {
  if (ticks == 0) return 0;
  // A counter already at or past its limit (the limit was lowered) fires on the next tick.
  const std::uint32_t until_first = limit > counter ? limit - counter : 1;
  if (ticks < until_first) {
    counter += ticks;
    return 0;
  }
  const std::uint32_t period = limit == 0 ? 1 : limit;
  const std::uint32_t after_first = ticks - until_first;
  counter = after_first % period;
  return 1 + after_first / period;
}

// The side's amplitude (0-29) from a 4-bit volume and envelope level.
constexpr std::uint32_t amplitude(std::uint32_t volume, std::uint32_t level) {
  return volume == 0 || level == 0 ? 0 : ((volume * level) >> 3) + 1;
}

constexpr std::int16_t output_sample(std::uint32_t sum) {
  return static_cast<std::int16_t>((sum * 4) & 0xFFE0);
}

}  // namespace

std::uint32_t Vsu::frequency_limit(unsigned index) const {
  // Unsigned on purpose: a channel-5 frequency above 2,048 gives a limit no counter reaches.
  const std::uint32_t frequency =
      index == kChannel5 ? sweep_.current_frequency : channels_[index].frequency;
  return kFrequencyStop - frequency;
}

void Vsu::on_interval_clock() {
  for (unsigned index = 0; index < channels_.size(); ++index) {
    Channel& channel = channels_[index];
    if (channel.enabled && channel.auto_stop && ++channel.interval_counter > channel.interval) {
      channel.enabled = false;
      enabled_channels_ &= static_cast<std::uint8_t>(~(1u << index));
    }
  }
}

void Vsu::on_envelope_clock() {
  for (Channel& channel : channels_) {
    if (!channel.envelope_enabled) continue;
    if (++channel.envelope_counter <= channel.envelope_step_interval) continue;
    channel.envelope_counter = 0;
    if (channel.envelope_grows) {
      if (channel.envelope_level < 15) {
        ++channel.envelope_level;
      } else if (channel.envelope_repeat) {
        channel.envelope_level = channel.envelope_initial;
      }
    } else {
      if (channel.envelope_level > 0) {
        --channel.envelope_level;
      } else if (channel.envelope_repeat) {
        channel.envelope_level = channel.envelope_initial;
      }
    }
  }
}

void Vsu::on_frequency_clock() {
  for (unsigned index = 0; index < kWaveChannels; ++index) {
    Channel& channel = channels_[index];
    if (++channel.frequency_counter >= frequency_limit(index)) {
      channel.frequency_counter = 0;
      channel.waveform_position = (channel.waveform_position + 1) % 32;
    }
  }
}

// Unlike cycle(), which counts every channel, the fast path leaves the frequency counter and
// waveform position of a stopped channel alone: nothing reads them before the write that
// starts the channel again, which resets both.
void Vsu::run_frequency_ticks(std::uint32_t ticks) {
  constexpr unsigned kWaveChannelBits = (1u << kWaveChannels) - 1;
  for (unsigned rest = enabled_channels_ & kWaveChannelBits; rest != 0; rest &= rest - 1) {
    const auto index = static_cast<unsigned>(std::countr_zero(rest));
    Channel& channel = channels_[index];
    const std::uint32_t steps =
        run_counter(channel.frequency_counter, frequency_limit(index), ticks);
    channel.waveform_position = static_cast<std::uint8_t>((channel.waveform_position + steps) % 32);
  }
}

void Vsu::on_sweep_clock() {
  Channel& channel = channels_[kChannel5];
  if (++sweep_.counter < sweep_.interval) return;
  sweep_.counter = 0;
  sweep_.current_frequency = sweep_.next_frequency;
  if (sweep_.current_frequency >= kFrequencyStop) {
    channel.enabled = false;
    enabled_channels_ &= static_cast<std::uint8_t>(~(1u << kChannel5));
    return;
  }
  if (!channel.enabled || sweep_.interval == 0 || !sweep_.enabled) return;

  if (sweep_.modulation) {
    const std::int32_t offset = modulation_ram_[sweep_.modulation_position];
    sweep_.next_frequency = static_cast<std::uint32_t>(offset + channel.frequency) & 0x7FF;
    if (sweep_.modulation_position < 31) {
      ++sweep_.modulation_position;
    } else if (sweep_.modulation_repeat) {
      sweep_.modulation_position = 0;
    }
  } else {
    // Not truncated to 11 bits: an upward sweep past 2,047 stops the channel at the next event.
    const std::uint32_t frequency = sweep_.current_frequency;
    const std::uint32_t delta = frequency >> sweep_.shift;
    sweep_.next_frequency = sweep_.up ? frequency + delta : frequency - delta;
  }
}

void Vsu::catch_up_silent_clocks(std::uint32_t elapsed) {
  // The interval clock stops enabled channels only, and none is; the frames are counted out
  // when they are appended.
  clocks_.interval = (clocks_.interval + elapsed) % kIntervalPeriod;
  clocks_.sample += elapsed;
  // It reaches its period only on the cycle of a scheduled event, never before it.
  clocks_.envelope += elapsed;
  // With channel 5 stopped a sweep/modulation event counts, and once the counter reaches
  // the interval restarts it and makes the next frequency current; nothing else changes the
  // next frequency meanwhile. A current frequency of 2,048 or more would stop the channel,
  // which is stopped already.
  const std::uint32_t sweep_ticks = run_counter(clocks_.sweep, sweep_period(), elapsed);
  if (run_counter(sweep_.counter, sweep_.interval, sweep_ticks) != 0) {
    sweep_.current_frequency = sweep_.next_frequency;
  }
}

std::uint32_t Vsu::channel5_current_frequency() const {
  if (any_channel_enabled() || pending_cycles_ == 0) return sweep_.current_frequency;
  // What catch_up_silent_clocks() would make of it.
  std::uint32_t clock = clocks_.sweep;
  std::uint32_t counter = sweep_.counter;
  const std::uint32_t sweep_ticks = run_counter(clock, sweep_period(), pending_cycles_);
  return run_counter(counter, sweep_.interval, sweep_ticks) != 0 ? sweep_.next_frequency
                                                                 : sweep_.current_frequency;
}

void Vsu::step_shift_register() {
  const std::uint16_t reg = noise_.shift_register;
  const unsigned new_bit = ((reg >> 7) ^ (reg >> kNoiseTaps[noise_.tap_select])) & 1;
  noise_.shift_register = static_cast<std::uint16_t>(((reg << 1) & 0x7FFE) | new_bit);
  noise_.output = new_bit == 0 ? 63 : 0;
}

void Vsu::on_noise_clock() {
  Channel& channel = channels_[kNoiseChannel];
  if (++channel.frequency_counter >= frequency_limit(kNoiseChannel)) {
    channel.frequency_counter = 0;
    step_shift_register();
  }
}

void Vsu::run_noise_ticks(std::uint32_t ticks) {
  const std::uint32_t steps = run_counter(channels_[kNoiseChannel].frequency_counter,
                                          frequency_limit(kNoiseChannel), ticks);
  for (std::uint32_t i = 0; i < steps; ++i) step_shift_register();
}

AudioFrame Vsu::mix() const {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (unsigned rest = enabled_channels_; rest != 0; rest &= rest - 1) {
    const auto index = static_cast<unsigned>(std::countr_zero(rest));
    const Channel& channel = channels_[index];
    std::uint32_t sample = noise_.output;
    if (index != kNoiseChannel) {
      sample = channel.waveform_table < 5
                   ? waveform_ram_[channel.waveform_table * 32u + channel.waveform_position]
                   : 0;
    }
    left += (amplitude(channel.left_volume, channel.envelope_level) * sample) >> 1;
    right += (amplitude(channel.right_volume, channel.envelope_level) * sample) >> 1;
  }
  return AudioFrame{output_sample(left), output_sample(right)};
}

}  // namespace korvane
