// Instruction fetch: both halfwords of an instruction in the ROM come in one load, and every
// other place code can run from is fetched halfword by halfword through the memory map.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/interconnect.h"
#include "korvane/virtual_boy.h"
#include "v810_test_support.h"

namespace korvane {
namespace {

constexpr std::uint32_t kRomSize = 1024;

std::vector<std::uint8_t> patterned_rom() {
  std::vector<std::uint8_t> bytes(kRomSize);
  for (std::uint32_t i = 0; i < kRomSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(FetchFromRom, GivesTheTwoHalfwordsTheMemoryMapReads) {
  Interconnect bus(Rom::from_bytes(patterned_rom()), Sram());
  struct Case {
    std::uint32_t address;
    bool from_rom;
  };
  const Case cases[] = {
      {0x07000000, true},  {0x07000001, true},  // bit 0 is ignored
      {0x070003FE, true},   // the last halfword of the image, then its mirror's first
      {0xFFFFFFF0, true},   // the reset vector, through the ignored top bits
      {0x07FFFFFC, true},   // the last two halfwords of the region
      {0x07FFFFFE, false},  // the next halfword is in the VIP region
      {0xFFFFFFFE, false}, {0x06FFFFFE, false}, {0x05000000, false}, {0x00000000, false},
  };
  for (const Case& c : cases) {
    std::uint32_t halfwords = 0;
    ASSERT_EQ(bus.fetch_from_rom(c.address, halfwords), c.from_rom) << std::hex << c.address;
    if (c.from_rom) {
      EXPECT_EQ(halfwords & 0xFFFF, bus.read_halfword(c.address)) << std::hex << c.address;
      EXPECT_EQ(halfwords >> 16, bus.read_halfword(c.address + 2)) << std::hex << c.address;
    }
  }
}

// "movea imm, r0, r5" with its first halfword at `pc` and its immediate wherever pc + 2 leads,
// executed by a single step or by a run of one step.
class LongInstructionFetch : public testing::TestWithParam<bool> {
 protected:
  static constexpr std::uint16_t kMovea =
      static_cast<std::uint16_t>(v810_test::kMovea << 10 | 5 << 5 | 0);

  LongInstructionFetch() {
    std::vector<std::uint8_t> rom(kRomSize, 0);
    rom[0] = 0x34;  // the immediate after the image's last halfword, in its mirror
    rom[1] = 0x12;
    rom[kRomSize - 2] = static_cast<std::uint8_t>(kMovea);
    rom[kRomSize - 1] = static_cast<std::uint8_t>(kMovea >> 8);
    vb = std::make_unique<VirtualBoy>(Rom::from_bytes(std::move(rom)), Sram());
  }

  void execute_at(std::uint32_t pc) {
    vb->cpu.set_pc(pc);
    if (GetParam()) {
      vb->run({.cycles = 1}, video, audio);
    } else {
      vb->step(video, audio);
    }
  }

  std::unique_ptr<VirtualBoy> vb;
  NullSink<VideoFrame> video;
  NullSink<AudioFrame> audio;
};

TEST_P(LongInstructionFetch, PastTheEndOfTheImage) {
  execute_at(0x070003FE);
  EXPECT_EQ(vb->cpu.reg(5), 0x1234u);
  EXPECT_EQ(vb->cpu.pc(), 0x07000402u);
}

TEST_P(LongInstructionFetch, PastTheEndOfTheRomRegion) {
  vb->interconnect.write_halfword(0x00000000, 0x5678);  // 0x08000000 is VRAM's first halfword
  execute_at(0x07FFFFFE);
  EXPECT_EQ(vb->cpu.reg(5), 0x5678u);
  EXPECT_EQ(vb->cpu.pc(), 0x08000002u);
}

TEST_P(LongInstructionFetch, InWorkRam) {
  vb->interconnect.write_halfword(0x05000100, kMovea);
  vb->interconnect.write_halfword(0x05000102, 0x9ABC);
  execute_at(0x05000100);
  EXPECT_EQ(vb->cpu.reg(5), 0xFFFF9ABCu);
  EXPECT_EQ(vb->cpu.pc(), 0x05000104u);
}

INSTANTIATE_TEST_SUITE_P(StepAndRun, LongInstructionFetch, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Run" : "Step";
                         });

}  // namespace
}  // namespace korvane
