#include "korvane/interconnect.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "korvane/fatal_error.h"

namespace korvane {

namespace {

constexpr std::uint32_t kVipWindowMask = 0x7FFFF;
constexpr std::uint32_t kVramEnd = 0x40000;
// 0x78000-0x7FFFF shows the four 8 KiB character segments, which sit at 0x06000 + 0x8000·s.
constexpr std::uint32_t kCharacterMirrorStart = 0x78000;
constexpr std::uint32_t kSramMask = 0x00FFFFFF;
constexpr std::uint32_t kRegionOffsetMask = 0x00FFFFFF;

// Register numbers of the hardware-control block; register k lives at 0x02000000 + 4·k.
enum HardwareRegister : std::uint32_t {
  kCcr = 0,
  kCcsr = 1,
  kCdtr = 2,
  kCdrr = 3,
  kSdlr = 4,
  kSdhr = 5,
  kTlr = 6,
  kThr = 7,
  kTcr = 8,
  kWcr = 9,
  kScr = 10,
  kHardwareRegisterCount = 11,
};
constexpr std::uint8_t kCcrStartTransfer = 0x04;
constexpr std::uint8_t kCcrTransferInProgress = 0x02;

[[noreturn]] void unrecognized(std::uint32_t effective) {
  throw FatalError(fmt::format("Unrecognized addr: 0x{:08x}", effective));
}

// Only the eleven addresses 0x02000000 + 4·k decode; anything else in the block is fatal.
std::uint32_t hardware_register_number(std::uint32_t effective) {
  const std::uint32_t offset = effective & kRegionOffsetMask;
  const std::uint32_t number = offset >> 2;
  if ((offset & 3) != 0 || number >= kHardwareRegisterCount) {
    unrecognized(effective);
  }
  return number;
}

// VRAM offset of a VIP window offset in VRAM or in the character-segment mirrors.
constexpr std::uint32_t vram_offset(std::uint32_t window_offset) {
  if (window_offset < kCharacterMirrorStart) {
    return window_offset;
  }
  const std::uint32_t segment = (window_offset - kCharacterMirrorStart) >> 13;
  return 0x06000 + segment * 0x8000 + (window_offset & 0x1FFF);
}

constexpr bool is_vip_register_space(std::uint32_t window_offset) {
  return window_offset >= kVramEnd && window_offset < kCharacterMirrorStart;
}

// Little-endian loads and stores of a byte or a halfword, from a byte pointer or from a
// function of the byte index.
template <typename Value, typename Source>
Value load(Source source) {
  auto byte = [&](std::uint32_t i) -> std::uint32_t {
    if constexpr (std::is_pointer_v<Source>) {
      return source[i];
    } else {
      return source(i);
    }
  };
  if constexpr (sizeof(Value) == 1) {
    return static_cast<Value>(byte(0));
  } else {
    return static_cast<Value>(byte(0) | (byte(1) << 8));
  }
}

template <typename Value, typename Sink>
void store(Value value, Sink sink) {
  auto put = [&](std::uint32_t i, std::uint8_t byte) {
    if constexpr (std::is_pointer_v<Sink>) {
      sink[i] = byte;
    } else {
      sink(i, byte);
    }
  };
  put(0, static_cast<std::uint8_t>(value));
  if constexpr (sizeof(Value) == 2) {
    put(1, static_cast<std::uint8_t>(value >> 8));
  }
}

constexpr std::uint8_t bit(bool set, unsigned position) {
  return static_cast<std::uint8_t>(set ? 1u << position : 0u);
}

}  // namespace

Interconnect::Interconnect(Rom rom, Sram sram)
    : rom_(std::move(rom)), sram_(std::move(sram)), rom_mask_(rom_.size() - 1) {
  work_ram_.fill(0xFF);
}

Interconnect::DeviceInterrupts Interconnect::advance_devices_to_event(
    Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  // Everything but the last step's cycles reached no event, so the whole lag can be run in
  // the machine's order as if it were that step's alone.
  const std::uint32_t cycles = clock_.take_lag();
  if (cycles >= cycles_to_visible_device_event()) clock_.count_visible_update();
  DeviceInterrupts interrupts;
  timer_.advance(cycles);
  interrupts.timer = timer_.interrupt_flag();
  interrupts.vip = vip_.advance(cycles, video_sink);
  vsu_.advance(cycles, audio_sink);
  reschedule_devices();
  return interrupts;
}

bool Interconnect::write_is_silent(std::uint32_t address, std::uint32_t value,
                                   unsigned size) const {
  if (size == 4) {
    const std::uint32_t w = address & ~3u;
    if (is_hardware_register_word(w)) return write_is_silent(w, value & 0xFFFF, 2);
    return write_is_silent(w, value & 0xFFFF, 2) && write_is_silent(w | 2, value >> 16, 2);
  }
  const std::uint32_t a = address & kAddressMask & (size == 2 ? ~1u : ~0u);
  switch (region_of(a)) {
    case kExpansionRegion:
    case kRomRegion:
      return true;
    case kWorkRamRegion: {
      const std::uint8_t* bytes = work_ram_.data() + (a & kWorkRamMask);
      return bytes[0] == static_cast<std::uint8_t>(value) &&
             (size == 1 || bytes[1] == static_cast<std::uint8_t>(value >> 8));
    }
    case kHardwareRegion: {
      // The registers that ignore writes; anything else there has an effect or is fatal.
      const std::uint32_t offset = a & kRegionOffsetMask;
      if ((offset & 3) != 0) return false;
      const std::uint32_t number = offset >> 2;
      return number == kCcsr || number == kCdrr || number == kSdlr || number == kSdhr ||
             number == kWcr || number == kScr;
    }
    default:
      return false;
  }
}

// Register reads need no catch-up: what every device register shows changes only on a
// device event, and none falls inside the lag.

// The slow paths serve both widths: Value is std::uint8_t for byte accesses and
// std::uint16_t for halfword accesses (whose address is already even).
template <typename Value>
Value Interconnect::read_slow(std::uint32_t effective) {
  switch (region_of(effective)) {
    case kVipRegion:
      return read_vip<Value>(effective & kVipWindowMask);
    case kVsuRegion:
    case kExpansionRegion:
      return 0;
    case kHardwareRegion:
      return read_hardware_register(effective);
    case kWorkRamRegion:
      return load<Value>(work_ram_.data() + (effective & kWorkRamMask));
    case kSramRegion: {
      const std::uint32_t offset = effective & kSramMask;
      sram_.touch(offset);
      return load<Value>([&](std::uint32_t i) { return sram_.read(offset + i); });
    }
    case kRomRegion:
      return load<Value>(rom_.data() + (effective & rom_mask_));
    default:
      unrecognized(effective);
  }
}

template <typename Value>
void Interconnect::write_slow(std::uint32_t effective, Value value) {
  const auto low = static_cast<std::uint8_t>(value);
  switch (region_of(effective)) {
    case kVipRegion:
      write_vip<Value>(effective & kVipWindowMask, value);
      return;
    case kVsuRegion: {
      // Most writes (the levels of a sample player, waveforms) reach none of the sound
      // unit's clocks: they need neither the lag paid off nor the next event found again.
      const std::uint32_t offset = effective & kRegionOffsetMask;
      if (Vsu::write_reaches_clocks(offset)) {
        catch_up_devices();
        vsu_.write_byte(offset, low);
        reschedule_devices();
      } else {
        vsu_.write_byte(offset, low);
      }
      return;
    }
    case kHardwareRegion:
      write_hardware_register(effective, low);
      return;
    case kExpansionRegion:
    case kRomRegion:
      return;
    case kWorkRamRegion:
      store(value, work_ram_.data() + (effective & kWorkRamMask));
      return;
    case kSramRegion: {
      const std::uint32_t offset = effective & kSramMask;
      sram_.touch(offset);
      store(value, [&](std::uint32_t i, std::uint8_t byte) { sram_.write(offset + i, byte); });
      return;
    }
    default:
      unrecognized(effective);
  }
}

template std::uint8_t Interconnect::read_slow<std::uint8_t>(std::uint32_t);
template std::uint16_t Interconnect::read_slow<std::uint16_t>(std::uint32_t);
template void Interconnect::write_slow<std::uint8_t>(std::uint32_t, std::uint8_t);
template void Interconnect::write_slow<std::uint16_t>(std::uint32_t, std::uint16_t);

// A byte access to the register space reaches the whole halfword register: a read picks the
// byte's lane, a write puts the byte in its lane and 0 in the other.
template <typename Value>
Value Interconnect::read_vip(std::uint32_t offset) {
  if (!is_vip_register_space(offset)) {
    return load<Value>(
        [&](std::uint32_t i) { return vip_.read_vram_byte(vram_offset(offset) + i); });
  }
  const std::uint16_t value = vip_.read_register(offset & ~1u);
  if constexpr (sizeof(Value) == 1) {
    return static_cast<Value>((offset & 1) != 0 ? value >> 8 : value);
  } else {
    return value;
  }
}

template <typename Value>
void Interconnect::write_vip(std::uint32_t offset, Value value) {
  if (!is_vip_register_space(offset)) {
    store(value, [&](std::uint32_t i, std::uint8_t byte) {
      vip_.write_vram_byte(vram_offset(offset) + i, byte);
    });
    return;
  }
  const auto lane_value = static_cast<std::uint16_t>((offset & 1) != 0 ? value << 8 : value);
  catch_up_devices();
  vip_.write_register(offset & ~1u, lane_value);
  reschedule_devices();
}

std::uint8_t Interconnect::read_hardware_register(std::uint32_t effective) {
  switch (hardware_register_number(effective)) {
    case kCcr:
      return link_transfer_in_progress_ ? kCcrTransferInProgress : 0;
    case kCdtr:
      return link_transmit_data_;
    case kCdrr:
      return link_receive_data_;
    case kSdlr:
      return game_pad_low();
    case kSdhr:
      return game_pad_high();
    case kTlr:
      return timer_.read_tlr();
    case kThr:
      return timer_.read_thr();
    case kTcr:
      return timer_.read_tcr();
    case kCcsr:
    case kWcr:
    case kScr:
    default:
      return 0;
  }
}

void Interconnect::write_hardware_register(std::uint32_t effective, std::uint8_t value) {
  switch (hardware_register_number(effective)) {
    case kCcr:
      if ((value & kCcrStartTransfer) != 0 && !link_transfer_in_progress_) {
        link_receive_data_ = 0;
        link_transfer_in_progress_ = true;
      }
      return;
    case kCdtr:
      link_transmit_data_ = value;
      return;
    case kTlr:
      catch_up_devices();
      timer_.write_tlr(value);
      reschedule_devices();
      return;
    case kThr:
      catch_up_devices();
      timer_.write_thr(value);
      reschedule_devices();
      return;
    case kTcr:
      catch_up_devices();
      timer_.write_tcr(value);
      reschedule_devices();
      return;
    default:
      // CCSR, CDRR, SDLR, SDHR, WCR and SCR ignore writes.
      return;
  }
}

// Bit 1 of SDLR always reads 1; bit 0 (battery low) is never reported.
std::uint8_t Interconnect::game_pad_low() const {
  const GamePad& pad = game_pad_;
  return static_cast<std::uint8_t>(bit(true, 1) | bit(pad.a_pressed, 2) | bit(pad.b_pressed, 3) |
                                   bit(pad.r_pressed, 4) | bit(pad.l_pressed, 5) |
                                   bit(pad.right_up_pressed, 6) | bit(pad.right_right_pressed, 7));
}

std::uint8_t Interconnect::game_pad_high() const {
  const GamePad& pad = game_pad_;
  return static_cast<std::uint8_t>(bit(pad.left_right_pressed, 0) | bit(pad.left_left_pressed, 1) |
                                   bit(pad.left_down_pressed, 2) | bit(pad.left_up_pressed, 3) |
                                   bit(pad.start_pressed, 4) | bit(pad.select_pressed, 5) |
                                   bit(pad.right_left_pressed, 6) | bit(pad.right_down_pressed, 7));
}

}  // namespace korvane
