#pragma once

#include <string_view>

namespace korvane::testing {

// A still picture that changes only when A is pressed: the left eye's left half and the right
// eye's right half in colour 1, whose brightness (BRTA) goes up by 0x30 at every press. So a
// capture shows where the game is, and a state loaded or rewound to shows its own picture.
inline constexpr std::string_view kStateTestCartridge = R"(
.org 0x07000000
start:
        movhi 0x5555, r0, r3              ; colour 1 in every pixel
        movea 0x5555, r3, r3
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
        movea 0x20, r0, r10
        st.h r10, 36[r1]
        st.h r10, 38[r1]
        st.h r10, 40[r1]
        movea 0x202, r0, r2
        st.h r2, 34[r1]

        movhi 0x200, r0, r5               ; SDLR
        movea 0x10, r5, r5
        mov 0, r11                        ; A as last seen
poll:
        ld.b 0[r5], r6
        andi 4, r6, r6
        cmp r6, r11
        bz poll
        mov r6, r11
        cmp 0, r6
        bz poll                           ; a release
        addi 0x30, r10, r10
        st.h r10, 36[r1]
        br poll
)";

}  // namespace korvane::testing
