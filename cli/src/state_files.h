#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

class VirtualBoy;

// The whole file; throws std::system_error carrying the path (a directory included).
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

// The run loop's position, kept in a state file beside the machine: how many cycles the
// machine had run past the loop's latest target, so that a run loaded from the state meets
// its targets (and the game pad changes) at exactly the cycles the original run did.
struct RunPosition {
  std::int64_t cycles_past_target = 0;
};

// A state file of the running machine and the loop's position.
std::vector<std::uint8_t> make_state_file(VirtualBoy& machine, RunPosition position);
// Loads a state file into the machine and returns the loop's position; throws
// std::runtime_error with "failed to load state FILE: reason" and leaves the machine as it
// was when the file cannot be read or is refused.
RunPosition load_state_file(VirtualBoy& machine, const std::filesystem::path& path);
// Saves the machine into a state file; throws std::runtime_error with
// "failed to save state FILE: reason".
void save_state_file(VirtualBoy& machine, RunPosition position, const std::filesystem::path& path);

// Where the window keeps its state slots: $XDG_DATA_HOME/korvane/states, or
// ~/.local/share/korvane/states; nothing when neither variable is set.
std::optional<std::filesystem::path> state_directory();
// The file of a slot (0-9) for the game in `rom_path`: "GAME.slotN.kvs", GAME being the ROM
// file's name without its extension.
std::filesystem::path state_slot_file(const std::filesystem::path& directory,
                                      const std::filesystem::path& rom_path, int slot);

}  // namespace korvane
