#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane/assembler.h"

namespace korvane::testing {

// The first lines of a cartridge that marks its save at once: 0xA5 at SRAM offset 0.
inline constexpr const char* kMarkTheSave = R"(
.org 0x07000000
start:
  movhi 0x600, r0, r1
  movea 0xA5, r0, r2
  st.b r2, 0[r1]
)";

// Loops on bit strings of 2^29 bits, which copy the cartridge expansion, work RAM, SRAM and
// ROM regions onto themselves: several seconds each.
inline constexpr const char* kLongBitStringLoop = R"(
loop:
  movhi 0x400, r0, r30
  mov r30, r29
  mov r0, r27
  mov r0, r26
  movhi 0x2000, r0, r28
  movbsu
  br loop
)";

// The most a stop request may take to end a run: half a second. A build with the address
// sanitizer, whose leak check at exit scans the whole process, gets more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds kStopDeadline{2000};
#else
inline constexpr std::chrono::milliseconds kStopDeadline{500};
#endif

inline std::vector<std::uint8_t> long_bit_string_cartridge() {
  return assemble_cartridge(
      std::string(kMarkTheSave) + kLongBitStringLoop + ".vector 0xFFFFFFF0, start\n",
      {.size = 1024});
}

}  // namespace korvane::testing
