#include "korvane/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/assembler.h"
#include "korvane/fatal_error.h"
#include "korvane/virtual_boy.h"
#include "vip_stereo_cartridge.h"
#include "vsu_tone_cartridge.h"

namespace korvane {
namespace {

std::uint64_t fnv1a(std::uint64_t hash, const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
  return hash;
}

// Hashes what the machine hands out, in order.
struct Outputs final : Sink<VideoFrame>, Sink<AudioFrame> {
  std::uint64_t video = 0xcbf29ce484222325u;
  std::uint64_t audio = 0xcbf29ce484222325u;
  std::uint64_t frames = 0;
  void append(VideoFrame frame) override {
    video = fnv1a(video, frame.left.data(), frame.left.size());
    video = fnv1a(video, frame.right.data(), frame.right.size());
    ++frames;
  }
  void append(AudioFrame frame) override {
    audio = fnv1a(audio, reinterpret_cast<const std::uint8_t*>(&frame), sizeof frame);
  }
};

// Start, A and the left pad in turns, so that games get past their title screens and play.
void press_for_frame(GamePad& pad, std::uint64_t frame) {
  pad = {};
  pad.start_pressed = frame % 70 < 5;
  pad.a_pressed = frame % 70 >= 35 && frame % 70 < 40;
  pad.left_right_pressed = frame % 200 >= 100 && frame % 200 < 140;
  pad.left_down_pressed = frame % 90 >= 60 && frame % 90 < 66;
}

// Runs `frames` frames, the game pad changing after each, from frame number `first`.
void run_frames(VirtualBoy& machine, std::uint64_t first, std::uint64_t frames, Outputs& out) {
  for (std::uint64_t frame = first; frame < first + frames; ++frame) {
    const std::uint64_t before = out.frames;
    while (out.frames == before) {
      machine.run({.cycles = 1'000'000, .stop_after_frame = true}, out, out);
    }
    press_for_frame(machine.interconnect.game_pad(), frame + 1);
  }
}

std::vector<std::uint8_t> state_of(VirtualBoy& machine) {
  std::vector<std::uint8_t> state;
  write_machine_state(machine, state);
  return state;
}

struct Cartridge {
  std::string name;
  std::vector<std::uint8_t> rom;
  std::uint64_t save_at;
};

std::vector<Cartridge> cartridges() {
  std::vector<Cartridge> list = {
      {"stereo", assemble_cartridge(testing::kStereoCartridge), 30},
      {"tone", assemble_cartridge(testing::kToneAndNoiseCartridge, {.size = 1024}), 30},
  };
  const std::filesystem::path dir = KORVANE_ROMS_DIR;
  if (std::filesystem::is_directory(dir)) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".vb") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      list.push_back({entry.path().stem().string(), std::move(bytes), 500});
    }
  }
  return list;
}

// A state saved in the middle of a run and loaded into a fresh machine goes on exactly as
// the original did, and saving disturbs nothing: a run that never saved ends the same way.
class SnapshotDeterminism : public ::testing::TestWithParam<Cartridge> {};

TEST_P(SnapshotDeterminism, ARestoredMachineGoesOnExactlyAsTheOriginal) {
  {
    const Cartridge& cartridge = GetParam();
    constexpr std::uint64_t kAfter = 150;
    const auto machine = [&] {
      return std::make_unique<VirtualBoy>(Rom::from_bytes(cartridge.rom), Sram());
    };

    auto original = machine();
    Outputs before;
    run_frames(*original, 0, cartridge.save_at, before);
    const std::vector<std::uint8_t> snapshot = save_snapshot(*original);
    Outputs after;
    run_frames(*original, cartridge.save_at, kAfter, after);

    auto restored = machine();
    ASSERT_NO_THROW(load_snapshot(*restored, snapshot));
    Outputs again;
    run_frames(*restored, cartridge.save_at, kAfter, again);
    EXPECT_EQ(after.video, again.video);
    EXPECT_EQ(after.audio, again.audio);
    EXPECT_EQ(state_of(*original), state_of(*restored));

    auto unsaved = machine();
    Outputs whole;
    run_frames(*unsaved, 0, cartridge.save_at + kAfter, whole);
    EXPECT_EQ(state_of(*original), state_of(*unsaved));
  }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, SnapshotDeterminism, ::testing::ValuesIn(cartridges()),
                         [](const ::testing::TestParamInfo<Cartridge>& info) {
                           std::string name;
                           for (const char c : info.param.name) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST(Snapshot, KeepsTheSramAndItsUsedSizeAndCarriesTheCallersBytes) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(testing::kStereoCartridge);
  VirtualBoy machine(Rom::from_bytes(rom), Sram());
  machine.interconnect.write_byte(0x06000010, 0x42);
  machine.interconnect.write_byte(0x06F00000, 0x17);  // far beyond the used size
  const std::vector<std::uint8_t> extra = {1, 2, 3};
  const std::vector<std::uint8_t> snapshot = save_snapshot(machine, extra);

  VirtualBoy restored(Rom::from_bytes(rom), Sram());
  restored.interconnect.write_byte(0x06000800, 0x99);  // not in the snapshot: back to 0xFF
  EXPECT_EQ(load_snapshot(restored, snapshot), extra);
  const Sram& sram = restored.interconnect.sram();
  EXPECT_EQ(sram.read(0x10), 0x42);
  EXPECT_EQ(sram.read(0xF00000), 0x17);
  EXPECT_EQ(sram.read(0x800), 0xFF);
  EXPECT_EQ(sram.used_size(), machine.interconnect.sram().used_size());
  EXPECT_EQ(state_of(restored), state_of(machine));
}

// A bad snapshot is refused with its reason and leaves the machine as it was.
TEST(Snapshot, RefusesBadDataAndLeavesTheMachineAlone) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(testing::kStereoCartridge);
  VirtualBoy source(Rom::from_bytes(rom), Sram());
  Outputs out;
  run_frames(source, 0, 20, out);
  const std::vector<std::uint8_t> good = save_snapshot(source);

  const auto cut = [&](std::size_t size) {
    return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(size));
  };
  const auto flipped = [&](std::size_t at) {
    std::vector<std::uint8_t> bytes = good;
    bytes[at] ^= 0x10;
    return bytes;
  };
  std::vector<std::uint8_t> version_2 = good;
  version_2[8] = 2;
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  VirtualBoy other_game(Rom::from_bytes(assemble_cartridge(testing::kToneAndNoiseCartridge)),
                        Sram());

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "the state file is empty"},
      {"other file", {'P', 'K', 3, 4, 0, 0}, "not a Korvane state"},
      {"cut in the magic", cut(5), "the state is truncated"},
      {"cut in the ROM hash", cut(20), "the state is truncated"},
      {"cut in the version text", cut(46), "the state is truncated"},
      {"cut after the header", cut(50), "the state is truncated"},
      {"cut in the middle", cut(good.size() / 2), "the state is truncated"},
      {"cut by one byte", cut(good.size() - 1), "the state is truncated"},
      {"byte flipped in the version text", flipped(46), "the state is corrupt"},
      {"byte flipped in the data", flipped(good.size() / 2), "the state is corrupt"},
      {"byte flipped in the checksum", flipped(good.size() - 2), "the state is corrupt"},
      {"bytes after the data", trailing, "the state is corrupt"},
      {"another format version", version_2,
       "the state has format version 2; this Korvane reads version 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualBoy machine(Rom::from_bytes(rom), Sram());
    run_frames(machine, 0, 5, out);
    const std::vector<std::uint8_t> before = state_of(machine);
    try {
      load_snapshot(machine, c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const SnapshotError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(state_of(machine), before);
  }
  try {
    load_snapshot(other_game, good);
    ADD_FAILURE() << "accepted a state of another ROM";
  } catch (const SnapshotError& error) {
    EXPECT_STREQ(error.what(), "the state belongs to another ROM");
  }
}

// The raw state is checked value by value too: a caller that keeps raw states (or a bad
// one from outside) cannot put a counter or index out of its range.
TEST(Snapshot, RawStateWithAValueOutOfRangeIsRefused) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(testing::kStereoCartridge);
  VirtualBoy machine(Rom::from_bytes(rom), Sram());
  std::vector<std::uint8_t> state = state_of(machine);
  const std::vector<std::uint8_t> before = state;
  // Every boolean of the CPU section (after 33 registers and the PSW's first flag) is 0 or 1.
  state[8 + 33 * 4] = 7;
  EXPECT_THROW(read_machine_state(machine, state), SnapshotError);
  state = before;
  state.pop_back();
  EXPECT_THROW(read_machine_state(machine, state), SnapshotError);
  EXPECT_EQ(state_of(machine), before);
}

// Whatever a damaged raw state holds, loading it is refused or gives a machine that runs (a
// bad program may end in its fatal error): no value can reach past an array or hang a clock.
TEST(Snapshot, DamagedRawStatesAreRefusedOrRunSafely) {
  const std::vector<std::uint8_t> rom = assemble_cartridge(testing::kStereoCartridge);
  VirtualBoy source(Rom::from_bytes(rom), Sram());
  source.interconnect.write_byte(0x06000000, 1);
  Outputs out;
  run_frames(source, 0, 12, out);
  const std::vector<std::uint8_t> good = state_of(source);
  // Everything but the bulk of VRAM and work RAM, where any byte is a valid byte.
  std::vector<std::size_t> fields;
  for (std::size_t at = 0; at < good.size(); ++at) {
    if (at < 4096 || at + 8192 > good.size()) fields.push_back(at);
  }
  std::uint64_t random = 0x9E3779B97F4A7C15u;
  const auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> damaged = good;
    for (int n = 0; n < 3; ++n) {
      damaged[fields[next() % fields.size()]] = static_cast<std::uint8_t>(next());
    }
    VirtualBoy machine(Rom::from_bytes(rom), Sram());
    try {
      read_machine_state(machine, damaged);
    } catch (const SnapshotError&) {
      continue;
    }
    ++loaded;
    try {
      NullSink<VideoFrame> video;
      NullSink<AudioFrame> audio;
      machine.run({.cycles = 800'000}, video, audio);
    } catch (const FatalError&) {
    }
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Writing a state over the previous one notes exactly what changed, also in VRAM and work
// RAM, and passes over the parts of VRAM that the VIP has seen no change in since: a byte of
// the state put wrong there is not even looked at, until the game writes that part (a frame
// buffer, or elsewhere the 4 KiB page of the byte).
TEST(StateChanges, NotesWhatChangedAndPassesOverUnchangedVram) {
  VirtualBoy machine(Rom::from_bytes(assemble_cartridge(testing::kStereoCartridge)), Sram());
  NullSink<VideoFrame> video;
  NullSink<AudioFrame> audio;
  machine.run({.cycles = 400'000}, video, audio);
  std::vector<std::uint8_t> state;
  write_machine_state(machine, state);
  StateChanges changes;
  update_machine_state(machine, state, changes);  // the first writing over compares it all

  const std::string_view tag = "VIP ";
  const auto vip = std::search(state.begin(), state.end(), tag.begin(), tag.end());
  ASSERT_NE(vip, state.end());
  const std::size_t vram = static_cast<std::size_t>(vip - state.begin()) + 8;
  // Each place put wrong, and the address the game then writes: in a frame buffer anywhere in
  // it, elsewhere in the same page.
  struct Place {
    std::uint32_t wrong, written;
  };
  const Place places[] = {
      {0x08010, 0x0D011},  // left frame buffer 1
      {0x06010, 0x06FFE},  // characters
      {0x21234, 0x21000},  // a background map
      {0x3D810, 0x3DFF0},  // the world attributes
  };
  for (const Place& place : places) state[vram + place.wrong] ^= 0x5A;
  std::vector<std::uint8_t> wrong = state;
  update_machine_state(machine, state, changes);
  EXPECT_EQ(state, wrong);

  for (const Place& place : places) {
    SCOPED_TRACE(place.written);
    machine.interconnect.write_byte(place.written, 0x77);
    machine.interconnect.write_byte(0x05000123, place.written & 0xFF);  // work RAM
    const std::vector<std::uint8_t> before = state;
    update_machine_state(machine, state, changes);
    EXPECT_EQ(state[vram + place.wrong], machine.interconnect.read_byte(place.wrong));
    std::vector<std::uint8_t> undone = state;
    StateChanges::undo(undone, changes.old_size, changes.blocks);
    EXPECT_EQ(undone, before);
  }
  std::vector<std::uint8_t> now;
  write_machine_state(machine, now);
  EXPECT_EQ(state, now);
}

}  // namespace
}  // namespace korvane
