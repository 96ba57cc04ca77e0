#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "korvane/instruction.h"
#include "scanner.h"

namespace korvane::assembler {

struct Encoded {
  std::array<std::uint16_t, 2> halfwords{};
  std::uint32_t size = 0;  // in bytes: 2 or 4
};

// The size of an instruction with this mnemonic, or nothing when there is no such mnemonic.
std::optional<std::uint32_t> instruction_size(std::string_view mnemonic);

// Encodes one instruction at `address` from its mnemonic and operand text.
Encoded encode_instruction(std::string_view mnemonic, std::string_view operands,
                           std::uint32_t address, const LabelTable* labels);

// A "jr" or "jal" with the given displacement.
Encoded encode_jump(Opcode opcode, std::int32_t displacement);

// Splits a statement into its first word and the rest.
std::pair<std::string_view, std::string_view> split_mnemonic(std::string_view statement);

}  // namespace korvane::assembler
