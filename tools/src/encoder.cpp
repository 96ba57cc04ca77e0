/*
 * Turns one instruction's text into its one or two halfwords. A table built from the instruction
 * vocabulary maps each mnemonic to a kind and an opcode, condition or operation; the kind decides
 * how the operands are read and packed. The assembler asks instruction_size in its first pass,
 * when labels are still incomplete, and encode_instruction in its second, so the two must agree on
 * every length. Operands are consumed from left to right through one Scanner, and input that
 * cannot be encoded ends in a SourceError.
 */
#include "encoder.h"

#include <fmt/format.h>

#include <unordered_map>

namespace korvane::assembler {

namespace {

// What a mnemonic stands for. The kind tells which of the other fields count; those that do not
// apply keep their defaults.
struct Mnemonic {
  // Operation covers the mnemonics that name a main opcode directly. The others share an opcode
  // pattern and differ by a condition or an operation number.
  enum class Kind : std::uint8_t { Operation, Branch, SubOperation, BitString };
  Kind kind = Kind::Operation;
  Opcode opcode{};                       // the register form where there are two
  std::optional<Opcode> immediate_form;  // "mov", "add", "cmp", "shl", "shr", "sar"
  Condition condition{};
  SubOp sub_op{};
  BitStringOp bit_string_op{};
};

using MnemonicTable = std::unordered_map<std::string_view, Mnemonic>;

// Built from the instruction vocabulary itself, so the assembler knows exactly the
// mnemonics the disassembler writes.
MnemonicTable build_mnemonics() {
  // The keys are views, so the names that mnemonic() returns must live as long as the table.
  MnemonicTable table;
  for (std::size_t i = 0; i < opcode_count; ++i) {
    const auto opcode = static_cast<Opcode>(i);
    // Opcodes without a name of their own get no entry.
    if (mnemonic(opcode).empty()) continue;
    const auto [it, added] = table.try_emplace(mnemonic(opcode));
    // A name that turns up twice has a register and an immediate form, and their order in the
    // enumeration does not matter: a Format II opcode seen second becomes the immediate form, and
    // any other second opcode pushes the first into that role.
    if (added) {
      it->second.opcode = opcode;
    } else if (format_of(opcode) == Format::II) {
      it->second.immediate_form = opcode;
    } else {
      it->second.immediate_form = it->second.opcode;
      it->second.opcode = opcode;
    }
  }
  for (std::size_t i = 0; i < condition_count; ++i) {
    Mnemonic& entry = table[mnemonic(static_cast<Condition>(i))];
    entry.kind = Mnemonic::Kind::Branch;
    entry.condition = static_cast<Condition>(i);
  }
  for (std::size_t i = 0; i < sub_op_count; ++i) {
    Mnemonic& entry = table[mnemonic(static_cast<SubOp>(i))];
    entry.kind = Mnemonic::Kind::SubOperation;
    entry.sub_op = static_cast<SubOp>(i);
  }
  for (std::size_t i = 0; i < bit_string_op_count; ++i) {
    Mnemonic& entry = table[mnemonic(static_cast<BitStringOp>(i))];
    entry.kind = Mnemonic::Kind::BitString;
    entry.bit_string_op = static_cast<BitStringOp>(i);
  }
  return table;
}

const Mnemonic* find_mnemonic(std::string_view text) {
  // Built on the first call and constant afterwards, so the returned pointers stay valid. The
  // match is exact, including case.
  static const MnemonicTable table = build_mnemonics();
  const auto it = table.find(text);
  return it == table.end() ? nullptr : &it->second;
}

// Opcode from bit 10 up, reg2 in bits 5 to 9, and in the low five bits reg1, an immediate or an
// operation number. Registers 3 and 5 give 0x65 below the opcode. Nothing is masked, so callers
// must pass fields from 0 to 31.
std::uint16_t first_halfword(Opcode opcode, unsigned reg2, unsigned low_field) {
  return static_cast<std::uint16_t>(opcode_bits(opcode) << 10 | reg2 << 5 | low_field);
}

Encoded one(std::uint16_t h1) {
  return {{h1, 0}, 2};
}
// Keeps the low 16 bits, which is the two's complement form of a negative value: -4 becomes
// 0xFFFC.
Encoded two(std::uint16_t h1, std::int64_t h2) {
  return {{h1, static_cast<std::uint16_t>(h2 & 0xFFFF)}, 4};
}

// A branch or jump target: a label or address, or the disassembler's "FIELD (TARGET)"
// form, which gives the raw displacement field (the target in parentheses is ignored).
// Returns the displacement field, `bits` wide.
std::uint32_t displacement(Scanner& scanner, std::uint32_t address, const LabelTable* labels,
                           unsigned bits) {
  const std::int64_t field_limit = std::int64_t{1} << bits;
  const std::int64_t value = scanner.expression(labels);
  if (scanner.consume('(')) {
    // The raw field is unsigned here. For 9 bits it runs from 0 to 511, where 510 stands for a
    // distance of -2.
    if (value < 0 || value >= field_limit) {
      throw SourceError(fmt::format("displacement field {} does not fit in {} bits", value, bits));
    }
    scanner.expression(labels);
    scanner.expect(')');
    return static_cast<std::uint32_t>(value);
  }
  if (value < -0x80000000LL || value > 0xFFFFFFFFLL) {
    throw SourceError(fmt::format("target {} is not a 32-bit address", value));
  }
  // Subtracting in 32 bits lets a target across the end of the address space count as near: from
  // 0xFFFFFFF0 to 0x00000010 is 32 bytes.
  const auto distance = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - address);
  // The field is signed, so 9 bits reach from -256 to 255 and 26 bits reach 32 MiB back.
  if (distance < -field_limit / 2 || distance >= field_limit / 2) {
    throw SourceError(fmt::format("target 0x{:08x} is out of reach ({} bytes away)",
                                  static_cast<std::uint32_t>(value), distance));
  }
  // Cuts the sign extension down to the field, so -2 in 9 bits becomes 0x1FE.
  return static_cast<std::uint32_t>(distance) & static_cast<std::uint32_t>(field_limit - 1);
}

// A system register: its name, the disassembler's "??? (N)", or a plain number.
unsigned system_register(Scanner& scanner) {
  if (scanner.consume('?')) {
    scanner.expect('?');
    scanner.expect('?');
    scanner.expect('(');
    const auto number = scanner.expression_in(nullptr, 0, 31, "system register number");
    scanner.expect(')');
    return static_cast<unsigned>(number);
  }
  const std::size_t start = scanner.position();
  const std::string_view word = scanner.identifier();
  if (word.empty()) {
    return static_cast<unsigned>(scanner.expression_in(nullptr, 0, 31, "system register number"));
  }
  // Searches the decoder's own names, so reading and writing use the same spelling. Numbers
  // without a known register are skipped and can be given only as numbers.
  for (std::uint8_t number = 0; number < 32; ++number) {
    const SystemRegister reg = decode_system_register(number);
    if (reg.kind != SystemRegister::Kind::Unknown && name(reg) == word) return number;
  }
  scanner.set_position(start);
  throw SourceError(fmt::format("unknown system register \"{}\"", word));
}

// disp[rN] with the displacement optional.
std::pair<std::int64_t, unsigned> memory_operand(Scanner& scanner, const LabelTable* labels) {
  std::int64_t disp = 0;
  // Without a number before the bracket, as in "[r3]", the displacement stays 0.
  if (!scanner.peek('[')) disp = scanner.expression_in(labels, -32768, 32767, "displacement");
  scanner.expect('[');
  const unsigned reg = scanner.register_operand();
  scanner.expect(']');
  return {disp, reg};
}

Encoded encode_format_ii(Opcode opcode, Scanner& scanner, const LabelTable* labels) {
  switch (opcode) {
    case Opcode::Cli:
    case Opcode::Reti:
    case Opcode::Halt:
    case Opcode::Sei:
      return one(first_halfword(opcode, 0, 0));
    // The general register goes into the reg2 field and the system register into the low field for
    // both ldsr and stsr; only the order in the text differs.
    case Opcode::Ldsr: {
      const unsigned reg2 = scanner.register_operand();
      scanner.expect(',');
      return one(first_halfword(opcode, reg2, system_register(scanner)));
    }
    case Opcode::Stsr: {
      const unsigned number = system_register(scanner);
      scanner.expect(',');
      return one(first_halfword(opcode, scanner.register_operand(), number));
    }
    default: {
      // The same five bits are signed for mov, add and cmp and unsigned for the rest, so "mov -1,
      // r2" stores 31 while a shift by -1 is refused.
      const bool is_signed =
          opcode == Opcode::MovImm || opcode == Opcode::AddImm || opcode == Opcode::CmpImm;
      const std::int64_t imm5 = is_signed ? scanner.expression_in(labels, -16, 15, "immediate")
                                          : scanner.expression_in(labels, 0, 31, "immediate");
      scanner.expect(',');
      const unsigned reg2 = scanner.register_operand();
      return one(first_halfword(opcode, reg2, static_cast<unsigned>(imm5 & 0x1F)));
    }
  }
}

Encoded encode_operation(const Mnemonic& entry, Scanner& scanner, std::uint32_t address,
                         const LabelTable* labels) {
  Opcode opcode = entry.opcode;
  if (entry.immediate_form) {
    // Looks ahead at the first operand: "mov r1, r2" keeps the register form and "mov 5, r2"
    // switches to the immediate one. The scanner then goes back, because the code below reads that
    // operand again.
    const std::size_t start = scanner.position();
    if (!scanner.try_register()) opcode = *entry.immediate_form;
    scanner.set_position(start);
  }
  switch (format_of(opcode)) {
    case Format::I: {
      if (opcode == Opcode::Jmp) {
        scanner.expect('[');
        const unsigned reg1 = scanner.register_operand();
        scanner.expect(']');
        return one(first_halfword(opcode, 0, reg1));
      }
      // The source operand is written first but sits in the low field. It is read in a statement
      // of its own because C++ does not fix the order in which arguments are evaluated.
      const unsigned reg1 = scanner.register_operand();
      scanner.expect(',');
      return one(first_halfword(opcode, scanner.register_operand(), reg1));
    }
    case Format::II:
      return encode_format_ii(opcode, scanner, labels);
    case Format::IV: {
      // The top ten bits of the displacement share the first halfword with the opcode and the
      // other 16 fill the second. A distance of -4 is 0x3FFFFFC, split into 0x3FF and 0xFFFC.
      const std::uint32_t disp26 = displacement(scanner, address, labels, 26);
      return two(first_halfword(opcode, 0, 0) | static_cast<std::uint16_t>(disp26 >> 16), disp26);
    }
    case Format::V: {
      // Accepts signed and unsigned spellings alike: -1 and 0xFFFF give the same halfword.
      const std::int64_t imm16 = scanner.expression_in(labels, -32768, 65535, "immediate");
      scanner.expect(',');
      const unsigned reg1 = scanner.register_operand();
      scanner.expect(',');
      return two(first_halfword(opcode, scanner.register_operand(), reg1), imm16);
    }
    case Format::VI: {
      // Loads name the memory operand first and the others the register first, but the fields are
      // the same: the base register in the low field, the data register in reg2.
      if (is_load(opcode)) {
        const auto [disp, reg1] = memory_operand(scanner, labels);
        scanner.expect(',');
        return two(first_halfword(opcode, scanner.register_operand(), reg1), disp);
      }
      const unsigned reg2 = scanner.register_operand();
      scanner.expect(',');
      const auto [disp, reg1] = memory_operand(scanner, labels);
      return two(first_halfword(opcode, reg2, reg1), disp);
    }
    case Format::III:
    case Format::VII:
      break;  // branches and the extended group have mnemonics of their own
  }
  throw SourceError("internal error: no encoding for this opcode");
}

}  // namespace

// Needs no operands, because the register and immediate forms of a mnemonic are both one halfword
// long. An unknown mnemonic gives nullopt, and the caller reports it.
std::optional<std::uint32_t> instruction_size(std::string_view text) {
  const Mnemonic* entry = find_mnemonic(text);
  if (entry == nullptr) return std::nullopt;
  switch (entry->kind) {
    case Mnemonic::Kind::Branch:
    case Mnemonic::Kind::BitString:
      return 2;
    case Mnemonic::Kind::SubOperation:
      return 4;
    case Mnemonic::Kind::Operation:
      break;
  }
  return is_long_format(format_of(entry->opcode)) ? 4 : 2;
}

Encoded encode_instruction(std::string_view text, std::string_view operands, std::uint32_t address,
                           const LabelTable* labels) {
  const Mnemonic* entry = find_mnemonic(text);
  if (entry == nullptr) throw SourceError(fmt::format("unknown mnemonic \"{}\"", text));
  Scanner scanner(operands);
  Encoded encoded;
  switch (entry->kind) {
    case Mnemonic::Kind::Branch: {
      // A bare "nop" is the never-taken branch with a zero displacement.
      const std::uint32_t disp9 = entry->condition == Condition::Nop && scanner.at_end()
                                      ? 0
                                      : displacement(scanner, address, labels, 9);
      // The condition sits above the 9-bit displacement: condition number 5 with a distance of -2
      // gives 0x8000 | 0xA00 | 0x1FE = 0x8BFE.
      encoded = one(static_cast<std::uint16_t>(
          0x8000 | static_cast<unsigned>(entry->condition) << 9 | disp9));
      break;
    }
    case Mnemonic::Kind::BitString:
      // These take no operands in the text; the operation number fills the low field.
      encoded = one(first_halfword(Opcode::BitString, 0, bit_string_op_bits(entry->bit_string_op)));
      break;
    case Mnemonic::Kind::SubOperation: {
      const unsigned reg1 = scanner.register_operand();
      scanner.expect(',');
      const unsigned reg2 = scanner.register_operand();
      // The operation is chosen by the top six bits of the second halfword; the ten below stay
      // zero.
      encoded = two(first_halfword(Opcode::Extended, reg2, reg1), sub_op_bits(entry->sub_op) << 10);
      break;
    }
    case Mnemonic::Kind::Operation:
      encoded = encode_operation(*entry, scanner, address, labels);
      break;
  }
  // Refuses text left over after the operands, whatever the kind of instruction.
  scanner.expect_end();
  return encoded;
}

// Drops the bits above the 26-bit field without a check, so the caller must pass a distance that
// fits.
Encoded encode_jump(Opcode opcode, std::int32_t displacement) {
  const auto disp26 = static_cast<std::uint32_t>(displacement) & 0x3FFFFFF;
  return two(first_halfword(opcode, 0, 0) | static_cast<std::uint16_t>(disp26 >> 16), disp26);
}

// Splits at the first space or tab: "mov 5, r1" gives "mov" and " 5, r1". Both parts are views
// into the argument, and a blank statement gives two empty ones, which the assembler takes as
// nothing to do.
std::pair<std::string_view, std::string_view> split_mnemonic(std::string_view statement) {
  statement = trim(statement);
  std::size_t end = 0;
  while (end < statement.size() && statement[end] != ' ' && statement[end] != '\t') ++end;
  return {statement.substr(0, end), statement.substr(end)};
}

}  // namespace korvane::assembler
