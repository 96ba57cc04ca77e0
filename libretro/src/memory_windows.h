#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "korvane/interconnect.h"
#include "korvane/sram.h"

namespace korvane::libretro {

// The SRAM as the front end sees it (RETRO_MEMORY_SAVE_RAM): one buffer whose address never
// changes, since a front end keeps the pointer, that mirrors the SRAM image's used part.
//
// A front end loads the save file into the buffer right after the game is loaded, before
// the game has run and so before it has touched its SRAM (its used size is still 0). So until
// the first frame the window offers the whole 16 MiB, which holds a save of any length; at the
// first frame whatever the front end put there becomes the SRAM's contents and counts as
// used, as a save file loaded on the command line does. From then on the window is the used
// part, and the front end saves exactly that; a game that never touches its SRAM leaves no
// save file.
class SaveRamWindow {
 public:
  SaveRamWindow();

  std::uint8_t* data() { return bytes_.get(); }
  std::size_t size(const Sram& sram) const { return started_ ? sram.used_size() : Sram::kCapacity; }
  bool started() const { return started_; }

  // At the first frame: the bytes the front end loaded go into `sram`. The used size grows to
  // the smallest image length that holds every byte other than 0xFF (a fresh SRAM's bytes).
  void start(Sram& sram);
  // After every frame: the game's changes, up to the used size, come into the buffer.
  void refresh(const Sram& sram);
  // After a save state was loaded: its SRAM, used size included, is the SRAM from now on,
  // whatever the front end had loaded.
  void restore(const Sram& sram) {
    started_ = true;
    refresh(sram);
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  bool started_ = false;
};

// The work RAM as the front end sees it (RETRO_MEMORY_SYSTEM_RAM), for cheats and
// achievements: the buffer is brought up to date after every frame, and the bytes the front
// end changed in it are written to the machine before the next one.
class WorkRamWindow {
 public:
  static constexpr std::uint32_t kBase = 0x05000000;

  std::uint8_t* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return Interconnect::kWorkRamSize; }

  void refresh(const Interconnect& interconnect);
  void apply_changes(Interconnect& interconnect) const;

 private:
  std::array<std::uint8_t, Interconnect::kWorkRamSize> bytes_{};
};

}  // namespace korvane::libretro
