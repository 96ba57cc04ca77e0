#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core_options.h"
#include "korvane/display.h"
#include "korvane/game_pad.h"
#include "korvane/rom.h"
#include "korvane/snapshot.h"
#include "korvane/virtual_boy.h"
#include "memory_windows.h"

namespace korvane::libretro {

// One loaded game as a libretro core runs it: the machine, the picture and sound of its last
// frame and the memory the front end sees. Knows nothing of the libretro callbacks.
class LibretroCore {
 public:
  static constexpr unsigned kHeight = kScreenHeight;
  // A video frame every 400,000 cycles of the 20 MHz clock, a sound frame every 480.
  static constexpr std::uint32_t kFrameCycles = 400'000;
  static constexpr double kFramesPerSecond = 20'000'000.0 / kFrameCycles;
  static constexpr double kSampleRate = 20'000'000.0 / Vsu::kSamplePeriod;

  // The game in `bytes`, after the command line's start-up checks; `name` stands for its path
  // in their messages. Throws StartupError.
  static std::unique_ptr<LibretroCore> load(std::vector<std::uint8_t> bytes,
                                            const std::string& name, const CoreSettings& settings);
  // The same for a file.
  static std::unique_ptr<LibretroCore> load(const std::string& path, const CoreSettings& settings);

  LibretroCore(Rom rom, const CoreSettings& settings);

  const CoreSettings& settings() const { return settings_; }
  // The last picture is shown again in the new display settings.
  void set_settings(const CoreSettings& settings);

  // Runs the machine with `pad` held up to and including the step that hands over its next
  // video frame. A FatalError from the machine stops the emulation for good (until a reset)
  // and is passed on; a stopped machine adds a frame's length of silence and no picture.
  // Returns whether a new picture came.
  bool run_frame(const GamePad& pad);
  // The newest picture in the display mode as 0x00RRGGBB words, row-major, picture_width()
  // words a row; black before the first frame.
  std::span<const std::uint32_t> picture() const;
  unsigned picture_width() const;
  // The last frame's sound, left and right samples interleaved.
  std::span<const std::int16_t> audio() const { return audio_; }

  // Power cycles the console: a new machine with the same ROM and the SRAM as it stands.
  void reset();
  bool stopped() const { return stopped_; }

  // The SRAM window; after a fatal error it offers nothing, so the front end writes no save
  // of a crashed game and the previous save file stays as it was.
  std::uint8_t* save_ram_data() { return save_ram_.data(); }
  std::size_t save_ram_size() const;
  std::uint8_t* system_ram_data() { return work_ram_.data(); }
  static constexpr std::size_t system_ram_size() { return WorkRamWindow::size(); }

  // Save states for the front end: a header of the core's own (a tag, a format version, the
  // machine state's length and the ROM's SHA-256) and the machine state, padded with zeros to
  // a multiple of kStateGrain bytes, so that the size changes seldom as the SRAM fills.
  static constexpr std::size_t kStateGrain = 64 * 1024;
  std::size_t state_size();
  // Writes the state into `out`; false when it does not fit.
  bool save_state(std::span<std::uint8_t> out);
  // Restores a state that save_state wrote for the same game; throws SnapshotError, leaving
  // the machine as it was, for anything else.
  void load_state(std::span<const std::uint8_t> state);

  VirtualBoy& machine() { return *machine_; }

 private:
  void add_silence();

  std::unique_ptr<VirtualBoy> machine_;
  CoreSettings settings_;
  PictureRenderer renderer_;
  // The picture before the first frame.
  std::vector<std::uint32_t> black_;
  std::vector<std::int16_t> audio_;
  VectorSink<AudioFrame> audio_frames_;
  SaveRamWindow save_ram_;
  WorkRamWindow work_ram_;
  bool stopped_ = false;
  Sha256 rom_hash_;
  // The machine state last written, kept so that writing allocates seldom.
  std::vector<std::uint8_t> machine_state_;
  // Cycles the stopped machine would have run, for the length of its silence.
  std::uint64_t silent_cycles_ = 0;
};

}  // namespace korvane::libretro
