// Speed of the V810 interpreter on the console's bus over a realistic instruction mix.

#include <benchmark/benchmark.h>

#include "korvane/assembler.h"
#include "korvane/interconnect.h"
#include "korvane/v810.h"

namespace korvane {
namespace {

// A loop that walks a ROM table, mixes arithmetic, logic and shifts, stores into work RAM,
// reads the stores back and branches; one pass is 19 instructions.
constexpr const char* kProgram = R"(
.org 0x07000000
start:
    movhi 0x500, r0, r10
    movhi hi(table), r0, r20
    movea lo(table), r20, r20
    mov 0, r3
outer:
    mov r20, r1
    mov 15, r2
loop:
    ld.w 0[r1], r4
    add r4, r3
    xor r3, r5
    shl 3, r5
    andi 0xfff, r5, r6
    movea 0x10, r6, r7
    st.w r3, 0[r10]
    st.h r5, 4[r10]
    ld.h 4[r10], r8
    sub r8, r7
    cmp 0, r7
    setf 2, r9
    add 4, r1
    add -1, r2
    bnz loop
    jr outer
.org 0x07000100
table:
    .word 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
.vector 0xFFFFFFF0, start
)";

void BM_V810Step(benchmark::State& state) {
  Interconnect bus(Rom::from_bytes(assemble_cartridge(kProgram)), Sram());
  V810 cpu;
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      cycles += cpu.step(bus).cycles;
    }
    instructions += 1000;
  }
  benchmark::DoNotOptimize(cycles);
  state.counters["instructions"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["emulated_cycles"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_V810Step);

}  // namespace
}  // namespace korvane
