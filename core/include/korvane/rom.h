#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

inline constexpr std::uint32_t kMinImageSize = 1024;
inline constexpr std::uint32_t kMaxImageSize = 16 * 1024 * 1024;

// True for the lengths a ROM or SRAM file may have: a power of two from 1 KiB to 16 MiB.
constexpr bool is_valid_image_size(std::uint64_t size) {
  return size >= kMinImageSize && size <= kMaxImageSize && (size & (size - 1)) == 0;
}

// An image file whose length is not a valid image size; what() is "Invalid ROM size" or
// "Invalid SRAM size".
class ImageSizeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A header field that did not decode; what() is the decoder's error text.
class HeaderDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cartridge's read-only program image. Its length is always a valid image size.
class Rom {
 public:
  // Throws std::system_error (with the path) when the file cannot be read and
  // ImageSizeError("Invalid ROM size") when its length is not accepted.
  static Rom load(const std::filesystem::path& path);
  // Builds an image from bytes already in memory; the same length rule applies.
  static Rom from_bytes(std::vector<std::uint8_t> bytes);

  Rom(const Rom& other);
  Rom& operator=(const Rom& other);
  Rom(Rom&& other) noexcept;
  Rom& operator=(Rom&& other) noexcept;

  // data() holds kMirrorTail bytes more after the image: its first bytes again, as the mirror
  // that follows it on the bus, so that two halfwords fetched at the last one are read in place.
  static constexpr std::uint32_t kMirrorTail = 2;

  std::uint32_t size() const { return size_; }
  std::uint8_t byte(std::uint32_t offset) const { return bytes_[offset]; }
  const std::uint8_t* data() const { return bytes_.get(); }

  // Header texts, decoded strictly; each throws HeaderDecodeError on the first bad sequence.
  std::string name() const;
  std::string maker_code() const;
  std::string game_code() const;

 private:
  // Takes `size` bytes followed by kMirrorTail bytes of room.
  Rom(std::unique_ptr<std::uint8_t[]> bytes, std::uint32_t size);

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint32_t size_ = 0;
};

}  // namespace korvane
