/*
 * Checks how held buttons appear in two byte registers read over the bus. Tests set flags on the
 * pad owned by the bus and read the registers back through it, so address decoding is covered too.
 * The fixture builds a new bus per test, so no button stays held from one test to the next.
 */
#include "korvane/game_pad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/interconnect.h"

namespace korvane {
namespace {

constexpr std::uint32_t kSdlr = 0x02000010;
constexpr std::uint32_t kSdhr = 0x02000014;
constexpr std::uint32_t kScr = 0x02000028;

class GamePadTest : public ::testing::Test {
 protected:
  std::unique_ptr<Interconnect> bus_ =
      std::make_unique<Interconnect>(Rom::from_bytes(std::vector<std::uint8_t>(1024)), Sram());
  // Must stay declared after bus_: members initialize in declaration order, and this reference
  // binds to the object bus_ owns.
  Interconnect& bus = *bus_;
};

TEST_F(GamePadTest, IdlePadShowsOnlyTheFixedBit) {
  EXPECT_EQ(bus.read_byte(kSdlr), 0x02);
  EXPECT_EQ(bus.read_byte(kSdhr), 0x00);
  EXPECT_EQ(bus.read_halfword(kSdlr), 0x0002);
  EXPECT_EQ(bus.read_byte(kScr), 0x00);
}

TEST_F(GamePadTest, AAndStartHeld) {
  bus.game_pad().a_pressed = true;
  bus.game_pad().start_pressed = true;
  EXPECT_EQ(bus.read_byte(kSdlr), 0x06);
  EXPECT_EQ(bus.read_byte(kSdhr), 0x10);
}

TEST_F(GamePadTest, EachButtonHasItsOwnBit) {
  struct Case {
    bool GamePad::*button;
    std::uint32_t address;
    std::uint8_t bit;
  };
  const Case cases[] = {
      {&GamePad::a_pressed, kSdlr, 2},          {&GamePad::b_pressed, kSdlr, 3},
      {&GamePad::r_pressed, kSdlr, 4},          {&GamePad::l_pressed, kSdlr, 5},
      {&GamePad::right_up_pressed, kSdlr, 6},   {&GamePad::right_right_pressed, kSdlr, 7},
      {&GamePad::left_right_pressed, kSdhr, 0}, {&GamePad::left_left_pressed, kSdhr, 1},
      {&GamePad::left_down_pressed, kSdhr, 2},  {&GamePad::left_up_pressed, kSdhr, 3},
      {&GamePad::start_pressed, kSdhr, 4},      {&GamePad::select_pressed, kSdhr, 5},
      {&GamePad::right_left_pressed, kSdhr, 6}, {&GamePad::right_down_pressed, kSdhr, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " bit " << int{c.bit});
    // Releases the previous case's button; otherwise its bit would still show here.
    bus.game_pad() = GamePad{};
    bus.game_pad().*c.button = true;
    // The fixed bit 1 is always expected in the low register: B at bit 3 gives 0x02 | 0x08 = 0x0A,
    // with 0x00 in the high one.
    const std::uint8_t low = c.address == kSdlr ? 0x02 | (1 << c.bit) : 0x02;
    const std::uint8_t high = c.address == kSdhr ? 1 << c.bit : 0x00;
    EXPECT_EQ(bus.read_byte(kSdlr), low);
    EXPECT_EQ(bus.read_byte(kSdhr), high);
  }
}

TEST_F(GamePadTest, RegistersIgnoreWrites) {
  bus.game_pad().b_pressed = true;
  // 0x00 would clear B and the fixed bit, and 0xFF would set idle bits, if writes took effect.
  bus.write_byte(kSdlr, 0x00);
  bus.write_byte(kSdhr, 0xFF);
  bus.write_byte(kScr, 0xFF);
  EXPECT_EQ(bus.read_byte(kSdlr), 0x0A);
  EXPECT_EQ(bus.read_byte(kSdhr), 0x00);
  EXPECT_EQ(bus.read_byte(kScr), 0x00);
}

}  // namespace
}  // namespace korvane
