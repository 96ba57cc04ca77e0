#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

#include "korvane/display.h"
#include "korvane/sinks.h"

namespace korvane {

// Writes an 8-bit PNG: `channels` is 1 (grey) or 3 (RGB); `pixels` holds width × height ×
// channels bytes, row-major from the top-left. Throws std::runtime_error on failure.
void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
               int channels, std::span<const std::uint8_t> pixels);

// The picture as an RGB PNG of its own size.
void write_png(const std::filesystem::path& path, const DisplayPicture& picture);

// A 16-bit stereo WAV file at the machine's 41,667 Hz, written as frames arrive; the header's
// sizes are filled in by finish().
class WavWriter {
 public:
  static constexpr std::uint32_t kSampleRate = 41'667;

  explicit WavWriter(const std::filesystem::path& path);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void append(std::span<const AudioFrame> frames);
  // Completes the header and closes the file; throws std::runtime_error on failure.
  void finish();

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::uint64_t frames_written_ = 0;
  bool failed_ = false;
};

}  // namespace korvane
