#pragma once

#include <string_view>

namespace korvane::testing {

// A small stereo scene drawn by the VIP from a cartridge: characters 1-3 filled with pixel
// values 1-3, world 31 a normal world covering the screen with character 1, world 30 an
// affine world magnifying two cells of map 1 twice horizontally (parallax 2), world 29 an
// object world with one object (parallax 4), world 28 the end of the list. Display and
// drawing are on, and a FRAMESTART handler counts frames in the word at 0x05000000. The
// main loop counts its iterations in r7.
inline constexpr std::string_view kStereoCartridge = R"(
.org 0x07000000
start:
    movhi hi(0x05000000), r0, r10
    st.w r0, 0[r10]              ; frame counter
    movhi hi(0x0005F800), r0, r1
    movea lo(0x0005F800), r1, r1 ; r1: VIP registers
    movea 32, r0, r2
    st.h r2, 0x24[r1]            ; BRTA
    st.h r2, 0x28[r1]            ; BRTC
    movea 64, r0, r2
    st.h r2, 0x26[r1]            ; BRTB
    movea 0xe4, r0, r2
    st.h r2, 0x60[r1]            ; GPLT0
    st.h r2, 0x68[r1]            ; JPLT0

    movea 0x6010, r0, r3         ; characters 1, 2 and 3
    movea 0x5555, r0, r2
    movea 8, r0, r4
    jal fill
    movea 0xaaaa, r0, r2
    movea 8, r0, r4
    jal fill
    movea -1, r0, r2
    movea 8, r0, r4
    jal fill

    movhi 2, r0, r3              ; map 0: character 1 everywhere
    movea 1, r0, r2
    movea 4096, r0, r4
    jal fill
    movea 2, r0, r2              ; map 1: characters 2 and 3 in its first two cells
    st.h r2, 0[r3]
    movea 3, r0, r2
    st.h r2, 2[r3]

    movhi 3, r0, r3              ; affine rows at 0x30000: DX = 256, everything else 0
    movea 256, r0, r5
    movea 16, r0, r4
rows:
    st.h r5, 6[r3]
    movea 16, r3, r3
    add -1, r4
    bnz rows

    movhi hi(0x0003DBE0), r0, r6
    movea lo(0x0003DBE0), r6, r6 ; r6: world 31
    movea 0xc000, r0, r2
    st.h r2, 0[r6]               ; world 31: normal, both eyes
    movea 383, r0, r2
    st.h r2, 0x0e[r6]
    movea 223, r0, r2
    st.h r2, 0x10[r6]
    movea 0xe001, r0, r2
    st.h r2, -0x20[r6]           ; world 30: affine on map 1, both eyes
    movea 100, r0, r2
    st.h r2, -0x1e[r6]           ; GX
    movea 2, r0, r2
    st.h r2, -0x1c[r6]           ; GP
    movea 50, r0, r2
    st.h r2, -0x1a[r6]           ; GY
    movea 31, r0, r2
    st.h r2, -0x12[r6]           ; W
    movea 15, r0, r2
    st.h r2, -0x10[r6]           ; H
    movea 0x8000, r0, r2
    st.h r2, -0x0e[r6]           ; PARAM_BASE: 0x30000
    movea 0xf000, r0, r2
    st.h r2, -0x40[r6]           ; world 29: objects, both eyes
    movea 0x40, r0, r2
    st.h r2, -0x60[r6]           ; world 28: END

    movhi hi(0x0003E000), r0, r6
    movea lo(0x0003E000), r6, r6 ; object 0
    movea 200, r0, r2
    st.h r2, 0[r6]               ; JX
    movea 0xc004, r0, r2
    st.h r2, 2[r6]               ; both eyes, JP = 4
    movea 100, r0, r2
    st.h r2, 4[r6]               ; JY
    movea 3, r0, r2
    st.h r2, 6[r6]               ; character 3

    movea 0x10, r0, r2
    st.h r2, 0x02[r1]            ; INTENB: FRAMESTART
    movea 0x0202, r0, r2
    st.h r2, 0x22[r1]            ; DPCTRL: DISP and SYNCE
    movea 0x0002, r0, r2
    st.h r2, 0x42[r1]            ; XPCTRL: XPEN
    ldsr r0, psw
loop:
    add 1, r7
    br loop

; Stores r2 as r4 halfwords from r3 on; r3 ends past them.
fill:
    st.h r2, 0[r3]
    add 2, r3
    add -1, r4
    bnz fill
    jmp [r31]

vip_handler:
    movhi hi(0x05000000), r0, r10
    ld.w 0[r10], r11
    add 1, r11
    st.w r11, 0[r10]
    movhi hi(0x0005F800), r0, r12
    movea lo(0x0005F800), r12, r12
    ld.h 0[r12], r13             ; INTPND
    st.h r13, 4[r12]             ; INTCLR
    reti

.vector 0xFFFFFE40, vip_handler
)";

}  // namespace korvane::testing
