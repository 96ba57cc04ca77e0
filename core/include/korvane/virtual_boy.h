#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "korvane/interconnect.h"
#include "korvane/sinks.h"
#include "korvane/v810.h"

namespace korvane {

struct LoopPass;
struct CountingLoop;

// When a run of machine steps stops (after the step that meets the first of them).
struct RunLimits {
  // Once at least this many cycles have run; the last step may go past it.
  std::uint64_t cycles = 0;
  // When the program counter after a step is one of these (none when null).
  const std::set<std::uint32_t>* breakpoints = nullptr;
  // After a step that handed a video frame to the sink.
  bool stop_after_frame = false;
  // Count the instructions executed into RunResult::instructions (a separate, otherwise
  // identical loop, so that a run which does not count pays nothing for it).
  bool count_instructions = false;
};

struct RunResult {
  std::uint64_t cycles = 0;     // cycles of all steps run
  bool watchpoint_hit = false;  // the last step reported a watchpoint hit
  bool breakpoint_hit = false;  // the last step ended on a breakpoint
  // With RunLimits::count_instructions: the instructions the CPU executed, not those that
  // idle or counting loops skipped, nor halted cycles.
  std::uint64_t instructions = 0;
};

// The whole console. `step` is the only operation that moves emulated time.
class VirtualBoy {
 public:
  VirtualBoy(Rom rom, Sram sram);
  ~VirtualBoy();
  VirtualBoy(VirtualBoy&&) noexcept;
  VirtualBoy& operator=(VirtualBoy&&) noexcept;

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
  template <bool kBreakpoints, bool kCount>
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
  // A stretch of steps that, repeated, would leave the machine as it found it but for the
  // time, the cache hits and (for a counting loop) its counters.
  struct IdlePass {
    std::uint32_t cycles;
    std::uint64_t cache_hits;
    std::uint64_t max_repeats;  // repetitions known to behave alike
    bool reads_timer;           // whether it reads the timer's registers
  };
  // Skips as many repetitions of `pass` as fit before the next timer or VIP event that the
  // pass can see and below the cycle limit; returns the repetitions skipped.
  std::uint64_t skip_idle_repeats(const IdlePass& pass, std::uint64_t run_cycles,
                                  std::uint64_t cycle_limit, Sink<VideoFrame>& video_sink,
                                  Sink<AudioFrame>& audio_sink);
  // Moves the registers and cells of a counting loop on by `passes` passes.
  void count_on(const CountingLoop& loop, std::uint64_t passes);

  // Instructions executed while checking loops, for RunResult::instructions.
  std::uint64_t checked_steps_ = 0;
  // The loop pass being checked, kept here so that checking allocates nothing.
  std::unique_ptr<LoopPass> loop_pass_;
};

}  // namespace korvane
