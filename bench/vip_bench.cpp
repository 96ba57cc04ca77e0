/*
 * Measures three costs of the VIP: drawing a block of rows, emitting a frame and advancing the
 * clocks by one instruction. The first two share busy_unit(), which fills video memory with random
 * data and then writes ordered tables, worlds, objects and registers over or beside it. The third
 * starts from a plain unit with almost nothing to draw. CountingSink takes the frames and reads
 * one pixel of each eye, so that the output is used.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>

#include "korvane/sinks.h"
#include "korvane/vip.h"

namespace {

using korvane::VideoFrame;
using korvane::Vip;

class CountingSink final : public korvane::Sink<VideoFrame> {
 public:
  void append(VideoFrame frame) override { total += frame.left[0] + frame.right[0]; }
  std::int64_t total = 0;
};

// Random characters and maps under a full world list: 20 normal and 4 H-bias worlds covering
// the screen, 4 affine worlds and 4 object worlds sharing all 1,024 objects.
std::unique_ptr<Vip> busy_unit() {
  auto vip = std::make_unique<Vip>();
  // The fixed seed repeats the same generator sequence in each run, which keeps timings
  // comparable.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> halfword(0, 0xFFFF);
  // Visits 0x6000, 0xE000, 0x16000 and 0x1E000 and fills 0x2000 bytes at each.
  for (std::uint32_t offset = 0x06000; offset < 0x20000; offset += 0x8000) {
    for (std::uint32_t i = 0; i < 0x2000; i += 2) {
      vip->write_vram_halfword(offset + i, static_cast<std::uint16_t>(halfword(random)));
    }
  }
  // The mask clears bit 11 of each random halfword. This fill covers 0x30000 too, so the affine
  // rows must be written after it.
  for (std::uint32_t i = 0x20000; i < 0x3D800; i += 2) {
    vip->write_vram_halfword(i, static_cast<std::uint16_t>(halfword(random) & 0xF7FF));
  }
  // Parameter tables: H-bias offsets anywhere, affine rows rotating gently.
  for (std::uint32_t r = 0; r < 224; ++r) {
    // Rows are 16 bytes apart, but five halfwords take only 10, so the last 6 bytes keep their
    // random values.
    const std::uint32_t affine = 0x30000 + 16 * r;
    const std::uint16_t row[] = {static_cast<std::uint16_t>(8 * r), 2,
                                 static_cast<std::uint16_t>(8 * r), 480, 60};
    for (std::uint32_t i = 0; i < 5; ++i) vip->write_vram_halfword(affine + 2 * i, row[i]);
  }
  for (std::uint32_t w = 0; w < 32; ++w) {
    const std::uint32_t base = Vip::kWorldAttributes + 32 * w;
    std::uint16_t mode = 0;
    if (w % 8 == 3) mode = 1;
    if (w % 8 == 5) mode = 2;
    if (w % 8 == 7) mode = 3;
    // World 11, for example, has 11 % 8 = 3, hence mode 1, and is odd: 0xC000 | 0x1000 | 0x400 |
    // 0x80 | 3 = 0xD483.
    const std::uint16_t header = static_cast<std::uint16_t>(0xC000 | (mode << 12) | (1 << 10) |
                                                            (w % 2 ? 0x80 : 0) | (w % 8));
    // The base counts halfwords from 0x20000: 0x20000 + 2 * 0x2000 = 0x24000, and 0x20000 + 2 *
    // 0x8000 = 0x30000, where the affine rows lie.
    const std::uint16_t param_base = mode == 1 ? 0x2000 : 0x8000;  // 0x24000 / 0x30000
    const std::uint16_t fields[] = {header,
                                    0,
                                    static_cast<std::uint16_t>(w % 5),
                                    0,
                                    static_cast<std::uint16_t>(17 * w),
                                    3,
                                    static_cast<std::uint16_t>(5 * w),
                                    383,
                                    223,
                                    param_base,
                                    0x100};
    for (std::uint32_t i = 0; i < std::size(fields); ++i) {
      vip->write_vram_halfword(base + 2 * i, fields[i]);
    }
  }
  for (std::uint32_t i = 0; i < 1024; ++i) {
    const std::uint32_t base = Vip::kObjectAttributes + 8 * i;
    // Gives -8 to 391, so some objects hang over an edge. A remainder of 0 wraps to 0xFFF8, which
    // is -8 as a signed halfword.
    vip->write_vram_halfword(base, static_cast<std::uint16_t>(halfword(random) % 400 - 8));
    vip->write_vram_halfword(base + 2, static_cast<std::uint16_t>(0xC000 | (halfword(random) & 7)));
    vip->write_vram_halfword(base + 4, static_cast<std::uint16_t>(halfword(random) % 232 - 8));
    vip->write_vram_halfword(base + 6, static_cast<std::uint16_t>(halfword(random)));
  }
  // Last object index of each group: 256 objects for each of the four object worlds.
  const std::uint16_t spt[] = {255, 511, 767, 1023};
  for (std::uint32_t g = 0; g < 4; ++g) vip->write_register(Vip::kSpt0 + 2 * g, spt[g]);
  for (std::uint32_t n = 0; n < 4; ++n) {
    vip->write_register(Vip::kGplt0 + 2 * n, static_cast<std::uint16_t>(0xE4 ^ (n << 2)));
    vip->write_register(Vip::kJplt0 + 2 * n, static_cast<std::uint16_t>(0xE4 ^ (n << 4)));
  }
  return vip;
}

void BM_VipDrawBlockBusy(benchmark::State& state) {
  auto vip = busy_unit();
  std::uint32_t block = 0;
  for (auto _ : state) {
    vip->draw_block(block);
    // Blocks 0 to 27 in turn; 28 iterations draw one whole image.
    block = block == 27 ? 0 : block + 1;
  }
  benchmark::DoNotOptimize(vip->read_vram_byte(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VipDrawBlockBusy);

void BM_VipEmitFrame(benchmark::State& state) {
  auto vip = busy_unit();
  vip->write_register(Vip::kDpctrl, 0x0202);
  vip->write_register(Vip::kBrta, 0x20);
  vip->write_register(Vip::kBrtb, 0x40);
  CountingSink sink;
  for (auto _ : state) vip->emit_frame(sink);
  benchmark::DoNotOptimize(sink.total);
}
BENCHMARK(BM_VipEmitFrame);

// Instruction lengths in cycles, in the range the machine's step passes.
constexpr std::array<std::uint32_t, 8> kStepCycles = {1, 3, 1, 4, 13, 1, 3, 4};

// `advance` as the machine calls it, once per instruction, with display and drawing running
// over an empty world list: the cost of the clocks themselves.
void BM_VipAdvancePerInstruction(benchmark::State& state) {
  Vip vip;
  vip.write_register(Vip::kDpctrl, 0x0202);
  vip.write_register(Vip::kXpctrl, 0x0002 | (10 << 8));
  vip.write_register(Vip::kIntenb, Vip::kInterruptMask);
  // Ends the world list at world 31, so drawing runs but finds no world.
  vip.write_vram_halfword(Vip::kWorldAttributes + 31 * 32, 0x0040);
  CountingSink sink;
  std::size_t i = 0;
  std::int64_t cycles = 0;
  for (auto _ : state) {
    const std::uint32_t n = kStepCycles[i++ % kStepCycles.size()];
    benchmark::DoNotOptimize(vip.advance(n, sink));
    cycles += n;
  }
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VipAdvancePerInstruction);

}  // namespace
