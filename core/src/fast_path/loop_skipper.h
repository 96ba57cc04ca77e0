#pragma once

// Idle loops. Games wait for the next picture or interrupt in loops that only read a device
// register or a variable in work RAM and branch back, and this waiting is most of what the
// CPU does. A pass of such a loop that reads nothing which can change before the next timer
// or VIP event (the sound unit's events cannot be seen by the CPU), writes nothing that
// changes anything, leaves the instruction cache as it found it and ends with registers and
// flags exactly as it began leaves the machine as it found it but for the time it took and the
// cache's counts. Every further pass up to the next such event is therefore the same pass
// again, and is skipped by advancing the clock and the cache's hit and miss counts by whole
// passes. (Most passes miss nothing; one whose code takes the same cache entries twice misses
// alike every time.) A halted CPU is the simplest
// case, a pass of one cycle. The timer's ticks before its zero event change only its counter,
// so they end a skip only for a pass that reads the timer's registers; likewise the VIP's
// blocks and phases change only its registers and VRAM, so for a pass that neither reads nor
// writes the VIP a skip goes on across them, up to the first that may raise an enabled
// interrupt, start a frame or bring a picture. Nothing else can tell
// the difference, so skipping is done only while no breakpoint or watchpoint needs to see
// every step.
//
// Counting loops (see counting_loop.h) are checked the same way: a pass that changed nothing
// but registers, flags, work RAM and VRAM is analysed, and the passes that would repeat it with
// its counters moved on are skipped like idle ones, their counters set to where they would
// have got.
//
// The contract with the machine: a skip ends exactly where single steps would have ended
// (the run's cycle limit, the next event the loop can see), and leaves every register, flag,
// memory cell, device and counter as those steps would have left them.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "fast_path/counting_loop.h"
#include "fast_path/loop_check_bus.h"
#include "fast_path/loop_heads.h"
#include "fast_path/machine_bus.h"
#include "korvane/instruction.h"
#include "korvane/interconnect.h"
#include "korvane/invariant.h"
#include "korvane/sinks.h"
#include "korvane/v810.h"

namespace korvane {

class LoopSkipper {
 public:
  // A stretch of steps that, repeated, would leave the machine as it found it but for the
  // time, the cache hits and (for a counting loop) its counters.
  struct IdlePass {
    std::uint32_t cycles;
    std::uint64_t cache_hits;
    std::uint64_t cache_misses;
    std::uint64_t max_repeats;  // repetitions known to behave alike
    bool reads_timer;           // whether it reads the timer's registers
    bool touches_vip;           // whether it reads or writes the VIP (or runs from VRAM)
  };
  // A halted CPU reads nothing: its pass is one idle cycle.
  static constexpr IdlePass kHaltedPass = {
      1, 0, 0, std::numeric_limits<std::uint64_t>::max(), false, false};

  struct Check {
    std::uint64_t run_cycles;  // the run's cycles after the pass checked and those skipped
    bool stop;                 // the run must stop
  };

  LoopHeads& heads() { return heads_; }
  // Instructions executed while checking loops, for RunResult::instructions.
  std::uint64_t checked_steps() const { return checked_steps_; }
  // Arrivals at a loop head whose passes were skipped without a pass run first.
  std::uint64_t recalled_passes() const { return recalled_passes_; }

  // Skips as many repetitions of `pass` as fit before the next timer or VIP event that the
  // pass can see and below the cycle limit; returns the repetitions skipped.
  static std::uint64_t skip_repeats(const IdlePass& pass, std::uint64_t run_cycles,
                                    std::uint64_t cycle_limit, V810& cpu,
                                    Interconnect& interconnect, Sink<VideoFrame>& video_sink,
                                    Sink<AudioFrame>& audio_sink) {
    // The devices lag behind by less than their next event, and the run has not reached its
    // limit; neither may be reached within the skipped passes.
    const std::uint32_t lag = interconnect.device_clock().lag();
    const std::uint32_t to_event =
        interconnect.cycles_to_visible_device_event(pass.reads_timer, pass.touches_vip);
    KORVANE_ASSERT(lag < to_event);
    KORVANE_ASSERT(run_cycles < cycle_limit);
    const std::uint32_t device_room = to_event - lag - 1;
    const std::uint64_t run_room = cycle_limit - run_cycles - 1;
    const std::uint64_t repeats =
        std::min(std::min<std::uint64_t>(device_room, run_room) / pass.cycles, pass.max_repeats);
    if (repeats == 0) return 0;
    interconnect.advance_devices_invisibly(static_cast<std::uint32_t>(repeats * pass.cycles),
                                           video_sink, audio_sink);
    cpu.add_cache_hits(repeats * pass.cache_hits);
    if (pass.cache_misses != 0) cpu.add_cache_misses(repeats * pass.cache_misses);
    return repeats;
  }

  // The CPU has just come back to the head of a loop after `run_cycles` cycles of the run:
  // runs one more pass, checking that it is idle, and skips the passes after it if it is.
  // `machine_step(bus)` runs one whole machine step with the CPU on `bus`; `must_stop(cycles)`
  // says whether the run ends after that many cycles.
  template <typename MachineStep, typename MustStop>
  Check check(std::uint64_t run_cycles, std::uint64_t cycle_limit, const MustStop& must_stop,
              Interconnect& interconnect, const MachineStep& machine_step, V810& cpu,
              Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
    const std::uint32_t head = heads_.head();
    if (cpu.pc() != head) {  // an interrupt came in
      heads_.retry(head);
      return {run_cycles, false};
    }
    // A delay loop entered again and again, as it was the last time: its passes are skipped
    // at once, without a pass run to look at.
    const CountingLoop* loop = nullptr;
    const CountingLoopMemo::PassCost* cost = nullptr;
    if (const std::uint64_t passes =
            memo_.recall(head, cpu.registers(), cpu.psw_flags(), cpu.cache_epoch(),
                         cpu.cache_enable(), loop, cost);
        passes != 0) {
      const IdlePass idle = {cost->cycles, cost->cache_hits, 0, passes, false, false};
      const std::uint64_t repeats =
          skip_repeats(idle, run_cycles, cycle_limit, cpu, interconnect, video_sink, audio_sink);
      if (repeats != 0) {
        ++recalled_passes_;
        // A pass without data accesses moves registers alone.
        move_registers(*loop, repeats, cpu);
        if (repeats == idle.max_repeats) {
          heads_.revisit_at_next_arrival(head);
        } else {
          heads_.revisit(head);
        }
        return {run_cycles + cost->cycles * repeats, false};
      }
    }
    return check_pass(head, run_cycles, cycle_limit, must_stop, interconnect, machine_step, cpu,
                      video_sink, audio_sink);
  }

 private:
  // The rest of check(): runs a pass from `head` and skips after it what it can. Kept out of
  // line, so that an arrival answered from the memo costs no more than the memo's answer.
  template <typename MachineStep, typename MustStop>
  [[gnu::noinline]] Check check_pass(std::uint32_t head, std::uint64_t run_cycles,
                                     std::uint64_t cycle_limit, const MustStop& must_stop,
                                     Interconnect& interconnect, const MachineStep& machine_step,
                                     V810& cpu, Sink<VideoFrame>& video_sink,
                                     Sink<AudioFrame>& audio_sink) {
    const std::uint64_t hits = cpu.cache_hits();
    const std::uint64_t cache_epoch = cpu.cache_epoch();
    const std::uint64_t misses = cpu.cache_misses();
    // A loop whose pass missed in the cache before is looked at with the cache as it starts.
    const bool thrashing = heads_.missed(head);
    if (thrashing) cache_start_ = cpu.cache_entries();
    const std::uint64_t device_updates = interconnect.device_clock().visible_updates();
    LoopPass& pass = pass_;
    pass.start_regs = cpu.registers();
    pass.start_psw = cpu.psw_flags();
    LoopCheckBus bus(interconnect, heads_);
    // Only code in ROM can be recorded for the analysis: it cannot change under it.
    bool recorded = true;
    bool counted = false;
    std::uint32_t cycles = 0;
    std::uint32_t arrivals = 0;
    IdlePass idle = {0, 0, 0, std::numeric_limits<std::uint64_t>::max(), false, false};
    for (std::uint32_t steps = 0; steps < kMaxSteps; ++steps) {
      LoopPass::Step& step = pass.steps[steps];
      ++checked_steps_;
      step.pc = cpu.pc();
      // Both halfwords in ROM are fetched in one, and then recorded, by the bus.
      recorded = recorded && Interconnect::is_rom(step.pc) && Interconnect::is_rom(step.pc + 2);
      bus.start_step(step);
      const std::uint32_t step_cycles = machine_step(bus);
      cycles += step_cycles;
      run_cycles += step_cycles;
      // A long bit-string instruction ends the run too: its caller resumes it.
      if (must_stop(run_cycles) || (cpu.take_attention() & V810::kUnfinished) != 0) {
        heads_.retry(head);
        return {run_cycles, true};
      }
      if (bus.disturbed()) break;
      counted |= bus.counting_write();
      if (interconnect.device_clock().visible_updates() != device_updates) {
        heads_.postpone(head);  // not the loop's doing, but likely again
        return {run_cycles, false};
      }
      if (reads_timer(step.access)) idle.reads_timer = true;
      if (cpu.pc() != head) continue;
      if (cpu.cache_misses() != misses) {
        // A pass that misses may still be repeated alike: when it leaves the cache as it found
        // it, the next pass makes the same misses and hits again. That is seen at the loop's
        // next check, which keeps the cache's start.
        if (!thrashing) {
          heads_.note_missed(head);
          heads_.retry(head);
          return {run_cycles, false};
        }
        if (!same_cache(cpu.cache_entries(), cache_start_)) break;
      }
      // An idle loop moves nothing on.
      const CountingLoop* loop = &kIdleLoop;
      if (counted || cpu.registers() != pass.start_regs || cpu.psw_flags() != pass.start_psw) {
        if (!recorded) break;
        pass.step_count = steps + 1;
        pass.end_regs = cpu.registers();
        pass.end_psw = cpu.psw_flags();
        loop = &memo_.analyze(pass);
        if (loop->passes < 2) {
          // A loop may come back to its head more than once a period, such as one that calls
          // the same subroutine from two places; the pass is then tried over more arrivals.
          if (++arrivals == kMaxArrivalsPerPass) break;
          continue;
        }
        idle.max_repeats = loop->passes - 1;
      }
      idle.cycles = cycles;
      idle.touches_vip = std::any_of(pass.steps.begin(), pass.steps.begin() + steps + 1,
                                     [](const LoopPass::Step& s) { return touches_vip(s); });
      idle.cache_hits = cpu.cache_hits() - hits;
      idle.cache_misses = cpu.cache_misses() - misses;
      if (loop != &kIdleLoop && idle.cache_misses == 0 && cpu.cache_epoch() == cache_epoch) {
        memo_.remember_cost({cycles, idle.cache_hits, cache_epoch, cpu.cache_enable()});
      }
      const std::uint64_t repeats =
          skip_repeats(idle, run_cycles, cycle_limit, cpu, interconnect, video_sink, audio_sink);
      count_on(*loop, repeats, cpu, interconnect);
      run_cycles += cycles * repeats;
      if (repeats == idle.max_repeats) {
        heads_.revisit_at_next_arrival(head);
      } else {
        heads_.revisit(head);
      }
      return {run_cycles, false};
    }
    heads_.reject(head);
    return {run_cycles, false};
  }

  // The longest pass, in instructions, that a loop may take to count as idle.
  static constexpr std::uint32_t kMaxSteps = LoopPass::kMaxSteps;
  static constexpr CountingLoop kIdleLoop{};
  // The most arrivals at its head that a pass may span.
  static constexpr std::uint32_t kMaxArrivalsPerPass = 4;

  static bool reads_timer(const LoopAccess& access) {
    return access.size != 0 && !access.store && Interconnect::reads_timer(access.address);
  }
  // A pass that never touches the VIP cannot tell its events apart but for the interrupts and
  // frames they bring.
  static bool touches_vip(const RecordedStep& step) {
    return LoopCheckBus::is_vip(step.pc) ||
           (step.access.size != 0 && LoopCheckBus::is_vip(step.access.address));
  }

  // Moves the registers of a counting loop on by `passes` passes.
  [[gnu::always_inline]] static void move_registers(const CountingLoop& loop, std::uint64_t passes,
                                                    V810& cpu) {
    const auto times = static_cast<std::uint32_t>(passes);
    for (std::uint32_t rest = loop.moving_registers; rest != 0; rest &= rest - 1) {
      const auto r = static_cast<unsigned>(std::countr_zero(rest));
      cpu.set_reg(r, cpu.reg(r) + times * loop.register_steps[r]);
    }
  }
  // Moves the registers and cells of a counting loop on by `passes` passes.
  static void count_on(const CountingLoop& loop, std::uint64_t passes, V810& cpu,
                       Interconnect& interconnect) {
    move_registers(loop, passes, cpu);
    const auto times = static_cast<std::uint32_t>(passes);
    for (std::size_t c = 0; c < loop.cell_count; ++c) {
      const CountingLoop::Cell& cell = loop.cells[c];
      interconnect.poke_work_ram(
          cell.offset, cell.size,
          interconnect.peek_work_ram(cell.offset, cell.size) + times * cell.step);
    }
    const CountingLoop::Fill& fill = loop.fill;
    if (fill.size != 0) {
      interconnect.fill_vram(fill.address + fill.step, fill.step, fill.size, fill.value, times);
    }
  }

  using CacheEntries = std::array<CacheEntry, V810::kCacheEntries>;
  static bool same_cache(const CacheEntries& x, const CacheEntries& y) {
    return std::equal(x.begin(), x.end(), y.begin(), [](const CacheEntry& p, const CacheEntry& q) {
      return p.tag == q.tag && p.base_addr == q.base_addr && p.sb1_valid == q.sb1_valid &&
             p.sb2_valid == q.sb2_valid;
    });
  }

  LoopHeads heads_;
  std::uint64_t checked_steps_ = 0;
  std::uint64_t recalled_passes_ = 0;
  // The cache as the check of a loop whose pass missed before found it.
  CacheEntries cache_start_;
  // The loop pass being checked, kept here so that checking allocates nothing.
  LoopPass pass_;
  CountingLoopMemo memo_;
};

}  // namespace korvane
