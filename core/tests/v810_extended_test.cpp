/*
 * Runs single V810 instructions on the fixture's CPU and recording bus and checks what each leaves
 * behind. Extended-format instructions are table driven: each row becomes one run that compares
 * reg2, the whole PSW, the cycles and the PC. Bit-string tests place their operands in r26 to r30,
 * run the instruction, then look at memory, those registers or the bus log. An instruction moves
 * its registers and the PC on, so tests that loop set both again before each run.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <limits>
#include <string>

#include "v810_test_support.h"

namespace korvane::v810_test {
namespace {

constexpr std::uint32_t kFloatStatus = 0x3F0;  // FPR, FUD, FOV, FZD, FIV, FRO

// Registers hold raw words, so expected values are patterns: bits(1.0f) is 0x3F800000. Comparing
// patterns also tells -0 from +0 and lets a NaN match itself.
std::uint32_t bits(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// One instruction with reg1 = r1 and reg2 = r2. In a division r1 is the divisor, so
// DivByZeroIsInfinity is 1.0 / 0; a comparison leaves r2 as it was.
struct ExtendedCase {
  const char* name;
  unsigned sub;
  std::uint32_t r1;
  std::uint32_t r2;
  std::uint32_t expected_r2;
  // Z, S, OV and CY only; the test adds the status flags itself. CmpNegativeZero expects Z and S
  // together because -0 equals zero yet has its sign bit set.
  std::uint32_t expected_flags;
  std::uint32_t cycles;
};

class ExtendedTest : public V810Fixture, public testing::WithParamInterface<ExtendedCase> {};

// Every case starts with OV and CY set and all the floating-point status flags set; the
// status flags must come out unchanged.
TEST_P(ExtendedTest, ComputesResultFlagsAndCycles) {
  const ExtendedCase& c = GetParam();
  // Z and S start clear and OV and CY start set, so a row that must set the first two or clear the
  // others cannot pass on the starting value.
  cpu.set_psw(kFloatStatus | kOV | kCY);
  cpu.set_reg(1, c.r1);
  cpu.set_reg(2, c.r2);

  const StepResult result = run(ext(c.sub, 1, 2));

  EXPECT_EQ(cpu.reg(2), c.expected_r2);
  EXPECT_EQ(cpu.psw(), kFloatStatus | c.expected_flags);
  EXPECT_EQ(result.cycles, c.cycles);
  EXPECT_EQ(cpu.pc(), kCode + 4);
}

const std::uint32_t kNan = 0x7FC00000;
const std::uint32_t kOldFlags = kOV | kCY;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Float, ExtendedTest, testing::Values(
    ExtendedCase{"AddOnePlusTwo", kAddf, bits(1.0f), bits(2.0f), 0x40400000, 0, 28},
    ExtendedCase{"SubSelfIsPositiveZero", kSubf, bits(1.5f), bits(1.5f), 0, kZ, 28},
    ExtendedCase{"MulNegative", kMulf, bits(-2.0f), bits(1.5f), bits(-3.0f), kS | kCY, 30},
    ExtendedCase{"DivByZeroIsInfinity", kDivf, 0, bits(1.0f), 0x7F800000, 0, 44},
    ExtendedCase{"AddRoundsToEven", kAddf, bits(1.0f), bits(16777216.0f), bits(16777216.0f), 0, 28},
    ExtendedCase{"CmpNegativeZero", kCmpf, 0, 0x80000000, 0x80000000, kZ | kS | kCY, 10},
    ExtendedCase{"CmpWithNan", kCmpf, kNan, bits(1.0f), bits(1.0f), 0, 10},
    ExtendedCase{"CmpLess", kCmpf, bits(2.0f), bits(1.0f), bits(1.0f), kS | kCY, 10},
    ExtendedCase{"CvtWsMinusOne", kCvtWs, 0xFFFFFFFF, 0, 0xBF800000, kS | kCY, 16},
    ExtendedCase{"CvtWsRoundsToEven", kCvtWs, 16777217, 0, bits(16777216.0f), 0, 16},
    ExtendedCase{"CvtWsZero", kCvtWs, 0, 7, 0, kZ, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// Float-to-integer conversions keep CY.
INSTANTIATE_TEST_SUITE_P(ToInteger, ExtendedTest, testing::Values(
    ExtendedCase{"CvtSwHalfUp", kCvtSw, bits(2.5f), 0, 3, kCY, 14},
    ExtendedCase{"CvtSwHalfDown", kCvtSw, bits(-2.5f), 0, static_cast<std::uint32_t>(-3), kS | kCY, 14},
    ExtendedCase{"CvtSwNearest", kCvtSw, bits(2.4f), 0, 2, kCY, 14},
    ExtendedCase{"CvtSwZero", kCvtSw, bits(-0.4f), 5, 0, kZ | kCY, 14},
    ExtendedCase{"CvtSwOutOfRange", kCvtSw, bits(3.0e9f), 0, 0x80000000, kS | kCY, 14},
    ExtendedCase{"CvtSwNan", kCvtSw, kNan, 0, 0x80000000, kS | kCY, 14},
    ExtendedCase{"CvtSwMostNegative", kCvtSw, bits(-2147483648.0f), 0, 0x80000000, kS | kCY, 14},
    ExtendedCase{"CvtSwLargestInRange", kCvtSw, bits(2147483520.0f), 0, 2147483520, kCY, 14},
    ExtendedCase{"TrncSwTowardZero", kTrncSw, bits(-2.7f), 0, static_cast<std::uint32_t>(-2), kS | kCY, 14},
    ExtendedCase{"TrncSwPositive", kTrncSw, bits(2.9f), 0, 2, kCY, 14},
    ExtendedCase{"TrncSwInfinity", kTrncSw, 0xFF800000, 0, 0x80000000, kS | kCY, 14}),
    [](const auto& info) { return std::string(info.param.name); });

// The integer extensions change no flag.
INSTANTIATE_TEST_SUITE_P(Integer, ExtendedTest, testing::Values(
    ExtendedCase{"Xb", kXb, 0xFFFFFFFF, 0x12345678, 0x12347856, kOldFlags, 6},
    ExtendedCase{"Xh", kXh, 0xFFFFFFFF, 0x12345678, 0x56781234, kOldFlags, 1},
    ExtendedCase{"RevOne", kRev, 1, 0x12345678, 0x80000000, kOldFlags, 22},
    ExtendedCase{"RevPattern", kRev, 0x12345678, 0, 0x1E6A2C48, kOldFlags, 22},
    ExtendedCase{"MpyhwNegative", kMpyhw, 0x0001FFFF, 5, 0xFFFFFFFB, kOldFlags, 9},
    ExtendedCase{"MpyhwIgnoresHighBits", kMpyhw, 0xFFFE0003, 0x40000001, 0xC0000003, kOldFlags, 9}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

using ExtendedR0Test = V810Fixture;

// 0 + -1.0 is -1.0, which sets S and CY, and the addition's usual 28 cycles are charged although
// the sum is dropped.
TEST_F(ExtendedR0Test, FloatIntoR0SetsFlagsButWritesNothing) {
  cpu.set_reg(1, bits(-1.0f));
  const StepResult result = run(ext(kAddf, 1, 0));
  EXPECT_EQ(cpu.reg(0), 0u);
  EXPECT_EQ(cpu.psw(), kS | kCY);
  EXPECT_EQ(result.cycles, 28u);
}

// Bit strings: r30 source, r29 destination, r28 length, r27 / r26 bit offsets.
class BitStringTest : public V810Fixture {
 protected:
  static constexpr std::uint32_t kSource = 0x05000000;
  static constexpr std::uint32_t kDestination = 0x05000100;

  // Stores the values as given, neither aligned nor reduced, so that a test can hand the
  // instruction unrounded addresses and offsets above 31.
  void set_string(std::uint32_t source, std::uint32_t destination, std::uint32_t length,
                  std::uint32_t source_bit, std::uint32_t destination_bit) {
    cpu.set_reg(30, source);
    cpu.set_reg(29, destination);
    cpu.set_reg(28, length);
    cpu.set_reg(27, source_bit);
    cpu.set_reg(26, destination_bit);
  }
};

TEST_F(BitStringTest, MovbsuCopiesFortyBitsAcrossAWordBoundary) {
  bus.poke_word(kSource, 0x89ABCDEF);
  bus.poke_word(kSource + 4, 0xFFFFFF12);
  bus.poke_word(kDestination, 0x00000000);
  bus.poke_word(kDestination + 4, 0xFFFFFF00);
  // The low two address bits are ignored, so +3 and +2 both mean the word at +0. Forty bits are
  // one whole word and 8 bits of the next, hence addresses that end 4 higher and offsets that end
  // at 8.
  set_string(kSource + 3, kDestination + 2, 40, 0, 0);
  cpu.set_psw(kZ | kCY);
  // The copy accesses both of these words, yet no hit is expected: bit-string accesses do not
  // trigger watchpoints.
  cpu.watchpoints() = {kSource, kDestination};

  const StepResult result = run(imm5(kBitString, kMovbsu));

  EXPECT_EQ(result.cycles, 1u);
  EXPECT_FALSE(result.watchpoint_hit);
  EXPECT_EQ(bus.peek_word(kDestination), 0x89ABCDEFu);
  EXPECT_EQ(bus.peek_word(kDestination + 4), 0xFFFFFF12u);
  EXPECT_EQ(cpu.reg(30), kSource + 4);
  EXPECT_EQ(cpu.reg(29), kDestination + 4);
  EXPECT_EQ(cpu.reg(27), 8u);
  EXPECT_EQ(cpu.reg(26), 8u);
  EXPECT_EQ(cpu.reg(28), 0u);
  EXPECT_EQ(cpu.psw(), kZ | kCY);
  EXPECT_EQ(cpu.pc(), kCode + 2);
  // Per bit: the source word, the destination word, then the destination written back.
  EXPECT_EQ(bus.log.size(), 1u + 40u * 3u);
}

TEST_F(BitStringTest, EachBitReadsBothWordsThenWritesTheDestination) {
  bus.poke_word(kSource, 0x1);
  bus.poke_word(kDestination, 0x80000000);
  set_string(kSource, kDestination, 2, 31, 31);

  run(imm5(kBitString, kNotbsu));

  // The destination is read even for NOT, which does not need its old bit, and the first write
  // goes out although it changes nothing. Bit 31 ends its word, so the second bit is bit 0 of the
  // next.
  EXPECT_EQ(bus.log, (std::vector<Access>{
                         read_halfword(kCode, imm5(kBitString, kNotbsu)[0]),
                         read_word(kSource, 0x1), read_word(kDestination, 0x80000000),
                         write_word(kDestination, 0x80000000),  // NOT 0 = 1
                         read_word(kSource + 4, 0), read_word(kDestination + 4, 0),
                         write_word(kDestination + 4, 0x1),  // NOT 0 = 1
                     }));
  EXPECT_EQ(cpu.reg(27), 1u);
  EXPECT_EQ(cpu.reg(26), 1u);
}

TEST_F(BitStringTest, EachOperationCombinesSourceAndDestinationBits) {
  // Bit i of each string pairs a = bit 1 of i with b = bit 0 of i, so the low four
  // destination bits afterwards are the operation's truth table.
  struct OperationCase {
    unsigned op;
    std::uint32_t truth;  // bit i: the result for a = i >> 1, b = i & 1
  };
  const OperationCase cases[] = {
      {kOrbsu, 0b1110},  {kAndbsu, 0b1000},  {kXorbsu, 0b0110},  {kMovbsu, 0b1100},
      {kOrnbsu, 0b1011}, {kAndnbsu, 0b0010}, {kXornbsu, 0b1001}, {kNotbsu, 0b0011},
  };
  for (const OperationCase& c : cases) {
    // The low digits are a = 1100 and b = 1010, so XOR must leave 0110 and ORN, b | ~a, must leave
    // 1011. Bits 4 to 31 lie outside the string and must survive. The last operation overwrote the
    // destination, so it is poked again.
    bus.poke_word(kSource, 0xFFFFFF0C);
    bus.poke_word(kDestination, 0xFFFFFF0A);
    set_string(kSource, kDestination, 4, 0, 0);
    cpu.set_pc(kCode);
    run(imm5(kBitString, c.op));
    EXPECT_EQ(bus.peek_word(kDestination), 0xFFFFFF00 | c.truth) << c.op;
  }
}

TEST_F(BitStringTest, OverlappingRangesSeeBitsAlreadyWritten) {
  bus.poke_word(kSource, 0x1);
  // Copy bits 0-3 to bits 1-4 of the same word: each step reads the bit the last one wrote.
  set_string(kSource, kSource, 4, 0, 1);
  // The 1 in bit 0 spreads up through bits 1 to 4. Reading all four bits before writing any would
  // give 0x3 instead.
  run(imm5(kBitString, kMovbsu));
  EXPECT_EQ(bus.peek_word(kSource), 0x1Fu);
}

// A string longer than a step's slice takes several steps. Until the last, a step takes no
// cycles and leaves the PC and the registers alone; the accesses, the registers at the end
// and the cycle charged are those of the whole string done at once.
TEST_F(BitStringTest, ALongStringInSlicesEndsAsInOneStep) {
  struct Outcome {
    std::vector<Access> log;
    std::array<std::uint32_t, 5> regs;  // r26-r30
    std::uint32_t steps = 0;
    std::uint32_t cycles = 0;
  };
  const auto run_in_slices = [this](std::uint32_t slice) {
    bus = RecordingBus();
    bus.poke_word(kSource, 0x89ABCDEF);
    bus.poke_word(kSource + 4, 0x76543210);
    bus.poke_word(kSource + 8, 0xFFFFFF12);
    // After rounding, the source starts at bit 3 of the first word and the destination at bit 29
    // of the second, 58 bits further on. The last 19 of the 77 source bits are therefore ones this
    // instruction wrote.
    set_string(kSource + 1, kSource + 6, 77, 3, 29);  // overlapping: it reads its own output
    cpu.set_pc(kCode);
    cpu.set_bit_string_slice(slice);
    Outcome outcome;
    StepResult step = run(imm5(kBitString, kXornbsu));
    for (++outcome.steps; step.cycles == 0; ++outcome.steps) {
      EXPECT_TRUE(cpu.instruction_unfinished());
      EXPECT_EQ(cpu.pc(), kCode);
      EXPECT_EQ(cpu.reg(28), 77u) << "the registers change only at the end";
      step = cpu.step_on(bus);
    }
    EXPECT_FALSE(cpu.instruction_unfinished());
    EXPECT_EQ(cpu.pc(), kCode + 2);
    outcome.cycles = step.cycles;
    outcome.log = bus.log;
    for (unsigned r = 26; r <= 30; ++r) outcome.regs[r - 26] = cpu.reg(r);
    return outcome;
  };
  const Outcome whole = run_in_slices(0xFFFFFFFF);
  EXPECT_EQ(whole.steps, 1u);
  // A slice of 10 needs (77 + 9) / 10 = 8 steps. 76 leaves a single bit for a second step, while
  // 77 and 78 finish in one.
  for (const std::uint32_t slice : {1u, 10u, 76u, 77u, 78u}) {
    const Outcome sliced = run_in_slices(slice);
    EXPECT_EQ(sliced.steps, (77 + slice - 1) / slice) << slice;
    EXPECT_EQ(sliced.cycles, 1u) << slice;
    EXPECT_EQ(sliced.regs, whole.regs) << slice;
    // Equal logs also show that continuing does not fetch the instruction again.
    EXPECT_EQ(sliced.log, whole.log) << slice;
  }
}

TEST_F(BitStringTest, ZeroLengthOnlyNormalisesTheRegisters) {
  // Addresses lose their low two bits and offsets keep their low five: 0x25 becomes 5. The dropped
  // part of an offset is not carried into the address.
  set_string(kSource + 7, kDestination + 5, 0, 0x25, 0xFFFFFFFF);
  run(imm5(kBitString, kXorbsu));
  EXPECT_EQ(bus.log.size(), 1u) << "no memory access besides the fetch";
  EXPECT_EQ(cpu.reg(30), kSource + 4);
  EXPECT_EQ(cpu.reg(29), kDestination + 4);
  EXPECT_EQ(cpu.reg(28), 0u);
  EXPECT_EQ(cpu.reg(27), 5u);
  EXPECT_EQ(cpu.reg(26), 31u);
}

}  // namespace
}  // namespace korvane::v810_test
