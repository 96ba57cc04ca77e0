/*
 * Checks instruction decoding from raw halfwords up to printed text. The first tests compare the
 * opcode, branch, sub-operation and system register decoders with tables written out by hand,
 * including the codes they must reject with FatalError. Later ones run whole instructions through
 * disassemble, decode, describe and format_instruction, with small callables standing in for
 * memory. The expected tables are independent of the decoder, so a new or moved code has to be
 * entered here as well.
 */
#include "korvane/instruction.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvane/fatal_error.h"

namespace korvane {
namespace {

// The opcode map written out slot by slot (bits 000000 to 111111): the mnemonic and the
// format of each recognized slot, "-" where the slot is not recognized. Slots 100000-100111
// are conditional branches, which never reach the opcode table.
struct Slot {
  // An empty string is not the same as "-": slots 31 and 62 are recognized, but their printed name
  // comes from a sub-operation decoded separately.
  const char* mnemonic;
  Format format;
};
// The format is only a filler, because the slot test moves on before comparing it.
constexpr Slot kUnrecognized{"-", Format::I};
// Position is meaning here: the index is the top six bits of the first halfword. For example
// 0xA020 >> 10 = 40 selects "movea", so inserting or dropping an entry shifts all slots after it.
const Slot kOpcodeMap[64] = {
    {"mov", Format::I},    {"add", Format::I},    {"sub", Format::I},   {"cmp", Format::I},
    {"shl", Format::I},    {"shr", Format::I},    {"jmp", Format::I},   {"sar", Format::I},
    {"mul", Format::I},    {"div", Format::I},    {"mulu", Format::I},  {"divu", Format::I},
    {"or", Format::I},     {"and", Format::I},    {"xor", Format::I},   {"not", Format::I},
    {"mov", Format::II},   {"add", Format::II},   {"setf", Format::II}, {"cmp", Format::II},
    {"shl", Format::II},   {"shr", Format::II},   {"cli", Format::II},  {"sar", Format::II},
    kUnrecognized,         {"reti", Format::II},  {"halt", Format::II}, kUnrecognized,
    {"ldsr", Format::II},  {"stsr", Format::II},  {"sei", Format::II},  {"", Format::II},
    kUnrecognized,         kUnrecognized,         kUnrecognized,        kUnrecognized,
    kUnrecognized,         kUnrecognized,         kUnrecognized,        kUnrecognized,
    {"movea", Format::V},  {"addi", Format::V},   {"jr", Format::IV},   {"jal", Format::IV},
    {"ori", Format::V},    {"andi", Format::V},   {"xori", Format::V},  {"movhi", Format::V},
    {"ld.b", Format::VI},  {"ld.h", Format::VI},  kUnrecognized,        {"ld.w", Format::VI},
    {"st.b", Format::VI},  {"st.h", Format::VI},  kUnrecognized,        {"st.w", Format::VI},
    {"in.b", Format::VI},  {"in.h", Format::VI},  kUnrecognized,        {"in.w", Format::VI},
    {"out.b", Format::VI}, {"out.h", Format::VI}, {"", Format::VII},    {"out.w", Format::VI},
};

TEST(DecodeOpcode, EverySlotHasItsMnemonicAndFormat) {
  std::map<Opcode, unsigned> seen;
  for (unsigned bits = 0; bits < 64; ++bits) {
    // The low ten bits get a mixed pattern rather than zeros, so a decoder that let operand bits
    // influence the opcode would be noticed.
    const auto h1 = static_cast<std::uint16_t>(bits << 10 | 0x2AB);
    const Slot& expected = kOpcodeMap[bits];
    SCOPED_TRACE(fmt::format("opcode bits {:06b}", bits));
    if (std::string_view(expected.mnemonic) == "-") {
      EXPECT_THROW(decode_opcode(h1), FatalError);
      continue;
    }
    const Opcode opcode = decode_opcode(h1);
    EXPECT_EQ(mnemonic(opcode), expected.mnemonic);
    EXPECT_EQ(format_of(opcode), expected.format);
    EXPECT_EQ(opcode_bits(opcode), bits);
    // emplace reports false when the opcode is already a key, which catches two slots sharing a
    // member.
    EXPECT_TRUE(seen.emplace(opcode, bits).second) << "two slots decode to one member";
  }
  // With duplicates excluded above, an equal count means that the slots reach as many distinct
  // members as opcode_count declares.
  EXPECT_EQ(seen.size(), opcode_count);
  EXPECT_EQ(decode_opcode(0x7C00), Opcode::BitString);
  EXPECT_EQ(decode_opcode(0xF800), Opcode::Extended);
}

TEST(DecodeOpcode, BranchMarkerWinsWhateverBits12To10Hold) {
  // The marker is 100 in bits 15-13, and the step of 0x0200 walks the four condition bits 12-9,
  // giving 0x2000 / 0x0200 = 16 halfwords. Bits 12-10 overlap the six-bit opcode field, so the
  // branch test has to look at the top three bits alone.
  for (unsigned h1 = 0x8000; h1 < 0xA000; h1 += 0x0200) {
    EXPECT_TRUE(is_conditional_branch(static_cast<std::uint16_t>(h1)));
  }
  EXPECT_FALSE(is_conditional_branch(0xA000));
  EXPECT_FALSE(is_conditional_branch(0x7FFF));
  EXPECT_EQ(branch_condition(0x9A00), Condition::Nop);
  EXPECT_EQ(branch_condition(0x8BFF), Condition::R);
}

TEST(DecodeSubOperations, RecognizedCodesAndTheirTexts) {
  const std::map<unsigned, std::string> sub_ops = {
      {0, "cmpf.s"}, {2, "cvt.ws"}, {3, "cvt.sw"}, {4, "addf.s"}, {5, "subf.s"},   {6, "mulf.s"},
      {7, "divf.s"}, {8, "xb"},     {9, "xh"},     {10, "rev"},   {11, "trnc.sw"}, {12, "mpyhw"}};
  for (unsigned bits = 0; bits < 64; ++bits) {
    // The low ten bits of the second halfword never matter.
    const auto h2 = static_cast<std::uint16_t>(bits << 10 | 0x3FF);
    const auto it = sub_ops.find(bits);
    if (it == sub_ops.end()) {
      EXPECT_THROW(decode_sub_op(h2), FatalError) << bits;
    } else {
      EXPECT_EQ(mnemonic(decode_sub_op(h2)), it->second);
      EXPECT_EQ(sub_op_bits(decode_sub_op(h2)), bits);
    }
  }

  const char* bit_string_ops[] = {"orbsu",  "andbsu",  "xorbsu",  "movbsu",
                                  "ornbsu", "andnbsu", "xornbsu", "notbsu"};
  for (unsigned imm5 = 0; imm5 < 32; ++imm5) {
    const auto field = static_cast<std::uint8_t>(imm5);
    // Only 8 to 15 are valid, so the name table starts at 8: field 11 is entry 3, "movbsu". Values
    // on both sides of that range must throw.
    if (imm5 >= 8 && imm5 <= 15) {
      EXPECT_EQ(mnemonic(decode_bit_string_op(field)), bit_string_ops[imm5 - 8]);
    } else {
      EXPECT_THROW(decode_bit_string_op(field), FatalError) << imm5;
    }
  }
}

TEST(DecodeSystemRegister, NamedAndUnknownNumbers) {
  const std::map<unsigned, std::string> named = {
      {0, "eipc"}, {1, "eipsw"}, {2, "fepc"}, {3, "fepsw"}, {4, "ecr"}, {5, "psw"}, {24, "chcw"}};
  for (unsigned number = 0; number < 32; ++number) {
    const SystemRegister reg = decode_system_register(static_cast<std::uint8_t>(number));
    EXPECT_EQ(reg.number, number);
    const auto it = named.find(number);
    if (it == named.end()) {
      EXPECT_EQ(reg.kind, SystemRegister::Kind::Unknown);
      EXPECT_EQ(name(reg), fmt::format("??? ({})", number));
    } else {
      EXPECT_NE(reg.kind, SystemRegister::Kind::Unknown);
      EXPECT_EQ(name(reg), it->second);
    }
  }
}

TEST(DecodeErrors, MessagesCarryTheBitsInBinary) {
  // Runs a decoder and returns the text of its FatalError. A call that does not throw yields "no
  // error", so the comparison fails with a readable value; other exception types pass through to
  // the test framework.
  const auto message_of = [](auto&& decode) -> std::string {
    try {
      decode();
    } catch (const FatalError& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(message_of([] { decode_opcode(0x6000); }),
            "Unrecognized opcode bits: 011000 (halfword: 0b0110000000000000)");
  EXPECT_EQ(message_of([] { decode_opcode(0xEBC5); }),
            "Unrecognized opcode bits: 111010 (halfword: 0b1110101111000101)");
  // The message shows just the six selecting bits: 0x07FF >> 10 = 1 prints as 000001, with leading
  // zeros kept.
  EXPECT_EQ(message_of([] { decode_sub_op(0x07FF); }), "Unrecognized subop bits: 000001");
  EXPECT_EQ(message_of([] { decode_sub_op(0xFC00); }), "Unrecognized subop bits: 111111");
  EXPECT_EQ(message_of([] { decode_bit_string_op(0); }), "Unrecognized bit string op: 00000");
  EXPECT_EQ(message_of([] { decode_bit_string_op(0x13); }), "Unrecognized bit string op: 10011");
}

TEST(TextForms, HonourWidthAndAlignment) {
  EXPECT_EQ(fmt::format("{:<8}|", Opcode::Movea), "movea   |");
  EXPECT_EQ(fmt::format("{:>5}|", Opcode::LdW), " ld.w|");
  EXPECT_EQ(fmt::format("{:^7}|", Condition::Nop), "  nop  |");
  EXPECT_EQ(fmt::format("{:<9}|", SubOp::TrncSw), "trnc.sw  |");
  EXPECT_EQ(fmt::format("{:>8}|", BitStringOp::Andnbsu), " andnbsu|");
  EXPECT_EQ(fmt::format("{:<9}|", decode_system_register(7)), "??? (7)  |");
  EXPECT_EQ(fmt::format("{}", decode_system_register(24)), "chcw");
}

// A memory of halfwords from `base` upwards; anything else reads as 0xFFFF.
struct Memory {
  std::uint32_t base;
  std::vector<std::uint16_t> halfwords;

  std::uint16_t operator()(std::uint32_t address) const {
    // The subtraction is unsigned, so an address below base wraps to a huge index and fails the
    // bounds test too. With base 0x07000000, address 0x06FFFFFE gives 0x7FFFFFFF.
    const std::uint32_t index = (address - base) / 2;
    return index < halfwords.size() ? halfwords[index] : 0xFFFF;
  }
};

struct DisassemblyCase {
  std::uint32_t address;
  // Holds exactly the halfwords of one instruction, since the test derives the expected next
  // address from the count.
  std::vector<std::uint16_t> halfwords;
  std::string text;
};

TEST(Disassemble, ProducesBytesAndText) {
  // Bytes appear in memory order, low byte first, in a column of 12 characters. Branches print
  // their raw displacement but resolve the signed one: 0x95FE holds 0x1FE, which is -2, so from
  // 0x07000010 the target is 0x0700000e. Targets wrap at 32 bits, as 0xFFFFFFF0 + 16 = 0 shows.
  // Short immediates are signed for add and cmp but unsigned for shl and setf, so 0x1F prints as
  // -1 in one and 31 in the other.
  const DisassemblyCase cases[] = {
      {0x07000000, {0x0000}, "0000        mov r0, r0\n"},
      {0x07000000, {0x9A04}, "049a        nop 0x4 (0x07000004)\n"},
      {0x07000010, {0x95FE}, "fe95        bnz 0x1fe (0x0700000e)\n"},
      {0x07000000, {0x8BFF}, "ff8b        br 0x1ff (0x06ffffff)\n"},
      {0x00000000, {0x8A02}, "028a        br 0x2 (0x00000002)\n"},
      {0x07000020, {0xABFF, 0xFFFE}, "ffabfeff    jr 67108862 (0x0700001e)\n"},
      {0xFFFFFFF0, {0xA800, 0x0010}, "00a81000    jr 16 (0x00000000)\n"},
      {0x07000000, {0xAC01, 0x0100}, "01ac0001    jal 65792 (0x07010100)\n"},
      {0x07000000, {0xA020, 0xFFFF}, "20a0ffff    movea 0xffff, r0, r1\n"},
      {0x07000000, {0xA041, 0x0000}, "41a00000    movea 0x0, r1, r2\n"},
      {0x07000000, {0xBC20, 0x0500}, "20bc0005    movhi 0x500, r0, r1\n"},
      {0x07000000, {0xCC41, 0xFFFC}, "41ccfcff    ld.w -4[r1], r2\n"},
      {0x07000000, {0xDC41, 0x0004}, "41dc0400    st.w r2, 4[r1]\n"},
      {0x07000000, {0xF7FF, 0x8000}, "fff70080    out.h r31, -32768[r31]\n"},
      {0x07000000, {0xE0A3, 0x7FFF}, "a3e0ff7f    in.b 32767[r3], r5\n"},
      {0x07000000, {0x7027}, "2770        ldsr r1, ??? (7)\n"},
      {0x07000000, {0x7038}, "3870        ldsr r1, chcw\n"},
      {0x07000000, {0x7545}, "4575        stsr psw, r10\n"},
      {0x07000000, {0x187F}, "7f18        jmp [r31]\n"},
      {0x07000000, {0x0443}, "4304        add r3, r2\n"},
      {0x07000000, {0x447F}, "7f44        add -1, r3\n"},
      {0x07000000, {0x4C30}, "304c        cmp -16, r1\n"},
      {0x07000000, {0x501F}, "1f50        shl 31, r0\n"},
      {0x07000000, {0x4835}, "3548        setf 21, r1\n"},
      {0x07000000, {0x6BFF}, "ff6b        halt\n"},
      {0x07000000, {0x7C0B}, "0b7c        movbsu\n"},
      {0x07000000, {0xF862, 0x2FFF}, "62f8ff2f    trnc.sw r2, r3\n"},
      {0x07000000, {0xF862, 0x0000}, "62f80000    cmpf.s r2, r3\n"},
  };
  for (const DisassemblyCase& c : cases) {
    // The prefix proves that disassemble appends to the caller's string instead of replacing it.
    std::string out = "> ";
    const std::uint32_t next = disassemble(c.address, Memory{c.address, c.halfwords}, out);
    EXPECT_EQ(out, "> " + c.text);
    // The result is the address of the following instruction: 2 bytes further for one halfword, 4
    // for two.
    EXPECT_EQ(next, c.address + 2 * static_cast<std::uint32_t>(c.halfwords.size())) << c.text;
  }
}

TEST(Disassemble, DecodingErrorsLeaveWhatWasAppended) {
  struct ErrorCase {
    std::vector<std::uint16_t> halfwords;
    // Shows how far the output got before the throw. A bad opcode leaves the bare bytes of the
    // first halfword, while a bad sub-operation fails later, after the byte column was padded to
    // 12 characters.
    std::string appended;
    std::string message;
  };
  const ErrorCase cases[] = {
      {{0x6000}, "0060", "Unrecognized opcode bits: 011000 (halfword: 0b0110000000000000)"},
      {{0xF800, 0x0400}, "00f80004    ", "Unrecognized subop bits: 000001"},
      {{0x7C00}, "007c        ", "Unrecognized bit string op: 00000"},
  };
  for (const ErrorCase& c : cases) {
    std::string out;
    try {
      disassemble(0x07000000, Memory{0x07000000, c.halfwords}, out);
      // Without this a missing throw could go unnoticed, because the message is compared only in
      // the handler.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const FatalError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(out, c.appended);
  }
}

// The decoded value of one instruction per format (and a branch of each sign): the fields
// its format has, raw or sign-extended as the value promises, and nothing in the others.
TEST(Decode, GivesTheFieldsOfEachFormat) {
  // One-halfword instructions get 0xFFFF as h2, and their expected fields show none of it.
  // Immediates stay raw, so add -16 holds 0x10 and movea holds 0xFFFF, while displacements are
  // sign-extended to 32 bits: the nine bits 0x1FE become 0xFFFFFFFE. For Extended the immediate
  // carries the sub-operation bits, here 0x3000 >> 10 = 12.
  const struct {
    std::uint16_t h1, h2;
    Instruction expected;
  } cases[] = {
      {0x085F, 0xFFFF, {Operation::Sub, 31, 2, 0, 0}},             // sub r31, r2
      {0x4430, 0xFFFF, {Operation::AddImm, 0, 1, 0x10, 0}},        // add -16, r1
      {0x85FE, 0xFFFF, {Operation::Bz, 0, 0, 0, 0xFFFFFFFE}},      // bz back by 2
      {0x9A04, 0xFFFF, {Operation::BNop, 0, 0, 0, 4}},             // nop forward
      {0xABFF, 0xFFFE, {Operation::Jr, 0, 0, 0, 0xFFFFFFFE}},      // jr -2
      {0xA022, 0xFFFF, {Operation::Movea, 2, 1, 0xFFFF, 0}},       // movea 0xffff, r2, r1
      {0xCC22, 0xFFFC, {Operation::LdW, 2, 1, 0, 0xFFFFFFFC}},     // ld.w -4[r2], r1
      {0xF822, 0x3000, {Operation::Extended, 2, 1, 0b001100, 0}},  // mpyhw r2, r1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:04x} {:04x}", c.h1, c.h2));
    EXPECT_EQ(decode(c.h1, c.h2), c.expected);
  }
  EXPECT_THROW(decode(0x6000, 0), FatalError);
  // The interpreter's dispatch and the decoder agree on every first halfword.
  for (unsigned bits = 0; bits < 128; ++bits) {
    // Seven bits are needed because a branch is told apart by its marker and four condition bits,
    // down to bit 9. Other opcodes use six, so each is met twice, and both values of bit 9 must
    // give the same answer.
    const auto h1 = static_cast<std::uint16_t>(bits << 9);
    if (operation_bits(h1) == Operation::Unrecognized) {
      EXPECT_THROW(decode_opcode(h1), FatalError);
    } else if (is_conditional_branch(h1)) {
      EXPECT_EQ(condition_of(operation_bits(h1)), branch_condition(h1));
    } else {
      EXPECT_EQ(opcode_of(operation_bits(h1)), decode_opcode(h1));
    }
  }
}

// The structured text: the operands in the order shown, each with its kind.
TEST(Describe, GivesTheOperandsInTheirOrder) {
  using Kind = Operand::Kind;
  // The second halfword is passed to describe again besides being decoded. A store lists its
  // source register before the memory operand, so r1 comes first and -4[r2] second.
  const InstructionText store = describe(decode(0xDC22, 0xFFFC), 0x07000000, 0xFFFC);
  EXPECT_EQ(store.mnemonic, "st.w");
  // ASSERT stops the test here, so operands beyond the count are not inspected.
  ASSERT_EQ(store.operand_count, 2u);
  EXPECT_EQ(store.operands[0].kind, Kind::Register);
  EXPECT_EQ(store.operands[0].reg, 1);
  EXPECT_EQ(store.operands[1].kind, Kind::Memory);
  EXPECT_EQ(store.operands[1].value, -4);
  EXPECT_EQ(store.operands[1].reg, 2);
  const InstructionText branch = describe(decode(0x85FE, 0), 0x07000010, 0);
  EXPECT_EQ(branch.mnemonic, "bz");
  ASSERT_EQ(branch.operand_count, 1u);
  EXPECT_EQ(branch.operands[0].kind, Kind::BranchTarget);
  // The operand carries both forms: value keeps the unsigned nine-bit field for printing, and
  // target holds the resolved address.
  EXPECT_EQ(branch.operands[0].value, 0x1FE);
  EXPECT_EQ(branch.operands[0].target, 0x0700000Eu);
  std::string text;
  // Formats the instruction alone, without the byte column or the newline that disassemble adds.
  format_instruction(store, text);
  EXPECT_EQ(text, "st.w r1, -4[r2]");
}

TEST(Disassemble, UnknownOpcodeDoesNotReadASecondHalfword) {
  std::vector<std::uint32_t> reads;
  std::string out;
  EXPECT_THROW(disassemble(
                   0x07000000,
                   [&](std::uint32_t address) {
                     reads.push_back(address);
                     return std::uint16_t{0xC800};  // opcode 110010
                   },
                   out),
               FatalError);
  // The braces make a list with one element; parentheses would ask for a vector of 0x07000000
  // zeros.
  EXPECT_EQ(reads, std::vector<std::uint32_t>{0x07000000});
}

}  // namespace
}  // namespace korvane
