#pragma once

#include <string_view>

namespace korvane::testing {

// Fills waveform table 0 with a square wave (16 entries of 63, then 16 of 0) and starts
// channel 1 on it, left side only, at F = 0x7C0: one entry every 64 frequency ticks of 4
// cycles, one period every 8,192 cycles. Then starts the noise channel on the right side,
// stepping every 40 cycles, with an auto-stop at its second interval-clock tick.
inline constexpr std::string_view kToneAndNoiseCartridge = R"(
.org 0x07000000
start:
    movhi 0x100, r0, r1         ; the sound unit
    mov r1, r5
    movea 63, r0, r2
    movea 16, r0, r3
high:
    st.b r2, 0[r5]
    add 4, r5
    add -1, r3
    bnz high
    movea 16, r0, r3
low:
    st.b r0, 0[r5]
    add 4, r5
    add -1, r3
    bnz low

    movea 0xf0, r0, r2
    st.b r2, 0x404[r1]          ; left volume 15, right volume 0
    st.b r2, 0x410[r1]          ; envelope level 15, held
    st.b r0, 0x418[r1]          ; waveform table 0
    movea 0xc0, r0, r2
    st.b r2, 0x408[r1]
    movea 7, r0, r2
    st.b r2, 0x40c[r1]
    movea 0x80, r0, r2
    st.b r2, 0x400[r1]          ; play

    movea 0x0f, r0, r2
    st.b r2, 0x544[r1]          ; right volume 15
    movea 0xf0, r0, r2
    st.b r2, 0x550[r1]
    st.b r0, 0x554[r1]          ; tap select 0
    movea 0xff, r0, r2
    st.b r2, 0x548[r1]
    movea 7, r0, r2
    st.b r2, 0x54c[r1]
    movea 0xa1, r0, r2
    st.b r2, 0x540[r1]          ; play, auto-stop after two interval ticks
idle:
    br idle
)";

}  // namespace korvane::testing
