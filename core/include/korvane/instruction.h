#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvane {

// The V810 instruction vocabulary, decoded once for both the interpreter and the
// disassembler. Decoding functions throw FatalError with the console's decoding messages.

enum class Format : std::uint8_t { I, II, III, IV, V, VI, VII };

enum class Opcode : std::uint8_t {
  MovReg, AddReg, Sub, CmpReg, ShlReg, ShrReg, Jmp, SarReg,
  Mul, Div, Mulu, Divu, Or, And, Xor, Not,
  MovImm, AddImm, Setf, CmpImm, ShlImm, ShrImm, Cli, SarImm,
  Reti, Halt, Ldsr, Stsr, Sei, BitString,
  Movea, Addi, Jr, Jal, Ori, Andi, Xori, Movhi,
  LdB, LdH, LdW, StB, StH, StW,
  InB, InH, InW, OutB, OutH, Extended, OutW,
};

enum class Condition : std::uint8_t {
  V, C, Z, NH, N, R, LT, LE, NV, NC, NZ, H, P, Nop, GE, GT,
};

enum class SubOp : std::uint8_t {
  CmpfS, CvtWs, CvtSw, AddfS, SubfS, MulfS, DivfS, Xb, Xh, Rev, TrncSw, Mpyhw,
};

enum class BitStringOp : std::uint8_t {
  Orbsu, Andbsu, Xorbsu, Movbsu, Ornbsu, Andnbsu, Xornbsu, Notbsu,
};

// A system register number as "ldsr"/"stsr" name it; numbers without a name are Unknown
// and keep their number.
struct SystemRegister {
  enum class Kind : std::uint8_t { Eipc, Eipsw, Fepc, Fepsw, Ecr, Psw, Chcw, Unknown };
  Kind kind;
  std::uint8_t number;
};

constexpr bool is_conditional_branch(std::uint16_t h1) { return (h1 & 0xE000) == 0x8000; }
constexpr Condition branch_condition(std::uint16_t h1) {
  return static_cast<Condition>((h1 >> 9) & 0xF);
}

// The opcode of a first halfword that is not a conditional branch.
Opcode decode_opcode(std::uint16_t h1);
SubOp decode_sub_op(std::uint16_t h2);
BitStringOp decode_bit_string_op(std::uint8_t imm5);
SystemRegister decode_system_register(std::uint8_t imm5);

Format format_of(Opcode opcode);
constexpr bool is_long_format(Format format) { return format >= Format::IV; }

std::string_view mnemonic(Opcode opcode);  // "mov", "add", ...; the two group members have none
std::string_view mnemonic(Condition condition);
std::string_view mnemonic(SubOp sub_op);
std::string_view mnemonic(BitStringOp op);
std::string name(SystemRegister reg);  // "eipc", ..., "chcw", "??? (7)"

// Appends the disassembly of the instruction at `address` to `out`: the bytes of the first
// halfword, of the second (or four spaces), four spaces, then the instruction text and a
// newline. Returns the address of the next instruction. A decoding error throws FatalError
// at the point the text has reached by then (after the first halfword's bytes for an
// unknown opcode, after the four spaces for an unknown sub-operation).
std::uint32_t disassemble(std::uint32_t address,
                          const std::function<std::uint16_t(std::uint32_t)>& read_halfword,
                          std::string& out);

}  // namespace korvane
