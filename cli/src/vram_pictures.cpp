/*
 * Decodes the VIP's video memory into RGB pictures and one-line world descriptions. The small
 * helpers build on each other: a cell gives a character and its flips, the character gives a pixel
 * value of 0-3, and a palette register turns that into a grey. Most pictures are decoded here
 * directly from a VIP that is only read. world_picture() instead lets a copy of the VIP draw, then
 * reads the copy's frame buffers.
 */
#include "vram_pictures.h"

#include <fmt/format.h>

#include <array>
#include <memory>

namespace korvane {

namespace {

constexpr std::array<std::uint8_t, 4> kGreys = {0, 85, 170, 255};

std::uint32_t character_address(std::uint32_t c) {
  static constexpr std::uint32_t kSegmentBase[4] = {0x06000, 0x0C000, 0x12000, 0x18000};
  // The bases are lowered because `c` is not reduced to its place in the segment: 16 * c already
  // counts 0x2000 bytes for each earlier segment. Character 512 is at 0x0C000 + 0x2000 = 0x0E000.
  // `c` must be below 2048 to stay inside the table.
  return kSegmentBase[c / 512] + 16 * c;
}

// Pixel value 0-3 of character `c` at (x, y).
unsigned character_pixel(const Vip& vip, std::uint32_t c, unsigned x, unsigned y) {
  // A row is one halfword with the leftmost pixel in its lowest two bits. The mask keeps the
  // segment index within 0-3.
  const std::uint16_t row = vip.read_vram_halfword(character_address(c & 2047) + 2 * y);
  return (row >> (2 * x)) & 3;
}

// Pixel (x, y) of a map cell or object: bits 0-10 the character, 13 and 12 its flips.
unsigned cell_pixel(const Vip& vip, std::uint16_t cell, unsigned x, unsigned y) {
  const bool flip_x = (cell >> 13) & 1;
  const bool flip_y = (cell >> 12) & 1;
  return character_pixel(vip, cell & 2047, flip_x ? 7 - x : x, flip_y ? 7 - y : y);
}

// Frame buffer `buffer` (a VRAM offset) into the picture with its top-left at (left, top).
void put_frame_buffer(Picture& picture, const Vip& vip, std::uint32_t buffer, std::uint32_t left,
                      std::uint32_t top) {
  for (std::uint32_t x = 0; x < 384; ++x) {
    for (std::uint32_t y = 0; y < 224; ++y) {
      // The buffer is stored by columns: 64 bytes each, four pixels to a byte, the topmost in the
      // lowest bits. Pixel (2, 5) is in byte 64 * 2 + 1 = 129, shifted right by 2. A column has
      // room for 256 rows, of which 224 are read.
      const std::uint8_t byte = vip.read_vram_byte(buffer + 64 * x + y / 4);
      const std::uint8_t level = kGreys[(byte >> (2 * (y % 4))) & 3];
      picture.put(left + x, top + y, level, level, level);
    }
  }
}

// Numbers 0-3 select a GPLT register and 4-7 a JPLT register, two bytes apart: palette 5 is read
// at kJplt0 + 2.
std::uint8_t palette_register(const Vip& vip, std::uint32_t palette) {
  const std::uint32_t offset =
      palette < 4 ? Vip::kGplt0 + 2 * palette : Vip::kJplt0 + 2 * (palette - 4);
  return static_cast<std::uint8_t>(vip.read_register(offset));
}

// The grey of pixel value `p` through `palette`, or of the value itself without one.
std::uint8_t grey(const Vip& vip, unsigned p, std::optional<std::uint32_t> palette) {
  if (!palette) return kGreys[p];
  // Value 0 is transparent on the VIP, so the register's lowest two bits are not consulted.
  if (p == 0) return 0;
  // Each value owns two bits of the register. With 0x1B, value 1 gives (0x1B >> 2) & 3 = 2, which
  // is grey 170.
  return kGreys[(palette_register(vip, *palette) >> (2 * p)) & 3];
}

// A 3 × 5 font for the digits of the object numbers.
constexpr std::array<std::uint16_t, 10> kDigits = {0x7B6F, 0x2492, 0x73E7, 0x73CF, 0x5BC9,
                                                   0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

// Digits stand 4 pixels apart, three columns and a gap, so a four-digit number is 15 pixels wide.
void draw_number(Picture& picture, std::uint32_t x, std::uint32_t y, unsigned number) {
  const std::string text = std::to_string(number);
  for (std::size_t k = 0; k < text.size(); ++k) {
    const std::uint16_t bits = kDigits[static_cast<std::size_t>(text[k] - '0')];
    for (unsigned row = 0; row < 5; ++row) {
      for (unsigned column = 0; column < 3; ++column) {
        // The glyph's 15 bits run row by row from bit 14 at the top left: row 1, column 2 is bit
        // 14 - 3 - 2 = 9.
        if ((bits >> (14 - 3 * row - column)) & 1) {
          picture.put(x + static_cast<std::uint32_t>(4 * k) + column, y + row, 255, 220, 0);
        }
      }
    }
  }
}

}  // namespace

void Picture::put(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
                  std::uint8_t b) {
  // Pixels outside the picture are dropped, which keeps the index below within rgb.
  if (x >= width || y >= height) return;
  std::uint8_t* pixel = &rgb[(std::size_t{y} * width + x) * 3];
  pixel[0] = r;
  pixel[1] = g;
  pixel[2] = b;
}

WorldAttributes WorldAttributes::read(const Vip& vip, unsigned world) {
  // Each world has 32 bytes of attributes; the mask wraps larger numbers into 0-31.
  const std::uint32_t base = Vip::kWorldAttributes + 32 * (world & 31);
  const auto field = [&](std::uint32_t offset) { return vip.read_vram_halfword(base + offset); };
  const auto signed_field = [&](std::uint32_t offset) {
    // The halfword is reinterpreted as two's complement, so 0xFFFF reads as -1.
    return static_cast<std::int16_t>(field(offset));
  };
  WorldAttributes a;
  a.header = field(0);
  a.lon = (a.header >> 15) & 1;
  a.ron = (a.header >> 14) & 1;
  a.mode = (a.header >> 12) & 3;
  a.scx = (a.header >> 10) & 3;
  a.scy = (a.header >> 8) & 3;
  a.ovr = (a.header >> 7) & 1;
  a.end = (a.header >> 6) & 1;
  a.bgmap_base = a.header & 15;
  a.gx = signed_field(0x02);
  a.gp = signed_field(0x04);
  a.gy = signed_field(0x06);
  a.mx = signed_field(0x08);
  a.mp = signed_field(0x0A);
  a.my = signed_field(0x0C);
  a.w = field(0x0E);
  a.h = field(0x10);
  a.param_base = field(0x12);
  a.overplane_char = field(0x14);
  return a;
}

const char* world_mode_name(unsigned mode) {
  static constexpr const char* kNames[] = {"normal", "h-bias", "affine", "object"};
  return kNames[mode & 3];
}

std::string describe_world(const Vip& vip, unsigned world) {
  const WorldAttributes a = WorldAttributes::read(vip, world);
  // The order of the tests matters: a zero header would otherwise pass for a normal world, and an
  // end marker is reported before its mode is looked at.
  if (a.header == 0) return fmt::format("world {}: off", world);
  if (a.end) return fmt::format("world {}: end (header 0x{:04x})", world, a.header);
  std::string text = fmt::format("world {}: {}{}{}", world, world_mode_name(a.mode),
                                 a.lon ? " L" : "", a.ron ? " R" : "");
  if (a.mode == 3) {
    return text + fmt::format(" (header 0x{:04x})", a.header);
  }
  // Width and height are stored less one, so 383 prints as 384. `scx` and `scy` are powers of two:
  // with both 1 and base 4, the world covers 2x2 maps, printed as 4-7.
  text += fmt::format(" at ({}, {}) {}x{} gp {} maps {}-{} ({}x{}) mx {} mp {} my {}", a.gx, a.gy,
                      a.w + 1, a.h + 1, a.gp, a.bgmap_base,
                      a.bgmap_base + (1u << a.scx) * (1u << a.scy) - 1, 1u << a.scx, 1u << a.scy,
                      a.mx, a.mp, a.my);
  // The parameter base counts halfwords, so it is doubled: 0x8000 prints as 0x30000. Normal worlds
  // use no parameters.
  if (a.mode != 0) text += fmt::format(" params 0x{:05x}", 0x20000 + 2 * a.param_base);
  if (a.ovr) text += fmt::format(" overplane 0x{:04x}", a.overplane_char);
  return text + fmt::format(" (header 0x{:04x})", a.header);
}

Picture character_picture(const Vip& vip, std::optional<std::uint32_t> palette) {
  constexpr std::uint32_t kScale = 2;
  Picture picture(32 * 8 * kScale, 64 * 8 * kScale);
  for (std::uint32_t c = 0; c < 2048; ++c) {
    // Each character takes 16 x 16 output pixels, so character 33 starts at (16, 16).
    const std::uint32_t left = (c % 32) * 8 * kScale;
    const std::uint32_t top = (c / 32) * 8 * kScale;
    for (unsigned y = 0; y < 8; ++y) {
      for (unsigned x = 0; x < 8; ++x) {
        const std::uint8_t level = grey(vip, character_pixel(vip, c, x, y), palette);
        for (std::uint32_t dy = 0; dy < kScale; ++dy) {
          for (std::uint32_t dx = 0; dx < kScale; ++dx) {
            picture.put(left + x * kScale + dx, top + y * kScale + dy, level, level, level);
          }
        }
      }
    }
  }
  return picture;
}

Picture background_map_picture(const Vip& vip, unsigned map) {
  Picture picture(512, 512);
  // A map is 64 x 64 cells of two bytes, hence 0x2000 bytes from one map to the next.
  const std::uint32_t base = Vip::kBackgroundMaps + 0x2000 * (map & 15);
  for (std::uint32_t j = 0; j < 64; ++j) {
    for (std::uint32_t i = 0; i < 64; ++i) {
      // The remainder keeps the read inside VRAM whatever the map's base.
      const std::uint32_t offset = (base + 2 * (64 * j + i)) % Vip::kVramSize;
      const std::uint16_t cell = vip.read_vram_halfword(offset);
      const std::uint32_t palette = cell >> 14;
      for (unsigned y = 0; y < 8; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
          const std::uint8_t level = grey(vip, cell_pixel(vip, cell, x, y), palette);
          picture.put(8 * i + x, 8 * j + y, level, level, level);
        }
      }
    }
  }
  return picture;
}

Picture world_picture(const Vip& vip, unsigned world) {
  world &= 31;
  // A copy of the VIP draws the frame with only this world left in the list. Object worlds
  // above it stay, with their eye flags cleared, so that it draws with its own object group.
  auto copy = std::make_unique<Vip>(vip);
  bool stopped = false;
  // Goes from world 31 down, the order in which the VIP draws. The header bits that matter are 15
  // and 14 (the eyes), 13 and 12 (the mode) and 6 (the end of the list).
  for (unsigned w = 32; w-- > 0;) {
    const std::uint32_t base = Vip::kWorldAttributes + 32 * w;
    std::uint16_t header = copy->read_vram_halfword(base);
    if (w == world) {
      // The end bit would stop the VIP before it drew the chosen world.
      header &= static_cast<std::uint16_t>(~(1u << 6));
    } else if (w > world && !stopped && ((header >> 12) & 3) == 3 && (header & 0x40) == 0) {
      // Keeps mode 3 but clears both eyes. The VIP moves to the next object group at each object
      // world it passes: if 31 and 30 are both object worlds and 30 is chosen, blanking 31
      // entirely would give 30 the wrong group.
      header &= 0x3FFF;
    } else {
      // An end bit above the chosen world ends the real list there, so object worlds below it no
      // longer count towards the group and are blanked like the rest.
      stopped = stopped || (w > world && (header & 0x40) != 0);
      header = 0;
    }
    copy->write_vram_halfword(base, header);
  }
  for (std::uint32_t block = 0; block < Vip::kBlocks; ++block) copy->draw_block(block);

  Picture picture(768, 224);
  const std::uint32_t pair = copy->drawing_target();
  for (unsigned eye = 0; eye < 2; ++eye) {
    // The eyes' buffers lie 0x10000 apart and the two pairs 0x8000 apart, so the right eye of pair
    // 1 is at 0x18000. Only the pair just drawn is copied.
    put_frame_buffer(picture, *copy, eye * 0x10000 + pair * 0x8000, eye * 384, 0);
  }
  const WorldAttributes a = WorldAttributes::read(vip, world);
  // Object worlds get no outline because their objects carry their own positions.
  if (a.mode != 3 && a.header != 0) {
    for (unsigned eye = 0; eye < 2; ++eye) {
      // Parallax shifts the eyes in opposite directions: gx 100 with gp 3 starts at 97 on the left
      // and 103 on the right. Since `w` and `h` are stored less one, `right` and `bottom` are the
      // last pixels inside.
      const int left = a.gx + (eye == 0 ? -a.gp : a.gp);
      const int right = left + a.w;
      const int top = a.gy;
      const int bottom = a.gy + a.h;
      const auto mark = [&](int x, int y) {
        // Picture::put() alone would not do: a left-eye pixel at x = 384 is still inside the
        // picture and would land in the right eye's half.
        if (x >= 0 && x < 384 && y >= 0 && y < 224) {
          picture.put(eye * 384 + static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 255,
                      0, 0);
        }
      };
      // Clamping keeps the loop to the screen even for a huge width; mark() still rejects a top or
      // bottom edge that is off the screen.
      for (int x = std::max(left, 0); x <= std::min(right, 383); ++x) {
        mark(x, top);
        mark(x, bottom);
      }
      for (int y = std::max(top, 0); y <= std::min(bottom, 223); ++y) {
        mark(left, y);
        mark(right, y);
      }
    }
  }
  return picture;
}

Picture objects_picture(const Vip& vip) {
  constexpr std::uint32_t kCellWidth = 34;
  constexpr std::uint32_t kCellHeight = 18;
  Picture picture(32 * kCellWidth, 32 * kCellHeight);
  for (std::uint32_t i = 0; i < 1024; ++i) {
    const std::uint32_t base = Vip::kObjectAttributes + 8 * i;
    const std::uint16_t flags = vip.read_vram_halfword(base + 2);
    const std::uint16_t cell = vip.read_vram_halfword(base + 6);
    // Bits 15 and 14 show the object to the left and right eye; either one is enough.
    const bool shown = (flags & 0xC000) != 0;
    const std::uint32_t left = (i % 32) * kCellWidth;
    const std::uint32_t top = (i / 32) * kCellHeight;
    for (unsigned y = 0; y < 8; ++y) {
      for (unsigned x = 0; x < 8; ++x) {
        // Adding 4 to the cell's palette bits selects the object palettes, JPLT.
        std::uint8_t level = grey(vip, cell_pixel(vip, cell, x, y), 4 + (cell >> 14));
        if (!shown) level /= 3;
        for (unsigned d = 0; d < 4; ++d) {
          // `d` walks the 2 x 2 block of one enlarged pixel: d % 2 is the column, d / 2 the row.
          picture.put(left + 1 + 2 * x + d % 2, top + 1 + 2 * y + d / 2, level, level, level);
        }
      }
    }
    // The character fills columns 1-16 of the 34-pixel cell, and a four-digit number then takes
    // columns 18-32.
    draw_number(picture, left + 18, top + 6, i);
  }
  return picture;
}

Picture frame_buffer_picture(const Vip& vip) {
  Picture picture(768, 448);
  for (unsigned pair = 0; pair < 2; ++pair) {
    for (unsigned eye = 0; eye < 2; ++eye) {
      put_frame_buffer(picture, vip, eye * 0x10000 + pair * 0x8000, eye * 384, pair * 224);
    }
  }
  return picture;
}

}  // namespace korvane
