// Replays the fuzz targets' seeds and every input that once broke them (fuzz/regressions/)
// through the same targets, so that the properties they check hold in every ordinary build.

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/image_target.h"
#include "../../fuzz/machine_target.h"
#include "temp_dir.h"

namespace korvane {
namespace {

const std::filesystem::path kFuzzDir = std::filesystem::path(__FILE__).parent_path() / "../../fuzz";

// Every input of one target: its seed corpus and its regressions.
std::vector<std::filesystem::path> inputs_of(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const char* kind : {"seeds", "regressions"}) {
    const std::filesystem::path dir = kFuzzDir / kind / target;
    if (!std::filesystem::is_directory(dir)) {
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

template <typename Target>
void replay(const std::string& target, Target run) {
  const auto files = inputs_of(target);
  ASSERT_FALSE(files.empty()) << "no inputs for the " << target << " target under " << kFuzzDir;
  for (const auto& file : files) {
    const std::vector<std::uint8_t> input = testing::read_file(file);
    try {
      run(input.data(), input.size());
    } catch (const std::exception& error) {
      ADD_FAILURE() << file << ": " << error.what();
    }
  }
}

TEST(FuzzRegression, ImageInputs) {
  replay("image", fuzz::image_target);
}

TEST(FuzzRegression, MachineInputs) {
  replay("machine", fuzz::machine_target);
}

}  // namespace
}  // namespace korvane
