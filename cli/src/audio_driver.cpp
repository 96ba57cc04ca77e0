/*
 * Carries sound from the run loop to the output device and derives a clock from it. The sink
 * writes left and right samples into a shared ring; the device callback takes them out again
 * through a linear resampler and converts them to the device's sample type. The clock counts the
 * samples taken, so it moves with the device and not with the writer. The ring's mutex guards
 * these paths, and fill_samples and LinearResampler::next rely on their caller holding it.
 */
#include "audio_driver.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

namespace korvane {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

template <typename T, typename Convert>
void fill_samples(std::uint8_t* buffer, std::size_t length_bytes, LinearResampler& resampler,
                  RingBuffer& ring, Convert convert) {
  // Rounds down: bytes left over after the last whole T stay as they were.
  const std::size_t count = length_bytes / sizeof(T);
  for (std::size_t i = 0; i < count; ++i) {
    const T value = convert(resampler.next(ring));
    std::memcpy(buffer + i * sizeof(T), &value, sizeof(T));
  }
}

}  // namespace

std::uint32_t refill_level_for(std::uint32_t device_buffer_frames, std::uint32_t output_rate) {
  // Whole frames: the reader starts and stops only between a left and a right sample.
  constexpr std::uint32_t kLeast = RingBuffer::kCapacity / 3 & ~1u;
  constexpr std::uint32_t kMost = RingBuffer::kCapacity / 2 & ~1u;
  if (output_rate == 0) return kLeast;
  const std::uint64_t buffer_samples =
      2 * (std::uint64_t{device_buffer_frames} * kSourceRate / output_rate + 1);
  // 1,024 frames at 48,000 Hz cover 888 whole source frames, so buffer_samples is 2 * 889 = 1,778
  // and the level 3,556; 512 frames would give 1,780, which is raised to 2,776.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(2 * buffer_samples, kLeast, kMost));
}

LinearResampler::LinearResampler(std::uint32_t output_rate) {
  // 48,000 Hz shares the factor 3 with 41,667, which leaves 13,889 / 16,000. A rate of 0 leaves
  // to_rate_ at 0, which next() checks before dividing.
  const std::uint32_t divisor = std::gcd(kSourceRate, output_rate);
  from_rate_ = kSourceRate / divisor;
  to_rate_ = output_rate / divisor;
}

std::int16_t LinearResampler::next(RingBuffer& ring) {
  // A device without a rate never moves through the source.
  if (to_rate_ == 0) return 0;

  const std::int64_t current = channel_ == 0 ? current_.left : current_.right;
  const std::int64_t next = channel_ == 0 ? next_.left : next_.right;
  // 64-bit products: with a reduced output rate above 65,536 (a rate sharing no factor
  // with 41,667, such as 100 kHz) they leave the 32-bit range.
  const std::int64_t to_rate = to_rate_;
  const std::int64_t position = position_;
  // position_ stays within 0 to to_rate_, both included, so the result lies between the two
  // samples and fits 16 bits again.
  const std::int64_t result = (current * (to_rate - position) + next * position) / to_rate;

  // Left and right of one output frame share a position, so it moves on only after the right
  // sample.
  if (++channel_ == 2) {
    channel_ = 0;
    position_ += from_rate_;
    // At 13,889 / 16,000 the position goes 0, 13,889, then 27,778, which wraps to 11,778 and pulls
    // one source frame. A device slower than the source can pull more than one here.
    while (position_ > to_rate_) {
      position_ -= to_rate_;
      current_ = next_;
      next_.left = ring.read();
      next_.right = ring.read();
    }
  }
  return static_cast<std::int16_t>(result);
}

OutputFormat choose_output_format(std::span<const OutputFormat> formats) {
  const auto found = std::find_if(formats.begin(), formats.end(),
                                  [](const OutputFormat& format) { return format.channels == 2; });
  if (found == formats.end()) throw std::runtime_error("Failed to find format with 2 channels");
  return *found;
}

AudioOutput::AudioOutput(std::shared_ptr<RingBuffer> ring, const OutputFormat& format)
    : ring_(std::move(ring)), type_(format.type), resampler_(format.rate) {}

void AudioOutput::fill(std::uint8_t* buffer, std::size_t length_bytes) {
  const std::lock_guard lock(ring_->mutex);
  switch (type_) {
    case SampleType::Signed16:
      fill_samples<std::int16_t>(buffer, length_bytes, resampler_, *ring_, to_signed16);
      break;
    case SampleType::Unsigned16:
      fill_samples<std::uint16_t>(buffer, length_bytes, resampler_, *ring_, to_unsigned16);
      break;
    case SampleType::Float32:
      fill_samples<float>(buffer, length_bytes, resampler_, *ring_, to_float32);
      break;
  }
}

void AudioDriverBufferSink::append(const AudioFrameRun& frames) {
  const std::lock_guard lock(ring_->mutex);
  for (const AudioFrame& frame : frames) {
    ring_->write(frame.left);
    ring_->write(frame.right);
  }
}

std::uint64_t AudioDriverTimeSource::time_ns() {
  std::uint64_t frames = 0;
  {
    const std::lock_guard lock(ring_->mutex);
    // A frame counts once both of its samples have been read.
    frames = ring_->samples_read / 2;
  }
  // frames * 10^9 / 41,667 split into whole and partial seconds, so that the product
  // cannot wrap (it would after about five days of sound and send the clock backwards).
  const std::uint64_t seconds = frames / kSourceRate;
  const std::uint64_t rest = frames % kSourceRate;
  return seconds * kNanosecondsPerSecond + rest * kNanosecondsPerSecond / kSourceRate;
}

std::unique_ptr<AudioDriverBufferSink> AudioDriver::take_buffer_sink() {
  return std::make_unique<AudioDriverBufferSink>(ring_);
}

std::unique_ptr<AudioDriverTimeSource> AudioDriver::take_time_source() {
  return std::make_unique<AudioDriverTimeSource>(ring_);
}

}  // namespace korvane
