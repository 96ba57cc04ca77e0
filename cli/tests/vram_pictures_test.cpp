#include "vram_pictures.h"

#include <gtest/gtest.h>

#include <array>

namespace korvane {
namespace {

std::array<std::uint8_t, 3> at(const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &picture.rgb[(std::size_t{y} * picture.width + x) * 3];
  return {p[0], p[1], p[2]};
}

std::array<std::uint8_t, 3> grey(std::uint8_t level) {
  return {level, level, level};
}

// Character 1's top two rows hold the pixel values 1, 2, 3, 0, ...; GPLT0 maps 1 to colour 3,
// 2 to 1 and 3 to 0; map 0's cell (1, 0) is character 1 flipped horizontally; world 31 shows
// 16 × 8 pixels of it at (20, 0), world 30 ends the list.
class VramPictures : public testing::Test {
 protected:
  void SetUp() override {
    vip.write_vram_halfword(0x06010, 0x0039);
    vip.write_vram_halfword(0x06012, 0x0039);
    vip.write_register(Vip::kGplt0, 0x1C);
    vip.write_vram_halfword(Vip::kBackgroundMaps + 2, 0x2001);
    const std::uint32_t world = Vip::kWorldAttributes + 32 * 31;
    vip.write_vram_halfword(world, 0xC000);     // LON, RON, normal, map 0
    vip.write_vram_halfword(world + 0x02, 20);  // GX
    vip.write_vram_halfword(world + 0x0E, 15);  // W - 1
    vip.write_vram_halfword(world + 0x10, 7);   // H - 1
    vip.write_vram_halfword(world + 0x08, 8);   // MX: the world starts at cell column 1
    vip.write_vram_halfword(Vip::kWorldAttributes + 32 * 30, 0x0040);
  }
  Vip vip;
};

TEST_F(VramPictures, CharactersWithAndWithoutAPalette) {
  const Picture raw = character_picture(vip, std::nullopt);
  ASSERT_EQ(raw.width, 512u);
  ASSERT_EQ(raw.height, 1024u);
  // Character 1 is the second of the first row, at twice its size.
  EXPECT_EQ(at(raw, 16, 0), grey(85));
  EXPECT_EQ(at(raw, 19, 1), grey(170));
  EXPECT_EQ(at(raw, 20, 2), grey(255));
  EXPECT_EQ(at(raw, 22, 0), grey(0));
  const Picture coloured = character_picture(vip, 0);
  EXPECT_EQ(at(coloured, 16, 0), grey(255));
  EXPECT_EQ(at(coloured, 18, 0), grey(85));
  EXPECT_EQ(at(coloured, 20, 0), grey(0));
}

TEST_F(VramPictures, BackgroundMapCellsKeepTheirFlipAndPalette) {
  const Picture map = background_map_picture(vip, 0);
  ASSERT_EQ(map.width, 512u);
  EXPECT_EQ(at(map, 15, 0), grey(255));  // pixel 0 of the flipped character
  EXPECT_EQ(at(map, 13, 0), grey(0));    // value 3, which GPLT0 makes colour 0
  EXPECT_EQ(at(map, 8, 0), grey(0));     // value 0
}

TEST_F(VramPictures, AWorldIsDrawnAloneForBothEyesWithItsBounds) {
  const Picture world = world_picture(vip, 31);
  ASSERT_EQ(world.width, 768u);
  ASSERT_EQ(world.height, 224u);
  EXPECT_EQ(at(world, 27, 1), grey(255));
  EXPECT_EQ(at(world, 384 + 27, 1), grey(255));
  EXPECT_EQ(at(world, 20, 3), (std::array<std::uint8_t, 3>{255, 0, 0}));  // the left edge
  EXPECT_EQ(at(world, 50, 3), grey(0));                                   // outside the world
  EXPECT_EQ(describe_world(vip, 31),
            "world 31: normal L R at (20, 0) 16x8 gp 0 maps 0-0 (1x1) mx 8 mp 0 my 0 "
            "(header 0xc000)");
  EXPECT_EQ(describe_world(vip, 30), "world 30: end (header 0x0040)");
  EXPECT_EQ(describe_world(vip, 29), "world 29: off");
}

TEST_F(VramPictures, FrameBuffersAreLaidOutByPairAndEye) {
  vip.write_vram_byte(64 * 5, 0x03);                     // pair 0, left: (5, 0) colour 3
  vip.write_vram_byte(0x10000 + 0x8000 + 64 * 6, 0x08);  // pair 1, right: (6, 1) colour 2
  const Picture frame = frame_buffer_picture(vip);
  ASSERT_EQ(frame.width, 768u);
  ASSERT_EQ(frame.height, 448u);
  EXPECT_EQ(at(frame, 5, 0), grey(255));
  EXPECT_EQ(at(frame, 384 + 6, 224 + 1), grey(170));
  EXPECT_EQ(at(frame, 6, 1), grey(0));
}

}  // namespace
}  // namespace korvane
