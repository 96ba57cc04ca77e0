/*
 * Converts input movies to and from their byte format, and game pads to and from 16-bit words.
 * encode() and decode() go through the same fields in the same order, so a change to one needs the
 * same change in the other. Decoding checks the magic and the version before it reads the fields,
 * and turns a SnapshotError from the reader into one message for the caller.
 */
#include "movie.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "korvane/sram.h"

namespace korvane {

namespace {

constexpr std::string_view kMagic = "KORVMOVI";

}  // namespace

std::uint16_t pack_game_pad(const GamePad& pad) {
  std::uint16_t bits = 0;
  // The order of kGamePadButtons fixes the bit numbers, so reordering it would change what
  // recorded movies mean.
  for (std::size_t i = 0; i < std::size(kGamePadButtons); ++i) {
    if (pad.*kGamePadButtons[i]) bits |= static_cast<std::uint16_t>(1u << i);
  }
  return bits;
}

GamePad unpack_game_pad(std::uint16_t bits) {
  GamePad pad;
  for (std::size_t i = 0; i < std::size(kGamePadButtons); ++i)
    pad.*kGamePadButtons[i] = (bits >> i & 1) != 0;
  return pad;
}

Sha256 sram_image_hash(const Sram& sram) {
  std::vector<std::uint8_t> image;
  StateWriter out(image);
  out.u32(sram.file_length());
  out.u32(sram.used_size());
  image.reserve(8 + sram.file_length());
  for (std::uint32_t offset = 0; offset < sram.file_length(); ++offset) {
    image.push_back(sram.read(offset));
  }
  return sha256(image);
}

std::vector<std::uint8_t> Movie::encode() const {
  std::vector<std::uint8_t> bytes;
  StateWriter out(bytes);
  out.bytes(kMagic.data(), kMagic.size());
  out.u32(kFormatVersion);
  out.array(rom_hash);
  out.u8(static_cast<std::uint8_t>(start));
  if (start == Start::PowerOn) {
    out.array(sram_hash);
  } else {
    out.u32(static_cast<std::uint32_t>(state.size()));
    out.bytes(state.data(), state.size());
  }
  out.u32(static_cast<std::uint32_t>(frames.size()));
  for (const std::uint16_t frame : frames) out.u16(frame);
  return bytes;
}

Movie Movie::decode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    throw std::runtime_error("not a Korvane movie");
  }
  try {
    StateReader in(bytes);
    // The magic was compared above; taking it here moves the reader on to the version.
    in.take(kMagic.size());
    const std::uint32_t version = in.u32();
    if (version != kFormatVersion) {
      throw std::runtime_error("the movie has format version " + std::to_string(version) +
                               "; this Korvane reads version " + std::to_string(kFormatVersion));
    }
    Movie movie;
    in.array(movie.rom_hash);
    movie.start = static_cast<Start>(in.below(in.u8(), 2));
    if (movie.start == Start::PowerOn) {
      in.array(movie.sram_hash);
    } else {
      const std::span<const std::uint8_t> state = in.take(in.u32());
      movie.state.assign(state.begin(), state.end());
    }
    const std::uint32_t count = in.u32();
    // A frame takes two bytes, so a count above half the file's size cannot be true. Refusing it
    // before the resize keeps a corrupt count from asking for gigabytes.
    if (count > bytes.size() / 2) StateReader::corrupt();
    movie.frames.resize(count);
    // Buttons use bits 0 to 13, hence the limit of 1 << 14 = 16384.
    for (std::uint16_t& frame : movie.frames) frame = in.below(in.u16(), 1u << 14);
    in.finish();
    return movie;
  } catch (const SnapshotError&) {
    throw std::runtime_error("the movie is truncated or corrupt");
  }
}

}  // namespace korvane
