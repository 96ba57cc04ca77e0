// Korvane's entry point: command line, image loading, the run, and the SRAM save.

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "argparse.h"
#include "frontend.h"
#include "korvane/fatal_error.h"
#include "korvane/rom.h"
#include "korvane/sram.h"
#include "startup.h"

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

int run(int argc, char** argv) {
  const Options options = parse_args(argc, argv);
  const std::string sram_path = sram_path_for(options);
  check_sram_is_not_rom(options.rom_path, sram_path);
  check_developer_outputs(options, sram_path);

  Rom rom = load_rom(options.rom_path);
  check_header(rom);
  Sram sram = load_sram(sram_path);

  FrontendOptions frontend = options.frontend;
  frontend.inputs = {{"ROM", options.rom_path}, {"SRAM", sram_path}};
  frontend.rom_path = options.rom_path;
  run_frontend(std::move(rom), std::move(sram), frontend,
               [&sram_path](const Sram& final_sram) { save_sram(final_sram, sram_path); });
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  try {
    return korvane::run(argc, argv);
  } catch (const korvane::ParseExit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    // StartupError, the core's FatalError (the run ends without a save) and anything else.
    std::cerr << "korvane: " << error.what() << std::endl;
    return 1;
  }
}
