/*
 * Pairs a destination for the sound with the clock that paces the run, both from an audio driver,
 * or a null sink and a steady clock when sound is unwanted or the driver fails to start.
 */
#include "sound_output.h"

#include <exception>
#include <ostream>

#include "headless.h"

namespace korvane {

SoundOutput silent_sound_output() {
  return {std::make_unique<NullAudioBufferSink>(), std::make_unique<SteadyClockTimeSource>(), true};
}

SoundOutput open_sound_output(AudioChoice choice, std::ostream& err,
                              const std::function<std::unique_ptr<AudioDriver>()>& start_device) {
  if (choice == AudioChoice::None) return silent_sound_output();
  std::unique_ptr<AudioDriver> driver;
  try {
    driver = start_device();
  } catch (const std::exception& error) {
    err << "korvane: no audio output (" << error.what() << "); running silent" << std::endl;
    return silent_sound_output();
  }
  // The driver object is destroyed on return, so the sink and the clock have to work without it.
  return {driver->take_buffer_sink(), driver->take_time_source(), false};
}

}  // namespace korvane
