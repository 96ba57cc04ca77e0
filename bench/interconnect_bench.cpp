#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/interconnect.h"

namespace {

std::unique_ptr<korvane::Interconnect> make_bus() {
  std::vector<std::uint8_t> rom(1024 * 1024);
  for (std::size_t i = 0; i < rom.size(); ++i) {
    rom[i] = static_cast<std::uint8_t>(i * 7);
  }
  return std::make_unique<korvane::Interconnect>(korvane::Rom::from_bytes(std::move(rom)),
                                                 korvane::Sram());
}

// Walks 4 KiB of a region halfword by halfword, as instruction fetches do.
void read_halfwords(benchmark::State& state, std::uint32_t base) {
  auto bus = make_bus();
  std::uint32_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus->read_halfword(base + offset));
    offset = (offset + 2) & 0xFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadHalfwordRom(benchmark::State& state) {
  read_halfwords(state, 0x07000000);
}
void BM_ReadHalfwordWorkRam(benchmark::State& state) {
  read_halfwords(state, 0x05000000);
}

// A device register, the slow path a polling loop takes: XPSTTS.
void BM_ReadHalfwordVipRegister(benchmark::State& state) {
  auto bus = make_bus();
  for (auto _ : state) benchmark::DoNotOptimize(bus->read_halfword(0x0005F840));
  state.SetItemsProcessed(state.iterations());
}

// Word stores to work RAM: two halfword writes each.
void BM_WriteWordWorkRam(benchmark::State& state) {
  auto bus = make_bus();
  std::uint32_t offset = 0;
  for (auto _ : state) {
    bus->write_word(0x05000000 + offset, offset);
    offset = (offset + 4) & 0xFFF;
  }
  benchmark::DoNotOptimize(bus->read_word(0x05000000));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReadHalfwordRom);
BENCHMARK(BM_ReadHalfwordWorkRam);
BENCHMARK(BM_ReadHalfwordVipRegister);
BENCHMARK(BM_WriteWordWorkRam);

}  // namespace
