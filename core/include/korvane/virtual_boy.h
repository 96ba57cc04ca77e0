#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "korvane/interconnect.h"
#include "korvane/sinks.h"
#include "korvane/v810.h"

namespace korvane {

class LoopSkipper;
class BlockCache;

// When a run of machine steps stops (after the step that meets the first of them).
struct RunLimits {
  // Once at least this many cycles have run; the last step may go past it.
  std::uint64_t cycles = 0;
  // When the program counter after a step is one of these (none when null).
  const std::set<std::uint32_t>* breakpoints = nullptr;
  // After a step that handed a video frame to the sink.
  bool stop_after_frame = false;
  // Every skip off (idle loops, counting loops, halted stretches): each instruction is a
  // step of its own, so a difference from the default run shows a fault of the fast path.
  bool exact = false;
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

  // Steps until one of the limits is met, a step hits a watchpoint, or a step leaves a long
  // bit-string instruction unfinished (so that the caller can serve its own requests within
  // one): exactly what calling step() in a loop and testing each result would do, without a
  // call per instruction.
  RunResult run(const RunLimits& limits, Sink<VideoFrame>& video_sink,
                Sink<AudioFrame>& audio_sink);

  // Forgets the decoded code of the fast path (after a state load, or a change of memory
  // made behind the CPU's back).
  void forget_decoded_code();

  Interconnect interconnect;
  V810 cpu;

 private:
  template <bool kBreakpoints, bool kCount>
  RunResult run_steps(const RunLimits& limits, Sink<VideoFrame>& video_sink,
                      Sink<AudioFrame>& audio_sink);
  // The devices' part of a step of `cycles` cycles and the interrupt request after it; true
  // when a device had an event (which raises the CPU's kDeviceEvent attention bit).
  bool advance_after_step(std::uint32_t cycles, Sink<VideoFrame>& video_sink,
                          Sink<AudioFrame>& audio_sink);
  // One machine step with the CPU on `bus`; the CPU's attention bits tell what else happened
  // in it.
  template <typename Bus>
  std::uint32_t machine_step(Bus& bus, Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);

  // The fast path: loop heads, the idle- and counting-loop checks and skips. Kept apart so
  // that checking allocates nothing.
  std::unique_ptr<LoopSkipper> skipper_;
  // The fast path: ROM code decoded into blocks, allocated once.
  std::unique_ptr<BlockCache> blocks_;
};

}  // namespace korvane
