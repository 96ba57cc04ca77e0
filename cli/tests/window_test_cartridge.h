#pragma once

#include <string_view>

namespace korvane::testing {

// Writes full-intensity colour straight into the displayed frame buffers: the left eye's
// left half and the right eye's right half, so the anaglyph is red on the left and cyan on
// the right. It also plays a square wave on channel 1 and stores a byte in SRAM.
inline constexpr std::string_view kWindowTestCartridge = R"(
.org 0x07000000
start:
        mov -1, r3
        movhi hi(0x00008000), r0, r1      ; left buffer of pair 1, columns 0-191
        movea lo(0x00008000), r1, r1
        movea 3072, r0, r2
fill_left:
        st.w r3, 0[r1]
        add 4, r1
        add -1, r2
        bnz fill_left
        movhi hi(0x0001b000), r0, r1      ; right buffer of pair 1, columns 192-383
        movea lo(0x0001b000), r1, r1
        movea 3072, r0, r2
fill_right:
        st.w r3, 0[r1]
        add 4, r1
        add -1, r2
        bnz fill_right

        movhi hi(0x0005f800), r0, r1      ; brightness, then display and sync on
        movea lo(0x0005f800), r1, r1
        movea 0x40, r0, r2
        st.h r2, 36[r1]
        st.h r2, 38[r1]
        st.h r2, 40[r1]
        movea 0x202, r0, r2
        st.h r2, 34[r1]

        movhi 0x100, r0, r1               ; waveform table 0: half high, half low
        movea 63, r0, r2
        movea 16, r0, r4
wave_high:
        st.b r2, 0[r1]
        add 4, r1
        add -1, r4
        bnz wave_high
        movea 16, r0, r4
wave_low:
        st.b r0, 0[r1]
        add 4, r1
        add -1, r4
        bnz wave_low

        movhi 0x100, r0, r1               ; channel 1: full volume, about 610 Hz
        movea 0xff, r0, r2
        st.b r2, 1028[r1]
        st.b r0, 1032[r1]
        mov 7, r2
        st.b r2, 1036[r1]
        movea 0xf0, r0, r2
        st.b r2, 1040[r1]
        st.b r0, 1044[r1]
        st.b r0, 1048[r1]
        movea 0x80, r0, r2
        st.b r2, 1024[r1]

        movhi 0x600, r0, r1               ; one byte of save data
        mov 7, r2
        st.b r2, 0[r1]
idle:
        br idle
)";

}  // namespace korvane::testing
