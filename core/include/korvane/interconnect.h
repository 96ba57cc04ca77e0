#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "korvane/device_clock.h"
#include "korvane/game_pad.h"
#include "korvane/rom.h"
#include "korvane/sinks.h"
#include "korvane/sram.h"
#include "korvane/timer.h"
#include "korvane/vip.h"
#include "korvane/vsu.h"

namespace korvane {

class StateWriter;
class StateReader;

// The console's bus: owns every memory and device the CPU can address and decodes each
// access by address. Bits 27-31 of an address are ignored. Accesses that nothing decodes
// throw FatalError("Unrecognized addr: 0x........").
//
// Reads from ROM and work RAM (every instruction fetch, most loads) and work-RAM writes are
// decoded inline; the other regions go through the out-of-line decoders.
//
// The devices (timer, VIP, VSU) are advanced lazily by a DeviceClock: `advance_devices_quietly`
// adds the cycles to its lag and runs the devices once the lag would reach the next event of
// any of them. Whenever the CPU writes a device register, and whenever someone outside takes
// a device by its accessor, the lag is paid off first, so every device is exact wherever it
// can be looked at.
class Interconnect {
 public:
  static constexpr std::uint32_t kWorkRamSize = 0x10000;

  // The interrupt requests of one machine step.
  struct DeviceInterrupts {
    bool vip = false;    // an enabled VIP event happened in the step's cycles
    bool timer = false;  // the timer's interrupt flag after them
  };

  Interconnect(Rom rom, Sram sram);

  std::uint8_t read_byte(std::uint32_t address);
  std::uint16_t read_halfword(std::uint32_t address);
  // Instruction fetch from the ROM, whose reads have no effects: when the halfword at
  // `address` and the one after it both lie in the ROM region, loads them into `halfwords`
  // in one move (the one at `address` in the low half) and returns true. Otherwise returns
  // false and the caller fetches through read_halfword.
  bool fetch_from_rom(std::uint32_t address, std::uint32_t& halfwords) const;
  // Two halfword accesses, low half first, each with its own effects and fatal check.
  std::uint32_t read_word(std::uint32_t address);
  // Reads that change nothing: the SRAM's used size does not grow. Like the reads, they
  // throw FatalError where nothing answers.
  std::uint8_t peek_byte(std::uint32_t address);
  std::uint16_t peek_halfword(std::uint32_t address);
  std::uint32_t peek_word(std::uint32_t address);
  void write_byte(std::uint32_t address, std::uint8_t value);
  void write_halfword(std::uint32_t address, std::uint16_t value);
  void write_word(std::uint32_t address, std::uint32_t value);

  // Accesses to the work RAM, and reads of the ROM, which neither look at the devices nor
  // have other effects: true when `address` (aligned to the width of Value, std::uint8_t,
  // std::uint16_t or std::uint32_t) lies there and the access is done; false, doing nothing,
  // elsewhere.
  template <typename Value>
  bool read_plain(std::uint32_t address, Value& value) const {
    const std::uint32_t a = address & kAddressMask;
    const std::uint8_t* bytes;
    if (region_of(a) == kWorkRamRegion) {
      bytes = work_ram_.data() + (a & kWorkRamMask);
    } else if (region_of(a) == kRomRegion) {
      bytes = rom_.data() + (a & rom_mask_);
    } else {
      return false;
    }
    std::uint32_t v = bytes[0];
    if constexpr (sizeof(Value) >= 2) v |= static_cast<std::uint32_t>(bytes[1]) << 8;
    if constexpr (sizeof(Value) == 4) {
      v |= static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    value = static_cast<Value>(v);
    return true;
  }
  template <typename Value>
  bool write_plain(std::uint32_t address, Value value) {
    const std::uint32_t a = address & kAddressMask;
    if (region_of(a) != kWorkRamRegion) return false;
    std::uint8_t* bytes = work_ram_.data() + (a & kWorkRamMask);
    if constexpr (std::endian::native == std::endian::little) {
      // One store on a little-endian host, where the bytes are in the console's order.
      std::memcpy(bytes, &value, sizeof(Value));
    } else {
      for (unsigned i = 0; i < sizeof(Value); ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
      }
    }
    return true;
  }

  // Adds `cycles` to the devices' lag: true when they reach no device event and the timer
  // requests no interrupt, so that there is nothing to do. Otherwise
  // advance_devices_to_event must follow at once.
  bool advance_devices_quietly(std::uint32_t cycles) { return clock_.advance_quietly(cycles); }
  // After advance_devices_quietly said no: true when only the timer's request is due, no
  // device event.
  bool only_timer_request_due() const { return clock_.only_timer_request_due(); }
  // The second half: runs the lag, which reaches a device event, in the devices.
  DeviceInterrupts advance_devices_to_event(Sink<VideoFrame>& video_sink,
                                            Sink<AudioFrame>& audio_sink);
  // A silent sound unit raises no event for its samples, so the lag may hold some: this
  // appends them, so that the sink holds every frame due by now. The machine calls it before
  // a run or a step hands the sink back.
  void append_lagging_audio(Sink<AudioFrame>& audio_sink) {
    vsu_.append_silence(clock_.lag(), audio_sink);
  }

  // For the loop skipper. The device clock: its lag, and how often what the CPU can see of
  // the devices may have changed.
  const DeviceClock& device_clock() const { return clock_; }
  // Cycles until the next timer or VIP event, the only device events the CPU can observe.
  // Without `timer_read` only the timer's zero event counts: the ticks before it change
  // nothing but the counter, which only a read of its registers shows. Without `vip_read`
  // (the CPU neither reads nor writes the VIP) only the VIP events it can notice count.
  std::uint32_t cycles_to_visible_device_event(bool timer_read = true, bool vip_read = true) const {
    return std::min(timer_read ? timer_.cycles_to_event() : timer_.cycles_to_zero_event(),
                    vip_read ? vip_.cycles_to_event() : vip_.cycles_to_noticeable_event());
  }
  // Advances the devices by `cycles` that the caller knows reach no timer or VIP event that
  // the CPU could notice.
  void advance_devices_invisibly(std::uint32_t cycles, Sink<VideoFrame>& video_sink,
                                 Sink<AudioFrame>& audio_sink) {
    if (!advance_devices_quietly(cycles) && !only_timer_request_due()) {
      advance_devices_to_event(video_sink, audio_sink);
    }
  }
  // Video frames the VIP has handed to a sink so far; exact without paying the lag off, since
  // a frame is a device event.
  std::uint64_t frames_emitted() const { return vip_.frames_emitted(); }

  // Whether memory at `address` can read differently later without a device event or a CPU
  // write in between: only the SRAM can, whose used size grows with reads.
  bool read_is_stable(std::uint32_t address) const {
    return region_of(address & kAddressMask) != kSramRegion;
  }
  // Whether writing `size` (1, 2 or 4) bytes of `value` at `address` would change nothing at
  // all: a write that a region ignores, or one that stores what the work RAM holds already.
  bool write_is_silent(std::uint32_t address, std::uint32_t value, unsigned size) const;

  // For the machine's loop checker: whether an address lies in ROM or work RAM, its offset in
  // work RAM, and reading or writing `size` (1, 2 or 4) bytes without any other effect.
  static constexpr bool is_work_ram(std::uint32_t address) {
    return region_of(address & kAddressMask) == kWorkRamRegion;
  }
  static constexpr bool is_rom(std::uint32_t address) {
    return region_of(address & kAddressMask) == kRomRegion;
  }
  // Whether a read at `address` shows the timer: its counter or control register.
  static constexpr bool reads_timer(std::uint32_t address) {
    const std::uint32_t a = address & kAddressMask;
    const std::uint32_t number = (a & 0x00FFFFFF) >> 2;
    return region_of(a) == kHardwareRegion && number >= 6 && number <= 8;
  }
  static constexpr std::uint32_t work_ram_offset(std::uint32_t address) {
    return address & kWorkRamMask;
  }
  std::uint32_t peek_work_ram(std::uint32_t address, unsigned size) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(work_ram_[(address + i) & kWorkRamMask]) << (8 * i);
    }
    return value;
  }
  void poke_work_ram(std::uint32_t address, unsigned size, std::uint32_t value) {
    for (unsigned i = 0; i < size; ++i) {
      work_ram_[(address + i) & kWorkRamMask] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  // Stores `value`, of `size` (1, 2 or 4) bytes, `count` times in VRAM proper (the first
  // 256 KiB of a window of the VIP's region), at `address` and at every `step` bytes after
  // (aligned to the size, all in VRAM), as that many stores through the memory map would.
  void fill_vram(std::uint32_t address, std::uint32_t step, unsigned size, std::uint32_t value,
                 std::uint32_t count) {
    const auto fill = [&]<unsigned kSize>() {
      for (std::uint32_t n = 0; n < count; ++n, address += step) {
        const std::uint32_t offset = address & (Vip::kVramSize - 1);
        vip_.write_vram_byte(offset, static_cast<std::uint8_t>(value));
        if constexpr (kSize >= 2) {
          vip_.write_vram_byte(offset + 1, static_cast<std::uint8_t>(value >> 8));
        }
        if constexpr (kSize == 4) {
          vip_.write_vram_byte(offset + 2, static_cast<std::uint8_t>(value >> 16));
          vip_.write_vram_byte(offset + 3, static_cast<std::uint8_t>(value >> 24));
        }
      }
    };
    if (size == 1) {
      fill.template operator()<1>();
    } else if (size == 2) {
      fill.template operator()<2>();
    } else {
      fill.template operator()<4>();
    }
  }

  const Rom& rom() const { return rom_; }
  Sram& sram() { return sram_; }
  const Sram& sram() const { return sram_; }
  // Gives the VIP back a frame it emitted (see Vip::reuse_frame), which touches no state.
  void reuse_video_frame(VideoFrame&& frame) { vip_.reuse_frame(std::move(frame)); }
  // The devices, up to date. The caller may change them, so the next device advance
  // recomputes when their next event comes.
  Vip& vip() {
    take_devices_out();
    return vip_;
  }
  Vsu& vsu() {
    take_devices_out();
    return vsu_;
  }
  Timer& timer() {
    take_devices_out();
    return timer_;
  }
  GamePad& game_pad() { return game_pad_; }

  // Everything the bus owns but the ROM, for snapshots (defined in machine_state.cpp). Saving
  // first brings the devices up to date, which changes nothing they will do; loading reads
  // and checks everything before it changes anything, and leaves the devices to look afresh
  // at when their next event comes.
  void save_state(StateWriter& out);
  void load_state(StateReader& in);

 private:
  // Bits 24-26 of the effective address.
  enum Region : std::uint32_t {
    kVipRegion = 0,
    kVsuRegion = 1,
    kHardwareRegion = 2,
    kUnmappedRegion = 3,
    kExpansionRegion = 4,
    kWorkRamRegion = 5,
    kSramRegion = 6,
    kRomRegion = 7,
  };
  static constexpr std::uint32_t kAddressMask = 0x07FFFFFF;
  static constexpr std::uint32_t kWorkRamMask = kWorkRamSize - 1;
  static constexpr std::uint32_t kRegionSize = 0x01000000;

  static constexpr std::uint32_t region_of(std::uint32_t effective) { return effective >> 24; }
  // Whether a word access at the word-aligned `address` names one of the eleven 8-bit
  // hardware-control registers. Games read them with ld.w (the key-pad wait
  // `while (*(u32*)SCR & 2)` of a widely used engine), so such a word access reaches the
  // register alone: the upper half, register + 2, is not decoded.
  static constexpr bool is_hardware_register_word(std::uint32_t address) {
    const std::uint32_t a = address & kAddressMask;
    return region_of(a) == kHardwareRegion && (a & (kRegionSize - 1)) < 4 * 11;
  }
  static std::uint16_t load_halfword(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  }

  // Accesses to the regions that are not decoded inline, for Value std::uint8_t (bytes) or
  // std::uint16_t (halfwords); `effective` is already masked (and even for halfwords).
  template <typename Value>
  Value read_slow(std::uint32_t effective);
  template <typename Value>
  void write_slow(std::uint32_t effective, Value value);

  // The VIP window by window offset: VRAM, the character-segment mirrors, the registers.
  template <typename Value>
  Value read_vip(std::uint32_t offset);
  template <typename Value>
  void write_vip(std::uint32_t offset, Value value);

  // The eleven 8-bit registers of the hardware-control block, by register number.
  std::uint8_t read_hardware_register(std::uint32_t effective);
  void write_hardware_register(std::uint32_t effective, std::uint8_t value);

  std::uint8_t game_pad_low() const;
  std::uint8_t game_pad_high() const;

  // Pays off the lag, before a register write or for an accessor. The lag reaches no event,
  // so the devices only count; what the CPU sees of them may change by the write, though.
  void catch_up_devices() { clock_.catch_up(timer_, vip_, vsu_); }
  // Cycles until the first event of any device.
  std::uint32_t cycles_to_device_event() const {
    return std::min({timer_.cycles_to_event(), vip_.cycles_to_event(), vsu_.cycles_to_event()});
  }
  // After an event or a register write, which may move the next event: when it comes. While
  // the timer's interrupt flag is set the machine requests the interrupt in every step, so
  // every step then leaves the quiet path.
  void reschedule_devices() {
    clock_.reschedule(cycles_to_device_event(), timer_.interrupt_flag());
  }
  void take_devices_out() {
    catch_up_devices();
    clock_.look_again();
  }

  Rom rom_;
  Sram sram_;
  Vip vip_;
  Vsu vsu_;
  Timer timer_;
  GamePad game_pad_;
  std::uint32_t rom_mask_;
  std::array<std::uint8_t, kWorkRamSize> work_ram_;

  // The link port has no partner: a started transfer never completes.
  std::uint8_t link_transmit_data_ = 0;
  std::uint8_t link_receive_data_ = 0;
  bool link_transfer_in_progress_ = false;

  DeviceClock clock_;
};

static_assert(ClockedDevice<Timer>);
static_assert(ClockedDevice<Vip, Sink<VideoFrame>>);
static_assert(ClockedDevice<Vsu, Sink<AudioFrame>>);

inline std::uint8_t Interconnect::read_byte(std::uint32_t address) {
  const std::uint32_t a = address & kAddressMask;
  switch (region_of(a)) {
    case kRomRegion:
      return rom_.data()[a & rom_mask_];
    case kWorkRamRegion:
      return work_ram_[a & kWorkRamMask];
    default:
      return read_slow<std::uint8_t>(a);
  }
}

// The ROM is tested first: every instruction fetch but a few goes there.
inline std::uint16_t Interconnect::read_halfword(std::uint32_t address) {
  const std::uint32_t a = address & (kAddressMask & ~1u);
  if (region_of(a) == kRomRegion) [[likely]] {
    return load_halfword(rom_.data() + (a & rom_mask_));
  }
  if (region_of(a) == kWorkRamRegion) {
    return load_halfword(work_ram_.data() + (a & kWorkRamMask));
  }
  return read_slow<std::uint16_t>(a);
}

inline bool Interconnect::fetch_from_rom(std::uint32_t address, std::uint32_t& halfwords) const {
  // Below the ROM region the subtraction wraps to a large offset; the last halfword of the
  // region is left out too, since the one after it is in the VIP region.
  const std::uint32_t offset = (address & (kAddressMask & ~1u)) - kRomRegion * kRegionSize;
  if (offset >= kRegionSize - 2) [[unlikely]] {
    return false;
  }
  // The ROM's mirror tail holds the halfword after its last one.
  static_assert(Rom::kMirrorTail >= 2);
  const std::uint8_t* bytes = rom_.data() + (offset & rom_mask_);
  halfwords = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
              static_cast<std::uint32_t>(bytes[2]) << 16 |
              static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

inline std::uint32_t Interconnect::read_word(std::uint32_t address) {
  const std::uint32_t w = address & ~3u;
  if (is_hardware_register_word(w)) [[unlikely]] {
    return read_halfword(w);
  }
  const std::uint32_t low = read_halfword(w);
  const std::uint32_t high = read_halfword(w | 2);
  return low | (high << 16);
}

inline void Interconnect::write_byte(std::uint32_t address, std::uint8_t value) {
  const std::uint32_t a = address & kAddressMask;
  if (region_of(a) == kWorkRamRegion) {
    work_ram_[a & kWorkRamMask] = value;
  } else {
    write_slow<std::uint8_t>(a, value);
  }
}

inline void Interconnect::write_halfword(std::uint32_t address, std::uint16_t value) {
  const std::uint32_t a = address & (kAddressMask & ~1u);
  if (region_of(a) == kWorkRamRegion) {
    std::uint8_t* bytes = work_ram_.data() + (a & kWorkRamMask);
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
  } else {
    write_slow<std::uint16_t>(a, value);
  }
}

inline void Interconnect::write_word(std::uint32_t address, std::uint32_t value) {
  const std::uint32_t w = address & ~3u;
  if (is_hardware_register_word(w)) [[unlikely]] {
    write_halfword(w, static_cast<std::uint16_t>(value));
    return;
  }
  write_halfword(w, static_cast<std::uint16_t>(value));
  write_halfword(w | 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace korvane
