#include "emulator.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <iostream>
#include <ostream>
#include <utility>
#include <vector>

namespace korvane {

namespace {
constexpr auto kLoopPause = std::chrono::milliseconds(3);
// The wall-clock time one fast-forward iteration runs the machine before it shows a picture.
constexpr auto kFastForwardSlice = std::chrono::milliseconds(16);

// Keeps only the newest pair of eye images until the run loop takes it.
class LatestEyeImagesSink final : public Sink<VideoFrame> {
 public:
  void append(VideoFrame frame) override { latest_ = std::move(frame); }
  std::optional<VideoFrame> take() { return std::exchange(latest_, std::nullopt); }

 private:
  std::optional<VideoFrame> latest_;
};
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
      options_(std::move(options)),
      renderer_(options_.display) {
  start_time_ns_ = time_source_->time_ns();
  if (options_.audio_out) {
    audio_recorder_.emplace(*options_.audio_out);
  }
  if (options_.start_in_debugger) {
    enter_debugger();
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
  if (options_.stop_requested != nullptr && options_.stop_requested->load()) {
    return true;
  }
  return !window_->is_open() || window_->key_down(Key::Escape) || frame_limit_reached();
}

void Emulator::run() {
  while (!should_leave_loop()) {
    LatestEyeImagesSink latest;
    FrameTap video_sink(*this, latest);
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

    // Fast-forward is silent and does not sleep, up to the end of the iteration that ends it.
    const bool fast = mode_ == Mode::Running && playback_.fast && !playback_.paused;
    if (mode_ == Mode::Debugging) {
      if (run_debugger_commands(video_sink, audio_queue)) {
        break;
      }
      window_->refresh();
    } else if (playback_.paused && !advance_frame_) {
      // The machine stands still; the window and its keys are served as usual.
      window_->refresh();
      resync_clock();
      if (window_->key_newly_pressed(Key::F12)) {
        enter_debugger();
      }
      handle_hotkeys();
    } else if (advance_frame_) {
      // One frame, shown at once; the clock is then taken to stand where the machine stopped.
      run_machine(emulated_cycles_ + kMaxSliceCycles, video_sink, audio_queue, true);
      advance_frame_ = false;
      resync_clock();
    } else if (fast) {
      // Frames as fast as the machine makes them for a slice of wall-clock time, then the
      // newest is shown and the keys are read, so the window keeps its pace.
      const auto slice_end = std::chrono::steady_clock::now() + kFastForwardSlice;
      do {
        run_machine(emulated_cycles_ + kMaxSliceCycles, video_sink, audio_queue, true);
      } while (mode_ == Mode::Running && !frame_limit_reached() &&
               std::chrono::steady_clock::now() < slice_end);
      resync_clock();
    } else {
      run_machine(target, video_sink, audio_queue);
    }

    if (std::optional<VideoFrame> frame = latest.take()) {
      show_image(std::move(*frame));
      if (mode_ == Mode::Running) {
        GamePad& game_pad = virtual_boy_->interconnect.game_pad();
        copy_keys_to_game_pad(*window_, game_pad);
        if (options_.input_script) {
          options_.input_script->apply(frames_produced_ + 1, game_pad);
        }
        if (window_->key_newly_pressed(Key::F12)) {
          enter_debugger();
        }
        handle_hotkeys();
      }
    }

    if (!fast) {
      audio_buffer_sink_->append(AudioFrameRun(audio_queue.frames));
    }
    if (audio_recorder_) {
      audio_recorder_->append(audio_queue.frames);
    }

    if ((!options_.headless || mode_ == Mode::Debugging || playback_.paused) && !fast) {
      std::this_thread::sleep_for(kLoopPause);
    }
  }
  if (audio_recorder_) {
    audio_recorder_->finish();
  }
}

void Emulator::run_machine(std::uint64_t target, Sink<VideoFrame>& video_sink,
                           Sink<AudioFrame>& audio_sink, bool one_frame) {
  const std::uint64_t frames_before = frames_produced_;
  while (emulated_cycles_ < target && !frame_limit_reached() &&
         !(one_frame && frames_produced_ > frames_before)) {
    // The machine stops after a frame only when the run has a frame limit to test or runs
    // one frame.
    const RunLimits limits{target - emulated_cycles_, &breakpoints_,
                           options_.frame_limit.has_value() || one_frame};
    const RunResult result = virtual_boy_->run(limits, video_sink, audio_sink);
    emulated_cycles_ += result.cycles;
    // Tested after each step, so the instruction the machine resumed at always runs.
    if (result.watchpoint_hit || result.breakpoint_hit) {
      enter_debugger();
      break;
    }
  }
}

// The picture goes straight from the eye images to the window's words in the chosen display
// mode; the renderer converts only the rows that changed since the previous picture.
void Emulator::show_image(VideoFrame frame) {
  window_->show_picture(renderer_.render(std::move(frame)));
  picture_shown_ = true;
}

std::optional<ColorFrame> Emulator::last_shown_image() const {
  if (!picture_shown_) return std::nullopt;
  return ColorFrame{to_rgb_bytes(renderer_.picture())};
}

Picture Emulator::picture_on_screen() const {
  if (picture_shown_) return renderer_.picture();
  const std::size_t width = picture_width(renderer_.settings());
  return Picture{width, kScreenHeight, std::vector<std::uint32_t>(width * kScreenHeight, 0)};
}

void Emulator::set_display_settings(const DisplaySettings& settings) {
  renderer_.set_settings(settings);
}

void Emulator::resync_clock() {
  start_time_ns_ = time_source_->time_ns() - emulated_cycles_ * kCycleTimeNs;
}

void Emulator::handle_hotkeys() {
  const PlaybackState before = playback_;
  if (window_->key_newly_pressed(Key::P)) {
    playback_.paused = !playback_.paused;
    resync_clock();
  }
  if (playback_.paused && window_->key_newly_pressed(Key::Backslash)) {
    advance_frame_ = true;
  }
  playback_.fast = !playback_.paused && window_->key_down(Key::Tab);
  const bool next_mode = window_->key_newly_pressed(Key::F3);
  const bool screenshot = window_->key_newly_pressed(Key::F9);
  if (playback_.paused != before.paused || playback_.fast != before.fast) {
    if (before.fast && !playback_.fast) resync_clock();
    window_->set_title(window_title(options_.game_name, playback_));
  }
  if (screenshot) {
    save_screenshot();
  }
  if (next_mode) {
    DisplaySettings settings = renderer_.settings();
    settings.mode = next_display_mode(settings.mode);
    renderer_.set_settings(settings);
    if (picture_shown_) window_->show_picture(renderer_.picture());
  }
}

// What the window shows, as a PNG; a failure is reported and the game goes on.
void Emulator::save_screenshot() {
  const std::filesystem::path directory =
      options_.screenshot_directory.value_or(pictures_directory());
  const std::filesystem::path path =
      screenshot_path(directory, options_.game_name, std::chrono::system_clock::now());
  try {
    write_png(path, picture_on_screen());
  } catch (const std::exception& error) {
    std::cerr << "korvane: cannot save screenshot " << path.string() << ": " << error.what()
              << std::endl;
  }
}

void Emulator::enter_debugger() {
  mode_ = Mode::Debugging;
  cursor_ = virtual_boy_->cpu.pc();
  disassemble_instruction();
  print_cursor();
}

}  // namespace korvane
