#pragma once

#include <korvane/sinks.h>
#include <korvane/time_source.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>

#include "audio_driver.h"
#include "sdl_module.h"

namespace korvane {

// Where a windowed run's sound goes: the default output device, or nowhere on purpose.
enum class AudioChoice { Device, None };

// The clock of a run without sound: the system's steady clock, from the moment it is made.
// It paces the machine at real speed as the audio clock would.
class SteadyClockTimeSource final : public TimeSource {
 public:
  std::uint64_t time_ns() override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now();
};

// The sound's way out and the clock that paces the run loop.
struct SoundOutput {
  std::unique_ptr<SinkRef<AudioFrameRun>> sink;
  std::unique_ptr<TimeSource> time_source;
  // No device plays the sound; the steady clock paces the run.
  bool silent = false;
};

// The silent output: the sound is dropped, the steady clock paces the run.
SoundOutput silent_sound_output();

// Starts the audio device (through `start_device`, by default the SDL module's) unless
// `choice` is None. A device that
// cannot be opened is no failure: the run goes on silent, and the reason is reported once
// on `err` as "korvane: no audio output (REASON); running silent".
SoundOutput open_sound_output(
    AudioChoice choice, std::ostream& err,
    const std::function<std::unique_ptr<AudioDriver>()>& start_device = start_audio_device);

}  // namespace korvane
