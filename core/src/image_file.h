#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "korvane/file_identity.h"

namespace korvane {

// A ROM or SRAM file open for reading. Open and read failures throw std::system_error
// carrying the path.
class ImageFileReader {
 public:
  explicit ImageFileReader(const std::filesystem::path& path);
  ~ImageFileReader();
  ImageFileReader(const ImageFileReader&) = delete;
  ImageFileReader& operator=(const ImageFileReader&) = delete;

  // The file's identity when it is a regular file, which tells its length beforehand.
  const std::optional<FileIdentity>& identity() const { return identity_; }

  // Fills `buffer` as far as the file goes: fewer bytes than it holds only at the end.
  std::size_t read(std::span<std::uint8_t> buffer);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::optional<FileIdentity> identity_;
};

// A file's bytes, read once into a buffer that has `tail` bytes of room after them (left
// for the caller to fill). Reading stops one byte past the largest valid image, so an
// oversized (or endless) file is seen as too long without being read whole.
struct ImageBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};
ImageBytes read_image_file(const std::filesystem::path& path, std::size_t tail = 0);

}  // namespace korvane
