#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "korvane/interconnect.h"
#include "korvane/rom.h"
#include "korvane/sram.h"
#include "korvane/vip.h"
#include "vip_test_support.h"

namespace korvane {
namespace {

using testing::frame_buffer_pixel;
using testing::LastFrameSink;
using testing::set_frame_buffer_pixel;

// With the drawing target at pair 0, pair 1 is on display.
constexpr std::uint32_t kShownLeft = 0x08000;
constexpr std::uint32_t kShownRight = 0x18000;

class VipDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { vip->write_register(Vip::kDpctrl, 0x0202); }

  std::uint8_t left(std::size_t x, std::size_t y) const { return sink.last.left[y * 384 + x]; }
  std::uint8_t right(std::size_t x, std::size_t y) const { return sink.last.right[y * 384 + x]; }

  std::unique_ptr<Vip> vip = testing::make_vip();
  LastFrameSink sink;
};

TEST_F(VipDisplayTest, BrightnessGivesTheIntensities) {
  struct Case {
    std::uint8_t brta, brtb, brtc;
    std::array<std::uint8_t, 4> intensities;
  };
  const Case cases[] = {
      {0x40, 0x80, 0x20, {0, 128, 255, 255}},
      {127, 0, 0, {0, 254, 0, 254}},
      {128, 0, 0, {0, 255, 0, 255}},
      {50, 60, 17, {0, 100, 120, 254}},
      {100, 100, 100, {0, 200, 200, 255}},  // the sum of three is not taken modulo 256
      {0, 0, 0, {0, 0, 0, 0}},
  };
  for (int colour = 0; colour < 4; ++colour) {
    set_frame_buffer_pixel(*vip, kShownLeft, colour, 0, colour);
    set_frame_buffer_pixel(*vip, kShownRight, colour, 0, colour);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << +c.brta << " " << +c.brtb << " " << +c.brtc);
    vip->write_register(Vip::kBrta, c.brta);
    vip->write_register(Vip::kBrtb, c.brtb);
    vip->write_register(Vip::kBrtc, c.brtc);
    vip->emit_frame(sink);
    for (int colour = 0; colour < 4; ++colour) {
      EXPECT_EQ(left(colour, 0), c.intensities[colour]);
      EXPECT_EQ(right(colour, 0), c.intensities[colour]);
    }
  }
}

TEST_F(VipDisplayTest, ImagesAreRowMajorFromTheShownPair) {
  vip->write_register(Vip::kBrta, 0x40);
  vip->write_register(Vip::kBrtb, 0x20);
  set_frame_buffer_pixel(*vip, kShownLeft, 383, 223, 1);
  set_frame_buffer_pixel(*vip, kShownLeft, 7, 1, 2);
  set_frame_buffer_pixel(*vip, kShownRight, 5, 100, 2);
  for (std::uint32_t byte = 56; byte < 64; ++byte) {
    vip->write_vram_byte(kShownLeft + byte, 0xFF);  // rows 224-255 of column 0
  }
  for (std::uint32_t i = 0; i < Vip::kFrameBufferSize; ++i) {
    vip->write_vram_byte(i, 0xFF);  // the pair being drawn is not shown
    vip->write_vram_byte(0x10000 + i, 0xFF);
  }
  vip->emit_frame(sink);
  ASSERT_EQ(sink.count, 1);
  ASSERT_EQ(sink.last.left.size(), kEyeImageSize);
  ASSERT_EQ(sink.last.right.size(), kEyeImageSize);
  EXPECT_EQ(left(383, 223), 128);
  EXPECT_EQ(left(7, 1), 64);
  EXPECT_EQ(right(5, 100), 64);
  EXPECT_EQ(std::count(sink.last.left.begin(), sink.last.left.end(), 0), kEyeImageSize - 2);
  EXPECT_EQ(std::count(sink.last.right.begin(), sink.last.right.end(), 0), kEyeImageSize - 1);
}

TEST_F(VipDisplayTest, BlackUnlessDisplayAndSyncAreOn) {
  vip->write_register(Vip::kBrta, 0x7F);
  vip->write_register(Vip::kBrtb, 0x7F);
  for (std::uint32_t i = 0; i < 0x20000; ++i) vip->write_vram_byte(i, 0xFF);
  for (const std::uint16_t dpctrl : {0x0000, 0x0002, 0x0200}) {
    SCOPED_TRACE(dpctrl);
    vip->write_register(Vip::kDpctrl, dpctrl);
    vip->emit_frame(sink);
    EXPECT_EQ(std::count(sink.last.left.begin(), sink.last.left.end(), 0), kEyeImageSize);
    EXPECT_EQ(std::count(sink.last.right.begin(), sink.last.right.end(), 0), kEyeImageSize);
  }
}

TEST_F(VipDisplayTest, ShownPairSwapsOnlyWhenDrawing) {
  for (const bool xpen : {false, true}) {
    SCOPED_TRACE(xpen);
    vip = testing::make_vip();
    vip->write_register(Vip::kDpctrl, 0x0202);
    vip->write_register(Vip::kBrta, 0x40);
    vip->write_register(Vip::kBrtb, 0x20);
    vip->write_register(Vip::kXpctrl, xpen ? 0x0002 : 0);
    set_frame_buffer_pixel(*vip, 0x00000, 10, 10, 1);     // pair 0 shows 128
    set_frame_buffer_pixel(*vip, kShownLeft, 10, 10, 2);  // pair 1 shows 64
    std::vector<int> shown;
    for (int frame = 0; frame < 3; ++frame) {
      vip->advance(400'000, sink);
      shown.push_back(left(10, 10));
    }
    // Frames at 50,000, 450,000 and 850,000 cycles; drawing swaps at 400,000 and 800,000 and
    // clears whichever pair it draws.
    EXPECT_EQ(shown, xpen ? std::vector<int>({64, 128, 0}) : std::vector<int>({64, 64, 64}));
  }
}

// Whether every band that two frames name alike holds the same pixels in both.
bool names_hold(const VideoFrame& a, const VideoFrame& b) {
  const auto same = [](const EyeImage& x, const EyeImage& y, std::size_t band) {
    return std::equal(x.begin() + band * kBandSize, x.begin() + (band + 1) * kBandSize,
                      y.begin() + band * kBandSize);
  };
  for (std::size_t band = 0; band < kBands; ++band) {
    if (a.left_bands[band] == 0 || a.right_bands[band] == 0) return false;
    if (a.left_bands[band] == b.left_bands[band] && !same(a.left, b.left, band)) return false;
    if (a.right_bands[band] == b.right_bands[band] && !same(a.right, b.right, band)) return false;
  }
  return true;
}

// The images kept from frame to frame follow every change of the frame buffers: bytes and
// halfwords the CPU writes (also into rows and buffers not shown, and into bytes that do not
// change), blocks drawn, pairs swapped and the brightness changed; whether or not the frame
// is made in one given back, and with bands named alike only where the pixels are alike.
TEST_F(VipDisplayTest, KeptImagesFollowEveryChange) {
  std::vector<VideoFrame> earlier;
  bool display_on = true;
  std::mt19937 random(19);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  vip->write_register(Vip::kBrta, 0x20);
  vip->write_register(Vip::kBrtb, 0x40);
  vip->write_register(Vip::kBrtc, 0x10);
  vip->write_register(Vip::kXpctrl, 0x0002);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    switch (pick(7)) {
      case 0:
      case 1:
        for (std::uint32_t n = pick(40); n-- > 0;) {
          const std::uint32_t offset = pick(0x20000);
          if (pick(2) == 0) {
            vip->write_vram_byte(offset, static_cast<std::uint8_t>(random()));
          } else {
            vip->write_vram_halfword(offset & ~1u, static_cast<std::uint16_t>(random()));
          }
        }
        break;
      case 2:
        // A frame drawn (in one colour) into the pair that was not shown, then shown.
        vip->write_register(Vip::kBkcol, pick(4));
        vip->advance(400'000, sink);
        break;
      case 3:
        vip->write_register(Vip::kBrta + 2 * pick(3), pick(256));
        break;
      case 4:
        display_on = pick(3) != 0;
        vip->write_register(Vip::kDpctrl, display_on ? 0x0202 : 0);
        break;
      default:
        break;  // the same frame again
    }
    if (!earlier.empty() && pick(2) == 0) {
      vip->reuse_frame(VideoFrame(earlier[pick(static_cast<std::uint32_t>(earlier.size()))]));
    }
    vip->emit_frame(sink);
    for (const VideoFrame& frame : earlier) ASSERT_TRUE(names_hold(sink.last, frame));
    earlier.push_back(sink.last);
    if (earlier.size() > 6) earlier.erase(earlier.begin());
    if (!display_on) {
      ASSERT_EQ(std::count(sink.last.left.begin(), sink.last.left.end(), 0), kEyeImageSize);
      ASSERT_EQ(std::count(sink.last.right.begin(), sink.last.right.end(), 0), kEyeImageSize);
      continue;
    }
    const std::uint32_t shown = (1 - vip->drawing_target()) * 0x8000;
    std::array<std::uint8_t, 4> levels{};
    const unsigned a = vip->read_register(Vip::kBrta);
    const unsigned b = vip->read_register(Vip::kBrtb);
    const unsigned c = vip->read_register(Vip::kBrtc);
    levels = {0, static_cast<std::uint8_t>(std::min(2 * a, 255u)),
              static_cast<std::uint8_t>(std::min(2 * b, 255u)),
              static_cast<std::uint8_t>(std::min(2 * (a + b + c), 255u))};
    int wrong = 0;
    for (int y = 0; y < 224; ++y) {
      for (int x = 0; x < 384; ++x) {
        wrong += left(x, y) != levels[frame_buffer_pixel(*vip, shown, x, y)];
        wrong += right(x, y) != levels[frame_buffer_pixel(*vip, 0x10000 + shown, x, y)];
      }
    }
    ASSERT_EQ(wrong, 0);
  }
}

// A picture that stays as it is keeps the names of its bands while the pairs are shown in
// turn; a band that changes gets a new one. Here no band changes back, so consecutive frames
// name a band alike exactly when it holds the same pixels.
TEST_F(VipDisplayTest, StillPictureKeepsItsBandNames) {
  vip->write_register(Vip::kBrta, 0x40);
  vip->write_register(Vip::kBrtb, 0x20);
  vip->write_register(Vip::kXpctrl, 0x0002);
  std::vector<VideoFrame> frames;
  for (const std::uint16_t bkcol : {1, 2}) {
    vip->write_register(Vip::kBkcol, bkcol);
    for (int frame = 0; frame < 5; ++frame) {
      vip->advance(400'000, sink);
      frames.push_back(sink.last);
    }
  }
  const auto same = [](const EyeImage& a, const EyeImage& b, std::size_t band) {
    return std::equal(a.begin() + band * kBandSize, a.begin() + (band + 1) * kBandSize,
                      b.begin() + band * kBandSize);
  };
  int alike = 0;
  int unlike = 0;
  for (std::size_t f = 1; f < frames.size(); ++f) {
    for (std::size_t band = 0; band < kBands; ++band) {
      SCOPED_TRACE(::testing::Message() << f << " " << band);
      const bool pixels = same(frames[f].left, frames[f - 1].left, band);
      EXPECT_EQ(frames[f].left_bands[band] == frames[f - 1].left_bands[band], pixels);
      EXPECT_EQ(frames[f].right_bands[band] == frames[f - 1].right_bands[band],
                same(frames[f].right, frames[f - 1].right, band));
      ++(pixels ? alike : unlike);
    }
  }
  EXPECT_GT(alike, 100);
  EXPECT_GT(unlike, 27);
}

// The CPU's writes reach the kept images however they come: bytes, halfwords and words
// through the bus, also through the mirrors of the VIP's window.
TEST(VipDisplayBusTest, KeptImagesSeeEveryWriteThroughTheBus) {
  auto bus =
      std::make_unique<Interconnect>(Rom::from_bytes(std::vector<std::uint8_t>(1024)), Sram());
  bus->write_halfword(0x0005F822, 0x0202);  // DPCTRL: display and sync on
  bus->write_halfword(0x0005F824, 0x40);    // BRTA
  bus->write_halfword(0x0005F826, 0x20);    // BRTB
  LastFrameSink sink;
  bus->vip().emit_frame(sink);
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (int n = 0; n < 30; ++n) {
      // Anywhere in the shown pair, through one of the window's mirrors.
      const std::uint32_t buffer = (random() % 2 == 0) ? kShownLeft : kShownRight;
      const std::uint32_t address = (random() % 8) * 0x80000 + buffer + random() % 0x6000;
      switch (random() % 3) {
        case 0:
          bus->write_byte(address, static_cast<std::uint8_t>(random()));
          break;
        case 1:
          bus->write_halfword(address, static_cast<std::uint16_t>(random()));
          break;
        default:
          bus->write_word(address, static_cast<std::uint32_t>(random()));
          break;
      }
    }
    bus->vip().emit_frame(sink);
    const std::array<std::uint8_t, 4> levels = {0, 128, 64, 192};
    int wrong = 0;
    for (int y = 0; y < 224; ++y) {
      for (int x = 0; x < 384; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * 384 + static_cast<std::size_t>(x);
        wrong += sink.last.left[i] != levels[frame_buffer_pixel(bus->vip(), kShownLeft, x, y)];
        wrong += sink.last.right[i] != levels[frame_buffer_pixel(bus->vip(), kShownRight, x, y)];
      }
    }
    ASSERT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace korvane
