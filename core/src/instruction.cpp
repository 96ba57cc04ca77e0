/*
 * Turns machine code into assembly text in two steps: a decoded instruction becomes a mnemonic
 * with typed operands, and these are then written out as characters. The disassembler drives both,
 * fetching halfwords through a callback, printing their bytes and returning the address of the
 * next instruction. Text is appended to the caller's string, so when an exception passes through,
 * what was written before it stays there.
 */
#include "korvane/instruction.h"

#include <fmt/format.h>

#include <iterator>

#include "korvane/fatal_error.h"

namespace korvane {

namespace detail {

// The opcode is the top six bits of the first halfword, hence the shift by 10.
void throw_unrecognized_opcode(std::uint16_t h1) {
  throw FatalError(
      fmt::format("Unrecognized opcode bits: {:06b} (halfword: 0b{:016b})", h1 >> 10, h1));
}

void throw_unrecognized_sub_op(std::uint16_t h2) {
  throw FatalError(fmt::format("Unrecognized subop bits: {:06b}", h2 >> 10));
}

void throw_unrecognized_bit_string_op(std::uint8_t imm5) {
  throw FatalError(fmt::format("Unrecognized bit string op: {:05b}", imm5 & 0x1F));
}

}  // namespace detail

std::string name(SystemRegister reg) {
  using Kind = SystemRegister::Kind;
  switch (reg.kind) {
    case Kind::Eipc:
      return "eipc";
    case Kind::Eipsw:
      return "eipsw";
    case Kind::Fepc:
      return "fepc";
    case Kind::Fepsw:
      return "fepsw";
    case Kind::Ecr:
      return "ecr";
    case Kind::Psw:
      return "psw";
    case Kind::Chcw:
      return "chcw";
    // Leaves the switch for the fallback below, which shows the raw register number.
    case Kind::Unknown:
      break;
  }
  return fmt::format("??? ({})", reg.number);
}

// `h2` matters only for Format VII, whose operation is taken from it. Operands are added in
// printing order, with a written register or memory operand last.
InstructionText describe(const Instruction& instruction, std::uint32_t address, std::uint16_t h2) {
  using Kind = Operand::Kind;
  InstructionText text;
  text.mnemonic = mnemonic(instruction.operation);
  // Format V adds the most operands, three, so the array must hold at least that many.
  const auto add = [&text](Operand operand) { text.operands[text.operand_count++] = operand; };
  const auto reg = [](unsigned number) {
    return Operand{Kind::Register, 0, static_cast<std::uint8_t>(number), 0};
  };
  const Operand reg1 = reg(instruction.reg1);
  const Operand reg2 = reg(instruction.reg2);
  switch (instruction.format()) {
    case Format::I:
      if (instruction.operation == Operation::Jmp) {
        add({Kind::Indirect, 0, instruction.reg1, 0});
      } else {
        add(reg1);
        add(reg2);
      }
      break;
    case Format::II:
      switch (instruction.operation) {
        case Operation::MovImm:
        case Operation::AddImm:
        case Operation::CmpImm:
          // The five-bit field is signed here: 31 shows as -1, while the default case below shows
          // it as 31.
          add({Kind::Signed, static_cast<std::int32_t>(sign_extend(instruction.imm, 5)), 0, 0});
          add(reg2);
          break;
        case Operation::Ldsr:
          add(reg2);
          add({Kind::SystemRegister, instruction.imm, 0, 0});
          break;
        case Operation::Stsr:
          add({Kind::SystemRegister, instruction.imm, 0, 0});
          add(reg2);
          break;
        case Operation::Cli:
        case Operation::Reti:
        case Operation::Halt:
        case Operation::Sei:
          break;
        case Operation::BitString:
          // The immediate selects the operation instead of being an operand, so it replaces the
          // mnemonic and nothing is added.
          text.mnemonic =
              mnemonic(decode_bit_string_op(static_cast<std::uint8_t>(instruction.imm)));
          break;
        default:  // setf and the immediate shifts show the whole field unsigned
          add({Kind::Unsigned, instruction.imm, 0, 0});
          add(reg2);
          break;
      }
      break;
    case Format::III:
      // The value shown is the raw nine-bit field, while the target uses the full displacement:
      // for -4 they are 0x1fc and the address minus 4.
      add({Kind::BranchTarget, instruction.disp & 0x1FF, 0, address + instruction.disp});
      break;
    case Format::IV:
      // As above with 26 bits, printed in decimal: a displacement of -4 shows as 67108860.
      add({Kind::JumpTarget, instruction.disp & 0x3FFFFFF, 0, address + instruction.disp});
      break;
    case Format::V:
      add({Kind::Hex, instruction.imm, 0, 0});
      add(reg1);
      add(reg2);
      break;
    case Format::VI: {
      const Operand memory = {Kind::Memory, static_cast<std::int32_t>(instruction.disp),
                              instruction.reg1, 0};
      // Loads name memory first and the register last; the other operations of this format swap
      // them.
      if (is_load(opcode_of(instruction.operation))) {
        add(memory);
        add(reg2);
      } else {
        add(reg2);
        add(memory);
      }
      break;
    }
    case Format::VII:
      text.mnemonic = mnemonic(decode_sub_op(h2));
      add(reg1);
      add(reg2);
      break;
  }
  return text;
}

void format_instruction(const InstructionText& text, std::string& out) {
  using Kind = Operand::Kind;
  const auto inserter = std::back_inserter(out);
  out += text.mnemonic;
  for (std::size_t i = 0; i < text.operand_count; ++i) {
    // Only the first operand follows a bare space, so an instruction without operands ends right
    // after its mnemonic.
    out += i == 0 ? " " : ", ";
    const Operand& operand = text.operands[i];
    switch (operand.kind) {
      case Kind::Register:
        fmt::format_to(inserter, "r{}", operand.reg);
        break;
      case Kind::Indirect:
        fmt::format_to(inserter, "[r{}]", operand.reg);
        break;
      case Kind::Signed:
      case Kind::Unsigned:
        fmt::format_to(inserter, "{}", operand.value);
        break;
      case Kind::Hex:
        fmt::format_to(inserter, "0x{:x}", operand.value);
        break;
      case Kind::Memory:
        fmt::format_to(inserter, "{}[r{}]", operand.value, operand.reg);
        break;
      case Kind::SystemRegister:
        out += name(decode_system_register(static_cast<std::uint8_t>(operand.value)));
        break;
      case Kind::BranchTarget:
        fmt::format_to(inserter, "0x{:x} (0x{:08x})", operand.value, operand.target);
        break;
      case Kind::JumpTarget:
        fmt::format_to(inserter, "{} (0x{:08x})", operand.value, operand.target);
        break;
    }
  }
}

std::uint32_t disassemble(std::uint32_t address,
                          const std::function<std::uint16_t(std::uint32_t)>& read_halfword,
                          std::string& out) {
  const auto append_bytes = [&](std::uint16_t halfword) {
    // The low byte goes first, as in little-endian memory: 0x1234 prints as 3412.
    fmt::format_to(std::back_inserter(out), "{:02x}{:02x}", halfword & 0xFF, halfword >> 8);
  };

  const std::uint16_t h1 = read_halfword(address);
  append_bytes(h1);
  // An unrecognized opcode ends the text here.
  Instruction instruction = decode(h1, 0);
  std::uint16_t h2 = 0;
  std::uint32_t next = address + 2;
  // The first halfword alone tells the length, so the second is fetched only for a long
  // instruction, which is then decoded again with both.
  if (instruction.is_long()) {
    h2 = read_halfword(address + 2);
    append_bytes(h2);
    instruction = decode(h1, h2);
    next = address + 4;
  } else {
    // Four spaces stand in for the second halfword's four hex digits, keeping the mnemonics in one
    // column.
    out += "    ";
  }
  out += "    ";
  // An unrecognized sub-operation ends it here.
  format_instruction(describe(instruction, address, h2), out);
  out += '\n';
  return next;
}

}  // namespace korvane
