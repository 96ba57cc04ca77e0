// The run loop's save states, rewind and input movies.

#include <iostream>
#include <system_error>

#include "emulator.h"

namespace korvane {

namespace {

constexpr std::uint64_t kFrameCycles = 400'000;

constexpr Key kSlotKeys[] = {Key::Digit0, Key::Digit1, Key::Digit2, Key::Digit3, Key::Digit4,
                             Key::Digit5, Key::Digit6, Key::Digit7, Key::Digit8, Key::Digit9};

// A failure in the window is reported and the game goes on.
void report(const std::exception& error) {
  std::cerr << "korvane: " << error.what() << std::endl;
}

}  // namespace

void Emulator::resume_from(RunPosition position, std::uint64_t target) {
  // The target this iteration had becomes the one the state's run had when it was saved.
  const std::uint64_t wanted =
      emulated_cycles_ - static_cast<std::uint64_t>(position.cycles_past_target);
  start_time_ns_ += (target - wanted) * kCycleTimeNs;
}

void Emulator::set_movie_game_pad() {
  GamePad& pad = virtual_boy_->interconnect.game_pad();
  const std::uint64_t frame = frames_produced_;
  if (options_.play_movie != nullptr && frame <= options_.play_movie->frames.size()) {
    pad = unpack_game_pad(options_.play_movie->frames[frame - 1]);
  } else {
    copy_keys_to_game_pad(*window_, pad);
    if (options_.input_script) options_.input_script->apply(frame + 1, pad);
  }
  if (options_.record_movie != nullptr) options_.record_movie->frames.push_back(pack_game_pad(pad));
}

void Emulator::handle_state_keys(std::uint64_t target) {
  for (int slot = 0; slot < 10; ++slot) {
    if (window_->key_newly_pressed(kSlotKeys[slot])) state_slot_ = slot;
  }
  const bool save = window_->key_newly_pressed(Key::F5);
  const bool load = window_->key_newly_pressed(Key::F7);
  if (!save && !load) return;
  try {
    if (!options_.state_directory) {
      throw std::runtime_error(
          "no directory for save states: neither XDG_DATA_HOME nor HOME is set");
    }
    const std::filesystem::path file =
        state_slot_file(*options_.state_directory, options_.rom_path, state_slot_);
    if (save) {
      std::error_code ignored;
      std::filesystem::create_directories(*options_.state_directory, ignored);
      save_state_file(*virtual_boy_, run_position(target), file);
    } else if (movie_running()) {
      throw std::runtime_error("failed to load state " + file.string() +
                               ": a movie is being recorded or played");
    } else {
      resume_from(load_state_file(*virtual_boy_, file), target);
    }
  } catch (const std::exception& error) {
    report(error);
  }
}

void Emulator::after_iteration(bool frame_shown, std::uint64_t target) {
  if (!frame_shown || mode_ != Mode::Running || rewinding()) return;
  if (options_.save_state_at_frame && !state_saved_at_frame_ &&
      frames_produced_ >= *options_.save_state_at_frame) {
    state_saved_at_frame_ = true;
    save_state_file(*virtual_boy_, run_position(target), options_.save_state_at_file);
  }
  if (rewind_ && !movie_running()) rewind_->record(*virtual_boy_);
}

bool Emulator::rewinding() const {
  return rewind_ && mode_ == Mode::Running && !movie_running() && window_->key_down(Key::Backspace);
}

void Emulator::rewind(std::uint64_t target, Sink<VideoFrame>& picture_sink) {
  // The machine's own clock waits meanwhile. It gives no sound, and the audio output plays
  // silence when it has nothing to play, as while the debugger stands.
  const std::uint64_t elapsed = target > emulated_cycles_ ? target - emulated_cycles_ : 0;
  start_time_ns_ += elapsed * kCycleTimeNs;
  // One frame back for every frame of time, at least one as soon as the key goes down.
  rewind_clock_ += elapsed;
  bool stepped = false;
  if (window_->key_newly_pressed(Key::Backspace)) rewind_clock_ = kFrameCycles;
  for (; rewind_clock_ >= kFrameCycles; rewind_clock_ -= kFrameCycles) {
    stepped |= rewind_->step_back(*virtual_boy_);
  }
  if (stepped) {
    virtual_boy_->interconnect.vip().emit_frame(picture_sink);
  } else {
    // No picture to show, which would have refreshed the keys: the release must be seen.
    window_->refresh();
  }
}

}  // namespace korvane
