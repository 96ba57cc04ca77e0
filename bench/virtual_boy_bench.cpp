#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "../core/tests/vip_stereo_cartridge.h"
#include "korvane/assembler.h"
#include "korvane/sinks.h"
#include "korvane/virtual_boy.h"

namespace {

using korvane::AudioFrame;
using korvane::VideoFrame;

class CountingVideoSink final : public korvane::Sink<VideoFrame> {
 public:
  void append(VideoFrame frame) override { total += frame.left[0]; }
  std::int64_t total = 0;
};

class CountingAudioSink final : public korvane::Sink<AudioFrame> {
 public:
  void append(AudioFrame frame) override { total += frame.left; }
  std::int64_t total = 0;
};

// Machine steps on the stereo test cartridge: its busy main loop, the frame-counting
// interrupt handler, drawing and display output, the sound unit's sample clock.
void BM_VirtualBoyStepStereoCartridge(benchmark::State& state) {
  auto machine = std::make_unique<korvane::VirtualBoy>(
      korvane::Rom::from_bytes(korvane::assemble_cartridge(korvane::testing::kStereoCartridge)),
      korvane::Sram());
  CountingVideoSink video;
  CountingAudioSink audio;
  std::int64_t cycles = 0;
  for (auto _ : state) cycles += machine->step(video, audio).cycles;
  benchmark::DoNotOptimize(video.total + audio.total);
  state.SetItemsProcessed(state.iterations());
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VirtualBoyStepStereoCartridge);

}  // namespace
