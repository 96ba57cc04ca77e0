#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvane/vip.h"
#include "vip_test_support.h"

namespace korvane {
namespace {

constexpr std::uint16_t kLon = 0x8000;
constexpr std::uint16_t kRon = 0x4000;
constexpr std::uint16_t kHBias = 1 << 12;
constexpr std::uint16_t kAffine = 2 << 12;
constexpr std::uint16_t kObject = 3 << 12;
constexpr std::uint16_t kOvr = 0x0080;
constexpr std::uint16_t kEnd = 0x0040;
constexpr std::uint8_t kIdentityPalette = 0xE4;  // pixel value p gives colour index p

constexpr std::uint32_t kLeft = 0x00000;  // buffers of pair 0, the target at start
constexpr std::uint32_t kRight = 0x10000;

struct World {
  std::uint16_t header = 0;
  std::int16_t gx = 0, gp = 0, gy = 0, mx = 0, mp = 0, my = 0;
  std::uint16_t w = 7, h = 7;
  std::uint16_t param_base = 0;
  std::uint16_t overplane_char = 0;
};

class VipDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 0; n < 4; ++n) {
      vip->write_register(Vip::kGplt0 + 2 * n, kIdentityPalette);
      vip->write_register(Vip::kJplt0 + 2 * n, kIdentityPalette);
    }
    for (int c = 1; c <= 3; ++c) {
      const std::string solid(8, static_cast<char>('0' + c));
      character(c, {solid, solid, solid, solid, solid, solid, solid, solid});
    }
  }

  void halfword(std::uint32_t offset, std::uint16_t value) {
    vip->write_vram_halfword(offset, value);
  }

  // Rows of '0'-'3' pixel values, top row first.
  void character(std::uint32_t c, const std::array<std::string, 8>& rows) {
    const std::uint32_t base = 0x06000 + (c / 512) * 0x8000 + 16 * (c % 512);
    for (int r = 0; r < 8; ++r) {
      std::uint16_t bits = 0;
      for (int x = 0; x < 8; ++x) bits |= static_cast<std::uint16_t>((rows[r][x] - '0') << 2 * x);
      halfword(base + 2 * r, bits);
    }
  }

  void cell(std::uint32_t map, std::uint32_t column, std::uint32_t row, std::uint16_t value) {
    halfword(0x20000 + 0x2000 * map + 2 * (64 * row + column), value);
  }

  void world(std::uint32_t index, const World& world) {
    const std::uint32_t base = Vip::kWorldAttributes + 32 * index;
    const std::uint16_t fields[] = {
        world.header,
        static_cast<std::uint16_t>(world.gx),
        static_cast<std::uint16_t>(world.gp),
        static_cast<std::uint16_t>(world.gy),
        static_cast<std::uint16_t>(world.mx),
        static_cast<std::uint16_t>(world.mp),
        static_cast<std::uint16_t>(world.my),
        world.w,
        world.h,
        world.param_base,
        world.overplane_char,
    };
    for (std::uint32_t i = 0; i < std::size(fields); ++i) halfword(base + 2 * i, fields[i]);
  }

  void object(std::uint32_t index, std::int16_t jx, std::uint16_t eyes_and_jp, std::int16_t jy,
              std::uint16_t attributes) {
    const std::uint32_t base = Vip::kObjectAttributes + 8 * index;
    halfword(base, static_cast<std::uint16_t>(jx));
    halfword(base + 2, eyes_and_jp);
    halfword(base + 4, static_cast<std::uint16_t>(jy));
    halfword(base + 6, attributes);
  }

  // Colour indices of `count` pixels of row y from column x on, as a string of digits.
  std::string row(std::uint32_t buffer, int y, int x = 0, int count = 24) const {
    std::string digits;
    for (int i = 0; i < count; ++i) {
      digits += static_cast<char>('0' + testing::frame_buffer_pixel(*vip, buffer, x + i, y));
    }
    return digits;
  }

  std::unique_ptr<Vip> vip = testing::make_vip();
};

TEST_F(VipDrawTest, WorldListSkipsZeroHeadersAndStopsAtEnd) {
  cell(0, 0, 0, 1);
  cell(0, 1, 0, 2);
  world(31, {.header = kLon});
  world(30, {});
  world(29, {.header = kLon, .gx = 8, .mx = 8});
  world(28, {.header = kObject});  // eye flags clear: nothing to draw
  world(27, {.header = kEnd});
  world(26, {.header = kLon, .gx = 16});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0), "111111112222222200000000");
  EXPECT_EQ(row(kLeft, 7), "111111112222222200000000");
  EXPECT_EQ(row(kLeft, 8), std::string(24, '0'));
  EXPECT_EQ(row(kRight, 0), std::string(24, '0'));
}

TEST_F(VipDrawTest, LowerNumbersCoverHigherOnes) {
  cell(0, 0, 0, 1);
  cell(0, 1, 0, 1);
  cell(0, 2, 0, 2);
  cell(0, 3, 0, 2);
  world(31, {.header = kLon, .w = 15});
  world(30, {.header = kLon, .gx = 8, .mx = 16, .w = 15});
  vip->write_register(Vip::kSpt0 + 6, 5);
  object(5, 24, kLon, 0, 3);
  object(4, 28, kLon, 0, 1);
  world(29, {.header = kObject | kLon});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 0, 36), "111111112222222222222222333311111111");
}

TEST_F(VipDrawTest, ObjectWorldsTakeTheSptGroupsFromThreeDown) {
  vip->write_register(Vip::kSpt0, 5);
  vip->write_register(Vip::kSpt0 + 2, 9);
  vip->write_register(Vip::kSpt0 + 4, 9);
  vip->write_register(Vip::kSpt0 + 6, 20);
  for (std::uint16_t i = 0; i <= 20; ++i) object(i, static_cast<std::int16_t>(8 * i), kLon, 0, 1);
  struct Case {
    std::uint32_t position;  // how many object worlds with both eyes off come first
    int first, last;         // objects the drawing world draws; none when first > last
  };
  for (const Case c :
       {Case{0, 10, 20}, Case{1, 0, 9}, Case{2, 6, 9}, Case{3, 0, 5}, Case{4, 1, 0}}) {
    SCOPED_TRACE(c.position);
    for (std::uint32_t w = 0; w < c.position; ++w) world(31 - w, {.header = kObject});
    world(31 - c.position, {.header = kObject | kLon});
    world(30 - c.position, {.header = kEnd});
    vip->draw_block(0);
    std::string expected;
    for (int i = 0; i <= 20; ++i) expected += i >= c.first && i <= c.last ? '1' : '0';
    std::string drawn;
    for (int i = 0; i <= 20; ++i) drawn += row(kLeft, 0, 8 * i, 1);
    EXPECT_EQ(drawn, expected);
  }
}

TEST_F(VipDrawTest, ParallaxMovesEachEyeApart) {
  cell(0, 0, 0, 1);
  world(31, {.header = kLon | kRon, .gx = 100, .gp = 4});
  object(0, 200, kLon | kRon | (-3 & 0x3FFF), 0, 2);
  world(30, {.header = kObject | kLon | kRon});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 94, 12), "001111111100");
  EXPECT_EQ(row(kRight, 0, 102, 12), "001111111100");
  EXPECT_EQ(row(kLeft, 0, 201, 12), "002222222200");
  EXPECT_EQ(row(kRight, 0, 195, 12), "002222222200");
}

TEST_F(VipDrawTest, EyeFlagsSelectTheEyes) {
  cell(0, 0, 0, 1);
  world(31, {.header = kRon});
  object(3, 16, kLon, 0, 2);  // left eye only
  object(2, 24, kRon, 0, 3);  // right eye only
  object(1, 32, 0, 0, 3);     // neither
  vip->write_register(Vip::kSpt0 + 6, 3);
  world(30, {.header = kObject | kLon | kRon});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 0, 40), std::string(16, '0') + "22222222" + std::string(16, '0'));
  EXPECT_EQ(row(kRight, 0, 0, 40),
            "11111111" + std::string(16, '0') + "33333333" + std::string(8, '0'));
}

TEST_F(VipDrawTest, OutsideTheBackgroundWrapsOrShowsTheOverplane) {
  cell(0, 0, 0, 1);
  cell(0, 63, 0, 2);                  // rightmost column of the 512-pixel background
  halfword(0x20000 + 2 * 0x1000, 3);  // overplane cell
  struct Case {
    std::uint16_t ovr;
    std::int16_t mx;
    std::string shown;
  };
  for (const Case& c : {Case{0, -1, "2111111110"}, Case{kOvr, -1, "3111111110"},
                        Case{0, 504, "2222222211"}, Case{kOvr, 504, "2222222233"}}) {
    SCOPED_TRACE(c.ovr);
    SCOPED_TRACE(c.mx);
    world(31, {.header = static_cast<std::uint16_t>(kLon | c.ovr),
               .mx = c.mx,
               .w = 9,
               .overplane_char = 0x1000});
    vip->draw_block(0);
    EXPECT_EQ(row(kLeft, 0, 0, 10), c.shown);
    EXPECT_EQ(row(kLeft, 7, 0, 10), c.shown);
  }
}

TEST_F(VipDrawTest, LargeBackgroundsSpanSeveralMaps) {
  // Two maps wide, two high, from map 4: (i, j) is map 4 + 2j + i.
  cell(4, 63, 0, 1);
  cell(5, 0, 0, 2);
  cell(6, 63, 63, 3);
  constexpr std::uint16_t kScx1Scy1 = (1 << 10) | (1 << 8);
  world(31, {.header = kLon | kScx1Scy1 | 4, .mx = 504, .w = 15});
  world(30, {.header = kLon | kScx1Scy1 | 4, .gy = 8, .mx = 504, .my = 1016, .w = 15});
  vip->draw_block(0);
  vip->draw_block(1);
  EXPECT_EQ(row(kLeft, 0, 0, 16), "1111111122222222");
  EXPECT_EQ(row(kLeft, 8, 0, 16), "3333333300000000");
}

TEST_F(VipDrawTest, HBiasShiftsEachRowPerEye) {
  cell(0, 1, 0, 1);
  const std::uint16_t table = 0x1000;  // at VRAM 0x22000
  for (int r = 0; r < 8; ++r) {
    halfword(0x20000 + 2 * table + 4 * r, static_cast<std::uint16_t>(r));       // left
    halfword(0x20000 + 2 * table + 4 * r + 2, static_cast<std::uint16_t>(-r));  // right
  }
  world(31, {.header = kLon | kRon | kHBias, .gx = 8, .w = 15, .param_base = table});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 8, 16), "0000000011111111");
  EXPECT_EQ(row(kLeft, 3, 8, 16), "0000011111111000");
  EXPECT_EQ(row(kRight, 3, 8, 16), "0000000000011111");
}

// Map 0 filled with two characters in a checkerboard, so that every shift shows.
class VipAffineTest : public VipDrawTest {
 protected:
  void SetUp() override {
    VipDrawTest::SetUp();
    character(8, {"01230123", "12301230", "23012301", "30123012", "01230123", "12301230",
                  "23012301", "30123012"});
    character(9, {"33221100", "33221100", "33221100", "33221100", "00112233", "00112233",
                  "00112233", "00112233"});
    for (std::uint32_t column = 0; column < 64; ++column) {
      for (std::uint32_t r = 0; r < 64; ++r) cell(0, column, r, (column + r) % 2 ? 8 : 9);
    }
  }

  void affine_rows(std::uint16_t table, std::int16_t mx, std::int16_t mp, std::int16_t my,
                   std::int16_t dx, std::int16_t dy) {
    for (int r = 0; r < 8; ++r) {
      const std::uint32_t base = 0x20000 + 2 * table + 16 * r;
      halfword(base + 0, static_cast<std::uint16_t>(mx));
      halfword(base + 2, static_cast<std::uint16_t>(mp));
      halfword(base + 4, static_cast<std::uint16_t>(my + 8 * r));
      halfword(base + 6, static_cast<std::uint16_t>(dx));
      halfword(base + 8, static_cast<std::uint16_t>(dy));
    }
  }

  std::vector<std::string> block_rows(std::uint32_t buffer, int count = 64) {
    vip->draw_block(0);
    std::vector<std::string> rows;
    for (int y = 0; y < 8; ++y) rows.push_back(row(buffer, y, 0, count));
    return rows;
  }
};

TEST_F(VipAffineTest, UnitStepDrawsLikeANormalWorld) {
  world(31, {.header = kLon | kRon, .mx = 21, .my = 5, .w = 63});
  const auto normal = block_rows(kLeft);
  affine_rows(0x1000, 21 * 8, 0, 5 * 8, 512, 0);
  world(31, {.header = kLon | kRon | kAffine, .w = 63, .param_base = 0x1000});
  EXPECT_EQ(block_rows(kLeft), normal);
  EXPECT_EQ(block_rows(kRight), normal);
}

TEST_F(VipAffineTest, HalfStepMagnifiesTwice) {
  world(31, {.header = kLon, .mx = 3, .w = 63});
  const auto normal = block_rows(kLeft);
  affine_rows(0x1000, 3 * 8, 0, 0, 256, 0);
  world(31, {.header = kLon | kAffine, .w = 63, .param_base = 0x1000});
  const auto magnified = block_rows(kLeft);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 64; ++x) EXPECT_EQ(magnified[y][x], normal[y][x / 2]) << x << "," << y;
  }
}

TEST_F(VipAffineTest, VerticalStepAndParallax) {
  // DY = 512 walks one background row down per screen pixel: a diagonal.
  world(31, {.header = kLon, .w = 63, .h = 63});
  std::vector<std::string> normal_rows;
  for (std::uint32_t b = 0; b < 8; ++b) {
    vip->draw_block(b);
    for (int y = 0; y < 8; ++y) normal_rows.push_back(row(kLeft, 8 * b + y, 0, 64));
  }
  affine_rows(0x1000, 0, 0, 0, 512, 512);
  world(31, {.header = kLon | kAffine, .w = 63, .param_base = 0x1000});
  const auto diagonal = block_rows(kLeft);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 56; ++x) EXPECT_EQ(diagonal[y][x], normal_rows[y + x][x]);
  }
  // A negative MP starts only the left eye MP pixels further on; the right eye gets 0.
  world(31, {.header = kLon | kRon, .mx = 2, .w = 63});
  const auto shifted = block_rows(kLeft);
  affine_rows(0x1000, 0, -2, 0, 512, 0);
  world(31, {.header = kLon | kRon | kAffine, .w = 63, .param_base = 0x1000});
  EXPECT_EQ(block_rows(kLeft), shifted);
  world(31, {.header = kLon | kRon, .w = 63});
  const auto unshifted = block_rows(kRight);
  world(31, {.header = kLon | kRon | kAffine, .w = 63, .param_base = 0x1000});
  EXPECT_EQ(block_rows(kRight), unshifted);
}

TEST_F(VipDrawTest, PixelValueZeroIsTransparent) {
  character(4, {"01010101", "01010101", "01010101", "01010101", "01010101", "01010101", "01010101",
                "01010101"});
  cell(0, 0, 0, 2);
  cell(0, 1, 0, 0x4000 | 4);                       // palette 1
  vip->write_register(Vip::kGplt0 + 2, 0x0F);      // value 1 -> 3; bits 0-1 set but unused
  vip->write_register(Vip::kJplt0 + 3 * 2, 0xC3);  // value 1 -> 0, value 3 -> 3
  world(31, {.header = kLon});
  world(30, {.header = kLon, .mx = 8});
  object(0, 0, kLon, 4, 0xC000 | 4);
  vip->write_register(Vip::kSpt0 + 6, 0);
  world(29, {.header = kObject | kLon});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 0, 8), "23232323");
  EXPECT_EQ(row(kLeft, 4, 0, 8), "20202020");  // object value 1 maps to colour 0 and is drawn

  // Palettes changed between two blocks apply to the second.
  vip->write_register(Vip::kGplt0 + 2, 0x04);      // value 1 -> 1
  vip->write_register(Vip::kJplt0 + 3 * 2, 0x08);  // value 1 -> 2
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 0, 8), "21212121");
  EXPECT_EQ(row(kLeft, 4, 0, 8), "22222222");
}

TEST_F(VipDrawTest, FlipsMirrorCharacters) {
  character(5, {"12300000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
                "00000003"});
  struct Case {
    std::uint16_t flips;
    std::string top, bottom;
  };
  for (const Case& c :
       {Case{0x0000, "12300000", "00000003"}, Case{0x2000, "00000321", "30000000"},
        Case{0x1000, "00000003", "12300000"}, Case{0x3000, "30000000", "00000321"}}) {
    SCOPED_TRACE(c.flips);
    cell(0, 0, 0, c.flips | 5);
    object(0, 8, kLon, 0, c.flips | 5);
    vip->write_register(Vip::kSpt0 + 6, 0);
    world(31, {.header = kLon});
    world(30, {.header = kObject | kLon});
    vip->draw_block(0);
    EXPECT_EQ(row(kLeft, 0, 0, 16), c.top + c.top);
    EXPECT_EQ(row(kLeft, 7, 0, 16), c.bottom + c.bottom);
  }
}

TEST_F(VipDrawTest, ClearUsesTheColourLatchedByThePreviousBlock) {
  for (std::uint32_t offset = 0; offset < 0x20000; offset += 0x8000) {
    for (std::uint32_t i = 0; i < Vip::kFrameBufferSize; ++i)
      vip->write_vram_byte(offset + i, 0xFF);
  }
  vip->write_register(Vip::kBkcol, 2);
  vip->draw_block(0);
  vip->draw_block(1);
  vip->write_register(Vip::kBkcol, 1);
  vip->draw_block(2);
  for (const std::uint32_t buffer : {kLeft, kRight}) {
    EXPECT_EQ(row(buffer, 0, 360), std::string(24, '0'));
    EXPECT_EQ(row(buffer, 7, 0), std::string(24, '0'));
    EXPECT_EQ(row(buffer, 8, 0), std::string(24, '2'));
    EXPECT_EQ(row(buffer, 23, 360), std::string(24, '2'));
    EXPECT_EQ(row(buffer, 24, 0), std::string(24, '3'));  // not cleared yet
  }
  EXPECT_EQ(vip->read_vram_byte(0x8000), 0xFF);  // the other pair is left alone
  vip->draw_block(3);
  EXPECT_EQ(row(kLeft, 24, 0), std::string(24, '1'));
}

TEST_F(VipDrawTest, WorldsAreReadAgainForEveryBlock) {
  cell(0, 0, 0, 1);
  cell(0, 0, 1, 1);
  world(31, {.header = kLon, .h = 15});
  vip->draw_block(0);
  world(31, {.header = kLon, .gx = 8, .h = 15});
  vip->draw_block(1);
  EXPECT_EQ(row(kLeft, 7, 0, 16), "1111111100000000");
  EXPECT_EQ(row(kLeft, 8, 0, 16), "0000000011111111");
}

TEST_F(VipDrawTest, DrawingIsClippedToTheBlockAndTheScreen) {
  // Every cell of the first map row and column of map 0 is solid.
  for (std::uint32_t i = 0; i < 64; ++i) {
    cell(0, i, 0, 1);
    cell(0, 0, i, 1);
  }
  // Past column 383 of either buffer of pair 0 lies a character segment.
  const auto segments_after_buffers = [&] {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < 0x2000; ++i) {
      bytes.push_back(vip->read_vram_byte(0x06000 + i));
      bytes.push_back(vip->read_vram_byte(0x16000 + i));
    }
    return bytes;
  };
  const std::vector<std::uint8_t> before = segments_after_buffers();
  world(31, {.header = kLon | kRon, .gx = -100, .gy = 5, .w = 1000, .h = 20});
  world(30, {.header = kLon | kRon, .gx = 2, .gy = -3, .w = 0, .h = 0xFFFF});
  object(0, 380, kLon | kRon, -4, 2);
  object(1, -4, kLon | kRon, 6, 3);
  vip->write_register(Vip::kSpt0 + 6, 1);
  world(29, {.header = kObject | kLon | kRon});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 4, 0, 4), "0010");
  EXPECT_EQ(row(kLeft, 5, 0, 4), "1111");
  EXPECT_EQ(row(kLeft, 3, 378, 6), "002222");
  EXPECT_EQ(row(kLeft, 4, 378, 6), "000000");
  EXPECT_EQ(row(kLeft, 5, 378, 6), "111111");
  EXPECT_EQ(row(kRight, 7, 0, 6), "333311");
  for (const std::uint32_t buffer : {kLeft, kRight}) {
    for (int x = 0; x < 384; ++x) ASSERT_EQ(testing::frame_buffer_pixel(*vip, buffer, x, 8), 0);
  }
  EXPECT_EQ(segments_after_buffers(), before);
}

TEST_F(VipDrawTest, AddressesPastVramWrapAround) {
  // Map 15 + 5 of an eight-map-wide background would lie at 0x48000: it is read at 0x08000,
  // in the pair that is not being drawn.
  halfword(0x08000, 2);
  world(31, {.header = kLon | (3 << 10) | 15, .mx = 5 * 512});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 0, 8), "22222222");

  // Row 8192 of an H-bias table at the last halfword of VRAM: its right-eye offset would be
  // at 0x48000 too.
  halfword(0x08000, 8);
  cell(0, 0, 0, 1);
  cell(0, 1, 0, 3);
  world(31, {.header = kRon | kHBias, .gy = -8192, .h = 0xFFFF, .param_base = 0xFFFF});
  vip->draw_block(0);
  EXPECT_EQ(row(kRight, 0, 0, 8), "33333333");
}

TEST_F(VipDrawTest, WrappedReadsSeeTheBlockAsDrawnSoFar) {
  // World 31 paints column 0 of rows 0-7 in colour 1: the left buffer's halfword 0x0000 then
  // reads 0x5555, a cell of palette 1, flipped vertically, showing character 0x555.
  cell(0, 0, 0, 1);
  world(31, {.header = kLon, .w = 0});
  const std::string solid(8, '3');
  character(0x555, {solid, solid, solid, solid, solid, solid, solid, solid});
  // Map 15 + 1 of a two-map-wide background lies at 0x40000, read at 0x00000.
  world(30, {.header = kLon | (1 << 10) | 15, .gx = 8, .mx = 512});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 0, 16), "1000000033333333");
  EXPECT_EQ(row(kLeft, 7, 0, 16), "1000000033333333");

  // The same world over column 0: its row 0 turns that halfword into 0x5557, so its row 1
  // shows (row 6 of) character 0x557.
  const std::string twos(8, '2');
  character(0x557, {twos, twos, twos, twos, twos, twos, twos, twos});
  world(30, {.header = kLon | (1 << 10) | 15, .mx = 512, .h = 1});
  vip->draw_block(0);
  EXPECT_EQ(row(kLeft, 0, 0, 9), "333333330");
  EXPECT_EQ(row(kLeft, 1, 0, 9), "222222220");
}

// Whole random scenes through the drawing clock, both frame buffer pairs as targets: every
// mode, flip, palette, parallax and wrap-around at once. The hashes are those of the plain
// pixel-by-pixel drawing; a faster drawing must give exactly the same VRAM and frames.
TEST(VipDrawScene, RandomScenesDrawAsRecorded) {
  struct HashSink final : Sink<VideoFrame> {
    void append(VideoFrame frame) override {
      for (const EyeImage* image : {&frame.left, &frame.right}) {
        for (const std::uint8_t byte : *image) hash = (hash ^ byte) * 0x100000001b3u;
      }
    }
    std::uint64_t hash = 0xcbf29ce484222325u;
  };
  const std::uint64_t expected[] = {5175381346935009947u, 10517982065943533490u,
                                    3086144122102429535u, 3407370631064896805u,
                                    7351462619237608882u, 2274660323211909472u};
  for (std::uint32_t seed = 1; seed <= std::size(expected); ++seed) {
    std::uint32_t state = seed;
    const auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    const auto vip = testing::make_vip();
    for (std::uint32_t offset = 0; offset < Vip::kVramSize; ++offset) {
      vip->write_vram_byte(offset, static_cast<std::uint8_t>(next()));
    }
    for (std::uint32_t n = 0; n < 4; ++n) {
      vip->write_register(Vip::kGplt0 + 2 * n, static_cast<std::uint16_t>(next()));
      vip->write_register(Vip::kJplt0 + 2 * n, static_cast<std::uint16_t>(next()));
      vip->write_register(Vip::kSpt0 + 2 * n, static_cast<std::uint16_t>(next() % 1024));
    }
    vip->write_register(Vip::kBkcol, static_cast<std::uint16_t>(next()));
    vip->write_register(Vip::kBrta, 40);
    vip->write_register(Vip::kBrtb, 80);
    vip->write_register(Vip::kBrtc, 30);
    // Worlds of bounded size, so the test stays quick; the list ends somewhere below 31.
    const std::uint32_t end = next() % 24;
    for (std::uint32_t w = 0; w < 32; ++w) {
      const std::uint32_t base = Vip::kWorldAttributes + 32 * w;
      const auto field = [&](std::uint32_t offset, std::uint32_t value) {
        vip->write_vram_halfword(base + offset, static_cast<std::uint16_t>(value));
      };
      field(0x00, w == end ? 0x0040 : (next() & 0xFFBF));
      field(0x02, next() % 480 - 48);
      field(0x04, next() % 9 - 4);
      field(0x06, next() % 260 - 18);
      field(0x08, next());
      field(0x0A, next() % 9 - 4);
      field(0x0C, next());
      field(0x0E, next() % 400);
      field(0x10, next() % 240);
    }
    // Objects on or near the screen, with random eyes, parallax, flips and characters.
    for (std::uint32_t i = 0; i < 1024; ++i) {
      const std::uint32_t base = Vip::kObjectAttributes + 8 * i;
      vip->write_vram_halfword(base, static_cast<std::uint16_t>(next() % 400 - 8));
      vip->write_vram_halfword(base + 4, static_cast<std::uint16_t>(next() % 240 - 8));
    }
    vip->write_register(Vip::kXpctrl, 0x0002);
    vip->write_register(Vip::kDpctrl, 0x0202);
    HashSink frames;
    vip->advance(850'000, frames);
    std::uint64_t hash = frames.hash;
    for (std::uint32_t offset = 0; offset < Vip::kVramSize; ++offset) {
      hash = (hash ^ vip->read_vram_byte(offset)) * 0x100000001b3u;
    }
    EXPECT_EQ(hash, expected[seed - 1]) << "seed " << seed;
  }
}

// Background worlds are drawn cell by cell (normal and H-bias, both eyes at once where they
// see the same columns) and cell run by cell run (affine); here they are compared with the
// plain pixel-by-pixel rule on random scenes: random characters (some rows and some whole
// characters transparent), maps, flips and palettes, and worlds with parallax, offsets and
// steps that are zero, exact, small, negative or huge, large backgrounds, overplanes and
// partly visible rows.
class BackgroundReference {
 public:
  explicit BackgroundReference(const Vip& vip) : vip_(vip) {}

  // The block's eight rows of one eye (384 colour indices each) as the rule draws them, the
  // block cleared with colour 0 first.
  std::vector<std::uint8_t> block(std::uint32_t b, bool right) const {
    std::vector<std::uint8_t> rows(8 * 384, 0);
    int group = 3;
    for (std::uint32_t w = 32; w-- > 0;) {
      const std::uint32_t base = Vip::kWorldAttributes + 32 * w;
      const std::uint16_t header = vip_.read_vram_halfword(base);
      if (header == 0) continue;
      if ((header & kEnd) != 0) break;
      const bool shown = (header & (right ? kRon : kLon)) != 0;
      if ((header & kObject) == kObject) {
        if (group >= 0 && shown) draw_objects(group, b, right, rows);
        --group;
      } else if (shown) {
        draw(base, header, b, right, rows);
      }
    }
    return rows;
  }

 private:
  std::uint32_t spt(int group) const {
    return vip_.read_register(Vip::kSpt0 + 2 * static_cast<std::uint32_t>(group));
  }

  // Object group `group`, every object and pixel by the rule.
  void draw_objects(int group, std::uint32_t b, bool right, std::vector<std::uint8_t>& rows) const {
    const std::uint32_t end = spt(group);
    std::uint32_t start = group == 0 ? 0 : spt(group - 1) + 1;
    if (start >= end) start = 0;
    for (std::uint32_t i = end + 1; i-- > start;) {
      const std::uint32_t base = Vip::kObjectAttributes + 8 * i;
      const std::uint16_t parallax = vip_.read_vram_halfword(base + 2);
      if ((parallax & (right ? 0x4000 : 0x8000)) == 0) continue;
      const int jp = ((parallax & 0x3FFF) ^ 0x2000) - 0x2000;
      const int x0 = field(base) + (right ? jp : -jp);
      const int jy = field(base + 4);
      const std::uint16_t attributes = vip_.read_vram_halfword(base + 6);
      const std::uint32_t character = attributes & 0x7FF;
      const auto palette = static_cast<std::uint8_t>(
          vip_.read_register(Vip::kJplt0 + 2 * static_cast<std::uint32_t>(attributes >> 14)));
      for (int r = 0; r < 8; ++r) {
        const auto y = static_cast<std::uint32_t>(jy + r);
        if (y - 8 * b >= 8) continue;
        const int py = (attributes & 0x1000) != 0 ? 7 - r : r;
        const std::uint16_t bits =
            vip_.read_vram_halfword(0x06000 + (character >> 9) * 0x8000 + 16 * (character & 0x1FF) +
                                    2 * static_cast<std::uint32_t>(py));
        for (int c = 0; c < 8; ++c) {
          const auto x = static_cast<std::uint32_t>(x0 + c);
          if (x >= 384) continue;
          const int px = (attributes & 0x2000) != 0 ? 7 - c : c;
          const int p = (bits >> (2 * px)) & 3;
          if (p != 0) rows[(y % 8) * 384 + x] = (palette >> (2 * p)) & 3;
        }
      }
    }
  }

  int field(std::uint32_t address) const {
    return static_cast<std::int16_t>(vip_.read_vram_halfword(address));
  }

  void draw(std::uint32_t base, std::uint16_t header, std::uint32_t b, bool right,
            std::vector<std::uint8_t>& rows) const {
    const int sign = right ? 1 : -1;
    const int x0 = field(base + 2) + sign * field(base + 4);
    const int gy = field(base + 6);
    const int width_minus_1 = vip_.read_vram_halfword(base + 0x0E);
    const int height_minus_1 = vip_.read_vram_halfword(base + 0x10);
    const std::uint32_t table = 0x20000 + 2u * vip_.read_vram_halfword(base + 0x12);
    const std::uint32_t scx = (header >> 10) & 3;
    const std::uint32_t scy = (header >> 8) & 3;
    const bool overplane = (header & kOvr) != 0;
    const std::uint16_t overplane_cell =
        vip_.read_vram_halfword(0x20000 + 2u * vip_.read_vram_halfword(base + 0x14));
    const int mode = (header >> 12) & 3;
    for (int y = static_cast<int>(8 * b); y < static_cast<int>(8 * b + 8); ++y) {
      const int r = y - gy;
      if (r < 0 || r > height_minus_1) continue;
      // Normal and H-bias rows as affine ones with a step of one pixel.
      int mx = field(base + 0x08);
      int mp = field(base + 0x0A);
      int my = field(base + 0x0C) + r;
      int dx = 512;
      int dy = 0;
      if (mode == 1) mx += field(table + 4u * static_cast<std::uint32_t>(r) + (right ? 2 : 0));
      if (mode == 2) {
        const std::uint32_t params = table + 16u * static_cast<std::uint32_t>(r);
        mx = field(params);
        mp = field(params + 2);
        my = field(params + 4);
        dx = field(params + 6);
        dy = field(params + 8);
      }
      auto u_start = static_cast<std::uint32_t>(512 * (mx + sign * mp));
      auto v_start = static_cast<std::uint32_t>(512 * my);
      if (mode == 2) {
        int q = 0;
        if (!right && mp < 0) q = -mp;
        if (right && mp >= 0) q = mp;
        u_start = static_cast<std::uint32_t>(64 * mx + q * dx);
        v_start = static_cast<std::uint32_t>(64 * my + q * dy);
      }
      for (int c = 0; c <= width_minus_1; ++c) {
        const auto x = static_cast<std::uint32_t>(x0 + c);
        if (x >= 384) continue;
        const auto step = static_cast<std::uint32_t>(c);
        const auto u = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(u_start + step * static_cast<std::uint32_t>(dx)) >> 9);
        const auto v = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(v_start + step * static_cast<std::uint32_t>(dy)) >> 9);
        std::uint16_t cell;
        if (overplane && (u >= (512u << scx) || v >= (512u << scy))) {
          cell = overplane_cell;
        } else {
          const std::uint32_t map = (header & 0xF) + (((v >> 9) & ((1u << scy) - 1)) << scx) +
                                    ((u >> 9) & ((1u << scx) - 1));
          cell = vip_.read_vram_halfword(0x20000 + 0x2000 * map +
                                         2 * (64 * ((v >> 3) & 63) + ((u >> 3) & 63)));
        }
        const std::uint32_t px = (cell & 0x2000) != 0 ? 7 - (u & 7) : u & 7;
        const std::uint32_t py = (cell & 0x1000) != 0 ? 7 - (v & 7) : v & 7;
        const std::uint32_t character = cell & 0x7FF;
        const std::uint16_t bits = vip_.read_vram_halfword(0x06000 + (character >> 9) * 0x8000 +
                                                           16 * (character & 0x1FF) + 2 * py);
        const std::uint32_t p = (bits >> (2 * px)) & 3;
        if (p == 0) continue;
        const std::uint8_t palette =
            static_cast<std::uint8_t>(vip_.read_register(Vip::kGplt0 + 2 * (cell >> 14)));
        rows[static_cast<std::size_t>(y % 8) * 384 + x] = (palette >> (2 * p)) & 3;
      }
    }
  }

  const Vip& vip_;
};

// Draws all 28 blocks and compares both eyes' frame buffers with the reference, pixel by
// pixel; stops at the first pixel that differs. `before_block(b)` may change the scene first.
template <typename BeforeBlock>
void expect_blocks_drawn_as(const BackgroundReference& reference, Vip& vip,
                            BeforeBlock before_block) {
  for (std::uint32_t b = 0; b < 28; ++b) {
    before_block(b);
    const std::vector<std::uint8_t> left = reference.block(b, false);
    const std::vector<std::uint8_t> right = reference.block(b, true);
    vip.draw_block(b);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 384; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * 384 + static_cast<std::size_t>(x);
        ASSERT_EQ(testing::frame_buffer_pixel(vip, kLeft, x, static_cast<int>(8 * b) + y), left[i])
            << "left x " << x << " y " << 8 * b + y;
        ASSERT_EQ(testing::frame_buffer_pixel(vip, kRight, x, static_cast<int>(8 * b) + y),
                  right[i])
            << "right x " << x << " y " << 8 * b + y;
      }
    }
  }
}

void expect_blocks_drawn_as(const BackgroundReference& reference, Vip& vip) {
  expect_blocks_drawn_as(reference, vip, [](std::uint32_t) {});
}

// A VIP whose VRAM is random, with transparent rows and whole transparent characters
// scattered through the character tables, random palettes and a black backdrop: the ground
// of the randomised scenes below.
template <typename Pick>
std::unique_ptr<Vip> random_scene_vip(Pick& pick) {
  auto vip = testing::make_vip();
  for (std::uint32_t offset = 0; offset < Vip::kVramSize; ++offset) {
    vip->write_vram_byte(offset, static_cast<std::uint8_t>(pick(0, 255)));
  }
  for (std::uint32_t c = 0; c < 2048; ++c) {
    const std::uint32_t base = 0x06000 + (c >> 9) * 0x8000 + 16 * (c & 0x1FF);
    const bool blank = pick(0, 3) == 0;
    for (std::uint32_t r = 0; r < 8; ++r) {
      if (blank || pick(0, 3) == 0) vip->write_vram_halfword(base + 2 * r, 0);
    }
  }
  for (std::uint32_t n = 0; n < 4; ++n) {
    vip->write_register(Vip::kGplt0 + 2 * n, static_cast<std::uint16_t>(pick(0, 255)));
  }
  vip->write_register(Vip::kBkcol, 0);
  return vip;
}

// Writes a world list of `worlds` worlds from world 31 down, ended by a world with only END:
// fill(k, set) writes the fields of the k-th with set(offset, value).
template <typename Fill>
void write_world_list(Vip& vip, int worlds, Fill fill) {
  for (int k = 0; k <= worlds; ++k) {
    const std::uint32_t base = Vip::kWorldAttributes + 32 * static_cast<std::uint32_t>(31 - k);
    const auto set = [&](std::uint32_t offset, int value) {
      vip.write_vram_halfword(base + offset, static_cast<std::uint16_t>(value));
    };
    if (k == worlds) {
      set(0, kEnd);
      return;
    }
    fill(k, set);
  }
}

TEST(VipAffineScene, RandomAffineWorldsDrawLikeThePixelRule) {
  std::mt19937 random(1995);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const auto step = [&]() -> int {
    switch (pick(0, 5)) {
      case 0:
        return 0;
      case 1:
        return pick(0, 1) != 0 ? 512 : -512;
      case 2:
        return pick(-600, 600);
      case 3:
        return pick(-64, 64);
      case 4:
        return pick(-5000, 5000);
      default:
        return pick(-32768, 32767);
    }
  };
  for (int scene = 0; scene < 24; ++scene) {
    SCOPED_TRACE(scene);
    const auto vip = random_scene_vip(pick);
    const int worlds = pick(1, 6);
    write_world_list(*vip, worlds, [&](int k, const auto& set) {
      // Backgrounds that stay inside the 16 maps and tables inside VRAM.
      const int scx = pick(0, 2);
      const int scy = pick(0, 3 - scx);
      const int map_base = pick(0, 16 - (1 << (scx + scy)));
      set(0, (pick(0, 1) << 15) | (pick(0, 1) << 14) | kAffine | (scx << 10) | (scy << 8) |
                 (pick(0, 1) != 0 ? kOvr : 0) | map_base);
      set(0x02, pick(-60, 400));
      // Screen parallax that may put one eye's image partly or wholly off the screen.
      set(0x04, pick(0, 3) == 0 ? pick(-400, 400) : pick(-6, 6));
      set(0x06, pick(-30, 230));
      set(0x0E, pick(0, 1) != 0 ? 383 : pick(0, 600));
      set(0x10, pick(0, 1) != 0 ? 223 : pick(0, 60));
      set(0x12, 0x6000 + 0x800 * k);  // tables of up to 256 rows from 0x2C000 on
      set(0x14, pick(0, 0x6000));
      const int dx = step();
      const int dy = pick(0, 2) == 0 ? 0 : step();
      for (std::uint32_t r = 0; r < 256; ++r) {
        const std::uint32_t params = 0x2C000 + 0x1000 * static_cast<std::uint32_t>(k) + 16 * r;
        const auto param = [&](std::uint32_t offset, int value) {
          vip->write_vram_halfword(params + offset, static_cast<std::uint16_t>(value));
        };
        param(0, pick(-32768, 32767));
        // No background parallax on many rows: both eyes see the same row of the world.
        param(2, pick(0, 2) == 0 ? 0 : pick(0, 3) == 0 ? pick(-32768, 32767) : pick(-8, 8));
        param(4, pick(-32768, 32767));
        param(6, pick(0, 3) == 0 ? step() : dx);
        param(8, pick(0, 3) == 0 ? step() : dy);
      }
    });
    const BackgroundReference reference(*vip);
    // A second round after characters and palettes changed: what the first drew from them
    // must not be drawn again.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        for (int change = 0; change < 200; ++change) {
          const auto c = static_cast<std::uint32_t>(pick(0, 2047));
          vip->write_vram_halfword(0x06000 + (c >> 9) * 0x8000 + 16 * (c & 0x1FF) +
                                       2 * static_cast<std::uint32_t>(pick(0, 7)),
                                   static_cast<std::uint16_t>(pick(0, 65535)));
        }
        vip->write_register(Vip::kGplt0 + 2 * static_cast<std::uint32_t>(pick(0, 3)),
                            static_cast<std::uint16_t>(pick(0, 255)));
      }
      expect_blocks_drawn_as(reference, *vip);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Normal and H-bias worlds against the pixel rule, most of them seen by both eyes with no
// background parallax (drawn for both eyes in one pass), with screen parallax that puts one
// eye's image partly or wholly off the screen.
TEST(VipBackgroundScene, RandomNormalWorldsDrawLikeThePixelRule) {
  std::mt19937 random(1984);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int scene = 0; scene < 24; ++scene) {
    SCOPED_TRACE(scene);
    const auto vip = random_scene_vip(pick);
    const int worlds = pick(1, 8);
    write_world_list(*vip, worlds, [&](int k, const auto& set) {
      const int scx = pick(0, 2);
      const int scy = pick(0, 3 - scx);
      const int map_base = pick(0, 16 - (1 << (scx + scy)));
      const int eyes = pick(0, 3) == 0 ? pick(0, 1) << (14 + pick(0, 1)) : kLon | kRon;
      set(0, eyes | (pick(0, 3) == 0 ? kHBias : 0) | (scx << 10) | (scy << 8) |
                 (pick(0, 1) != 0 ? kOvr : 0) | map_base);
      set(0x02, pick(-60, 400));
      set(0x04, pick(0, 2) == 0 ? pick(-400, 400) : pick(-8, 8));
      set(0x06, pick(-30, 230));
      set(0x08, pick(0, 3) == 0 ? pick(-32768, 32767) : pick(-20, 600));
      set(0x0A, pick(0, 2) == 0 ? pick(-8, 8) : 0);
      set(0x0C, pick(0, 3) == 0 ? pick(-32768, 32767) : pick(-20, 600));
      set(0x0E, pick(0, 1) != 0 ? 383 : pick(0, 600));
      set(0x10, pick(0, 1) != 0 ? 223 : pick(0, 60));
      set(0x12, 0x6000 + 0x800 * k);  // H-bias tables of up to 256 rows from 0x2C000 on
      set(0x14, pick(0, 0x6000));
    });
    const BackgroundReference reference(*vip);
    expect_blocks_drawn_as(reference, *vip);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Object worlds among normal ones against the rule, with objects moved, object groups
// changed and worlds switched between blocks, as programs do while a frame is drawn: each
// block draws the objects that reach into it as they stand when it is drawn.
TEST(VipObjectScene, ObjectsChangedBetweenBlocksDrawLikeThePixelRule) {
  std::mt19937 random(2025);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int scene = 0; scene < 24; ++scene) {
    SCOPED_TRACE(scene);
    const auto vip = random_scene_vip(pick);
    for (std::uint32_t n = 0; n < 4; ++n) {
      vip->write_register(Vip::kJplt0 + 2 * n, static_cast<std::uint16_t>(pick(0, 255)));
    }
    const auto set_spt = [&] {
      for (std::uint32_t n = 0; n < 4; ++n) {
        vip->write_register(Vip::kSpt0 + 2 * n, static_cast<std::uint16_t>(pick(0, 1023)));
      }
    };
    const auto move_object = [&](std::uint32_t i) {
      const std::uint32_t base = Vip::kObjectAttributes + 8 * i;
      vip->write_vram_halfword(base, static_cast<std::uint16_t>(pick(-12, 390)));
      vip->write_vram_halfword(base + 2, static_cast<std::uint16_t>(pick(0, 0xFFFF)));
      // JY near the screen, far off it, or one byte of it changed alone.
      if (pick(0, 3) == 0) {
        vip->write_vram_byte(base + 4 + static_cast<std::uint32_t>(pick(0, 1)),
                             static_cast<std::uint8_t>(pick(0, 255)));
      } else {
        vip->write_vram_halfword(base + 4, static_cast<std::uint16_t>(pick(-10, 230)));
      }
    };
    set_spt();
    for (std::uint32_t i = 0; i < 1024; ++i) move_object(i);
    const auto set_worlds = [&] {
      const int worlds = pick(1, 8);
      write_world_list(*vip, worlds, [&](int, const auto& set) {
        const int eyes = pick(0, 3) << 14;
        if (pick(0, 2) != 0) {
          set(0, eyes | kObject);
          return;
        }
        set(0, eyes | (pick(0, 1) != 0 ? kOvr : 0) | pick(0, 15));
        set(0x02, pick(-60, 400));
        set(0x04, pick(-8, 8));
        set(0x06, pick(-30, 230));
        set(0x08, pick(-20, 600));
        set(0x0A, pick(0, 2) == 0 ? pick(-8, 8) : 0);
        set(0x0C, pick(-20, 600));
        set(0x0E, pick(0, 100));
        set(0x10, pick(0, 60));
        set(0x14, pick(0, 0x6000));
      });
    };
    set_worlds();
    const BackgroundReference reference(*vip);
    expect_blocks_drawn_as(reference, *vip, [&](std::uint32_t) {
      for (int change = pick(0, 40); change > 0; --change) {
        move_object(static_cast<std::uint32_t>(pick(0, 1023)));
      }
      if (pick(0, 3) == 0) set_spt();
      if (pick(0, 7) == 0) set_worlds();
    });
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace korvane
