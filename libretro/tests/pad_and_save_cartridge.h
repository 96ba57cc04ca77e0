#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../cli/tests/window_test_cartridge.h"
#include "korvane/assembler.h"

namespace korvane::testing {

// The window test's cartridge (the left eye's left half and the right eye's right half at full
// intensity, a square wave on channel 1), which then counts its starts in SRAM byte 8 (0xFF,
// a fresh SRAM, counts as 0) after the signature "KORVANE!" at bytes 0-7, and copies the game
// pad registers SDLR and SDHR into work RAM bytes 0 and 1 and SRAM byte 8 into work RAM byte 2,
// for ever.
inline std::vector<std::uint8_t> pad_and_save_cartridge() {
  std::string source(kWindowTestCartridge);
  const std::string idle = "idle:\n        br idle\n";
  const std::size_t at = source.find(idle);
  EXPECT_NE(at, std::string::npos) << "the window test cartridge no longer ends in its idle loop";
  if (at == std::string::npos) return {};
  source.replace(at, idle.size(), R"(
        movhi 0x600, r0, r1               ; SRAM
        ld.b 8[r1], r2
        andi 0xff, r2, r2
        movea 0xff, r0, r3
        cmp r3, r2
        bnz counted
        mov 0, r2
counted:
        add 1, r2
        st.b r2, 8[r1]
        movhi hi(signature), r0, r4
        movea lo(signature), r4, r4
        mov 8, r5
copy_signature:
        ld.b 0[r4], r6
        st.b r6, 0[r1]
        add 1, r4
        add 1, r1
        add -1, r5
        bnz copy_signature

        movhi 0x200, r0, r1               ; hardware control registers
        movhi 0x500, r0, r7               ; work RAM
        movhi 0x600, r0, r8               ; SRAM
pad_loop:
        ld.b 16[r1], r2                   ; SDLR
        st.b r2, 0[r7]
        ld.b 20[r1], r2                   ; SDHR
        st.b r2, 1[r7]
        ld.b 8[r8], r2
        st.b r2, 2[r7]
        br pad_loop

signature:
        .ascii "KORVANE!"
)");
  return assemble_cartridge(source, {.size = 1024, .name = "PAD AND SAVE"});
}

}  // namespace korvane::testing
