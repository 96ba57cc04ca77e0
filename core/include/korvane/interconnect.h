#pragma once

#include <array>
#include <cstdint>

#include "korvane/game_pad.h"
#include "korvane/rom.h"
#include "korvane/sram.h"
#include "korvane/timer.h"
#include "korvane/vip.h"
#include "korvane/vsu.h"

namespace korvane {

// The console's bus: owns every memory and device the CPU can address and decodes each
// access by address. Bits 27-31 of an address are ignored. Accesses that nothing decodes
// throw FatalError("Unrecognized addr: 0x........").
class Interconnect {
 public:
  Interconnect(Rom rom, Sram sram);

  std::uint8_t read_byte(std::uint32_t address);
  std::uint16_t read_halfword(std::uint32_t address);
  // Two halfword accesses, low half first, each with its own effects and fatal check.
  std::uint32_t read_word(std::uint32_t address);
  void write_byte(std::uint32_t address, std::uint8_t value);
  void write_halfword(std::uint32_t address, std::uint16_t value);
  void write_word(std::uint32_t address, std::uint32_t value);

  const Rom& rom() const { return rom_; }
  Sram& sram() { return sram_; }
  const Sram& sram() const { return sram_; }
  Vip& vip() { return vip_; }
  Vsu& vsu() { return vsu_; }
  Timer& timer() { return timer_; }
  GamePad& game_pad() { return game_pad_; }

 private:
  // (private members are the implementer's; the public interface above is the contract)
  Rom rom_;
  Sram sram_;
  Vip vip_;
  Vsu vsu_;
  Timer timer_;
  GamePad game_pad_;
};

}  // namespace korvane
