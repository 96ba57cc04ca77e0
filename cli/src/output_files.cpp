/*
 * Writes PNG pictures and WAV sound through the output file helpers. A picture is encoded whole in
 * memory and written in one go, while sound is streamed: append() puts down a placeholder header
 * and then samples, and finish() overwrites the header once the length is known and commits the
 * file. A write failure in append() is kept in error_, which stops further writing, and finish()
 * throws it.
 */
#include "output_files.h"

#include <png.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvane/output_file.h"
#include "startup.h"

namespace korvane {

void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
               int channels, std::span<const std::uint8_t> pixels) {
  // libpng gets only a pointer to the pixels, so it would read past the end of a span that is too
  // short.
  if (pixels.size() != std::size_t{width} * height * static_cast<std::size_t>(channels)) {
    throw std::runtime_error("image data does not match its size");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // Encoded in memory, then written like every output file: beside the old one, then renamed.
  png_alloc_size_t size = 0;
  std::vector<std::uint8_t> encoded;
  // Without a buffer the first call only reports the encoded size; the second fills a buffer of
  // that size. A size of 0 is the sign of failure for both: the first call leaves it at 0, and the
  // code below sets it when the second fails.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) != 0) {
    encoded.resize(size);
    if (png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels.data(), 0, nullptr) ==
        0) {
      size = 0;
    }
  }
  if (size == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("failed to write PNG " + path.string() + ": " + message);
  }
  encoded.resize(size);
  try {
    write_output_file(path, encoded);
  } catch (const std::exception& error) {
    throw std::runtime_error("failed to write PNG " + path.string() + ": " + describe_error(error));
  }
}

void write_png(const std::filesystem::path& path, const DisplayPicture& picture) {
  write_png(path, static_cast<std::uint32_t>(picture.width),
            static_cast<std::uint32_t>(picture.height), 3, to_rgb_bytes(picture));
}

namespace {

// Stores the low byte first whatever the host's byte order, as WAV requires: 0x1234 becomes 34 12.
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  put_u16(at, static_cast<std::uint16_t>(value));
  put_u16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

constexpr std::size_t kHeaderSize = 44;

// Builds the header for a number of stereo frames of four bytes each: 41,667 frames, one second,
// give a data size of 166,668.
std::array<std::uint8_t, kHeaderSize> wav_header(std::uint64_t frames) {
  constexpr std::uint16_t kChannels = 2;
  constexpr std::uint16_t kBytesPerSample = 2;
  const auto data_size = static_cast<std::uint32_t>(frames * kChannels * kBytesPerSample);
  std::array<std::uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), "RIFF", 4);
  // The RIFF size leaves out its own tag and size field, so 44 - 8 = 36 bytes of header count.
  put_u32(header.data() + 4, 36 + data_size);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  put_u32(header.data() + 16, 16);
  put_u16(header.data() + 20, 1);  // PCM
  put_u16(header.data() + 22, kChannels);
  put_u32(header.data() + 24, WavWriter::kSampleRate);
  put_u32(header.data() + 28, WavWriter::kSampleRate * kChannels * kBytesPerSample);
  put_u16(header.data() + 32, kChannels * kBytesPerSample);
  put_u16(header.data() + 34, 16);
  std::memcpy(header.data() + 36, "data", 4);
  put_u32(header.data() + 40, data_size);
  return header;
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& path) : path_(path) {
  try {
    file_ = std::make_unique<OutputFile>(path);
  } catch (const std::exception& error) {
    throw std::runtime_error("failed to write WAV " + path.string() + ": " + describe_error(error));
  }
}

WavWriter::~WavWriter() = default;

void WavWriter::append(std::span<const AudioFrame> frames) {
  // After a failure, or once finish() has taken the file, frames are dropped.
  if (!file_ || !error_.empty() || frames.empty()) {
    return;
  }
  std::vector<std::uint8_t> bytes(frames.size() * 4);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    put_u16(&bytes[4 * i], static_cast<std::uint16_t>(frames[i].left));
    put_u16(&bytes[4 * i + 2], static_cast<std::uint16_t>(frames[i].right));
  }
  // A failure is kept for finish() to report: the run goes on, and the save comes first.
  try {
    // The header's place is taken with the first frames: a device that cannot be written
    // then fails during the run, which goes on to its save.
    if (frames_written_ == 0) file_->write(wav_header(0));
    file_->write(bytes);
  } catch (const std::exception& error) {
    error_ = describe_error(error);
  }
  // Counted after a failed write too, which does not matter: finish() uses the count only while
  // error_ is empty.
  frames_written_ += frames.size();
}

void WavWriter::finish() {
  if (!file_) {
    return;
  }
  // Taking the file out of the member makes a second finish() return at once, and destroys the
  // file object on every way out of this method, the throw included.
  const std::unique_ptr<OutputFile> file = std::move(file_);
  if (error_.empty()) {
    try {
      // With no frames append() has written no header, so it is written here, giving a WAV file of
      // 44 bytes without sound.
      if (frames_written_ == 0) {
        file->write(wav_header(0));
      } else {
        file->write_at(0, wav_header(frames_written_));
      }
      file->commit();
    } catch (const std::exception& error) {
      error_ = describe_error(error);
    }
  }
  if (!error_.empty()) {
    throw std::runtime_error("failed to write WAV " + path_.string() + ": " + error_);
  }
}

}  // namespace korvane
