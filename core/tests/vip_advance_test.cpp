/*
 * Checks that Vip::advance, given many cycles at once, behaves exactly like calling Vip::cycle
 * once for each of them. Two VIPs get the same scene and the same random register writes, and one
 * jumps while the other ticks. Their request results, status registers and display state are
 * compared after every step, and their frames and VRAM at the end of each seed's run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "korvane/vip.h"
#include "vip_test_support.h"

namespace korvane {
namespace {

// Remembers a checksum of every frame, so two runs can be compared frame by frame.
class ChecksumSink final : public Sink<VideoFrame> {
 public:
  void append(VideoFrame frame) override {
    // Both eyes feed one running sum, left first, so the result depends on byte order and on which
    // eye a byte belongs to. The unsigned multiplication simply wraps at 64 bits.
    std::uint64_t sum = 1469598103934665603ull;
    for (const EyeImage* image : {&frame.left, &frame.right}) {
      for (const std::uint8_t byte : *image) sum = (sum ^ byte) * 1099511628211ull;
    }
    checksums.push_back(sum);
  }

  std::vector<std::uint64_t> checksums;
};

// A solid world across the top rows, so drawing leaves a mark in whichever pair it targets.
void add_world(Vip& vip) {
  // Fills the eight rows of character 1, which starts 16 bytes into the table; 0xAAAA is pixel
  // value 2 in all eight columns.
  for (std::uint32_t r = 0; r < 8; ++r) vip.write_vram_halfword(0x06000 + 16 + 2 * r, 0xAAAA);
  for (std::uint32_t i = 0; i < 64; ++i) vip.write_vram_halfword(0x20000 + 2 * i, 0x0001);
  // Fields in memory order: both eyes on, GX 0, GP 2, GY 4, three zero background offsets, then
  // width and height less one, so the world covers 201 by 41 pixels.
  const std::uint16_t world[] = {0xC000, 0, 2, 4, 0, 0, 0, 200, 40};
  for (std::uint32_t i = 0; i < std::size(world); ++i) {
    vip.write_vram_halfword(Vip::kWorldAttributes + 31 * 32 + 2 * i, world[i]);
  }
  vip.write_register(Vip::kGplt0, 0xE4);
}

struct Write {
  std::uint32_t offset;
  std::uint16_t value;
};

Write random_write(std::mt19937& random) {
  std::uniform_int_distribution<int> pick(0, 6);
  std::uniform_int_distribution<std::uint32_t> bits(0, 0xFFFF);
  const auto value = static_cast<std::uint16_t>(bits(random));
  switch (pick(random)) {
    case 0:
      return {Vip::kIntenb, value};
    case 1:
      return {Vip::kIntclr, value};
    case 2:
      return {Vip::kDpctrl, static_cast<std::uint16_t>(value & 0x0203)};
    // Bit 0 survives only if bits 4-6 of the value are all clear, which makes it set in 1 of 16
    // values, against 1 of 2 for bit 1. For example 0x0013 becomes 0x0002, but 0x0003 stays.
    case 3:
      // Drawing resets are rarer than drawing enables, so that frames do get drawn.
      return {Vip::kXpctrl,
              static_cast<std::uint16_t>(value & ((value & 0x0070) ? 0x1F02 : 0x1F03))};
    case 4:
      return {Vip::kFrmcyc, static_cast<std::uint16_t>(value % 3)};
    case 5:
      return {Vip::kBkcol, value};
    default:
      return {Vip::kBrta, value};
  }
}

TEST(VipAdvanceTest, JumpingToEventsMatchesTickingEveryCycle) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto jumping = testing::make_vip();
    auto ticking = testing::make_vip();
    add_world(*jumping);
    add_world(*ticking);
    ChecksumSink jumping_frames;
    ChecksumSink ticking_frames;
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::uint32_t> short_step(1, 40);
    std::uniform_int_distribution<std::uint32_t> long_step(1, 120'000);
    std::uint64_t total = 0;
    int requests = 0;
    while (total < 20'000'000) {
      // Steps average about 620 cycles, so a run makes roughly 32,000 of them and about 640
      // register writes. Each write is drawn once and given to both VIPs, or they would diverge.
      if (percent(random) < 2) {
        const Write write = random_write(random);
        jumping->write_register(write.offset, write.value);
        ticking->write_register(write.offset, write.value);
      }
      const std::uint32_t cycles = percent(random) < 1 ? long_step(random) : short_step(random);
      total += cycles;
      const bool jumped = jumping->advance(cycles, jumping_frames);
      bool ticked = false;
      // The compound |= still calls cycle after a request has been seen; a short-circuiting ||
      // would stop the ticking VIP early.
      for (std::uint32_t i = 0; i < cycles; ++i) ticked |= ticking->cycle(ticking_frames);
      ASSERT_EQ(jumped, ticked) << "at cycle " << total;
      requests += jumped;
      for (const std::uint32_t offset : {Vip::kIntpnd, Vip::kIntenb, Vip::kDpstts, Vip::kXpstts}) {
        ASSERT_EQ(jumping->read_register(offset), ticking->read_register(offset))
            << std::hex << "register 0x" << offset << " at cycle " << std::dec << total;
      }
      ASSERT_EQ(jumping->display_state(), ticking->display_state());
    }
    // Guards against a run in which hardly any requests occur and the comparisons above prove
    // little.
    EXPECT_GT(requests, 20);
    EXPECT_EQ(jumping_frames.checksums, ticking_frames.checksums);
    // VRAM is compared once per seed, as reading all of it after each step would be far too slow.
    for (std::uint32_t offset = 0; offset < Vip::kVramSize; ++offset) {
      ASSERT_EQ(jumping->read_vram_byte(offset), ticking->read_vram_byte(offset)) << offset;
    }
  }
}

}  // namespace
}  // namespace korvane
