#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fast_path/loop_heads.h"
#include "korvane/instruction.h"
#include "korvane/interconnect.h"

namespace korvane {

// The data access of one instruction, as the loop checker records it.
struct LoopAccess {
  std::uint32_t address = 0;    // as accessed: halfwords and words rounded down
  std::uint32_t value = 0;      // read (before extension) or written (cut to the size)
  std::uint32_t old_value = 0;  // a write that changes work RAM: what it held before
  std::uint8_t size = 0;        // 1, 2 or 4; 0 for an instruction without data access
  bool store = false;
  bool silent = false;      // a store that changed nothing
  std::uint8_t unused = 0;  // so that no byte is padding: recorded steps compare as bytes
};

// One step of a loop pass as the loop checker records it.
struct RecordedStep {
  std::uint32_t pc = 0;
  std::uint16_t h1 = 0;  // the instruction's halfwords (h2 whether used or not), when the
  std::uint16_t h2 = 0;  // instruction came from ROM
  LoopAccess access;
};
static_assert(std::has_unique_object_representations_v<RecordedStep>);

// The bus of the steps through a loop pass that is checked for idleness: the machine's bus
// (the memory map and the loop heads), with every access of a step looked at on its way. It records
// the instruction's first halfword and its data access, and tells whether the step read memory that
// may change without a device event (the SRAM, whose used size grows with reads), wrote anything
// but work RAM with an effect, or changed work RAM. The interpreter knows nothing of it.
class LoopCheckBus {
 public:
  LoopCheckBus(Interconnect& memory, LoopHeads& heads) : memory_(memory), heads_(heads) {}

  // Forgets the last step; the next one is recorded in `step`.
  void start_step(RecordedStep& step) {
    step_ = &step;
    step.access = {};
    // Disturbed until an instruction that may be idle is fetched.
    flags_ = kDisturbed | kFirstHalfwordDue | kSecondHalfwordDue;
  }

  // What the step did. It was disturbed when it fetched an instruction that may not be part
  // of an idle loop, read memory that may read differently later, or wrote with an effect
  // outside work RAM.
  bool disturbed() const { return (flags_ & kDisturbed) != 0; }
  // It changed work RAM.
  bool counting_write() const { return (flags_ & kCountingWrite) != 0; }

  // Code in ROM comes through here; its halfwords are recorded.
  [[gnu::always_inline]] bool fetch_from_rom(std::uint32_t address, std::uint32_t& halfwords) {
    if (!memory_.fetch_from_rom(address, halfwords)) return false;
    step_->h1 = static_cast<std::uint16_t>(halfwords);
    step_->h2 = static_cast<std::uint16_t>(halfwords >> 16);
    flags_ = idle_flags(static_cast<std::uint16_t>(halfwords));
    return true;
  }
  // The instruction's own halfwords come through here too when it is not in ROM: the first
  // read of the step, and for a long instruction the one after it.
  [[gnu::always_inline]] std::uint16_t read_halfword(std::uint32_t address) {
    const std::uint16_t value = memory_.read_halfword(address);
    if ((flags_ & kFirstHalfwordDue) != 0) {
      flags_ = idle_flags(value) | kSecondHalfwordDue;
      pc_ = address;
    } else if ((flags_ & kSecondHalfwordDue) != 0 && address == pc_ + 2) {
      flags_ &= ~kSecondHalfwordDue;
    } else {
      step_->access = {address, value, 0, 2, false, false, 0};
    }
    check_read(address);
    return value;
  }
  [[gnu::always_inline]] std::uint8_t read_byte(std::uint32_t address) {
    check_read(address);
    const std::uint8_t value = memory_.read_byte(address);
    step_->access = {address, value, 0, 1, false, false, 0};
    return value;
  }
  [[gnu::always_inline]] std::uint32_t read_word(std::uint32_t address) {
    check_read(address);
    const std::uint32_t value = memory_.read_word(address);
    step_->access = {address, value, 0, 4, false, false, 0};
    return value;
  }
  [[gnu::always_inline]] void write_byte(std::uint32_t address, std::uint8_t value) {
    check_write(address, value, 1);
    memory_.write_byte(address, value);
  }
  [[gnu::always_inline]] void write_halfword(std::uint32_t address, std::uint16_t value) {
    check_write(address, value, 2);
    memory_.write_halfword(address, value);
  }
  [[gnu::always_inline]] void write_word(std::uint32_t address, std::uint32_t value) {
    check_write(address, value, 4);
    memory_.write_word(address, value);
  }
  // Whether an address lies in the VIP's region, and whether in its VRAM proper: the first
  // 256 KiB of each 512 KiB window of the region (the rest holds its registers and the
  // character mirrors), plain memory that changes nothing but the bytes written.
  static constexpr unsigned kVramBits = 18;
  static constexpr bool is_vip(std::uint32_t address) { return (address & 0x07000000) == 0; }
  static constexpr bool is_vram(std::uint32_t address) {
    return is_vip(address) && (address & (1u << kVramBits)) == 0;
  }

  // Reads without effects, for the value a watchpoint hit reports (no loop is checked while
  // there are watchpoints, but the interpreter is the same).
  std::uint8_t peek_byte(std::uint32_t address) { return memory_.peek_byte(address); }
  std::uint16_t peek_halfword(std::uint32_t address) { return memory_.peek_halfword(address); }
  std::uint32_t peek_word(std::uint32_t address) { return memory_.peek_word(address); }
  [[gnu::always_inline]] bool note_backward_jump(std::uint32_t target) {
    return heads_.note_backward_jump(target);
  }

 private:
  static constexpr std::uint8_t kDisturbed = 1;
  static constexpr std::uint8_t kCountingWrite = 2;
  // The instruction's halfwords not yet fetched.
  static constexpr std::uint8_t kFirstHalfwordDue = 4;
  static constexpr std::uint8_t kSecondHalfwordDue = 8;

  // The flags once the step's instruction is fetched: the decoder's table says whether it may
  // be part of an idle loop.
  static std::uint8_t idle_flags(std::uint16_t h1) { return kIdleFlags[h1 >> 9]; }
  static constexpr std::array<std::uint8_t, 128> kIdleFlags = [] {
    std::array<std::uint8_t, 128> flags{};
    for (std::size_t i = 0; i < flags.size(); ++i) {
      flags[i] = may_be_idle(static_cast<std::uint16_t>(i << 9)) ? 0 : kDisturbed;
    }
    return flags;
  }();
  void check_read(std::uint32_t address) {
    if (!memory_.read_is_stable(address)) flags_ |= kDisturbed;
  }
  // A write must change nothing, or only work RAM or VRAM; it is recorded for the analysis.
  void check_write(std::uint32_t address, std::uint32_t value, unsigned size) {
    const bool silent = memory_.write_is_silent(address, value, size);
    std::uint32_t old_value = 0;
    if (!silent) {
      if (Interconnect::is_work_ram(address)) {
        flags_ |= kCountingWrite;
        old_value = memory_.peek_work_ram(address, size);
      } else if (is_vram(address)) {
        flags_ |= kCountingWrite;
      } else {
        flags_ |= kDisturbed;
      }
    }
    step_->access = {address, value, old_value, static_cast<std::uint8_t>(size), true, silent, 0};
  }

  Interconnect& memory_;
  LoopHeads& heads_;
  std::uint32_t pc_ = 0;  // of an instruction fetched through read_halfword
  RecordedStep* step_ = nullptr;
  std::uint8_t flags_ = kDisturbed;
};

}  // namespace korvane
