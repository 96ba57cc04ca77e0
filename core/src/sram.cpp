#include "korvane/sram.h"

#include <algorithm>
#include <stdexcept>

#include "image_file.h"
#include "korvane/output_file.h"
#include "korvane/rom.h"

namespace korvane {

Sram::Sram() : bytes_(new std::uint8_t[kCapacity]) {
  std::fill_n(bytes_.get(), kCapacity, 0xFF);
}

Sram Sram::load(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> file = read_image_file(path);
  if (!is_valid_image_size(file.size())) {
    throw std::runtime_error("Invalid SRAM size");
  }
  Sram sram;
  std::copy(file.begin(), file.end(), sram.bytes_.get());
  sram.file_length_ = static_cast<std::uint32_t>(file.size());
  sram.used_size_ = sram.file_length_;
  return sram;
}

void Sram::save(const std::filesystem::path& path) const {
  if (used_size_ == 0) {
    return;
  }
  OutputFile file(path);
  file.write({bytes_.get(), file_length_});
  file.commit();
}

}  // namespace korvane
