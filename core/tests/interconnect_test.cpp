#include "korvane/interconnect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvane/fatal_error.h"

namespace korvane {
namespace {

constexpr std::uint32_t kRomSize = 1024 * 1024;

// A ROM whose bytes are distinguishable by offset: byte o holds (o ^ (o >> 8)) & 0xFF.
std::uint8_t rom_pattern(std::uint32_t offset) {
  return static_cast<std::uint8_t>(offset ^ (offset >> 8));
}

Rom patterned_rom(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t o = 0; o < size; ++o) {
    bytes[o] = rom_pattern(o);
  }
  return Rom::from_bytes(std::move(bytes));
}

class InterconnectTest : public ::testing::Test {
 protected:
  // The bus is large (VRAM, work RAM, a 16 MiB SRAM), so it lives on the heap.
  std::unique_ptr<Interconnect> bus_ =
      std::make_unique<Interconnect>(patterned_rom(kRomSize), Sram());
  Interconnect& bus = *bus_;
};

TEST_F(InterconnectTest, WorkRamStartsErasedAndIsMirroredLittleEndian) {
  EXPECT_EQ(bus.read_word(0x05001230), 0xFFFFFFFFu);

  bus.write_byte(0x0500FFFF, 0x5A);
  EXPECT_EQ(bus.read_byte(0x0501FFFF), 0x5A);
  EXPECT_EQ(bus.read_byte(0x05FFFFFF), 0x5A);

  bus.write_word(0x05000000, 0x11223344);
  EXPECT_EQ(bus.read_byte(0x85000000), 0x44);  // bits 27-31 are ignored
  EXPECT_EQ(bus.read_byte(0x05010003), 0x11);
  EXPECT_EQ(bus.read_halfword(0x05000003), 0x1122);   // bit 0 of a halfword address ignored
  EXPECT_EQ(bus.read_word(0x05000002), 0x11223344u);  // bits 0-1 of a word address ignored

  bus.write_halfword(0x0500FFFF, 0xBEEF);  // lands on 0xFFFE and 0xFFFF, not past the end
  EXPECT_EQ(bus.read_byte(0x0500FFFE), 0xEF);
  EXPECT_EQ(bus.read_byte(0x0500FFFF), 0xBE);
}

TEST_F(InterconnectTest, RomRepeatsThroughItsRegionAndTheAddressSpace) {
  for (std::uint32_t address : {0x07000000u, 0x07100000u, 0x07F00000u, 0xFFF00000u, 0x0F000000u}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(bus.read_byte(address), rom_pattern(0));
    EXPECT_EQ(bus.read_byte(address + 0x12345), rom_pattern(0x12345));
  }
  const std::uint32_t last = kRomSize - 1;
  EXPECT_EQ(bus.read_byte(0xFFFFFFFF), rom_pattern(last));
  EXPECT_EQ(bus.read_halfword(0x07FFFFF1),
            rom_pattern(last - 0xF) | (rom_pattern(last - 0xE) << 8));
  EXPECT_EQ(bus.read_word(0xFFFFFFF0),
            static_cast<std::uint32_t>(rom_pattern(last - 0xF) | (rom_pattern(last - 0xE) << 8) |
                                       (rom_pattern(last - 0xD) << 16) |
                                       (rom_pattern(last - 0xC) << 24)));
}

TEST_F(InterconnectTest, RomWritesAreIgnored) {
  bus.write_byte(0x07000001, 0x00);
  bus.write_halfword(0x07000002, 0x0000);
  bus.write_word(0x07100004, 0);
  for (std::uint32_t o = 0; o < 8; ++o) {
    EXPECT_EQ(bus.read_byte(0x07000000 + o), rom_pattern(o));
  }
}

TEST_F(InterconnectTest, SmallestRomMirrorsEveryKibibyte) {
  Interconnect small(patterned_rom(1024), Sram());
  EXPECT_EQ(small.read_halfword(0x07000400), small.read_halfword(0x07000000));
  EXPECT_EQ(small.read_byte(0x07FFFFFF), rom_pattern(1023));
}

TEST_F(InterconnectTest, VramIsAddressedDirectlyAndThroughTheWindowMirror) {
  bus.write_halfword(0x00001234, 0xCAFE);
  EXPECT_EQ(bus.vip().read_vram_halfword(0x1234), 0xCAFE);
  EXPECT_EQ(bus.read_halfword(0x00081234), 0xCAFE);  // the 512 KiB window repeats
  EXPECT_EQ(bus.read_byte(0x00F01235), 0xCA);
  bus.write_byte(0x0003FFFF, 0x77);
  EXPECT_EQ(bus.vip().read_vram_byte(0x3FFFF), 0x77);
}

TEST_F(InterconnectTest, CharacterSegmentMirrorsReachTheirVramSegments) {
  struct Case {
    std::uint32_t mirror;
    std::uint32_t vram;
  };
  const Case cases[] = {
      {0x00078000, 0x06000}, {0x00079FFE, 0x07FFE}, {0x0007A002, 0x0E002},
      {0x0007C000, 0x16000}, {0x0007E100, 0x1E100}, {0x0007FFFE, 0x1FFFE},
  };
  std::uint16_t value = 0x1100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mirror);
    ++value;
    bus.write_halfword(c.mirror, value);
    EXPECT_EQ(bus.vip().read_vram_byte(c.vram), value & 0xFF);
    EXPECT_EQ(bus.vip().read_vram_byte(c.vram + 1), value >> 8);
    EXPECT_EQ(bus.read_halfword(c.vram), value);

    bus.write_byte(c.vram + 1, 0x99);
    EXPECT_EQ(bus.read_byte(c.mirror + 1), 0x99);
  }
}

// A byte access to the VIP's register space reaches the whole halfword register.
TEST_F(InterconnectTest, VipRegisterBytesUseTheirLanes) {
  constexpr std::uint32_t kFrmcyc = 0x0005F82E;  // keeps all 16 bits written to it
  bus.write_halfword(kFrmcyc, 0xABCD);
  EXPECT_EQ(bus.read_byte(kFrmcyc), 0xCD);
  EXPECT_EQ(bus.read_byte(kFrmcyc + 1), 0xAB);
  EXPECT_EQ(bus.read_halfword(0x00F5F82F), 0xABCD);  // the window repeats every 512 KiB

  bus.write_byte(kFrmcyc + 1, 0x12);  // high lane; the low lane is written as 0
  EXPECT_EQ(bus.read_halfword(kFrmcyc), 0x1200);
  bus.write_byte(kFrmcyc, 0x34);
  EXPECT_EQ(bus.read_halfword(kFrmcyc), 0x0034);

  // A byte 0x02 at DPCTRL's odd address arrives as 0x0200: sync on, display off, which
  // DPSTTS shows in bit 9 of its high byte (bit 8 always reads 1).
  bus.write_byte(0x0005F823, 0x02);
  EXPECT_EQ(bus.read_byte(0x0005F821), 0x03);
  EXPECT_EQ(bus.read_byte(0x0005F820) & 0x02, 0);
}

TEST_F(InterconnectTest, VsuRegionReadsZeroAfterWrites) {
  bus.write_byte(0x01000400, 0x1F);
  bus.write_halfword(0x01000402, 0xFFFF);
  bus.write_word(0x01000404, 0xFFFFFFFF);
  EXPECT_EQ(bus.read_byte(0x01000400), 0);
  EXPECT_EQ(bus.read_halfword(0x01000402), 0);
  EXPECT_EQ(bus.read_word(0x01000404), 0u);
}

TEST_F(InterconnectTest, CartridgeExpansionReadsZeroAndIgnoresWrites) {
  bus.write_word(0x04000000, 0x12345678);
  bus.write_byte(0x04FFFFFF, 0x12);
  EXPECT_EQ(bus.read_byte(0x04000000), 0);
  EXPECT_EQ(bus.read_halfword(0x04000000), 0);
  EXPECT_EQ(bus.read_word(0x04000000), 0u);
  EXPECT_EQ(bus.read_byte(0x04FFFFFF), 0);
}

TEST_F(InterconnectTest, SramStoresLittleEndianAndGrowsItsUsedSizeOnEveryAccess) {
  EXPECT_EQ(bus.sram().used_size(), 0u);
  EXPECT_EQ(bus.read_byte(0x06000000), 0xFF);  // reads count too
  EXPECT_EQ(bus.sram().used_size(), 1024u);
  bus.read_byte(0x06002000);  // one doubling per access, even when still short
  EXPECT_EQ(bus.sram().used_size(), 2048u);
  bus.read_byte(0x06002000);
  EXPECT_EQ(bus.sram().used_size(), 4096u);
  bus.read_byte(0x06000FFF);  // below the used size: unchanged
  EXPECT_EQ(bus.sram().used_size(), 4096u);

  // A word is two accesses, each applying the rule at its own offset.
  bus.write_word(0x06004000, 0xA1B2C3D4);
  EXPECT_EQ(bus.sram().used_size(), 16384u);
  EXPECT_EQ(bus.sram().read(0x4000), 0xD4);
  EXPECT_EQ(bus.sram().read(0x4003), 0xA1);
  EXPECT_EQ(bus.read_halfword(0x0E004003), 0xA1B2);  // SRAM offset ignores bit 27 too
  EXPECT_EQ(bus.sram().used_size(), 32768u);

  bus.write_byte(0x06FFFFFF, 0x42);
  EXPECT_EQ(bus.sram().read(0xFFFFFF), 0x42);
  EXPECT_EQ(bus.sram().used_size(), 65536u);
}

TEST_F(InterconnectTest, LinkPortTransferStartsOnceAndNeverCompletes) {
  EXPECT_EQ(bus.read_byte(0x02000000), 0);
  bus.write_byte(0x02000008, 0xA5);
  EXPECT_EQ(bus.read_byte(0x02000008), 0xA5);
  EXPECT_EQ(bus.read_halfword(0x02000008), 0x00A5);

  bus.write_byte(0x02000000, 0xFB);  // bit 2 clear: nothing starts
  EXPECT_EQ(bus.read_byte(0x02000000), 0);
  bus.write_halfword(0x02000000, 0xFF04);
  EXPECT_EQ(bus.read_byte(0x02000000), 0x02);
  EXPECT_EQ(bus.read_byte(0x0200000C), 0);
  bus.write_byte(0x0200000C, 0x33);  // receive data is read-only
  bus.write_byte(0x02000000, 0x00);  // nothing stops a transfer
  EXPECT_EQ(bus.read_byte(0x02000000), 0x02);
  EXPECT_EQ(bus.read_byte(0x0200000C), 0);
}

TEST_F(InterconnectTest, HardwareRegistersUseTheLowByteOfAHalfwordWrite) {
  bus.write_halfword(0x02000008, 0x12CD);
  EXPECT_EQ(bus.read_halfword(0x02000008), 0x00CD);
  bus.write_halfword(0x82000018, 0x12AB);  // TLR through the upper mirror
  EXPECT_EQ(bus.timer().reload(), 0x00AB);
}

TEST_F(InterconnectTest, UnusedHardwareRegistersReadZero) {
  for (std::uint32_t address : {0x02000004u, 0x02000024u, 0x02000028u}) {
    SCOPED_TRACE(address);
    bus.write_byte(address, 0xFF);
    EXPECT_EQ(bus.read_byte(address), 0);
    EXPECT_EQ(bus.read_halfword(address), 0);
  }
}

// The effective address in the report has bits 27-31 cleared, and bit 0 cleared for halfwords.
TEST_F(InterconnectTest, UndecodedAccessesAreFatalWithTheEffectiveAddress) {
  struct Case {
    const char* what;
    std::function<void(Interconnect&)> access;
    const char* message;
  };
  const Case cases[] = {
      {"byte read at an odd register address", [](Interconnect& b) { b.read_byte(0x02000001); },
       "Unrecognized addr: 0x02000001"},
      {"byte write between registers", [](Interconnect& b) { b.write_byte(0x02000006, 0); },
       "Unrecognized addr: 0x02000006"},
      {"halfword read past the last register", [](Interconnect& b) { b.read_halfword(0x0200002C); },
       "Unrecognized addr: 0x0200002c"},
      {"halfword write far into the block",
       [](Interconnect& b) { b.write_halfword(0x02ABCDEF, 0); }, "Unrecognized addr: 0x02abcdee"},
      {"halfword read of a register's upper half",
       [](Interconnect& b) { b.read_halfword(0x0200002A); }, "Unrecognized addr: 0x0200002a"},
      {"byte write to a register's upper half",
       [](Interconnect& b) { b.write_byte(0x02000022, 1); }, "Unrecognized addr: 0x02000022"},
      {"word read past the last register", [](Interconnect& b) { b.read_word(0x0200002C); },
       "Unrecognized addr: 0x0200002c"},
      {"halfword read in the unmapped region", [](Interconnect& b) { b.read_halfword(0x23000001); },
       "Unrecognized addr: 0x03000000"},
      {"byte read in the unmapped region", [](Interconnect& b) { b.read_byte(0xFBFFFFFF); },
       "Unrecognized addr: 0x03ffffff"},
      {"byte write in the unmapped region", [](Interconnect& b) { b.write_byte(0x03000005, 1); },
       "Unrecognized addr: 0x03000005"},
      {"word write in the unmapped region", [](Interconnect& b) { b.write_word(0x03000106, 1); },
       "Unrecognized addr: 0x03000104"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.access(bus);
      ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// A word access to a hardware-control register reaches that register alone, as a halfword
// access would; its upper half is not decoded.
TEST_F(InterconnectTest, WordAccessToAHardwareRegisterReachesOnlyTheRegister) {
  bus.write_word(0x02000020, 0xABCD0019);  // TCR: enabled, zero interrupt on
  EXPECT_TRUE(bus.timer().enabled());
  EXPECT_EQ(bus.read_word(0x02000020), bus.read_byte(0x02000020));
  EXPECT_EQ(bus.read_word(0x82000022) & 0xFFFFFF00u, 0u);  // bits 0-1 and 27-31 ignored

  bus.write_word(0x02000018, 0xFFFF1242);  // TLR takes the low byte only
  EXPECT_EQ(bus.timer().reload(), 0x42);

  bus.write_word(0x02000008, 0x123456C3);  // CDTR, in the middle of the block
  EXPECT_EQ(bus.read_word(0x02000008), 0x000000C3u);

  bus.write_word(0x02000028, 0xFFFFFFFF);  // SCR ignores writes and reads 0
  EXPECT_EQ(bus.read_word(0x02000028), 0u);

  bus.game_pad().start_pressed = true;
  EXPECT_EQ(bus.read_word(0x02000014), 0x10u);  // SDHR, zero-extended
}

}  // namespace
}  // namespace korvane
