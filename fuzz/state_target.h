// Fuzz target for snapshots, the bytes a state file or a front end's serialize call hands
// back. The input is a list of patches (two bytes of offset, one byte of value) laid over the
// raw state of a machine that has run a few frames, and the input itself as a whole state
// file:
//  - `read_machine_state` either refuses the patched state with a SnapshotError and leaves
//    the machine exactly as it was, or loads it, and the machine then runs two frames ending
//    in nothing but the console's own FatalError;
//  - a machine loaded with the unpatched state gives it back byte for byte;
//  - `load_snapshot` refuses the input with a SnapshotError (it is never a valid file) and
//    leaves the machine as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../core/tests/vip_stereo_cartridge.h"
#include "harness.h"
#include "korvane/assembler.h"
#include "korvane/fatal_error.h"
#include "korvane/snapshot.h"
#include "korvane/virtual_boy.h"

namespace korvane::fuzz {

namespace state_detail {

struct Base {
  std::vector<std::uint8_t> rom = assemble_cartridge(testing::kStereoCartridge);
  std::vector<std::uint8_t> state;
  Base() {
    VirtualBoy machine(Rom::from_bytes(rom), Sram());
    machine.interconnect.write_byte(0x06000000, 1);
    NullSink<VideoFrame> video;
    NullSink<AudioFrame> audio;
    machine.run({.cycles = 2'000'000}, video, audio);
    write_machine_state(machine, state);
  }
};

inline std::vector<std::uint8_t> state_of(VirtualBoy& machine) {
  std::vector<std::uint8_t> state;
  write_machine_state(machine, state);
  return state;
}

}  // namespace state_detail

inline void state_target(const std::uint8_t* data, std::size_t size) {
  static const state_detail::Base base;
  // The offsets reach the CPU's part and the last 64 KiB, where the devices' fields and the
  // SRAM lie; the middle is VRAM and work RAM, where every byte is valid.
  std::vector<std::uint8_t> patched = base.state;
  for (std::size_t at = 0; at + 3 <= size; at += 3) {
    const std::size_t offset = data[at] | data[at + 1] << 8;
    const std::size_t index = offset < 0x8000 ? offset : patched.size() - (offset - 0x8000) - 1;
    patched[index] = data[at + 2];
  }

  auto machine = std::make_unique<VirtualBoy>(Rom::from_bytes(base.rom), Sram());
  const std::vector<std::uint8_t> fresh = state_detail::state_of(*machine);
  bool loaded = true;
  try {
    read_machine_state(*machine, patched);
  } catch (const SnapshotError&) {
    loaded = false;
    require(state_detail::state_of(*machine) == fresh, "a refused state changed the machine");
  }
  if (loaded) {
    try {
      NullSink<VideoFrame> video;
      NullSink<AudioFrame> audio;
      machine->run({.cycles = 800'000}, video, audio);
    } catch (const FatalError&) {
    }
  }

  read_machine_state(*machine, base.state);
  require(state_detail::state_of(*machine) == base.state, "a loaded state did not come back");

  const std::vector<std::uint8_t> before = state_detail::state_of(*machine);
  bool refused = false;
  try {
    load_snapshot(*machine, {data, size});
  } catch (const SnapshotError&) {
    refused = true;
  }
  require(refused, "bytes from the fuzzer were taken as a state file");
  require(state_detail::state_of(*machine) == before, "a refused state file changed the machine");
}

}  // namespace korvane::fuzz
