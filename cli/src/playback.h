#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/sinks.h"
#include "korvane/time_source.h"

namespace korvane {

// The player's state of the run beside the debugger: paused, or fast-forwarding while its
// key is held.
struct PlaybackState {
  bool paused = false;
  bool fast = false;
};

// "Korvane" while the game runs normally; "Korvane — NAME — paused" or "… — fast" otherwise.
std::string window_title(std::string_view game_name, const PlaybackState& state);

// A clock that runs at `percent` of its inner clock's pace, counted from its first reading:
// the run loop's clock for --speed.
class ScaledTimeSource final : public TimeSource {
 public:
  ScaledTimeSource(std::unique_ptr<TimeSource> inner, unsigned percent);
  std::uint64_t time_ns() override;

 private:
  std::unique_ptr<TimeSource> inner_;
  unsigned percent_;
  std::optional<std::uint64_t> first_ns_;
};

// Plays sound made at `percent` of real speed at real speed: every run of frames is
// resampled (linearly, the position carried from one run to the next) by 100 / percent
// before it reaches the inner sink, so the pitch follows the speed as on a tape.
class SpeedResamplingSink final : public SinkRef<AudioFrameRun> {
 public:
  SpeedResamplingSink(std::unique_ptr<SinkRef<AudioFrameRun>> inner, unsigned percent);
  void append(const AudioFrameRun& frames) override;

 private:
  std::unique_ptr<SinkRef<AudioFrameRun>> inner_;
  // Source frames advanced per output frame, in 1/100.
  unsigned step_;
  // The output position between `previous_` (0) and the next source frame (100).
  unsigned position_ = 0;
  AudioFrame previous_{};
  std::vector<AudioFrame> out_;
};

// The directory for screenshots taken with the hotkey: $XDG_PICTURES_DIR, else the one
// named in ~/.config/user-dirs.dirs (or $XDG_CONFIG_HOME/user-dirs.dirs), else the current
// directory.
std::filesystem::path pictures_directory();

// "NAME-YYYYmmdd-HHMMSS.png" in `directory` that does not exist yet (a counter is added if
// needed); characters that do not belong in a file name become '_'.
std::filesystem::path screenshot_path(const std::filesystem::path& directory,
                                      std::string_view game_name,
                                      std::chrono::system_clock::time_point when);

}  // namespace korvane
