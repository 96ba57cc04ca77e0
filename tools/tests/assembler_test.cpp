/*
 * Checks the assembler through its public functions, first one instruction at a time and then as
 * whole cartridge images. Most tests walk a table of cases and attach the case to each failure, so
 * one bad entry does not hide the next. Expected encodings are written as halfwords, while images
 * are checked as bytes or by disassembling them again, which ties the two directions together.
 * Error tests compare the complete message, so changing the wording of an error means changing it
 * here too.
 */
#include "korvane/assembler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane/instruction.h"

namespace korvane {
namespace {

// The address matters where an operand is a target, because the encoding holds the distance from
// it; the other cases pass 0.
struct InstructionCase {
  const char* text;
  std::uint32_t address;
  std::vector<std::uint16_t> halfwords;
};

TEST(AssembleInstruction, OperandForms) {
  // Branch fields hold target minus address: 0x07000010 - 0x07000020 is -16, or 0x1F0 in 9 bits,
  // which added to 0x9400 gives 0x95F0. From 0xFFFFFFF0 to 0 the difference wraps to +16. In the
  // field form the number is stored as given and the address in parentheses has no effect, which
  // is why 0x12345678 is accepted there.
  const InstructionCase cases[] = {
      // Targets: an address, wrapping through zero, and the disassembler's field form.
      {"bnz 0x07000010", 0x07000020, {0x95F0}},
      {"br 0x07000020", 0x07000020, {0x8A00}},
      {"jal 0x00000000", 0xFFFFFFF0, {0xAC00, 0x0010}},
      {"jr 0x06000000", 0x07000000, {0xAB00, 0x0000}},
      {"bnz 0x1fe (0x12345678)", 0x07000000, {0x95FE}},
      {"jr 67108862 (0x0)", 0x07000000, {0xABFF, 0xFFFE}},
      {"nop", 0x07000000, {0x9A00}},
      // System registers by name, by number, and as the disassembler shows unnamed ones.
      {"ldsr r1, chcw", 0, {0x7038}},
      {"ldsr r1, 24", 0, {0x7038}},
      {"ldsr r1, ??? (7)", 0, {0x7027}},
      {"stsr psw, r10", 0, {0x7545}},
      // Immediates: signed and unsigned spellings of a 16-bit field, hi/lo, binary.
      {"movea -1, r0, r1", 0, {0xA020, 0xFFFF}},
      {"movea 0xffff, r0, r1", 0, {0xA020, 0xFFFF}},
      {"movhi hi(0x0700ffff), r0, r1", 0, {0xBC20, 0x0701}},
      {"movea lo(0x0700ffff), r1, r1", 0, {0xA021, 0xFFFF}},
      {"ori 0b1010, r2, r3", 0, {0xB062, 0x000A}},
      {"add -16, r2", 0, {0x4450}},
      {"shl 31, r2", 0, {0x505F}},
      // Register and immediate forms of one mnemonic.
      {"mov r1, r2", 0, {0x0041}},
      {"mov 1, r2", 0, {0x4041}},
      // Memory operands, with the displacement optional; spaces are free.
      {"ld.w [r1], r2", 0, {0xCC41, 0x0000}},
      {"st.h  r2 ,  -2 [ r1 ]", 0, {0xD441, 0xFFFE}},
      {"jmp [r31]  ; return", 0, {0x181F}},
      {"xb r0, r5", 0, {0xF8A0, 0x2000}},
  };
  for (const InstructionCase& c : cases) {
    // Comparing vectors also checks the length, so a short instruction with an extra halfword
    // fails.
    EXPECT_EQ(assemble_instruction(c.text, c.address), c.halfwords) << c.text;
  }
}

// The values sit around the point where the low half turns negative, and at both ends of the
// 32-bit range.
TEST(AssembleInstruction, HiAndLoRebuildTheValue) {
  for (const std::uint32_t value : {0x00000000u, 0x07008000u, 0x0500FFFFu, 0x12347FFFu, 0xFFFF8000u,
                                    0xFFFFFFFFu, 0x80000000u}) {
    const auto movhi = assemble_instruction(fmt::format("movhi hi({}), r0, r1", value), 0);
    const auto movea = assemble_instruction(fmt::format("movea lo({}), r1, r1", value), 0);
    // Does what the two instructions do at run time. For 0x07008000 the immediates are 0x0701 and
    // 0x8000, and 0x07010000 - 0x8000 gives the value back.
    const std::uint32_t loaded = (std::uint32_t{movhi[1]} << 16) + sign_extend(movea[1], 16);
    EXPECT_EQ(loaded, value) << fmt::format("0x{:08x}", value);
  }
}

TEST(AssembleInstruction, RejectsBadOperands) {
  // Several cases lie one step past a limit. From 0x07000000, a branch to 0x07000100 needs +256,
  // but a signed 9-bit even displacement ends at 254; likewise jr ends two bytes short of
  // 33554432.
  const std::pair<const char*, const char*> cases[] = {
      {"frob r1, r2", "unknown mnemonic \"frob\""},
      {"mov 16, r1", "immediate 16 is out of range (-16 to 15)"},
      {"shr -1, r1", "immediate -1 is out of range (0 to 31)"},
      {"movea 0x10000, r0, r1", "immediate 65536 is out of range (-32768 to 65535)"},
      {"ld.b 32768[r1], r2", "displacement 32768 is out of range (-32768 to 32767)"},
      {"add r1, r32", "expected a register (r0 to r31) before \"r32\""},
      {"add r1", "expected ',' at the end"},
      {"halt r1", "unexpected \"r1\""},
      {"br 0x07000100", "target 0x07000100 is out of reach (256 bytes away)"},
      {"br 0x200 (0x0)", "displacement field 512 does not fit in 9 bits"},
      {"jr 0x09000000", "target 0x09000000 is out of reach (33554432 bytes away)"},
      {"ldsr r1, pws", "unknown system register \"pws\""},
      {"bz somewhere", "unknown label \"somewhere\""},
  };
  for (const auto& [text, message] : cases) {
    try {
      assemble_instruction(text, 0x07000000);
      // Reached when nothing was thrown; it records a failure and lets the loop go on.
      ADD_FAILURE() << text << " assembled";
    } catch (const AssemblyError& error) {
      // The std::string makes this a comparison of characters rather than of pointers.
      EXPECT_EQ(error.what(), std::string(message)) << text;
      // A single instruction has no source line, so the line is 0 and the message has no "line N:"
      // prefix.
      EXPECT_EQ(error.line(), 0u);
    }
  }
}

// Reads an image through the ROM mirroring, as the console does.
std::string disassemble_image(const std::vector<std::uint8_t>& image, std::uint32_t address,
                              int count) {
  // The mask works because the image size is a power of two: with 64 KiB, 0xFFFFFE40 becomes
  // offset 0xFE40.
  const auto mask = static_cast<std::uint32_t>(image.size() - 1);
  const auto read = [&](std::uint32_t at) {
    // Halfwords are stored with the low byte first.
    return static_cast<std::uint16_t>(image[at & mask] | image[(at + 1) & mask] << 8);
  };
  std::string out;
  // disassemble returns the address of the following instruction, so instructions of two and four
  // bytes can be mixed.
  for (int i = 0; i < count; ++i) address = disassemble(address, read, out);
  return out;
}

TEST(AssembleCartridge, LabelsDataVectorsAndHeader) {
  // In a raw string the backslashes reach the assembler untouched, so \" and \n in .ascii are its
  // escapes and not those of C++.
  const char* source = R"(; a small program
    .org 0x07000000
start:
    movhi hi(data), r0, r1     # r1 <- data
    movea lo(data), r1, r1
loop: add -1, r3
    bnz loop
    jr forward
    .halfword 0xabcd
forward:
    jal start
    halt
data:
    .word data+4, 0x12345678
    .byte 1, -1, 0x7f
    .ascii "a;\"#\n"
handler:
    reti
    .vector 0xFFFFFE40, handler
)";
  const auto image = assemble_cartridge(
      source, {.size = 64 * 1024, .name = "KORVANE TEST", .maker_code = "KV", .game_code = "T1"});
  // The checks below index the image by fixed offsets, so a wrong size has to end the test here.
  ASSERT_EQ(image.size(), 64u * 1024);

  // The byte columns follow memory order, so 0xBC20 shows as 20bc. data is 0x07000018, whose low
  // half is below 0x8000, so hi is not rounded up. The jr at offset 0x0C skips the halfword at
  // 0x10 and lands on 0x12, hence 6.
  EXPECT_EQ(disassemble_image(image, 0x07000000, 5),
            "20bc0007    movhi 0x700, r0, r1\n"
            "21a01800    movea 0x18, r1, r1\n"
            "7f44        add -1, r3\n"
            "fe95        bnz 0x1fe (0x07000008)\n"
            "00a80600    jr 6 (0x07000012)\n");
  // From 0x12 back to 0 is -18, shown as the unsigned 26-bit field 67108864 - 18 = 67108846.
  EXPECT_EQ(disassemble_image(image, 0x07000012, 2),
            "ffafeeff    jal 67108846 (0x07000000)\n"
            "0068        halt\n");
  // Takes offsets into the image, not addresses.
  const auto bytes_at = [&](std::uint32_t offset, std::size_t length) {
    return std::vector<std::uint8_t>(image.begin() + offset, image.begin() + offset + length);
  };
  EXPECT_EQ(bytes_at(0x10, 2), (std::vector<std::uint8_t>{0xcd, 0xab}));
  // The first word is data+4 = 0x0700001C, low byte first. Two words, three bytes and five
  // characters make up the 16 bytes, so handler starts at 0x28.
  EXPECT_EQ(bytes_at(0x18, 16),
            (std::vector<std::uint8_t>{0x1c, 0x00, 0x00, 0x07, 0x78, 0x56, 0x34, 0x12, 0x01, 0xff,
                                       0x7f, 'a', ';', '"', '#', '\n'}));
  EXPECT_EQ(disassemble_image(image, 0x07000028, 1), "0064        reti\n");
  // The first byte after the last instruction shows that unused space is filled with 0xFF.
  EXPECT_EQ(image[0x2A], 0xFF);

  // The vectors jump to the copy of the ROM just below them.
  EXPECT_EQ(disassemble_image(image, 0xFFFFFE40, 1), "ffabe801    jr 67043816 (0xffff0028)\n");
  // This vector comes from the start label, as the source sets none. 0x07000000 is beyond the
  // reach of a 26-bit displacement from here, but 0xFFFF0000 mirrors the same offset at a distance
  // of -65520, and 67108864 - 65520 = 67043344.
  EXPECT_EQ(disassemble_image(image, 0xFFFFFFF0, 1), "ffab1000    jr 67043344 (0xffff0000)\n");

  const auto text_at = [&](std::uint32_t offset, std::size_t length) {
    const auto bytes = bytes_at(offset, length);
    return std::string(bytes.begin(), bytes.end());
  };
  // The header fields are found by their distance from the end of the image, and a short name is
  // padded with spaces to 20 characters.
  EXPECT_EQ(text_at(0x10000 - 544, 20), "KORVANE TEST        ");
  EXPECT_EQ(text_at(0x10000 - 519, 2), "KV");
  EXPECT_EQ(text_at(0x10000 - 517, 2), "T1");
}

TEST(AssembleCartridge, DefaultsAndSmallestSize) {
  // No start label: no reset vector. Empty texts are padded with spaces.
  auto image = assemble_cartridge("halt\n", {.size = 1024});
  ASSERT_EQ(image.size(), 1024u);
  EXPECT_EQ(image[0], 0x00);
  EXPECT_EQ(image[1], 0x68);
  // The same header distances in a 1 KiB image: 1024 - 544 = 480 for the name and 1024 - 519 = 505
  // for the two codes.
  EXPECT_EQ(std::string(image.begin() + 480, image.begin() + 500), std::string(20, ' '));
  EXPECT_EQ(std::string(image.begin() + 505, image.begin() + 509), "    ");
  // The place of the reset vector still holds the fill byte, so no jump was written.
  EXPECT_EQ(image[1024 - 16], 0xFF);

  // An explicit reset vector wins over the start label.
  image = assemble_cartridge("start: halt\nboot: reti\n.vector 0xFFFFFFF0, boot\n", {.size = 1024});
  // boot is at offset 2, and the last 1 KiB copy starts at 0xFFFFFC00, so the jump goes to
  // 0xFFFFFC02. The distance is -1006, shown as 67108864 - 1006 = 67107858.
  EXPECT_EQ(disassemble_image(image, 0xFFFFFFF0, 1), "ffab12fc    jr 67107858 (0xfffffc02)\n");
}

TEST(AssembleCartridge, ErrorsNameTheirLine) {
  struct ErrorCase {
    const char* source;
    std::uint32_t size;
    const char* message;
  };
  // Overlaps are found by ROM offset, not by address. The header of a 64 KiB image starts at 65536
  // - 544 = 0xFDE0, and the jump to start takes the four bytes from 0xFFF0, so 0xFFF2 falls inside
  // it. The ".org later" case shows that .org cannot use a label defined after it, although jumps
  // and .word can.
  const ErrorCase cases[] = {
      {"halt\n  frob r1\n", 65536, "line 2: unknown mnemonic \"frob\""},
      {"\n\nbr nowhere\n", 65536, "line 3: unknown label \"nowhere\""},
      {"a: halt\na: halt\n", 65536, "line 2: label \"a\" is defined twice"},
      {"r3: halt\n", 65536, "line 1: label \"r3\" is a register name"},
      {".org 0x07000001\nhalt\n", 65536, "line 2: instruction at odd address 0x07000001"},
      {".align 4\n", 65536, "line 1: unknown directive \".align\""},
      {".org later\nlater:\n", 65536, "line 1: unknown label \"later\""},
      {".byte 256\n", 65536, "line 1: .byte value 256 is out of range (-128 to 255)"},
      {".halfword\n", 65536, "line 1: expected at least one value"},
      {".ascii \"open\n", 65536, "line 1: unterminated string"},
      {".vector 0xFFFFFE40\n", 65536, "line 1: expected ',' at the end"},
      {"a: halt\n.vector 0x05000000, a\n", 65536,
       "line 2: vector address 0x05000000 is not in the ROM"},
      {".word 1\n.org 0x07000002\n.halfword 2\n", 65536,
       "line 3: bytes at ROM offset 0x2 overlap line 1"},
      // 0x07000400 is the second copy of a 1 KiB ROM, so it is offset 0 again.
      {"halt\n.org 0x07000400\nreti\n", 1024, "line 3: bytes at ROM offset 0x0 overlap line 1"},
      {".org 0x0700FDE0\n.byte 0\n", 65536,
       "line 2: bytes at ROM offset 0xfde0 overlap the ROM header"},
      {"start:\n.org 0xFFFFFFF2\n.halfword 0\n", 65536,
       "line 3: bytes at ROM offset 0xfff2 overlap the reset vector's jump to start"},
  };
  for (const ErrorCase& c : cases) {
    try {
      assemble_cartridge(c.source, {.size = c.size});
      ADD_FAILURE() << c.source << " assembled";
    } catch (const AssemblyError& error) {
      EXPECT_EQ(error.what(), std::string(c.message)) << c.source;
    }
  }
}

TEST(AssembleCartridge, RejectsBadOptions) {
  // 512 and 32 MiB are the powers of two just outside the limits, and 3072 lies within them
  // without being one. The long name has 21 characters, one too many.
  const std::pair<CartridgeOptions, const char*> cases[] = {
      {{.size = 512}, "cartridge size 512 is not a power of two from 1024 to 16777216"},
      {{.size = 3072}, "cartridge size 3072 is not a power of two from 1024 to 16777216"},
      {{.size = 32 * 1024 * 1024},
       "cartridge size 33554432 is not a power of two from 1024 to 16777216"},
      {{.size = 1024, .name = "Caf\xc3\xa9"}, "name \"Caf\xc3\xa9\" is not plain ASCII"},
      {{.size = 1024, .name = "twenty-one characters"},
       "name \"twenty-one characters\" is longer than 20 characters"},
      {{.size = 1024, .maker_code = "ABC"}, "maker code \"ABC\" is longer than 2 characters"},
      {{.size = 1024, .game_code = "ABCD"}, "game code \"ABCD\" is longer than 2 characters"},
  };
  for (const auto& [options, message] : cases) {
    try {
      // The source is valid, so an error can come from the options alone, and its message names no
      // line.
      assemble_cartridge("halt\n", options);
      ADD_FAILURE() << message;
    } catch (const AssemblyError& error) {
      EXPECT_EQ(error.what(), std::string(message));
    }
  }
  // The upper limit itself is accepted, and an empty source still gives an image of full size.
  EXPECT_EQ(assemble_cartridge("", {.size = 16 * 1024 * 1024}).size(), 16u * 1024 * 1024);
}

}  // namespace
}  // namespace korvane
