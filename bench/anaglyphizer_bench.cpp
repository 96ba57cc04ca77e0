#include <benchmark/benchmark.h>
#include <korvane/anaglyphizer.h>

#include <cstdint>

namespace korvane {
namespace {

// One frame through the whole chain as the run loop builds it: a fresh chain, the
// anaglyph pass, the gamma pass and the hand-over to the newest-frame sink.
void BM_AnaglyphGammaChainPerFrame(benchmark::State& state) {
  EyeImage left(kEyeImageSize);
  EyeImage right(kEyeImageSize);
  for (std::size_t i = 0; i < kEyeImageSize; ++i) {
    left[i] = static_cast<std::uint8_t>(i * 7);
    right[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  for (auto _ : state) {
    Anaglyphizer<GammaCorrectionSink<LatestFrameSink>> chain(GammaCorrectionSink(LatestFrameSink{}),
                                                             kLeftColor, kRightColor);
    chain.append(VideoFrame{left, right});
    auto image = chain.inner.inner.take();
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnaglyphGammaChainPerFrame);

}  // namespace
}  // namespace korvane
