#include "argparse.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "input_script.h"
#include "key_help.h"

namespace korvane {

namespace {

constexpr const char* kAbout = "A CLI frontend to the Korvane emulator";
constexpr const char* kAuthors = "Korvane developers";

// Heads the help with the program's name, version and authors above the about text.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    return std::string(kProgramName) + " " + kProgramVersion + "\n" + kAuthors + "\n" +
           CLI::Formatter::make_description(app) + "\n";
  }
};

}  // namespace

std::unique_ptr<CLI::App> make_command_line(Options& options) {
  auto app = std::make_unique<CLI::App>(kAbout, kProgramName);
  app->formatter(std::make_shared<HelpFormatter>());
  app->set_version_flag("--version", std::string(kProgramName) + " " + kProgramVersion);

  app->add_option("ROM", options.rom_path, "The name of the ROM to load")->required();
  app->add_option_function<std::string>(
         "-s,--sram", [&options](const std::string& path) { options.sram_path = path; },
         "Path to an SRAM")
      ->type_name("SRAM");

  FrontendOptions& frontend = options.frontend;
  app->add_flag("--headless", frontend.headless,
                "Run without window and audio device, as fast as possible");
  app->add_option_function<std::uint64_t>(
         "--frames", [&frontend](std::uint64_t frames) { frontend.frames = frames; },
         "End the run after the machine has produced N video frames")
      ->type_name("N");
  app->add_option_function<std::string>(
         "--screenshot", [&frontend](const std::string& path) { frontend.screenshot = path; },
         "At the end, write the last image shown as a 384x224 RGB PNG")
      ->type_name("FILE.png");
  app->add_option_function<std::string>(
         "--eyes", [&frontend](const std::string& path) { frontend.eyes = path; },
         "At the end, write the last left and right eye images side by side as a grey PNG")
      ->type_name("FILE.png");
  app->add_option_function<std::string>(
         "--audio-out", [&frontend](const std::string& path) { frontend.audio_out = path; },
         "Record all sound as a 16-bit stereo WAV file at 41,667 Hz")
      ->type_name("FILE.wav");
  app->add_option_function<std::string>(
         "--input", [&frontend](const std::string& script) { frontend.input_script = script; },
         "Hold buttons over frame ranges, e.g. start@120-130,a@300-305,left-right@400-460")
      ->type_name("SCRIPT")
      // A bad script is a usage error.
      ->check([](const std::string& script) {
        try {
          InputScript::parse(script);
        } catch (const std::invalid_argument& error) {
          return std::string(error.what());
        }
        return std::string();
      });
  app->add_flag("--stats", frontend.stats,
                "At the end, print frames, emulated and wall-clock seconds and the speed");
  app->add_flag("--stats-detail", frontend.stats_detail,
                "The --stats line with the instructions executed (not skipped) and the affine "
                "pixels drawn; counting slows the run a little");
  app->add_flag("--debug", frontend.debug, "Start in the debugger at the reset vector");
  app->add_flag("--exact", frontend.exact,
                "Run every instruction as a step of its own, without skipping idle loops");
  app->add_option_function<std::string>(
         "--symbols", [&frontend](const std::string& path) { frontend.symbols = path; },
         "Load the function and object symbols of the program's ELF file as labels")
      ->type_name("FILE.elf");
  app->add_option_function<std::string>(
         "--trace", [&frontend](const std::string& path) { frontend.trace = path; },
         "Write one line per executed instruction into FILE")
      ->type_name("FILE");
  app->add_option_function<std::uint64_t>(
         "--trace-limit", [&frontend](std::uint64_t bytes) { frontend.trace_limit = bytes; },
         "The most bytes a trace file may take (default 1073741824); the trace ends there")
      ->type_name("BYTES");
  app->add_option_function<std::string>(
         "--profile", [&frontend](const std::string& path) { frontend.profile = path; },
         "Count the cycles of every function; at the end write the table into FILE and a "
         "callgrind file into FILE.callgrind")
      ->type_name("FILE");
  app->add_option_function<std::string>(
         "--audio",
         [&frontend](const std::string& choice) {
           frontend.audio = choice == "none" ? AudioChoice::None : AudioChoice::Device;
         },
         "device: the default audio output, or silent if none can be opened (the default); "
         "none: no sound, paced by the system clock")
      ->type_name("OUTPUT")
      ->check(CLI::IsMember({"device", "none"}).description(""));
  app->add_option("--volume", frontend.volume_percent, "Sound volume, 0 to 100 (default 100)")
      ->type_name("PERCENT")
      ->check(CLI::Range(0u, 100u).description(""));
  app->add_flag("--mute", frontend.mute, "No sound; the audio output still paces the run");
  app->footer(key_help_text());

  // Time travel.
  app->add_option_function<std::vector<std::string>>(
         "--save-state-at",
         [&frontend](const std::vector<std::string>& values) {
           std::uint64_t frame = 0;
           const std::string& text = values[0];
           const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frame);
           if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
             throw CLI::ValidationError("--save-state-at", "FRAME is not a number: " + text);
           }
           frontend.save_state_at_frame = frame;
           frontend.save_state_at_file = values[1];
         },
         "Save a state at the end of the loop iteration in which the run produced frame FRAME")
      ->type_name("FRAME FILE")
      ->expected(2);
  app->add_option_function<std::string>(
         "--load-state", [&frontend](const std::string& path) { frontend.load_state = path; },
         "Start from a saved state")
      ->type_name("FILE");
  app->add_option_function<std::uint64_t>(
         "--rewind-seconds", [&frontend](std::uint64_t n) { frontend.rewind_seconds = n; },
         "Keep this many emulated seconds of rewind history (default 60)")
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{24 * 3600}));
  app->add_option_function<std::uint64_t>(
         "--rewind-mb", [&frontend](std::uint64_t n) { frontend.rewind_mb = n; },
         "Keep at most this many MiB of rewind history (default 128)")
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20));
  app->add_flag("--no-rewind", frontend.no_rewind, "Keep no rewind history");
  app->add_option_function<std::string>(
         "--record", [&frontend](const std::string& path) { frontend.record_movie = path; },
         "Record the game pad of every frame into an input movie")
      ->type_name("FILE.kvm");
  app->add_option_function<std::string>(
         "--play", [&frontend](const std::string& path) { frontend.play_movie = path; },
         "Play an input movie; the keyboard takes over at its end")
      ->type_name("FILE.kvm");
  return app;
}

Options parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  const std::unique_ptr<CLI::App> app = make_command_line(options);
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app->exit(error, out, err);
    throw ParseExit{status == 0 ? 0 : 1};
  }
  return options;
}

}  // namespace korvane
