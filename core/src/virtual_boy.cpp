#include "korvane/virtual_boy.h"

#include <algorithm>
#include <utility>

#include "counting_loop.h"
#include "v810_execute.h"

namespace korvane {

namespace {

constexpr std::uint16_t kVipInterruptCode = 0xFE40;
constexpr std::uint16_t kTimerInterruptCode = 0xFE10;

// The longest pass, in instructions, that a loop may take to count as idle.
constexpr std::uint32_t kMaxIdleLoopSteps = LoopPass::kMaxSteps;
// The most arrivals at its head that a pass may span.
constexpr std::uint32_t kMaxArrivalsPerPass = 4;

bool access_reads_timer(const LoopAccess& access) {
  return access.size != 0 && !access.store && Interconnect::reads_timer(access.address);
}

}  // namespace

VirtualBoy::VirtualBoy(Rom rom, Sram sram)
    : interconnect(std::move(rom), std::move(sram)), loop_pass_(std::make_unique<LoopPass>()) {}
VirtualBoy::~VirtualBoy() = default;
VirtualBoy::VirtualBoy(VirtualBoy&&) noexcept = default;
VirtualBoy& VirtualBoy::operator=(VirtualBoy&&) noexcept = default;

[[gnu::always_inline]] inline bool VirtualBoy::advance_after_step(std::uint32_t cycles,
                                                                  Sink<VideoFrame>& video_sink,
                                                                  Sink<AudioFrame>& audio_sink) {
  // While the timer's flag is set the devices are never quiet, so the timer's request is
  // made on the slow path below.
  if (interconnect.advance_devices_quietly(cycles)) [[likely]]
    return false;
  if (interconnect.only_timer_request_due()) {
    cpu.request_interrupt(kTimerInterruptCode);
    return false;
  }
  const Interconnect::DeviceInterrupts interrupts =
      interconnect.advance_devices_to_event(video_sink, audio_sink);
  cpu.attention_ |= V810::kDeviceEvent;
  if (interrupts.vip) {
    cpu.request_interrupt(kVipInterruptCode);
  } else if (interrupts.timer) {
    cpu.request_interrupt(kTimerInterruptCode);
  }
  return true;
}

template <bool kCheckIdle>
[[gnu::always_inline]] inline std::uint32_t VirtualBoy::machine_step(Sink<VideoFrame>& video_sink,
                                                                     Sink<AudioFrame>& audio_sink) {
  const std::uint32_t cycles = cpu.execute<kCheckIdle>(interconnect);
  advance_after_step(cycles, video_sink, audio_sink);
  return cycles;
}

StepResult VirtualBoy::step(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  cpu.attention_ = 0;
  const std::uint32_t cycles = machine_step<false>(video_sink, audio_sink);
  return {cycles, (cpu.attention_ & V810::kWatchpointHit) != 0};
}

// Idle loops. Games wait for the next picture or interrupt in loops that only read a device
// register or a variable in work RAM and branch back, and this waiting is most of what the
// CPU does. A pass of such a loop that reads nothing which can change before the next timer
// or VIP event (the sound unit's events cannot be seen by the CPU), writes nothing that
// changes anything, misses nothing in the instruction cache and ends with registers and flags
// exactly as it began leaves the machine as it found it but for the time it took. Every
// further pass up to the next such event is therefore the same pass again, and is skipped by
// advancing the clock and the cache's hit count by whole passes. A halted CPU is the simplest
// case, a pass of one cycle. The timer's ticks before its zero event change only its counter,
// so they end a skip only for a pass that reads the timer's registers. Nothing else can tell
// the difference, so skipping is done only while no breakpoint or watchpoint needs to see
// every step.

std::uint64_t VirtualBoy::skip_idle_repeats(const IdlePass& pass, std::uint64_t run_cycles,
                                            std::uint64_t cycle_limit, Sink<VideoFrame>& video_sink,
                                            Sink<AudioFrame>& audio_sink) {
  // The devices lag behind by less than their next event, and the run has not reached its
  // limit; neither may be reached within the skipped passes.
  const std::uint32_t device_room =
      interconnect.cycles_to_visible_device_event(pass.reads_timer) - interconnect.device_lag_ - 1;
  const std::uint64_t run_room = cycle_limit - run_cycles - 1;
  const std::uint64_t repeats =
      std::min(std::min<std::uint64_t>(device_room, run_room) / pass.cycles, pass.max_repeats);
  if (repeats == 0) return 0;
  interconnect.advance_devices_invisibly(static_cast<std::uint32_t>(repeats * pass.cycles),
                                         video_sink, audio_sink);
  cpu.cache_hits_ += repeats * pass.cache_hits;
  return repeats;
}

void VirtualBoy::count_on(const CountingLoop& loop, std::uint64_t passes) {
  const auto times = static_cast<std::uint32_t>(passes);
  for (unsigned r = 1; r < 32; ++r) cpu.regs_[r] += times * loop.register_steps[r];
  for (std::size_t c = 0; c < loop.cell_count; ++c) {
    const CountingLoop::Cell& cell = loop.cells[c];
    interconnect.poke_work_ram(
        cell.offset, cell.size,
        interconnect.peek_work_ram(cell.offset, cell.size) + times * cell.step);
  }
}

// Counting loops (see counting_loop.h) are checked the same way: a pass that changed nothing
// but registers, flags and work RAM is analysed, and the passes that would repeat it with
// its counters moved on are skipped like idle ones, their counters set to where they would
// have got.

template <typename MustStop>
VirtualBoy::IdleLoopCheck VirtualBoy::check_idle_loop(std::uint64_t run_cycles,
                                                      std::uint64_t cycle_limit,
                                                      const MustStop& must_stop,
                                                      Sink<VideoFrame>& video_sink,
                                                      Sink<AudioFrame>& audio_sink) {
  const std::uint32_t head = cpu.loop_head_;
  if (cpu.pc_ != head) {  // an interrupt came in
    cpu.revisit_loop();
    return {run_cycles, false};
  }
  const V810::LoopState start = cpu.loop_state();
  const std::uint64_t hits = cpu.cache_hits_;
  const std::uint64_t misses = cpu.cache_misses_;
  const std::uint64_t device_updates = interconnect.visible_device_updates_;
  LoopPass& pass = *loop_pass_;
  pass.start_regs = cpu.regs_;
  pass.start_psw = cpu.psw_;
  // Only code in ROM can be recorded for the analysis: it cannot change under it.
  bool recorded = true;
  std::uint8_t seen = 0;
  std::uint32_t cycles = 0;
  std::uint32_t arrivals = 0;
  IdlePass idle = {0, 0, ~std::uint64_t{0}, false};
  for (std::uint32_t steps = 0; steps < kMaxIdleLoopSteps; ++steps) {
    LoopPass::Step& step = pass.steps[steps];
    ++checked_steps_;
    step.pc = cpu.pc_;
    if (recorded && Interconnect::is_rom(step.pc) && Interconnect::is_rom(step.pc + 2)) {
      step.h1 = interconnect.read_halfword(step.pc);
      step.h2 = interconnect.read_halfword(step.pc + 2);
    } else {
      recorded = false;
    }
    cpu.checked_access_ = {};
    const std::uint32_t step_cycles = machine_step<true>(video_sink, audio_sink);
    cycles += step_cycles;
    run_cycles += step_cycles;
    const std::uint8_t attention = std::exchange(cpu.attention_, 0);
    step.access = cpu.checked_access_;
    if (must_stop(run_cycles)) {
      cpu.revisit_loop();
      return {run_cycles, true};
    }
    if ((attention & V810::kNotIdle) != 0) break;
    seen |= attention;
    if (interconnect.visible_device_updates_ != device_updates) {
      cpu.revisit_loop();  // not the loop's doing
      return {run_cycles, false};
    }
    if (access_reads_timer(step.access)) idle.reads_timer = true;
    if (cpu.pc_ != head) continue;
    if (cpu.cache_misses_ != misses) break;
    CountingLoop loop;
    if ((seen & V810::kCountingWrite) != 0 || cpu.loop_state() != start) {
      if (!recorded) break;
      pass.step_count = steps + 1;
      pass.end_regs = cpu.regs_;
      pass.end_psw = cpu.psw_;
      loop = analyze_counting_loop(pass);
      if (loop.passes < 2) {
        // A loop may come back to its head more than once a period, such as one that calls
        // the same subroutine from two places; the pass is then tried over more arrivals.
        if (++arrivals == kMaxArrivalsPerPass) break;
        continue;
      }
      idle.max_repeats = loop.passes - 1;
    }
    idle.cycles = cycles;
    idle.cache_hits = cpu.cache_hits_ - hits;
    const std::uint64_t repeats =
        skip_idle_repeats(idle, run_cycles, cycle_limit, video_sink, audio_sink);
    count_on(loop, repeats);
    run_cycles += cycles * repeats;
    cpu.revisit_loop();
    return {run_cycles, false};
  }
  cpu.reject_loop();
  return {run_cycles, false};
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
  const bool skip_idle = !kBreakpoints && cpu.watchpoints_.empty();
  const std::uint64_t cycle_limit = limits.cycles;
  const bool stop_after_frame = limits.stop_after_frame;
  const Vip& vip = interconnect.vip_;
  const std::uint64_t frames = vip.frames_emitted();
  const auto must_stop = [&](std::uint64_t cycles) {
    return cycles >= cycle_limit || (stop_after_frame && vip.frames_emitted() != frames);
  };

  RunResult result;
  // Kept apart from `result` so that it can live in a register.
  std::uint64_t cycles = 0;
  std::uint64_t instructions = 0;
  const std::uint64_t checked_steps = checked_steps_;
  cpu.attention_ = 0;
  // Only a HALT, which sets an attention bit, halts the CPU, so a running CPU's step needs
  // no test for it.
  bool halted = cpu.halted_;
  while (true) {
    std::uint32_t step_cycles;
    // Whether the step may have set attention bits.
    bool attended;
    if (!halted) [[likely]] {
      step_cycles = cpu.execute_instruction<false>(interconnect, attended);
      if constexpr (kCount) ++instructions;
    } else {
      if constexpr (kCount) instructions += cpu.halted_ ? 0 : 1;
      step_cycles = cpu.execute<false>(interconnect);
      attended = true;
    }
    if (advance_after_step(step_cycles, video_sink, audio_sink)) attended = true;
    cycles += step_cycles;
    // A frame comes only with a device event, which sets an attention bit, so the frame
    // limit is tested only then.
    bool stop = false;
    if (attended && cpu.attention_ != 0) [[unlikely]] {
      const std::uint8_t attention = std::exchange(cpu.attention_, 0);
      if ((attention & V810::kWatchpointHit) != 0) {
        result.watchpoint_hit = true;
        break;
      }
      if (must_stop(cycles)) {
        stop = true;
      } else if (skip_idle) {
        if ((attention & V810::kHaltedStep) != 0 && cpu.halted_) {
          // A halted CPU reads nothing.
          cycles += skip_idle_repeats({1, 0, ~std::uint64_t{0}, false}, cycles, cycle_limit,
                                      video_sink, audio_sink);
        } else if ((attention & V810::kLoopHead) != 0) {
          const IdleLoopCheck check =
              check_idle_loop(cycles, cycle_limit, must_stop, video_sink, audio_sink);
          cycles = check.run_cycles;
          stop = check.stop;
        }
      }
      halted = cpu.halted_;
    }
    if constexpr (kBreakpoints) {
      if (limits.breakpoints->contains(cpu.pc())) {
        result.breakpoint_hit = true;
        break;
      }
    }
    if (stop || cycles >= cycle_limit) break;
  }
  result.cycles = cycles;
  if constexpr (kCount) result.instructions = instructions + (checked_steps_ - checked_steps);
  return result;
}

}  // namespace korvane
