#pragma once

#include <cstdint>

#include "korvane/sinks.h"
#include "korvane/time_source.h"

namespace korvane {

// The clock of a headless run: every reading is one video frame (20 ms) later than the one
// before, so each loop iteration runs the machine for a frame and never waits for real time.
class HeadlessTimeSource final : public TimeSource {
 public:
  static constexpr std::uint64_t kStepNs = 20'000'000;

  std::uint64_t time_ns() override { return now_ns_ += kStepNs; }

 private:
  std::uint64_t now_ns_ = 0;
};

// The audio "device" of a headless run: the sound is dropped (or recorded elsewhere).
class NullAudioBufferSink final : public SinkRef<AudioFrameRun> {
 public:
  void append(const AudioFrameRun&) override {}
};

}  // namespace korvane
