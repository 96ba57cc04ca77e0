#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace korvane {

// Reads a ROM or SRAM file. Reading stops one byte past the largest valid image, so an
// oversized (or endless) file is seen as too long without being read whole. Open and
// read failures throw std::system_error carrying the path.
std::vector<std::uint8_t> read_image_file(const std::filesystem::path& path);

}  // namespace korvane
