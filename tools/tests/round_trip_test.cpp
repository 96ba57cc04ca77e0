// Every encoding the decoder knows must survive disassembly and reassembly, and every one
// it does not know must fail with its exact message.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korvane/assembler.h"
#include "korvane/fatal_error.h"
#include "korvane/instruction.h"

namespace korvane {
namespace {

constexpr std::uint32_t kAddress = 0x07000100;

// Written out independently of the decoder's tables.
const std::set<unsigned> kUnrecognizedOpcodes = {0b011000, 0b011011, 0b110010, 0b110110, 0b111010};
// These are the top six bits of the second halfword; 1 and the values above 12 must be rejected.
const std::set<unsigned> kRecognizedSubOps = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr unsigned kBitStringOpcode = 0b011111;
constexpr unsigned kExtendedOpcode = 0b111110;

// Tells whether an instruction takes two halfwords. Conditional branches are short and stay below
// the limit: 0x95F0 >> 10 is 0b100101.
bool is_long(unsigned opcode) {
  return opcode >= 0b101000;
}

// The bits the text shows; the rest are ignored by the instruction and left out of it.
std::pair<std::uint16_t, std::uint16_t> shown_bits(unsigned opcode) {
  // The first mask applies to h1 and the second to h2. 0xFC00 keeps the top six bits, and 0xFC1F
  // also keeps the lowest five, leaving out bits 5 to 9.
  switch (opcode) {
    case 0b010110:  // cli
    case 0b011001:  // reti
    case 0b011010:  // halt
    case 0b011110:  // sei
      return {0xFC00, 0};
    case 0b000110:  // jmp: reg2 is not used
    case kBitStringOpcode:
      return {0xFC1F, 0};
    case kExtendedOpcode:
      return {0xFFFF, 0xFC00};
    default:
      return {0xFFFF, 0xFFFF};
  }
}

std::vector<std::uint16_t> second_halfwords(std::uint16_t h1) {
  const unsigned opcode = h1 >> 10;
  // A short instruction has no second halfword, so one placeholder is enough to run the loop once.
  if (!is_long(opcode)) return {0};
  if (opcode == kExtendedOpcode) {
    std::vector<std::uint16_t> values;
    for (unsigned sub_op = 0; sub_op < 64; ++sub_op) {
      // Tries each sub-op with low ten bits that vary with h1, because those bits are not shown
      // and must not affect the result.
      values.push_back(static_cast<std::uint16_t>(sub_op << 10 | ((h1 * 37u) & 0x3FF)));
    }
    return values;
  }
  // The ends of the signed and unsigned 16-bit ranges, where sign handling would go wrong, plus
  // one mixed pattern.
  return {0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0x5A3C};
}

// An empty result means that the encoding must be accepted. Conditional branches have to be sorted
// out by the caller first.
std::string expected_error(std::uint16_t h1, std::uint16_t h2) {
  const unsigned opcode = h1 >> 10;
  if (kUnrecognizedOpcodes.count(opcode) != 0) {
    return fmt::format("Unrecognized opcode bits: {:06b} (halfword: 0b{:016b})", opcode, h1);
  }
  if (opcode == kExtendedOpcode && kRecognizedSubOps.count(h2 >> 10) == 0) {
    return fmt::format("Unrecognized subop bits: {:06b}", h2 >> 10);
  }
  if (opcode == kBitStringOpcode && ((h1 & 0x1F) < 8 || (h1 & 0x1F) > 15)) {
    return fmt::format("Unrecognized bit string op: {:05b}", h1 & 0x1F);
  }
  return {};
}

// The instruction text of a disassembly line: after the eight byte columns and four spaces,
// without the newline.
std::string disassembly_text(std::uint16_t h1, std::uint16_t h2) {
  std::string out;
  // The reader gives h1 at the instruction's address and h2 at any other.
  disassemble(
      kAddress, [&](std::uint32_t address) { return address == kAddress ? h1 : h2; }, out);
  return out.substr(12, out.size() - 13);
}

TEST(RoundTrip, EveryEncodingReassemblesOrFailsWithItsMessage) {
  std::vector<std::string> faults;
  // Keeps the first 20 faults, so that one broken opcode does not flood the report; the test fails
  // all the same.
  const auto fault = [&](std::string text) {
    if (faults.size() < 20) faults.push_back(std::move(text));
  };
  std::size_t recognized = 0;

  // The counter is wider than 16 bits because a 16-bit one would wrap at 0xFFFF and the loop would
  // not end.
  for (unsigned value = 0; value <= 0xFFFF; ++value) {
    const auto h1 = static_cast<std::uint16_t>(value);
    for (const std::uint16_t h2 : second_halfwords(h1)) {
      const std::string context = fmt::format("h1 {:04x} h2 {:04x}", h1, h2);
      const bool branch = is_conditional_branch(h1);
      const std::string error = branch ? std::string{} : expected_error(h1, h2);
      std::string text;
      try {
        text = disassembly_text(h1, h2);
      } catch (const FatalError& e) {
        // When no error is expected the string is empty, so a thrown message counts as a fault.
        // The loop then goes on to the next h2, since another sub-op may be valid.
        if (e.what() != error) fault(context + ": unexpected error " + e.what());
        continue;
      }
      if (!error.empty()) {
        fault(context + ": no error, expected " + error);
        continue;
      }
      ++recognized;

      std::vector<std::uint16_t> assembled;
      try {
        assembled = assemble_instruction(text, kAddress);
      } catch (const AssemblyError& e) {
        fault(context + ": \"" + text + "\" does not assemble: " + e.what());
        continue;
      }
      const bool long_form = !branch && is_long(h1 >> 10);
      // The length has to be checked before assembled[1] is read below.
      if (assembled.size() != (long_form ? 2u : 1u)) {
        fault(context + ": \"" + text + "\" assembles to the wrong length");
        continue;
      }
      const auto [mask1, mask2] =
          branch ? std::pair<std::uint16_t, std::uint16_t>{0xFFFF, 0} : shown_bits(h1 >> 10);
      const std::uint16_t again2 = long_form ? assembled[1] : 0;
      // Bits that the text leaves out may come back different, so the comparison covers just the
      // shown ones. Disassembling the result again then has to give the same text.
      if ((assembled[0] & mask1) != (h1 & mask1) || (again2 & mask2) != (h2 & mask2)) {
        fault(fmt::format("{}: \"{}\" assembles to {:04x} {:04x}", context, text, assembled[0],
                          again2));
      } else if (disassembly_text(assembled[0], again2) != text) {
        fault(context + ": \"" + text + "\" reassembles to different text");
      }
      if (!long_form) break;  // the second halfword is not part of the instruction
    }
  }

  EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
  // Guards against a loop that passes because it tested little: the 20 recognized long opcodes
  // other than the extended one already give 20 * 1024 * 6 = 122880 encodings.
  EXPECT_GT(recognized, 100000u);
}

}  // namespace
}  // namespace korvane
