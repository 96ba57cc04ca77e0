#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "korvane/game_pad.h"
#include "korvane/snapshot.h"

namespace korvane {

class Sram;

// An input movie (.kvm): the game pad of every shown frame, from power-on with a given SRAM
// image or from a save state. The format, all numbers little-endian:
//
//   8 bytes   "KORVMOVI"
//   4 bytes   format version (1)
//   32 bytes  SHA-256 of the ROM
//   1 byte    start: 0 from power-on, 1 from a state
//   start 0:  32 bytes, SHA-256 of the SRAM image at power-on (see sram_image_hash)
//   start 1:  4 bytes length, then the state file
//   4 bytes   number of frames N
//   N × 2     the game pad after each frame, one bit per button (see pack_game_pad)
struct Movie {
  static constexpr std::uint32_t kFormatVersion = 1;
  enum class Start : std::uint8_t { PowerOn = 0, State = 1 };

  Sha256 rom_hash{};
  Start start = Start::PowerOn;
  Sha256 sram_hash{};
  std::vector<std::uint8_t> state;
  std::vector<std::uint16_t> frames;

  std::vector<std::uint8_t> encode() const;
  // Throws std::runtime_error with the reason ("not a Korvane movie", "the movie is
  // truncated", ...).
  static Movie decode(const std::vector<std::uint8_t>& bytes);
};

// Bit 0 A, 1 B, 2 Start, 3 Select, 4 L, 5 R, 6-9 left pad up, down, left, right, 10-13 right
// pad up, down, left, right.
std::uint16_t pack_game_pad(const GamePad& pad);
GamePad unpack_game_pad(std::uint16_t bits);

// SHA-256 of the file length, the used size (both 4 bytes) and the file's bytes of an image.
Sha256 sram_image_hash(const Sram& sram);

}  // namespace korvane
