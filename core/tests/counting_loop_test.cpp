// The counting-loop analysis as a property: whatever it predicts for the passes after a
// recorded one must be what executing those passes gives. A pass is recorded on the loop
// checker's bus, analysed, and then the loop runs on for k more passes, one instruction at a
// time; for every k the analysis covers, registers, flags and the work-RAM cells must be the
// recorded pass's end moved on by k steps.

#include "fast_path/counting_loop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fast_path/loop_check_bus.h"
#include "fast_path/loop_heads.h"
#include "korvane/assembler.h"
#include "korvane/interconnect.h"
#include "korvane/v810.h"
#include "v810_execute.h"

namespace korvane {
namespace {

// r10 points at work RAM, whose first 32 bytes are cleared; r2-r9 start at small distinct
// values; the loop body follows and jumps back to `loop`.
std::string program(const std::string& body) {
  std::string text = R"(
.org 0x07000000
start:
    movhi 0x500, r0, r10
)";
  for (int offset = 0; offset < 32; offset += 4) {
    text += "    st.w r0, " + std::to_string(offset) + "[r10]\n";
  }
  for (int r = 2; r <= 9; ++r) {
    text += "    movea " + std::to_string(r * 37 - 100) + ", r0, r" + std::to_string(r) + "\n";
  }
  return text + "loop:\n" + body + "    br loop\n.vector 0xFFFFFFF0, start\n";
}

struct Machine {
  explicit Machine(const std::string& body)
      : memory(std::make_unique<Interconnect>(
            Rom::from_bytes(assemble_cartridge(program(body), {.size = 4096})), Sram())) {}
  std::unique_ptr<Interconnect> memory;
  V810 cpu;
  LoopHeads heads;

  // Steps until the first backward jump within the program (not the reset vector's jump);
  // false after too many steps.
  bool run_to_loop_head() {
    for (int steps = 0; steps < 10'000; ++steps) {
      const std::uint32_t pc = cpu.pc();
      cpu.step_on(*memory);
      if (cpu.pc() < pc && pc - cpu.pc() < 0x100) return true;
    }
    return false;
  }

  // Records the pass from the loop head at the machine's pc; null when there is none.
  std::unique_ptr<LoopPass> record_pass() {
    const std::uint32_t head = cpu.pc();
    auto pass = std::make_unique<LoopPass>();
    pass->start_regs = cpu.registers();
    pass->start_psw = cpu.psw_flags();
    LoopCheckBus bus(*memory, heads);
    std::size_t steps = 0;
    do {
      if (steps == LoopPass::kMaxSteps) {
        ADD_FAILURE() << "pass too long";
        return nullptr;
      }
      LoopPass::Step& step = pass->steps[steps++];
      step.pc = cpu.pc();
      bus.start_step(step);
      cpu.step_on(bus);
    } while (cpu.pc() != head);
    pass->step_count = steps;
    pass->end_regs = cpu.registers();
    pass->end_psw = cpu.psw_flags();
    return pass;
  }
};

// The machine of `body` with a pass recorded from its loop head.
std::unique_ptr<LoopPass> recorded_pass(Machine& m) {
  // The head is where the first backward branch goes.
  if (!m.run_to_loop_head()) {
    ADD_FAILURE() << "no loop head";
    return nullptr;
  }
  return m.record_pass();
}

constexpr std::uint32_t kMaxChecked = 300;

// Records one pass from the loop head, analyses it, and checks the prediction for up to
// kMaxChecked further passes. Returns the passes the analysis found (0: not a counting loop).
std::uint64_t check_prediction(const std::string& body) {
  Machine m(body);
  const std::unique_ptr<LoopPass> pass = recorded_pass(m);
  if (pass == nullptr) return 0;
  const std::uint32_t head = m.cpu.pc();

  const CountingLoop loop = analyze_counting_loop(*pass);
  if (loop.passes < 2) return loop.passes;
  // The steps of the registers that move; the others stay.
  std::array<std::uint32_t, 32> register_steps{};
  for (unsigned r = 0; r < 32; ++r) {
    const bool moves = r != 0 && pass->end_regs[r] != pass->start_regs[r];
    EXPECT_EQ((loop.moving_registers >> r) & 1, moves ? 1u : 0u) << "r" << r;
    if (moves) register_steps[r] = loop.register_steps[r];
  }
  std::vector<std::uint32_t> cell_end;
  for (std::size_t c = 0; c < loop.cell_count; ++c) {
    cell_end.push_back(m.memory->peek_work_ram(loop.cells[c].offset, loop.cells[c].size));
  }
  const std::uint64_t checked = std::min<std::uint64_t>(loop.passes - 1, kMaxChecked);
  for (std::uint32_t k = 1; k <= checked; ++k) {
    SCOPED_TRACE("pass " + std::to_string(k) + " of " + std::to_string(loop.passes - 1));
    do {
      m.cpu.step_on(*m.memory);
    } while (m.cpu.pc() != head);
    for (unsigned r = 1; r < 32; ++r) {
      EXPECT_EQ(m.cpu.reg(r), pass->end_regs[r] + k * register_steps[r]) << "r" << r;
    }
    EXPECT_EQ(m.cpu.psw_flags(), pass->end_psw);
    for (std::size_t c = 0; c < loop.cell_count; ++c) {
      const CountingLoop::Cell& cell = loop.cells[c];
      const std::uint32_t mask = cell.size == 4 ? 0xFFFFFFFF : (1u << (8 * cell.size)) - 1;
      EXPECT_EQ(m.memory->peek_work_ram(cell.offset, cell.size),
                (cell_end[c] + k * cell.step) & mask)
          << "cell at " << cell.offset;
    }
    if (::testing::Test::HasFailure()) break;
  }
  return loop.passes;
}

// Loops the analysis must take, each with a different kind of counter, some of them bounded
// (a compare against a limit, a cell that wraps within its size).
TEST(CountingLoop, PredictsThePassesOfCountingLoops) {
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"register counter", "    add 1, r2\n"},
      {"counter compared against a limit",
       "    add 3, r2\n    movea 700, r0, r11\n    cmp r11, r2\n    bge out\nout:\n"},
      {"work-RAM word", "    ld.w 0[r10], r11\n    add 1, r11\n    st.w r11, 0[r10]\n"},
      {"byte cell that wraps", "    ld.b 4[r10], r11\n    add 7, r11\n    st.b r11, 4[r10]\n"},
      {"halfword cell and a register counting apart",
       "    ld.h 6[r10], r11\n    add 3, r11\n    st.h r11, 6[r10]\n    add -2, r5\n"},
      {"two registers and a mask", "    add 1, r2\n    add 4, r3\n    andi 0xffff, r3, r3\n"},
      {"shifted counter", "    add 8, r5\n    shr 3, r5\n    shl 3, r5\n    add 8, r5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(check_prediction(c.body), 2u) << "not taken as a counting loop";
  }
}

// Random loop bodies over a few registers and cells: whether or not the analysis takes a
// loop, what it predicts must hold.
TEST(CountingLoop, PredictionsOfRandomLoopsHold) {
  std::mt19937 random(16);
  const auto pick = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
  const char* const sizes[] = {"b", "h", "w"};
  int taken = 0;
  for (int program_number = 0; program_number < 120; ++program_number) {
    std::string body;
    const std::uint32_t length = 1 + pick(6);
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::string r = "r" + std::to_string(2 + pick(6));
      const std::string q = "r" + std::to_string(2 + pick(6));
      const char* size = sizes[pick(3)];
      const std::string cell = std::to_string(16 + 4 * pick(4)) + "[r10]";
      switch (pick(8)) {
        case 0:
        case 1:
          body += "    add " + std::to_string(static_cast<int>(pick(32)) - 16) + ", " + r + "\n";
          break;
        case 2:
          body += "    add " + q + ", " + r + "\n";
          break;
        case 3:
          body += "    cmp " + q + ", " + r + "\n    bnz skip" + std::to_string(i) +
                  "\n    add 1, " + q + "\nskip" + std::to_string(i) + ":\n";
          break;
        case 4:
          body += "    xori 0x" + std::to_string(1 + pick(9)) + "0, " + q + ", " + r + "\n";
          break;
        case 5:
          body += std::string("    ld.") + size + " " + cell + ", " + r + "\n";
          break;
        case 6:
          body += std::string("    st.") + size + " " + r + ", " + cell + "\n";
          break;
        case 7:
          body += "    mov " + q + ", " + r + "\n";
          break;
      }
    }
    SCOPED_TRACE(body);
    if (check_prediction(body) >= 2) ++taken;
    if (::testing::Test::HasFailure()) return;
  }
  // The property says nothing when no loop is taken.
  EXPECT_GT(taken, 20);
}

// Whether two analyses say the same of the passes after the recorded one.
bool same_analysis(const CountingLoop& x, const CountingLoop& y) {
  if (x.passes != y.passes) return false;
  if (x.passes < 2) return true;
  if (x.moving_registers != y.moving_registers || x.cell_count != y.cell_count) return false;
  for (unsigned r = 0; r < 32; ++r) {
    if ((x.moving_registers >> r & 1) != 0 && x.register_steps[r] != y.register_steps[r]) {
      return false;
    }
  }
  for (std::size_t c = 0; c < x.cell_count; ++c) {
    const CountingLoop::Cell &p = x.cells[c], &q = y.cells[c];
    if (p.offset != q.offset || p.size != q.size || p.step != q.step) return false;
  }
  return true;
}

// The loops of the memo's tests: a counter moving towards a limit in registers alone, and a
// counter in a work-RAM cell.
const char* const kCompareLoop =
    "    add 3, r2\n    movea 700, r0, r11\n    cmp r11, r2\n    bge out\nout:\n";
const char* const kCellLoop = "    ld.w 0[r10], r11\n    add 1, r11\n    st.w r11, 0[r10]\n";

// A remembered analysis answers a pass only when the pass agrees with the remembered one in
// everything the analysis looked at; any other pass is analysed afresh. Either way the answer
// is what the analysis of that pass gives.
TEST(CountingLoopMemo, AnswersOnlyPassesAlikeInWhatTheAnalysisRead) {
  const struct {
    const char* name;
    const char* body;
    std::function<void(LoopPass&)> change;
    bool remembered;
  } cases[] = {
      {"the same pass", kCompareLoop, [](LoopPass&) {}, true},
      {"a register the loop does not use", kCompareLoop,
       [](LoopPass& p) { p.start_regs[7] = p.end_regs[7] = 12345; }, true},
      {"its end flags", kCompareLoop, [](LoopPass& p) { p.end_psw.cy = !p.end_psw.cy; }, true},
      {"a counter nearer its limit", kCompareLoop,
       [](LoopPass& p) {
         p.start_regs[2] = 690;
         p.end_regs[2] = 693;
       },
       false},
      {"a register written by the loop", kCompareLoop,
       [](LoopPass& p) { p.start_regs[11] = p.end_regs[11] = 5; }, false},
      {"the step of a counter", kCompareLoop, [](LoopPass& p) { ++p.end_regs[2]; }, false},
      {"a register that moves though the loop does not use it", kCompareLoop,
       [](LoopPass& p) { p.end_regs[7] = p.start_regs[7] + 1; }, false},
      {"a start flag", kCompareLoop, [](LoopPass& p) { p.start_psw.cy = !p.start_psw.cy; }, false},
      {"an instruction", kCompareLoop, [](LoopPass& p) { p.steps[0].h1 ^= 1; }, false},
      {"the number of steps", kCompareLoop, [](LoopPass& p) { --p.step_count; }, false},
      {"a value read", kCellLoop, [](LoopPass& p) { p.steps[0].access.value += 5; }, false},
      {"the old value of a cell", kCellLoop, [](LoopPass& p) { p.steps[2].access.old_value += 1; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.body);
    const std::unique_ptr<LoopPass> pass = recorded_pass(m);
    ASSERT_NE(pass, nullptr);
    ASSERT_GE(analyze_counting_loop(*pass).passes, 2u);
    auto changed = std::make_unique<LoopPass>(*pass);
    c.change(*changed);

    CountingLoopMemo memo;
    memo.analyze(*pass);
    EXPECT_EQ(memo.hits(), 0u);
    EXPECT_TRUE(same_analysis(memo.analyze(*changed), analyze_counting_loop(*changed)));
    EXPECT_EQ(memo.hits(), c.remembered ? 1u : 0u);
    // A pass analysed afresh takes the place of the one remembered.
    EXPECT_TRUE(same_analysis(memo.analyze(*changed), analyze_counting_loop(*changed)));
    EXPECT_EQ(memo.hits(), c.remembered ? 2u : 1u);
  }
}

// A pass that makes no data access is recalled at its head, without a pass run, from the
// registers the analysis read, the start flags and the state of the instruction cache it ran
// in: as the k-th of its alike passes when the registers hold their start values moved on by k
// steps. Anything else that differs, or a data access, leaves it to a pass run and analysed.
TEST(CountingLoopMemo, RecallsAPassOnlyFromTheSameInputsAndCache) {
  constexpr std::uint64_t kEpoch = 77;
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // Each change makes the arrival's registers and flags from the remembered pass's start,
  // given the loop's alike passes, and says which of them the arrival's pass is (or kNone).
  using Change = std::function<std::uint64_t(LoopPass&, std::uint64_t)>;
  const struct {
    const char* name;
    const char* body;
    Change change;
    std::uint64_t epoch;
    bool cache_enabled;
  } cases[] = {
      {"the same start", kCompareLoop, [](LoopPass&, std::uint64_t) { return 0u; }, kEpoch, true},
      {"a register the loop does not use", kCompareLoop,
       [](LoopPass& p, std::uint64_t) {
         p.start_regs[7] = 1;
         return 0u;
       },
       kEpoch, true},
      {"the counter five passes on", kCompareLoop,
       [](LoopPass& p, std::uint64_t) {
         p.start_regs[2] += 15;
         return 5u;
       },
       kEpoch, true},
      {"the counter at the last alike pass", kCompareLoop,
       [](LoopPass& p, std::uint64_t passes) {
         p.start_regs[2] += 3 * static_cast<std::uint32_t>(passes - 1);
         return passes - 1;
       },
       kEpoch, true},
      {"the counter past the alike passes", kCompareLoop,
       [](LoopPass& p, std::uint64_t passes) {
         p.start_regs[2] += 3 * static_cast<std::uint32_t>(passes);
         return kNone;
       },
       kEpoch, true},
      {"the counter between two passes", kCompareLoop,
       [](LoopPass& p, std::uint64_t) {
         p.start_regs[2] += 1;
         return kNone;
       },
       kEpoch, true},
      {"the counter before the remembered pass", kCompareLoop,
       [](LoopPass& p, std::uint64_t) {
         p.start_regs[2] -= 3;
         return kNone;
       },
       kEpoch, true},
      {"a register the loop writes", kCompareLoop,
       [](LoopPass& p, std::uint64_t) {
         p.start_regs[11] = 5;
         return kNone;
       },
       kEpoch, true},
      {"a start flag", kCompareLoop,
       [](LoopPass& p, std::uint64_t) {
         p.start_psw.cy = !p.start_psw.cy;
         return kNone;
       },
       kEpoch, true},
      {"a cache entry changed", kCompareLoop, [](LoopPass&, std::uint64_t) { return kNone; },
       kEpoch + 1, true},
      {"the cache switched off", kCompareLoop, [](LoopPass&, std::uint64_t) { return kNone; },
       kEpoch, false},
      {"a pass with data accesses", kCellLoop, [](LoopPass&, std::uint64_t) { return kNone; },
       kEpoch, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.body);
    const std::unique_ptr<LoopPass> pass = recorded_pass(m);
    ASSERT_NE(pass, nullptr);
    const std::uint32_t head = pass->steps[0].pc;
    CountingLoopMemo memo;
    const CountingLoop& loop = memo.analyze(*pass);
    ASSERT_GE(loop.passes, 2u);
    const CountingLoop* recalled = nullptr;
    const CountingLoopMemo::PassCost* cost = nullptr;
    EXPECT_EQ(memo.recall(head, pass->start_regs, pass->start_psw, kEpoch, true, recalled, cost),
              0u)
        << "no cost remembered yet";
    memo.remember_cost({15, 9, kEpoch, true});

    auto arrival = std::make_unique<LoopPass>(*pass);
    const std::uint64_t k = c.change(*arrival, loop.passes);
    const std::uint64_t passes = memo.recall(head, arrival->start_regs, arrival->start_psw, c.epoch,
                                             c.cache_enabled, recalled, cost);
    if (k == kNone) {
      EXPECT_EQ(passes, 0u);
      continue;
    }
    EXPECT_EQ(passes, loop.passes - k);
    ASSERT_NE(recalled, nullptr);
    EXPECT_TRUE(same_analysis(*recalled, analyze_counting_loop(*pass)));
    EXPECT_EQ(cost->cycles, 15u);
    EXPECT_EQ(cost->cache_hits, 9u);
    // Another pass through the same head analysed afresh takes the place of the remembered
    // one, and its cost is not known.
    arrival->start_regs[2] = arrival->end_regs[2] = 0;
    memo.analyze(*arrival);
    EXPECT_EQ(memo.recall(head, pass->start_regs, pass->start_psw, kEpoch, true, recalled, cost),
              0u);
  }
}

}  // namespace
}  // namespace korvane
