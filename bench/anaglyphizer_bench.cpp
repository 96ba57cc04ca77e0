#include <benchmark/benchmark.h>
#include <korvane/anaglyphizer.h>
#include <korvane/display.h>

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

// The run loop's picture path: the eye images straight to the window's words in a display
// mode. Two different frames take turns, so that no row is left to the row cache.
void BM_PictureRendererPerFrame(benchmark::State& state) {
  VideoFrame frames[2] = {{EyeImage(kEyeImageSize), EyeImage(kEyeImageSize)},
                          {EyeImage(kEyeImageSize), EyeImage(kEyeImageSize)}};
  for (std::size_t i = 0; i < kEyeImageSize; ++i) {
    frames[0].left[i] = static_cast<std::uint8_t>(i * 7);
    frames[0].right[i] = static_cast<std::uint8_t>(i * 13 + 5);
    frames[1].left[i] = static_cast<std::uint8_t>(i * 3 + 1);
    frames[1].right[i] = static_cast<std::uint8_t>(i * 11);
  }
  DisplaySettings settings;
  settings.mode = static_cast<DisplayMode>(state.range(0));
  PictureRenderer renderer(settings);
  std::size_t turn = 0;
  for (auto _ : state) {
    const DisplayPicture& picture = renderer.render(frames[turn ^= 1]);
    benchmark::DoNotOptimize(picture.words.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PictureRendererPerFrame)
    ->Arg(static_cast<int>(DisplayMode::Anaglyph))
    ->Arg(static_cast<int>(DisplayMode::SideBySide))
    ->Arg(static_cast<int>(DisplayMode::Left));

}  // namespace
}  // namespace korvane
