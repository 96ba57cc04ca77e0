// The audio driver's device: SDL's default output, playing the ring from SDL's audio thread.

#include <SDL.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_driver.h"

namespace korvane {

namespace {

// The rate asked for when the device does not tell its own; SDL then opens the device at
// the nearest rate it really has.
constexpr int kPreferredRate = 48'000;

// Device buffer length in frames: about 11 ms at 48 kHz, so the time source moves on in
// steps well below the ring's 100 ms.
constexpr Uint16 kDeviceBufferFrames = 512;

SampleType sample_type_of(SDL_AudioFormat format) {
  if (SDL_AUDIO_ISFLOAT(format) || SDL_AUDIO_BITSIZE(format) == 32) return SampleType::Float32;
  if (format == AUDIO_U16LSB || format == AUDIO_U16MSB) return SampleType::Unsigned16;
  return SampleType::Signed16;
}

SDL_AudioFormat sdl_format_of(SampleType type) {
  switch (type) {
    case SampleType::Unsigned16:
      return AUDIO_U16SYS;
    case SampleType::Float32:
      return AUDIO_F32SYS;
    case SampleType::Signed16:
      break;
  }
  return AUDIO_S16SYS;
}

// What the device's callback reaches. The output is set once the device is open (its
// rate may only be known then) and before it is unpaused.
struct CallbackState {
  std::optional<AudioOutput> output;
};

void SDLCALL output_callback(void* userdata, Uint8* stream, int length) {
  static_cast<CallbackState*>(userdata)->output->fill(stream, static_cast<std::size_t>(length));
}

}  // namespace

std::unique_ptr<AudioDriver> AudioDriver::start() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    throw std::runtime_error("Failed to get audio endpoint");
  }
  // Without a device the run goes on silent, and SDL's audio stops again, with the thread by
  // which some of its drivers watch for devices coming and going (ALSA's wakes ten times a
  // second).
  struct StopUnlessPlaying {
    bool playing = false;
    ~StopUnlessPlaying() {
      if (!playing) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  } audio;

  // The default device's own format if it tells it, then the stereo form of it: SDL mixes
  // a two-channel stream into any channel layout the device has.
  SDL_AudioSpec device{};
  const bool known = SDL_GetDefaultAudioInfo(nullptr, &device, 0) == 0 && device.freq > 0;
  std::vector<OutputFormat> formats;
  if (known) {
    formats.push_back(
        {device.channels, static_cast<std::uint32_t>(device.freq), sample_type_of(device.format)});
  }
  formats.push_back({2, static_cast<std::uint32_t>(known ? device.freq : kPreferredRate),
                     known ? sample_type_of(device.format) : SampleType::Signed16});
  OutputFormat format = choose_output_format(formats);

  auto ring = std::make_shared<RingBuffer>();
  // Owned by the device for the rest of the process: the stream is never stopped.
  auto* state = new CallbackState();

  SDL_AudioSpec desired{};
  desired.freq = static_cast<int>(format.rate);
  desired.format = sdl_format_of(format.type);
  desired.channels = 2;
  desired.samples = kDeviceBufferFrames;
  desired.callback = output_callback;
  desired.userdata = state;
  SDL_AudioSpec obtained{};
  // Only the rate may change, and only when the device did not tell its own.
  const SDL_AudioDeviceID device_id = SDL_OpenAudioDevice(
      nullptr, 0, &desired, &obtained, known ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_id == 0) {
    const std::string error = SDL_GetError();
    delete state;
    // An empty device list (rather than one SDL cannot tell) means there is no output at
    // all, not an output that refused the stream.
    const bool no_output = SDL_GetNumAudioDevices(0) == 0;
    if (no_output) throw std::runtime_error("Failed to get audio endpoint");
    throw std::runtime_error("Failed to create voice: " + error);
  }
  format.rate = static_cast<std::uint32_t>(obtained.freq);
  ring->refill_level = refill_level_for(obtained.samples, format.rate);

  // The device opens paused; from here on the callback runs on SDL's audio thread.
  state->output.emplace(ring, format);
  SDL_PauseAudioDevice(device_id, 0);
  audio.playing = true;
  return std::unique_ptr<AudioDriver>(new AudioDriver(std::move(ring), format));
}

}  // namespace korvane
