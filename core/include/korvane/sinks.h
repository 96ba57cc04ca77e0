#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace korvane {

inline constexpr std::size_t kScreenWidth = 384;
inline constexpr std::size_t kScreenHeight = 224;
inline constexpr std::size_t kEyeImageSize = kScreenWidth * kScreenHeight;

// One intensity byte per pixel, row-major from the top-left pixel.
using EyeImage = std::vector<std::uint8_t>;

// An eye image in bands of eight rows, as the video unit draws and scans it out.
inline constexpr std::size_t kBandRows = 8;
inline constexpr std::size_t kBands = kScreenHeight / kBandRows;
inline constexpr std::size_t kBandSize = kBandRows * kScreenWidth;
using BandNames = std::array<std::uint64_t, kBands>;

struct VideoFrame {
  EyeImage left;
  EyeImage right;
  // For each band of each eye a number that names its pixels: two bands (of any frames, of
  // either eye) with the same number other than 0 hold the same pixels, so that a consumer
  // can tell an unchanged band without comparing it. 0: not named. A frame whose pixels are
  // changed must have the names of the changed bands set to 0.
  BandNames left_bands{};
  BandNames right_bands{};
};

struct AudioFrame {
  std::int16_t left = 0;
  std::int16_t right = 0;

  friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

// A consumer that takes ownership of one frame per append.
template <typename T>
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void append(T frame) = 0;
  // `count` appends of `frame` (the sound unit's runs of silence), in one call for a sink
  // that can take them at once.
  virtual void append_copies(const T& frame, std::size_t count) {
    for (; count != 0; --count) append(frame);
  }
};

// A consumer that borrows a value (typically a run of frames) and copies what it keeps.
template <typename T>
class SinkRef {
 public:
  virtual ~SinkRef() = default;
  virtual void append(const T& value) = 0;
};

using AudioFrameRun = std::span<const AudioFrame>;

// Drops everything: for tests and runs that do not care about an output.
template <typename T>
class NullSink final : public Sink<T> {
 public:
  void append(T) override {}
  void append_copies(const T&, std::size_t) override {}
};

// Keeps every frame in arrival order; the run loop's per-iteration audio queue and tests use it.
template <typename T>
class VectorSink final : public Sink<T> {
 public:
  void append(T frame) override { frames.push_back(std::move(frame)); }
  void append_copies(const T& frame, std::size_t count) override {
    frames.insert(frames.end(), count, frame);
  }

  std::vector<T> frames;
};

}  // namespace korvane
