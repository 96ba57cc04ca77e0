/*
 * Turns the command line and an optional configuration file into one Options value. An early scan
 * finds --config and --print-config, the file's settings are parsed into the options, and the real
 * command line is parsed over them, so it wins where both set a value. Both sources go through the
 * same parser from make_command_line(), so a key in the file obeys the rules of its option. Every
 * early end is a ParseExit: 0 after help, version or the printed configuration, 1 after an error
 * whose message has gone to err.
 */
#include "argparse.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "config_file.h"
#include "input_script.h"
#include "key_help.h"
#include "output_paths.h"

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

// An option whose text a parser of the display module turns into a value; the parser's
// message is the usage error.
template <typename Parse, typename Store>
CLI::Option* add_parsed_option(CLI::App& app, const std::string& name, Parse parse, Store store,
                               const std::string& help) {
  // The check runs before the option function, so store only sees text the parser has accepted.
  // The text is therefore parsed twice, and the parser must give the same answer both times.
  return app
      .add_option_function<std::string>(
          name, [parse, store](const std::string& text) { store(parse(text)); }, help)
      ->check([parse](const std::string& text) {
        // CLI11 takes a non-empty string from a check as the error message and an empty one as
        // success. Only std::invalid_argument is translated here; another exception type would
        // pass through.
        try {
          parse(text);
        } catch (const std::invalid_argument& error) {
          return std::string(error.what());
        }
        return std::string();
      });
}

// The callbacks keep a reference to display, so it must outlive the app.
void add_display_options(CLI::App& app, DisplaySettings& display) {
  add_parsed_option(
      app, "--display", parse_display_mode, [&display](DisplayMode mode) { display.mode = mode; },
      "How the eyes are shown: anaglyph (default), side-by-side, left or right")
      ->type_name("MODE");
  add_parsed_option(
      app, "--anaglyph-colors", parse_anaglyph_colors,
      [&display](std::pair<Rgb, Rgb> colors) {
        display.left_color = colors.first;
        display.right_color = colors.second;
      },
      "The anaglyph's colours: LEFT,RIGHT as RRGGBB, or red-cyan (default), red-blue, "
      "red-green, green-magenta, yellow-blue")
      ->type_name("COLORS");
  add_parsed_option(
      app, "--palette", parse_palette, [&display](Rgb palette) { display.palette = palette; },
      "The colour of the one-eye and side-by-side views: red (default), grey or RRGGBB")
      ->type_name("PALETTE");
  // The range includes both ends. The empty description keeps the range out of the help text.
  app.add_option("--sbs-gap", display.gap, "Black columns between the side-by-side eyes")
      ->type_name("PIXELS")
      ->check(CLI::Range(0, 4096).description(""));
  app.add_flag("--swap-eyes", display.swap_eyes,
               "Side by side with the right eye on the left (cross-eyed viewing)");
}

// Every option value must say something: an empty path or number ("--sram=", "-s ''") is a
// usage error naming its option. The parser itself would take the argument after "--sram="
// as its value.
void reject_empty_values(const CLI::App& app, int argc, const char* const* argv) {
  // Flags have a type size of 0 and take no value. Names the parser does not know also give false
  // here, which leaves the complaint about them to the parser.
  const auto takes_value = [&app](std::string_view name) {
    const CLI::Option* option = app.get_option_no_throw(std::string(name));
    return option != nullptr && option->get_type_size() != 0;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Whatever follows "--" is positional, even if it begins with a dash.
    if (arg == "--") break;
    if (!arg.starts_with("-")) continue;
    const std::size_t equals = arg.find('=');
    // Without an equals sign find() gives npos, and substr() then returns the whole argument.
    const std::string_view name = arg.substr(0, equals);
    if (!takes_value(name)) continue;
    // Two forms count as empty: "--sram=", where the equals sign at index 6 is the last of 7
    // characters, and "-s" followed by an empty argument. An option at the very end with nothing
    // after it is left to the parser.
    const bool empty = equals != std::string_view::npos
                           ? equals + 1 == arg.size()
                           : i + 1 < argc && std::string_view(argv[i + 1]).empty();
    if (empty) throw CLI::ValidationError(std::string(name), "the value must not be empty");
  }
}

}  // namespace

// Builds the parser and binds it to options by reference. Nothing is stored until parse() runs,
// and options must stay in place until then. An option that is not given leaves its field alone,
// which is what lets parse_args() parse twice over the same object.
std::unique_ptr<CLI::App> make_command_line(Options& options) {
  auto app = std::make_unique<CLI::App>(kAbout, kProgramName);
  app->formatter(std::make_shared<HelpFormatter>());
  app->set_version_flag("--version", std::string(kProgramName) + " " + kProgramVersion);

  // Required by default; parse_over() and parse_args() change this on the finished app.
  app->add_option("ROM", options.rom_path, "The name of the ROM to load")->required();
  app->add_option_function<std::string>(
         "-s,--sram", [&options](const std::string& path) { options.sram_path = path; },
         "Path to an SRAM")
      ->type_name("SRAM");

  FrontendOptions& frontend = options.frontend;
  app->add_flag("--headless", frontend.headless,
                "Run without window and audio device, as fast as possible");
  app->add_option_function<std::string>(
         "--frames",
         [&frontend](const std::string& frames) { frontend.frames = parse_frame_count(frames); },
         "End the run after the machine has produced N video frames")
      ->type_name("N")
      ->check([](const std::string& frames) {
        // Refuses what parse_frame_count() answers with nullopt, so the option function above
        // stores a real count.
        return parse_frame_count(frames)
                   ? std::string()
                   : "N must be a decimal number from 1 to " + std::to_string(kMaxFrameCount);
      });
  app->add_option_function<std::string>(
         "--screenshot", [&frontend](const std::string& path) { frontend.screenshot = path; },
         "At the end, write the last image shown, as the display mode shows it, as an RGB PNG")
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
        // The parsed script is thrown away: this only tests the text, and the option keeps the
        // text itself.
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
  add_display_options(*app, frontend.display);
  app->add_option("--scale", frontend.scale, "The window's initial size in multiples of the image")
      ->type_name("N")
      ->check(CLI::Range(1, 16).description(""));
  app->add_flag("--smooth", frontend.smooth,
                "Filtered scaling to any size instead of whole multiples");
  app->add_flag("--fullscreen", frontend.fullscreen, "Start in fullscreen (F11 or Alt+Enter)");
  app->add_option("--speed", frontend.speed,
                  "Run at this percentage of the console's speed (sound resampled)")
      ->type_name("PERCENT")
      ->check(CLI::Range(10, 1000).description(""));
  // Read before the rest by parse_args; here so that the parser knows them.
  app->add_option("--config", options.config_path,
                  "Read this configuration file instead of $XDG_CONFIG_HOME/korvane/config.toml")
      ->type_name("FILE");
  app->add_flag("--print-config", options.print_config,
                "Print the effective configuration as a file with every key, then exit");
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
           // Anything but "none" would mean Device, but the membership check below lets only the
           // two names through.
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
           // from_chars stops at the first character that is no digit, so "120x" converts to 120
           // with end short of the text's end. Comparing end with the text's end refuses such
           // input; a minus sign or a number too large for 64 bits shows up in error.
           const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frame);
           if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
             // Thrown from inside the callback, this is still a CLI::ParseError, so parse_args()
             // reports it like any other usage error.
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

// Accepts plain decimal digits with a value from 1 to kMaxFrameCount; signs, spaces and empty text
// give nullopt. Leading zeros are allowed, so "007" is 7.
std::optional<std::uint64_t> parse_frame_count(std::string_view text) {
  // Nineteen digits make at most 9,999,999,999,999,999,999, which fits in 64 bits, so the sum
  // below cannot overflow before it is compared with the limit.
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value == 0 || value > kMaxFrameCount) return std::nullopt;
  return value;
}

namespace {

// The value of --config and whether --print-config is there, before the real parse.
struct EarlyOptions {
  std::optional<std::string> config_path;
  bool print_config = false;
};

// Looks only for the two options and reports no errors, since the real parse sees the same
// arguments later. If --config is repeated, the last path stays.
EarlyOptions scan_early_options(int argc, const char* const* argv) {
  EarlyOptions early;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    // The increment steps over the path, so it is not examined as an option. A --config with
    // nothing after it is ignored here.
    if (arg == "--config" && i + 1 < argc) early.config_path = argv[++i];
    // Nine is the length of "--config=".
    if (arg.starts_with("--config=")) early.config_path = std::string(arg.substr(9));
    if (arg == "--print-config") early.print_config = true;
  }
  return early;
}

// Parses `arguments` (without the program name) over `options`; CLI11 leaves every option
// that is not given as it was.
void parse_over(Options& options, std::vector<std::string> arguments, bool rom_required) {
  const std::unique_ptr<CLI::App> app = make_command_line(options);
  // A configuration file names no ROM, so its settings must be able to parse without one.
  app->get_option("ROM")->required(rom_required);
  std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
  app->parse(arguments);
}

// The file's options under the command line's: each setting alone first, so that a bad one
// is reported at its place in the file.
void apply_config_file(Options& options, const std::string& path) {
  const ConfigFile config = read_config_file(path, options.frontend.bindings);
  std::vector<std::string> all;
  for (const ConfigSetting& setting : config.settings) {
    // A fresh Options for each setting keeps the trial parse away from the caller's options, which
    // stay untouched until every setting has passed.
    Options scratch;
    const std::unique_ptr<CLI::App> app = make_command_line(scratch);
    // Looked up before parsing, so that an unknown key is reported at the key's own place with a
    // message of its own.
    if (app->get_option_no_throw("--" + setting.key) == nullptr) {
      throw ConfigError(setting.key_place + ": unknown key '" + setting.key + "'");
    }
    try {
      parse_over(scratch, setting.arguments, false);
    } catch (const CLI::ParseError& error) {
      std::string message = error.what();
      const std::string option_prefix = "--" + setting.key + ": ";
      // The parser's message may begin with the option's name, such as "--scale: ". It is cut off
      // because the line below already names the key as the file writes it.
      if (message.starts_with(option_prefix)) message.erase(0, option_prefix.size());
      throw ConfigError(setting.place + ": " + setting.key + ": " + message);
    }
    all.insert(all.end(), setting.arguments.begin(), setting.arguments.end());
  }
  // Now all settings together, in file order, go into the real options.
  parse_over(options, all, false);
  // Key bindings are not command-line options, so the parse does not carry them and they are
  // copied separately.
  options.frontend.bindings = config.bindings;
  options.config_path = path;
}

}  // namespace

Options parse_args(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  const EarlyOptions early = scan_early_options(argc, argv);
  std::optional<std::string> config_path = early.config_path;
  if (!config_path) {
    const std::optional<std::filesystem::path> usual = default_config_path();
    // With an error code, exists() does not throw; a path that cannot be examined counts as
    // absent. A path given by --config skips this test and goes straight to the reader.
    std::error_code error;
    if (usual && std::filesystem::exists(*usual, error)) config_path = usual->string();
  }
  if (config_path) {
    try {
      apply_config_file(options, *config_path);
    } catch (const ConfigError& error) {
      err << "korvane: " << error.what() << std::endl;
      throw ParseExit{1};
    }
  }

  // A new parser over the options the file has already filled: what the command line leaves out
  // keeps the file's value.
  const std::unique_ptr<CLI::App> app = make_command_line(options);
  // Printing the configuration needs no game, so the ROM may then be missing.
  app->get_option("ROM")->required(!early.print_config);
  try {
    // Must come before parse(), which would take the following argument as the missing value. It
    // stands inside the try because it throws a ParseError as well.
    reject_empty_values(*app, argc, argv);
    app->parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports a request for help or the version as an exception too, with the exit code for
    // success.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app->exit(error, out, err);  // the help or the version
      throw ParseExit{0};
    }
    // An argument with a line break in it still makes a message of one line.
    err << one_line(error.what()) << "\nRun with --help for more information.\n";
    throw ParseExit{1};
  }
  // Checked after both parses, so the output shows the file's settings with the command line's on
  // top.
  if (options.print_config) {
    out << format_config(options);
    throw ParseExit{0};
  }
  return options;
}

}  // namespace korvane
