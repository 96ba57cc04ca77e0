#include "korvane/virtual_boy.h"

#include <utility>

#include "fast_path/block_cache.h"
#include "fast_path/loop_skipper.h"
#include "fast_path/machine_bus.h"
#include "korvane/invariant.h"
#include "v810_execute.h"

namespace korvane {

namespace {

constexpr std::uint16_t kVipInterruptCode = 0xFE40;
constexpr std::uint16_t kTimerInterruptCode = 0xFE10;

}  // namespace

VirtualBoy::VirtualBoy(Rom rom, Sram sram)
    : interconnect(std::move(rom), std::move(sram)),
      skipper_(std::make_unique<LoopSkipper>()),
      blocks_(std::make_unique<BlockCache>()) {}
VirtualBoy::~VirtualBoy() = default;
VirtualBoy::VirtualBoy(VirtualBoy&&) noexcept = default;
VirtualBoy& VirtualBoy::operator=(VirtualBoy&&) noexcept = default;

void VirtualBoy::forget_decoded_code() {
  blocks_->clear();
}

[[gnu::always_inline]] inline bool VirtualBoy::advance_after_step(std::uint32_t cycles,
                                                                  Sink<VideoFrame>& video_sink,
                                                                  Sink<AudioFrame>& audio_sink) {
  // While the timer's flag is set the devices are never quiet, so the timer's request is
  // made on the slow path below.
  if (interconnect.advance_devices_quietly(cycles)) [[likely]]
    return false;
  // A step that left its instruction unfinished took no time, so no interrupt either.
  if (cycles == 0) return true;
  if (interconnect.only_timer_request_due()) {
    cpu.request_interrupt(kTimerInterruptCode);
    return false;
  }
  const Interconnect::DeviceInterrupts interrupts =
      interconnect.advance_devices_to_event(video_sink, audio_sink);
  cpu.raise_attention(V810::kDeviceEvent);
  if (interrupts.vip) {
    cpu.request_interrupt(kVipInterruptCode);
  } else if (interrupts.timer) {
    cpu.request_interrupt(kTimerInterruptCode);
  }
  return true;
}

template <typename Bus>
[[gnu::always_inline]] inline std::uint32_t VirtualBoy::machine_step(Bus& bus,
                                                                     Sink<VideoFrame>& video_sink,
                                                                     Sink<AudioFrame>& audio_sink) {
  const std::uint32_t cycles = cpu.execute(bus);
  advance_after_step(cycles, video_sink, audio_sink);
  return cycles;
}

StepResult VirtualBoy::step(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  cpu.take_attention();
  MachineBus bus{interconnect, skipper_->heads()};
  const std::uint32_t cycles = machine_step(bus, video_sink, audio_sink);
  interconnect.append_lagging_audio(audio_sink);
  return {cycles, (cpu.attention() & V810::kWatchpointHit) != 0};
}

RunResult VirtualBoy::run(const RunLimits& limits, Sink<VideoFrame>& video_sink,
                          Sink<AudioFrame>& audio_sink) {
  const bool breakpoints = limits.breakpoints != nullptr && !limits.breakpoints->empty();
  if (limits.count_instructions) {
    return breakpoints ? run_steps<true, true>(limits, video_sink, audio_sink)
                       : run_steps<false, true>(limits, video_sink, audio_sink);
  }
  return breakpoints ? run_steps<true, false>(limits, video_sink, audio_sink)
                     : run_steps<false, false>(limits, video_sink, audio_sink);
}

template <bool kBreakpoints, bool kCount>
RunResult VirtualBoy::run_steps(const RunLimits& limits, Sink<VideoFrame>& video_sink,
                                Sink<AudioFrame>& audio_sink) {
  const bool skip_idle = !kBreakpoints && !limits.exact && cpu.watchpoints().empty();
  const std::uint64_t cycle_limit = limits.cycles;
  const bool stop_after_frame = limits.stop_after_frame;
  const std::uint64_t frames = interconnect.frames_emitted();
  const auto must_stop = [&](std::uint64_t cycles) {
    return cycles >= cycle_limit || (stop_after_frame && interconnect.frames_emitted() != frames);
  };
  LoopSkipper& skipper = *skipper_;
  BlockCache& blocks = *blocks_;
  // Decoded blocks are as exact as single steps, but a run that must see every step (or
  // that checks the fast path against single steps) takes them one by one.
  const bool use_blocks = skip_idle;
  MachineBus bus{interconnect, skipper.heads()};
  const auto checked_step = [&](LoopCheckBus& check_bus) KORVANE_INLINE {
    return machine_step(check_bus, video_sink, audio_sink);
  };

  RunResult result;
  // Kept apart from `result` so that it can live in a register.
  std::uint64_t cycles = 0;
  std::uint64_t instructions = 0;
  const std::uint64_t checked_steps = skipper.checked_steps();
  cpu.take_attention();
  // Only a HALT, which raises an attention bit, halts the CPU, so a running CPU's step needs
  // no test for it. An unfinished instruction, which ends a run, is resumed by the same
  // slower step as a halted CPU.
  bool halted = cpu.halted() || cpu.instruction_unfinished();
  while (true) {
#if KORVANE_ASSERTIONS
    const std::uint64_t frames_before_step = interconnect.frames_emitted();
#endif
    std::uint32_t step_cycles;
    // Whether the step may have raised attention bits.
    bool attended;
    BlockCache::Run block;
    if (!halted && use_blocks)
      block = blocks.run(cpu, bus, cycles, cycle_limit, kTimerInterruptCode);
    if (block.instructions != 0) [[likely]] {
      // All but the last instruction of the block took the devices' quiet path; the last
      // one is the step that goes on below.
      cycles += block.quiet_cycles;
      step_cycles = block.last_cycles;
      attended = block.attended;
      if constexpr (kCount) instructions += block.instructions;
    } else if (!halted) [[likely]] {
      step_cycles = cpu.execute_instruction(bus, attended);
      if constexpr (kCount) ++instructions;
    } else {
      // A resumed instruction was counted at its first slice.
      if constexpr (kCount) {
        instructions += cpu.halted() || cpu.instruction_unfinished() ? 0 : 1;
      }
      step_cycles = cpu.execute(bus);
      attended = true;
    }
    if (advance_after_step(step_cycles, video_sink, audio_sink)) attended = true;
    cycles += step_cycles;
    // A frame comes only with a device event, which raises an attention bit, so the frame
    // limit is tested only then.
    bool stop = false;
#if KORVANE_ASSERTIONS
    KORVANE_ASSERT(cpu.attention() != 0 || interconnect.frames_emitted() == frames_before_step);
#endif
    KORVANE_ASSERT(attended || cpu.attention() == 0);
    if (attended && cpu.attention() != 0) [[unlikely]] {
      const std::uint8_t attention = cpu.take_attention();
      if ((attention & V810::kWatchpointHit) != 0) {
        result.watchpoint_hit = true;
        break;
      }
      // The caller gets control back inside a long instruction, to serve its own requests.
      if ((attention & V810::kUnfinished) != 0) break;
      if (must_stop(cycles)) {
        stop = true;
      } else if (skip_idle) {
        if ((attention & V810::kHaltedStep) != 0 && cpu.halted()) {
          cycles += LoopSkipper::skip_repeats(LoopSkipper::kHaltedPass, cycles, cycle_limit, cpu,
                                              interconnect, video_sink, audio_sink);
        } else if ((attention & V810::kJumpNoted) != 0) {
          const LoopSkipper::Check check =
              skipper.check(cycles, cycle_limit, must_stop, interconnect, checked_step, cpu,
                            video_sink, audio_sink);
          cycles = check.run_cycles;
          stop = check.stop;
        }
      }
      halted = cpu.halted();
    }
    // Only a HALT, which is attended to, halts the CPU (an interrupt may wake it unseen: the
    // halted path tests for that itself).
    KORVANE_ASSERT(halted || !cpu.halted());
    if constexpr (kBreakpoints) {
      if (limits.breakpoints->contains(cpu.pc())) {
        result.breakpoint_hit = true;
        break;
      }
    }
    if (stop || cycles >= cycle_limit) break;
  }
  interconnect.append_lagging_audio(audio_sink);
  result.cycles = cycles;
  if constexpr (kCount)
    result.instructions = instructions + (skipper.checked_steps() - checked_steps);
  return result;
}

}  // namespace korvane
