// Fuzz target for the whole machine. The input becomes a cartridge of a valid length
// (1 KiB to 64 KiB), laid against the end of the image where the reset and interrupt vectors
// and the header live; its first two bytes also hold the game pad's buttons. The machine
// then runs for a bounded number of steps and video frames; a long bit-string instruction
// takes many of those steps. The only way out before that
// is a FatalError carrying one of the core's defined messages, for an address or an
// encoding that really is undecodable; no other exception, crash or sanitizer report, and
// the CPU's invariants (r0 is 0, the PC is even) hold after every step. A second machine
// then runs the same cycles in one batch and must end in the same state.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "korvane/fatal_error.h"
#include "korvane/sinks.h"
#include "korvane/virtual_boy.h"

namespace korvane::fuzz {

namespace machine_detail {

constexpr std::uint32_t kMaxRomSize = 64 * 1024;
constexpr std::uint64_t kMaxSteps = 60'000;
constexpr std::uint64_t kMaxFrames = 3;
// A bit-string instruction takes a step per slice of this many bits (the machine's own
// slice is far longer): a string of any length, up to four billion bits, only takes steps,
// and the run's step limit bounds the work of every input. Both machines use it, so that
// they stop inside a string at the same bit.
constexpr std::uint32_t kBitStringSlice = 13;

inline std::vector<std::uint8_t> fit_rom(const std::uint8_t* data, std::size_t size) {
  const std::size_t length = std::clamp<std::size_t>(std::bit_ceil(std::max<std::size_t>(size, 1)),
                                                     kMinImageSize, kMaxRomSize);
  std::vector<std::uint8_t> rom(length, 0);
  const std::size_t kept = std::min(size, length);
  std::copy(data + size - kept, data + size, rom.end() - static_cast<std::ptrdiff_t>(kept));
  return rom;
}

inline void set_buttons(GamePad& pad, std::uint16_t bits) {
  bool* const buttons[] = {
      &pad.a_pressed,          &pad.b_pressed,          &pad.start_pressed,
      &pad.select_pressed,     &pad.l_pressed,          &pad.r_pressed,
      &pad.left_up_pressed,    &pad.left_down_pressed,  &pad.left_left_pressed,
      &pad.left_right_pressed, &pad.right_up_pressed,   &pad.right_down_pressed,
      &pad.right_left_pressed, &pad.right_right_pressed};
  for (std::size_t k = 0; k < std::size(buttons); ++k) {
    *buttons[k] = ((bits >> k) & 1) != 0;
  }
}

// Counts the frames and checks each eye image's shape; the images themselves are dropped.
class FrameCounter final : public Sink<VideoFrame> {
 public:
  void append(VideoFrame frame) override {
    require(frame.left.size() == kEyeImageSize && frame.right.size() == kEyeImageSize,
            "a video frame with eye images of the wrong size");
    ++frames;
  }
  std::uint64_t frames = 0;
};

inline bool is_binary(std::string_view digits, std::size_t count) {
  return digits.size() == count &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0' || c == '1'; });
}

inline std::uint32_t binary_value(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    value = value * 2 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

inline bool is_lower_hex(std::string_view digits, std::size_t count) {
  return digits.size() == count && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// An address nothing decodes: the unmapped region, or the hardware-control block outside
// its eleven byte registers at 0x02000000 + 4k.
inline bool is_undecodable(std::uint32_t effective) {
  const std::uint32_t region = effective >> 24;
  const std::uint32_t offset = effective & 0x00FFFFFF;
  return region == 3 || (region == 2 && (offset > 0x28 || offset % 4 != 0));
}

inline bool is_unrecognized_opcode(std::uint32_t opcode) {
  return opcode == 0b011000 || opcode == 0b011011 || opcode == 0b110010 || opcode == 0b110110 ||
         opcode == 0b111010;
}

// The four messages, each with numbers that must name something really undecodable.
inline void check_fatal_message(std::string_view message) {
  const std::string text(message);
  constexpr std::string_view kAddr = "Unrecognized addr: 0x";
  constexpr std::string_view kOpcode = "Unrecognized opcode bits: ";
  constexpr std::string_view kSubOp = "Unrecognized subop bits: ";
  constexpr std::string_view kBitString = "Unrecognized bit string op: ";
  if (message.starts_with(kAddr)) {
    const std::string_view digits = message.substr(kAddr.size());
    require(is_lower_hex(digits, 8), "a malformed address message: " + text);
    const auto address = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    require(is_undecodable(address), "a decodable address was reported fatal: " + text);
  } else if (message.starts_with(kOpcode)) {
    // "<6 digits> (halfword: 0b<16 digits>)"
    constexpr std::string_view kHalfword = " (halfword: 0b";
    const std::string_view rest = message.substr(kOpcode.size());
    require(rest.size() == 6 + kHalfword.size() + 16 + 1 &&
                rest.substr(6, kHalfword.size()) == kHalfword && rest.back() == ')',
            "a malformed opcode message: " + text);
    const std::string_view opcode = rest.substr(0, 6);
    const std::string_view halfword = rest.substr(6 + kHalfword.size(), 16);
    require(is_binary(opcode, 6) && is_binary(halfword, 16), "a malformed opcode message: " + text);
    const std::uint32_t h1 = binary_value(halfword);
    require(binary_value(opcode) == h1 >> 10, "an opcode that is not its halfword's: " + text);
    require((h1 & 0xE000) != 0x8000 && is_unrecognized_opcode(h1 >> 10),
            "a recognized encoding was reported fatal: " + text);
  } else if (message.starts_with(kSubOp)) {
    const std::string_view digits = message.substr(kSubOp.size());
    require(is_binary(digits, 6), "a malformed sub-opcode message: " + text);
    const std::uint32_t sub_op = binary_value(digits);
    require(sub_op == 0b000001 || sub_op >= 0b001101,
            "a recognized sub-opcode was reported fatal: " + text);
  } else if (message.starts_with(kBitString)) {
    const std::string_view digits = message.substr(kBitString.size());
    require(is_binary(digits, 5), "a malformed bit-string message: " + text);
    const std::uint32_t op = binary_value(digits);
    require(op < 8 || op >= 16, "a recognized bit-string operation was reported fatal: " + text);
  } else {
    throw PropertyViolation("a fatal error with an unknown message: " + text);
  }
}

inline void require_invariants(const VirtualBoy& machine) {
  require(machine.cpu.reg(0) == 0, "r0 is not 0");
  require(machine.cpu.pc() % 2 == 0, "the PC is odd");
  const std::uint32_t used = machine.interconnect.sram().used_size();
  require(
      used == 0 || (used >= kMinImageSize && used <= Sram::kCapacity && std::has_single_bit(used)),
      "the SRAM's used size is not 0 or a power of two from 1 KiB to 16 MiB");
}

// A machine run in batches must end exactly where the same machine stepped one instruction
// at a time ends, however its faster paths (skipped idle and counting loops) got there.
inline void require_same_state(VirtualBoy& batched, VirtualBoy& stepped) {
  const V810& a = batched.cpu;
  const V810& b = stepped.cpu;
  bool same = a.pc() == b.pc() && a.psw() == b.psw() && a.halted() == b.halted() &&
              a.cache_hits() == b.cache_hits() && a.cache_misses() == b.cache_misses();
  for (unsigned r = 0; r < 32; ++r) same = same && a.reg(r) == b.reg(r);
  for (std::uint32_t offset = 0; offset < Interconnect::kWorkRamSize; offset += 4) {
    same = same && batched.interconnect.peek_work_ram(offset, 4) ==
                       stepped.interconnect.peek_work_ram(offset, 4);
  }
  same = same && batched.interconnect.timer().counter() == stepped.interconnect.timer().counter();
  same = same && batched.interconnect.vip().phase() == stepped.interconnect.vip().phase();
  require(same, "a batched run ended elsewhere than single steps");
}

}  // namespace machine_detail

inline void machine_target(const std::uint8_t* data, std::size_t size) {
  using namespace machine_detail;
  std::vector<std::uint8_t> rom = fit_rom(data, size);
  const auto buttons = static_cast<std::uint16_t>(rom[0] | rom[1] << 8);
  auto machine = std::make_unique<VirtualBoy>(Rom::from_bytes(rom), Sram());
  set_buttons(machine->interconnect.game_pad(), buttons);
  machine->cpu.set_bit_string_slice(kBitStringSlice);

  FrameCounter video;
  NullSink<AudioFrame> audio;
  std::uint64_t cycles = 0;
  // Steps since the last that finished its instruction.
  std::uint64_t unfinished_steps = 0;
  for (std::uint64_t step = 0; step < kMaxSteps && video.frames < kMaxFrames; ++step) {
    try {
      const std::uint32_t step_cycles = machine->step(video, audio).cycles;
      require((step_cycles == 0) == machine->cpu.instruction_unfinished(),
              "a step took no cycles but finished its instruction, or the reverse");
      cycles += step_cycles;
      unfinished_steps = step_cycles == 0 ? unfinished_steps + 1 : 0;
    } catch (const FatalError& error) {
      check_fatal_message(error.what());
      return;
    }
    require_invariants(*machine);
  }
  // The same cycles in batches stop after the same step; a batch also ends inside a long
  // string, and each further call runs one more slice of it. (The second machine is built
  // only now: most inputs end in a fatal error, and building a machine is most of the cost
  // of a short run.)
  auto batched = std::make_unique<VirtualBoy>(Rom::from_bytes(std::move(rom)), Sram());
  set_buttons(batched->interconnect.game_pad(), buttons);
  batched->cpu.set_bit_string_slice(kBitStringSlice);
  FrameCounter batched_video;
  std::uint64_t batched_cycles = 0;
  while (batched_cycles < cycles) {
    batched_cycles +=
        batched->run({cycles - batched_cycles, nullptr, false}, batched_video, audio).cycles;
  }
  for (; unfinished_steps > 0; --unfinished_steps) {
    require(batched->run({1, nullptr, false}, batched_video, audio).cycles == 0,
            "a batched run finished a string that single steps had not");
  }
  require(batched_cycles == cycles, "a batched run went past the cycles of single steps");
  require(batched_video.frames == video.frames, "a batched run made other frames");
  require_same_state(*batched, *machine);
}

}  // namespace korvane::fuzz
