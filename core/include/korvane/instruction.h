#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvane {

// The V810 instruction vocabulary, decoded once for both the interpreter and the
// disassembler. Decoding functions throw FatalError with the console's decoding messages.

enum class Format : std::uint8_t { I, II, III, IV, V, VI, VII };

// The opcodes, listed once for both Opcode and Operation, in the order of their numbers.
// clang-format off
#define KORVANE_OPCODE_MEMBERS(X) \
  X(MovReg) \
  X(AddReg) \
  X(Sub) \
  X(CmpReg) \
  X(ShlReg) \
  X(ShrReg) \
  X(Jmp) \
  X(SarReg) \
  X(Mul) \
  X(Div) \
  X(Mulu) \
  X(Divu) \
  X(Or) \
  X(And) \
  X(Xor) \
  X(Not) \
  X(MovImm) \
  X(AddImm) \
  X(Setf) \
  X(CmpImm) \
  X(ShlImm) \
  X(ShrImm) \
  X(Cli) \
  X(SarImm) \
  X(Reti) \
  X(Halt) \
  X(Ldsr) \
  X(Stsr) \
  X(Sei) \
  X(BitString) \
  X(Movea) \
  X(Addi) \
  X(Jr) \
  X(Jal) \
  X(Ori) \
  X(Andi) \
  X(Xori) \
  X(Movhi) \
  X(LdB) \
  X(LdH) \
  X(LdW) \
  X(StB) \
  X(StH) \
  X(StW) \
  X(InB) \
  X(InH) \
  X(InW) \
  X(OutB) \
  X(OutH) \
  X(Extended) \
  X(OutW)
// clang-format on

enum class Opcode : std::uint8_t {
#define KORVANE_OPCODE_MEMBER(name) name,
  KORVANE_OPCODE_MEMBERS(KORVANE_OPCODE_MEMBER)
#undef KORVANE_OPCODE_MEMBER
};
inline constexpr std::size_t opcode_count = static_cast<std::size_t>(Opcode::OutW) + 1;

enum class Condition : std::uint8_t {
  V,
  C,
  Z,
  NH,
  N,
  R,
  LT,
  LE,
  NV,
  NC,
  NZ,
  H,
  P,
  Nop,
  GE,
  GT,
};
inline constexpr std::size_t condition_count = 16;

// What a first halfword decodes to: one member per Opcode (with the same number) and one per
// conditional branch, so that the interpreter and the loop analysis
// dispatch on a single value. A new member makes the compiler (-Wswitch-enum) list every
// switch that must follow.
enum class Operation : std::uint8_t {
#define KORVANE_OPCODE_MEMBER(name) name = static_cast<std::uint8_t>(Opcode::name),
  KORVANE_OPCODE_MEMBERS(KORVANE_OPCODE_MEMBER)
#undef KORVANE_OPCODE_MEMBER
  // The conditional branches, in the order of Condition.
  Bv,
  Bc,
  Bz,
  Bnh,
  Bn,
  Br,
  Blt,
  Ble,
  Bnv,
  Bnc,
  Bnz,
  Bh,
  Bp,
  BNop,
  Bge,
  Bgt,
  // An opcode slot that names no instruction; decode() throws for it.
  Unrecognized,
};
inline constexpr std::size_t operation_count =
    static_cast<std::size_t>(Operation::Unrecognized) + 1;

enum class SubOp : std::uint8_t {
  CmpfS,
  CvtWs,
  CvtSw,
  AddfS,
  SubfS,
  MulfS,
  DivfS,
  Xb,
  Xh,
  Rev,
  TrncSw,
  Mpyhw,
};
inline constexpr std::size_t sub_op_count = static_cast<std::size_t>(SubOp::Mpyhw) + 1;

// The cycles a format VII instruction takes.
constexpr std::uint32_t sub_op_cycles(SubOp op) {
  switch (op) {
    case SubOp::CmpfS:
      return 10;
    case SubOp::CvtWs:
      return 16;
    case SubOp::CvtSw:
    case SubOp::TrncSw:
      return 14;
    case SubOp::AddfS:
    case SubOp::SubfS:
      return 28;
    case SubOp::MulfS:
      return 30;
    case SubOp::DivfS:
      return 44;
    case SubOp::Xb:
      return 6;
    case SubOp::Xh:
      return 1;
    case SubOp::Rev:
      return 22;
    case SubOp::Mpyhw:
      return 9;
  }
  return 1;
}

enum class BitStringOp : std::uint8_t {
  Orbsu,
  Andbsu,
  Xorbsu,
  Movbsu,
  Ornbsu,
  Andnbsu,
  Xornbsu,
  Notbsu,
};
inline constexpr std::size_t bit_string_op_count =
    static_cast<std::size_t>(BitStringOp::Notbsu) + 1;

// A system register number as "ldsr"/"stsr" name it; numbers without a name are Unknown
// and keep their number. `number` is the register number for every kind.
struct SystemRegister {
  enum class Kind : std::uint8_t { Eipc, Eipsw, Fepc, Fepsw, Ecr, Psw, Chcw, Unknown };
  Kind kind;
  std::uint8_t number;

  friend constexpr bool operator==(const SystemRegister&, const SystemRegister&) = default;
};

constexpr bool is_conditional_branch(std::uint16_t h1) {
  return (h1 & 0xE000) == 0x8000;
}
constexpr Condition branch_condition(std::uint16_t h1) {
  return static_cast<Condition>((h1 >> 9) & 0xF);
}

// Instruction fields. Displacements and immediates are returned raw; sign_extend widens
// them where the instruction calls for it.
constexpr unsigned reg1_field(std::uint16_t h1) {
  return h1 & 0x1F;
}
constexpr unsigned reg2_field(std::uint16_t h1) {
  return (h1 >> 5) & 0x1F;
}
constexpr std::uint8_t imm5_field(std::uint16_t h1) {
  return h1 & 0x1F;
}
constexpr std::uint32_t disp9_field(std::uint16_t h1) {
  return h1 & 0x1FF;
}
constexpr std::uint32_t disp26_field(std::uint16_t h1, std::uint16_t h2) {
  return (static_cast<std::uint32_t>(h1 & 0x3FF) << 16) | h2;
}
// `value` read as a two's-complement number of `bits` bits, as a 32-bit word.
constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = std::uint32_t{1} << (bits - 1);
  const std::uint32_t field = value & ((sign << 1) - 1);
  return (field ^ sign) - sign;
}
// Where a taken conditional branch at `pc` goes, and where "jr" or "jal" goes: the
// displacement sign-extended, with bit 0 cleared.
constexpr std::uint32_t branch_target(std::uint32_t pc, std::uint16_t h1) {
  return pc + (sign_extend(disp9_field(h1), 9) & ~1u);
}
constexpr std::uint32_t jump_target(std::uint32_t pc, std::uint16_t h1, std::uint16_t h2) {
  return pc + (sign_extend(disp26_field(h1, h2), 26) & ~1u);
}

constexpr Operation operation_of(Opcode opcode) {
  return static_cast<Operation>(opcode);
}
constexpr Operation operation_of(Condition condition) {
  return static_cast<Operation>(static_cast<std::size_t>(Operation::Bv) +
                                static_cast<std::size_t>(condition));
}
constexpr bool is_branch(Operation operation) {
  return operation >= Operation::Bv && operation <= Operation::Bgt;
}
// The Opcode of an operation that is not a branch, the Condition of one that is.
constexpr Opcode opcode_of(Operation operation) {
  return static_cast<Opcode>(operation);
}
constexpr Condition condition_of(Operation operation) {
  return static_cast<Condition>(static_cast<std::size_t>(operation) -
                                static_cast<std::size_t>(Operation::Bv));
}

namespace detail {

// The decoding tables are written as sparse rows and expanded into dense lookup tables at
// compile time. A row naming a slot that is already taken, or a member listed twice or not
// at all, makes the expansion throw, which is a compile error in a constant expression.

struct OpcodeRow {
  std::uint8_t bits;
  Opcode opcode;
  Format format;
  std::string_view mnemonic;  // empty for the two groups, shown through their sub-operation
  // Whether the instruction may be part of an idle loop: it changes nothing but registers,
  // flags and memory (a division may enter an exception; the others change the PSW's
  // interrupt state, halt, or run a bit string).
  bool idle;
};

inline constexpr OpcodeRow opcode_rows[] = {
    {0b000000, Opcode::MovReg, Format::I, "mov", true},
    {0b000001, Opcode::AddReg, Format::I, "add", true},
    {0b000010, Opcode::Sub, Format::I, "sub", true},
    {0b000011, Opcode::CmpReg, Format::I, "cmp", true},
    {0b000100, Opcode::ShlReg, Format::I, "shl", true},
    {0b000101, Opcode::ShrReg, Format::I, "shr", true},
    {0b000110, Opcode::Jmp, Format::I, "jmp", true},
    {0b000111, Opcode::SarReg, Format::I, "sar", true},
    {0b001000, Opcode::Mul, Format::I, "mul", true},
    {0b001001, Opcode::Div, Format::I, "div", false},
    {0b001010, Opcode::Mulu, Format::I, "mulu", true},
    {0b001011, Opcode::Divu, Format::I, "divu", false},
    {0b001100, Opcode::Or, Format::I, "or", true},
    {0b001101, Opcode::And, Format::I, "and", true},
    {0b001110, Opcode::Xor, Format::I, "xor", true},
    {0b001111, Opcode::Not, Format::I, "not", true},
    {0b010000, Opcode::MovImm, Format::II, "mov", true},
    {0b010001, Opcode::AddImm, Format::II, "add", true},
    {0b010010, Opcode::Setf, Format::II, "setf", true},
    {0b010011, Opcode::CmpImm, Format::II, "cmp", true},
    {0b010100, Opcode::ShlImm, Format::II, "shl", true},
    {0b010101, Opcode::ShrImm, Format::II, "shr", true},
    {0b010110, Opcode::Cli, Format::II, "cli", false},
    {0b010111, Opcode::SarImm, Format::II, "sar", true},
    {0b011001, Opcode::Reti, Format::II, "reti", false},
    {0b011010, Opcode::Halt, Format::II, "halt", false},
    {0b011100, Opcode::Ldsr, Format::II, "ldsr", false},
    {0b011101, Opcode::Stsr, Format::II, "stsr", true},
    {0b011110, Opcode::Sei, Format::II, "sei", false},
    {0b011111, Opcode::BitString, Format::II, "", false},
    {0b101000, Opcode::Movea, Format::V, "movea", true},
    {0b101001, Opcode::Addi, Format::V, "addi", true},
    {0b101010, Opcode::Jr, Format::IV, "jr", true},
    {0b101011, Opcode::Jal, Format::IV, "jal", true},
    {0b101100, Opcode::Ori, Format::V, "ori", true},
    {0b101101, Opcode::Andi, Format::V, "andi", true},
    {0b101110, Opcode::Xori, Format::V, "xori", true},
    {0b101111, Opcode::Movhi, Format::V, "movhi", true},
    {0b110000, Opcode::LdB, Format::VI, "ld.b", true},
    {0b110001, Opcode::LdH, Format::VI, "ld.h", true},
    {0b110011, Opcode::LdW, Format::VI, "ld.w", true},
    {0b110100, Opcode::StB, Format::VI, "st.b", true},
    {0b110101, Opcode::StH, Format::VI, "st.h", true},
    {0b110111, Opcode::StW, Format::VI, "st.w", true},
    {0b111000, Opcode::InB, Format::VI, "in.b", true},
    {0b111001, Opcode::InH, Format::VI, "in.h", true},
    {0b111011, Opcode::InW, Format::VI, "in.w", true},
    {0b111100, Opcode::OutB, Format::VI, "out.b", true},
    {0b111101, Opcode::OutH, Format::VI, "out.h", true},
    {0b111110, Opcode::Extended, Format::VII, "", true},
    {0b111111, Opcode::OutW, Format::VI, "out.w", true},
};

template <typename Member>
struct NamedRow {
  std::uint8_t bits;
  Member member;
  std::string_view mnemonic;
};

inline constexpr NamedRow<SubOp> sub_op_rows[] = {
    {0b000000, SubOp::CmpfS, "cmpf.s"},   {0b000010, SubOp::CvtWs, "cvt.ws"},
    {0b000011, SubOp::CvtSw, "cvt.sw"},   {0b000100, SubOp::AddfS, "addf.s"},
    {0b000101, SubOp::SubfS, "subf.s"},   {0b000110, SubOp::MulfS, "mulf.s"},
    {0b000111, SubOp::DivfS, "divf.s"},   {0b001000, SubOp::Xb, "xb"},
    {0b001001, SubOp::Xh, "xh"},          {0b001010, SubOp::Rev, "rev"},
    {0b001011, SubOp::TrncSw, "trnc.sw"}, {0b001100, SubOp::Mpyhw, "mpyhw"},
};

inline constexpr NamedRow<BitStringOp> bit_string_op_rows[] = {
    {8, BitStringOp::Orbsu, "orbsu"},      {9, BitStringOp::Andbsu, "andbsu"},
    {10, BitStringOp::Xorbsu, "xorbsu"},   {11, BitStringOp::Movbsu, "movbsu"},
    {12, BitStringOp::Ornbsu, "ornbsu"},   {13, BitStringOp::Andnbsu, "andnbsu"},
    {14, BitStringOp::Xornbsu, "xornbsu"}, {15, BitStringOp::Notbsu, "notbsu"},
};

inline constexpr std::array<std::string_view, condition_count> condition_mnemonics = {
    "bv",  "bc",  "bz",  "bnh", "bn", "br",  "blt", "ble",
    "bnv", "bnc", "bnz", "bh",  "bp", "nop", "bge", "bgt",
};

// One slot of a dense decoding table.
template <typename Member>
struct Slot {
  Member member{};
  Format format{};
  bool recognized = false;
  bool idle = false;
};

// What is known about one enumeration member: its encoding and its text.
struct MemberInfo {
  std::uint8_t bits = 0;
  Format format{};
  std::string_view mnemonic;
  bool listed = false;
};

consteval std::array<Slot<Opcode>, 64> make_opcode_slots() {
  std::array<Slot<Opcode>, 64> slots{};
  for (const OpcodeRow& row : opcode_rows) {
    if (row.bits >= slots.size() || slots[row.bits].recognized) {
      throw "opcode slot out of range or filled twice";
    }
    slots[row.bits] = {row.opcode, row.format, true, row.idle};
  }
  return slots;
}

consteval std::array<MemberInfo, opcode_count> make_opcode_info() {
  std::array<MemberInfo, opcode_count> info{};
  for (const OpcodeRow& row : opcode_rows) {
    MemberInfo& entry = info[static_cast<std::size_t>(row.opcode)];
    if (entry.listed) throw "opcode listed twice";
    entry = {row.bits, row.format, row.mnemonic, true};
  }
  for (const MemberInfo& entry : info) {
    if (!entry.listed) throw "opcode without a row";
  }
  return info;
}

template <typename Member, std::size_t SlotCount, std::size_t RowCount>
consteval std::array<Slot<Member>, SlotCount> make_slots(const NamedRow<Member> (&rows)[RowCount]) {
  std::array<Slot<Member>, SlotCount> slots{};
  for (const NamedRow<Member>& row : rows) {
    if (row.bits >= SlotCount || slots[row.bits].recognized) {
      throw "slot out of range or filled twice";
    }
    slots[row.bits] = {row.member, Format{}, true};
  }
  return slots;
}

template <typename Member, std::size_t MemberCount, std::size_t RowCount>
consteval std::array<MemberInfo, MemberCount> make_info(const NamedRow<Member> (&rows)[RowCount]) {
  std::array<MemberInfo, MemberCount> info{};
  for (const NamedRow<Member>& row : rows) {
    MemberInfo& entry = info[static_cast<std::size_t>(row.member)];
    if (entry.listed) throw "member listed twice";
    entry = {row.bits, Format{}, row.mnemonic, true};
  }
  for (const MemberInfo& entry : info) {
    if (!entry.listed) throw "member without a row";
  }
  return info;
}

inline constexpr auto opcode_slots = make_opcode_slots();
inline constexpr auto opcode_info = make_opcode_info();
inline constexpr auto sub_op_slots = make_slots<SubOp, 64>(sub_op_rows);
inline constexpr auto sub_op_info = make_info<SubOp, sub_op_count>(sub_op_rows);
inline constexpr auto bit_string_op_slots = make_slots<BitStringOp, 32>(bit_string_op_rows);
inline constexpr auto bit_string_op_info =
    make_info<BitStringOp, bit_string_op_count>(bit_string_op_rows);

[[noreturn]] void throw_unrecognized_opcode(std::uint16_t h1);
[[noreturn]] void throw_unrecognized_sub_op(std::uint16_t h2);
[[noreturn]] void throw_unrecognized_bit_string_op(std::uint8_t imm5);

}  // namespace detail

// The opcode of a first halfword that is not a conditional branch (a branch halfword is
// reported as an unrecognized opcode).
inline Opcode decode_opcode(std::uint16_t h1) {
  const detail::Slot<Opcode>& slot = detail::opcode_slots[h1 >> 10];
  if (!slot.recognized) [[unlikely]] {
    detail::throw_unrecognized_opcode(h1);
  }
  return slot.member;
}

// The sub-operation of an extended-group instruction, from its second halfword.
inline SubOp decode_sub_op(std::uint16_t h2) {
  const detail::Slot<SubOp>& slot = detail::sub_op_slots[h2 >> 10];
  if (!slot.recognized) [[unlikely]] {
    detail::throw_unrecognized_sub_op(h2);
  }
  return slot.member;
}

// The bit-string operation named by the imm5 field (only its low five bits count).
inline BitStringOp decode_bit_string_op(std::uint8_t imm5) {
  const detail::Slot<BitStringOp>& slot = detail::bit_string_op_slots[imm5 & 0x1F];
  if (!slot.recognized) [[unlikely]] {
    detail::throw_unrecognized_bit_string_op(imm5);
  }
  return slot.member;
}

// Every number names a system register (only the low five bits count).
constexpr SystemRegister decode_system_register(std::uint8_t imm5) {
  using Kind = SystemRegister::Kind;
  const std::uint8_t number = imm5 & 0x1F;
  switch (number) {
    case 0:
      return {Kind::Eipc, number};
    case 1:
      return {Kind::Eipsw, number};
    case 2:
      return {Kind::Fepc, number};
    case 3:
      return {Kind::Fepsw, number};
    case 4:
      return {Kind::Ecr, number};
    case 5:
      return {Kind::Psw, number};
    case 24:
      return {Kind::Chcw, number};
    default:
      return {Kind::Unknown, number};
  }
}

namespace detail {

// The idle column by bits 15-9 of the first halfword, which tell the conditional branches
// from the opcodes.
consteval std::array<bool, 128> make_idle_slots() {
  std::array<bool, 128> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i] =
        is_conditional_branch(static_cast<std::uint16_t>(i << 9)) || opcode_slots[i >> 1].idle;
  }
  return slots;
}
inline constexpr auto idle_slots = make_idle_slots();

}  // namespace detail

namespace detail {

// The operation by bits 15-9 of the first halfword.
consteval std::array<Operation, 128> make_operation_slots() {
  std::array<Operation, 128> slots{};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto h1 = static_cast<std::uint16_t>(i << 9);
    if (is_conditional_branch(h1)) {
      slots[i] = operation_of(branch_condition(h1));
    } else if (opcode_slots[i >> 1].recognized) {
      slots[i] = operation_of(opcode_slots[i >> 1].member);
    } else {
      slots[i] = Operation::Unrecognized;
    }
  }
  return slots;
}
inline constexpr auto operation_slots = make_operation_slots();

}  // namespace detail

// The operation of a first halfword, without a check: Unrecognized for an opcode slot that
// names no instruction.
constexpr Operation operation_bits(std::uint16_t h1) {
  return detail::operation_slots[h1 >> 9];
}

// Whether the instruction that begins with `h1` may be part of an idle loop (see OpcodeRow);
// false for an encoding that is not recognized.
constexpr bool may_be_idle(std::uint16_t h1) {
  return detail::idle_slots[h1 >> 9];
}

constexpr Format format_of(Opcode opcode) {
  return detail::opcode_info[static_cast<std::size_t>(opcode)].format;
}
namespace detail {

consteval std::array<Format, operation_count> make_operation_formats() {
  std::array<Format, operation_count> formats{};
  for (std::size_t i = 0; i < opcode_count; ++i) formats[i] = opcode_info[i].format;
  for (std::size_t i = opcode_count; i < operation_count; ++i) formats[i] = Format::III;
  return formats;
}
inline constexpr auto operation_formats = make_operation_formats();

}  // namespace detail

constexpr Format format_of(Operation operation) {  // Unrecognized: Format::III, no meaning
  return detail::operation_formats[static_cast<std::size_t>(operation)];
}
constexpr bool is_long_format(Format format) {
  return format >= Format::IV;
}

// One instruction decoded into a value. The fields hold what its format has, raw where the
// instruction text shows them raw: reg1 (formats I, V, VI, VII) and reg2 (I, II, V, VI, VII);
// imm the imm5 field (II), the imm16 field (V) or the sub-opcode bits (VII); disp the
// displacement sign-extended from its width (disp9 for III, disp26 for IV, disp16 for VI).
// Fields the format lacks are 0.
struct Instruction {
  Operation operation{};
  std::uint8_t reg1 = 0;
  std::uint8_t reg2 = 0;
  std::uint32_t imm = 0;
  std::uint32_t disp = 0;

  constexpr Format format() const { return format_of(operation); }
  constexpr bool is_long() const { return is_long_format(format()); }
  // Where a taken branch or "jr"/"jal" at `pc` goes: the displacement with bit 0 cleared.
  constexpr std::uint32_t target(std::uint32_t pc) const { return pc + (disp & ~1u); }

  friend constexpr bool operator==(const Instruction&, const Instruction&) = default;
};

// Decodes the instruction whose first halfword is `h1`; `h2` is the halfword after it, which
// only the long formats look at. An unrecognized opcode throws FatalError with the decoding
// message; the sub-operations of the two groups are decoded by decode_sub_op and
// decode_bit_string_op.
constexpr Instruction decode(std::uint16_t h1, std::uint16_t h2) {
  const Operation operation = operation_bits(h1);
  if (operation == Operation::Unrecognized) [[unlikely]] {
    detail::throw_unrecognized_opcode(h1);
  }
  Instruction instruction{operation};
  const auto reg1 = static_cast<std::uint8_t>(reg1_field(h1));
  const auto reg2 = static_cast<std::uint8_t>(reg2_field(h1));
  switch (instruction.format()) {
    case Format::I:
      instruction.reg1 = reg1;
      instruction.reg2 = reg2;
      break;
    case Format::II:
      instruction.reg2 = reg2;
      instruction.imm = imm5_field(h1);
      break;
    case Format::III:
      instruction.disp = sign_extend(disp9_field(h1), 9);
      break;
    case Format::IV:
      instruction.disp = sign_extend(disp26_field(h1, h2), 26);
      break;
    case Format::V:
      instruction.reg1 = reg1;
      instruction.reg2 = reg2;
      instruction.imm = h2;
      break;
    case Format::VI:
      instruction.reg1 = reg1;
      instruction.reg2 = reg2;
      instruction.disp = sign_extend(h2, 16);
      break;
    case Format::VII:
      instruction.reg1 = reg1;
      instruction.reg2 = reg2;
      instruction.imm = h2 >> 10;
      break;
  }
  return instruction;
}

// The format VI instructions that read memory into reg2 ("ld.*" and "in.*"); the others
// write reg2 to memory.
constexpr bool is_load(Opcode opcode) {
  switch (opcode) {
    case Opcode::LdB:
    case Opcode::LdH:
    case Opcode::LdW:
    case Opcode::InB:
    case Opcode::InH:
    case Opcode::InW:
      return true;
    default:
      return false;
  }
}

// The encoding of each member: opcode bits 15-10 of the first halfword, sub-opcode bits
// 15-10 of the second halfword, bit-string operation in imm5.
constexpr std::uint8_t opcode_bits(Opcode opcode) {
  return detail::opcode_info[static_cast<std::size_t>(opcode)].bits;
}
constexpr std::uint8_t sub_op_bits(SubOp sub_op) {
  return detail::sub_op_info[static_cast<std::size_t>(sub_op)].bits;
}
constexpr std::uint8_t bit_string_op_bits(BitStringOp op) {
  return detail::bit_string_op_info[static_cast<std::size_t>(op)].bits;
}

// "mov", "add", ...; the two group members have none (an empty text).
constexpr std::string_view mnemonic(Opcode opcode) {
  return detail::opcode_info[static_cast<std::size_t>(opcode)].mnemonic;
}
constexpr std::string_view mnemonic(Condition condition) {
  return detail::condition_mnemonics[static_cast<std::size_t>(condition)];
}
constexpr std::string_view mnemonic(Operation operation) {
  return is_branch(operation) ? mnemonic(condition_of(operation)) : mnemonic(opcode_of(operation));
}
constexpr std::string_view mnemonic(SubOp sub_op) {
  return detail::sub_op_info[static_cast<std::size_t>(sub_op)].mnemonic;
}
constexpr std::string_view mnemonic(BitStringOp op) {
  return detail::bit_string_op_info[static_cast<std::size_t>(op)].mnemonic;
}
std::string name(SystemRegister reg);  // "eipc", ..., "chcw", "??? (7)"

// The text of one instruction as structured pieces: its mnemonic and its operands in the
// order the text shows them. format_instruction() writes them out.
struct Operand {
  enum class Kind : std::uint8_t {
    Register,        // "r7"
    Indirect,        // "[r7]", the register a jump goes through
    Signed,          // a signed decimal number
    Unsigned,        // an unsigned decimal number
    Hex,             // "0x" and lower-case hexadecimal digits
    Memory,          // a signed decimal displacement and a base register: "-4[r7]"
    SystemRegister,  // a system register's name
    BranchTarget,    // the raw disp9 field in hexadecimal and the target: "0x1fe (0x07000010)"
    JumpTarget,      // the raw disp26 field in decimal and the target: "4 (0x07000014)"
  };
  Kind kind = Kind::Register;
  std::int64_t value = 0;    // the number, the raw field, or the system register's number
  std::uint8_t reg = 0;      // Register, Indirect, Memory
  std::uint32_t target = 0;  // BranchTarget, JumpTarget
};

struct InstructionText {
  std::string_view mnemonic;
  std::array<Operand, 3> operands{};
  std::size_t operand_count = 0;
};

// The text of `instruction` at `address`. The two groups are shown by their sub-operation,
// decoded here from `h2` (extended) or the imm5 field (bit string): an unrecognized one
// throws FatalError with its decoding message.
InstructionText describe(const Instruction& instruction, std::uint32_t address, std::uint16_t h2);
// Appends "mnemonic operand, operand, ..." to `out`, without a newline.
void format_instruction(const InstructionText& text, std::string& out);

// Appends the disassembly of the instruction at `address` to `out`: the bytes of the first
// halfword, of the second (or four spaces), four spaces, then the instruction text and a
// newline. Returns the address of the next instruction. A decoding error throws FatalError
// at the point the text has reached by then (after the first halfword's bytes for an
// unknown opcode, after the four spaces for an unknown sub-operation).
std::uint32_t disassemble(std::uint32_t address,
                          const std::function<std::uint16_t(std::uint32_t)>& read_halfword,
                          std::string& out);

namespace detail {

// Formats a vocabulary member as its text, honouring width and alignment like a string.
template <typename T>
struct TextFormatter : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const T& value, FormatContext& ctx) const {
    if constexpr (std::is_same_v<T, SystemRegister>) {
      return fmt::formatter<std::string_view>::format(name(value), ctx);
    } else {
      return fmt::formatter<std::string_view>::format(mnemonic(value), ctx);
    }
  }
};

}  // namespace detail
}  // namespace korvane

template <>
struct fmt::formatter<korvane::Opcode> : korvane::detail::TextFormatter<korvane::Opcode> {};
template <>
struct fmt::formatter<korvane::Condition> : korvane::detail::TextFormatter<korvane::Condition> {};
template <>
struct fmt::formatter<korvane::SubOp> : korvane::detail::TextFormatter<korvane::SubOp> {};
template <>
struct fmt::formatter<korvane::BitStringOp> : korvane::detail::TextFormatter<korvane::BitStringOp> {
};
template <>
struct fmt::formatter<korvane::SystemRegister>
    : korvane::detail::TextFormatter<korvane::SystemRegister> {};
