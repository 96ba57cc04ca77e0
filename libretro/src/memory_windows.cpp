/*
 * Keeps byte copies of the console's SRAM and work RAM that the front end can reach through plain
 * pointers. The refresh methods copy from the machine to the window; start and apply_changes carry
 * the front end's bytes the other way.
 */
#include "memory_windows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "korvane/rom.h"

namespace korvane::libretro {

SaveRamWindow::SaveRamWindow() : bytes_(std::make_unique<std::uint8_t[]>(Sram::kCapacity)) {
  // Bytes of 0xFF mean "nothing loaded", which start() relies on to find how much was filled.
  std::fill_n(bytes_.get(), Sram::kCapacity, std::uint8_t{0xFF});
}

void SaveRamWindow::start(Sram& sram) {
  started_ = true;
  const std::uint8_t* begin = bytes_.get();
  const auto last = std::find_if(std::make_reverse_iterator(begin + Sram::kCapacity),
                                 std::make_reverse_iterator(begin),
                                 [](std::uint8_t byte) { return byte != 0xFF; });
  // Searching backwards, base() lies just past the last byte that is not 0xFF: if that is byte 99,
  // `loaded` is 100.
  const auto loaded = static_cast<std::uint32_t>(last.base() - begin);
  if (loaded == 0) return;
  std::uint32_t length = kMinImageSize;
  while (length < loaded) length *= 2;
  for (std::uint32_t offset = 0; offset < length; ++offset) {
    sram.write(offset, bytes_[offset]);
  }
  // Each access at or beyond the used size doubles it once, up to the image length.
  while (sram.used_size() < length) sram.touch(length - 1);
}

void SaveRamWindow::refresh(const Sram& sram) {
  const std::uint32_t used = sram.used_size();
  for (std::uint32_t offset = 0; offset < used; ++offset) {
    bytes_[offset] = sram.read(offset);
  }
}

void WorkRamWindow::refresh(const Interconnect& interconnect) {
  static_assert(std::endian::native == std::endian::little, "the words are stored as they come");
  for (std::uint32_t offset = 0; offset < size(); offset += 4) {
    const std::uint32_t word = interconnect.peek_work_ram(offset, 4);
    std::memcpy(bytes_.data() + offset, &word, 4);
  }
}

void WorkRamWindow::apply_changes(Interconnect& interconnect) const {
  for (std::uint32_t offset = 0; offset < size(); ++offset) {
    // Only differing bytes are written, so untouched memory causes no writes.
    if (interconnect.peek_work_ram(offset, 1) != bytes_[offset]) {
      interconnect.write_byte(kBase + offset, bytes_[offset]);
    }
  }
}

}  // namespace korvane::libretro
