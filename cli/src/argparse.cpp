#include "argparse.h"

#include <CLI/CLI.hpp>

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
