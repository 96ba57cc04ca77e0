#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "command_channel.h"
#include "input_files.h"
#include "input_script.h"
#include "korvane/anaglyphizer.h"
#include "korvane/display.h"
#include "korvane/sinks.h"
#include "korvane/time_source.h"
#include "korvane/virtual_boy.h"
#include "movie.h"
#include "output_files.h"
#include "playback.h"
#include "rewind.h"
#include "state_files.h"
#include "symbols.h"
#include "window.h"

namespace korvane {

enum class Mode { Running, Debugging };

// What a run does beyond pacing the machine against its clock: the headless and scripting
// features that tests, benchmarks and homebrew developers use.
struct EmulatorOptions {
  // No window, no audio device: never sleeps while running, and a debugger whose console
  // input has ended (and been executed) ends the run.
  bool headless = false;
  // End the run once the machine has produced this many video frames.
  std::optional<std::uint64_t> frame_limit;
  // Keep a copy of the newest pair of eye images.
  bool keep_eye_images = false;
  // Record every audio frame the machine produces.
  std::optional<std::filesystem::path> audio_out;
  // Buttons held over frame ranges, on top of the keyboard.
  std::optional<InputScript> input_script;
  // Start in the debugger at the reset vector.
  bool start_in_debugger = false;
  // How the eye images are shown.
  DisplaySettings display;
  // The cartridge's decoded game name, for the window title and screenshot names.
  std::string game_name;
  // Where the screenshot hotkey writes (null: pictures_directory()).
  std::optional<std::filesystem::path> screenshot_directory;
  // Run every instruction as a step of its own, without skipping idle or counting loops.
  bool exact = false;
  // Polled at every loop iteration; when it reads true the loop ends as if the window closed.
  const std::atomic<bool>* stop_requested = nullptr;

  // Time travel. The loop position of a state loaded before the run.
  RunPosition start_position;
  // Save a state at the end of the loop iteration that produced this frame of the run.
  std::optional<std::uint64_t> save_state_at_frame;
  std::filesystem::path save_state_at_file;
  // The window's state slots: the directory and the ROM path that names the files.
  std::optional<std::filesystem::path> state_directory;
  std::filesystem::path rom_path;
  // The rewind history's limits; no history without them.
  std::optional<std::size_t> rewind_frames;
  std::size_t rewind_bytes = 0;
  // An input movie being recorded (its frames are added) or played.
  Movie* record_movie = nullptr;
  const Movie* play_movie = nullptr;
  // An ELF file whose symbols name addresses from the start.
  std::optional<std::filesystem::path> symbols;
  // Trace every executed instruction into this file from the start, up to trace_limit bytes.
  std::optional<std::filesystem::path> trace;
  std::uint64_t trace_limit = kDefaultTraceLimit;
  // Count the cycles of every function and write the profile into this file at the end.
  std::optional<std::filesystem::path> profile;
  // Files that the trace and the pictures refuse to write.
  std::vector<InputFile> inputs;

  static constexpr std::uint64_t kDefaultTraceLimit = 1ull << 30;
  // Count the instructions the machine's runs execute (instructions_executed()).
  bool count_instructions = false;
};

class TraceWriter;
class Profiler;

// Drives the machine for the whole run: paces it against the time source, shows its images,
// feeds the keyboard into its game pad, hands its sound to the audio driver, and hosts the
// console debugger.
class Emulator {
 public:
  static constexpr std::uint64_t kCycleTimeNs = 50;
  // The most emulated time one loop iteration runs: 100 ms.
  static constexpr std::uint64_t kMaxSliceCycles = 2'000'000;

  Emulator(std::unique_ptr<Window> window, std::unique_ptr<VirtualBoy> virtual_boy,
           std::unique_ptr<SinkRef<AudioFrameRun>> audio_buffer_sink,
           std::unique_ptr<TimeSource> time_source, CommandReceiver stdin_receiver,
           std::thread console_reader, std::ostream& out, EmulatorOptions options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Runs until the window closes, Escape is held, the debugger quits or the frame limit is
  // reached. A FatalError from the machine propagates to the caller.
  void run();

  // The debugger: executes every console line that is waiting, without waiting for more.
  // Returns true when the user asked to exit.
  bool run_debugger_commands(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);
  // Prints the prompt with the cursor and flushes.
  void print_cursor();
  // Prints the disassembly entry at the cursor; returns the address after the instruction.
  std::uint32_t disassemble_instruction();

  // Loads the symbols of an ELF file as labels; throws SymbolFileError.
  std::size_t load_symbols(const std::filesystem::path& path);
  // Completes the --audio-out recording, ends the trace and writes the profile, when the run
  // has them (after the save, which matters more); throws std::runtime_error with the report
  // when one cannot be written.
  void finish_outputs();

  VirtualBoy& virtual_boy() { return *virtual_boy_; }
  Mode mode() const { return mode_; }
  std::uint32_t cursor() const { return cursor_; }
  std::uint64_t emulated_cycles() const { return emulated_cycles_; }
  std::uint64_t frames_produced() const { return frames_produced_; }
  const RewindHistory* rewind_history() const { return rewind_.get(); }
  // With EmulatorOptions::count_instructions: the instructions the running machine executed
  // (not those its loop skipping skipped, nor the debugger's steps).
  std::uint64_t instructions_executed() const { return instructions_executed_; }
  // The newest picture shown in the window (after gamma), or null before the first.
  const DisplayPicture* last_shown_picture() const {
    return picture_shown_ ? &rendered_picture() : nullptr;
  }
  // What the window shows: the last picture, or before the first the black screen the
  // window starts with, in the size of the display mode.
  DisplayPicture picture_on_screen() const;
  // Its pixels as colour bytes, if there is one.
  std::optional<ColorFrame> last_shown_image() const;
  // The display mode; a change takes effect at the next picture.
  const DisplaySettings& display_settings() const { return renderer_.settings(); }
  void set_display_settings(const DisplaySettings& settings);
  // Paused (the P key), fast-forwarding (Tab held).
  const PlaybackState& playback() const { return playback_; }
  // The newest pair of eye images, kept when the options ask for it.
  const std::optional<VideoFrame>& last_eye_images() const { return last_eye_images_; }

 private:
  class FrameTap;

  // How long the machine runs inside a long instruction before the loop looks at the window
  // and the stop requests again.
  static constexpr auto kLongInstructionServicePeriod = std::chrono::milliseconds(20);
  bool stop_requested() const {
    return options_.stop_requested != nullptr && options_.stop_requested->load();
  }
  bool should_leave_loop() const;
  bool frame_limit_reached() const;
  void run_machine(std::uint64_t target, Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink,
                   bool one_frame = false);
  // The same one instruction at a time, for the trace and the profiler.
  void run_machine_observed(std::uint64_t target, Sink<VideoFrame>& video_sink,
                            Sink<AudioFrame>& audio_sink, bool one_frame = false);
  // One machine step, seen by the trace and the profiler when they run.
  StepResult step_machine(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);
  // After a run stopped at a breakpoint: whether its condition (if any) holds. A condition
  // that cannot be evaluated stops the machine with a report.
  bool breakpoint_condition_holds();
  void report_watchpoint_access();
  // Runs the steps still due of an `s N`, up to a slice of them; true when all are done.
  bool continue_steps(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);
  // The address as "0x........", followed by " <label+offset>" where a symbol covers it.
  std::string address_text(std::uint32_t address) const;
  // A label's address plus an offset; reports a missing label and gives nothing.
  std::optional<std::uint32_t> resolve(const std::string& label, std::uint32_t offset);
  void print_help();
  void start_trace(const std::filesystem::path& path, std::optional<std::uint64_t> count,
                   bool from_command_line);
  void stop_trace();
  void print_worlds();
  // The clock taken to stand at the emulated time, as after a stay in the debugger.
  void resync_clock();
  // Pause, frame advance, fast-forward, display mode and screenshot keys, as of the
  // window's last refresh.
  void handle_hotkeys();
  void save_screenshot();
  void show_image(VideoFrame frame);
  // The picture of the newest frame shown, rendered now if the window left it for later.
  const DisplayPicture& rendered_picture() const;
  void enter_debugger();
  void execute(const Command& command, Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink);
  void step_instructions(std::uint32_t count, Sink<VideoFrame>& video_sink,
                         Sink<AudioFrame>& audio_sink);
  void execute_tool(const Command& command);
  void show_memory(std::optional<std::uint32_t> address);
  void show_registers();
  void show_cpu_cache();
  void print_labels_at(std::uint32_t address);

  // Time travel (emulator_time_travel.cpp).
  bool movie_running() const {
    return options_.record_movie != nullptr || options_.play_movie != nullptr;
  }
  // Right after each frame while a movie runs: the game pad for the next frame.
  void set_movie_game_pad();
  // After the image step of an iteration in Running mode: slots, F5, F7.
  void handle_state_keys(std::uint64_t target);
  // At the end of an iteration: the save of --save-state-at and the rewind recording.
  void after_iteration(bool frame_shown, std::uint64_t target);
  bool rewinding() const;
  // One iteration of rewinding: a frame back per frame of time, in silence.
  void rewind(std::uint64_t target, Sink<VideoFrame>& picture_sink);
  RunPosition run_position(std::uint64_t target) const {
    return {static_cast<std::int64_t>(emulated_cycles_ - target)};
  }
  // After a state was loaded: the loop meets its targets where the state's run met them.
  void resume_from(RunPosition position, std::uint64_t target);

  std::unique_ptr<Window> window_;
  std::unique_ptr<VirtualBoy> virtual_boy_;
  std::unique_ptr<SinkRef<AudioFrameRun>> audio_buffer_sink_;
  std::unique_ptr<TimeSource> time_source_;
  CommandReceiver stdin_receiver_;
  std::thread console_reader_;
  std::ostream& out_;
  EmulatorOptions options_;
  std::optional<WavWriter> audio_recorder_;

  Mode mode_ = Mode::Running;
  std::uint64_t start_time_ns_ = 0;
  std::uint64_t emulated_cycles_ = 0;
  std::uint32_t cursor_ = 0;
  std::set<std::uint32_t> breakpoints_;
  std::map<std::string, std::uint32_t> labels_;
  std::optional<Command> last_command_;

  // A headless debugging run driven by a script: a continue or a long step takes effect
  // before the next line is read, and the frame limit stops the machine like a breakpoint.
  bool scripted_ = false;
  // What is left of an `s N`: done a slice per loop iteration, so the loop stays stoppable.
  std::uint64_t pending_steps_ = 0;
  std::map<std::uint32_t, BreakCondition> breakpoint_conditions_;
  // A breakpoint set by a label in the ROM stops at the label's code in every mirror the CPU
  // may run it from; the machine is given the breakpoints with those mirrors added.
  std::set<std::uint32_t> label_breakpoints_;
  std::set<std::uint32_t> run_breakpoints_;
  std::map<std::uint32_t, std::uint32_t> breakpoint_of_mirror_;
  void update_run_breakpoints();
  // The breakpoint the machine stopped at, as the user set it.
  std::uint32_t breakpoint_at(std::uint32_t pc) const;
  SymbolTable symbols_;
  std::unique_ptr<TraceWriter> trace_;
  bool trace_from_command_line_ = false;  // its reports go to standard error
  std::unique_ptr<Profiler> profiler_;

  std::uint64_t frames_produced_ = 0;
  std::uint64_t instructions_executed_ = 0;
  // The run loop's sound of one iteration, its room kept from one to the next.
  VectorSink<AudioFrame> audio_queue_;
  // Rendering is a cache of the newest frame: for a window that shows no pictures the frame
  // waits in unrendered_frame_ until a picture is asked for.
  mutable PictureRenderer renderer_;
  mutable std::optional<VideoFrame> unrendered_frame_;
  bool picture_shown_ = false;
  // The window shows the renderer's last picture.
  bool window_current_ = false;
  PlaybackState playback_;
  bool advance_frame_ = false;
  std::optional<VideoFrame> last_eye_images_;

  int state_slot_ = 0;
  bool state_saved_at_frame_ = false;
  std::unique_ptr<RewindHistory> rewind_;
  std::uint64_t rewind_clock_ = 0;
};

}  // namespace korvane
