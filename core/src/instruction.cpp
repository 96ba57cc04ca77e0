#include "korvane/instruction.h"

#include <fmt/format.h>

#include <iterator>

#include "korvane/fatal_error.h"

namespace korvane {

namespace detail {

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
    case Kind::Unknown:
      break;
  }
  return fmt::format("??? ({})", reg.number);
}

namespace {

// The text of a format II instruction (imm5 in bits 4-0, reg2 in bits 9-5).
void append_format_ii(Opcode opcode, std::uint16_t h1, std::string& out) {
  const auto inserter = std::back_inserter(out);
  const std::uint8_t imm5 = imm5_field(h1);
  const unsigned reg2 = reg2_field(h1);
  switch (opcode) {
    case Opcode::MovImm:
    case Opcode::AddImm:
    case Opcode::CmpImm:
      fmt::format_to(inserter, "{} {}, r{}\n", opcode,
                     static_cast<std::int32_t>(sign_extend(imm5, 5)), reg2);
      return;
    case Opcode::Ldsr:
      fmt::format_to(inserter, "{} r{}, {}\n", opcode, reg2, decode_system_register(imm5));
      return;
    case Opcode::Stsr:
      fmt::format_to(inserter, "{} {}, r{}\n", opcode, decode_system_register(imm5), reg2);
      return;
    case Opcode::Cli:
    case Opcode::Reti:
    case Opcode::Halt:
    case Opcode::Sei:
      fmt::format_to(inserter, "{}\n", opcode);
      return;
    case Opcode::BitString:
      fmt::format_to(inserter, "{}\n", decode_bit_string_op(imm5));
      return;
    default:  // setf and the immediate shifts show the whole field unsigned
      fmt::format_to(inserter, "{} {}, r{}\n", opcode, imm5, reg2);
      return;
  }
}

}  // namespace

std::uint32_t disassemble(std::uint32_t address,
                          const std::function<std::uint16_t(std::uint32_t)>& read_halfword,
                          std::string& out) {
  const auto inserter = std::back_inserter(out);
  const auto append_bytes = [&](std::uint16_t halfword) {
    fmt::format_to(inserter, "{:02x}{:02x}", halfword & 0xFF, halfword >> 8);
  };

  const std::uint16_t h1 = read_halfword(address);
  append_bytes(h1);

  if (is_conditional_branch(h1)) {
    const std::uint32_t disp9 = disp9_field(h1);
    out += "        ";
    fmt::format_to(inserter, "{} 0x{:x} (0x{:08x})\n", branch_condition(h1), disp9,
                   address + sign_extend(disp9, 9));
    return address + 2;
  }

  const Opcode opcode = decode_opcode(h1);
  const Format format = format_of(opcode);
  std::uint16_t h2 = 0;
  std::uint32_t next = address + 2;
  if (is_long_format(format)) {
    h2 = read_halfword(address + 2);
    append_bytes(h2);
    next = address + 4;
  } else {
    out += "    ";
  }
  out += "    ";

  const unsigned reg1 = reg1_field(h1);
  const unsigned reg2 = reg2_field(h1);
  switch (format) {
    case Format::I:
      if (opcode == Opcode::Jmp) {
        fmt::format_to(inserter, "{} [r{}]\n", opcode, reg1);
      } else {
        fmt::format_to(inserter, "{} r{}, r{}\n", opcode, reg1, reg2);
      }
      break;
    case Format::II:
      append_format_ii(opcode, h1, out);
      break;
    case Format::III:
      break;  // branches were handled before decoding
    case Format::IV: {
      const std::uint32_t disp26 = disp26_field(h1, h2);
      fmt::format_to(inserter, "{} {} (0x{:08x})\n", opcode, disp26,
                     address + sign_extend(disp26, 26));
      break;
    }
    case Format::V:
      fmt::format_to(inserter, "{} 0x{:x}, r{}, r{}\n", opcode, h2, reg1, reg2);
      break;
    case Format::VI: {
      const auto disp16 = static_cast<std::int16_t>(h2);
      if (is_load(opcode)) {
        fmt::format_to(inserter, "{} {}[r{}], r{}\n", opcode, disp16, reg1, reg2);
      } else {
        fmt::format_to(inserter, "{} r{}, {}[r{}]\n", opcode, reg2, disp16, reg1);
      }
      break;
    }
    case Format::VII:
      fmt::format_to(inserter, "{} r{}, r{}\n", decode_sub_op(h2), reg1, reg2);
      break;
  }
  return next;
}

}  // namespace korvane
