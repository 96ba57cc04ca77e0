/*
 * Lets tests judge the program from outside: a run yields only success or failure, and the readers
 * turn the files left on disk into plain bytes to compare. A file that cannot be read becomes a
 * non-fatal test failure, so the caller carries on with an empty or incomplete result.
 */
#pragma once

// Runs the built command-line program and reads the pictures and sound files it writes.

#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../../core/tests/temp_dir.h"

extern char** environ;

namespace korvane::testing {

// Runs korvane with `args`; true when it exits with status 0.
inline bool run_korvane(std::vector<std::string> args) {
  args.insert(args.begin(), KORVANE_BINARY);
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A child ended by a signal has no exit status and counts as failure.
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class ImageFormat { Grey, Rgb };

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

inline Image read_png(const std::filesystem::path& path, ImageFormat format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Image result;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    return result;
  }
  image.format = format == ImageFormat::Grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  result.width = image.width;
  result.height = image.height;
  // The size depends on the format set above: 10 by 4 pixels take 40 bytes in grey, 120 in RGB.
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
  }
  return result;
}

// The sample bytes of a WAV file's data chunk.
inline std::vector<std::uint8_t> wav_data(const std::filesystem::path& path) {
  const auto file = read_file(path);
  std::size_t at = 12;  // past "RIFF", the length and "WAVE"
  // Each step needs a whole 8-byte chunk header; a 16-byte first chunk moves `at` from 12 to 36.
  while (at + 8 <= file.size()) {
    std::uint32_t length = 0;
    std::memcpy(&length, file.data() + at + 4, 4);
    if (std::string_view(reinterpret_cast<const char*>(file.data() + at), 4) == "data") {
      const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
      // A length beyond the end of the file is cut to the bytes present.
      return {begin, begin + std::min<std::ptrdiff_t>(length, file.end() - begin)};
    }
    at += 8 + length;
  }
  ADD_FAILURE() << path << " has no data chunk";
  return {};
}

}  // namespace korvane::testing
