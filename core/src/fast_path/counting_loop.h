#pragma once

// Counting loops: loops whose every pass does the same thing except that some registers and
// work-RAM cells grow by a fixed step, and that may store one value at an address that moves
// on by a fixed step (a loop that clears VRAM). A game that waits for a button while it counts (to
// seed its random numbers, say) spends most of its time in one. A pass of such a loop,
// recorded instruction by instruction, is executed again over values of the form
// `a + b·n`, n being the number of passes since the recorded one; where every branch, every
// address and every flag comes out the same for all n below some bound, the passes up to the
// bound are all the recorded one with the counters moved on, and the machine can take them
// in one step.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "fast_path/loop_check_bus.h"
#include "korvane/v810.h"

namespace korvane {

// One pass of a loop as the machine executed it, from its head back to its head.
struct LoopPass {
  static constexpr std::size_t kMaxSteps = 256;

  using Step = RecordedStep;

  std::array<Step, kMaxSteps> steps;
  std::size_t step_count = 0;
  std::array<std::uint32_t, 32> start_regs{};
  std::array<std::uint32_t, 32> end_regs{};
  Psw start_psw;
  Psw end_psw;
};

// What the passes after the recorded one do.
struct CountingLoop {
  static constexpr std::size_t kMaxCells = 8;

  // A work-RAM cell (offset in work RAM, 1, 2 or 4 bytes) that grows by `step` (modulo its
  // size) per pass.
  struct Cell {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t step;
  };

  // The recorded pass and the passes - 1 after it do the same; 0 when the loop is not a
  // counting loop. The rest is meaningful only for a counting loop (the tables are left unset
  // otherwise, so that a rejected loop costs nothing to describe).
  std::uint64_t passes = 0;
  // Which registers (never r0) grow per pass, and by what: register_steps[r] is set only for
  // the registers in moving_registers, the others stay as they are.
  std::array<std::uint32_t, 32> register_steps;
  std::uint32_t moving_registers = 0;
  std::array<Cell, kMaxCells> cells;
  std::size_t cell_count = 0;
  // A store of one value (1, 2 or 4 bytes) into VRAM at an address that moves on by `step`
  // per pass, such as a loop that clears the VIP's memory; none when its size is 0.
  struct Fill {
    std::uint32_t address = 0;  // of the recorded pass's store
    std::uint32_t step = 0;
    std::uint32_t size = 0;
    std::uint32_t value = 0;
  };
  Fill fill;
};

// Finds how many passes from the recorded one behave alike. Reads that the pass made of
// anything but its own cells are taken as the same in every pass, so the caller must make
// sure they are: no device event in between, and writes elsewhere that changed nothing.
CountingLoop analyze_counting_loop(const LoopPass& pass);

// The analyses of the last passes through a few loop heads, so that a loop entered again and
// again (a delay loop run between two writes, say) is analysed once. The analysis depends on
// nothing but the recorded pass, and of it only on its steps (the instructions with their
// data accesses), its start condition flags, which registers it changed and the start and end
// values of the registers it read or wrote; a pass that agrees with a remembered one in all of
// these has the same result. Any other difference, in the code, in an access, in a register
// the analysis looked at, has it analysed afresh.
class CountingLoopMemo {
 public:
  // Passes of at most this many steps are remembered; longer ones are analysed every time.
  static constexpr std::size_t kMaxSteps = 16;

  // analyze_counting_loop(pass), valid until the next call.
  const CountingLoop& analyze(const LoopPass& pass);
  // The analyses answered from memory.
  std::uint64_t hits() const { return hits_; }

  // What one pass of a remembered loop took when it ran, and the state of the instruction
  // cache it ran in (which it left as it found it).
  struct PassCost {
    std::uint32_t cycles = 0;
    std::uint64_t cache_hits = 0;
    std::uint64_t cache_epoch = 0;
    bool cache_enabled = false;
  };
  // Keeps `cost` with the analysis that the last analyze() call gave, when that analysis is
  // remembered and its pass makes no data access: such a pass does nothing but what the
  // registers it reads and the condition flags decide.
  void remember_cost(const PassCost& cost);
  // The passes of the remembered loop at `head` that a pass begun now, with these registers
  // and flags and the cache in this state, and the passes after it would repeat alike; 0 when
  // there are none. The arrival's pass is the k-th of the remembered pass's alike passes when
  // every register the analysis read holds its start value moved on by k steps (a delay loop
  // entered as before, or taken up again after an event cut its skip short). Without data
  // accesses the code (in ROM) and those inputs decide every step: a successful analysis
  // followed every step and so read every register an instruction reads before writing it,
  // and with the cache unchanged the pass also hits as before. Sets `loop` and `cost` to the
  // remembered analysis and cost. Inline: it is the whole work of most arrivals.
  std::uint64_t recall(std::uint32_t head, const std::array<std::uint32_t, 32>& regs,
                       const Psw& psw, std::uint64_t cache_epoch, bool cache_enabled,
                       const CountingLoop*& loop, const PassCost*& cost) const {
    const Entry& entry = entry_for(head);
    if (entry.head != head || !entry.cost_known || entry.cost.cache_epoch != cache_epoch ||
        entry.cost.cache_enabled != cache_enabled || condition_flags(psw) != entry.start_flags ||
        entry.moving == 0) {
      return 0;
    }
    const CountingLoop& result = entry.result;
    // k from the first moving register, then checked against every register read (r0 is
    // always 0).
    const auto first = static_cast<unsigned>(std::countr_zero(entry.moving));
    const std::uint32_t moved = regs[first] - entry.start_regs[first];
    const auto step = static_cast<std::int32_t>(result.register_steps[first]);
    const std::uint32_t distance = step < 0 ? 0u - moved : moved;
    const std::uint32_t stride =
        step < 0 ? 0u - static_cast<std::uint32_t>(step) : static_cast<std::uint32_t>(step);
    const std::uint32_t k = distance / stride;
    if (k >= result.passes) return 0;
    for (std::uint32_t rest = entry.registers & ~1u; rest != 0; rest &= rest - 1) {
      const auto r = static_cast<unsigned>(std::countr_zero(rest));
      const std::uint32_t r_step = (entry.moving >> r & 1) != 0 ? result.register_steps[r] : 0;
      if (regs[r] != entry.start_regs[r] + k * r_step) return 0;
    }
    loop = &result;
    cost = &entry.cost;
    return result.passes - k;
  }

  // The flags the analysis reads: zero, sign, overflow and carry.
  static std::uint32_t condition_flags(const Psw& psw) {
    return (psw.z ? 1u : 0u) | (psw.s ? 2u : 0u) | (psw.ov ? 4u : 0u) | (psw.cy ? 8u : 0u);
  }

 private:
  struct Entry {
    std::uint32_t head = 0xFFFFFFFF;  // the pc of the pass's first step
    std::size_t step_count = 0;
    std::array<RecordedStep, kMaxSteps> steps;
    std::uint32_t start_flags = 0;  // zero, sign, overflow and carry, which the analysis reads
    std::uint32_t moving = 0;       // the registers the pass changed
    std::uint32_t registers = 0;    // those the analysis read or wrote, with their values:
    std::array<std::uint32_t, 32> start_regs;
    std::array<std::uint32_t, 32> end_regs;
    CountingLoop result;
    bool memory_free = false;  // no step makes a data access
    bool cost_known = false;
    PassCost cost;

    bool inputs_match(const LoopPass& pass) const;
  };
  static constexpr std::size_t kEntries = 16;

  Entry& entry_for(std::uint32_t head) { return entries_[(head * 0x9E3779B1u) >> 28]; }
  const Entry& entry_for(std::uint32_t head) const { return entries_[(head * 0x9E3779B1u) >> 28]; }

  std::array<Entry, kEntries> entries_{};
  Entry* last_ = nullptr;  // the entry of the last analyze() call, if it was remembered
  CountingLoop uncached_;
  std::uint64_t hits_ = 0;
};

}  // namespace korvane
