#include "emulator.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

namespace korvane {

namespace {
static_assert(std::endian::native == std::endian::little,
              "show_image reads the colour bytes four at a time");
constexpr auto kLoopPause = std::chrono::milliseconds(3);
// How long the machine runs inside a long instruction before the loop looks at the window
// and the stop requests again.
constexpr auto kLongInstructionServicePeriod = std::chrono::milliseconds(20);
}  // namespace

// Sits in front of the video chain: counts the frames the machine produces and keeps a copy
// of the newest eye images when asked to.
class Emulator::FrameTap final : public Sink<VideoFrame> {
 public:
  FrameTap(Emulator& emulator, Sink<VideoFrame>& inner) : emulator_(emulator), inner_(inner) {}

  void append(VideoFrame frame) override {
    ++emulator_.frames_produced_;
    if (emulator_.options_.keep_eye_images) {
      emulator_.last_eye_images_ = frame;
    }
    inner_.append(std::move(frame));
  }

 private:
  Emulator& emulator_;
  Sink<VideoFrame>& inner_;
};

Emulator::Emulator(std::unique_ptr<Window> window, std::unique_ptr<VirtualBoy> virtual_boy,
                   std::unique_ptr<SinkRef<AudioFrameRun>> audio_buffer_sink,
                   std::unique_ptr<TimeSource> time_source, CommandReceiver stdin_receiver,
                   std::thread console_reader, std::ostream& out, EmulatorOptions options)
    : window_(std::move(window)),
      virtual_boy_(std::move(virtual_boy)),
      audio_buffer_sink_(std::move(audio_buffer_sink)),
      time_source_(std::move(time_source)),
      stdin_receiver_(std::move(stdin_receiver)),
      console_reader_(std::move(console_reader)),
      out_(out),
      options_(std::move(options)) {
  try {
    start_time_ns_ = time_source_->time_ns();
    if (options_.audio_out) {
      audio_recorder_.emplace(*options_.audio_out);
    }
    if (options_.start_in_debugger) {
      enter_debugger();
    }
  } catch (...) {
    // A joinable thread would end the process as the members unwind, before the report.
    if (console_reader_.joinable()) {
      console_reader_.detach();
    }
    throw;
  }
}

Emulator::~Emulator() {
  // The reader blocks on the console for as long as the process lives; it is never joined.
  if (console_reader_.joinable()) {
    console_reader_.detach();
  }
}

bool Emulator::frame_limit_reached() const {
  return options_.frame_limit && frames_produced_ >= *options_.frame_limit;
}

bool Emulator::should_leave_loop() const {
  if (stop_requested()) {
    return true;
  }
  return !window_->is_open() || window_->key_down(Key::Escape) || frame_limit_reached();
}

void Emulator::run() {
  while (!should_leave_loop()) {
    LatestFrameSink latest;
    Anaglyphizer chain(GammaCorrectionSink(std::move(latest)), kLeftColor, kRightColor);
    FrameTap video_sink(*this, chain);
    VectorSink<AudioFrame> audio_queue;

    std::uint64_t target = (time_source_->time_ns() - start_time_ns_) / kCycleTimeNs;
    if (mode_ == Mode::Running && target > emulated_cycles_ + kMaxSliceCycles) {
      // The machine has fallen more than a slice behind its clock (a host too slow for real
      // time, or a process that was stopped). Catching up would make every iteration longer
      // than the one before, and the window, Escape and F12 would never be served again, so
      // the backlog is dropped instead, as a continue from the debugger does.
      start_time_ns_ += (target - emulated_cycles_ - kMaxSliceCycles) * kCycleTimeNs;
      target = emulated_cycles_ + kMaxSliceCycles;
    }

    if (mode_ == Mode::Running && target > emulated_cycles_) {
      // Room for the slice's sound at once, instead of growing the queue step by step.
      audio_queue.frames.reserve((target - emulated_cycles_) / Vsu::kSamplePeriod + 2);
    }

    if (mode_ == Mode::Debugging) {
      if (run_debugger_commands(video_sink, audio_queue)) {
        break;
      }
      window_->refresh();
    } else {
      run_machine(target, video_sink, audio_queue);
    }

    // Inside a long bit-string instruction no picture comes for a while: the window is still
    // served, and the loop does not pause, so that the instruction runs at full speed.
    const bool mid_instruction =
        mode_ == Mode::Running && virtual_boy_->cpu.instruction_unfinished();
    if (std::optional<ColorFrame> image = chain.inner.inner.take()) {
      show_image(std::move(*image));
      if (mode_ == Mode::Running) {
        GamePad& game_pad = virtual_boy_->interconnect.game_pad();
        copy_keys_to_game_pad(*window_, game_pad);
        if (options_.input_script) {
          options_.input_script->apply(frames_produced_ + 1, game_pad);
        }
        if (window_->key_newly_pressed(Key::F12)) {
          enter_debugger();
        }
      }
    } else if (mid_instruction) {
      window_->refresh();
      if (window_->key_newly_pressed(Key::F12)) {
        enter_debugger();
      }
    }

    audio_buffer_sink_->append(AudioFrameRun(audio_queue.frames));
    if (audio_recorder_) {
      audio_recorder_->append(audio_queue.frames);
    }

    if ((!options_.headless || mode_ == Mode::Debugging) && !mid_instruction) {
      std::this_thread::sleep_for(kLoopPause);
    }
  }
}

void Emulator::finish_recording() {
  if (audio_recorder_) {
    audio_recorder_->finish();
  }
}

void Emulator::run_machine(std::uint64_t target, Sink<VideoFrame>& video_sink,
                           Sink<AudioFrame>& audio_sink) {
  const auto serve_by = std::chrono::steady_clock::now() + kLongInstructionServicePeriod;
  while (emulated_cycles_ < target && !frame_limit_reached()) {
    // The machine stops after a frame only when the run has a frame limit to test.
    const RunLimits limits{target - emulated_cycles_, &breakpoints_,
                           options_.frame_limit.has_value()};
    const RunResult result = virtual_boy_->run(limits, video_sink, audio_sink);
    emulated_cycles_ += result.cycles;
    // Tested after each step, so the instruction the machine resumed at always runs.
    if (result.watchpoint_hit || result.breakpoint_hit) {
      enter_debugger();
      break;
    }
    // The machine stops between the slices of a long instruction, so that the loop can
    // serve stop requests and the window within one every few milliseconds.
    if (virtual_boy_->cpu.instruction_unfinished() &&
        (stop_requested() || std::chrono::steady_clock::now() >= serve_by)) {
      break;
    }
  }
}

// The words are kept from one image to the next and only the rows that differ from the
// previous image are converted again: consecutive pictures mostly share most of their rows.
void Emulator::show_image(ColorFrame image) {
  constexpr std::size_t kRow = 3 * kScreenWidth;
  const std::size_t size = image.pixels.size();
  const bool comparable = last_shown_image_ && last_shown_image_->pixels.size() == size &&
                          pixel_words_.size() * 3 == size;
  pixel_words_.resize(size / 3);
  const std::uint8_t* rgb = image.pixels.data();
  for (std::size_t start = 0; start < size; start += kRow) {
    const std::size_t length = std::min(kRow, size - start);
    if (comparable &&
        std::memcmp(rgb + start, last_shown_image_->pixels.data() + start, length) == 0) {
      continue;
    }
    std::uint32_t* word = pixel_words_.data() + start / 3;
    // Four bytes read at once where they all lie in the image: red, green, blue and the next
    // pixel's red, turned into 0x00RRGGBB by dropping the last and reversing the order.
    const std::size_t pixels = length / 3;
    const std::size_t whole = start + 3 * pixels + 1 <= size ? pixels : pixels - 1;
    const std::uint8_t* from = rgb + start;
#pragma GCC unroll 4
    for (std::size_t n = 0; n < whole; ++n, from += 3) {
      std::uint32_t four;
      std::memcpy(&four, from, sizeof four);
      *word++ = __builtin_bswap32(four << 8);
    }
    for (std::size_t n = whole; n < pixels; ++n, from += 3) {
      *word++ = std::uint32_t{from[0]} << 16 | std::uint32_t{from[1]} << 8 | from[2];
    }
  }
  window_->show_image(pixel_words_);
  last_shown_image_ = std::move(image);
}

void Emulator::enter_debugger() {
  mode_ = Mode::Debugging;
  cursor_ = virtual_boy_->cpu.pc();
  disassemble_instruction();
  print_cursor();
}

}  // namespace korvane
