/*
 * Drives a Vip through its registers and by exact cycle counts, and checks when frames, interrupts
 * and status bits change. The timing tests share a fixture that owns a fresh Vip and a sink
 * counting the frames; they usually stop one cycle before an expected change, check that nothing
 * has happened yet, then advance the last cycle. The register tests below them check which bits of
 * a write can be read back. Cycle positions add up from one advance to the next, so changing one
 * call shifts what follows it in that test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "korvane/vip.h"
#include "vip_test_support.h"

namespace korvane {
namespace {

using testing::LastFrameSink;

// DPCTRL value: DISP is 0x0002 and SYNCE 0x0200. The display scans only with both set.
constexpr std::uint16_t kDispAndSync = 0x0202;
// XPCTRL value; tests that need a compare block put SBCMP above it, from bit 8 on.
constexpr std::uint16_t kXpen = 0x0002;

class VipTimingTest : public ::testing::Test {
 protected:
  std::uint16_t reg(std::uint32_t offset) const { return vip->read_register(offset); }
  void write(std::uint32_t offset, std::uint16_t value) { vip->write_register(offset, value); }
  // True if an event enabled in INTENB happened during these cycles; an event that is merely still
  // pending does not count.
  bool advance(std::uint32_t cycles) { return vip->advance(cycles, sink); }
  // With several bits in the mask, one of them pending is enough.
  bool pending(std::uint16_t bit) const { return (reg(Vip::kIntpnd) & bit) != 0; }
  void clear_pending() { write(Vip::kIntclr, 0xFFFF); }

  std::unique_ptr<Vip> vip = testing::make_vip();
  LastFrameSink sink;
};

TEST_F(VipTimingTest, FirstFrameAfterOnePhaseThenOnePerFrame) {
  advance(Vip::kPhaseCycles - 1);
  EXPECT_EQ(sink.count, 0);
  advance(1);
  EXPECT_EQ(sink.count, 1);
  EXPECT_EQ(vip->phase(), 1u);
  advance(400'000 - 1);
  EXPECT_EQ(sink.count, 1);
  advance(1);
  EXPECT_EQ(sink.count, 2);
  // Frames come whatever the registers say; with the display off they are black.
  EXPECT_EQ(sink.last.left.size(), kEyeImageSize);
  EXPECT_EQ(sink.last.right.size(), kEyeImageSize);
  // Continues from cycle 450,000. Frames come at 50,000 + 400,000·n, so up to cycle 20,000,000 n
  // runs from 0 to 49: 50 frames, the last at 19,650,000.
  advance(20'000'000 - 450'000);
  EXPECT_EQ(sink.count, 50);
}

TEST_F(VipTimingTest, FramestartEvery400000Cycles) {
  write(Vip::kIntenb, Vip::kFramestart);
  EXPECT_FALSE(advance(400'000 - 1));
  EXPECT_FALSE(pending(Vip::kFramestart));
  EXPECT_TRUE(advance(1));
  EXPECT_TRUE(pending(Vip::kFramestart));
  EXPECT_EQ(vip->phase(), 0u);
  clear_pending();
  EXPECT_FALSE(advance(400'000 - 1));
  EXPECT_FALSE(pending(Vip::kFramestart));
  EXPECT_TRUE(advance(1));
}

TEST_F(VipTimingTest, FrmcycTwoMakesEveryThirdFrameAGameFrame) {
  write(Vip::kFrmcyc, 2);
  write(Vip::kXpctrl, kXpen);
  // The pairs swap at frames 3, 6 and 9 only.
  const std::uint32_t targets[9] = {0, 0, 1, 1, 1, 0, 0, 0, 1};
  for (int frame = 1; frame <= 9; ++frame) {
    advance(400'000);
    ASSERT_TRUE(pending(Vip::kFramestart));
    const bool game_frame = pending(Vip::kGamestart);
    EXPECT_EQ(game_frame, frame % 3 == 0) << "frame " << frame;
    // Drawing starts at a game frame only.
    EXPECT_EQ(vip->drawing(), game_frame) << "frame " << frame;
    EXPECT_EQ(vip->drawing_target(), targets[frame - 1]) << "frame " << frame;
    // Pending bits stay until cleared; without this, GAMESTART from frame 3 would make frame 4
    // look like a game frame.
    clear_pending();
  }
}

TEST_F(VipTimingTest, WithoutXpenXpendComesWithGamestartAndPairsStay) {
  write(Vip::kIntenb, Vip::kXpend);
  EXPECT_FALSE(advance(400'000 - 1));
  EXPECT_TRUE(advance(1));
  EXPECT_TRUE(pending(Vip::kGamestart));
  EXPECT_TRUE(pending(Vip::kXpend));
  EXPECT_FALSE(vip->drawing());
  EXPECT_EQ(vip->drawing_target(), 0u);
  EXPECT_EQ(reg(Vip::kXpstts) & 0x000E, 0);
}

TEST_F(VipTimingTest, BlocksFollowTheDrawingClock) {
  write(Vip::kXpctrl, kXpen);
  // The game frame start's cycle counts as the first drawing cycle, so block k is drawn
  // 3,571·(k + 1) cycles after the cycle before it.
  advance(400'000 - 1);
  for (std::uint32_t block = 0; block < 27; ++block) {
    advance(Vip::kBlockCycles - 1);
    // SBCMP is 0 here, so SBOUT rises after block 0, but its 1,120 cycles are over before this
    // next look at the whole register. The check after the block masks the count because SBOUT may
    // be up then.
    EXPECT_EQ(reg(Vip::kXpstts), 0x0002 | 0x0008 | (block << 8));  // XPEN, drawing pair 1
    advance(1);
    EXPECT_EQ((reg(Vip::kXpstts) >> 8) & 0x1F, block + 1);
  }
  advance(Vip::kBlockCycles - 1);
  EXPECT_FALSE(pending(Vip::kXpend));
  EXPECT_TRUE(vip->drawing());
  advance(1);  // block 27
  EXPECT_TRUE(pending(Vip::kXpend));
  EXPECT_FALSE(vip->drawing());
  EXPECT_EQ(reg(Vip::kXpstts), 0x0002 | (27 << 8));
  // Blocks 0-27 took 28 · 3,571 = 99,988 cycles from cycle 399,999 on, which ends at 499,987; the
  // remaining 300,013 lead exactly to the game frame at 800,000.
  advance(400'000 - 99'987);  // the next game frame draws into pair 0
  EXPECT_EQ(reg(Vip::kXpstts), 0x0002 | 0x0004);
}

TEST_F(VipTimingTest, SbcmpRaisesSbhitAfterItsBlockOnly) {
  struct Case {
    std::uint16_t sbcmp;
    bool hit;
  };
  for (const Case c :
       {Case{0, true}, Case{13, true}, Case{27, true}, Case{28, false}, Case{31, false}}) {
    SCOPED_TRACE(c.sbcmp);
    // A new Vip per case, so that neither pending bits nor the cycle position carry over.
    vip = testing::make_vip();
    write(Vip::kXpctrl, static_cast<std::uint16_t>(kXpen | (c.sbcmp << 8)));
    write(Vip::kIntenb, Vip::kSbhit | Vip::kXpend);
    EXPECT_EQ((reg(Vip::kXpstts) >> 8) & 0x1F, 0);  // SBCMP itself is not readable
    advance(400'000 - 1);
    // The cycle, counted from 399,999, at which the compared block is done: for SBCMP 13 it is 14
    // · 3,571 = 49,994. Values above 27 match no block, so the end of block 27 is used, where
    // XPEND comes without SBHIT.
    const std::uint32_t block_cycle =
        Vip::kBlockCycles * (std::min<std::uint32_t>(c.sbcmp, 27) + 1);
    EXPECT_FALSE(advance(block_cycle - 1));
    EXPECT_FALSE(pending(Vip::kSbhit));
    const bool raised = advance(1);
    EXPECT_EQ(pending(Vip::kSbhit), c.hit);
    EXPECT_EQ(raised, c.hit || c.sbcmp >= 27);
    EXPECT_EQ(pending(Vip::kXpend), c.sbcmp >= 27);  // in the same cycle as block 27's SBHIT
    // Goes on to the same point of the next drawing, so an SBCMP of 28 or 31 is seen to match
    // nothing there either; an SBHIT already raised simply stays pending.
    advance(400'000);
    EXPECT_EQ(pending(Vip::kSbhit), c.hit);
  }
}

TEST_F(VipTimingTest, SboutLastsFor1120DrawingCycles) {
  write(Vip::kXpctrl, kXpen | (2 << 8));
  advance(400'000 - 1 + 3 * Vip::kBlockCycles);
  EXPECT_NE(reg(Vip::kXpstts) & 0x8000, 0);
  // The cycle that raises SBOUT counts as its first: 1 + 1,118 is cycle 1,119, still set, and the
  // next one is the 1,120th, which clears it.
  advance(Vip::kSboutCycles - 2);
  EXPECT_NE(reg(Vip::kXpstts) & 0x8000, 0);
  advance(1);
  EXPECT_EQ(reg(Vip::kXpstts) & 0x8000, 0);
}

TEST_F(VipTimingTest, SboutSetByBlock27WaitsForTheNextDrawing) {
  write(Vip::kXpctrl, kXpen | (27 << 8));
  advance(400'000 - 1 + 28 * Vip::kBlockCycles);
  ASSERT_FALSE(vip->drawing());
  advance(300'000);
  EXPECT_NE(reg(Vip::kXpstts) & 0x8000, 0);  // its counter stands while nothing is drawn
  // Next game frame: the counter was at 1 and resumes with the frame-start cycle.
  advance(400'000 - 300'000 - 28 * Vip::kBlockCycles + Vip::kSboutCycles - 2);
  EXPECT_NE(reg(Vip::kXpstts) & 0x8000, 0);
  advance(1);
  EXPECT_EQ(reg(Vip::kXpstts) & 0x8000, 0);
}

TEST_F(VipTimingTest, DisplayScansLeftThenRight) {
  write(Vip::kDpctrl, kDispAndSync);
  write(Vip::kIntenb, Vip::kLfbend | Vip::kRfbend);
  struct Phase {
    std::uint32_t phase;
    std::uint16_t busy_bits;  // DPSTTS bits 2-5 while in it, drawing target 0
    bool raises;
  };
  // Starts at phase 1 because the loop advances before it looks; LFBEND comes on entering phase 3
  // and RFBEND on entering phase 7.
  const Phase phases[] = {{1, 0x0010, false}, {2, 0x0010, false}, {3, 0, true}, {4, 0, false},
                          {5, 0x0020, false}, {6, 0x0020, false}, {7, 0, true}, {0, 0, false}};
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.phase);
    EXPECT_EQ(advance(Vip::kPhaseCycles), p.raises);
    const std::uint16_t dpstts = reg(Vip::kDpstts);
    EXPECT_EQ(dpstts & 0x003C, p.busy_bits);
    EXPECT_EQ(dpstts & 0x0080, p.phase <= 3 ? 0x0080 : 0);
    EXPECT_EQ(dpstts & 0xFF43, 0x0342);  // DISP, SYNCE and the two constant bits
  }
  EXPECT_TRUE(pending(Vip::kLfbend));
  EXPECT_TRUE(pending(Vip::kRfbend));
}

TEST_F(VipTimingTest, DisplayWithoutSyncStaysIdle) {
  write(Vip::kDpctrl, 0x0002);
  write(Vip::kIntenb, Vip::kLfbend | Vip::kRfbend);
  for (int phase = 0; phase < 16; ++phase) {
    EXPECT_FALSE(advance(Vip::kPhaseCycles));
    EXPECT_EQ(reg(Vip::kDpstts) & 0x003C, 0);
  }
  EXPECT_FALSE(pending(Vip::kLfbend | Vip::kRfbend));
}

TEST_F(VipTimingTest, DisplayResetClearsDisplayEventsButKeepsXpend) {
  write(Vip::kIntenb, Vip::kInterruptMask);
  advance(400'000);  // FRAMESTART, GAMESTART and, without XPEN, XPEND
  ASSERT_EQ(reg(Vip::kIntpnd), Vip::kFramestart | Vip::kGamestart | Vip::kXpend);
  write(Vip::kDpctrl, 0x0001);
  // The display reset drops FRAMESTART and GAMESTART from both INTPND and INTENB, while the
  // drawing side's bits survive in each.
  EXPECT_EQ(reg(Vip::kIntpnd), Vip::kXpend);
  EXPECT_EQ(reg(Vip::kIntenb), Vip::kSbhit | Vip::kXpend);
  EXPECT_EQ(vip->display_state(), Vip::DisplayState::Idle);
}

TEST_F(VipTimingTest, DisplayResetAndDispOnPutTheDisplayToIdle) {
  write(Vip::kDpctrl, kDispAndSync);
  advance(Vip::kPhaseCycles);
  ASSERT_EQ(vip->display_state(), Vip::DisplayState::Left);
  write(Vip::kDpctrl, kDispAndSync);  // DISP already on: keeps scanning
  EXPECT_EQ(vip->display_state(), Vip::DisplayState::Left);
  write(Vip::kDpctrl, 0x0200);  // DISP off keeps the state too
  EXPECT_EQ(vip->display_state(), Vip::DisplayState::Left);
  write(Vip::kDpctrl, kDispAndSync);  // switching DISP on
  EXPECT_EQ(vip->display_state(), Vip::DisplayState::Idle);
  // From phase 1 to phase 5: an idle display joins the scan at the right eye's phase without
  // having scanned the left one first.
  advance(4 * Vip::kPhaseCycles);
  ASSERT_EQ(vip->display_state(), Vip::DisplayState::Right);
  write(Vip::kDpctrl, kDispAndSync | 0x0001);
  EXPECT_EQ(vip->display_state(), Vip::DisplayState::Idle);
}

TEST_F(VipTimingTest, DrawingResetStopsDrawingAndClearsXpend) {
  write(Vip::kXpctrl, kXpen);
  write(Vip::kIntenb, Vip::kXpend | Vip::kSbhit);
  advance(400'000 + 5 * Vip::kBlockCycles);
  ASSERT_TRUE(vip->drawing());
  write(Vip::kXpctrl, kXpen | 0x0001);
  EXPECT_FALSE(vip->drawing());
  EXPECT_EQ(reg(Vip::kIntenb), Vip::kSbhit);
  EXPECT_EQ(reg(Vip::kXpstts), 0x0002 | (5 << 8));  // SBCOUNT stays
  // Up to cycle 799,999. The reset drawing does not resume by itself, so no SBHIT or XPEND arrives
  // in between.
  EXPECT_FALSE(advance(800'000 - 400'000 - 5 * Vip::kBlockCycles - 1));
  EXPECT_EQ(reg(Vip::kXpstts), 0x0002 | (5 << 8));
  advance(1);  // next game frame: drawing starts again at block 0 with the other pair
  EXPECT_EQ(reg(Vip::kXpstts), 0x0002 | 0x0004);
}

TEST_F(VipTimingTest, EventsRequestOnlyWhenTheyHappen) {
  advance(400'000);
  ASSERT_TRUE(pending(Vip::kFramestart));
  write(Vip::kIntenb, Vip::kFramestart);  // enabling a pending event requests nothing
  EXPECT_FALSE(advance(400'000 - 1));
  EXPECT_TRUE(advance(1));  // the next FRAMESTART does
  // FRAMESTART is still pending and enabled here, yet one more cycle requests nothing.
  EXPECT_FALSE(advance(1));
}

TEST(VipRegisterTest, ReadAndWriteRules) {
  struct Case {
    std::uint32_t offset;
    std::uint16_t written;
    std::uint16_t read;
  };
  const Case cases[] = {
      {Vip::kIntenb, 0xFFFF, Vip::kInterruptMask},
      {Vip::kIntpnd, 0xFFFF, 0},
      {Vip::kIntclr, 0xFFFF, 0},
      {Vip::kDpctrl, 0x0000, 0},
      {Vip::kBrta, 0x1234, 0x34},
      {Vip::kBrtb, 0xFF80, 0x80},
      {Vip::kBrtc, 0x0120, 0x20},
      {Vip::kRest, 0x00FF, 0},
      {Vip::kFrmcyc, 0xFFFF, 0xFFFF},
      {Vip::kXpctrl, 0x1F00, 0},
      {Vip::kSpt0, 0xFFFF, 0x3FF},
      {Vip::kSpt0 + 6, 0x0405, 0x005},
      {Vip::kGplt0 + 2, 0xABCD, 0xCD},
      {Vip::kJplt0 + 6, 0x12E4, 0xE4},
      {Vip::kBkcol, 0xFFFE, 2},
      {0x5F806, 0xFFFF, 0},
      {0x5F830, 0xFFFF, 0},  // column-table address: not modelled
      {0x5F844, 0xFFFF, 0},  // version
      {0x5F86E + 4, 0xFFFF, 0},
      {0x40000, 0xFFFF, 0},
      {0x77FFE, 0xFFFF, 0},
  };
  // Each case gets its own Vip, so a write cannot affect the next case. Registers keep only the
  // bits they have: 0x0405 in SPT reads back as 0x005 (10 bits), 0xFFFE in BKCOL as 2 (2 bits).
  for (const Case& c : cases) {
    Vip vip;
    vip.write_register(c.offset, c.written);
    EXPECT_EQ(vip.read_register(c.offset), c.read) << std::hex << "offset 0x" << c.offset;
  }
}

TEST(VipRegisterTest, StatusRegistersAtStart) {
  Vip vip;
  EXPECT_EQ(vip.read_register(Vip::kDpstts), 0x01C0);  // constant bits 6, 8 and phase 0-3
  EXPECT_EQ(vip.read_register(Vip::kXpstts), 0);
  vip.write_register(Vip::kDpctrl, 0x0502);  // bits 8 and 10 are ignored
  EXPECT_EQ(vip.read_register(Vip::kDpstts), 0x01C2);
}

TEST(VipRegisterTest, IntclrClearsOnlyTheGivenBits) {
  auto vip = testing::make_vip();
  LastFrameSink sink;
  vip->advance(400'000, sink);
  ASSERT_EQ(vip->read_register(Vip::kIntpnd), Vip::kFramestart | Vip::kGamestart | Vip::kXpend);
  // Bit 0 is not pending, so including it changes nothing; only GAMESTART goes.
  vip->write_register(Vip::kIntclr, Vip::kGamestart | 0x0001);
  EXPECT_EQ(vip->read_register(Vip::kIntpnd), Vip::kFramestart | Vip::kXpend);
}

}  // namespace
}  // namespace korvane
