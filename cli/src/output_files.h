#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "korvane/display.h"
#include "korvane/output_file.h"
#include "korvane/sinks.h"

namespace korvane {

// Writes an 8-bit PNG: `channels` is 1 (grey) or 3 (RGB); `pixels` holds width × height ×
// channels bytes, row-major from the top-left. The file is written by the rules of
// OutputFile (beside the old one, then renamed). Throws std::runtime_error on failure, its
// text the whole report ("failed to write PNG shot.png: No space left on device").
void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
               int channels, std::span<const std::uint8_t> pixels);

// The picture as an RGB PNG of its own size.
void write_png(const std::filesystem::path& path, const DisplayPicture& picture);

// A 16-bit stereo WAV file at the machine's 41,667 Hz, written as frames arrive to a
// temporary file (see OutputFile) that finish() completes and puts in place; dropped
// unfinished, it leaves no trace. Failures throw std::runtime_error with the whole report.
class WavWriter {
 public:
  static constexpr std::uint32_t kSampleRate = 41'667;

  explicit WavWriter(const std::filesystem::path& path);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void append(std::span<const AudioFrame> frames);
  // Completes the header and puts the file in place; throws for this or any earlier failure.
  void finish();

 private:
  std::unique_ptr<OutputFile> file_;
  std::filesystem::path path_;
  std::uint64_t frames_written_ = 0;
  std::string error_;  // the first write failure
};

}  // namespace korvane
