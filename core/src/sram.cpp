#include "korvane/sram.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "image_file.h"
#include "korvane/output_file.h"
#include "korvane/rom.h"

namespace korvane {

namespace {

// Zeroed pages that cost nothing until they are written.
std::uint8_t* map_blank_image() {
  void* const bytes = ::mmap(nullptr, Sram::kCapacity, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (bytes == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return static_cast<std::uint8_t*>(bytes);
}

// The pages of a loaded file that hold only 0xFF stay untouched.
constexpr std::size_t kBlankCheck = 4096;
// A file is read this much at a time (a multiple of kBlankCheck that divides the capacity).
constexpr std::size_t kLoadPiece = 64 * 1024;

// `length` is at most kBlankCheck. Compared with a block of 0xFF by memcmp, which the C
// library does many bytes at a time.
bool all_ones(const std::uint8_t* bytes, std::size_t length) {
  static const std::array<std::uint8_t, kBlankCheck> kOnes = [] {
    std::array<std::uint8_t, kBlankCheck> ones;
    ones.fill(0xFF);
    return ones;
  }();
  return std::memcmp(bytes, kOnes.data(), length) == 0;
}
// `length` is a multiple of 8 (a valid image length or kBlankCheck).
void copy_inverted(const std::uint8_t* from, std::uint8_t* to, std::size_t length) {
  for (std::size_t i = 0; i < length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, from + i, sizeof word);
    word = ~word;
    std::memcpy(to + i, &word, sizeof word);
  }
}

}  // namespace

void Sram::Unmap::operator()(std::uint8_t* bytes) const {
  ::munmap(bytes, kCapacity);
}

Sram::Sram() : bytes_(map_blank_image()) {}

Sram Sram::load(const std::filesystem::path& path) {
  // Read in pieces that stay in the cache, straight onto the blank image: only the pages
  // that hold anything but 0xFF are written (and so cost memory).
  ImageFileReader file(path);
  Sram sram;
  std::vector<std::uint8_t> piece(kLoadPiece);
  std::size_t length = 0;
  while (length < kCapacity) {
    const std::size_t got = file.read({piece.data(), piece.size()});
    // Only the last piece is short; a length that is not valid is refused before it is laid.
    if (got < piece.size() && !is_valid_image_size(length + got)) {
      throw ImageSizeError("Invalid SRAM size");
    }
    for (std::size_t start = 0; start < got; start += kBlankCheck) {
      const std::uint8_t* const from = piece.data() + start;
      const std::size_t block = std::min(kBlankCheck, got - start);
      if (!all_ones(from, block)) {
        const std::size_t offset = length + start;
        copy_inverted(from, sram.bytes_.get() + offset, block);
        for (std::size_t page = offset / kPageSize; page * kPageSize < offset + block; ++page) {
          sram.mark_page(static_cast<std::uint32_t>(page));
        }
      }
    }
    length += got;
    if (got < piece.size()) break;
  }
  std::uint8_t more = 0;
  if (length == kCapacity && file.read({&more, 1}) != 0) {
    throw ImageSizeError("Invalid SRAM size");
  }
  sram.file_length_ = static_cast<std::uint32_t>(length);
  sram.used_size_ = sram.file_length_;
  sram.file_ = file.identity();
  return sram;
}

bool Sram::page_blank(std::uint32_t page) const {
  // Kept inverted: a blank page is all zero.
  static const std::array<std::uint8_t, kPageSize> kBlank{};
  return std::memcmp(bytes_.get() + std::size_t{page} * kPageSize, kBlank.data(), kPageSize) == 0;
}

void Sram::save(const std::filesystem::path& path) const {
  if (used_size_ == 0) {
    return;
  }
  if (!changed_ && file_ && identity_of(path) == file_) {
    return;
  }
  OutputFile file(path);
  write_image(file);
  file.commit();
  file_ = identity_of(path);
  changed_ = false;
}

void Sram::write_image(OutputFile& file) const {
  std::array<std::uint8_t, 65536> chunk;
  for (std::uint32_t start = 0; start < file_length_; start += chunk.size()) {
    const std::size_t length = std::min<std::size_t>(chunk.size(), file_length_ - start);
    copy_inverted(bytes_.get() + start, chunk.data(), length);
    file.write({chunk.data(), length});
  }
}

}  // namespace korvane
