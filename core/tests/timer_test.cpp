/*
 * Checks the timer's countdown, its zero status and interrupt flag, and its registers, both
 * directly and through the bus. Time moves only when a test calls advance() with a number of
 * cycles, so each expectation falls on an exact cycle. The early tests pin single rules at their
 * boundaries, and the last one compares advance() over random register settings with a model that
 * steps one cycle at a time.
 */
#include "korvane/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "korvane/interconnect.h"

namespace korvane {
namespace {

constexpr std::uint8_t kEnable = 0x01;
constexpr std::uint8_t kClearZero = 0x04;
constexpr std::uint8_t kInterruptEnable = 0x08;
constexpr std::uint8_t kFast = 0x10;

// Either reload write also restarts the counter, so the timer comes back with its counter equal to
// the full reload value and no cycles counted towards the first tick.
Timer timer_with_reload(std::uint16_t reload, std::uint8_t tcr) {
  Timer timer;
  timer.write_tlr(static_cast<std::uint8_t>(reload));
  timer.write_thr(static_cast<std::uint8_t>(reload >> 8));
  timer.write_tcr(tcr);
  return timer;
}

TEST(TimerTest, CountsDownThroughZeroAndRaisesTheFlagWhenItReloads) {
  // Zero is held for a whole interval too, so a reload of 3 takes 3 + 1 = 4 ticks, or 8,000
  // cycles, per round.
  Timer timer = timer_with_reload(3, kEnable | kInterruptEnable);
  const std::uint16_t expected_counts[] = {3, 2, 1, 0};
  for (std::uint16_t expected : expected_counts) {
    EXPECT_EQ(timer.counter(), expected);
    timer.advance(1999);
    EXPECT_EQ(timer.counter(), expected);
    timer.advance(1);
  }
  // 8,000 cycles: the tick out of 0 reloads and raises the zero status and the flag.
  EXPECT_EQ(timer.counter(), 3);
  EXPECT_TRUE(timer.zero_status());
  EXPECT_TRUE(timer.interrupt_flag());
  // 0x0B is enable 0x01, zero status 0x02 and interrupt enable 0x08.
  EXPECT_EQ(timer.read_tcr(), 0x0B);
}

TEST(TimerTest, ZeroEventWithoutInterruptEnableLeavesTheFlagClear) {
  // With a reload of 0 the counter already stands at zero, so the very first tick is a zero event.
  Timer timer = timer_with_reload(0, kEnable);
  timer.advance(2000);
  EXPECT_TRUE(timer.zero_status());
  EXPECT_FALSE(timer.interrupt_flag());
}

TEST(TimerTest, FastIntervalTicksEvery400Cycles) {
  Timer timer = timer_with_reload(0, kEnable | kInterruptEnable | kFast);
  timer.advance(399);
  EXPECT_FALSE(timer.zero_status());
  timer.advance(1);
  EXPECT_TRUE(timer.interrupt_flag());
  EXPECT_EQ(timer.read_tcr(), 0x1B);
}

TEST(TimerTest, ClearingTheZeroStatusClearsTheFlagAndKeepsTheTimerRunning) {
  Timer timer = timer_with_reload(3, kEnable | kInterruptEnable);
  timer.advance(8000);
  ASSERT_TRUE(timer.interrupt_flag());

  timer.write_tcr(kEnable | kClearZero | kInterruptEnable);  // 0x0D
  EXPECT_FALSE(timer.zero_status());
  EXPECT_FALSE(timer.interrupt_flag());
  EXPECT_EQ(timer.read_tcr(), 0x09);  // bit 2 reads 0

  // The event fell exactly on a tick, so a full round of 8,000 cycles lies ahead; the control
  // write must not shift it.
  timer.advance(7999);
  EXPECT_FALSE(timer.interrupt_flag());
  timer.advance(1);
  EXPECT_TRUE(timer.interrupt_flag());
}

TEST(TimerTest, OnlyClearingTheStatusOrTheEnableDropsTheFlag) {
  Timer timer = timer_with_reload(0, kEnable | kInterruptEnable);
  timer.advance(2000);
  ASSERT_TRUE(timer.interrupt_flag());

  timer.write_tcr(kEnable | kInterruptEnable);  // bit 3 without bit 2 keeps a set flag
  EXPECT_TRUE(timer.interrupt_flag());

  timer.write_tcr(kEnable);  // interrupt enable off: flag dropped, status kept
  EXPECT_FALSE(timer.interrupt_flag());
  EXPECT_TRUE(timer.zero_status());

  timer.write_tcr(kEnable | kInterruptEnable);  // a write never raises the flag
  EXPECT_FALSE(timer.interrupt_flag());
  EXPECT_TRUE(timer.zero_status());
}

TEST(TimerTest, DisablingFreezesBothCounters) {
  Timer timer = timer_with_reload(5, kEnable);
  // 3,500 cycles make one tick, 5 to 4, with 1,500 cycles left towards the next.
  timer.advance(2000 + 1500);
  timer.write_tcr(0);
  timer.advance(1'000'000);
  EXPECT_EQ(timer.counter(), 4);
  EXPECT_EQ(timer.tick_counter(), 1500u);

  timer.write_tcr(kEnable);
  // The kept 1,500 cycles leave 500 to go, so the tick comes on the 500th cycle and not the 499th.
  timer.advance(499);
  EXPECT_EQ(timer.counter(), 4);
  timer.advance(1);
  EXPECT_EQ(timer.counter(), 3);
}

TEST(TimerTest, WritingTheReloadRestartsTheCountButKeepsThePhase) {
  Timer timer = timer_with_reload(0x0102, kEnable);
  // Three ticks take 0x0102 down to 0x00FF, borrowing from the high byte, and leave a phase of
  // 1,200.
  timer.advance(3 * 2000 + 1200);
  EXPECT_EQ(timer.counter(), 0x00FF);
  EXPECT_EQ(timer.read_tlr(), 0xFF);  // the registers read the running counter
  EXPECT_EQ(timer.read_thr(), 0x00);

  // The new low byte joins the high byte of the reload, 0x01, and not that of the running counter,
  // which is 0x00 by now.
  timer.write_tlr(0x10);
  EXPECT_EQ(timer.reload(), 0x0110);
  EXPECT_EQ(timer.counter(), 0x0110);
  EXPECT_EQ(timer.tick_counter(), 1200u);
  timer.advance(800);
  EXPECT_EQ(timer.counter(), 0x010F);
}

// Shrinking the interval while the phase is past the new length ticks on the next cycle.
TEST(TimerTest, SwitchingToTheFastIntervalPastItsLengthTicksAtOnce) {
  Timer timer = timer_with_reload(9, kEnable);
  timer.advance(1000);
  timer.write_tcr(kEnable | kFast);
  // The phase reaches 1,001, well over 400, yet gives a single tick and drops to 0; the excess is
  // not carried over.
  timer.advance(1);
  EXPECT_EQ(timer.counter(), 8);
  EXPECT_EQ(timer.tick_counter(), 0u);
}

TEST(TimerTest, RegistersThroughTheBus) {
  auto bus =
      std::make_unique<Interconnect>(Rom::from_bytes(std::vector<std::uint8_t>(1024)), Sram());
  bus->write_halfword(0x0200001C, 0x1234);  // only the low byte of the value is used
  EXPECT_EQ(bus->timer().reload(), 0x3400);
  bus->write_byte(0x02000018, 0x02);
  EXPECT_EQ(bus->read_byte(0x0200001C), 0x34);
  EXPECT_EQ(bus->read_halfword(0x02000018), 0x0002);

  bus->write_byte(0x02000020, kEnable | kInterruptEnable | kFast);
  // One fast tick takes the counter from 0x3402 to 0x3401; no zero event occurs, so the control
  // register reads back without bit 1.
  bus->timer().advance(400);
  EXPECT_EQ(bus->read_byte(0x02000018), 0x01);
  EXPECT_EQ(bus->read_byte(0x02000020), 0x19);
}

// The literal per-cycle definition of advance(), run from a copy of a timer's state.
struct ReferenceTimer {
  explicit ReferenceTimer(const Timer& t)
      : tick_counter(t.tick_counter()),
        counter(t.counter()),
        zero_status(t.zero_status()),
        flag(t.interrupt_flag()),
        reload(t.reload()),
        interval(t.fast_interval() ? 400 : 2000),
        interrupt_enable(t.interrupt_enable()),
        enabled(t.enabled()) {}

  void advance(std::uint32_t cycles) {
    if (!enabled) {
      return;
    }
    for (std::uint32_t i = 0; i < cycles; ++i) {
      // Testing for "below the interval" rather than equality lets a phase already past a
      // shortened interval tick on the next cycle.
      if (++tick_counter < interval) {
        continue;
      }
      if (counter != 0) {
        --counter;
      } else {
        counter = reload;
        zero_status = true;
        // Once set, the flag stays set whatever later events do.
        flag = flag || interrupt_enable;
      }
      tick_counter = 0;
    }
  }

  std::uint32_t tick_counter;
  std::uint16_t counter;
  bool zero_status;
  bool flag;
  std::uint16_t reload;
  std::uint32_t interval;
  bool interrupt_enable;
  bool enabled;
};

TEST(TimerTest, AdvanceMatchesCountingCycleByCycle) {
  std::mt19937 random(20240611);
  // The limit is inclusive, so pick(6) covers all seven entries of the tables below.
  auto pick = [&](std::uint32_t limit) {
    return std::uniform_int_distribution<std::uint32_t>(0, limit)(random);
  };
  const std::uint32_t reloads[] = {0, 1, 2, 3, 17, 250, 0xFFFF};
  const std::uint32_t chunk_limits[] = {0, 1, 7, 450, 2100, 30'000, 400'000};

  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Timer timer;
    for (int step = 0; step < 12; ++step) {
      switch (pick(3)) {
        case 0:
          timer.write_tlr(static_cast<std::uint8_t>(reloads[pick(6)]));
          break;
        case 1:
          // Three times in four the high byte is zero, which keeps reloads small enough for many
          // chunks to reach a zero event.
          timer.write_thr(static_cast<std::uint8_t>(pick(3) == 0 ? reloads[pick(6)] >> 8 : 0));
          break;
        default:
          // Mostly enabled; any mix of clear, interrupt enable and interval.
          timer.write_tcr(static_cast<std::uint8_t>(pick(0xFF) | (pick(4) != 0 ? kEnable : 0)));
          break;
      }
      // Copied after the register write, so this test checks advance() alone; the timer itself
      // carries its phase and flags on through the round's twelve steps.
      ReferenceTimer reference(timer);
      const std::uint32_t cycles = pick(chunk_limits[pick(6)]);
      timer.advance(cycles);
      reference.advance(cycles);
      ASSERT_EQ(timer.tick_counter(), reference.tick_counter) << cycles << " cycles";
      ASSERT_EQ(timer.counter(), reference.counter) << cycles << " cycles";
      ASSERT_EQ(timer.zero_status(), reference.zero_status) << cycles << " cycles";
      ASSERT_EQ(timer.interrupt_flag(), reference.flag) << cycles << " cycles";
    }
  }
}

}  // namespace
}  // namespace korvane
