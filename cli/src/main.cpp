// Korvane's entry point: command line, image loading, the run, and the SRAM save.

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "argparse.h"
#include "frontend.h"
#include "korvane/fatal_error.h"
#include "korvane/rom.h"
#include "korvane/sram.h"
#include "output_paths.h"
#include "startup.h"
#include "stop_signals.h"

namespace korvane {
namespace {

// A missing, unreadable or wrongly sized SRAM file is no failure: the game starts fresh.
Sram load_sram(const std::string& path) {
  try {
    return Sram::load(path);
  } catch (const std::exception&) {
    return Sram();
  }
}

void save_sram(const Sram& sram, const std::string& path) {
  try {
    sram.save(path);
  } catch (const std::exception& error) {
    throw StartupError("failed to save SRAM " + path + ": " + describe_error(error));
  }
}

// Output files never replace the inputs, and never go where no file can be written: refused
// before anything is loaded.
void check_output_paths(const Options& options, const std::string& sram_path) {
  const std::vector<InputFile> inputs = {{"ROM", options.rom_path}, {"SRAM", sram_path}};
  const FrontendOptions& frontend = options.frontend;
  const std::pair<const char*, const std::optional<std::filesystem::path>*> outputs[] = {
      {"--screenshot", &frontend.screenshot},
      {"--eyes", &frontend.eyes},
      {"--audio-out", &frontend.audio_out},
  };
  for (const auto& [option, path] : outputs) {
    if (*path) check_output_path(option, (*path)->string(), inputs);
  }
}

int run(int argc, char** argv) {
  const Options options = parse_args(argc, argv);
  const std::string sram_path = sram_path_for(options);
  check_sram_is_not_rom(options.rom_path, sram_path);
  check_output_paths(options, sram_path);
  check_developer_outputs(options, sram_path);
  const bool saving = check_save_path(sram_path, std::cerr);

  Rom rom = load_rom(options.rom_path);
  check_header(rom);
  Sram sram = load_sram(sram_path);

  FrontendOptions frontend = options.frontend;
  frontend.inputs = {{"ROM", options.rom_path}, {"SRAM", sram_path}};
  frontend.rom_path = options.rom_path;
  run_frontend(std::move(rom), std::move(sram), frontend,
               [&sram_path, saving](const Sram& final_sram) {
                 if (saving) save_sram(final_sram, sram_path);
               });
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  // Before anything else, so that no signal finds the default action during start-up.
  korvane::install_signal_handling();
  try {
    return korvane::run(argc, argv);
  } catch (const korvane::ParseExit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    // StartupError, the core's FatalError (the run ends without a save) and anything else;
    // a path with a line break in it still makes a report of one line.
    std::cerr << "korvane: " << korvane::one_line(error.what()) << std::endl;
    return 1;
  }
}
