#include "frontend.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <utility>

#include "audio_driver.h"
#include "console_reader.h"
#include "display_check.h"
#include "emulator.h"
#include "headless.h"
#include "output_files.h"
#include "playback.h"
#include "sdl_module.h"
#include "sound_level.h"
#include "sound_output.h"
#include "startup.h"
#include "state_files.h"
#include "stop_signals.h"
#include "stoppable_output.h"
#include "window.h"

namespace korvane {

namespace {

// The window of a headless run: never shown, always open, no key ever down. Unlike the
// HeadlessWindow of the tests it keeps no copy of what it is shown: nothing looks at it.
class UnseenWindow final : public Window {
 public:
  bool is_open() const override { return true; }
  void show_image(std::span<const std::uint32_t>) override {}
  bool shows_pictures() const override { return false; }
  void refresh() override {}
  bool key_down(Key) const override { return false; }
  bool key_newly_pressed(Key) const override { return false; }
};

// The header's game name without the spaces that pad it; empty if it does not decode.
std::string displayed_game_name(const Rom& rom) {
  try {
    std::string name = rom.name();
    const std::size_t end = name.find_last_not_of(std::string_view(" \0", 2));
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
  } catch (const std::exception&) {
    return {};
  }
}

void write_outputs(const Emulator& emulator, const FrontendOptions& options) {
  if (options.screenshot) {
    write_png(*options.screenshot, emulator.picture_on_screen());
  }
  if (options.eyes) {
    std::vector<std::uint8_t> side_by_side(kEyeImageSize * 2, 0);
    if (const auto& eyes = emulator.last_eye_images()) {
      for (std::size_t y = 0; y < kScreenHeight; ++y) {
        for (std::size_t x = 0; x < kScreenWidth; ++x) {
          side_by_side[y * 2 * kScreenWidth + x] = eyes->left[y * kScreenWidth + x];
          side_by_side[y * 2 * kScreenWidth + kScreenWidth + x] = eyes->right[y * kScreenWidth + x];
        }
      }
    }
    write_png(*options.eyes, 2 * kScreenWidth, kScreenHeight, 1, side_by_side);
  }
}

// What --load-state, --play and --record set up before the run.
struct TimeTravelStart {
  RunPosition position;
  std::optional<Movie> play;
  std::optional<Movie> record;
};

void refuse_to_replace_an_input(const char* what, const std::filesystem::path& output,
                                const FrontendOptions& options) {
  if (const auto input = input_named_by(output, options.inputs)) {
    throw StartupError(std::string("refusing ") + what + " path " + output.string() +
                       ": it is the " + input->role + " file " + input->path.string());
  }
}

TimeTravelStart start_time_travel(VirtualBoy& machine, const FrontendOptions& options) {
  TimeTravelStart start;
  if (options.play_movie && (options.record_movie || options.load_state)) {
    throw StartupError(
        "--play starts from the movie's own beginning: it goes with neither "
        "--record nor --load-state");
  }
  if (options.save_state_at_frame) {
    refuse_to_replace_an_input("state", options.save_state_at_file, options);
    // The run would end inside the iteration the state is saved at the end of.
    if (options.frames && *options.save_state_at_frame >= *options.frames) {
      throw StartupError("--save-state-at needs a frame below --frames");
    }
  }
  if (options.record_movie) refuse_to_replace_an_input("movie", *options.record_movie, options);
  if (options.load_state) {
    start.position = load_state_file(machine, *options.load_state);
  }
  if (options.play_movie) {
    const std::filesystem::path& path = *options.play_movie;
    try {
      Movie movie = Movie::decode(read_whole_file(path));
      if (movie.rom_hash != rom_sha256(machine.interconnect.rom()))
        throw std::runtime_error("the movie belongs to another ROM");
      if (movie.start == Movie::Start::State) {
        std::vector<std::uint8_t> extra = load_snapshot(machine, movie.state);
        if (extra.size() == 8) {
          StateReader in(extra);
          start.position.cycles_past_target = static_cast<std::int64_t>(in.u64());
        }
      } else if (movie.sram_hash != sram_image_hash(machine.interconnect.sram())) {
        throw std::runtime_error("the movie starts from another SRAM image");
      }
      start.play = std::move(movie);
    } catch (const std::exception& error) {
      throw StartupError("failed to play movie " + path.string() + ": " + describe_error(error));
    }
  }
  if (options.record_movie) {
    Movie movie;
    movie.rom_hash = rom_sha256(machine.interconnect.rom());
    if (options.load_state) {
      movie.start = Movie::Start::State;
      movie.state = read_whole_file(*options.load_state);
    } else {
      movie.sram_hash = sram_image_hash(machine.interconnect.sram());
    }
    start.record = std::move(movie);
  }
  return start;
}

void write_movie(const Movie& movie, const std::filesystem::path& path) {
  try {
    write_output_file(path, movie.encode());
  } catch (const std::exception& error) {
    throw StartupError("failed to write movie " + path.string() + ": " + describe_error(error));
  }
}

}  // namespace

void run_frontend(Rom rom, Sram sram, const FrontendOptions& options,
                  const std::function<void(const Sram&)>& save_sram) {
  EmulatorOptions emulator_options;
  emulator_options.headless = options.headless;
  emulator_options.frame_limit = options.frames;
  emulator_options.exact = options.exact;
  emulator_options.keep_eye_images = options.eyes.has_value();
  emulator_options.audio_out = options.audio_out;
  emulator_options.start_in_debugger = options.debug;
  emulator_options.stop_requested = &stop_requested_by_signal();
  emulator_options.display = options.display;
  emulator_options.game_name = displayed_game_name(rom);
  emulator_options.symbols = options.symbols;
  emulator_options.trace = options.trace;
  emulator_options.trace_limit = options.trace_limit.value_or(EmulatorOptions::kDefaultTraceLimit);
  emulator_options.profile = options.profile;
  emulator_options.inputs = options.inputs;
  emulator_options.count_instructions = options.stats_detail;
  if (options.input_script) {
    emulator_options.input_script = InputScript::parse(*options.input_script);
  }

  // The machine first: a state or movie that cannot be used ends the start before a window
  // or the audio device opens.
  auto virtual_boy = std::make_unique<VirtualBoy>(std::move(rom), std::move(sram));
  TimeTravelStart time_travel = start_time_travel(*virtual_boy, options);
  emulator_options.start_position = time_travel.position;
  emulator_options.save_state_at_frame = options.save_state_at_frame;
  emulator_options.save_state_at_file = options.save_state_at_file;
  emulator_options.state_directory = state_directory();
  emulator_options.rom_path = options.rom_path;
  // A headless run has no Backspace: it keeps a history only when asked to (benchmarks).
  const bool rewind =
      !options.no_rewind && (!options.headless || options.rewind_seconds || options.rewind_mb);
  if (rewind) {
    emulator_options.rewind_frames = options.rewind_seconds.value_or(60) * 50;
    emulator_options.rewind_bytes = options.rewind_mb.value_or(128) << 20;
  }
  if (time_travel.record) emulator_options.record_movie = &*time_travel.record;
  if (time_travel.play) emulator_options.play_movie = &*time_travel.play;

  std::unique_ptr<Window> window;
  SoundOutput sound;
  if (options.headless) {
    window = std::make_unique<UnseenWindow>();
    sound = {std::make_unique<NullAudioBufferSink>(), std::make_unique<HeadlessTimeSource>(), true};
  } else {
    // The window comes first: without it there is nothing to play, and its failure is then
    // the only report.
    require_display();
    WindowSettings settings;
    settings.scale = options.scale;
    settings.picture_width = static_cast<int>(picture_width(options.display));
    settings.smooth = options.smooth;
    settings.fullscreen = options.fullscreen;
    settings.bindings = &options.bindings;
    window = open_sdl_window(settings);
    sound = open_sound_output(options.audio, std::cerr);
    if (!sound.silent) {
      sound.sink = std::make_unique<SoundLevelSink>(std::move(sound.sink),
                                                    options.mute ? 0 : options.volume_percent);
    }
  }
  if (!options.headless && options.speed != 100) {
    // The run's own clock (the audio device's, or the steady clock of a silent run) at the
    // chosen pace; the sound is stretched or squeezed by the same factor, so the device
    // plays exactly what the machine makes, without gaps or overruns.
    sound.time_source =
        std::make_unique<ScaledTimeSource>(std::move(sound.time_source), options.speed);
    sound.sink = std::make_unique<SpeedResamplingSink>(std::move(sound.sink), options.speed);
  }
  std::unique_ptr<SinkRef<AudioFrameRun>> audio_sink = std::move(sound.sink);
  std::unique_ptr<TimeSource> time_source = std::move(sound.time_source);

  auto [sender, receiver] = make_command_channel();
  std::thread console_reader = start_console_reader(std::cin, std::cerr, std::move(sender));
  // Until the emulator owns the reader, a failure must not leave it joinable: that would end
  // the process before the failure is reported.
  struct DetachOnUnwind {
    std::thread& thread;
    ~DetachOnUnwind() {
      if (thread.joinable()) thread.detach();
    }
  } reader_guard{console_reader};

  // The debugger's output: a stop request gets past a standard output nobody reads.
  std::cout.flush();
  StoppableOutput debugger_out(STDOUT_FILENO, &stop_requested_by_signal());
  Emulator emulator(std::move(window), std::move(virtual_boy), std::move(audio_sink),
                    std::move(time_source), std::move(receiver), std::move(console_reader),
                    debugger_out, std::move(emulator_options));

  const auto wall_start = std::chrono::steady_clock::now();
  if (time_travel.record) {
    // The movie of a run that ended in a fatal error is what reproduces the fault.
    try {
      emulator.run();
    } catch (...) {
      write_movie(*time_travel.record, *options.record_movie);
      throw;
    }
  } else {
    emulator.run();
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  debugger_out.flush();

  // The save comes first: the player's data matters more than the requested pictures.
  save_sram(emulator.virtual_boy().interconnect.sram());
  if (time_travel.record) write_movie(*time_travel.record, *options.record_movie);
  emulator.finish_outputs();
  write_outputs(emulator, options);

  if (options.stats || options.stats_detail) {
    const double emulated_s = static_cast<double>(emulator.emulated_cycles()) / 20'000'000.0;
    std::cerr << fmt::format("frames={} emulated_s={:.3f} wall_s={:.3f} speed={:.2f}x",
                             emulator.frames_produced(), emulated_s, wall.count(),
                             wall.count() > 0 ? emulated_s / wall.count() : 0.0);
    if (options.stats_detail) {
      std::cerr << fmt::format(" instructions={} affine_pixels={}",
                               emulator.instructions_executed(),
                               emulator.virtual_boy().interconnect.vip().affine_pixels_drawn());
    }
    std::cerr << '\n';
  }
  // With SIGPIPE ignored, output to a closed pipe fails instead of ending the process.
  debugger_out.flush();
  std::cout.flush();
  if (!debugger_out || !std::cout) {
    throw std::runtime_error("failed to write standard output");
  }
}

}  // namespace korvane
