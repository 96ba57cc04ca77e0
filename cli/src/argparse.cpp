#include "argparse.h"

#include <CLI/CLI.hpp>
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
