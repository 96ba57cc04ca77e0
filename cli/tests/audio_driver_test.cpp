/*
 * Checks the path sound takes from 16-bit stereo frames to device buffers: a sink appends frames
 * to a shared RingBuffer, a LinearResampler pulls samples out at the device rate, and AudioOutput
 * converts them to the chosen sample type. The ring's samples_read counter ties the parts
 * together, since the time source derives its clock from it and several tests use it to see how
 * much was consumed. Until the last test, the parts are driven directly with small hand-made
 * inputs. The last one starts the real driver through SDL and waits for its clock to move.
 */
#include "audio_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korvane {
namespace {

// Frame i of a recognizable source run: (i + 1, -(i + 1)).
std::vector<AudioFrame> numbered_frames(int count) {
  std::vector<AudioFrame> frames;
  for (int i = 0; i < count; ++i) {
    // Values start at 1 so a source frame cannot be mistaken for the silence of an empty ring, and
    // the negated right channel exposes swapped channels. Beyond a count of 32,767, i + 1 would no
    // longer fit the 16-bit sample.
    frames.push_back({static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(-(i + 1))});
  }
  return frames;
}

AudioFrame next_frame(LinearResampler& resampler, RingBuffer& ring) {
  // One call to next yields one sample, so a frame takes two calls, left before right.
  const std::int16_t left = resampler.next(ring);
  const std::int16_t right = resampler.next(ring);
  return {left, right};
}

TEST(LinearResamplerTest, ReducesTheRateRatio) {
  struct Case {
    std::uint32_t rate, from, to;
  };
  // The expected pairs are 41,667 and the device rate divided by their greatest common divisor.
  // For 48,000 that is 3, giving 13,889 and 16,000. At rate 0 the divisor is 41,667 itself, which
  // leaves 1 and 0.
  const Case cases[] = {{48'000, 13'889, 16'000},
                        {44'100, 13'889, 14'700},
                        {32'000, 41'667, 32'000},
                        {41'667, 1, 1},
                        {0, 1, 0}};
  for (const Case& c : cases) {
    const LinearResampler resampler(c.rate);
    EXPECT_EQ(resampler.from_rate(), c.from) << c.rate;
    EXPECT_EQ(resampler.to_rate(), c.to) << c.rate;
  }
}

TEST(LinearResamplerTest, AtTheSourceRateLagsOneFrameBehindTheRing) {
  auto ring = std::make_shared<RingBuffer>();
  AudioDriverBufferSink(ring).append(numbered_frames(10));
  LinearResampler resampler(kSourceRate);

  // The frames to interpolate between start as silence, so source frame 1 is the third one out.
  EXPECT_EQ(next_frame(resampler, *ring), (AudioFrame{0, 0}));
  EXPECT_EQ(next_frame(resampler, *ring), (AudioFrame{0, 0}));
  for (std::int16_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(next_frame(resampler, *ring), (AudioFrame{i, static_cast<std::int16_t>(-i)}));
    EXPECT_EQ(resampler.position(), 1u);
    // When frame i comes out, frame i + 1 has already been read as its neighbour: for i = 1 that
    // makes two frames, or 4 samples.
    EXPECT_EQ(ring->samples_read, 2u * (i + 1));
  }
}

TEST(LinearResamplerTest, InterpolatesBetweenNeighbouringFrames) {
  // 41,667 -> 83,334 (to_rate 2, from_rate 1): every other output frame lies halfway.
  auto ring = std::make_shared<RingBuffer>();
  AudioDriverBufferSink(ring).append(std::vector<AudioFrame>{{1000, -1000}, {2001, -3001}});
  LinearResampler resampler(2 * kSourceRate);
  // Halves are cut toward zero. Between 1000 and 2001 the step is 500.5, giving 1500; between
  // -1000 and -3001 it is -1000.5, giving -2000, where rounding down would give -2001.
  const AudioFrame expected[] = {{0, 0}, {0, 0}, {0, 0}, {500, -500}, {1000, -1000}, {1500, -2000}};
  for (const AudioFrame& frame : expected) {
    EXPECT_EQ(next_frame(resampler, *ring), frame);
  }
}

TEST(LinearResamplerTest, TakesSourceFramesAtTheSourceRate) {
  for (const std::uint32_t rate : {48'000u, 44'100u, 32'000u, 100'000u}) {
    RingBuffer ring;
    LinearResampler resampler(rate);
    // One second of output. The ring stays empty, which is enough because silence counts in
    // samples_read too.
    for (std::uint32_t i = 0; i < rate; ++i) next_frame(resampler, ring);
    const auto frames_read = static_cast<std::int64_t>(ring.samples_read / 2);
    // The start-up delay and the fraction left over at the end may shift the count by one frame.
    EXPECT_LE(std::abs(frames_read - std::int64_t{kSourceRate}), 1) << rate;
  }
}

TEST(LinearResamplerTest, FullScaleSamplesStayInRangeAtLargeReducedRates) {
  // 100,000 shares no factor with 41,667, so to_rate stays 100,000.
  auto ring = std::make_shared<RingBuffer>();
  AudioDriverBufferSink(ring).append(std::vector<AudioFrame>(8, {32'767, -32'768}));
  LinearResampler resampler(100'000);
  // Five outputs advance 5 x 41,667 / 100,000, about 2.08 source frames, which carries the
  // resampler past the leading silence and the ramp up to full scale.
  for (int i = 0; i < 5; ++i) next_frame(resampler, *ring);
  for (int i = 0; i < 5; ++i) {
    const AudioFrame frame = next_frame(resampler, *ring);
    // Both neighbours are equal here, so any weighting must give them back exactly. A sample times
    // a weight near 100,000 passes the signed 32-bit limit, which makes this rate a hard case for
    // the arithmetic.
    EXPECT_EQ(frame, (AudioFrame{32'767, -32'768}));
  }
}

TEST(LinearResamplerTest, ZeroRateGivesSilenceWithoutReading) {
  RingBuffer ring;
  LinearResampler resampler(0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(resampler.next(ring), 0);
  EXPECT_EQ(ring.samples_read, 0u);
}

TEST(SampleConversionTest, WritesEachOutputType) {
  struct Case {
    std::int16_t sample;
    std::uint16_t unsigned16;
    float float32;
  };
  // Unsigned output adds 32,768 and float output divides by it, so 21,888 becomes 54,656 and
  // 0.66796875. Dividing by a power of two is exact here, so the floats can be compared with
  // EXPECT_EQ.
  const Case cases[] = {{0, 32'768, 0.0f},
                        {21'888, 54'656, 0.66796875f},
                        {-32'768, 0, -1.0f},
                        {32'767, 65'535, 32'767.0f / 32'768.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(to_signed16(c.sample), c.sample);
    EXPECT_EQ(to_unsigned16(c.sample), c.unsigned16) << c.sample;
    EXPECT_EQ(to_float32(c.sample), c.float32) << c.sample;
  }
}

TEST(AudioOutputTest, FillsWholeBuffersInTheChosenType) {
  for (const SampleType type :
       {SampleType::Signed16, SampleType::Unsigned16, SampleType::Float32}) {
    auto ring = std::make_shared<RingBuffer>();
    AudioDriverBufferSink(ring).append(std::vector<AudioFrame>{{21'888, 0}, {-32'768, 21'888}});
    AudioOutput output(ring, {2, kSourceRate, type});
    std::vector<std::uint8_t> buffer(8 * 4 + 4, 0xAA);  // 4 frames of the widest type, and more
    const std::size_t sample_size = type == SampleType::Float32 ? 4 : 2;
    // The length is in bytes: 16 for the 16-bit types and 32 for floats, so some 0xAA bytes are
    // left over as a guard.
    output.fill(buffer.data(), 8 * sample_size);

    const std::int16_t expected[] = {0, 0, 0, 0, 21'888, 0, -32'768, 21'888};
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint8_t* at = buffer.data() + i * sample_size;
      if (type == SampleType::Signed16) {
        std::int16_t value;
        // The buffer holds raw bytes, and memcpy reads a value from it without breaking alignment
        // or aliasing rules.
        std::memcpy(&value, at, sizeof value);
        EXPECT_EQ(value, expected[i]) << i;
      } else if (type == SampleType::Unsigned16) {
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        EXPECT_EQ(value, to_unsigned16(expected[i])) << i;
      } else {
        float value;
        std::memcpy(&value, at, sizeof value);
        EXPECT_EQ(value, to_float32(expected[i])) << i;
      }
    }
    // Four output frames take three source frames, the third read ahead. Only two were appended,
    // so the third is silence and still counts.
    EXPECT_EQ(ring->samples_read, 6u);
    // Nothing beyond the requested length is written.
    EXPECT_EQ(buffer[8 * sample_size], 0xAA);
  }
}

TEST(ChooseOutputFormatTest, TakesTheFirstStereoFormat) {
  const OutputFormat formats[] = {{6, 48'000, SampleType::Float32},
                                  {2, 44'100, SampleType::Unsigned16},
                                  {2, 48'000, SampleType::Signed16}};
  // The order of the list decides, not rate or type: the six-channel entry is skipped and 44,100
  // Hz wins over the later 48,000 Hz.
  const OutputFormat chosen = choose_output_format(formats);
  EXPECT_EQ(chosen.rate, 44'100u);
  EXPECT_EQ(chosen.type, SampleType::Unsigned16);

  const OutputFormat surround_only[] = {{6, 48'000, SampleType::Float32}};
  try {
    choose_output_format(surround_only);
    FAIL() << "a six-channel device has no usable format";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to find format with 2 channels");
  }
}

TEST(AudioDriverBufferSinkTest, WrapsAndKeepsTheLastRingLength) {
  auto ring = std::make_shared<RingBuffer>();
  AudioDriverBufferSink sink(ring);
  const std::vector<AudioFrame> frames = numbered_frames(5'000);
  // 5,000 frames are 10,000 samples, more than the 8,332 the ring holds, so the oldest 834 frames
  // are overwritten.
  sink.append(frames);
  // An empty run must leave the write position and the unread count as they were.
  sink.append(AudioFrameRun{});

  EXPECT_EQ(ring->write_pos, (5'000u * 2) % RingBuffer::kCapacity);
  EXPECT_EQ(ring->unread, RingBuffer::kCapacity);
  // The reader gets the newest 4,166 frames in order, then silence.
  for (int i = 5'000 - 4'166; i < 5'000; ++i) {
    ASSERT_EQ(ring->read(), frames[i].left) << i;
    ASSERT_EQ(ring->read(), frames[i].right) << i;
  }
  EXPECT_EQ(ring->read(), 0);
}

TEST(RingBufferTest, AReaderPastTheWriterGetsSilenceUntilTheRefillLevel) {
  RingBuffer ring;
  ring.refill_level = 4;
  const auto write = [&ring](std::initializer_list<std::int16_t> samples) {
    for (const std::int16_t sample : samples) ring.write(sample);
  };
  const auto read = [&ring](int count) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < count; ++i) samples.push_back(ring.read());
    return samples;
  };
  // Nothing written yet: silence, and the old slots (zeros here) are not replayed later.
  EXPECT_EQ(read(4), std::vector<std::int16_t>(4, 0));
  // Once playing, the reader goes on below the refill level to the last sample.
  write({1, 2, 3, 4});
  EXPECT_EQ(read(6), (std::vector<std::int16_t>{1, 2, 3, 4, 0, 0}));
  // After the underrun, two waiting samples are below the refill level...
  write({5, 6});
  EXPECT_EQ(read(2), (std::vector<std::int16_t>{0, 0}));
  // ...four are enough.
  write({7, 8});
  EXPECT_EQ(read(6), (std::vector<std::int16_t>{5, 6, 7, 8, 0, 0}));
  // A writer making up for a stall at once: the reader starts with the newest four.
  write({9, 10, 11, 12, 13, 14});
  // Samples 9 and 10 are skipped, and skipped samples do not count as read: the total below is 4 +
  // 6 + 2 + 6 + 6, the samples returned.
  EXPECT_EQ(read(6), (std::vector<std::int16_t>{11, 12, 13, 14, 0, 0}));
  // Silence counts as consumed sound: the time source moves on through the underruns.
  EXPECT_EQ(ring.samples_read, 24u);
}

TEST(RingBufferTest, RefillLevelFollowsTheDeviceBuffer) {
  struct Case {
    std::uint32_t frames, rate, level;
  };
  // 512 frames at 48,000 Hz are 444 source frames, plus 1, so two stereo buffers need 1,780
  // samples and the floor wins. 4,096 frames at 44,100 Hz would need 15,484, so half the ring caps
  // the level. A rate of 0 falls back to the floor.
  const Case cases[] = {
      {512, 48'000, 2'776},  // 2 x 890 samples: the floor of a third of the ring, 33 ms
      {1'024, 48'000, 2 * 2 * (888 + 1)},  // two buffers of 889 source frames
      {4'096, 44'100, RingBuffer::kCapacity / 2},
      {512, 0, 2'776},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refill_level_for(c.frames, c.rate), c.level) << c.frames << " at " << c.rate;
  }
}

TEST(AudioDriverTimeSourceTest, CountsConsumedSourceFrames) {
  auto ring = std::make_shared<RingBuffer>();
  AudioDriverTimeSource time_source(ring);
  struct Case {
    std::uint64_t samples_read, time_ns;
  };
  // One frame lasts 10^9 / 41,667 ns, cut to 23,999. An odd sample is dropped before the
  // conversion, so 83,335 gives the same time as 83,334.
  const Case cases[] = {
      {0, 0},
      {1, 0},  // half a frame does not count
      {2, 23'999},
      {83'334, 1'000'000'000},
      {83'335, 1'000'000'000},
      // Far beyond where frames * 10^9 leaves 64 bits: still exact.
      {2 * 41'667ull * 1'000'000'000ull + 2, 1'000'000'000ull * 1'000'000'000ull + 23'999},
  };
  for (const Case& c : cases) {
    ring->samples_read = c.samples_read;
    EXPECT_EQ(time_source.time_ns(), c.time_ns) << c.samples_read;
  }
}

// Start-up on SDL's dummy output, which plays into nothing at the real rate.
TEST(AudioDriverTest, StartsAndAdvancesTheTimeSource) {
  // A driver already chosen in the environment is kept. The variable has to be set before start,
  // which opens the audio output.
  if (std::getenv("SDL_AUDIODRIVER") == nullptr) setenv("SDL_AUDIODRIVER", "dummy", 1);
  const auto driver = AudioDriver::start();
  EXPECT_EQ(driver->format().channels, 2u);
  EXPECT_GT(driver->format().rate, 0u);
  const auto time_source = driver->take_time_source();
  driver->take_buffer_sink()->append(numbered_frames(100));

  const std::uint64_t start = time_source->time_ns();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop ends at the first advance of the clock, and the deadline keeps a stuck device from
  // hanging the test. The steady clock is not affected by changes to the system time.
  while (time_source->time_ns() == start && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(time_source->time_ns(), start) << "the device consumed no sound";
}

}  // namespace
}  // namespace korvane
