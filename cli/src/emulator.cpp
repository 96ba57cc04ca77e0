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
static_assert(std::endian::native == std::endian::little,
              "show_image reads the colour bytes four at a time");
constexpr auto kLoopPause = std::chrono::milliseconds(3);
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
  if (options_.stop_requested != nullptr && options_.stop_requested->load()) {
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
    } else if (rewinding()) {
      rewind(target, chain);
    } else {
      run_machine(target, video_sink, audio_queue);
      if (scripted_ && mode_ == Mode::Running && frame_limit_reached()) {
        enter_debugger();
      }
    }

    bool frame_shown = false;
    if (std::optional<ColorFrame> image = chain.inner.inner.take()) {
      show_image(std::move(*image));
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
        handle_state_keys(target);
      }
    }
    after_iteration(frame_shown, target);

    audio_buffer_sink_->append(AudioFrameRun(audio_queue.frames));
    if (audio_recorder_) {
      audio_recorder_->append(audio_queue.frames);
    }

    if (!options_.headless || (mode_ == Mode::Debugging && pending_steps_ == 0)) {
      std::this_thread::sleep_for(kLoopPause);
    }
  }
  if (audio_recorder_) {
    audio_recorder_->finish();
  }
}

void Emulator::run_machine(std::uint64_t target, Sink<VideoFrame>& video_sink,
                           Sink<AudioFrame>& audio_sink) {
  if (trace_ || profiler_) {
    run_machine_observed(target, video_sink, audio_sink);
    return;
  }
  while (emulated_cycles_ < target && !frame_limit_reached()) {
    // The machine stops after a frame only when the run has a frame limit to test.
    RunLimits limits{target - emulated_cycles_, &run_breakpoints_,
                     options_.frame_limit.has_value() || movie_running(), options_.exact};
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
  }
}

void Emulator::run_machine_observed(std::uint64_t target, Sink<VideoFrame>& video_sink,
                                    Sink<AudioFrame>& audio_sink) {
  const V810& cpu = virtual_boy_->cpu;
  while (emulated_cycles_ < target && !frame_limit_reached()) {
    const std::uint64_t frames = frames_produced_;
    const StepResult result = step_machine(video_sink, audio_sink);
    if (movie_running() && frames_produced_ != frames) set_movie_game_pad();
    if (result.watchpoint_hit) {
      report_watchpoint_access();
      enter_debugger();
      break;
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
