#include "input_files.h"

#include <system_error>

namespace korvane {

std::optional<InputFile> input_named_by(const std::filesystem::path& output,
                                        const std::vector<InputFile>& inputs) {
  for (const InputFile& input : inputs) {
    std::error_code error;
    if (output.lexically_normal() == input.path.lexically_normal() ||
        (std::filesystem::equivalent(output, input.path, error) && !error)) {
      return input;
    }
  }
  return std::nullopt;
}

}  // namespace korvane
