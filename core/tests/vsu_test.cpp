#include "korvane/vsu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korvane/sinks.h"
#include "korvane/snapshot.h"

namespace korvane {
namespace {

// Register offsets within a channel's block, and the two registers outside the blocks.
constexpr std::uint32_t kInt = 0x00;
constexpr std::uint32_t kLrv = 0x04;
constexpr std::uint32_t kFql = 0x08;
constexpr std::uint32_t kFqh = 0x0C;
constexpr std::uint32_t kEv0 = 0x10;
constexpr std::uint32_t kEv1 = 0x14;
constexpr std::uint32_t kRam = 0x18;
constexpr std::uint32_t kS5swp = 0x51C;
constexpr std::uint32_t kSstop = 0x580;

constexpr std::uint32_t channel_register(unsigned channel, std::uint32_t reg) {
  return 0x400 + 0x40 * (channel - 1) + reg;
}

// The output sample of a single channel at full volume and envelope level 15 (amplitude 29).
constexpr std::int16_t full_output(std::uint32_t sample) {
  return static_cast<std::int16_t>((((29 * sample) >> 1) * 4) & 0xFFE0);
}

std::string describe(const AudioFrame& frame) {
  return "(" + std::to_string(frame.left) + ", " + std::to_string(frame.right) + ")";
}

void expect_same_frames(const std::vector<AudioFrame>& actual,
                        const std::vector<AudioFrame>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i])
        << "frame " << i << ": " << describe(actual[i]) << " instead of " << describe(expected[i]);
  }
}

class VsuTest : public ::testing::Test {
 protected:
  void write(unsigned channel, std::uint32_t reg, std::uint8_t value) {
    vsu.write_byte(channel_register(channel, reg), value);
  }
  void set_frequency(unsigned channel, std::uint16_t frequency) {
    write(channel, kFql, static_cast<std::uint8_t>(frequency & 0xFF));
    write(channel, kFqh, static_cast<std::uint8_t>(frequency >> 8));
  }
  void fill_table(unsigned table, std::uint8_t value) {
    for (std::uint32_t entry = 0; entry < 32; ++entry)
      vsu.write_byte(table * 0x80 + entry * 4, value);
  }
  // Starts a wave channel at full volume, envelope level 15 (held), on `table` at `frequency`.
  void play(unsigned channel, std::uint16_t frequency, std::uint8_t table = 0) {
    write(channel, kLrv, 0xFF);
    write(channel, kEv0, 0xF0);
    write(channel, kRam, table);
    set_frequency(channel, frequency);
    write(channel, kInt, 0x80);
  }
  std::vector<AudioFrame> run(std::uint32_t cycles) {
    audio.frames.clear();
    vsu.advance(cycles, audio);
    return audio.frames;
  }
  AudioFrame last_frame(std::uint32_t cycles) {
    const std::vector<AudioFrame> frames = run(cycles);
    EXPECT_FALSE(frames.empty());
    return frames.empty() ? AudioFrame{} : frames.back();
  }

  Vsu vsu;
  VectorSink<AudioFrame> audio;
};

TEST_F(VsuTest, WaveformPositionStepsAtTheFrequencyClockRate) {
  // Table 0 holds its own entry numbers, so a frame shows the position being played. The
  // channel starts `d` cycles before a sample; the frequency clock ticks on every fourth
  // cycle, in step with the sample clock, so ceil(d / 4) ticks fall in those cycles.
  struct Case {
    std::uint16_t frequency;
    std::uint32_t ticks_per_step;
  };
  const Case cases[] = {{0x7FF, 1}, {0x7FE, 2}, {0x400, 1024}, {0x000, 2048}};
  for (const Case& c : cases) {
    const std::uint32_t step_cycles = 4 * c.ticks_per_step;
    for (std::uint32_t d : {1u, 4u, 5u, 8u, 9u, 128u, 129u, step_cycles - 4, step_cycles - 3,
                            31 * step_cycles, 32 * step_cycles - 4, 32 * step_cycles - 3}) {
      if (d == 0) continue;
      vsu = Vsu{};
      for (std::uint32_t entry = 0; entry < 32; ++entry) {
        vsu.write_byte(entry * 4, static_cast<std::uint8_t>(entry));
      }
      const std::uint32_t before = (480 - d % 480) % 480;
      run(before);
      play(1, c.frequency);
      const std::uint32_t position = ((d + 3) / 4 / c.ticks_per_step) % 32;
      EXPECT_EQ(last_frame(d).left, full_output(position))
          << "F = " << c.frequency << ", " << d << " cycles after the start";
    }
  }
}

TEST_F(VsuTest, AutoStopEndsTheChannelAfterIntervalPlusOneTicks) {
  // The interval clock is free-running, so the stop comes 230,416 to 307,220 cycles after
  // writing 0xA3, depending on its phase at the write.
  struct Case {
    std::uint32_t cycles_before;
    std::uint8_t value;
    std::uint32_t stop_after;
  };
  const Case cases[] = {{0, 0xA3, 307'220},      {76'804, 0xA3, 230'416},
                        {76'805, 0xA3, 307'220}, {40'000, 0xA3, 3 * 76'805 + 36'805},
                        {0, 0xA0, 76'805},       {1'000, 0xBF, 32 * 76'805 - 1'000}};
  for (const Case& c : cases) {
    vsu = Vsu{};
    run(c.cycles_before);
    write(2, kInt, c.value);
    run(c.stop_after - 1);
    EXPECT_TRUE(vsu.channel_enabled(2)) << "SxINT " << int{c.value} << " after " << c.cycles_before;
    run(1);
    EXPECT_FALSE(vsu.channel_enabled(2))
        << "SxINT " << int{c.value} << " after " << c.cycles_before;
  }
}

// The interval clock comes before the sample clock in a cycle: a channel that stops in the
// cycle of a sample is not mixed into it. The 96th interval tick falls on a sample's cycle
// (96 · 76,805 = 15,361 · 480).
TEST_F(VsuTest, AChannelStoppedInTheCycleOfASampleIsSilentInIt) {
  constexpr std::uint32_t kStop = 96 * 76'805;
  for (const bool one_cycle_at_a_time : {false, true}) {
    vsu = Vsu{};
    fill_table(0, 63);
    const auto run_for = [&](std::uint32_t cycles) {
      audio.frames.clear();
      if (!one_cycle_at_a_time) return run(cycles);
      for (std::uint32_t i = 0; i < cycles; ++i) vsu.cycle(audio);
      return audio.frames;
    };
    run_for(kStop - 500);
    play(1, 0x7FF);
    write(1, kInt, 0xA0);  // auto-stop at the next interval tick
    const std::vector<AudioFrame> frames = run_for(500);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].left, full_output(63)) << "one cycle at a time: " << one_cycle_at_a_time;
    EXPECT_EQ(frames[1], AudioFrame{}) << "one cycle at a time: " << one_cycle_at_a_time;
    EXPECT_FALSE(vsu.channel_enabled(1));
  }
}

TEST_F(VsuTest, AutoStopCountsOnlyWithBitFiveAndRestartsOnRewrite) {
  write(3, kInt, 0x83);  // interval 3 but no auto-stop
  run(10 * 76'805);
  EXPECT_TRUE(vsu.channel_enabled(3));

  write(3, kInt, 0xA3);  // write at an interval-clock tick: ticks at +76,805, +153,610, ...
  run(2 * 76'805);
  write(3, kInt, 0xA3);  // counts from 0 again
  run(4 * 76'805 - 1);
  EXPECT_TRUE(vsu.channel_enabled(3));
  run(1);
  EXPECT_FALSE(vsu.channel_enabled(3));
}

TEST_F(VsuTest, EnvelopeStepsWithAndWithoutRepeat) {
  struct Case {
    const char* name;
    std::uint8_t ev0;
    std::uint8_t ev1;
    std::vector<std::uint32_t> levels;  // level after 0, 1, 2, ... envelope-clock ticks
  };
  const Case cases[] = {
      {"decay stays at 0",
       0xF0,
       0x01,
       {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
      {"decay repeats", 0xF0, 0x03, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14}},
      {"growth stays at 15", 0xC8, 0x01, {12, 13, 14, 15, 15, 15}},
      {"growth repeats", 0xC8, 0x03, {12, 13, 14, 15, 12, 13}},
      {"step interval 2", 0xF2, 0x01, {15, 15, 15, 14, 14, 14, 13}},
      {"envelope disabled", 0xF0, 0x02, {15, 15, 15}},
  };
  for (const Case& c : cases) {
    vsu = Vsu{};
    fill_table(0, 63);
    write(1, kLrv, 0xF0);
    write(1, kEv0, c.ev0);
    write(1, kEv1, c.ev1);
    write(1, kInt, 0x80);
    const std::vector<AudioFrame> frames =
        run(static_cast<std::uint32_t>(c.levels.size()) * Vsu::kEnvelopePeriod);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::uint32_t ticks = static_cast<std::uint32_t>((i + 1) * 480 / Vsu::kEnvelopePeriod);
      ASSERT_LT(ticks, c.levels.size());
      const std::uint32_t level = c.levels[ticks];
      const std::uint32_t amplitude = level == 0 ? 0 : ((15 * level) >> 3) + 1;
      const auto expected = static_cast<std::int16_t>((((amplitude * 63) >> 1) * 4) & 0xFFE0);
      ASSERT_EQ(frames[i].left, expected) << c.name << ", frame " << i << ", tick " << ticks;
    }
  }
}

TEST_F(VsuTest, MixesContributionsIntoMaskedSamples) {
  struct Case {
    const char* name;
    unsigned channels;
    std::uint8_t lrv;
    std::uint8_t ev0;
    std::uint8_t sample;
    std::uint8_t table;
    AudioFrame expected;
  };
  const Case cases[] = {
      // 913 · 4 = 3,652, masked to a multiple of 32.
      {"one channel at full volume and level", 1, 0xFF, 0xF0, 63, 0, {3'648, 3'648}},
      // Amplitude 1 contributes 31 each: 155 · 4 = 620.
      {"volume 1 and level 1", 5, 0x11, 0x10, 63, 0, {608, 608}},
      {"left side only", 1, 0xF0, 0xF0, 63, 0, {3'648, 0}},
      // 5 · 913 on the left; volume 8 gives amplitude 16 and 504 on the right.
      {"five channels", 5, 0xF8, 0xF0, 63, 0, {18'240, 10'080}},
      {"half-scale sample", 1, 0xFF, 0xF0, 32, 0, {1'856, 1'856}},
      {"level 0", 1, 0xFF, 0x00, 63, 0, {0, 0}},
      {"waveform table 5 is silent", 1, 0xFF, 0xF0, 63, 5, {0, 0}},
  };
  for (const Case& c : cases) {
    vsu = Vsu{};
    for (unsigned table = 0; table < 5; ++table) fill_table(table, c.sample);
    for (unsigned channel = 1; channel <= c.channels; ++channel) {
      write(channel, kLrv, c.lrv);
      write(channel, kEv0, c.ev0);
      write(channel, kRam, c.table);
      write(channel, kInt, 0x80);
    }
    const AudioFrame frame = last_frame(480);
    EXPECT_EQ(frame, c.expected) << c.name << ": " << describe(frame);
  }
}

TEST_F(VsuTest, WaveformRamMapsFourAddressesToAnEntry) {
  // Entry 5 of each table, written through the last of its four addresses; 0xFF keeps 6 bits.
  for (std::uint8_t table = 0; table < 5; ++table) {
    for (std::uint32_t entry : {4u, 5u, 6u}) {
      vsu = Vsu{};
      vsu.write_byte(table * 0x80u + 5 * 4 + 3, 0xFF);
      const std::uint32_t d = entry * 4;  // the position played `d` cycles after the start
      run(480 - d);
      play(1, 0x7FF, table);
      EXPECT_EQ(last_frame(d).left, full_output(entry == 5 ? 63 : 0))
          << "table " << int{table} << ", entry " << entry;
    }
  }
}

// Games start their channels before they fill the tables, so waveform writes are taken
// while any channel plays, and a playing channel sounds the new table at once.
TEST_F(VsuTest, WaveformRamIsWrittenWhileChannelsPlay) {
  for (unsigned blocker = 1; blocker <= 6; ++blocker) {
    SCOPED_TRACE(blocker);
    vsu = Vsu{};
    fill_table(0, 63);
    write(blocker, kInt, 0x80);  // silent: its volumes are 0
    play(2, 0);
    EXPECT_EQ(last_frame(480).left, full_output(63));
    fill_table(0, 32);  // while channel 2 and the blocker are enabled
    EXPECT_TRUE(vsu.channel_enabled(2));
    EXPECT_EQ(last_frame(480).left, full_output(32)) << "channel 2 plays the new table";
  }
}

TEST_F(VsuTest, ModulationRamIsLockedOnlyWhileChannelFivePlays) {
  set_frequency(5, 0x100);
  write(5, kEv1, 0x50);          // modulation enabled, no repeat
  vsu.write_byte(kS5swp, 0x10);  // interval 1, fast clock
  write(1, kInt, 0x80);
  vsu.write_byte(0x281, 5);  // entry 0; channel 1 does not lock modulation RAM
  write(5, kInt, 0x80);
  vsu.write_byte(0x280, 50);  // lost
  run(2 * Vsu::kSweepFastPeriod);
  // First event: 0x100 becomes current, entry 0 gives the next one.
  EXPECT_EQ(vsu.channel5_current_frequency(), 0x105u);
}

TEST_F(VsuTest, ChannelFiveSweepsAtEveryEvent) {
  struct Case {
    const char* name;
    std::uint8_t s5swp;
    std::uint8_t ev1;
    std::uint16_t frequency;
    std::vector<std::uint32_t> current;  // after sweep-clock tick 1, 2, ...
    std::size_t stop_tick;               // 0: never stops
  };
  const Case cases[] = {
      {"up, shift 0 doubles to the stop",
       0x18,
       0x40,
       0x100,
       {0x100, 0x200, 0x400, 0x800, 0x800},
       4},
      {"up past 2,047 is kept", 0x18, 0x40, 0x300, {0x300, 0x600, 0xC00}, 3},
      {"up, shift 2", 0x1A, 0x40, 0x400, {0x400, 0x500, 0x640, 0x7D0, 0x9C4}, 5},
      {"down, shift 1", 0x11, 0x40, 0x400, {0x400, 0x200, 0x100, 0x080}, 0},
      {"interval 3", 0x38, 0x40, 0x100, {0, 0, 0x100, 0x100, 0x100, 0x200}, 0},
      {"interval 0 only copies", 0x08, 0x40, 0x400, {0x400, 0x400, 0x400}, 0},
      {"sweep disabled", 0x18, 0x00, 0x100, {0x100, 0x100}, 0},
      {"slow clock", 0x98, 0x40, 0x100, {0x100, 0x200, 0x400}, 0},
  };
  for (const Case& c : cases) {
    vsu = Vsu{};
    set_frequency(5, c.frequency);
    write(5, kEv1, c.ev1);
    vsu.write_byte(kS5swp, c.s5swp);
    write(5, kInt, 0x80);
    const std::uint32_t period = (c.s5swp & 0x80) ? Vsu::kSweepSlowPeriod : Vsu::kSweepFastPeriod;
    std::uint32_t previous = 0;
    for (std::size_t tick = 1; tick <= c.current.size(); ++tick) {
      run(period - 1);
      EXPECT_EQ(vsu.channel5_current_frequency(), previous) << c.name << ", before tick " << tick;
      run(1);
      previous = c.current[tick - 1];
      EXPECT_EQ(vsu.channel5_current_frequency(), previous) << c.name << ", tick " << tick;
      EXPECT_EQ(vsu.channel_enabled(5), c.stop_tick == 0 || tick < c.stop_tick)
          << c.name << ", tick " << tick;
    }
  }
}

TEST_F(VsuTest, SweepClockPastTheShortPeriodFiresOnTheNextCycle) {
  set_frequency(5, 0x100);
  write(5, kEv1, 0x40);
  vsu.write_byte(kS5swp, 0x98);  // slow clock: no tick for 153,600 cycles
  write(5, kInt, 0x80);
  run(100'000);
  EXPECT_EQ(vsu.channel5_current_frequency(), 0u);

  // Its count of 100,000 is already past the fast period of 19,200.
  vsu.write_byte(kS5swp, 0x18);
  run(1);
  EXPECT_EQ(vsu.channel5_current_frequency(), 0x100u);
  run(Vsu::kSweepFastPeriod - 1);
  EXPECT_EQ(vsu.channel5_current_frequency(), 0x100u);
  run(1);
  EXPECT_EQ(vsu.channel5_current_frequency(), 0x200u);
}

TEST_F(VsuTest, ChannelFiveModulatesFromTheRegisterFrequency) {
  for (const bool repeat : {false, true}) {
    vsu = Vsu{};
    std::array<std::int8_t, 32> entries{};
    for (std::uint32_t i = 0; i < 32; ++i) {
      entries[i] = static_cast<std::int8_t>(3 * static_cast<int>(i) - 20);
      vsu.write_byte(0x280 + 4 * i, static_cast<std::uint8_t>(entries[i]));
    }
    set_frequency(5, 0x010);
    write(5, kEv1, repeat ? 0x70 : 0x50);
    vsu.write_byte(kS5swp, 0x10);
    write(5, kInt, 0x80);
    for (std::uint32_t event = 1; event <= 40; ++event) {
      run(Vsu::kSweepFastPeriod);
      // Event k plays the value computed at event k - 1 from entry k - 2.
      std::uint32_t expected = 0x010;
      if (event >= 2) {
        const std::uint32_t index = repeat ? (event - 2) % 32 : std::min(event - 2, 31u);
        expected = static_cast<std::uint32_t>(entries[index] + 0x010) & 0x7FF;
      }
      ASSERT_EQ(vsu.channel5_current_frequency(), expected)
          << (repeat ? "repeat" : "no repeat") << ", event " << event;
    }
  }
}

TEST_F(VsuTest, NoiseFollowsTheShiftRegisterOfItsTap) {
  // 2,048 - 2,036 = 12 noise ticks of 40 cycles: one shift per 480-cycle frame.
  constexpr std::array<unsigned, 8> kTaps = {14, 10, 13, 4, 8, 6, 9, 11};
  for (std::uint8_t tap_select : {0, 3, 5, 7}) {
    vsu = Vsu{};
    write(6, kLrv, 0xFF);
    write(6, kEv0, 0xF0);
    write(6, kEv1, static_cast<std::uint8_t>(tap_select << 4));
    set_frequency(6, 2'036);
    write(6, kInt, 0x80);

    std::vector<AudioFrame> expected;
    std::uint32_t reg = 0x7FFF;
    for (int i = 0; i < 200; ++i) {
      const std::uint32_t new_bit = ((reg >> 7) ^ (reg >> kTaps[tap_select])) & 1;
      reg = ((reg << 1) & 0x7FFE) | new_bit;
      const std::int16_t level = full_output(new_bit == 0 ? 63 : 0);
      expected.push_back({level, level});
    }
    expect_same_frames(run(200 * 480), expected);
    // Enabling again reseeds the register.
    write(6, kInt, 0x80);
    expect_same_frames(run(200 * 480), expected);
  }
}

TEST_F(VsuTest, OffsetsOutsideTheRegistersAreIgnored) {
  fill_table(0, 63);
  play(1, 0);
  for (const std::uint32_t offset :
       {0x300u, 0x3FCu, 0x401u, 0x402u, 0x403u, 0x41Cu, 0x420u, 0x43Cu, 0x581u, 0x584u, 0x5FCu,
        0x600u, 0x1400u, 0x1580u, 0x10400u, 0xFFFFFCu}) {
    for (const std::uint8_t value : {0x00, 0x01}) vsu.write_byte(offset, value);
    EXPECT_TRUE(vsu.channel_enabled(1)) << "offset " << offset;
    EXPECT_EQ(last_frame(480), (AudioFrame{3'648, 3'648})) << "offset " << offset;
  }
}

// A register program of random writes between random stretches of cycles, run through
// `advance` in random chunks and, separately, one `cycle` at a time: both must produce the
// same frames and the same channel states. Seeds from 7 on stop the channels often, so that
// long silent stretches (in which the fast path only counts) end in channels started again.
// Like the machine's device clock, the fast unit is often given the last cycles before a
// write only after the frames of them were asked for with append_silence (a run that ends
// mid-stretch), and now and then it goes on from a state saved and loaded.
TEST(VsuFastPath, MatchesCycleByCycleOverRandomPrograms) {
  constexpr std::uint32_t kRegisters[] = {kInt, kLrv, kFql, kFqh, kEv0, kEv1, kRam};
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    const bool quiet = seed >= 7;
    std::mt19937 random(seed);
    auto below = [&](std::uint32_t n) {
      return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    // Its own stream for the chunks, the cycles held back and the saves.
    std::mt19937 lag_random(seed + 1'000);
    auto lag_below = [&](std::uint32_t n) {
      return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(lag_random);
    };
    Vsu fast;
    Vsu reference;
    VectorSink<AudioFrame> fast_audio;
    VectorSink<AudioFrame> reference_audio;
    auto write_both = [&](std::uint32_t offset, std::uint8_t value) {
      fast.write_byte(offset, value);
      reference.write_byte(offset, value);
    };
    for (std::uint32_t offset = 0; offset < 0x300; ++offset) {
      write_both(offset, static_cast<std::uint8_t>(below(256)));
    }

    for (int op = 0; op < 400; ++op) {
      const std::uint32_t kind = below(100);
      auto value = static_cast<std::uint8_t>(below(256));
      if (kind < 70) {
        const std::uint32_t reg = kRegisters[below(7)];
        // Mostly enabling writes, often with a short auto-stop, so that channels play.
        if (reg == kInt && below(4) != 0) value = static_cast<std::uint8_t>(value | 0x80);
        if (reg == kInt && quiet && below(2) != 0) value &= 0x7F;
        if (reg == kFqh && below(2) != 0) value |= 0x07;
        write_both(channel_register(1 + below(6), reg), value);
      } else if (kind < 80) {
        // Fast clock and short intervals most of the time.
        if (below(4) != 0) value &= 0x3F;
        write_both(kS5swp, value);
      } else if (kind < (quiet ? 95u : 83u)) {
        write_both(kSstop, static_cast<std::uint8_t>(quiet ? value | 1 : value));
      } else {
        write_both(below(0x300), value);
      }

      const std::uint32_t size_kind = below(10);
      const std::uint32_t cycles =
          size_kind < 6 ? 1 + below(44) : (size_kind < 9 ? 1 + below(5'000) : 1 + below(400'000));
      const bool whole = below(3) == 0;
      std::uint32_t held = lag_below(2) == 0 ? std::min(cycles, lag_below(3'000)) : 0;
      std::uint32_t left = cycles - held;
      while (left > 0) {
        const std::uint32_t chunk = whole ? left : std::min(left, 1 + lag_below(60));
        fast.advance(chunk, fast_audio);
        left -= chunk;
      }
      // The device clock holds back fewer cycles than the next event.
      while (held >= fast.cycles_to_event()) {
        const std::uint32_t chunk = held - fast.cycles_to_event() + 1;
        fast.advance(chunk, fast_audio);
        held -= chunk;
      }
      for (std::uint32_t i = 0; i < cycles; ++i) reference.cycle(reference_audio);
      if (held != 0) {
        fast.append_silence(held, fast_audio);
        // The frames so far, as many as the reference's: none is left for the held cycles.
        ASSERT_EQ(fast_audio.frames.size(), reference_audio.frames.size())
            << "seed " << seed << ", op " << op;
        fast.advance(held, fast_audio);
        ASSERT_EQ(fast_audio.frames.size(), reference_audio.frames.size())
            << "seed " << seed << ", op " << op;
      }
      if (lag_below(8) == 0) {
        std::vector<std::uint8_t> state;
        StateWriter out(state);
        fast.save_state(out);
        Vsu loaded;
        StateReader in(state);
        loaded.load_state(in);
        fast = loaded;
      }

      for (unsigned channel = 1; channel <= 6; ++channel) {
        ASSERT_EQ(fast.channel_enabled(channel), reference.channel_enabled(channel))
            << "seed " << seed << ", op " << op << ", channel " << channel;
      }
      ASSERT_EQ(fast.channel5_current_frequency(), reference.channel5_current_frequency())
          << "seed " << seed << ", op " << op;
      // The fast path keeps its next event without rescheduling after every write.
      ASSERT_EQ(fast.cycles_to_event(), reference.cycles_to_event())
          << "seed " << seed << ", op " << op;
    }
    expect_same_frames(fast_audio.frames, reference_audio.frames);
    EXPECT_GT(fast_audio.frames.size(), 10'000u);
  }
}

}  // namespace
}  // namespace korvane
