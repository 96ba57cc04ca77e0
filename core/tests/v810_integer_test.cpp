/*
 * Runs the V810's basic instructions one at a time and checks registers, flags, cycles, the PC and
 * bus accesses. Tables drive the arithmetic, the loads and stores and the branch conditions;
 * separate tests cover r0, jumps, division by zero, watchpoints, system registers and undefined
 * codes. Most tests share the fixture's CPU and bus, so loops put back the PC, registers, memory
 * or watchpoints that the previous pass changed. Registers are often filled with a marker first,
 * so that a missing or unwanted write is visible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "korvane/fatal_error.h"
#include "v810_test_support.h"

namespace korvane::v810_test {
namespace {

constexpr std::uint32_t kAllFlags = kZ | kS | kOV | kCY;

// One instruction with reg1 = r1, reg2 = r2, started with Z, S, OV and CY all set so that
// both the flags it computes and the ones it must leave alone are visible.
struct AluCase {
  const char* name;
  Code code;
  std::uint32_t r1;
  std::uint32_t r2;
  std::uint32_t expected_r2;
  // Compared under kAllFlags, so other PSW bits do not count here. A row that expects kAllFlags,
  // such as the moves, says that the instruction leaves all four alone.
  std::uint32_t expected_flags;
  std::uint32_t cycles = 1;
  // Left empty, r30 must keep the marker the test puts there. Multiplication and division fill it:
  // -7 / 2 gives -3 in r2 and the remainder -1, 0xFFFFFFFF, in r30.
  std::optional<std::uint32_t> expected_r30 = std::nullopt;
};

class AluTest : public V810Fixture, public testing::WithParamInterface<AluCase> {};

TEST_P(AluTest, ComputesResultFlagsAndCycles) {
  const AluCase& c = GetParam();
  cpu.set_psw(kAllFlags);
  cpu.set_reg(1, c.r1);
  cpu.set_reg(2, c.r2);
  cpu.set_reg(30, 0x0BAD0BAD);

  const StepResult result = run(c.code);

  EXPECT_EQ(cpu.reg(2), c.expected_r2);
  EXPECT_EQ(cpu.reg(1), c.r1);
  EXPECT_EQ(cpu.psw() & kAllFlags, c.expected_flags);
  EXPECT_EQ(cpu.reg(30), c.expected_r30.value_or(0x0BAD0BAD));
  EXPECT_EQ(result.cycles, c.cycles);
  EXPECT_FALSE(result.watchpoint_hit);
  // Code holds halfwords, so its size times 2 is the instruction's length in bytes.
  EXPECT_EQ(cpu.pc(), kCode + 2 * c.code.size());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arithmetic, AluTest, testing::Values(
    AluCase{"AddSignedOverflow", rr(kAddReg, 1, 2), 1, 0x7FFFFFFF, 0x80000000, kS | kOV},
    AluCase{"AddCarryToZero", rr(kAddReg, 1, 2), 1, 0xFFFFFFFF, 0, kZ | kCY},
    AluCase{"AddImmMinus16", imm5(kAddImm, 0x10, 2), 0, 16, 0, kZ | kCY},
    AluCase{"AddiSignExtends", imm16(kAddi, 0xFFFF, 1, 2), 5, 0, 4, kCY},
    AluCase{"SubBorrow", rr(kSub, 1, 2), 1, 0, 0xFFFFFFFF, kS | kCY},
    AluCase{"SubSignedOverflow", rr(kSub, 1, 2), 1, 0x80000000, 0x7FFFFFFF, kOV},
    AluCase{"CmpStoresNothing", rr(kCmpReg, 1, 2), 1, 0x80000000, 0x80000000, kOV},
    AluCase{"CmpImmEqual", imm5(kCmpImm, 0x1F, 2), 0, 0xFFFFFFFF, 0xFFFFFFFF, kZ},
    AluCase{"MovReg", rr(kMovReg, 1, 2), 42, 7, 42, kAllFlags},
    AluCase{"MovImmSignExtends", imm5(kMovImm, 0x10, 2), 0, 7, 0xFFFFFFF0, kAllFlags},
    AluCase{"MoveaSubtracts", imm16(kMovea, 0x8000, 1, 2), 0x10000, 0, 0x8000, kAllFlags},
    AluCase{"MovhiAddsHighHalf", imm16(kMovhi, 0xFFFF, 1, 2), 0x2345, 0, 0xFFFF2345, kAllFlags}),
    [](const auto& info) { return std::string(info.param.name); });

// Logical results clear OV and keep CY.
INSTANTIATE_TEST_SUITE_P(Logical, AluTest, testing::Values(
    AluCase{"Or", rr(kOr, 1, 2), 0x80000000, 1, 0x80000001, kS | kCY},
    AluCase{"And", rr(kAnd, 1, 2), 0xF0, 0x0F, 0, kZ | kCY},
    AluCase{"Xor", rr(kXor, 1, 2), 0xFF, 0x0F, 0xF0, kCY},
    AluCase{"Not", rr(kNot, 1, 2), 0, 5, 0xFFFFFFFF, kS | kCY},
    AluCase{"AndiClearsSign", imm16(kAndi, 0xFFFF, 1, 2), 0x80000000, 0, 0, kZ | kCY},
    AluCase{"OriKeepsSign", imm16(kOri, 0, 1, 2), 0x80000000, 0, 0x80000000, kS | kCY},
    AluCase{"XoriZeroExtends", imm16(kXori, 0xFFFF, 1, 2), 0xFFFF, 0, 0, kZ | kCY}),
    [](const auto& info) { return std::string(info.param.name); });

// Shifts clear OV and put the last bit shifted out in CY; a shift by zero clears CY. Only the low
// five bits of a register amount count, so 33 shifts by 1: 0x80000001 shifted left gives 2 and CY
// takes the old bit 31. In SarBy31 the last bit out is bit 30, which is 0, so CY ends clear.
INSTANTIATE_TEST_SUITE_P(Shifts, AluTest, testing::Values(
    AluCase{"ShlByZero", rr(kShlReg, 1, 2), 0, 0x80000001, 0x80000001, kS},
    AluCase{"ShlBy31", imm5(kShlImm, 31, 2), 0, 3, 0x80000000, kS | kCY},
    AluCase{"ShlRegisterAmount33", rr(kShlReg, 1, 2), 33, 0x80000001, 2, kCY},
    AluCase{"ShrOneByOne", imm5(kShrImm, 1, 2), 0, 1, 0, kZ | kCY},
    AluCase{"ShrRegisterAmount33", rr(kShrReg, 1, 2), 33, 0x80000002, 0x40000001, 0},
    AluCase{"ShrByZero", imm5(kShrImm, 0, 2), 0, 0, 0, kZ},
    AluCase{"SarBy31", imm5(kSarImm, 31, 2), 0, 0x80000000, 0xFFFFFFFF, kS},
    AluCase{"SarRegisterAmount33", rr(kSarReg, 1, 2), 33, 0x80000001, 0xC0000000, kS | kCY}),
    [](const auto& info) { return std::string(info.param.name); });

// Multiplication and division write r30 (high word, remainder) before reg2.
INSTANTIATE_TEST_SUITE_P(MulDiv, AluTest, testing::Values(
    AluCase{"MulHighWord", rr(kMul, 1, 2), 0x10000, 0x10000, 0, kZ | kOV | kCY, 13, 1},
    AluCase{"MulNegative", rr(kMul, 1, 2), 3, 0xFFFFFFFE, 0xFFFFFFFA, kS | kCY, 13, 0xFFFFFFFF},
    AluCase{"MulLowSignNotExtended", rr(kMul, 1, 2), 0x8000, 0x10000, 0x80000000, kS | kOV | kCY, 13, 0},
    AluCase{"MuluHighWord", rr(kMulu, 1, 2), 2, 0xFFFFFFFF, 0xFFFFFFFE, kS | kOV | kCY, 13, 1},
    AluCase{"DivOverflow", rr(kDiv, 1, 2), 0xFFFFFFFF, 0x80000000, 0x80000000, kS | kOV | kCY, 38, 0},
    AluCase{"DivTowardZero", rr(kDiv, 1, 2), 2, static_cast<std::uint32_t>(-7), static_cast<std::uint32_t>(-3), kS | kCY, 38, 0xFFFFFFFF},
    AluCase{"DivuUnsigned", rr(kDivu, 1, 2), 2, 0xFFFFFFFF, 0x7FFFFFFF, kCY, 36, 1},
    AluCase{"DivuZeroQuotient", rr(kDivu, 1, 2), 9, 7, 0, kZ | kCY, 36, 7}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

using IntegerTest = V810Fixture;

// The product is 0x100000000. Its high word, 1, goes to r30 first and the low word, 0, then
// replaces it; the opposite order would leave 1.
TEST_F(IntegerTest, MulIntoR30KeepsTheLowWord) {
  cpu.set_reg(1, 0x10000);
  cpu.set_reg(30, 0x10000);
  run(rr(kMul, 1, 30));
  EXPECT_EQ(cpu.reg(30), 0u);
}

TEST_F(IntegerTest, WritesToR0AreDiscarded) {
  cpu.set_reg(1, 0x80000000);
  run(rr(kAddReg, 1, 0));
  EXPECT_EQ(cpu.reg(0), 0u);
  EXPECT_EQ(cpu.psw() & kAllFlags, kS);  // the flags are still computed
}

// Each opcode gets its own CPU and bus, so nothing of the first exception, such as the saved PC
// and PSW, can make the second pass.
TEST(DivisionByZero, EntersTheExceptionAndWritesNothing) {
  for (const auto& [op, cycles] : {std::pair{kDiv, 38u}, std::pair{kDivu, 36u}}) {
    V810 cpu;
    RecordingBus bus;
    cpu.set_psw(0x00030000 | kCY | kZ);  // I = 3
    cpu.set_pc(0x07000010);
    cpu.set_reg(1, 0);
    cpu.set_reg(2, 7);
    cpu.set_reg(30, 0x1234);
    bus.load(0x07000010, rr(op, 1, 2));

    const StepResult result = cpu.step_on(bus);

    // The division's full cycle count is charged even though no quotient is produced.
    EXPECT_EQ(result.cycles, cycles);
    EXPECT_FALSE(result.watchpoint_hit);
    EXPECT_EQ(cpu.pc(), 0xFFFFFF80u);
    // The saved PC is the address of the division itself, not of the instruction after it, and the
    // saved PSW is the one from before the exception set its bits.
    EXPECT_EQ(cpu.eipc(), 0x07000010u);
    EXPECT_EQ(cpu.eipsw(), 0x00030000u | kCY | kZ);
    EXPECT_EQ(cpu.ecr(), 0xFF80u);
    EXPECT_EQ(cpu.reg(2), 7u);
    EXPECT_EQ(cpu.reg(30), 0x1234u);
    // Flags and I unchanged; EP and ID set.
    EXPECT_EQ(cpu.psw(), 0x00030000u | kCY | kZ | 1u << 12 | 1u << 14);
  }
}

// One condition code with a PSW and whether the condition holds under it. Bit 3 of the code
// inverts the test: 2 holds when Z is set and 10 when it is clear, and likewise 5 always holds and
// 13 never does. Codes 6 and 7 test S differing from OV, so S and OV both set does not satisfy 6.
struct ConditionCase {
  unsigned cond;
  std::uint32_t flags;
  bool holds;
};

// clang-format off
const ConditionCase kConditions[] = {
    {0, kOV, true}, {0, kAllFlags & ~kOV, false},
    {1, kCY, true}, {1, kAllFlags & ~kCY, false},
    {2, kZ, true}, {2, kAllFlags & ~kZ, false},
    {3, kCY, true}, {3, kZ, true}, {3, kS | kOV, false},
    {4, kS, true}, {4, kAllFlags & ~kS, false},
    {5, 0, true}, {5, kAllFlags, true},
    {6, kS, true}, {6, kOV, true}, {6, kS | kOV, false}, {6, kZ | kCY, false},
    {7, kZ | kS | kOV, true}, {7, kS, true}, {7, kCY, false},
    {8, kAllFlags & ~kOV, true}, {8, kOV, false},
    {9, kAllFlags & ~kCY, true}, {9, kCY, false},
    {10, kAllFlags & ~kZ, true}, {10, kZ, false},
    {11, kS | kOV, true}, {11, kCY, false}, {11, kZ, false},
    {12, kAllFlags & ~kS, true}, {12, kS, false},
    {13, 0, false}, {13, kAllFlags, false},
    {14, kS | kOV, true}, {14, 0, true}, {14, kS, false},
    {15, kS | kOV, true}, {15, kS | kOV | kZ, false}, {15, kOV, false},
};
// clang-format on

TEST_F(IntegerTest, ConditionalBranchesAndSetfTestTheSameConditions) {
  for (const ConditionCase& c : kConditions) {
    SCOPED_TRACE(testing::Message() << "cond " << c.cond << " flags " << c.flags);
    cpu.set_psw(c.flags);
    cpu.set_pc(kCode);
    // Watches the branch's own address and its target to show that neither the fetch nor the jump
    // counts as a watched access.
    cpu.watchpoints() = {kCode, kCode + 0x10};
    const StepResult branch_result = run(branch(c.cond, 0x10));
    EXPECT_EQ(branch_result.cycles, c.holds ? 3u : 1u);
    EXPECT_EQ(cpu.pc(), c.holds ? kCode + 0x10 : kCode + 2);
    EXPECT_FALSE(branch_result.watchpoint_hit);
    EXPECT_EQ(bus.log.size(), 1u);  // only the fetch

    // setf ignores bit 4 of its immediate.
    cpu.set_pc(kCode);
    // The marker is neither 0 nor 1, so setf must write the register even when the condition
    // fails.
    cpu.set_reg(3, 0xFFFF);
    EXPECT_EQ(run(imm5(kSetf, c.cond | 0x10, 3)).cycles, 1u);
    EXPECT_EQ(cpu.reg(3), c.holds ? 1u : 0u);
    EXPECT_EQ(cpu.psw(), c.flags);
  }
}

TEST_F(IntegerTest, BranchDisplacementIsSignedWithBitZeroCleared) {
  // Condition 5 always holds, so the flags do not matter. The displacement has nine bits, which
  // makes 0x1FE mean -2; in 0x011 bit 0 is dropped, leaving 0x10.
  run(branch(5, 0x1FE));
  EXPECT_EQ(cpu.pc(), kCode - 2);
  cpu.set_pc(kCode);
  run(branch(5, 0x011));
  EXPECT_EQ(cpu.pc(), kCode + 0x10);
}

TEST_F(IntegerTest, Jumps) {
  cpu.set_pc(kCode + 0x100);
  // The displacement has 26 bits and counts from the jump itself: 0x3FFFFFE is -2, so the PC goes
  // from kCode + 0x100 to kCode + 0xFE.
  EXPECT_EQ(run(jump(kJr, 0x3FFFFFE)).cycles, 3u);
  EXPECT_EQ(cpu.pc(), kCode + 0xFE);

  cpu.set_pc(kCode + 0x100);
  // Bit 0 of 0x201 is dropped, so the target is 0x200 further on. The return address in r31 is
  // that of the next instruction, 4 bytes after the jump.
  EXPECT_EQ(run(jump(kJal, 0x201)).cycles, 3u);
  EXPECT_EQ(cpu.pc(), kCode + 0x300);
  EXPECT_EQ(cpu.reg(31), kCode + 0x104);

  cpu.set_reg(7, 0x07001235);
  EXPECT_EQ(run(rr(kJmp, 7, 0)).cycles, 3u);
  EXPECT_EQ(cpu.pc(), 0x07001234u);
}

struct MemoryCase {
  const char* name;
  unsigned op;
  // The address before rounding. Halfword accesses clear bit 0 and word accesses bits 0 and 1, so
  // a word load from 0x05000003 reads 0x05000000.
  std::uint32_t effective_address;
  std::uint32_t watched;  // the address the access is made and tested at
  Access access;
  // For a store, r2 unchanged. The Ld rows sign-extend and the In rows zero-extend: the byte 0x81
  // becomes 0xFFFFFF81 or 0x81.
  std::uint32_t expected_r2;
};

class MemoryTest : public V810Fixture, public testing::WithParamInterface<MemoryCase> {};

// Memory holds 0x8180 at 0x05000000, 0x8382 at 0x05000002; r2 holds 0xA1B2C3D4.
TEST_P(MemoryTest, AccessesTheRoundedAddressAndWatchesIt) {
  const MemoryCase& c = GetParam();
  // Memory is little-endian, so the bytes from 0x05000000 up are 0x80, 0x81, 0x82 and 0x83.
  bus.poke_word(0x05000000, 0x83828180);
  // Reach the effective address with a negative displacement.
  cpu.set_reg(1, c.effective_address + 4);
  cpu.set_reg(2, 0xA1B2C3D4);
  cpu.watchpoints() = {c.watched};

  const StepResult result = run(imm16(c.op, 0xFFFC, 1, 2));

  EXPECT_EQ(result.cycles, 4u);
  EXPECT_TRUE(result.watchpoint_hit);
  // The whole log is compared, so an extra access or one of the wrong width fails. The two fetches
  // come first, then the access itself.
  EXPECT_EQ(bus.log, (std::vector<Access>{read_halfword(kCode, bus.peek_halfword(kCode)),
                                          read_halfword(kCode + 2, 0xFFFC), c.access}));
  EXPECT_EQ(cpu.reg(2), c.expected_r2);
  EXPECT_EQ(cpu.pc(), kCode + 4);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(LoadsAndStores, MemoryTest, testing::Values(
    MemoryCase{"LdB", kLdB, 0x05000001, 0x05000001, read_byte(0x05000001, 0x81), 0xFFFFFF81},
    MemoryCase{"InB", kInB, 0x05000001, 0x05000001, read_byte(0x05000001, 0x81), 0x81},
    MemoryCase{"LdH", kLdH, 0x05000001, 0x05000000, read_halfword(0x05000000, 0x8180), 0xFFFF8180},
    MemoryCase{"InH", kInH, 0x05000003, 0x05000002, read_halfword(0x05000002, 0x8382), 0x8382},
    MemoryCase{"LdW", kLdW, 0x05000003, 0x05000000, read_word(0x05000000, 0x83828180), 0x83828180},
    MemoryCase{"InW", kInW, 0x05000002, 0x05000000, read_word(0x05000000, 0x83828180), 0x83828180},
    MemoryCase{"StB", kStB, 0x05000003, 0x05000003, write_byte(0x05000003, 0xD4), 0xA1B2C3D4},
    MemoryCase{"OutB", kOutB, 0x05000001, 0x05000001, write_byte(0x05000001, 0xD4), 0xA1B2C3D4},
    MemoryCase{"StH", kStH, 0x05000003, 0x05000002, write_halfword(0x05000002, 0xC3D4), 0xA1B2C3D4},
    MemoryCase{"OutH", kOutH, 0x05000001, 0x05000000, write_halfword(0x05000000, 0xC3D4), 0xA1B2C3D4},
    MemoryCase{"StW", kStW, 0x05000003, 0x05000000, write_word(0x05000000, 0xA1B2C3D4), 0xA1B2C3D4},
    MemoryCase{"OutW", kOutW, 0x05000001, 0x05000000, write_word(0x05000000, 0xA1B2C3D4), 0xA1B2C3D4}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(IntegerTest, WatchpointsCompareTheExactAddress) {
  bus.poke_word(0x05000000, 0x12345678);
  cpu.set_reg(1, 0x05000001);
  // The load rounds 0x05000001 down to 0x05000000. The first watchpoint is the unrounded address
  // and the second differs only in a high bit, so neither matches.
  cpu.watchpoints() = {0x05000001, 0x25000000};  // neither is the halfword's address
  EXPECT_FALSE(run(imm16(kLdH, 0, 1, 2)).watchpoint_hit);
  EXPECT_EQ(cpu.reg(2), 0x5678u);
  EXPECT_FALSE(cpu.check_watchpoints(0x05000000));
  EXPECT_TRUE(cpu.check_watchpoints(0x25000000));
}

// A hit is reported along with the store, not instead of it: memory changes and the usual 4 cycles
// are charged.
TEST_F(IntegerTest, StoreToAWatchedAddressTakesEffect) {
  cpu.set_reg(1, 0x05000100);
  cpu.set_reg(2, 0xCAFEF00D);
  cpu.watchpoints().insert(0x05000100);
  const StepResult result = run(imm16(kStW, 0, 1, 2));
  EXPECT_EQ(result.cycles, 4u);
  EXPECT_TRUE(result.watchpoint_hit);
  EXPECT_EQ(bus.peek_word(0x05000100), 0xCAFEF00Du);
}

// Ranges take every access whose (rounded) address lies in them; kinds pick loads or stores;
// a hit records the access with the value before it, read without logging a bus access.
TEST_F(IntegerTest, WatchpointRangesAndKindsRecordTheAccess) {
  struct Case {
    const char* name;
    std::uint32_t op;
    // First address, last address and kind, with both ends included: the store at 0x05000002 hits
    // a range that ends there.
    WatchRange range;
    bool hit;
  };
  const Case cases[] = {
      {"store in a range", kStH, {0x05000000, 0x0500000F, WatchKind::Access}, true},
      {"store at the range's end", kStH, {0x05000000, 0x05000002, WatchKind::Write}, true},
      {"store past the range", kStH, {0x05000004, 0x0500000F, WatchKind::Access}, false},
      {"store to a read watchpoint", kStH, {0x05000002, 0x05000002, WatchKind::Read}, false},
      {"load from a read watchpoint", kLdH, {0x05000002, 0x05000003, WatchKind::Read}, true},
      {"load from a write watchpoint", kLdH, {0x05000002, 0x05000003, WatchKind::Write}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier store case may have changed this word, and old_value is checked against it.
    bus.poke_word(0x05000000, 0x83828180);
    cpu.set_reg(1, 0x05000002);
    cpu.set_reg(2, 0xA1B2C3D4);
    // add extends the set, so the previous case's range has to be removed first.
    cpu.watchpoints() = {};
    cpu.watchpoints().add(c.range);
    const StepResult result = run(imm16(c.op, 0, 1, 2));
    EXPECT_EQ(result.watchpoint_hit, c.hit);
    EXPECT_EQ(bus.log.size(), 3u);  // two fetches and the access itself
    if (c.hit) {
      const WatchAccess& access = cpu.watch_access();
      EXPECT_EQ(access.address, 0x05000002u);
      EXPECT_EQ(access.size, 2u);
      EXPECT_EQ(access.write, c.op == kStH);
      EXPECT_EQ(access.old_value, 0x8382u);
      // A load reports the value read, as the bare halfword 0x8382 and not its sign-extended form.
      // A store reports the low half of r2.
      EXPECT_EQ(access.new_value, c.op == kStH ? 0xC3D4u : 0x8382u);
    }
  }
}

// The result is dropped, but the bus access must still take place, since a read can matter to the
// device behind it.
TEST_F(IntegerTest, LoadIntoR0StillReads) {
  cpu.set_reg(1, 0x05000000);
  bus.poke_word(0x05000000, 0xFFFFFFFF);
  run(imm16(kLdW, 0, 1, 0));
  EXPECT_EQ(bus.log.back(), read_word(0x05000000, 0xFFFFFFFF));
  EXPECT_EQ(cpu.reg(0), 0u);
}

struct SystemRegisterCase {
  unsigned number;
  std::uint32_t written;
  std::uint32_t read_back;
};

// Bits that a register does not hold are lost on the write. EIPC and FEPC drop bit 0, the PSW and
// its saved copies keep 0x000FF3FF, ECR keeps its low halfword and CHCW only bit 1, so 0x203 reads
// back as 2. The second PSW row shows that a write replaces the old value instead of adding to it.
TEST_F(IntegerTest, LdsrStoresThroughMasksAndStsrReadsBack) {
  // clang-format off
  const SystemRegisterCase cases[] = {
      {kEipc, 0xDEADBEEF, 0xDEADBEEE}, {kEipsw, 0xFFFFFFFF, 0x000FF3FF},
      {kFepc, 0x12345679, 0x12345678}, {kFepsw, 0xFFFFFFFF, 0x000FF3FF},
      {kEcr, 0x12345678, 0x00005678}, {kPsw, 0xFFFFFFFF, 0x000FF3FF},
      {kPsw, 0x00040000, 0x00040000}, {kChcw, 0x00000203, 2}, {kChcw, 0xFFFFFFFD, 0},
  };
  // clang-format on
  for (const SystemRegisterCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "register " << c.number << " value " << c.written);
    cpu.set_reg(2, c.written);
    EXPECT_EQ(run(imm5(kLdsr, c.number, 2)).cycles, 1u);
    cpu.set_reg(3, 0xFFFF);
    EXPECT_EQ(run(imm5(kStsr, c.number, 3)).cycles, 1u);
    EXPECT_EQ(cpu.reg(3), c.read_back);
  }
}

TEST_F(IntegerTest, UnknownSystemRegistersIgnoreWritesAndReadZero) {
  // Starts the PSW with bits set and clear, so that a stray write of all ones would alter it.
  cpu.set_psw(0x0003F00F);
  for (unsigned number = 6; number < 32; ++number) {
    if (number == kChcw) continue;
    const std::uint32_t state[] = {cpu.eipc(), cpu.eipsw(), cpu.fepc(),        cpu.fepsw(),
                                   cpu.ecr(),  cpu.psw(),   cpu.cache_enable()};
    cpu.set_reg(2, 0xFFFFFFFF);
    run(imm5(kLdsr, number, 2));
    const std::uint32_t after[] = {cpu.eipc(), cpu.eipsw(), cpu.fepc(),        cpu.fepsw(),
                                   cpu.ecr(),  cpu.psw(),   cpu.cache_enable()};
    EXPECT_TRUE(std::equal(std::begin(state), std::end(state), std::begin(after))) << number;
    run(imm5(kStsr, number, 3));
    EXPECT_EQ(cpu.reg(3), 0u) << number;
  }
}

TEST_F(IntegerTest, DecodingErrorsAreFatal) {
  // An undefined opcode, an undefined extended sub-opcode and an undefined bit-string operation.
  // Each is found at a different level of decoding, and all must end in the same exception type.
  const Code codes[] = {{0x6000}, ext(0x01, 1, 2), imm5(kBitString, 0)};
  for (const Code& code : codes) {
    // Starts each code at the same place, whatever PC the previous throw left behind.
    cpu.set_pc(kCode);
    EXPECT_THROW(run(code), FatalError) << code[0];
  }
}

}  // namespace
}  // namespace korvane::v810_test
