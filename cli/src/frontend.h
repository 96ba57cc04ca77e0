#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input_files.h"
#include "key_bindings.h"
#include "korvane/display.h"
#include "korvane/rom.h"
#include "korvane/sram.h"
#include "sound_output.h"

namespace korvane {

// How the program around the machine behaves, from the command line.
struct FrontendOptions {
  bool headless = false;
  std::optional<std::uint64_t> frames;
  std::optional<std::filesystem::path> screenshot;
  std::optional<std::filesystem::path> eyes;
  std::optional<std::filesystem::path> audio_out;
  std::optional<std::string> input_script;
  bool stats = false;
  bool stats_detail = false;  // --stats with the instruction and affine pixel counts
  bool debug = false;
  // How the eye images are shown (--display, --anaglyph-colors, --palette, --sbs-gap,
  // --swap-eyes).
  DisplaySettings display;
  // The window: initial integer scale, filtered scaling, fullscreen at start.
  int scale = 2;
  bool smooth = false;
  bool fullscreen = false;
  // Emulated speed in percent of real time.
  unsigned speed = 100;
  // The keys and controller inputs of the game pad and the hotkeys.
  InputBindings bindings = InputBindings::defaults();
  bool exact = false;
  std::optional<std::filesystem::path> symbols;
  std::optional<std::filesystem::path> trace;
  std::optional<std::uint64_t> trace_limit;
  std::optional<std::filesystem::path> profile;
  // The ROM and the SRAM file, which the debugger's trace and pictures must not write.
  std::vector<InputFile> inputs;
  // The sound of a windowed run: where it goes, and how loud (0-100 %, 0 when muted).
  AudioChoice audio = AudioChoice::Device;
  unsigned volume_percent = 100;
  bool mute = false;

  // Time travel.
  std::filesystem::path rom_path;
  std::optional<std::filesystem::path> load_state;
  std::optional<std::uint64_t> save_state_at_frame;
  std::filesystem::path save_state_at_file;
  std::optional<std::uint64_t> rewind_seconds;
  std::optional<std::uint64_t> rewind_mb;
  bool no_rewind = false;
  std::optional<std::filesystem::path> record_movie;
  std::optional<std::filesystem::path> play_movie;
};

// Start-up from the audio driver on: starts the audio driver and the console reader, opens
// the window, builds the machine and the emulator and runs it; then hands the SRAM image to
// `save_sram` and writes the requested output files. Throws on every fatal condition (a
// FatalError from the machine before anything is saved); the caller reports it.
void run_frontend(Rom rom, Sram sram, const FrontendOptions& options,
                  const std::function<void(const Sram&)>& save_sram);

}  // namespace korvane
