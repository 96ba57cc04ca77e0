#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string_view>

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

// Whole video frames of VirtualBoy::run, as the run loop drives it, on a cartridge.
void run_frames(benchmark::State& state, std::string_view source) {
  auto machine = std::make_unique<korvane::VirtualBoy>(
      korvane::Rom::from_bytes(korvane::assemble_cartridge(source)), korvane::Sram());
  CountingVideoSink video;
  CountingAudioSink audio;
  for (auto _ : state) machine->run({400'000, nullptr, false}, video, audio);
  benchmark::DoNotOptimize(video.total + audio.total);
  state.SetItemsProcessed(state.iterations());
}

void BM_VirtualBoyRunFrameStereoCartridge(benchmark::State& state) {
  run_frames(state, korvane::testing::kStereoCartridge);
}
BENCHMARK(BM_VirtualBoyRunFrameStereoCartridge)->Unit(benchmark::kMicrosecond);

// A cartridge that waits for the frame in a polling loop, as most games do: run() skips the
// passes of the loop between the VIP's events.
void BM_VirtualBoyRunFrameWaitingForTheVip(benchmark::State& state) {
  run_frames(state, R"(
.org 0x07000000
start:
    movhi hi(0x0005F800), r0, r1
    movea lo(0x0005F800), r1, r1
    movea 0x0202, r0, r2
    st.h r2, 0x22[r1]            ; DPCTRL: DISP and SYNCE
    movea 0x0002, r0, r2
    st.h r2, 0x42[r1]            ; XPCTRL: XPEN
wait:
    ld.h 0x40[r1], r3            ; XPSTTS
    andi 0xc, r3, r3
    bz wait
drawing:
    ld.h 0x40[r1], r3
    andi 0xc, r3, r3
    bnz drawing
    br wait
.vector 0xFFFFFFF0, start
)");
}
BENCHMARK(BM_VirtualBoyRunFrameWaitingForTheVip)->Unit(benchmark::kMicrosecond);

}  // namespace
