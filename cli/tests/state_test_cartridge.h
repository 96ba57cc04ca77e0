#pragma once

#include <string>

#include "window_test_cartridge.h"

namespace korvane::testing {

// The window test cartridge's picture (the left eye's left half and the right eye's right half
// in colour 3) and sound, but dimmed, and brighter by a step at every press of A: a still
// picture that shows where the game is, so that a state loaded or rewound to shows its own.
inline std::string state_test_cartridge() {
  std::string source(kWindowTestCartridge);
  source.erase(source.rfind("idle:"));
  source += R"(
        movhi hi(0x0005f800), r0, r1      ; BRTA, BRTB and BRTC low: colour 3 far from white
        movea lo(0x0005f800), r1, r1
        movea 0x08, r0, r10
        st.h r10, 36[r1]
        st.h r10, 38[r1]
        st.h r10, 40[r1]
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
        addi 0x10, r10, r10
        st.h r10, 36[r1]
        br poll
)";
  return source;
}

}  // namespace korvane::testing
