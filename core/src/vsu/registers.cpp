#include "korvane/vsu.h"

namespace korvane {

namespace {

constexpr unsigned kChannel5 = 4;
constexpr unsigned kNoiseChannel = 5;

constexpr bool bit(std::uint8_t value, unsigned n) {
  return ((value >> n) & 1) != 0;
}

}  // namespace

Vsu::Vsu() {
  schedule_next_event();
}

// Inlined in both calls: a sample player writes its levels tens of thousands of times a
// second.
[[gnu::always_inline]] inline void Vsu::store_write(std::uint32_t offset, std::uint8_t value) {
  if (offset < kModulationRamStart) {
    // Waveform tables are accepted while channels play: games commonly start their channels
    // before they fill the tables, and dropping those writes would silence them for good.
    // Each table spans 0x80 addresses; four consecutive addresses reach one entry.
    const std::uint32_t table = offset / 0x80;
    const std::uint32_t entry = (offset % 0x80) / 4;
    waveform_ram_[table * 32 + entry] = value & 0x3F;
  } else if (offset < kUnusedStart) {
    if (channels_[kChannel5].enabled) return;
    modulation_ram_[(offset - kModulationRamStart) / 4] = static_cast<std::int8_t>(value);
  } else if (offset >= kChannelRegistersStart && offset < kSoundStop && offset % 4 == 0) {
    const std::uint32_t relative = offset - kChannelRegistersStart;
    write_channel_register(relative / kChannelRegistersStride, relative % kChannelRegistersStride,
                           value);
  } else if (offset == kSoundStop) {
    if (bit(value, 0)) {
      for (Channel& channel : channels_) channel.enabled = false;
      enabled_channels_ = 0;
    }
  }
  // Everything else, from 0x584 to the end of the region included, decodes to nothing.
}

void Vsu::write_byte(std::uint32_t offset, std::uint8_t value) {
  // A write that reaches the clocks sees the counters as they stand after the cycles run so
  // far; the others wait for the next event to count them.
  if (!write_reaches_clocks(offset)) {
    store_write(offset, value);
    return;
  }
  catch_up();
  const bool silent = !any_channel_enabled();
  const bool slow_sweep = sweep_.slow_clock;
  store_write(offset, value);
  // The next event moves only when the sweep clock's period does (the other periods are
  // fixed, and the counters were already counting towards it) and when the unit falls
  // silent or starts playing, which changes what is an event at all.
  if (silent && any_channel_enabled()) end_silence();
  if (sweep_.slow_clock != slow_sweep || silent != !any_channel_enabled()) schedule_next_event();
}

void Vsu::write_channel_register(unsigned index, std::uint32_t reg, std::uint8_t value) {
  Channel& channel = channels_[index];
  switch (reg) {
    case kInterruptAndStop:
      channel.enabled = bit(value, 7);
      channel.auto_stop = bit(value, 5);
      channel.interval = value & 0x1F;
      if (channel.auto_stop) channel.interval_counter = 0;
      note_enabled_channels();
      if (channel.enabled) {
        channel.envelope_counter = 0;
        channel.frequency_counter = 0;
        channel.waveform_position = 0;
        if (index == kChannel5) {
          sweep_.counter = 0;
          sweep_.modulation_position = 0;
        } else if (index == kNoiseChannel) {
          noise_.shift_register = 0x7FFF;
        }
      }
      break;
    case kLevels:
      channel.left_volume = value >> 4;
      channel.right_volume = value & 0x0F;
      break;
    case kFrequencyLow:
      channel.frequency = static_cast<std::uint16_t>((channel.frequency & 0x700) | value);
      if (index == kChannel5) sweep_.next_frequency = (sweep_.next_frequency & ~0xFFu) | value;
      break;
    case kFrequencyHigh:
      channel.frequency = static_cast<std::uint16_t>((channel.frequency & 0xFF) | (value & 7) << 8);
      if (index == kChannel5) {
        sweep_.next_frequency = (sweep_.next_frequency & 0xFFu) | (value & 7u) << 8;
      }
      break;
    case kEnvelope0:
      channel.envelope_initial = value >> 4;
      channel.envelope_level = value >> 4;
      channel.envelope_grows = bit(value, 3);
      channel.envelope_step_interval = value & 7;
      break;
    case kEnvelope1:
      channel.envelope_repeat = bit(value, 1);
      channel.envelope_enabled = bit(value, 0);
      if (index == kChannel5) {
        sweep_.enabled = bit(value, 6);
        sweep_.modulation_repeat = bit(value, 5);
        sweep_.modulation = bit(value, 4);
      } else if (index == kNoiseChannel) {
        noise_.tap_select = (value >> 4) & 7;
      }
      break;
    case kWaveformSelect:
      if (index != kNoiseChannel) channel.waveform_table = value & 7;
      break;
    case kSweep:
      if (index == kChannel5) {
        sweep_.slow_clock = bit(value, 7);
        sweep_.interval = (value >> 4) & 7;
        sweep_.up = bit(value, 3);
        sweep_.shift = value & 7;
      }
      break;
    default:
      break;
  }
}

}  // namespace korvane
