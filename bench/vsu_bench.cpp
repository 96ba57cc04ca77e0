#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "korvane/sinks.h"
#include "korvane/vsu.h"

namespace {

using korvane::AudioFrame;
using korvane::Vsu;

// Counts frames without storing them, so the sink costs nothing but its call.
class CountingSink final : public korvane::Sink<AudioFrame> {
 public:
  void append(AudioFrame frame) override { total += frame.left; }
  std::int64_t total = 0;
};

// All six channels playing with envelopes, channel 5 sweeping on the fast clock.
Vsu playing_unit() {
  Vsu vsu;
  for (std::uint32_t offset = 0; offset < 0x280; offset += 4) {
    vsu.write_byte(offset, static_cast<std::uint8_t>(offset * 7));
  }
  for (std::uint32_t channel = 0; channel < 6; ++channel) {
    const std::uint32_t base = 0x400 + 0x40 * channel;
    vsu.write_byte(base + 0x04, 0xF8);
    vsu.write_byte(base + 0x08, static_cast<std::uint8_t>(0x40 + channel * 0x31));
    vsu.write_byte(base + 0x0C, static_cast<std::uint8_t>(channel + 1));
    vsu.write_byte(base + 0x10, 0xF0);
    vsu.write_byte(base + 0x14, 0x43);
    vsu.write_byte(base + 0x18, static_cast<std::uint8_t>(channel % 5));
    vsu.write_byte(base + 0x00, 0x80);
  }
  vsu.write_byte(0x51C, 0x19);
  return vsu;
}

// Instruction lengths in cycles, in the range the machine's step passes.
constexpr std::array<std::uint32_t, 8> kStepCycles = {1, 3, 1, 5, 13, 1, 44, 2};

// `advance` as the machine calls it: once per instruction.
void BM_VsuAdvancePerInstruction(benchmark::State& state) {
  Vsu vsu = playing_unit();
  CountingSink sink;
  std::size_t i = 0;
  std::int64_t cycles = 0;
  for (auto _ : state) {
    const std::uint32_t n = kStepCycles[i++ % kStepCycles.size()];
    vsu.advance(n, sink);
    cycles += n;
  }
  benchmark::DoNotOptimize(sink.total);
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VsuAdvancePerInstruction);

// The one-cycle reference over the same cycles, for comparison.
void BM_VsuCycleByCycle(benchmark::State& state) {
  Vsu vsu = playing_unit();
  CountingSink sink;
  std::size_t i = 0;
  std::int64_t cycles = 0;
  for (auto _ : state) {
    const std::uint32_t n = kStepCycles[i++ % kStepCycles.size()];
    for (std::uint32_t c = 0; c < n; ++c) vsu.cycle(sink);
    cycles += n;
  }
  benchmark::DoNotOptimize(sink.total);
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VsuCycleByCycle);

}  // namespace
