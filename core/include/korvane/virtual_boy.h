#pragma once

#include <cstdint>
#include <set>

#include "korvane/interconnect.h"
#include "korvane/sinks.h"
#include "korvane/v810.h"

namespace korvane {

// When a run of machine steps stops (after the step that meets the first of them).
struct RunLimits {
  // Once at least this many cycles have run; the last step may go past it.
  std::uint64_t cycles = 0;
  // When the program counter after a step is one of these (none when null).
  const std::set<std::uint32_t>* breakpoints = nullptr;
  // After a step that handed a video frame to the sink.
  bool stop_after_frame = false;
};

struct RunResult {
  std::uint64_t cycles = 0;     // cycles of all steps run
  bool watchpoint_hit = false;  // the last step reported a watchpoint hit
  bool breakpoint_hit = false;  // the last step ended on a breakpoint
};

// The whole console. `step` is the only operation that moves emulated time.
class VirtualBoy {
 public:
  VirtualBoy(Rom rom, Sram sram);

  // One instruction (or one idle cycle while halted), then every device over its cycles,
  // then at most one interrupt request: the VIP's over the timer's.
  StepResult step(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);

  // Steps until one of the limits is met, or a step hits a watchpoint: exactly what calling
  // step() in a loop and testing each result would do, without a call per instruction.
  RunResult run(const RunLimits& limits, Sink<VideoFrame>& video_sink,
                Sink<AudioFrame>& audio_sink);

  Interconnect interconnect;
  V810 cpu;

 private:
  template <bool kBreakpoints>
  RunResult run_steps(const RunLimits& limits, Sink<VideoFrame>& video_sink,
                      Sink<AudioFrame>& audio_sink);
  // The devices' part of a step of `cycles` cycles and the interrupt request after it; true
  // when a device had an event (which sets the CPU's kDeviceEvent attention bit).
  bool advance_after_step(std::uint32_t cycles, Sink<VideoFrame>& video_sink,
                          Sink<AudioFrame>& audio_sink);
  // One machine step; the CPU's attention bits tell what else happened in it.
  template <bool kCheckIdle>
  std::uint32_t machine_step(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);
  struct IdleLoopCheck {
    std::uint64_t run_cycles;  // the run's cycles after the pass checked and those skipped
    bool stop;                 // the run must stop
  };
  // The CPU has just come back to the head of a loop after `run_cycles` cycles of the run:
  // runs one more pass, checking that it is idle, and skips the passes after it if it is.
  template <typename MustStop>
  IdleLoopCheck check_idle_loop(std::uint64_t run_cycles, std::uint64_t cycle_limit,
                                const MustStop& must_stop, Sink<VideoFrame>& video_sink,
                                Sink<AudioFrame>& audio_sink);
  // Skips as many repetitions of an idle stretch of `cycles` cycles with `cache_hits` cache
  // hits as fit before the next timer or VIP event and below the cycle limit; returns the
  // cycles skipped.
  std::uint32_t skip_idle_repeats(std::uint32_t cycles, std::uint64_t cache_hits,
                                  std::uint64_t run_cycles, std::uint64_t cycle_limit,
                                  Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);
};

}  // namespace korvane
