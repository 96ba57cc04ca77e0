#include "playback.h"

#include <gtest/gtest.h>

#include <vector>

#include "../../core/tests/temp_dir.h"

namespace korvane {
namespace {

class RecordingSink final : public SinkRef<AudioFrameRun> {
 public:
  explicit RecordingSink(std::vector<AudioFrame>& frames) : frames_(frames) {}
  void append(const AudioFrameRun& run) override {
    frames_.insert(frames_.end(), run.begin(), run.end());
  }

 private:
  std::vector<AudioFrame>& frames_;
};

// Sound made at another speed is played in the real time it stands for: twice the speed
// gives half the frames, half the speed twice as many, interpolated, however the runs are cut.
TEST(SpeedResamplingSinkTest, StretchesOrSqueezesTheSoundByTheSpeed) {
  std::vector<AudioFrame> ramp;
  for (int i = 0; i < 300; ++i) ramp.push_back({static_cast<std::int16_t>(100 * i), 0});
  for (const auto& [percent, expected] : {std::pair{200u, 150u}, {50u, 600u}, {125u, 240u}}) {
    std::vector<AudioFrame> played;
    SpeedResamplingSink sink(std::make_unique<RecordingSink>(played), percent);
    sink.append(AudioFrameRun(ramp.data(), 150));
    sink.append(AudioFrameRun(ramp.data() + 150, 1));
    sink.append(AudioFrameRun(ramp.data() + 151, ramp.size() - 151));
    EXPECT_EQ(played.size(), expected) << percent;
    // Output frame k lies k * percent / 100 frames after the silence before the first
    // source frame: between source frames, a linear mix of the two.
    for (std::size_t k = 2; k < played.size(); ++k) {
      ASSERT_EQ(played[k].left, static_cast<std::int16_t>(k * percent - 100))
          << percent << " " << k;
    }
  }
}

TEST(PlaybackTest, TitlesAndScreenshotNames) {
  EXPECT_EQ(window_title("BLOX", {}), "Korvane");
  EXPECT_EQ(window_title("BLOX", {.paused = true}), "Korvane — BLOX — paused");
  EXPECT_EQ(window_title("BLOX", {.fast = true}), "Korvane — BLOX — fast");
  EXPECT_EQ(window_title("", {.paused = true}), "Korvane — paused");

  const testing::TempDir dir;
  const auto when = std::chrono::system_clock::from_time_t(1'000'000'000);
  const std::filesystem::path first = screenshot_path(dir.path(), "A/B: C", when);
  EXPECT_EQ(first.parent_path(), dir.path());
  EXPECT_EQ(first.filename().string().substr(0, 7), "A_B_ C-");
  EXPECT_EQ(first.extension(), ".png");
  dir.write(first.filename().string(), {});
  const std::filesystem::path second = screenshot_path(dir.path(), "A/B: C", when);
  EXPECT_NE(second, first);  // never over an earlier screenshot
  EXPECT_EQ(second.stem().string(), first.stem().string() + "-2");
  EXPECT_EQ(screenshot_path(dir.path(), "..", when).filename().string().substr(0, 8), "korvane-");
}

}  // namespace
}  // namespace korvane
