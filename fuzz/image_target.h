// Fuzz target for the cartridge and save images. The input is a file's whole contents:
//  - `Rom::from_bytes` and `Rom::load` accept it exactly when its length is valid, keep it
//    byte for byte, and otherwise fail with "Invalid ROM size" and nothing else;
//  - the header of the input fitted to a valid length decodes or fails with one of the
//    decoders' own errors, and the two codes decode exactly when they are UTF-8;
//  - `Sram::load` accepts the same lengths, lays the file over a blank image and takes its
//    length as the used size, and fails with "Invalid SRAM size" otherwise; an accepted
//    image saves back to the same bytes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "harness.h"
#include "korvane/rom.h"
#include "korvane/sram.h"

namespace korvane::fuzz {

namespace image_detail {

// One scratch directory per process, in memory where the system offers it, so that the
// thousands of files a run writes cost no disk traffic.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0
            ? shm
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "korvane-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "cannot create a scratch directory");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::filesystem::path file(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline const ScratchDirectory& scratch() {
  static const ScratchDirectory directory;
  return directory;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out), "cannot write a scratch file");
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Two bytes are UTF-8 when both are ASCII or they form one two-byte sequence.
inline bool is_utf8_pair(std::uint8_t first, std::uint8_t second) {
  if (first < 0x80) {
    return second < 0x80;
  }
  return first >= 0xC2 && first <= 0xDF && (second & 0xC0) == 0x80;
}

template <typename Decode>
void check_code(const Rom& rom, std::uint32_t offset_from_end, Decode decode, const char* field) {
  const std::uint8_t first = rom.byte(rom.size() - offset_from_end);
  const std::uint8_t second = rom.byte(rom.size() - offset_from_end + 1);
  try {
    const std::string text = decode();
    require(is_utf8_pair(first, second),
            std::string("the ") + field + " accepted bytes that are not UTF-8");
    require(text == std::string{static_cast<char>(first), static_cast<char>(second)},
            std::string("the ") + field + " is not its own bytes");
  } catch (const HeaderDecodeError& error) {
    require(!is_utf8_pair(first, second), std::string("the ") + field + " rejected UTF-8 bytes");
    require(std::string_view(error.what()) == "invalid UTF-8 sequence",
            std::string("the ") + field + " failed with an unknown error: " + error.what());
  }
}

inline void check_header(const Rom& rom) {
  try {
    const std::string name = rom.name();
    require(is_utf8_text(name), "the game name decoded to text that is not UTF-8");
  } catch (const HeaderDecodeError& error) {
    const std::string_view what = error.what();
    require(what == "invalid sequence" || what == "incomplete sequence",
            "the game name failed with an unknown error: " + std::string(what));
  }
  check_code(
      rom, 0x207, [&rom] { return rom.maker_code(); }, "maker code");
  check_code(
      rom, 0x205, [&rom] { return rom.game_code(); }, "game code");
}

inline void check_rom(const Rom& rom, const std::vector<std::uint8_t>& bytes) {
  require(rom.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), rom.data()),
          "the ROM image differs from its bytes");
}

// The outcome of a load: the image, or the one error an invalid length may give.
template <typename Load, typename Check>
void check_load(Load load, Check check, std::size_t length, const char* size_error) {
  const bool valid = is_valid_image_size(length);
  try {
    check(load());
    require(valid,
            std::string("an image of invalid length ") + std::to_string(length) + " was accepted");
  } catch (const PropertyViolation&) {
    throw;
  } catch (const HeaderDecodeError& error) {
    throw PropertyViolation(std::string("loading decoded the header: ") + error.what());
  } catch (const std::system_error& error) {
    throw PropertyViolation(std::string("a readable file failed to load: ") + error.what());
  } catch (const ImageSizeError& error) {
    require(!valid, "an image of valid length " + std::to_string(length) + " was refused");
    require(std::string_view(error.what()) == size_error,
            std::string("an unknown load error: ") + error.what());
  }
}

inline void check_sram(const Sram& sram, const std::vector<std::uint8_t>& bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  require(sram.file_length() == length && sram.used_size() == length,
          "a loaded SRAM image does not take the file's length");
  for (std::uint32_t o = 0; o < length; ++o) {
    require(sram.read(o) == bytes[o], "a loaded SRAM image differs from its file");
  }
  // The rest is blank; a sample of it keeps each run fast.
  for (std::uint32_t o = length; o < Sram::kCapacity; o += 4093) {
    require(sram.read(o) == 0xFF, "a loaded SRAM image is not blank past its file");
  }
  require(sram.read(Sram::kCapacity - 1) == 0xFF, "a loaded SRAM image is not blank at its end");

  const auto saved_path = scratch().file("saved.srm");
  sram.save(saved_path);
  require(read_file(saved_path) == bytes, "a loaded SRAM image did not save back to its file");
}

}  // namespace image_detail

inline void image_target(const std::uint8_t* data, std::size_t size) {
  using namespace image_detail;
  const std::vector<std::uint8_t> bytes(data, data + size);

  check_load([&bytes] { return Rom::from_bytes(bytes); },
             [&bytes](const Rom& rom) { check_rom(rom, bytes), check_header(rom); }, size,
             "Invalid ROM size");

  // The header of any input: its last 544 bytes at the end of the smallest cartridge.
  std::vector<std::uint8_t> fitted(kMinImageSize, 0x20);
  const std::size_t kept = std::min(size, fitted.size());
  std::copy(bytes.end() - static_cast<std::ptrdiff_t>(kept), bytes.end(),
            fitted.end() - static_cast<std::ptrdiff_t>(kept));
  check_header(Rom::from_bytes(fitted));

  const auto file = scratch().file("image");
  write_file(file, bytes);
  check_load([&file] { return Rom::load(file); },
             [&bytes](const Rom& rom) { check_rom(rom, bytes); }, size, "Invalid ROM size");
  check_load([&file] { return Sram::load(file); },
             [&bytes](const Sram& sram) { check_sram(sram, bytes); }, size, "Invalid SRAM size");
}

}  // namespace korvane::fuzz
