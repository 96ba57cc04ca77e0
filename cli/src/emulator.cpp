#include "emulator.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <iostream>
#include <ostream>
#include <utility>
#include <vector>

#include "condition.h"
#include "korvane/fatal_error.h"
#include "korvane/instruction.h"
#include "profiler.h"
#include "trace.h"

namespace korvane {

namespace {
constexpr auto kLoopPause = std::chrono::milliseconds(3);
// The wall-clock time one fast-forward iteration runs the machine before it shows a picture.
constexpr auto kFastForwardSlice = std::chrono::milliseconds(16);

// Keeps only the newest pair of eye images until the run loop takes it; the machine makes
// its next frame in the pair that a newer one replaced.
class LatestEyeImagesSink final : public Sink<VideoFrame> {
 public:
  explicit LatestEyeImagesSink(Interconnect& machine) : machine_(machine) {}
  void append(VideoFrame frame) override {
    if (latest_) machine_.reuse_video_frame(std::move(*latest_));
    latest_ = std::move(frame);
  }
  std::optional<VideoFrame> take() { return std::exchange(latest_, std::nullopt); }

 private:
  Interconnect& machine_;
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
  try {
    start_time_ns_ = time_source_->time_ns();
    resume_from(options_.start_position, 0);
    if (options_.rewind_frames) {
      rewind_ = std::make_unique<RewindHistory>(*options_.rewind_frames, options_.rewind_bytes);
    }
    if (options_.audio_out) {
      audio_recorder_.emplace(*options_.audio_out);
    }
    scripted_ = options_.headless && options_.start_in_debugger;
    symbols_.set_rom_size(virtual_boy_->interconnect.rom().size());
    // A bad symbol file or trace file is reported; the run goes on without it.
    if (options_.symbols) {
      try {
        load_symbols(*options_.symbols);
      } catch (const SymbolFileError& error) {
        std::cerr << "korvane: " << error.what() << '\n';
      }
    }
    if (options_.profile) {
      profiler_ = std::make_unique<Profiler>(symbols_);
    }
    if (options_.trace) {
      start_trace(*options_.trace, std::nullopt, true);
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

std::size_t Emulator::load_symbols(const std::filesystem::path& path) {
  std::vector<Symbol> symbols = read_elf_symbols(path);
  for (const Symbol& symbol : symbols) {
    labels_[symbol.name] = symbol.address;
  }
  const std::size_t count = symbols.size();
  symbols_.add(std::move(symbols));
  return count;
}

void Emulator::finish_outputs() {
  if (audio_recorder_) {
    audio_recorder_->finish();
  }
  stop_trace();
  if (profiler_) {
    profiler_->write(*options_.profile, frames_produced_);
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
  if (!window_->is_open() || window_->key_down(Key::Escape)) {
    return true;
  }
  // A script goes on past the frame limit while it has lines left: the limit stops the
  // machine like a breakpoint, and the run ends once the lines are used up.
  return frame_limit_reached() &&
         (!scripted_ || (mode_ == Mode::Running && stdin_receiver_.exhausted()));
}

void Emulator::run() {
  while (!should_leave_loop()) {
    LatestEyeImagesSink latest(virtual_boy_->interconnect);
    FrameTap video_sink(*this, latest);
    VectorSink<AudioFrame>& audio_queue = audio_queue_;
    audio_queue.frames.clear();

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
    } else if (rewinding()) {
      rewind(target, latest);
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
      if (scripted_ && mode_ == Mode::Running && frame_limit_reached()) {
        enter_debugger();
      }
    }

    // Inside a long bit-string instruction no picture comes for a while: the window is still
    // served, and the loop does not pause, so that the instruction runs at full speed.
    const bool mid_instruction =
        mode_ == Mode::Running && virtual_boy_->cpu.instruction_unfinished();
    bool frame_shown = false;
    if (std::optional<VideoFrame> frame = latest.take()) {
      show_image(std::move(*frame));
      frame_shown = true;
      if (mode_ == Mode::Running) {
        // While a movie runs the game pad changes right after each frame instead.
        if (!movie_running()) {
          GamePad& game_pad = virtual_boy_->interconnect.game_pad();
          copy_keys_to_game_pad(*window_, game_pad);
          if (options_.input_script) {
            options_.input_script->apply(frames_produced_ + 1, game_pad);
          }
        }
        if (window_->key_newly_pressed(Key::F12)) {
          enter_debugger();
        }
        handle_hotkeys();
        // A machine snapshot holds no unfinished instruction: states and rewind points are
        // taken between instructions only.
        if (!mid_instruction) handle_state_keys(target);
      }
    } else if (mid_instruction) {
      window_->refresh();
      if (window_->key_newly_pressed(Key::F12)) {
        enter_debugger();
      }
    }
    after_iteration(frame_shown && !mid_instruction, target);

    if (!fast) {
      audio_buffer_sink_->append(AudioFrameRun(audio_queue.frames));
    }
    if (audio_recorder_) {
      audio_recorder_->append(audio_queue.frames);
    }

    if ((!options_.headless || (mode_ == Mode::Debugging && pending_steps_ == 0) ||
         playback_.paused) &&
        !fast && !mid_instruction) {
      std::this_thread::sleep_for(kLoopPause);
    }
  }
}

void Emulator::run_machine(std::uint64_t target, Sink<VideoFrame>& video_sink,
                           Sink<AudioFrame>& audio_sink, bool one_frame) {
  if (trace_ || profiler_) {
    run_machine_observed(target, video_sink, audio_sink, one_frame);
    return;
  }
  const auto serve_by = std::chrono::steady_clock::now() + kLongInstructionServicePeriod;
  const std::uint64_t frames_before = frames_produced_;
  while (emulated_cycles_ < target && !frame_limit_reached() &&
         !(one_frame && frames_produced_ > frames_before)) {
    // The machine stops after a frame only when the run has a frame limit to test or runs
    // one frame.
    RunLimits limits{target - emulated_cycles_, &run_breakpoints_,
                     options_.frame_limit.has_value() || movie_running() || one_frame,
                     options_.exact};
    limits.count_instructions = options_.count_instructions;
    const std::uint64_t frames = frames_produced_;
    const RunResult result = virtual_boy_->run(limits, video_sink, audio_sink);
    emulated_cycles_ += result.cycles;
    instructions_executed_ += result.instructions;
    if (movie_running() && frames_produced_ != frames) set_movie_game_pad();
    // Tested after each step, so the instruction the machine resumed at always runs.
    if (result.watchpoint_hit) {
      report_watchpoint_access();
      enter_debugger();
      break;
    }
    if (result.breakpoint_hit && breakpoint_condition_holds()) {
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

void Emulator::run_machine_observed(std::uint64_t target, Sink<VideoFrame>& video_sink,
                                    Sink<AudioFrame>& audio_sink, bool one_frame) {
  const V810& cpu = virtual_boy_->cpu;
  const auto serve_by = std::chrono::steady_clock::now() + kLongInstructionServicePeriod;
  const std::uint64_t frames_before = frames_produced_;
  while (emulated_cycles_ < target && !frame_limit_reached() &&
         !(one_frame && frames_produced_ > frames_before)) {
    const std::uint64_t frames = frames_produced_;
    const StepResult result = step_machine(video_sink, audio_sink);
    if (movie_running() && frames_produced_ != frames) set_movie_game_pad();
    if (result.watchpoint_hit) {
      report_watchpoint_access();
      enter_debugger();
      break;
    }
    // Inside a long instruction the PC stays on it: no breakpoint is reached yet.
    if (cpu.instruction_unfinished()) {
      if (stop_requested() || std::chrono::steady_clock::now() >= serve_by) break;
      continue;
    }
    if (!run_breakpoints_.empty() && run_breakpoints_.contains(cpu.pc()) &&
        breakpoint_condition_holds()) {
      enter_debugger();
      break;
    }
  }
}

StepResult Emulator::step_machine(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  V810& cpu = virtual_boy_->cpu;
  if (!trace_ && !profiler_) {
    const StepResult result = virtual_boy_->step(video_sink, audio_sink);
    emulated_cycles_ += result.cycles;
    return result;
  }
  Interconnect& interconnect = virtual_boy_->interconnect;
  const std::uint32_t pc = cpu.pc();
  const bool halted = cpu.halted();
  const bool exception_before = cpu.psw_flags().ep;
  std::uint16_t first_halfword = 0;
  std::string text;
  RegisterFile before;
  if (!halted) {
    try {
      first_halfword = interconnect.peek_halfword(pc);
      if (trace_) {
        disassemble(
            pc, [&](std::uint32_t at) { return interconnect.peek_halfword(at); }, text);
        name_branch_target(text, symbols_);
      }
    } catch (const FatalError& error) {
      // The step itself reports what cannot be fetched.
      text = std::string(error.what()) + "\n";
    }
    if (trace_) before = RegisterFile::of(cpu);
  }
  const std::uint64_t cycles_before = emulated_cycles_;
  const StepResult result = virtual_boy_->step(video_sink, audio_sink);
  emulated_cycles_ += result.cycles;
  // A long instruction is traced and profiled once, at its last slice (its registers and
  // PC are those from before it until then).
  if (cpu.instruction_unfinished()) return result;
  if (profiler_) {
    profiler_->record(pc, halted, first_halfword, exception_before, result.cycles, cpu);
  }
  if (trace_ && !halted) {
    trace_->record(cycles_before, pc, text, before, cpu, symbols_);
    if (trace_->state() != TraceWriter::State::Writing) stop_trace();
  }
  return result;
}

void Emulator::update_run_breakpoints() {
  run_breakpoints_ = breakpoints_;
  breakpoint_of_mirror_.clear();
  const std::uint32_t rom_size = virtual_boy_->interconnect.rom().size();
  for (const std::uint32_t address : label_breakpoints_) {
    for (const std::uint32_t mirror : rom_execution_mirrors(address, rom_size)) {
      if (!breakpoints_.contains(mirror)) {
        run_breakpoints_.insert(mirror);
        breakpoint_of_mirror_[mirror] = address;
      }
    }
  }
}

std::uint32_t Emulator::breakpoint_at(std::uint32_t pc) const {
  const auto mirror = breakpoint_of_mirror_.find(pc);
  return mirror == breakpoint_of_mirror_.end() ? pc : mirror->second;
}

bool Emulator::breakpoint_condition_holds() {
  const auto found = breakpoint_conditions_.find(breakpoint_at(virtual_boy_->cpu.pc()));
  if (found == breakpoint_conditions_.end()) {
    return true;
  }
  const auto value = evaluate_condition(found->second, *virtual_boy_, labels_);
  if (const auto* error = std::get_if<std::string>(&value)) {
    // A condition without a value stops the machine, so the user sees why.
    out_ << fmt::format("Breakpoint condition at {}: {}\n", address_text(found->first), *error);
    return true;
  }
  return std::get<bool>(value);
}

void Emulator::report_watchpoint_access() {
  const WatchAccess& access = virtual_boy_->cpu.watch_access();
  const char size = access.size == 1 ? 'b' : access.size == 2 ? 'h' : 'w';
  const int digits = 2 * access.size;
  if (access.write) {
    out_ << fmt::format("Watchpoint hit: write.{} {}: 0x{:0{}x} -> 0x{:0{}x}\n", size,
                        address_text(access.address), access.old_value, digits, access.new_value,
                        digits);
  } else {
    out_ << fmt::format("Watchpoint hit: read.{} {}: 0x{:0{}x}\n", size,
                        address_text(access.address), access.old_value, digits);
  }
}

// The picture goes straight from the eye images to the window's words in the chosen display
// mode; the renderer converts only the rows that changed since the previous picture.
// A window nobody sees gets no picture: the newest frame is kept and rendered only when a
// picture is asked for.
void Emulator::show_image(VideoFrame frame) {
  picture_shown_ = true;
  if (!window_->shows_pictures()) {
    if (unrendered_frame_) {
      virtual_boy_->interconnect.reuse_video_frame(std::move(*unrendered_frame_));
    }
    unrendered_frame_ = std::move(frame);
    return;
  }
  // The frame rendered before goes back to the machine, which makes the next one in it.
  const DisplayPicture& picture = renderer_.render_exchanging(frame);
  virtual_boy_->interconnect.reuse_video_frame(std::move(frame));
  // The rows the renderer changed are those that changed in the window only when the
  // window was shown the picture before.
  window_->show_picture(picture,
                        window_current_ ? renderer_.changed_rows() : RowSpan{0, picture.height});
  window_current_ = true;
}

const DisplayPicture& Emulator::rendered_picture() const {
  if (unrendered_frame_) {
    renderer_.render(std::move(*unrendered_frame_));
    unrendered_frame_.reset();
  }
  return renderer_.picture();
}

std::optional<ColorFrame> Emulator::last_shown_image() const {
  if (!picture_shown_) return std::nullopt;
  return ColorFrame{to_rgb_bytes(rendered_picture())};
}

DisplayPicture Emulator::picture_on_screen() const {
  if (picture_shown_) return rendered_picture();
  const std::size_t width = picture_width(renderer_.settings());
  return DisplayPicture{width, kScreenHeight, std::vector<std::uint32_t>(width * kScreenHeight, 0)};
}

void Emulator::set_display_settings(const DisplaySettings& settings) {
  rendered_picture();
  renderer_.set_settings(settings);
  window_current_ = false;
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
    rendered_picture();
    renderer_.set_settings(settings);
    window_current_ = false;
    if (picture_shown_) {
      window_->show_picture(renderer_.picture());
      window_current_ = true;
    }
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
