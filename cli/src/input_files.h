// The files a run reads and must never write: the ROM and the SRAM file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct InputFile {
  std::string role;  // "ROM", "SRAM"
  std::filesystem::path path;
};

// The input that `output` names: the same file by device and inode, or, for a file that does
// not exist yet, the same path once links are followed.
std::optional<InputFile> input_named_by(const std::filesystem::path& output,
                                        const std::vector<InputFile>& inputs);

}  // namespace korvane
