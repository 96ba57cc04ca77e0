#pragma once

// A machine for the tests that compare VirtualBoy::run with single steps.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvane/virtual_boy.h"
#include "vip_test_support.h"

namespace korvane::testing {

// Display and drawing on, interrupts for XPEND and FRAMESTART, the timer interrupting every
// 101 ticks of 20 µs, the instruction cache on. The VIP handler counts in 0[r10] and the
// timer handler in 8[r10]; both run with registers of their own. The main loop starts at
// offset kMain of the ROM (which the reset vector's jump reaches in a mirror).
inline std::string run_test_program(const std::string& main_loop) {
  return R"(
.org 0x07000000
start:
    movhi 0x500, r0, r10
    movhi hi(0x0005F800), r0, r1
    movea lo(0x0005F800), r1, r1
    movea 0x40, r0, r2
    st.h r2, 0x24[r1]            ; BRTA
    st.h r2, 0x26[r1]            ; BRTB
    movea 0x4010, r0, r2
    st.h r2, 0x02[r1]            ; INTENB: XPEND and FRAMESTART
    movea 0x0202, r0, r2
    st.h r2, 0x22[r1]            ; DPCTRL: DISP and SYNCE
    movea 0x0002, r0, r2
    st.h r2, 0x42[r1]            ; XPCTRL: XPEN
    movhi 0x200, r0, r26
    movea 100, r0, r2
    st.b r2, 0x18[r26]           ; TLR
    st.b r0, 0x1c[r26]           ; THR
    movea 0x19, r0, r2
    st.b r2, 0x20[r26]           ; TCR: enabled, interrupt, 20 us
    movea 2, r0, r2
    ldsr r2, chcw
    ldsr r0, psw
    jr main
.org 0x07000200
main:
)" + main_loop +
         R"(

vip_handler:
    ld.w 0[r10], r20
    add 1, r20
    st.w r20, 0[r10]
    ld.h 0[r1], r21              ; INTPND
    st.h r21, 4[r1]              ; INTCLR
    reti

timer_handler:
    ld.w 8[r10], r22
    add 1, r22
    st.w r22, 8[r10]
    movea 0x1d, r0, r23
    st.b r23, 0x20[r26]          ; TCR: clear the zero status
    reti

.vector 0xFFFFFE40, vip_handler
.vector 0xFFFFFE10, timer_handler
)";
}

struct Machine {
  explicit Machine(const std::vector<std::uint8_t>& rom)
      : vb(std::make_unique<VirtualBoy>(Rom::from_bytes(rom), Sram())) {}
  std::unique_ptr<VirtualBoy> vb;
  LastFrameSink video;
  VectorSink<AudioFrame> audio;
  std::uint64_t cycles = 0;
};

// The cycles run and the CPU: registers, PSW, exception registers, halt and the
// instruction-cache statistics.
inline void expect_same_cpu(const Machine& a, const Machine& b) {
  EXPECT_EQ(a.cycles, b.cycles);
  const V810& x = a.vb->cpu;
  const V810& y = b.vb->cpu;
  EXPECT_EQ(x.pc(), y.pc());
  for (unsigned r = 0; r < 32; ++r) EXPECT_EQ(x.reg(r), y.reg(r)) << "r" << r;
  EXPECT_EQ(x.psw(), y.psw());
  EXPECT_EQ(x.eipc(), y.eipc());
  EXPECT_EQ(x.ecr(), y.ecr());
  EXPECT_EQ(x.halted(), y.halted());
  EXPECT_EQ(x.cache_hits(), y.cache_hits());
  EXPECT_EQ(x.cache_misses(), y.cache_misses());
}

}  // namespace korvane::testing
