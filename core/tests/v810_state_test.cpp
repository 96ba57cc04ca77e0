/*
 * Checks the CPU's power-on registers, the layout of its PSW, and how interrupts are accepted,
 * refused and returned from. Requests go straight to the CPU, so no device or timer takes part,
 * and instructions are run one at a time where a flow needs them. An accepted request saves PC and
 * PSW in EIPC and EIPSW, and reti brings them back. The flow tests therefore depend on the order
 * of their steps, each starting from the PC and PSW the last one left.
 */
#include <gtest/gtest.h>

#include "v810_test_support.h"

namespace korvane::v810_test {
namespace {

constexpr std::uint32_t kId = 1u << 12, kAe = 1u << 13, kEp = 1u << 14, kNp = 1u << 15;

TEST(V810PowerOn, HoldsTheResetState) {
  const V810 cpu;
  EXPECT_EQ(cpu.reg(0), 0u);
  for (unsigned r = 1; r < 32; ++r) {
    EXPECT_EQ(cpu.reg(r), 0xDEADBEEFu) << r;
  }
  EXPECT_EQ(cpu.pc(), 0xFFFFFFF0u);
  EXPECT_EQ(cpu.psw(), 0x00008000u);
  // Registers start at 0xDEADBEEF where nothing else is defined, cut to the bits each can hold: a
  // return address loses bit 0, and a saved PSW keeps only the bits in 0x000FF3FF, which gives
  // 0x000DB2EF.
  EXPECT_EQ(cpu.eipc(), 0xDEADBEEEu);
  EXPECT_EQ(cpu.fepc(), 0xDEADBEEEu);
  EXPECT_EQ(cpu.eipsw(), 0x000DB2EFu);
  EXPECT_EQ(cpu.fepsw(), 0x000DB2EFu);
  EXPECT_EQ(cpu.ecr(), 0xFFF0u);
  EXPECT_FALSE(cpu.halted());
  EXPECT_FALSE(cpu.cache_enable());
  EXPECT_EQ(cpu.cache_hits(), 0u);
  EXPECT_EQ(cpu.cache_misses(), 0u);
  EXPECT_TRUE(cpu.watchpoints().empty());
}

TEST(V810PowerOn, FirstStepFetchesTheResetVector) {
  V810 cpu;
  RecordingBus bus;
  bus.load(0xFFFFFFF0, imm5(kMovImm, 3, 4));
  cpu.step_on(bus);
  ASSERT_FALSE(bus.log.empty());
  // The front of the log is the first bus access, so this fails if anything is read before the
  // reset vector.
  EXPECT_EQ(bus.log.front(), read_halfword(0xFFFFFFF0, imm5(kMovImm, 3, 4)[0]));
  EXPECT_EQ(cpu.reg(4), 3u);
  EXPECT_EQ(cpu.pc(), 0xFFFFFFF2u);
}

TEST(V810Psw, EachFlagHasItsOwnBit) {
  struct FlagBit {
    bool Psw::*flag;
    unsigned bit;
  };
  const FlagBit flags[] = {{&Psw::z, 0},   {&Psw::s, 1},   {&Psw::ov, 2},  {&Psw::cy, 3},
                           {&Psw::fpr, 4}, {&Psw::fud, 5}, {&Psw::fov, 6}, {&Psw::fzd, 7},
                           {&Psw::fiv, 8}, {&Psw::fro, 9}, {&Psw::id, 12}, {&Psw::ae, 13},
                           {&Psw::ep, 14}, {&Psw::np, 15}};
  for (const FlagBit& f : flags) {
    Psw psw;
    psw.*f.flag = true;
    // Both directions are compared with a literal bit, since a round trip alone would pass if pack
    // and unpack swapped the same two flags.
    EXPECT_EQ(psw.pack(), 1u << f.bit) << f.bit;
    const Psw unpacked = Psw::unpack(1u << f.bit);
    EXPECT_TRUE(unpacked.*f.flag) << f.bit;
    EXPECT_EQ(unpacked.pack(), 1u << f.bit) << f.bit;
  }
  // Unused bits are dropped; I comes from bits 19-16.
  const Psw psw = Psw::unpack(0xFFFFFFFF);
  EXPECT_EQ(psw.i, 15u);
  // Bits 10, 11 and 20 to 31 are the ones lost.
  EXPECT_EQ(psw.pack(), 0x000FF3FFu);
}

struct InterruptCase {
  const char* name;
  std::uint32_t psw;
  std::uint16_t code;
  bool accepted;
};

class InterruptTest : public V810Fixture, public testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, AcceptsOrRefuses) {
  const InterruptCase& c = GetParam();
  cpu.set_psw(c.psw | kAe | kCY);
  cpu.set_pc(0x07000120);
  const std::uint32_t eipc = cpu.eipc(), eipsw = cpu.eipsw();
  const std::uint16_t ecr = cpu.ecr();

  cpu.request_interrupt(c.code);

  if (c.accepted) {
    EXPECT_EQ(cpu.pc(), 0xFFFF0000u | c.code);
    EXPECT_EQ(cpu.eipc(), 0x07000120u);
    EXPECT_EQ(cpu.eipsw(), c.psw | kAe | kCY);
    EXPECT_EQ(cpu.ecr(), c.code);
    const std::uint32_t level = (c.code >> 4) & 0xF;
    EXPECT_EQ(cpu.psw(), kCY | kEp | kId | (level + 1) << 16);
  } else {
    EXPECT_EQ(cpu.pc(), 0x07000120u);
    EXPECT_EQ(cpu.psw(), c.psw | kAe | kCY);
    EXPECT_EQ(cpu.eipc(), eipc);
    EXPECT_EQ(cpu.eipsw(), eipsw);
    EXPECT_EQ(cpu.ecr(), ecr);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rules, InterruptTest, testing::Values(
    InterruptCase{"NpRefuses", kNp, 0xFE40, false},
    InterruptCase{"EpRefuses", kEp, 0xFE40, false},
    InterruptCase{"IdRefuses", kId, 0xFE40, false},
    InterruptCase{"LevelZeroMaskAcceptsTimer", 0, 0xFE10, true},
    InterruptCase{"LevelEqualToIAccepted", 0x00040000, 0xFE40, true},
    InterruptCase{"LevelBelowIRefused", 0x00040000, 0xFE10, false},
    InterruptCase{"LevelAboveIAccepted", 0x00020000, 0xFE40, true},
    InterruptCase{"IAboveLevelRefused", 0x00050000, 0xFE40, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(V810Interrupts, RefusedAfterPowerOnUntilNpIsCleared) {
  V810 cpu;
  cpu.request_interrupt(0xFE40);
  EXPECT_EQ(cpu.pc(), 0xFFFFFFF0u);
  EXPECT_EQ(cpu.psw(), 0x00008000u);
  // Power-on sets NP, so a program has to clear it before any interrupt gets in.
  cpu.set_psw(0);
  cpu.request_interrupt(0xFE40);
  EXPECT_EQ(cpu.pc(), 0xFFFFFE40u);
}

using InterruptFlowTest = V810Fixture;

TEST_F(InterruptFlowTest, SecondInterruptWaitsForReti) {
  cpu.set_psw(kZ);
  cpu.request_interrupt(0xFE10);
  ASSERT_EQ(cpu.pc(), 0xFFFFFE10u);

  cpu.request_interrupt(0xFE40);
  EXPECT_EQ(cpu.pc(), 0xFFFFFE10u) << "EP and ID block a second interrupt";

  // cli clears ID but EP still blocks.
  EXPECT_EQ(run(imm5(kCli, 0)).cycles, 12u);
  EXPECT_EQ(cpu.psw() & kId, 0u);
  cpu.request_interrupt(0xFE40);
  // The PC has moved only past the cli, from 0xFFFFFE10 to 0xFFFFFE12.
  EXPECT_EQ(cpu.pc(), 0xFFFFFE12u);

  cpu.set_reg(5, 0);
  run(imm5(kStsr, kEcr, 5));
  EXPECT_EQ(cpu.reg(5), 0x0000FE10u);

  // reti always returns through EIPC/EIPSW, never FEPC.
  cpu.set_reg(5, 0x12345678);
  // FEPC gets a value unlike EIPC, so a return through the wrong register would show in the PC.
  run(imm5(kLdsr, kFepc, 5));
  EXPECT_EQ(run(imm5(kReti, 0)).cycles, 10u);
  EXPECT_EQ(cpu.pc(), kCode);
  EXPECT_EQ(cpu.psw(), kZ);

  cpu.request_interrupt(0xFE40);
  EXPECT_EQ(cpu.pc(), 0xFFFFFE40u);
}

TEST_F(InterruptFlowTest, RetiRestoresEveryPswFieldFromEipsw) {
  // Every bit the PSW can hold is set, so a field that reti failed to restore would read as zero.
  cpu.set_reg(5, 0x000FF3FF);
  run(imm5(kLdsr, kEipsw, 5));
  cpu.set_reg(5, 0x07000400);
  run(imm5(kLdsr, kEipc, 5));
  run(imm5(kReti, 0));
  EXPECT_EQ(cpu.pc(), 0x07000400u);
  EXPECT_EQ(cpu.psw(), 0x000FF3FFu);
}

TEST_F(InterruptFlowTest, SeiSetsId) {
  EXPECT_EQ(run(imm5(kSei, 0)).cycles, 12u);
  EXPECT_EQ(cpu.psw(), kId);
  cpu.request_interrupt(0xFE40);
  EXPECT_EQ(cpu.pc(), kCode + 2);
}

TEST_F(InterruptFlowTest, HaltWaitsForAnAcceptedInterrupt) {
  cpu.set_psw(kS | 0x00010000);
  cpu.set_pc(kCode + 0x20);
  EXPECT_EQ(run(imm5(kHalt, 0)).cycles, 1u);
  EXPECT_TRUE(cpu.halted());
  EXPECT_EQ(cpu.pc(), kCode + 0x20);

  // Drops the fetch of the halt itself, leaving the log to show only what the idle steps do.
  bus.log.clear();
  for (int i = 0; i < 3; ++i) {
    const StepResult idle = cpu.step_on(bus);
    EXPECT_EQ(idle.cycles, 1u);
    EXPECT_FALSE(idle.watchpoint_hit);
  }
  EXPECT_TRUE(bus.log.empty()) << "a halted CPU fetches nothing";

  cpu.request_interrupt(0xFE40);
  EXPECT_FALSE(cpu.halted());
  EXPECT_EQ(cpu.pc(), 0xFFFFFE40u);
  // While halted the PC stays on the halt, but the saved address is the instruction after it, so
  // reti resumes past the halt instead of waiting again.
  EXPECT_EQ(cpu.eipc(), kCode + 0x22);
  EXPECT_EQ(cpu.eipsw(), kS | 0x00010000u);
  EXPECT_EQ(cpu.ecr(), 0xFE40u);
  EXPECT_EQ(cpu.psw(), kS | kEp | kId | 0x00050000u);
}

TEST_F(InterruptFlowTest, HaltedWithIdSetStaysHalted) {
  cpu.set_psw(kId);
  run(imm5(kHalt, 0));
  cpu.request_interrupt(0xFE40);
  // A refused request does not wake the CPU, which goes on idling at one cycle a step.
  EXPECT_TRUE(cpu.halted());
  EXPECT_EQ(cpu.pc(), kCode);
  EXPECT_EQ(cpu.step_on(bus).cycles, 1u);
}

}  // namespace
}  // namespace korvane::v810_test
