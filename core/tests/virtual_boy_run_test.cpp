// VirtualBoy::run against the same machine stepped one instruction at a time: whatever run()
// does to go faster (it skips the passes of idle and counting loops and halted steps), the
// two must end in exactly the same state.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "korvane/assembler.h"
#include "korvane/fatal_error.h"
#include "korvane/virtual_boy.h"
#include "run_test_support.h"
#include "vip_test_support.h"

namespace korvane {
namespace {

using testing::run_test_program;

constexpr std::uint32_t kMain = 0x200;

struct Case {
  const char* name;
  const char* main_loop;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const Case kCases[] = {
    // Waits for the VIP handler's count while reading XPSTTS, then does a little work.
    {"PollsWorkRamAndTheVip", R"(
wait:
    ld.h 0x40[r1], r14           ; XPSTTS
    ld.w 0[r10], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    st.w r11, 4[r10]
    add 1, r13
    br wait
)"},
    // The same wait with writes that change nothing: SCR ignores them, and the work RAM word
    // already holds the value.
    {"WritesThatChangeNothing", R"(
    st.w r0, 12[r10]
wait:
    st.b r0, 0x28[r26]           ; SCR
    st.w r0, 12[r10]
    ld.w 0[r10], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    br wait
)"},
    // A wait whose pass is not the same twice: it counts.
    {"CountsWhileWaiting", R"(
wait:
    ld.w 16[r10], r15
    add 1, r15
    st.w r15, 16[r10]
    ld.w 0[r10], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    br wait
)"},
    // Counts a halfword up through its sign bit and its wrap while waiting, and counts the
    // passes that read it as negative.
    {"CountsAHalfwordThroughItsSignAndWrap", R"(
    movea 0x7000, r0, r2
    st.h r2, 32[r10]
wait:
    ld.h 32[r10], r2
    cmp 0, r2
    setf 6, r24
    add r24, r25
    add 1, r2
    st.h r2, 32[r10]
    ld.w 0[r10], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    br wait
)"},
    // Counts a byte down to zero, through its sign bit, and starts it again.
    {"CountsAByteDownToZero", R"(
    movea 200, r0, r2
    st.b r2, 40[r10]
wait:
    ld.b 40[r10], r2
    cmp 0, r2
    bz again
    add -1, r2
    st.b r2, 40[r10]
    br wait
again:
    movea 77, r0, r2
    st.b r2, 40[r10]
    add 1, r13
    br wait
)"},
    // Writes the sound unit, then waits in a delay loop counted down from a length that now
    // and then changes with the VIP handler's count, as a program that plays samples does:
    // the same loop is entered again and again, mostly alike.
    {"DelaysBetweenSoundWrites", R"(
    movhi 0x100, r0, r27
wait:
    ld.w 0[r10], r3
    shr 3, r3
    andi 3, r3, r3
    movea 61, r3, r2
delay:
    add -1, r2
    cmp 0, r2
    bgt delay
    st.b r13, 0x404[r27]         ; S1LRV
    add 1, r13
    br wait
)"},
    // The same delay loop, its cache lines lost between two arrivals now and then: the
    // first pass of each round skips a subblock that the passes after it fetch. Every fourth
    // round calls code 1 KiB on, which takes that subblock's cache entry; the cache is
    // switched off for four rounds and on for four (in other rounds than the call).
    {"DelaysWhileTheCacheLosesTheLoop", R"(
    movhi 0x100, r0, r27
wait:
    movea 61, r0, r2
    movea 1, r0, r5
delay:
    add -1, r2
    cmp 0, r5
    bnz skip
    mov r0, r0
    mov r0, r0                   ; 0x07000214: only in the passes after the first
    mov r0, r0
skip:
    mov r0, r5
    cmp 0, r2
    bgt delay
    st.b r13, 0x404[r27]         ; S1LRV
    add 1, r13
    andi 3, r13, r3
    cmp 1, r3
    bnz keep
    jal far
keep:
    andi 4, r13, r3
    shr 1, r3
    ldsr r3, chcw
    br wait
.org 0x07000610
far:
    jmp [r31]
)"},
    // A delay loop counting in a register that the timer's handler overwrites when its
    // interrupt falls inside the loop.
    {"DelaysInARegisterAHandlerChanges", R"(
    movhi 0x100, r0, r27
wait:
    movea 61, r0, r22
delay:
    add -1, r22
    cmp 0, r22
    bgt delay
    st.b r13, 0x404[r27]         ; S1LRV
    add 1, r13
    br wait
)"},
    // Fills VRAM with halfwords of a value that changes from one round to the next: the left
    // frame buffers and the characters, which the VIP draws and shows meanwhile.
    {"FillsVram", R"(
again:
    mov r0, r5
    movea 0x7000, r0, r6
fill:
    st.h r13, 0[r5]
    add 2, r5
    cmp r6, r5
    blt fill
    add 1, r13
    br again
)"},
    // Fills VRAM up and down past a halfword and a byte that each pass reads and adds to a
    // counter: the counter's step changes where the fill reaches them.
    {"FillsVramPastWhatItReads", R"(
again:
    mov r0, r5
    movea 0x3000, r0, r6
up:
    st.h r13, 0[r5]
    ld.h 0x1000[r0], r7
    add r7, r12
    add 2, r5
    cmp r6, r5
    blt up
down:
    add -4, r5
    st.w r12, 0[r5]
    ld.b 0x0801[r0], r7
    add r7, r14
    cmp 0, r5
    bgt down
    add 1, r13
    br again
)"},
    // Counters kept modulo a power of two, a carry counted, counters in registers shifted
    // and compared with signed and unsigned conditions.
    {"CountsWithMasksAndShifts", R"(
    movea 3000, r0, r19
wait:
    ld.w 44[r10], r15
    add 12, r15
    andi 0x3ff, r15, r15
    st.w r15, 44[r10]
    ld.w 52[r10], r16
    add 4, r16
    ori 0x800, r16, r16
    st.w r16, 52[r10]
    add 3, r13
    mov r13, r14
    shl 22, r14
    setf 1, r24
    add r24, r25
    add 4, r17
    mov r17, r18
    shr 2, r18
    not r18, r21
    cmp r19, r18
    setf 6, r20
    bge reset
    cmp r13, r19
    bnh reset
    br wait
reset:
    mov r0, r17
    mov r0, r13
    br wait
)"},
    // A counter also read in a narrower size, which the faster paths cannot follow.
    {"ReadsACounterInTwoSizes", R"(
wait:
    ld.w 48[r10], r2
    add 1, r2
    st.w r2, 48[r10]
    ld.b 48[r10], r3
    ld.w 0[r10], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    br wait
)"},
    // Waits through a subroutine: each pass jumps back twice, to two loop heads.
    {"CallsASubroutineWhileWaiting", R"(
wait:
    jal read_count
    cmp r11, r12
    bz wait
    mov r11, r12
    br wait
read_count:
    ld.w 0[r10], r11
    jmp [r31]
)"},
    // Waits through a subroutine 1 KiB on, whose code takes the same cache entries as the
    // loop's: every pass misses in the cache, alike.
    {"WaitsThroughCodeThatThrashesTheCache", R"(
wait:
    jal far_read
    cmp r11, r12
    bz wait
    mov r11, r12
    br wait
.org 0x07000600
far_read:
    ld.w 0[r10], r11
    jmp [r31]
)"},
    // Waits in a branch to itself, as libgccvb programs do, for the handlers to do the work.
    {"WaitsInABranchToItself", R"(
wait:
    br wait
)"},
    // Sleeps until the next interrupt.
    {"HaltsBetweenInterrupts", R"(
sleep:
    halt
    add 1, r13
    br sleep
)"},
    // Waits on work RAM alone while the VIP draws with SBHIT at block 13, LFBEND, RFBEND and
    // FRAMESTART enabled, XPEND not: a skip goes across the other blocks and phases and ends
    // where one of those interrupts comes.
    {"WaitsOnWorkRamWhileTheVipDraws", R"(
    movea 0x2016, r0, r2
    st.h r2, 0x02[r1]            ; INTENB: SBHIT, FRAMESTART, LFBEND and RFBEND
    movea 0x0D02, r0, r2
    st.h r2, 0x42[r1]            ; XPCTRL: XPEN, SBCMP 13
wait:
    ld.w 0[r10], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    add 1, r13
    br wait
)"},
    // The same asleep, and with only SBHIT at block 27 besides FRAMESTART.
    {"HaltsWhileTheVipDraws", R"(
    movea 0x2010, r0, r2
    st.h r2, 0x02[r1]            ; INTENB: SBHIT and FRAMESTART
    movea 0x1B02, r0, r2
    st.h r2, 0x42[r1]            ; XPCTRL: XPEN, SBCMP 27
sleep:
    halt
    add 1, r13
    br sleep
)"},
    // Waits for a block to be drawn into the frame buffer it reads (rows 160-163 of column 0
    // of pair 0), counting the passes until it is and changing the backdrop colour each time.
    {"PollsTheFrameBuffer", R"(
    movea 0x2010, r0, r2
    st.h r2, 0x02[r1]            ; INTENB: SBHIT and FRAMESTART
wait:
    add 1, r15
    ld.b 0x28[r0], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    st.w r15, 64[r10]
    add 1, r11                   ; a byte of colour c reads 0x55 c: the next colour
    st.h r11, 0x70[r1]           ; BKCOL
    br wait
)"},
};

using testing::Machine;

void expect_same_state(Machine& a, Machine& b) {
  testing::expect_same_cpu(a, b);
  for (std::uint32_t offset = 0; offset < Interconnect::kWorkRamSize; offset += 4) {
    ASSERT_EQ(a.vb->interconnect.peek_work_ram(offset, 4),
              b.vb->interconnect.peek_work_ram(offset, 4))
        << "work RAM at " << offset;
  }
  for (std::uint32_t offset = 0; offset < 0x40000; ++offset) {
    ASSERT_EQ(a.vb->interconnect.vip().read_vram_byte(offset),
              b.vb->interconnect.vip().read_vram_byte(offset))
        << "VRAM at " << offset;
  }
  EXPECT_EQ(a.vb->interconnect.timer().counter(), b.vb->interconnect.timer().counter());
  EXPECT_EQ(a.vb->interconnect.vip().phase(), b.vb->interconnect.vip().phase());
  EXPECT_EQ(a.video.count, b.video.count);
  EXPECT_EQ(a.video.last.left, b.video.last.left);
  EXPECT_EQ(a.video.last.right, b.video.last.right);
  EXPECT_TRUE(a.audio.frames == b.audio.frames);
}

class RunTest : public ::testing::TestWithParam<Case> {};

TEST_P(RunTest, EndsWhereSingleStepsEnd) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(run_test_program(GetParam().main_loop));
  Machine stepped(rom);
  Machine run(rom);
  // Slices like the run loop's, some ending at frames; targets fall at odd cycles.
  for (const std::uint64_t target : {7'777u, 61'111u, 400'003u, 1'234'567u, 2'500'001u}) {
    while (stepped.cycles < target) {
      stepped.cycles += stepped.vb->step(stepped.video, stepped.audio).cycles;
    }
    while (run.cycles < target) {
      const RunLimits limits{target - run.cycles, nullptr, run.cycles > 400'000};
      run.cycles += run.vb->run(limits, run.video, run.audio).cycles;
    }
    expect_same_state(run, stepped);
    // The sound unit is silent all along: a frame of silence for every 480 cycles so far,
    // though the slices end in the middle of the stretch between two events.
    EXPECT_EQ(run.audio.frames.size(), run.cycles / Vsu::kSamplePeriod);
    EXPECT_TRUE(std::all_of(run.audio.frames.begin(), run.audio.frames.end(),
                            [](const AudioFrame& frame) { return frame == AudioFrame{}; }));
  }
  // The handlers ran: the picture and the timer went on meanwhile.
  EXPECT_GT(run.vb->interconnect.read_word(0x05000000), 10u);
  EXPECT_GT(run.vb->interconnect.read_word(0x05000008), 10u);
}

// A run that stops after a frame ends with the step in which the frame came.
TEST_P(RunTest, StopsAfterTheStepThatBringsAFrame) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(run_test_program(GetParam().main_loop));
  Machine stepped(rom);
  Machine run(rom);
  for (int frame = 1; frame <= 4; ++frame) {
    while (stepped.video.count < frame) {
      stepped.cycles += stepped.vb->step(stepped.video, stepped.audio).cycles;
    }
    while (run.video.count < frame) {
      run.cycles += run.vb->run(RunLimits{10'000'000, nullptr, true}, run.video, run.audio).cycles;
    }
    expect_same_state(run, stepped);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, RunTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random loops over a few registers and work-RAM cells, mostly counting, some doing things
// that no skip may follow (overlapping cells, moving addresses, values that do not grow
// evenly); each pass ends by waiting on the VIP handler's count as above. Whatever run()
// makes of them, it must end where single steps end.
std::string random_loop(std::mt19937& random) {
  const auto pick = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
  const auto reg = [&] { return "r" + std::to_string(2 + pick(8)); };
  const auto imm5 = [&] { return std::to_string(static_cast<int>(pick(32)) - 16); };
  const char* const sizes[] = {"b", "h", "w"};
  const auto cell = [&](const char* size) {
    const std::uint32_t alignment = size[0] == 'w' ? 4 : size[0] == 'h' ? 2 : 1;
    return std::to_string(32 + alignment * pick(24 / alignment)) + "[r10]";
  };
  const char* const masks[] = {"0xff", "0xffff", "0x3ff", "0x7", "0x8000", "0xff00", "0x40"};
  const char* const branches[] = {"bz", "bnz", "bc", "bnc", "blt", "bge", "bnh",
                                  "bh", "bn",  "bp", "bv",  "ble", "bgt"};
  std::string text = "wait:\n";
  const std::uint32_t length = 4 + pick(12);
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::string r = reg();
    const std::string q = reg();
    const char* size = sizes[pick(3)];
    switch (pick(14)) {
      case 0:
      case 1:
        text += "    add " + imm5() + ", " + r + "\n";
        break;
      case 2:
        text += "    add " + q + ", " + r + "\n";
        break;
      case 3: {
        const char* const names[] = {"sub ", "xor ", "and ", "or "};
        text += "    " + std::string(names[pick(4)]) + q + ", " + r + "\n";
        break;
      }
      case 4:
        text += "    cmp " + (pick(2) != 0 ? imm5() : q) + ", " + r + "\n";
        text += "    " + std::string(branches[pick(13)]) + " skip" + std::to_string(i) + "\n";
        text += "    add 1, " + reg() + "\n";
        text += "skip" + std::to_string(i) + ":\n";
        break;
      case 5:
        text += std::string("    ") +
                (pick(3) == 0   ? "ori "
                 : pick(2) == 0 ? "xori "
                                : "andi ") +
                masks[pick(7)] + ", " + q + ", " + r + "\n";
        break;
      case 6:
        text += std::string("    ") +
                (pick(3) == 0   ? "shr "
                 : pick(2) == 0 ? "sar "
                                : "shl ") +
                std::to_string(pick(32)) + ", " + r + "\n";
        break;
      case 7:
        text += "    mov " + q + ", " + r + "\n";
        break;
      case 8:
        text += "    setf " + std::to_string(pick(16)) + ", " + r + "\n";
        break;
      case 9:
        text += "    not " + q + ", " + r + "\n";
        break;
      case 10:
      case 11:
        text += std::string("    ld.") + size + " " + cell(size) + ", " + r + "\n";
        break;
      case 12:
      case 13:
        text += std::string("    st.") + size + " " + r + ", " + cell(size) + "\n";
        break;
    }
  }
  return text + R"(
    ld.w 0[r10], r11
    cmp r11, r12
    bz wait
    mov r11, r12
    br wait
)";
}

TEST(RunTest, RandomLoopsEndWhereSingleStepsEnd) {
  std::mt19937 random(810);
  for (int program_number = 0; program_number < 60; ++program_number) {
    const std::string loop = random_loop(random);
    SCOPED_TRACE(loop);
    const std::vector<std::uint8_t> rom = assemble_cartridge(run_test_program(loop));
    Machine stepped(rom);
    Machine run(rom);
    // Slices of random lengths, so that comparisons fall right after skips, too.
    std::uint64_t target = 0;
    for (int slice = 0; slice < 16; ++slice) {
      target += std::uniform_int_distribution<std::uint64_t>(1, 120'000)(random);
      while (stepped.cycles < target) {
        stepped.cycles += stepped.vb->step(stepped.video, stepped.audio).cycles;
      }
      while (run.cycles < target) {
        run.cycles +=
            run.vb->run({target - run.cycles, nullptr, false}, run.video, run.audio).cycles;
      }
      expect_same_state(run, stepped);
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
  }
}

// The delay loops again, in thousands of short slices: a slice that ends inside a skip
// shows the CPU as single steps leave it there, its cache statistics included, which a skip
// that assumed a lost cache line still held would get wrong until the line is fetched again.
TEST(RunTest, DelayLoopsEndWhereSingleStepsEndInShortSlices) {
  std::mt19937 random(19);
  for (const Case& c : kCases) {
    if (std::string(c.name).rfind("Delays", 0) != 0) continue;
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> rom = assemble_cartridge(run_test_program(c.main_loop));
    Machine stepped(rom);
    Machine run(rom);
    std::uint64_t target = 0;
    for (int slice = 0; slice < 3000; ++slice) {
      target += std::uniform_int_distribution<std::uint64_t>(1, 1500)(random);
      while (stepped.cycles < target) {
        stepped.cycles += stepped.vb->step(stepped.video, stepped.audio).cycles;
      }
      while (run.cycles < target) {
        run.cycles +=
            run.vb->run({target - run.cycles, nullptr, false}, run.video, run.audio).cycles;
      }
      testing::expect_same_cpu(run, stepped);
      if (HasFailure()) return;
    }
    expect_same_state(run, stepped);
  }
}

// With a breakpoint set every step is looked at: run() stops right after the step that
// reaches it, as single steps testing the program counter would.
TEST(RunTest, StopsAtABreakpointInAnIdleLoop) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(run_test_program(kCases[0].main_loop));
  Machine stepped(rom);
  Machine run(rom);
  while (stepped.cycles < 500'000 || (stepped.vb->cpu.pc() & 0xFFFF) != kMain) {
    stepped.cycles += stepped.vb->step(stepped.video, stepped.audio).cycles;
  }
  run.cycles += run.vb->run({500'000, nullptr, false}, run.video, run.audio).cycles;
  const std::set<std::uint32_t> breakpoints = {stepped.vb->cpu.pc()};
  const RunResult result = run.vb->run({~0ull, &breakpoints, false}, run.video, run.audio);
  run.cycles += result.cycles;
  EXPECT_TRUE(result.breakpoint_hit);
  expect_same_state(run, stepped);
}

// Bit strings long enough to take many steps, under a timer that interrupts every 1,600
// cycles: one of 70,001 bits, longer than the machine's own slice, then a loop of shorter
// ones into work RAM (overlapping), the SRAM and VRAM. The timer handler uses r9, since the
// strings take r26-r30.
constexpr std::uint32_t kLoopString = 0x07000300;

std::string long_bit_string_program() {
  return R"(
.org 0x07000000
start:
    movhi 0x500, r0, r10
    movhi 0x200, r0, r9
    movea 3, r0, r2
    st.b r2, 0x18[r9]            ; TLR
    st.b r0, 0x1c[r9]            ; THR
    movea 0x19, r0, r2
    st.b r2, 0x20[r9]            ; TCR: enabled, interrupt, 20 us
    movea 2, r0, r2
    ldsr r2, chcw
    ldsr r0, psw
    movhi 0x700, r0, r30
    movhi 0x500, r0, r29
    movea 0x2000, r29, r29
    movhi 1, r0, r28
    movea 4465, r28, r28
    mov 3, r27
    mov 5, r26
    movbsu
loop:
    movhi 0x700, r0, r30
    movea 0x123, r30, r30
    movhi 0x500, r0, r29
    movea 0x1000, r29, r29
    movea 1000, r0, r28
    mov 7, r27
    movea 30, r0, r26
    jr string
.org 0x07000300
string:
    movbsu
    movhi 0x500, r0, r30
    movea 0x1000, r30, r30
    addi 2, r30, r29
    movea 1001, r0, r28
    mov 1, r27
    mov 0, r26
    xorbsu
    movhi 0x600, r0, r29
    movea 300, r0, r28
    notbsu
    movea 0x4000, r0, r29
    movea 200, r0, r28
    ornbsu
    add 1, r13
    jr loop

timer_handler:
    ld.w 8[r10], r22
    add 1, r22
    st.w r22, 8[r10]
    movea 0x1d, r0, r23
    st.b r23, 0x20[r9]           ; TCR: clear the zero status
    reti

.vector 0xFFFFFE10, timer_handler
)";
}

// Whatever the slice, a machine run over bit strings ends where the same machine doing each
// string in one step ends, stepped or run; while an instruction is unfinished, nothing but
// memory moves, and no interrupt comes in.
TEST(LongBitStrings, SlicedRunsEndWhereWholeStringsEnd) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(long_bit_string_program());
  Machine whole(rom);
  whole.vb->cpu.set_bit_string_slice(0xFFFFFFFF);
  Machine sliced(rom);
  sliced.vb->cpu.set_bit_string_slice(61);
  Machine sliced_run(rom);
  sliced_run.vb->cpu.set_bit_string_slice(61);
  Machine run(rom);  // the machine's own slice

  const std::set<std::uint32_t> breakpoints = {kLoopString};
  std::uint64_t unfinished_steps = 0;
  for (const std::uint64_t target : {101u, 4'001u, 9'999u, 25'000u}) {
    while (whole.cycles < target) {
      whole.cycles += whole.vb->step(whole.video, whole.audio).cycles;
    }
    while (sliced.cycles < target) {
      const V810& cpu = sliced.vb->cpu;
      const std::uint32_t pc = cpu.pc();
      const std::uint32_t r28 = cpu.reg(28);
      const std::uint32_t timer = sliced.vb->interconnect.timer().counter();
      const std::uint32_t cycles = sliced.vb->step(sliced.video, sliced.audio).cycles;
      sliced.cycles += cycles;
      if (cycles == 0) {
        ++unfinished_steps;
        ASSERT_TRUE(cpu.instruction_unfinished());
        ASSERT_EQ(cpu.pc(), pc);
        ASSERT_EQ(cpu.reg(28), r28);
        ASSERT_EQ(sliced.vb->interconnect.timer().counter(), timer);
      }
    }
    // A breakpoint on a string stops before it, never inside it.
    while (sliced_run.cycles < target) {
      const RunResult result = sliced_run.vb->run({target - sliced_run.cycles, &breakpoints, false},
                                                  sliced_run.video, sliced_run.audio);
      sliced_run.cycles += result.cycles;
      if (result.breakpoint_hit) {
        ASSERT_FALSE(sliced_run.vb->cpu.instruction_unfinished());
      }
    }
    while (run.cycles < target) {
      run.cycles += run.vb->run({target - run.cycles, nullptr, false}, run.video, run.audio).cycles;
    }
    expect_same_state(sliced, whole);
    expect_same_state(sliced_run, whole);
    expect_same_state(run, whole);
  }
  EXPECT_GT(unfinished_steps, 1000u);
  // The timer handler ran, and so did the loop.
  EXPECT_GT(whole.vb->interconnect.read_word(0x05000008), 10u);
  EXPECT_GT(whole.vb->cpu.reg(13), 100u);
  EXPECT_EQ(whole.vb->interconnect.sram().used_size(), sliced.vb->interconnect.sram().used_size());
}

// A string that runs into an address nothing answers fails at the same bit in any slice, its
// registers untouched, and the next step begins it anew.
TEST(LongBitStrings, AFatalErrorInALaterSliceLeavesTheInstructionNotBegun) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(R"(
.org 0x07000000
start:
    movhi 0x700, r0, r30
    movhi 0x200, r0, r29
    movea 0x28, r29, r29         ; SCR, the last register: the next word answers nothing
    movea 100, r0, r28
    movbsu
.vector 0xFFFFFFF0, start
)");
  for (const std::uint32_t slice : {0xFFFFFFFFu, 8u}) {
    Machine machine(rom);
    machine.vb->cpu.set_bit_string_slice(slice);
    for (int i = 0; i < 5; ++i) machine.vb->step(machine.video, machine.audio);
    const V810& cpu = machine.vb->cpu;
    const std::uint32_t pc = cpu.pc();
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        while (true) machine.vb->step(machine.video, machine.audio);
      } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Unrecognized addr: 0x0200002c") << slice;
      }
      EXPECT_FALSE(cpu.instruction_unfinished()) << slice;
      EXPECT_EQ(cpu.pc(), pc) << slice;
      EXPECT_EQ(cpu.reg(28), 100u) << slice;
      EXPECT_EQ(cpu.reg(29), 0x02000028u) << slice;
    }
  }
}

// The instructions a run executes are counted exactly: with a breakpoint set nothing is
// skipped, so the count is that of the single steps that were not halted. Without one the
// passes of a `br $` wait are skipped and most of its instructions are never executed.
TEST(RunTest, CountsTheInstructionsItExecutes) {
  const struct {
    const char* loop;
    bool skipped;  // whether most of its instructions are skipped
  } loops[] = {
      {kCases[0].main_loop, true},
      {"wait:\n    br wait\n", true},
      {"sleep:\n    halt\n    br sleep\n", false},  // halted cycles are not instructions
  };
  for (const auto& [loop, skipped_mostly] : loops) {
    SCOPED_TRACE(loop);
    const std::vector<std::uint8_t> rom = assemble_cartridge(run_test_program(loop));
    Machine stepped(rom);
    std::uint64_t steps = 0;
    while (stepped.cycles < 1'000'000) {
      if (!stepped.vb->cpu.halted()) ++steps;
      stepped.cycles += stepped.vb->step(stepped.video, stepped.audio).cycles;
    }
    Machine counted(rom);
    const std::set<std::uint32_t> unreachable = {0x0700FFF0};
    RunLimits limits{stepped.cycles, &unreachable, false};
    limits.count_instructions = true;
    const RunResult result = counted.vb->run(limits, counted.video, counted.audio);
    EXPECT_EQ(result.cycles, stepped.cycles);
    EXPECT_EQ(result.instructions, steps);

    Machine skipping(rom);
    limits.breakpoints = nullptr;
    const RunResult skipped = skipping.vb->run(limits, skipping.video, skipping.audio);
    if (skipped_mostly) {
      EXPECT_LT(skipped.instructions, steps / 10);
    } else {
      EXPECT_EQ(skipped.instructions, steps);
    }
    EXPECT_EQ(skipping.vb->run({1, nullptr, false}, skipping.video, skipping.audio).instructions,
              0u)
        << "counted only when asked";
  }
}

}  // namespace
}  // namespace korvane
