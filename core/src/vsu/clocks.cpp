#include <algorithm>

#include "korvane/vsu.h"

namespace korvane {

namespace {

// Cycles from a clock's count to its next firing. A count at or past the period (the sweep
// clock after a switch to the short period) fires on the very next cycle.
constexpr std::uint32_t cycles_until(std::uint32_t count, std::uint32_t period) {
  return count < period ? period - count : 1;
}

}  // namespace

void Vsu::advance(std::uint32_t cycles, Sink<AudioFrame>& audio_sink) {
  // The frames owed since a channel started come before any other.
  if (owed_frames_ != 0) append_due_silence(0, audio_sink);
  while (cycles >= cycles_to_event_) {
    cycles -= cycles_to_event_;
    pending_cycles_ += cycles_to_event_;
    fire_due_clocks(audio_sink);
  }
  cycles_to_event_ -= cycles;
  pending_cycles_ += cycles;
  if (!any_channel_enabled()) append_silence(0, audio_sink);
}

void Vsu::append_due_silence(std::uint32_t cycles_ahead, Sink<AudioFrame>& audio_sink) {
  std::uint32_t frames = owed_frames_;
  owed_frames_ = 0;
  if (!any_channel_enabled()) {
    // Below 0 while frames were appended ahead of cycles still to come.
    const auto since_frame =
        static_cast<std::int32_t>(clocks_.sample + pending_cycles_ + cycles_ahead);
    if (since_frame >= static_cast<std::int32_t>(kSamplePeriod)) {
      const std::uint32_t due = static_cast<std::uint32_t>(since_frame) / kSamplePeriod;
      clocks_.sample -= due * kSamplePeriod;
      frames += due;
    }
  }
  if (frames != 0) audio_sink.append_copies(AudioFrame{0, 0}, frames);
}

void Vsu::catch_up() {
  const std::uint32_t elapsed = pending_cycles_;
  if (elapsed == 0) return;
  pending_cycles_ = 0;

  if (any_channel_enabled()) {
    // These reach their periods only on the cycle of a scheduled event, never before it.
    clocks_.interval += elapsed;
    clocks_.envelope += elapsed;
    clocks_.sweep += elapsed;
    clocks_.sample += elapsed;
  } else {
    catch_up_silent_clocks(elapsed);
  }

  // Between events only the frequency and noise clocks fire, and no one looks at what they
  // change, so their ticks are run in one go.
  const std::uint32_t frequency_cycles = clocks_.frequency + elapsed;
  clocks_.frequency = frequency_cycles % kFrequencyPeriod;
  run_frequency_ticks(frequency_cycles / kFrequencyPeriod);
  const std::uint32_t noise_cycles = clocks_.noise + elapsed;
  clocks_.noise = noise_cycles % kNoisePeriod;
  run_noise_ticks(noise_cycles / kNoisePeriod);
}

// Runs the cycle on which at least one of the scheduled clocks fires. The frequency and noise
// ticks of that cycle are run first, which keeps the order of the cycle: the frequency clock
// comes before the sweep and the sample clocks, and the noise clock is independent of the
// interval, envelope and sweep clocks and comes before the sample clock.
void Vsu::fire_due_clocks(Sink<AudioFrame>& audio_sink) {
  if (cycles_from_sample_to_other_clocks_ != 0) {
    // The sample clock alone fires (the unit plays: a silent one has no sample events):
    // the frame is appended and the next firing is the next sample or the other clock,
    // whichever comes first.
    catch_up();
    clocks_.sample = 0;
    const std::uint32_t to_other = cycles_from_sample_to_other_clocks_;
    cycles_to_event_ = std::min(kSamplePeriod, to_other);
    cycles_from_sample_to_other_clocks_ = to_other > kSamplePeriod ? to_other - kSamplePeriod : 0;
    audio_sink.append(mix());
    return;
  }
  catch_up();
  if (clocks_.interval >= kIntervalPeriod) {
    clocks_.interval = 0;
    on_interval_clock();
  }
  if (clocks_.envelope >= kEnvelopePeriod) {
    clocks_.envelope = 0;
    on_envelope_clock();
  }
  if (clocks_.sweep >= sweep_period()) {
    clocks_.sweep = 0;
    on_sweep_clock();
  }
  if (any_channel_enabled()) {
    if (clocks_.sample >= kSamplePeriod) {
      clocks_.sample = 0;
      audio_sink.append(mix());
    }
  } else {
    // Silent since the last event, or from this cycle on: the frames due so far.
    append_silence(0, audio_sink);
  }
  schedule_next_event();
}

void Vsu::schedule_next_event() {
  note_enabled_channels();
  if (!any_channel_enabled()) {
    // Silent: the samples, the interval and the sweep clocks are no events.
    cycles_to_event_ = cycles_until(clocks_.envelope, kEnvelopePeriod);
    cycles_from_sample_to_other_clocks_ = 0;
    return;
  }
  const std::uint32_t to_other = std::min({cycles_until(clocks_.interval, kIntervalPeriod),
                                           cycles_until(clocks_.envelope, kEnvelopePeriod),
                                           cycles_until(clocks_.sweep, sweep_period())});
  const std::uint32_t to_sample = cycles_until(clocks_.sample, kSamplePeriod);
  cycles_to_event_ = std::min(to_other, to_sample);
  cycles_from_sample_to_other_clocks_ = to_sample < to_other ? to_other - to_sample : 0;
}

void Vsu::cycle(Sink<AudioFrame>& audio_sink) {
  append_silence(0, audio_sink);
  catch_up();
  // Each clock counts the cycle and fires once its count reaches its period. The sweep
  // period can shrink under a count already past it; that count fires at once.
  if (++clocks_.interval >= kIntervalPeriod) {
    clocks_.interval = 0;
    on_interval_clock();
  }
  if (++clocks_.envelope >= kEnvelopePeriod) {
    clocks_.envelope = 0;
    on_envelope_clock();
  }
  if (++clocks_.frequency >= kFrequencyPeriod) {
    clocks_.frequency = 0;
    on_frequency_clock();
  }
  if (++clocks_.sweep >= sweep_period()) {
    clocks_.sweep = 0;
    on_sweep_clock();
  }
  if (++clocks_.noise >= kNoisePeriod) {
    clocks_.noise = 0;
    on_noise_clock();
  }
  if (++clocks_.sample >= kSamplePeriod) {
    clocks_.sample = 0;
    audio_sink.append(mix());
  }
  schedule_next_event();
}

}  // namespace korvane
