// For GoogleTest: runs a fuzz target over its seed corpus and its regressions (inputs that
// once broke it), so that ordinary test builds check the same properties.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvane::fuzz {

inline const std::filesystem::path kFuzzDirectory = std::filesystem::path(__FILE__).parent_path();

template <typename Target>
void replay_inputs(const std::string& target, Target run) {
  std::vector<std::filesystem::path> files;
  for (const char* kind : {"seeds", "regressions"}) {
    const std::filesystem::path directory = kFuzzDirectory / kind / target;
    if (std::filesystem::is_directory(directory)) {
      for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no inputs for the " << target << " target under "
                              << kFuzzDirectory;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> input(std::istreambuf_iterator<char>(in), {});
    try {
      run(input.data(), input.size());
    } catch (const std::exception& error) {
      ADD_FAILURE() << file << ": " << error.what();
    }
  }
}

}  // namespace korvane::fuzz
