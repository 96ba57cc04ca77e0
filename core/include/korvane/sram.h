#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "korvane/file_identity.h"

namespace korvane {

class OutputFile;
class StateWriter;
class StateReader;

// The cartridge's battery-backed save RAM. Every offset below 16 MiB holds a byte;
// the file length says how much of it belongs to the file, the used size how much
// the game is taken to use.
class Sram {
 public:
  static constexpr std::uint32_t kCapacity = 16 * 1024 * 1024;

  // A fresh image: all bytes 0xFF, file length 16 MiB, used size 0.
  Sram();
  // Throws std::system_error when the file cannot be read and
  // ImageSizeError("Invalid SRAM size") when its length is not accepted.
  static Sram load(const std::filesystem::path& path);

  std::uint8_t read(std::uint32_t offset) const { return bytes_[offset] ^ 0xFF; }
  void write(std::uint32_t offset, std::uint8_t value) {
    const auto stored = static_cast<std::uint8_t>(value ^ 0xFF);
    if (bytes_[offset] != stored) {
      bytes_[offset] = stored;
      mark_page(offset / kPageSize);
      changed_ = true;
    }
  }

  // Called by the memory map before every access at `offset`: grows the used size by
  // at most one doubling when the offset lies at or beyond it.
  void touch(std::uint32_t offset) {
    if (offset >= used_size_) {
      used_size_ = used_size_ == 0 ? 1024 : used_size_ * 2;
    }
  }

  std::uint32_t file_length() const { return file_length_; }
  std::uint32_t used_size() const { return used_size_; }

  // Writes the first file-length bytes to `path` when the used size is not 0; nothing otherwise.
  // Nothing either when `path` still names, unchanged, the file this image was loaded from or
  // last saved to, and no byte has changed since: the file already holds the image.
  // The bytes go to a temporary file beside the target that is flushed and renamed over it,
  // so a failed or interrupted save leaves the previous file whole; a symbolic link is
  // followed to its target, and a character device is written directly (see OutputFile).
  // Throws std::system_error, or std::runtime_error("failed to write whole buffer").
  void save(const std::filesystem::path& path) const;

  // Whether a byte has changed since the image was loaded or last saved.
  bool changed() const { return changed_; }

  // The image for snapshots (defined in machine_state.cpp): the lengths and the pages that
  // hold anything but 0xFF. load_state reads and checks everything before it changes anything.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  // Pages that may hold a byte other than 0xFF (loaded so, or written since), so that a
  // snapshot need not look through all 16 MiB.
  static constexpr std::uint32_t kPageSize = 4096;
  static constexpr std::uint32_t kPages = kCapacity / kPageSize;
  void mark_page(std::uint32_t page) { touched_pages_[page / 64] |= std::uint64_t{1} << page % 64; }
  bool page_touched(std::uint32_t page) const {
    return (touched_pages_[page / 64] >> page % 64 & 1) != 0;
  }
  bool page_blank(std::uint32_t page) const;

  struct Unmap {
    void operator()(std::uint8_t* bytes) const;
  };
  // Writes the image's first file-length bytes to `file`.
  void write_image(OutputFile& file) const;

  // Every byte is kept inverted, so that a blank image is all zero: memory that the system
  // hands out zeroed when it is first touched. A fresh image needs no fill, and the pages
  // that the game never writes cost no memory.
  std::unique_ptr<std::uint8_t[], Unmap> bytes_;
  std::uint32_t file_length_ = kCapacity;
  std::uint32_t used_size_ = 0;
  std::array<std::uint64_t, kPages / 64> touched_pages_{};
  // The file that holds exactly this image, as it was when it was read or written (none for a
  // fresh image, or one that did not come from a regular file), and whether a byte has
  // changed since. A save updates both: they say what the file holds, not what the image is.
  mutable std::optional<FileIdentity> file_;
  mutable bool changed_ = false;
};

}  // namespace korvane
