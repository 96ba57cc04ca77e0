/*
 * Times how long it takes to save a machine, load it back and update an already written state.
 * Each benchmark calls busy_machine() for a machine of its own, played forward by scripted button
 * presses, and reports an error instead of a time when that yields null. The update benchmark also
 * runs the machine between measurements, so that its state moves on.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "korvane/snapshot.h"
#include "korvane/virtual_boy.h"

namespace {

// A machine in the middle of a busy game: Fishbone's play, fish swimming over a scrolling
// sea floor, reached by pressing Start and A in turns.
std::unique_ptr<korvane::VirtualBoy> busy_machine() {
  const std::filesystem::path path = std::filesystem::path(KORVANE_ROMS_DIR) / "fishbone.vb";
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector, which the next line turns into null.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) return nullptr;
  auto machine = std::make_unique<korvane::VirtualBoy>(korvane::Rom::from_bytes(std::move(bytes)),
                                                       korvane::Sram());
  korvane::NullSink<korvane::VideoFrame> video;
  korvane::NullSink<korvane::AudioFrame> audio;
  for (int frame = 1; frame <= 700; ++frame) {
    machine->run({400'000, nullptr, false}, video, audio);
    korvane::GamePad& pad = machine->interconnect.game_pad();
    // The buttons are set after a run, so they act from the next one: Start set at frames 50 to 54
    // is held in runs 51 to 55. After frame 700 (700 % 150 = 100) both are released.
    pad.start_pressed = frame % 150 >= 50 && frame % 150 < 55;
    pad.a_pressed = frame % 150 >= 120 && frame % 150 < 125;
  }
  return machine;
}

void BM_SnapshotSaveBusyGame(benchmark::State& state) {
  auto machine = busy_machine();
  if (!machine) return state.SkipWithError("fishbone.vb not found");
  std::size_t size = 0;
  for (auto _ : state) size = korvane::save_snapshot(*machine).size();
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotSaveBusyGame)->Unit(benchmark::kMillisecond);

void BM_SnapshotLoadBusyGame(benchmark::State& state) {
  auto machine = busy_machine();
  if (!machine) return state.SkipWithError("fishbone.vb not found");
  const std::vector<std::uint8_t> snapshot = korvane::save_snapshot(*machine);
  for (auto _ : state) korvane::load_snapshot(*machine, snapshot);
}
BENCHMARK(BM_SnapshotLoadBusyGame)->Unit(benchmark::kMillisecond);

// What rewind recording pays per frame for the state: writing it over the previous one.
void BM_SnapshotUpdateAfterAFrame(benchmark::State& state) {
  auto machine = busy_machine();
  if (!machine) return state.SkipWithError("fishbone.vb not found");
  korvane::NullSink<korvane::VideoFrame> video;
  korvane::NullSink<korvane::AudioFrame> audio;
  std::vector<std::uint8_t> newest;
  // This first full write gives the loop a previous state to update.
  korvane::write_machine_state(*machine, newest);
  korvane::StateChanges changes;
  std::size_t changed = 0;
  for (auto _ : state) {
    // Emulating the next frame stays outside the measured time.
    state.PauseTiming();
    machine->run({400'000, nullptr, false}, video, audio);
    state.ResumeTiming();
    korvane::update_machine_state(*machine, newest, changes);
    changed += changes.blocks.size();
  }
  state.counters["changed bytes"] =
      benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SnapshotUpdateAfterAFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
