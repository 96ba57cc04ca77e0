#include <algorithm>
#include <array>
#include <cstdint>

#include "korvane/vip.h"

namespace korvane {

namespace {

constexpr std::uint32_t kVramMask = Vip::kVramSize - 1;
constexpr int kColumns = 384;

enum class Mode : std::uint8_t { Normal = 0, HBias = 1, Affine = 2, Object = 3 };

// One eye: the sign its parallax is applied with and the frame buffer it draws into.
struct Eye {
  int sign;
  std::uint32_t buffer;
  bool right;
};

struct WorldAttributes {
  std::uint16_t header;
  int gx, gp, gy, mx, mp, my;
  int width_minus_1, height_minus_1;
  std::uint32_t param_base;
  std::uint32_t overplane_char;

  bool left_on() const { return (header & 0x8000) != 0; }
  bool right_on() const { return (header & 0x4000) != 0; }
  Mode mode() const { return static_cast<Mode>((header >> 12) & 3); }
  std::uint32_t scx() const { return (header >> 10) & 3; }
  std::uint32_t scy() const { return (header >> 8) & 3; }
  bool overplane() const { return (header & 0x0080) != 0; }
  bool end() const { return (header & 0x0040) != 0; }
  std::uint32_t map_base() const { return header & 0x000F; }
};

// Reads and draws against the VRAM array of one Vip for one block.
class Painter {
 public:
  Painter(std::uint8_t* vram, std::uint32_t block, const std::array<std::uint8_t, 4>& gplt,
          const std::array<std::uint8_t, 4>& jplt)
      : vram_(vram), first_row_(static_cast<int>(8 * block)) {
    for (unsigned shift = 0; shift < 4; ++shift) {
      for (unsigned n = 0; n < 4; ++n) {
        background_colours_[shift][n] = shifted_colours(gplt[n], shift);
        object_colours_[shift][n] = shifted_colours(jplt[n], shift);
      }
    }
  }

  // Addresses past the end of VRAM wrap around it, so nothing outside it is ever read.
  std::uint16_t halfword(std::uint32_t address) const {
    address &= kVramMask;
    return static_cast<std::uint16_t>(vram_[address] | (vram_[address + 1] << 8));
  }
  int signed_halfword(std::uint32_t address) const {
    return static_cast<std::int16_t>(halfword(address));
  }

  WorldAttributes world(std::uint32_t index) const {
    const std::uint32_t base = Vip::kWorldAttributes + 32 * index;
    return WorldAttributes{
        halfword(base),
        signed_halfword(base + 0x02),
        signed_halfword(base + 0x04),
        signed_halfword(base + 0x06),
        signed_halfword(base + 0x08),
        signed_halfword(base + 0x0A),
        signed_halfword(base + 0x0C),
        halfword(base + 0x0E),
        halfword(base + 0x10),
        halfword(base + 0x12),
        halfword(base + 0x14),
    };
  }

  void draw_background(const WorldAttributes& world, const Eye& eye) const;
  void draw_affine(const WorldAttributes& world, const Eye& eye) const;
  void draw_objects(std::uint32_t first, std::uint32_t last, const Eye& eye) const;

 private:
  // Row `py` of character `character`: pixel x in bits 2x and 2x + 1.
  std::uint16_t character_row(std::uint32_t character, std::uint32_t py) const {
    return halfword(0x06000 + (character >> 9) * 0x8000 + 16 * (character & 0x1FF) + 2 * py);
  }

  // Row `v & 7` of the cell's character with the cell's flips applied: the row's pixels in
  // screen order, leftmost in bits 0-1.
  std::uint32_t cell_row(std::uint16_t cell, std::uint32_t v) const {
    const std::uint32_t py = (cell & 0x1000) != 0 ? 7 - (v & 7) : v & 7;
    const std::uint32_t bits = character_row(cell & 0x7FF, py);
    return (cell & 0x2000) != 0 ? reverse_pixels(bits) : bits;
  }

  // The eight 2-bit pixels of a character row in the opposite order.
  static constexpr std::uint32_t reverse_pixels(std::uint32_t bits) {
    bits = ((bits & 0x3333) << 2) | ((bits >> 2) & 0x3333);
    bits = ((bits & 0x0F0F) << 4) | ((bits >> 4) & 0x0F0F);
    return ((bits & 0x00FF) << 8) | ((bits >> 8) & 0x00FF);
  }

  // The map cell showing background pixel (u, v), or the overplane cell outside the
  // background when the world has one.
  std::uint16_t cell_at(const WorldAttributes& world, std::uint32_t u, std::uint32_t v) const {
    if (world.overplane() && (u >= (512u << world.scx()) || v >= (512u << world.scy()))) {
      return halfword(Vip::kBackgroundMaps + 2 * world.overplane_char);
    }
    // Coordinates outside the background wrap around it.
    const std::uint32_t i = (u >> 9) & ((1u << world.scx()) - 1);
    const std::uint32_t j = (v >> 9) & ((1u << world.scy()) - 1);
    const std::uint32_t map = world.map_base() + (j << world.scx()) + i;
    return halfword(Vip::kBackgroundMaps + 0x2000 * map +
                    2 * (64 * ((v >> 3) & 63) + ((u >> 3) & 63)));
  }

  // The colour index of each pixel value 1-3 through a palette, already in the bits of a
  // frame buffer byte that hold row `shift` (y mod 4) of its four; value 0 gets 0.
  using ShiftedColours = std::array<std::uint8_t, 4>;
  static ShiftedColours shifted_colours(std::uint8_t palette, unsigned shift) {
    ShiftedColours colours{};
    for (unsigned p = 1; p < 4; ++p) {
      colours[p] = static_cast<std::uint8_t>(((palette >> (2 * p)) & 3) << (2 * shift));
    }
    return colours;
  }

  // Plots into one screen row of an eye's frame buffer.
  class RowPlotter {
   public:
    RowPlotter(std::uint8_t* vram, const Eye& eye, int y)
        : row_(vram + eye.buffer + static_cast<std::uint32_t>(y) / 4),
          shift_(static_cast<unsigned>(y) & 3),
          keep_(static_cast<std::uint8_t>(~(3u << (2 * shift_)))) {}
    unsigned shift() const { return shift_; }
    // Plots `count` pixels from column x on (all on screen), their values taken from `values`
    // two bits at a time from the lowest; value 0 leaves its pixel as it is.
    void plot(int x, std::uint32_t values, int count, const ShiftedColours& colours) const {
      std::uint8_t* byte = row_ + 64 * static_cast<std::uint32_t>(x);
      for (int k = 0; k < count; ++k, byte += 64, values >>= 2) {
        const std::uint32_t p = values & 3;
        if (p != 0) *byte = static_cast<std::uint8_t>((*byte & keep_) | colours[p]);
      }
    }

    // The same for the eight pixels of a whole cell row.
    void plot_cell(int x, std::uint32_t values, const ShiftedColours& colours) const {
      std::uint8_t* byte = row_ + 64 * static_cast<std::uint32_t>(x);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k, byte += 64, values >>= 2) {
        const std::uint32_t p = values & 3;
        if (p != 0) *byte = static_cast<std::uint8_t>((*byte & keep_) | colours[p]);
      }
    }

   private:
    std::uint8_t* row_;
    unsigned shift_;
    std::uint8_t keep_;
  };

  // Column range [first, last] of c in 0..width_minus_1 for which x0 + c is on screen;
  // empty when first > last.
  static void visible_columns(int x0, int width_minus_1, int& first, int& last) {
    first = std::max(0, -x0);
    last = std::min(width_minus_1, kColumns - 1 - x0);
  }

  // The part of a background world on screen in this block: calls
  // draw_row(r, row, x0, first, last) for each world row r inside the block, with x0 the
  // eye's screen x of column 0 and [first, last] the columns on screen.
  template <typename DrawRow>
  void for_each_visible_row(const WorldAttributes& world, const Eye& eye, DrawRow draw_row) const {
    const int x0 = world.gx + eye.sign * world.gp;
    int first = 0;
    int last = 0;
    visible_columns(x0, world.width_minus_1, first, last);
    if (first > last) return;
    for (int y = first_row_; y < first_row_ + 8; ++y) {
      const int r = y - world.gy;
      if (r < 0 || r > world.height_minus_1) continue;
      draw_row(static_cast<std::uint32_t>(r), RowPlotter(vram_, eye, y), x0, first, last);
    }
  }

  std::uint8_t* vram_;
  int first_row_;
  // By row within a frame buffer byte and palette number.
  ShiftedColours background_colours_[4][4];
  ShiftedColours object_colours_[4][4];
};

void Painter::draw_background(const WorldAttributes& world, const Eye& eye) const {
  const int u0 = world.mx + eye.sign * world.mp;
  const std::uint32_t table = Vip::kBackgroundMaps + 2 * world.param_base;
  const std::uint32_t width = 512u << world.scx();
  const std::uint32_t height = 512u << world.scy();
  const std::uint32_t map_columns = (1u << world.scx()) - 1;
  const std::uint32_t map_rows = (1u << world.scy()) - 1;
  for_each_visible_row(
      world, eye, [&](std::uint32_t r, const RowPlotter& row, int x0, int first, int last) {
        const int h =
            world.mode() == Mode::HBias ? signed_halfword(table + 4 * r + (eye.right ? 2 : 0)) : 0;
        const std::uint32_t v = static_cast<std::uint32_t>(world.my) + r;
        const bool row_outside = world.overplane() && v >= height;
        // Where this row of cells starts in each map across the background.
        std::uint32_t row_starts[8];
        const std::uint32_t first_map = world.map_base() + (((v >> 9) & map_rows) << world.scx());
        for (std::uint32_t i = 0; i <= map_columns; ++i) {
          row_starts[i] = Vip::kBackgroundMaps + 0x2000 * (first_map + i) + 128 * ((v >> 3) & 63);
        }
        const ShiftedColours* colours = background_colours_[row.shift()];
        // The overplane cell lies above the frame buffers, so drawing cannot change it.
        const std::uint16_t overplane_cell =
            world.overplane() ? halfword(Vip::kBackgroundMaps + 2 * world.overplane_char) : 0;
        const auto cell_at_u = [&](std::uint32_t u) {
          return world.overplane() && (row_outside || u >= width)
                     ? overplane_cell
                     : halfword(row_starts[(u >> 9) & map_columns] + 2 * ((u >> 3) & 63));
        };
        // One cell at a time: its character row is read once for the up to 8 pixels it shows.
        // Only the first and the last cell can show part of their row.
        int c = first;
        auto u = static_cast<std::uint32_t>(u0 + h + c);
        const auto draw_part = [&](int count) {
          const std::uint16_t cell = cell_at_u(u);
          const std::uint32_t pixels = cell_row(cell, v);
          if (pixels != 0) row.plot(x0 + c, pixels >> (2 * (u & 7)), count, colours[cell >> 14]);
          c += count;
          u += static_cast<std::uint32_t>(count);
        };
        if ((u & 7) != 0) draw_part(std::min(8 - static_cast<int>(u & 7), last - c + 1));
        for (; c + 7 <= last; c += 8, u += 8) {
          const std::uint16_t cell = cell_at_u(u);
          const std::uint32_t pixels = cell_row(cell, v);
          if (pixels != 0) row.plot_cell(x0 + c, pixels, colours[cell >> 14]);
        }
        if (c <= last) draw_part(last - c + 1);
      });
}

void Painter::draw_affine(const WorldAttributes& world, const Eye& eye) const {
  const std::uint32_t table = Vip::kBackgroundMaps + 2 * world.param_base;
  for_each_visible_row(
      world, eye, [&](std::uint32_t r, const RowPlotter& row, int x0, int first, int last) {
        const std::uint32_t params = table + 16 * r;
        const int mx = signed_halfword(params + 0);
        const int mp = signed_halfword(params + 2);
        const int my = signed_halfword(params + 4);
        const int dx = signed_halfword(params + 6);
        const int dy = signed_halfword(params + 8);
        int q = 0;
        if (!eye.right && mp < 0) q = -mp;
        if (eye.right && mp >= 0) q = mp;
        // 9 fraction bits; the sums wrap modulo 2^32 like the hardware's 32-bit registers.
        const std::uint32_t u_start = static_cast<std::uint32_t>(64 * mx + q * dx);
        const std::uint32_t v_start = static_cast<std::uint32_t>(64 * my + q * dy);
        const ShiftedColours* colours = background_colours_[row.shift()];
        for (int c = first; c <= last; ++c) {
          const std::uint32_t step = static_cast<std::uint32_t>(c);
          const auto u = static_cast<std::int32_t>(u_start + step * static_cast<std::uint32_t>(dx));
          const auto v = static_cast<std::int32_t>(v_start + step * static_cast<std::uint32_t>(dy));
          const auto bu = static_cast<std::uint32_t>(u >> 9);
          const auto bv = static_cast<std::uint32_t>(v >> 9);
          const std::uint16_t cell = cell_at(world, bu, bv);
          row.plot(x0 + c, cell_row(cell, bv) >> (2 * (bu & 7)), 1, colours[cell >> 14]);
        }
      });
}

void Painter::draw_objects(std::uint32_t first, std::uint32_t last, const Eye& eye) const {
  const std::uint16_t eye_flag = eye.right ? 0x4000 : 0x8000;
  for (std::uint32_t i = last + 1; i-- > first;) {
    const std::uint32_t base = Vip::kObjectAttributes + 8 * i;
    const std::uint16_t parallax = halfword(base + 2);
    if ((parallax & eye_flag) == 0) continue;
    const int jp = ((parallax & 0x3FFF) ^ 0x2000) - 0x2000;  // signed 14-bit
    const int x0 = signed_halfword(base) + eye.sign * jp;
    const int jy = signed_halfword(base + 4);
    const std::uint16_t attributes = halfword(base + 6);
    int c_first = 0;
    int c_last = 0;
    visible_columns(x0, 7, c_first, c_last);
    if (c_first > c_last) continue;
    for (int y = first_row_; y < first_row_ + 8; ++y) {
      const int r = y - jy;
      if (r < 0 || r > 7) continue;
      // The character row in screen order, as for a map cell with the object's flips.
      const std::uint32_t pixels = cell_row(attributes, static_cast<std::uint32_t>(r));
      if (pixels == 0) continue;
      const RowPlotter row(vram_, eye, y);
      row.plot(x0 + c_first, pixels >> (2 * c_first), c_last - c_first + 1,
               object_colours_[row.shift()][attributes >> 14]);
    }
  }
}

}  // namespace

void Vip::draw_block(std::uint32_t block) {
  const std::uint32_t left = drawing_target_ * 0x8000;
  const std::uint32_t right = 0x10000 + left;
  const auto fill = static_cast<std::uint8_t>(latched_bkcol_ * 0x55);
  for (std::uint32_t x = 0; x < 384; ++x) {
    const std::uint32_t offset = 64 * x + 2 * block;
    vram_[left + offset] = vram_[left + offset + 1] = fill;
    vram_[right + offset] = vram_[right + offset + 1] = fill;
  }
  // The colour cleared with lags one block behind BKCOL.
  latched_bkcol_ = bkcol_;

  const Painter painter(vram_.data(), block, gplt_, jplt_);
  const Eye eyes[2] = {{-1, left, false}, {+1, right, true}};
  int next_group = 3;  // -1 once all four object groups are used up
  for (std::uint32_t w = 32; w-- > 0;) {
    const WorldAttributes world = painter.world(w);
    if (world.header == 0) continue;
    if (world.end()) break;
    const bool on[2] = {world.left_on(), world.right_on()};
    for (int e = 0; e < 2; ++e) {
      if (!on[e]) continue;
      switch (world.mode()) {
        case Mode::Normal:
        case Mode::HBias:
          painter.draw_background(world, eyes[e]);
          break;
        case Mode::Affine:
          painter.draw_affine(world, eyes[e]);
          break;
        case Mode::Object:
          if (next_group >= 0) {
            const std::uint32_t last = spt_[next_group];
            std::uint32_t first = next_group == 0 ? 0 : spt_[next_group - 1] + 1u;
            if (first >= last) first = 0;
            painter.draw_objects(first, last, eyes[e]);
          }
          break;
      }
    }
    if (world.mode() == Mode::Object && next_group >= 0) --next_group;
  }
}

}  // namespace korvane
