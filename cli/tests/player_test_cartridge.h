#pragma once

#include <string_view>

namespace korvane::testing {

// Shows, in the left eye only (red in the anaglyph), what a running game sees: at every
// frame start it counts the frame and writes the count's low eight bits as eight bands of
// eight columns each (columns 0-63, bit 0 first, a set bit full intensity), and the game
// pad's 16 bits (SDLR bits 0-7, then SDHR bits 0-7) as sixteen bands from column 192.
inline constexpr std::string_view kPlayerTestCartridge = R"(
.org 0x07000000
start:
        movhi hi(0x0005f800), r0, r20     ; VIP registers
        movea lo(0x0005f800), r20, r20
        movea 0x40, r0, r2                ; brightness
        st.h r2, 36[r20]
        st.h r2, 38[r20]
        st.h r2, 40[r20]
        movea 0x202, r0, r2               ; display and sync on
        st.h r2, 34[r20]
        movhi 0x200, r0, r21              ; hardware-control registers
        mov 0, r10
wait:
        ld.h 0[r20], r2                   ; INTPND: wait for FRAMESTART
        andi 0x10, r2, r2
        bz wait
        movea 0x10, r0, r2
        st.h r2, 4[r20]                   ; INTCLR
        add 1, r10

        movhi hi(0x00008000), r0, r1      ; left buffer of pair 1, column 0
        movea lo(0x00008000), r1, r1
        mov r10, r5
        movea 8, r0, r6
        jal bands

        movhi hi(0x0000b000), r0, r1      ; column 192
        movea lo(0x0000b000), r1, r1
        ld.b 0x10[r21], r5                ; SDLR
        andi 0xff, r5, r5
        ld.b 0x14[r21], r7                ; SDHR
        andi 0xff, r7, r7
        shl 8, r7
        or r7, r5
        movea 16, r0, r6
        jal bands
        br wait

; r6 bands of eight columns from r1, one per bit of r5 from bit 0.
bands:
        mov 0, r3
        andi 1, r5, r4
        bz blank
        mov -1, r3
blank:
        movea 128, r0, r2                 ; 8 columns of 64 bytes
fill:
        st.w r3, 0[r1]
        add 4, r1
        add -1, r2
        bnz fill
        shr 1, r5
        add -1, r6
        bnz bands
        jmp [r31]
)";

}  // namespace korvane::testing
