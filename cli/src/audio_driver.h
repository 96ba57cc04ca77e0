#pragma once

#include <korvane/sinks.h>
#include <korvane/time_source.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

namespace korvane {

// The rate the machine's sound frames are taken to arrive at (one per 480 cycles).
inline constexpr std::uint32_t kSourceRate = 41'667;

// Interleaved stereo samples shared by the run loop (writer) and the audio output
// thread (reader). A writer running more than a ring length ahead overwrites the oldest
// unread samples. A reader that has caught up with the writer (an underrun: the machine
// stands in the debugger, or is late) gets silence, and keeps getting it until
// `refill_level` samples are waiting again, so a late writer costs one short gap instead of
// a crackle at every device buffer, and then starts with the newest `refill_level` samples.
// Every read counts in `samples_read`, silence included:
// the time source, and with it the pacing, never depends on what the writer did. Every
// access goes through `mutex`.
class RingBuffer {
 public:
  static constexpr std::uint32_t kCapacity = 8'332;  // 4,166 frames, about 100 ms

  // The caller holds `mutex` for both.
  void write(std::int16_t sample) {
    samples[write_pos] = sample;
    write_pos = advanced(write_pos);
    if (unread == kCapacity) {
      read_pos = advanced(read_pos);
    } else {
      ++unread;
    }
  }
  std::int16_t read() {
    ++samples_read;
    if (unread == 0) {
      playing = false;
    } else if (!playing && unread >= refill_level) {
      // Out of a gap. A writer that made up for a stall at once left more than the refill
      // level waiting; its oldest samples go here, at the gap, so the delay between writer
      // and device stays that of the refill level instead of growing with every stall.
      playing = true;
      if (refill_level > 0) {
        read_pos = (read_pos + unread - refill_level) % kCapacity;
        unread = refill_level;
      }
    }
    if (!playing) return 0;
    const std::int16_t sample = samples[read_pos];
    read_pos = advanced(read_pos);
    --unread;
    return sample;
  }

  std::mutex mutex;
  std::array<std::int16_t, kCapacity> samples{};
  std::uint32_t write_pos = 0;
  std::uint32_t read_pos = 0;
  std::uint64_t samples_read = 0;
  // Samples written and not yet read.
  std::uint32_t unread = 0;
  // After an underrun, reading resumes once this many samples wait: an even number (whole
  // frames), at most kCapacity. 0 plays whatever waits, without dropping any.
  std::uint32_t refill_level = 0;
  bool playing = false;

 private:
  static std::uint32_t advanced(std::uint32_t pos) { return pos + 1 == kCapacity ? 0 : pos + 1; }
};

// The ring's refill level for a device that takes `device_buffer_frames` frames at a time at
// `output_rate`: two device buffers of source samples, so that the run loop, which refills
// the ring once per loop iteration, stays a buffer ahead of the device; at least a third of
// the ring (33 ms) against the loop's own hiccups, at most half of it.
std::uint32_t refill_level_for(std::uint32_t device_buffer_frames, std::uint32_t output_rate);

// Turns the 41,667 Hz source into the device's rate by linear interpolation between
// neighbouring source frames, in integer arithmetic on the reduced rate ratio.
class LinearResampler {
 public:
  explicit LinearResampler(std::uint32_t output_rate);

  // The next output sample (left and right alternate), reading source frames from `ring`
  // as the output position passes them. The caller holds the ring's lock.
  std::int16_t next(RingBuffer& ring);

  std::uint32_t from_rate() const { return from_rate_; }
  std::uint32_t to_rate() const { return to_rate_; }
  std::uint32_t position() const { return position_; }

 private:
  std::uint32_t from_rate_;
  std::uint32_t to_rate_;
  std::uint32_t position_ = 0;
  std::uint32_t channel_ = 0;
  AudioFrame current_;
  AudioFrame next_;
};

// The sample types the driver writes to the device.
enum class SampleType { Signed16, Unsigned16, Float32 };

// One resampled sample in each output type.
inline std::int16_t to_signed16(std::int16_t sample) {
  return sample;
}
inline std::uint16_t to_unsigned16(std::int16_t sample) {
  return static_cast<std::uint16_t>(sample + 32'768);
}
inline float to_float32(std::int16_t sample) {
  return static_cast<float>(sample) / 32'768.0f;
}

struct OutputFormat {
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  SampleType type = SampleType::Signed16;
};

// The first format with exactly two channels; throws std::runtime_error("Failed to find
// format with 2 channels") if there is none.
OutputFormat choose_output_format(std::span<const OutputFormat> formats);

// What the device's output callback does: fills one whole device buffer of interleaved
// stereo samples of the chosen type, holding the ring's lock for the whole buffer.
class AudioOutput {
 public:
  AudioOutput(std::shared_ptr<RingBuffer> ring, const OutputFormat& format);

  void fill(std::uint8_t* buffer, std::size_t length_bytes);

 private:
  std::shared_ptr<RingBuffer> ring_;
  SampleType type_;
  LinearResampler resampler_;
};

// Writes each run of frames into the ring, left then right, under one lock.
class AudioDriverBufferSink final : public SinkRef<AudioFrameRun> {
 public:
  explicit AudioDriverBufferSink(std::shared_ptr<RingBuffer> ring) : ring_(std::move(ring)) {}

  void append(const AudioFrameRun& frames) override;

 private:
  std::shared_ptr<RingBuffer> ring_;
};

// The sound time consumed so far: source frames read from the ring, in nanoseconds.
class AudioDriverTimeSource final : public TimeSource {
 public:
  explicit AudioDriverTimeSource(std::shared_ptr<RingBuffer> ring) : ring_(std::move(ring)) {}

  std::uint64_t time_ns() override;

 private:
  std::shared_ptr<RingBuffer> ring_;
};

// Plays the ring on the default output device, two channels at the device's own rate.
// Once started the device plays until the process ends: destroying the driver does not
// stop it, so the sink and the time source stay valid without it.
class AudioDriver {
 public:
  // Opens and starts the device; throws std::runtime_error with the reason if it cannot.
  static std::unique_ptr<AudioDriver> start();

  // Each call makes a new sink or time source over the driver's ring.
  std::unique_ptr<AudioDriverBufferSink> take_buffer_sink();
  std::unique_ptr<AudioDriverTimeSource> take_time_source();

  const OutputFormat& format() const { return format_; }

 private:
  AudioDriver(std::shared_ptr<RingBuffer> ring, const OutputFormat& format)
      : ring_(std::move(ring)), format_(format) {}

  std::shared_ptr<RingBuffer> ring_;
  OutputFormat format_;
};

}  // namespace korvane
