// Reads for the debugger and the watchpoints: the ordinary reads, except that the SRAM is
// read directly, so that looking at it does not count as the game using it.

#include "korvane/interconnect.h"

namespace korvane {

std::uint8_t Interconnect::peek_byte(std::uint32_t address) {
  const std::uint32_t a = address & kAddressMask;
  if (region_of(a) == kSramRegion) {
    return sram_.read(a & 0x00FFFFFF);  // the SRAM window's 16 MiB
  }
  return read_byte(address);
}

std::uint16_t Interconnect::peek_halfword(std::uint32_t address) {
  const std::uint32_t a = address & ~1u;
  if (region_of(a & kAddressMask) == kSramRegion) {
    return static_cast<std::uint16_t>(peek_byte(a) | peek_byte(a + 1) << 8);
  }
  return read_halfword(address);
}

std::uint32_t Interconnect::peek_word(std::uint32_t address) {
  const std::uint32_t w = address & ~3u;
  if (region_of(w & kAddressMask) == kSramRegion) {
    return peek_halfword(w) | static_cast<std::uint32_t>(peek_halfword(w | 2)) << 16;
  }
  return read_word(address);
}

}  // namespace korvane
