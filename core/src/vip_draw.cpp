#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "korvane/vip.h"

namespace korvane {

namespace {

static_assert(std::endian::native == std::endian::little,
              "the block rows are read and written eight pixels at a time, lowest byte leftmost");

constexpr std::uint32_t kVramMask = Vip::kVramSize - 1;
constexpr int kColumns = 384;
constexpr int kBlockRows = 8;

// A block is painted into rows of one byte per pixel (the colour index) and packed into the
// frame buffers once at the end. Eight pixels are written with one read-modify-write, so a
// cell row may start up to seven columns left of the screen or end up to seven right of it:
// the rows have that much room on both sides.
constexpr int kMargin = 8;
constexpr int kRowStride = kMargin + kColumns + kMargin;
using BlockRows = std::array<std::uint8_t, kBlockRows * kRowStride>;
// The most columns of an affine row drawn at a time: both eyes' columns, when they share it.
constexpr int kAffineColumns = 2 * kColumns;

// What Vip::palette_pixels_ holds for one palette.
using PalettePixels = std::array<std::uint64_t, 256>;

enum class Mode : std::uint8_t { Normal = 0, HBias = 1, Affine = 2, Object = 3 };

// One eye: the sign its parallax is applied with, its frame buffer and its block rows.
struct Eye {
  int sign;
  std::uint32_t buffer;
  bool right;
  BlockRows* rows;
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

  // Whether a map cell or parameter this world may read lies past the end of VRAM. Such
  // addresses wrap around to the frame buffers, which may include the block being drawn.
  bool may_wrap() const {
    if (mode() == Mode::Object) return false;
    const std::uint32_t last_map = map_base() + (1u << (scx() + scy())) - 1;
    if (last_map >= 16) return true;
    const auto rows = static_cast<std::uint32_t>(height_minus_1);
    const std::uint32_t table = Vip::kBackgroundMaps + 2 * param_base;
    if (mode() == Mode::HBias) return table + 4 * rows + 3 >= Vip::kVramSize;
    if (mode() == Mode::Affine) return table + 16 * rows + 9 >= Vip::kVramSize;
    return false;
  }
};

// The eight 2-bit pixels of each byte value in the opposite order.
constexpr std::array<std::uint8_t, 256> kReversedPixels = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    table[byte] = static_cast<std::uint8_t>(((byte & 3) << 6) | ((byte & 0xC) << 2) |
                                            ((byte >> 2) & 0xC) | (byte >> 6));
  }
  return table;
}();

// Eight pixels of one row, one byte each, leftmost in the lowest byte: their colour indices
// and 0xFF where a pixel is opaque.
struct EightPixels {
  std::uint64_t colours;
  std::uint64_t opaque;
};

using AffineTile = AffineTileCache::Tile;

// What an affine world's parameter table gives one row: the background parallax and steps,
// and the background coordinates at position 0 of the row's line, with 9 fraction bits.
struct AffineRow {
  int mp, dx, dy;
  std::uint32_t u_start, v_start;
};

// Reads and draws against the VRAM array of one Vip for one block.
class Painter {
 public:
  Painter(std::uint8_t* vram, std::uint32_t block, const PalettePixels* palettes,
          const std::uint16_t* palette_values, const Eye* eyes, AffineTileCache* affine_tiles,
          std::uint64_t* affine_pixels)
      : vram_(vram),
        block_(block),
        first_row_(static_cast<int>(8 * block)),
        palettes_(palettes),
        palette_values_(palette_values),
        eyes_(eyes),
        affine_tiles_(affine_tiles),
        affine_block_(affine_tiles->block << 16),
        affine_pixels_(affine_pixels) {}

  // Addresses past the end of VRAM wrap around it, so nothing outside it is ever read.
  std::uint16_t halfword(std::uint32_t address) const {
    std::uint16_t value;
    std::memcpy(&value, vram_ + (address & kVramMask), sizeof value);  // addresses are even
    return value;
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

  void draw_world(const WorldAttributes& world, const Eye& eye) const {
    if (world.may_wrap()) {
      draw_background<true>(world, eye);
    } else {
      draw_background<false>(world, eye);
    }
  }
  // An affine world for each eye that sees it, the left one first.
  void draw_affine_world(const WorldAttributes& world) const {
    world.may_wrap() ? draw_affine<true>(world) : draw_affine<false>(world);
  }
  // Both eyes of a normal world in one pass where they see the same background columns (no
  // background parallax) and the world cannot read the block being drawn: its cells and
  // character rows are read once for both. False, drawing nothing, for any other world.
  bool draw_both_eyes(const WorldAttributes& world) const {
    if (world.mode() != Mode::Normal || world.mp != 0 || world.may_wrap()) return false;
    const Columns both[2] = {columns_of(world, eyes_[0]), columns_of(world, eyes_[1])};
    if (!both[0].empty() && !both[1].empty()) {
      draw_cell_rows<false, 2>(world, both, 0);
    } else {
      for (const Columns& columns : both) {
        if (!columns.empty()) draw_cell_rows<false, 1>(world, &columns, 0);
      }
    }
    return true;
  }
  // Objects first to last of those in `objects` (the block's), from the last down.
  void draw_objects(const std::array<std::uint64_t, 16>& objects, std::uint32_t first,
                    std::uint32_t last, bool left_on, bool right_on) const;
  void draw_object(std::uint32_t i, bool left_on, bool right_on) const;

  // Packs the block rows of an eye into its frame buffer: bytes 2b and 2b + 1 of each column.
  // Returns whether that changed any of them.
  bool store(const Eye& eye) const;

 private:
  template <bool kMayWrap>
  void draw_background(const WorldAttributes& world, const Eye& eye) const;
  // What one eye shows of a normal or H-bias world: its block rows, the screen x of the
  // world's column 0 and the world columns on screen.
  struct Columns {
    const Eye* eye = nullptr;
    int x0 = 0;
    int first = 0;
    int last = 0;
    bool empty() const { return first > last; }
  };
  Columns columns_of(const WorldAttributes& world, const Eye& eye) const {
    Columns columns;
    columns.eye = &eye;
    columns.x0 = world.gx + eye.sign * world.gp;
    visible_columns(columns.x0, world.width_minus_1, columns.first, columns.last);
    return columns;
  }
  // Rows y_first to y_last of a normal or H-bias world, all showing the same row of cells,
  // for kEyes eyes whose world column c shows background column MX + u_offset + c.
  template <bool kMayWrap, int kEyes>
  void draw_cells(const WorldAttributes& world, const Columns* eyes, int u_offset, int y_first,
                  int y_last) const;
  // The rows of a normal world in this block, for kEyes eyes that see the same background
  // columns, in runs that show the same row of cells.
  template <bool kMayWrap, int kEyes>
  void draw_cell_rows(const WorldAttributes& world, const Columns* eyes, int u_offset) const;
  // Not inlined, so that a profile shows the cost of affine drawing apart (bench/run
  // reports it per affine pixel).
  template <bool kMayWrap>
  [[gnu::noinline]] void draw_affine(const WorldAttributes& world) const;
  // Positions `first` to first + count - 1 of the background line of an affine row, for a
  // world that cannot read the block being drawn, cell run by cell run, into `row` (at most
  // kAffineColumns): every pixel's colour index, or kClear for a transparent one.
  void draw_affine_row(const WorldAttributes& world, std::uint8_t* row, const AffineRow& params,
                       int first, int count) const;
  // The same for a row whose v changes, for worlds with or without an overplane cell and of
  // one map or more: each its own loop, with the fewest values to keep at hand.
  template <bool kOverplane, bool kOneMap>
  void draw_turned_affine_row(const WorldAttributes& world, std::uint8_t* row, std::uint32_t u,
                              std::uint32_t v, int dx, int dy, int count) const;
  // The same for a row whose v does not change (DY = 0).
  void draw_level_affine_row(const WorldAttributes& world, std::uint8_t* row, std::uint32_t u,
                             std::uint32_t v, int dx, int count) const;
  // The tile of `cell`, checked (or made) on its first use in the block: the characters and
  // palettes cannot change within a block.
  const AffineTile& affine_tile(std::uint16_t cell) const {
    AffineTile& tile = affine_tiles_->tiles[AffineTileCache::index(cell)];
    if (tile.key == (affine_block_ | cell)) [[likely]]
      return tile;
    return check_affine_tile(cell, tile);
  }
  [[gnu::noinline]] const AffineTile& check_affine_tile(std::uint16_t cell, AffineTile& tile) const;

  // A map cell or parameter. With kMayWrap the address may have wrapped around to the block
  // being drawn, which is then read as it stands in the block rows.
  template <bool kMayWrap>
  std::uint16_t map_halfword(std::uint32_t address) const {
    if constexpr (kMayWrap) {
      address &= kVramMask;
      for (int e = 0; e < 2; ++e) {
        const std::uint32_t offset = address - eyes_[e].buffer;
        if (offset < Vip::kFrameBufferSize && (offset & 63) == 2 * block_) {
          return packed_column(*eyes_[e].rows, static_cast<int>(offset >> 6));
        }
      }
    }
    return halfword(address);
  }

  // Column x of the block rows as the two frame buffer bytes that hold it.
  static std::uint16_t packed_column(const BlockRows& rows, int x) {
    unsigned packed = 0;
    for (int r = 0; r < kBlockRows; ++r)
      packed |= unsigned{rows[r * kRowStride + kMargin + x]} << 2 * r;
    return static_cast<std::uint16_t>(packed);
  }

  // Row `py` of character `character`: pixel x in bits 2x and 2x + 1.
  std::uint16_t character_row(std::uint32_t character, std::uint32_t py) const {
    return halfword(0x06000 + (character >> 9) * 0x8000 + 16 * (character & 0x1FF) + 2 * py);
  }

  // Row `v & 7` of the cell's character with its vertical flip applied (the horizontal flip
  // is applied by expand()).
  std::uint32_t cell_row(std::uint16_t cell, std::uint32_t v) const {
    const std::uint32_t py = (cell & 0x1000) != 0 ? 7 - (v & 7) : v & 7;
    return character_row(cell & 0x7FF, py);
  }

  // A character row through palette `palette` (0-3 background, 4-7 objects), in screen order
  // when `flipped` (bit 13 of a cell or object) is set.
  static EightPixels expand(std::uint32_t bits, const PalettePixels& palette, bool flipped) {
    std::uint32_t left = bits & 0xFF;
    std::uint32_t right = bits >> 8;
    if (flipped) {
      const std::uint32_t old_left = left;
      left = kReversedPixels[right];
      right = kReversedPixels[old_left];
    }
    const std::uint64_t low = palette[left];
    const std::uint64_t high = palette[right];
    return {(low & 0xFFFFFFFFu) | (high << 32), (low >> 32) | (high & 0xFFFFFFFF00000000u)};
  }

  // The map cell showing background pixel (u, v), or the overplane cell outside the
  // background when the world has one.
  template <bool kMayWrap>
  std::uint16_t cell_at(const WorldAttributes& world, std::uint32_t u, std::uint32_t v) const {
    if (world.overplane() && (u >= (512u << world.scx()) || v >= (512u << world.scy()))) {
      return halfword(Vip::kBackgroundMaps + 2 * world.overplane_char);
    }
    // Coordinates outside the background wrap around it.
    const std::uint32_t i = (u >> 9) & ((1u << world.scx()) - 1);
    const std::uint32_t j = (v >> 9) & ((1u << world.scy()) - 1);
    const std::uint32_t map = world.map_base() + (j << world.scx()) + i;
    return map_halfword<kMayWrap>(Vip::kBackgroundMaps + 0x2000 * map +
                                  2 * (64 * ((v >> 3) & 63) + ((u >> 3) & 63)));
  }

  // The rows of one cell that a block shows, for one or two eyes: `rows` character rows from
  // `source` on, `step` bytes apart, through `palette`, into the block rows from out[e] on
  // (the cell's pixel 0 in the first row), of whose eight pixels those of keep[e] are shown.
  struct CellRows {
    const std::uint8_t* source;
    int step;
    int rows;
    const PalettePixels* palette;
    std::uint8_t* out[2];
    std::uint64_t keep[2];
  };
  // Kept apart from the walk through the cells, so that the few values it needs stay in
  // registers.
  template <int kEyes, bool kFlipped>
  static void paint_cell_rows(const CellRows& cell) {
    const std::uint8_t* source = cell.source;
    const PalettePixels& palette = *cell.palette;
    std::uint8_t* out0 = cell.out[0];
    std::uint8_t* out1 = cell.out[kEyes - 1];
    const std::uint64_t keep0 = cell.keep[0];
    const std::uint64_t keep1 = cell.keep[kEyes - 1];
    for (int k = cell.rows; k > 0; --k, source += cell.step) {
      std::uint16_t bits;
      std::memcpy(&bits, source, sizeof bits);
      if (bits != 0) {
        const EightPixels pixels = expand(bits, palette, kFlipped);
        plot(out0, 0, EightPixels{pixels.colours & keep0, pixels.opaque & keep0});
        if constexpr (kEyes > 1) {
          plot(out1, 0, EightPixels{pixels.colours & keep1, pixels.opaque & keep1});
        }
      }
      out0 += kRowStride;
      if constexpr (kEyes > 1) out1 += kRowStride;
    }
  }

  // Row y of an eye's block rows at screen column 0.
  static std::uint8_t* row_at(const Eye& eye, int y) {
    return eye.rows->data() + (y & (kBlockRows - 1)) * kRowStride + kMargin;
  }

  // Writes the opaque ones of eight pixels from `x` on (-7 to 383) into a block row.
  static void plot(std::uint8_t* row, int x, const EightPixels& pixels) {
    std::uint64_t old;
    std::memcpy(&old, row + x, sizeof old);
    old = (old & ~pixels.opaque) | pixels.colours;
    std::memcpy(row + x, &old, sizeof old);
  }

  // Of eight pixels from `x` on, 0xFF for those in columns first to last (first <= x + 7,
  // x <= last).
  static std::uint64_t kept_columns(int x, int first, int last) {
    std::uint64_t keep = ~std::uint64_t{0};
    if (x < first) keep <<= 8 * (first - x);
    if (x + 7 > last) keep &= ~std::uint64_t{0} >> 8 * (x + 7 - last);
    return keep;
  }

  // Column range [first, last] of c in 0..width_minus_1 for which x0 + c is on screen;
  // empty when first > last.
  static void visible_columns(int x0, int width_minus_1, int& first, int& last) {
    first = std::max(0, -x0);
    last = std::min(width_minus_1, kColumns - 1 - x0);
  }

  // The world rows inside this block: calls draw_row(r, y) for each, r counting from the
  // world's top and y from the screen's.
  template <typename DrawRow>
  void for_each_row_in_block(const WorldAttributes& world, DrawRow draw_row) const {
    for (int y = first_row_; y < first_row_ + kBlockRows; ++y) {
      const int r = y - world.gy;
      if (r < 0 || r > world.height_minus_1) continue;
      draw_row(static_cast<std::uint32_t>(r), y);
    }
  }

  std::uint8_t* vram_;
  std::uint32_t block_;
  int first_row_;
  const PalettePixels* palettes_;
  const std::uint16_t* palette_values_;  // the palette registers palettes_ were made from
  const Eye* eyes_;
  AffineTileCache* affine_tiles_;
  std::uint64_t affine_block_;  // the cache's block stamp, shifted for a tile's key
  std::uint64_t* affine_pixels_;
};

template <bool kMayWrap>
void Painter::draw_background(const WorldAttributes& world, const Eye& eye) const {
  const Columns columns = columns_of(world, eye);
  if (columns.empty()) return;
  const int y_first = std::max(first_row_, world.gy);
  const int y_last = std::min(first_row_ + kBlockRows - 1, world.gy + world.height_minus_1);
  if (world.mode() == Mode::HBias || kMayWrap) {
    // Every row has offsets of its own; and a world that may read the block being drawn
    // reads its cells again for every row, as its own earlier rows may have changed them.
    const std::uint32_t table = Vip::kBackgroundMaps + 2 * world.param_base;
    for (int y = y_first; y <= y_last; ++y) {
      const auto r = static_cast<std::uint32_t>(y - world.gy);
      const int h = world.mode() == Mode::HBias ? static_cast<std::int16_t>(map_halfword<kMayWrap>(
                                                      table + 4 * r + (eye.right ? 2 : 0)))
                                                : 0;
      draw_cells<kMayWrap, 1>(world, &columns, eye.sign * world.mp + h, y, y);
    }
    return;
  }
  draw_cell_rows<kMayWrap, 1>(world, &columns, eye.sign * world.mp);
}

template <bool kMayWrap, int kEyes>
void Painter::draw_cell_rows(const WorldAttributes& world, const Columns* eyes,
                             int u_offset) const {
  const int y_first = std::max(first_row_, world.gy);
  const int y_last = std::min(first_row_ + kBlockRows - 1, world.gy + world.height_minus_1);
  // The rows that show the same row of cells (at most two runs in a block) share their cells.
  for (int y = y_first; y <= y_last;) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(world.my) + static_cast<std::uint32_t>(y - world.gy);
    const int run_last = std::min(y_last, y + 7 - static_cast<int>(v & 7));
    draw_cells<kMayWrap, kEyes>(world, eyes, u_offset, y, run_last);
    y = run_last + 1;
  }
}

template <bool kMayWrap, int kEyes>
void Painter::draw_cells(const WorldAttributes& world, const Columns* eyes, int u_offset,
                         int y_first, int y_last) const {
  const std::uint32_t v =
      static_cast<std::uint32_t>(world.my) + static_cast<std::uint32_t>(y_first - world.gy);
  const std::uint32_t map_columns = (1u << world.scx()) - 1;
  const std::uint32_t map_rows = (1u << world.scy()) - 1;
  const bool rows_outside = world.overplane() && v >= (512u << world.scy());
  const std::uint32_t width = 512u << world.scx();
  // Where this row of cells starts in each map across the background.
  std::uint32_t row_starts[8];
  const std::uint32_t first_map = world.map_base() + (((v >> 9) & map_rows) << world.scx());
  for (std::uint32_t i = 0; i <= map_columns; ++i) {
    row_starts[i] = Vip::kBackgroundMaps + 0x2000 * (first_map + i) + 128 * ((v >> 3) & 63);
  }
  const std::uint16_t overplane_cell =
      world.overplane() ? halfword(Vip::kBackgroundMaps + 2 * world.overplane_char) : 0;
  const int rows = y_last - y_first + 1;
  // Locals, which the stores into the block rows cannot change, unlike what they are read
  // from as far as the compiler knows.
  const std::uint8_t* const vram = vram_;
  const PalettePixels* const palettes = palettes_;
  const bool overplane = world.overplane();
  std::uint8_t* first_rows[kEyes];
  int screen_first[kEyes];
  int screen_last[kEyes];
  int c_first = eyes[0].first;
  int c_last = eyes[0].last;
  for (int e = 0; e < kEyes; ++e) {
    first_rows[e] = row_at(*eyes[e].eye, y_first);
    screen_first[e] = eyes[e].x0 + eyes[e].first;
    screen_last[e] = eyes[e].x0 + eyes[e].last;
    c_first = std::min(c_first, eyes[e].first);
    c_last = std::max(c_last, eyes[e].last);
  }
  // One cell at a time, from the world column of the cell's pixel 0: the cell is read once
  // for all the rows, eyes and up to eight pixels it shows. Only the first and the last cell
  // of an eye can show part of their rows.
  auto u = static_cast<std::uint32_t>(world.mx + u_offset + c_first);
  int c = c_first - static_cast<int>(u & 7);
  for (u &= ~7u; c <= c_last; c += 8, u += 8) {
    std::uint16_t cell = overplane_cell;
    if (!overplane || (!rows_outside && u < width)) {
      const std::uint32_t address = row_starts[(u >> 9) & map_columns] + 2 * ((u >> 3) & 63);
      if constexpr (kMayWrap) {
        cell = map_halfword<true>(address);
      } else {
        std::memcpy(&cell, vram + (address & kVramMask), sizeof cell);
      }
    }
    const std::uint32_t character = cell & 0x7FF;
    const std::uint32_t address = 0x06000 + (character >> 9) * 0x8000 + 16 * (character & 0x1FF);
    std::uint64_t character_halves[2];
    std::memcpy(character_halves, vram + address, sizeof character_halves);
    if ((character_halves[0] | character_halves[1]) == 0) continue;  // a blank character
    // Where each eye shows the cell's pixel 0, and which of its eight pixels it shows: none
    // when the cell lies outside an eye's columns.
    int x[kEyes];
    std::uint64_t keep[kEyes];
    for (int e = 0; e < kEyes; ++e) {
      x[e] = eyes[e].x0 + c;
      const bool shown = kEyes == 1 || (c + 7 >= eyes[e].first && c <= eyes[e].last);
      keep[e] = shown ? kept_columns(x[e], screen_first[e], screen_last[e]) : 0;
    }
    // The character's rows from the first one shown, upwards when flipped vertically.
    const bool flipped_vertically = (cell & 0x1000) != 0;
    const std::uint32_t py = v & 7;
    const std::uint8_t* source = vram + address + 2 * (flipped_vertically ? 7 - py : py);
    const int step = flipped_vertically ? -2 : 2;
    const PalettePixels& palette = palettes[cell >> 14];
    const bool flipped = (cell & 0x2000) != 0;
    // Both eyes at once where both show the cell, else the one that does.
    int e = 0;
    if constexpr (kEyes > 1) {
      if (keep[0] != 0 && keep[1] != 0) {
        const CellRows both{source,
                            step,
                            rows,
                            &palette,
                            {first_rows[0] + x[0], first_rows[1] + x[1]},
                            {keep[0], keep[1]}};
        flipped ? paint_cell_rows<2, true>(both) : paint_cell_rows<2, false>(both);
        continue;
      }
      if (keep[0] == 0) {
        if (keep[1] == 0) continue;
        e = 1;
      }
    }
    const CellRows one{source, step, rows, &palette, {first_rows[e] + x[e], nullptr}, {keep[e], 0}};
    flipped ? paint_cell_rows<1, true>(one) : paint_cell_rows<1, false>(one);
  }
}

// Copies the opaque ones of `count` drawn pixels (kClear marking the transparent ones) into
// a block row. The last eight at a time may read and write back up to seven pixels past the
// count, in the row's margin or beyond its last column, keeping what the row holds there.
void blend_drawn(std::uint8_t* row, const std::uint8_t* drawn, int count) {
  using Bytes = std::int8_t __attribute__((vector_size(16)));
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    Bytes from;
    Bytes to;
    std::memcpy(&from, drawn + i, sizeof from);
    std::memcpy(&to, row + i, sizeof to);
    const Bytes clear = from < Bytes{};
    to = (to & clear) | (from & ~clear);
    std::memcpy(row + i, &to, sizeof to);
  }
  for (; i < count; i += 8) {
    std::uint64_t from;
    std::uint64_t to;
    std::memcpy(&from, drawn + i, sizeof from);
    std::memcpy(&to, row + i, sizeof to);
    std::uint64_t clear = ((from & 0x8080808080808080u) >> 7) * 0xFF;
    if (count - i < 8) clear |= ~std::uint64_t{0} << 8 * (count - i);
    to = (to & clear) | (from & ~clear);
    std::memcpy(row + i, &to, sizeof to);
  }
}

template <bool kMayWrap>
void Painter::draw_affine(const WorldAttributes& world) const {
  // The eyes that see some of the world, left first, and the world columns each sees.
  struct Sight {
    const Eye* eye;
    int x0;
    int first;
    int last;
  };
  Sight sights[2];
  int eyes = 0;
  for (int e = 0; e < 2; ++e) {
    if (!(e == 0 ? world.left_on() : world.right_on())) continue;
    Sight& sight = sights[eyes];
    sight.eye = &eyes_[e];
    sight.x0 = world.gx + sight.eye->sign * world.gp;
    visible_columns(sight.x0, world.width_minus_1, sight.first, sight.last);
    if (sight.first <= sight.last) ++eyes;
  }
  const std::uint32_t table = Vip::kBackgroundMaps + 2 * world.param_base;
  // Row r's parameters, its background line starting at 64 MX, 64 MY (9 fraction bits); the
  // sums along the line wrap modulo 2^32 like the hardware's 32-bit registers.
  const auto row_of = [&](std::uint32_t r) {
    const std::uint32_t params = table + 16 * r;
    const auto parameter = [&](std::uint32_t offset) {
      return static_cast<int>(static_cast<std::int16_t>(map_halfword<kMayWrap>(params + offset)));
    };
    const int mx = parameter(0);
    const int mp = parameter(2);
    const int my = parameter(4);
    const int dx = parameter(6);
    const int dy = parameter(8);
    return AffineRow{mp, dx, dy, static_cast<std::uint32_t>(64 * mx),
                     static_cast<std::uint32_t>(64 * my)};
  };
  // An eye's world column c shows the row's background line at position c + q, q being the
  // eye's parallax: -MP for the left eye when MP is negative, MP for the right eye when it is
  // positive or 0, 0 otherwise.
  const auto parallax = [](const AffineRow& row, const Eye& eye) {
    if (!eye.right && row.mp < 0) return -row.mp;
    if (eye.right && row.mp >= 0) return row.mp;
    return 0;
  };
  if constexpr (kMayWrap) {
    // A world that may read the block being drawn reads every pixel's cell anew, the left
    // eye's rows all before the right eye's: the pixels it has drawn so far may have changed
    // it.
    for (int e = 0; e < eyes; ++e) {
      const Sight& sight = sights[e];
      for_each_row_in_block(world, [&](std::uint32_t r, int y) {
        *affine_pixels_ += static_cast<std::uint32_t>(sight.last - sight.first + 1);
        const AffineRow line = row_of(r);
        const int q = parallax(line, *sight.eye);
        std::uint8_t* row = row_at(*sight.eye, y);
        for (int c = sight.first; c <= sight.last; ++c) {
          const auto step = static_cast<std::uint32_t>(c + q);
          const auto u =
              static_cast<std::int32_t>(line.u_start + step * static_cast<std::uint32_t>(line.dx));
          const auto v =
              static_cast<std::int32_t>(line.v_start + step * static_cast<std::uint32_t>(line.dy));
          const auto bu = static_cast<std::uint32_t>(u >> 9);
          const auto bv = static_cast<std::uint32_t>(v >> 9);
          const std::uint16_t cell = cell_at<kMayWrap>(world, bu, bv);
          const std::uint32_t px = (cell & 0x2000) != 0 ? 7 - (bu & 7) : bu & 7;
          const std::uint32_t p = (cell_row(cell, bv) >> (2 * px)) & 3;
          if (p != 0) row[sight.x0 + c] = static_cast<std::uint8_t>(palettes_[cell >> 14][p]);
        }
      });
    }
    return;
  }
  if (eyes == 0) return;
  // The positions of the row's background line that the eyes see are drawn into `drawn`
  // (once for both eyes, which see the same line shifted by their parallax) and the opaque
  // pixels copied into the block rows.
  std::uint8_t drawn[kAffineColumns + 8];
  const auto draw = [&](const AffineRow& line, int first, int last) {
    const int count = last - first + 1;
    std::memset(drawn, AffineTileCache::kClear, static_cast<std::size_t>(count) + 8);
    draw_affine_row(world, drawn, line, first, count);
  };
  for_each_row_in_block(world, [&](std::uint32_t r, int y) {
    const AffineRow line = row_of(r);
    int q[2] = {0, 0};
    int line_first = 0;
    int line_last = 0;
    for (int e = 0; e < eyes; ++e) {
      const Sight& sight = sights[e];
      *affine_pixels_ += static_cast<std::uint32_t>(sight.last - sight.first + 1);
      q[e] = parallax(line, *sight.eye);
      line_first = e == 0 ? sight.first + q[e] : std::min(line_first, sight.first + q[e]);
      line_last = e == 0 ? sight.last + q[e] : std::max(line_last, sight.last + q[e]);
    }
    if (line_last - line_first < kAffineColumns) {
      draw(line, line_first, line_last);
      for (int e = 0; e < eyes; ++e) {
        const Sight& sight = sights[e];
        blend_drawn(row_at(*sight.eye, y) + sight.x0 + sight.first,
                    drawn + (sight.first + q[e] - line_first), sight.last - sight.first + 1);
      }
      return;
    }
    // Eyes that see parts of the line too far apart.
    for (int e = 0; e < eyes; ++e) {
      const Sight& sight = sights[e];
      draw(line, sight.first + q[e], sight.last + q[e]);
      blend_drawn(row_at(*sight.eye, y) + sight.x0 + sight.first, drawn,
                  sight.last - sight.first + 1);
    }
  });
}

const AffineTile& Painter::check_affine_tile(std::uint16_t cell, AffineTile& tile) const {
  const std::uint32_t character = cell & 0x7FF;
  std::array<std::uint16_t, 8> rows;
  std::memcpy(rows.data(), vram_ + 0x06000 + (character >> 9) * 0x8000 + 16 * (character & 0x1FF),
              sizeof rows);
  const std::uint16_t palette_value = palette_values_[cell >> 14];
  const bool same = tile.key != 0 && (tile.key & 0xFFFF) == cell && tile.character == rows &&
                    tile.palette == palette_value;
  tile.key = affine_block_ | cell;
  if (same) return tile;
  tile.character = rows;
  tile.palette = palette_value;
  const PalettePixels& palette = palettes_[cell >> 14];
  const bool flipped = (cell & 0x2000) != 0;
  const bool flipped_vertically = (cell & 0x1000) != 0;
  tile.clear_rows = 0;
  for (std::uint32_t r = 0; r < 8; ++r) {
    const EightPixels pixels = expand(rows[flipped_vertically ? 7 - r : r], palette, flipped);
    const std::uint64_t bytes = pixels.colours | (~pixels.opaque & 0x8080808080808080u);
    std::memcpy(tile.pixels.data() + 8 * r, &bytes, sizeof bytes);
    if (pixels.opaque == 0) tile.clear_rows |= static_cast<std::uint8_t>(1u << r);
  }
  return tile;
}

namespace {

// How many pixels from a background coordinate (9 fraction bits) on, stepping by a fixed
// step, stay in the same cell (8 pixels, 4,096 units). The count is room / |step| + 1, the
// room (0-4095) being from the coordinate to the cell's edge in the direction of travel; the
// quotient comes from a multiplication by ceil(2^32 / |step|), which is exact for every room
// below 4,096 while |step| is below 2^20. Within the cell the coordinate never wraps around
// 32 bits, so stepping it pixel by pixel gives the same values.
class CellSteps {
 public:
  // A coordinate that does not move stays in its cell: its room is made 4,096 or more (its
  // edge has no bit in common with s & 4095) and multiplied by 512, beyond any row.
  explicit CellSteps(int step)
      : edge_(step > 0   ? 4095
              : step < 0 ? 0
                         : 4096),
        reciprocal_(step == 0
                        ? std::uint64_t{1} << 41
                        : ((std::uint64_t{1} << 32) + magnitude(step) - 1) / magnitude(step)) {}

  // Below 2^22.
  int pixels(std::uint32_t s) const {
    // 4095 - (s & 4095) when moving up.
    const std::uint64_t room = std::uint64_t{s & 4095} ^ edge_;
    return static_cast<int>(((room * reciprocal_) >> 32) + 1);
  }
  // At most `limit`.
  int pixels(std::uint32_t s, int limit) const { return std::min(pixels(s), limit); }

 private:
  static std::uint64_t magnitude(int step) {
    return step < 0 ? 0u - static_cast<std::uint64_t>(step) : static_cast<std::uint64_t>(step);
  }
  std::uint64_t edge_;
  std::uint64_t reciprocal_;
};

}  // namespace

// The pixels of a row that show the same map cell are drawn from the cell's tile, looked up
// once for all of them; a blank cell costs nothing more.
void Painter::draw_affine_row(const WorldAttributes& world, std::uint8_t* row,
                              const AffineRow& params, int first, int count) const {
  const int dx = params.dx;
  const int dy = params.dy;
  const auto f = static_cast<std::uint32_t>(first);
  const std::uint32_t u = params.u_start + f * static_cast<std::uint32_t>(dx);
  const std::uint32_t v = params.v_start + f * static_cast<std::uint32_t>(dy);
  if (dy == 0) {
    draw_level_affine_row(world, row, u, v, dx, count);
  } else if (world.overplane()) {
    world.scx() == 0 && world.scy() == 0
        ? draw_turned_affine_row<true, true>(world, row, u, v, dx, dy, count)
        : draw_turned_affine_row<true, false>(world, row, u, v, dx, dy, count);
  } else {
    world.scx() == 0 && world.scy() == 0
        ? draw_turned_affine_row<false, true>(world, row, u, v, dx, dy, count)
        : draw_turned_affine_row<false, false>(world, row, u, v, dx, dy, count);
  }
}

template <bool kOverplane, bool kOneMap>
void Painter::draw_turned_affine_row(const WorldAttributes& world, std::uint8_t* row,
                                     std::uint32_t u, std::uint32_t v, int dx, int dy,
                                     int count) const {
  // Locals, which the stores into the block rows cannot change.
  const std::uint32_t scx = world.scx();
  const std::uint32_t scy = world.scy();
  constexpr bool overplane = kOverplane;
  const std::uint32_t width = 512u << scx;
  const std::uint32_t height = 512u << scy;
  const std::uint32_t map_columns = (1u << scx) - 1;
  const std::uint32_t map_rows = (1u << scy) - 1;
  constexpr bool one_map = kOneMap;
  const std::uint32_t first_map_start = Vip::kBackgroundMaps + 0x2000 * world.map_base();
  const std::uint16_t overplane_cell =
      overplane ? halfword(Vip::kBackgroundMaps + 2 * world.overplane_char) : 0;
  const std::uint8_t* const vram = vram_;
  const auto step_u = static_cast<std::uint32_t>(dx);
  const auto step_v = static_cast<std::uint32_t>(dy);
  const CellSteps across(dx);
  const CellSteps down(dy);
  // Each pixel's place in its cell's tile (row * 8 + column), from the whole-pixel bits of
  // u and v: eight pixels at a time in 16-bit lanes, which hold the coordinates' low bits
  // exactly whatever carries above them. Three places more than the row's pixels, for the
  // runs' last four below.
  using Lanes = std::uint16_t __attribute__((vector_size(16)));
  alignas(16) std::uint16_t places[kAffineColumns + 16];
  Lanes lane_u;
  Lanes lane_v;
  for (int k = 0; k < 8; ++k) {
    lane_u[k] = static_cast<std::uint16_t>(u + static_cast<std::uint32_t>(k) * step_u);
    lane_v[k] = static_cast<std::uint16_t>(v + static_cast<std::uint32_t>(k) * step_v);
  }
  const auto eight_u = static_cast<std::uint16_t>(8 * step_u);
  const auto eight_v = static_cast<std::uint16_t>(8 * step_v);
  for (int i = 0; i < count + 3; i += 8) {
    const Lanes place = ((lane_u >> 9) & 7) | ((lane_v >> 6) & 0x38);
    std::memcpy(places + i, &place, sizeof place);
    lane_u += eight_u;
    lane_v += eight_v;
  }
  // Without an overplane cell, a cell's address is the sum of a part that depends on u alone
  // (its map column and cell column) and one that depends on v alone (map row and cell row),
  // each worked out again only when its coordinate enters another column or row of cells.
  const auto column_part = [&](std::uint32_t s) {
    std::uint32_t part = (s >> 11) & 0x7E;
    if constexpr (!one_map) part += 0x2000 * ((s >> 18) & map_columns);
    return part;
  };
  const auto row_part = [&](std::uint32_t s) {
    std::uint32_t part = first_map_start + ((s >> 5) & 0x1F80);
    if constexpr (!one_map) part += 0x2000 * (((s >> 18) & map_rows) << scx);
    return part;
  };
  std::uint32_t u_part = overplane ? 0 : column_part(u);
  std::uint32_t v_part = overplane ? 0 : row_part(v);
  AffineTile* const tiles = affine_tiles_->tiles.data();
  const std::uint64_t block_key = affine_block_;
  // Runs of pixels in one cell, from `first` to where u or v leaves the cell.
  int u_end = across.pixels(u);
  int v_end = down.pixels(v);
  for (int first = 0; first < count;) {
    const int end = std::min({count, u_end, v_end});
    std::uint16_t cell = overplane_cell;
    if constexpr (overplane) {
      const auto at = static_cast<std::uint32_t>(first);
      const std::uint32_t su = u + at * step_u;
      const std::uint32_t sv = v + at * step_v;
      const auto bu = static_cast<std::uint32_t>(static_cast<std::int32_t>(su) >> 9);
      const auto bv = static_cast<std::uint32_t>(static_cast<std::int32_t>(sv) >> 9);
      if (bu < width && bv < height) {
        std::memcpy(&cell, vram + ((column_part(su) + row_part(sv)) & kVramMask), sizeof cell);
      }
    } else {
      std::memcpy(&cell, vram + ((u_part + v_part) & kVramMask), sizeof cell);
    }
    const AffineTile* tile = &tiles[AffineTileCache::index(cell)];
    if (tile->key != (block_key | cell)) [[unlikely]] {
      tile = &check_affine_tile(cell, tiles[AffineTileCache::index(cell)]);
    }
    if (tile->clear_rows != 0xFF) {
      // Four at a time: the last four may draw up to three pixels past the run, which the
      // next run or the end of the row covers again.
      const std::uint8_t* const pixels = tile->pixels.data();
      const std::uint16_t* place = places + first;
      std::uint8_t* out = row + first;
      std::uint8_t* const stop = row + end;
      do {
        out[0] = pixels[place[0]];
        out[1] = pixels[place[1]];
        out[2] = pixels[place[2]];
        out[3] = pixels[place[3]];
        out += 4;
        place += 4;
      } while (out < stop);
    } else {
      // The row is transparent already but where the run before drew past its end.
      std::memset(row + first, AffineTileCache::kClear, 4);
    }
    if (end == u_end) {
      const std::uint32_t su = u + static_cast<std::uint32_t>(end) * step_u;
      u_end = end + across.pixels(su);
      if constexpr (!overplane) u_part = column_part(su);
    }
    if (end == v_end) {
      const std::uint32_t sv = v + static_cast<std::uint32_t>(end) * step_v;
      v_end = end + down.pixels(sv);
      if constexpr (!overplane) v_part = row_part(sv);
    }
    first = end;
  }
  std::memset(row + count, AffineTileCache::kClear, 4);
}

// Every pixel of the row shows the same row of cells and the same row of their tiles: where
// that row starts in each map is worked out once, and a transparent tile row is skipped.
void Painter::draw_level_affine_row(const WorldAttributes& world, std::uint8_t* row,
                                    std::uint32_t u, std::uint32_t v, int dx, int count) const {
  const std::uint32_t scx = world.scx();
  const bool overplane = world.overplane();
  const std::uint32_t width = 512u << scx;
  const std::uint32_t map_columns = (1u << scx) - 1;
  const auto bv = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 9);
  const std::uint32_t py = bv & 7;
  const bool rows_outside = overplane && bv >= (512u << world.scy());
  std::uint32_t row_starts[8];
  const std::uint32_t first_map =
      world.map_base() + (((bv >> 9) & ((1u << world.scy()) - 1)) << scx);
  for (std::uint32_t i = 0; i <= map_columns; ++i) {
    row_starts[i] = Vip::kBackgroundMaps + 0x2000 * (first_map + i) + 128 * ((bv >> 3) & 63);
  }
  const std::uint16_t overplane_cell =
      overplane ? halfword(Vip::kBackgroundMaps + 2 * world.overplane_char) : 0;
  const std::uint8_t* const vram = vram_;
  const auto step_u = static_cast<std::uint32_t>(dx);
  const CellSteps across(dx);
  while (count > 0) {
    const auto bu = static_cast<std::uint32_t>(static_cast<std::int32_t>(u) >> 9);
    std::uint16_t cell = overplane_cell;
    if (!overplane || (!rows_outside && bu < width)) {
      const std::uint32_t address =
          (row_starts[(bu >> 9) & map_columns] + 2 * ((bu >> 3) & 63)) & kVramMask;
      std::memcpy(&cell, vram + address, sizeof cell);
    }
    const int n = across.pixels(u, count);
    const AffineTile& tile = affine_tile(cell);
    if ((tile.clear_rows >> py & 1) == 0) {
      const std::uint8_t* const tile_row = tile.pixels.data() + 8 * py;
      std::uint32_t pu = u;
      for (std::uint8_t *out = row, *const end = row + n; out != end; ++out, pu += step_u) {
        const std::uint8_t pixel = tile_row[(static_cast<std::int32_t>(pu) >> 9) & 7];
        *out = pixel;
      }
    }
    u += static_cast<std::uint32_t>(n) * step_u;
    row += n;
    count -= n;
  }
}

// Objects draw no map cells and no parameters, so both eyes are drawn in one pass.
void Painter::draw_objects(const std::array<std::uint64_t, 16>& objects, std::uint32_t first,
                           std::uint32_t last, bool left_on, bool right_on) const {
  for (std::uint32_t word = last / 64 + 1; word-- > first / 64;) {
    std::uint64_t members = objects[word];
    if (word == last / 64) members &= ~std::uint64_t{0} >> (63 - last % 64);
    if (word == first / 64) members &= ~std::uint64_t{0} << first % 64;
    while (members != 0) {
      const auto bit = static_cast<std::uint32_t>(63 - std::countl_zero(members));
      members &= ~(std::uint64_t{1} << bit);
      draw_object(64 * word + bit, left_on, right_on);
    }
  }
}

// An object whose rows reach into the block.
void Painter::draw_object(std::uint32_t i, bool left_on, bool right_on) const {
  const std::uint32_t base = Vip::kObjectAttributes + 8 * i;
  const int jy = signed_halfword(base + 4);
  const std::uint16_t parallax = halfword(base + 2);
  const bool on[2] = {left_on && (parallax & 0x8000) != 0, right_on && (parallax & 0x4000) != 0};
  if (!on[0] && !on[1]) return;
  const int jp = ((parallax & 0x3FFF) ^ 0x2000) - 0x2000;  // signed 14-bit
  const int jx = signed_halfword(base);
  const std::uint16_t attributes = halfword(base + 6);
  const int row_first = std::max(first_row_, jy);
  const int row_last = std::min(first_row_ + kBlockRows - 1, jy + 7);
  for (int e = 0; e < 2; ++e) {
    if (!on[e]) continue;
    const Eye& eye = eyes_[e];
    const int x0 = jx + eye.sign * jp;
    if (x0 < -7 || x0 >= kColumns) continue;
    const std::uint64_t keep = kept_columns(x0, 0, kColumns - 1);
    for (int y = row_first; y <= row_last; ++y) {
      const std::uint32_t bits = cell_row(attributes, static_cast<std::uint32_t>(y - jy));
      if (bits == 0) continue;
      EightPixels pixels =
          expand(bits, palettes_[4 + (attributes >> 14)], (attributes & 0x2000) != 0);
      pixels.opaque &= keep;
      pixels.colours &= keep;
      plot(row_at(eye, y), x0, pixels);
    }
  }
}

bool Painter::store(const Eye& eye) const {
  // Sixteen columns at a time: the rows' bytes shifted into place and or-ed give the two
  // frame buffer bytes of each column, which are then interleaved into halfwords.
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Halfwords = std::uint16_t __attribute__((vector_size(16)));
  const std::uint8_t* rows = eye.rows->data() + kMargin;
  std::uint8_t* column = vram_ + eye.buffer + 2 * block_;
  Halfwords changed{};
  for (int x = 0; x < kColumns; x += 16) {
    Halfwords top{};
    Halfwords bottom{};
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      Halfwords upper;
      Halfwords lower;
      std::memcpy(&upper, rows + r * kRowStride + x, sizeof upper);
      std::memcpy(&lower, rows + (r + 4) * kRowStride + x, sizeof lower);
      // Every byte is 0-3, so shifting the halfwords moves no bit into the next byte.
      top |= upper << 2 * r;
      bottom |= lower << 2 * r;
    }
    const Halfwords both[2] = {reinterpret_cast<Halfwords>(__builtin_shufflevector(
                                   reinterpret_cast<Bytes>(top), reinterpret_cast<Bytes>(bottom), 0,
                                   16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23)),
                               reinterpret_cast<Halfwords>(__builtin_shufflevector(
                                   reinterpret_cast<Bytes>(top), reinterpret_cast<Bytes>(bottom), 8,
                                   24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31))};
#pragma GCC unroll 2
    for (const Halfwords& half : both) {
      Halfwords old;
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        std::uint16_t value;
        std::memcpy(&value, column + 64 * k, sizeof value);
        old[k] = value;
      }
      changed |= old ^ half;
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k, column += 64) {
        const std::uint16_t value = half[k];
        std::memcpy(column, &value, sizeof value);
      }
    }
  }
  std::uint64_t lanes[2];
  std::memcpy(lanes, &changed, sizeof lanes);
  return (lanes[0] | lanes[1]) != 0;
}

// Fills both eyes' block rows with colour `colour`, sixteen bytes at a time (a fill this size
// in one piece would be done eight bytes at a time).
void clear_rows(BlockRows (&rows)[2], std::uint8_t colour) {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  static_assert(sizeof rows % (8 * sizeof(Bytes)) == 0);
  const Bytes fill = Bytes{} + colour;
  std::uint8_t* out = rows[0].data();
  for (std::size_t i = 0; i < sizeof rows; i += 8 * sizeof(Bytes)) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k)
      std::memcpy(out + i + k * sizeof(Bytes), &fill, sizeof fill);
  }
}

// Calls visit(b) for each block b that rows jy to jy + 7 reach into: the block of row jy and,
// unless jy starts a block, the one after it.
template <typename Visit>
void for_each_block_of_object(int jy, Visit visit) {
  const int block = jy >> 3;  // rounded down
  if (block >= 0 && block < static_cast<int>(Vip::kBlocks)) {
    visit(static_cast<std::uint32_t>(block));
  }
  if ((jy & 7) != 0 && block + 1 >= 0 && block + 1 < static_cast<int>(Vip::kBlocks)) {
    visit(static_cast<std::uint32_t>(block + 1));
  }
}

}  // namespace

void Vip::sort_moved_objects(std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t word = first / 64; word <= last / 64; ++word) {
    for (std::uint64_t moved = moved_objects_[word]; moved != 0; moved &= moved - 1) {
      const std::uint32_t index = 64 * word + static_cast<std::uint32_t>(std::countr_zero(moved));
      const std::uint64_t bit = std::uint64_t{1} << index % 64;
      for_each_block_of_object(sorted_jy_[index],
                               [&](std::uint32_t b) { block_objects_[b][word] &= ~bit; });
      const auto jy =
          static_cast<std::int16_t>(read_vram_halfword(kObjectAttributes + 8 * index + 4));
      sorted_jy_[index] = jy;
      for_each_block_of_object(jy, [&](std::uint32_t b) { block_objects_[b][word] |= bit; });
    }
    moved_objects_[word] = 0;
  }
}

void Vip::sort_objects_into_blocks() {
  block_objects_ = {};
  moved_objects_ = {};
  for (std::uint32_t index = 0; index < 1024; ++index) {
    const auto jy =
        static_cast<std::int16_t>(read_vram_halfword(kObjectAttributes + 8 * index + 4));
    sorted_jy_[index] = jy;
    for_each_block_of_object(jy, [&](std::uint32_t b) {
      block_objects_[b][index / 64] |= std::uint64_t{1} << index % 64;
    });
  }
}

void Vip::refresh_palette_pixels() {
  for (unsigned n = 0; n < 8; ++n) {
    const std::uint8_t palette = n < 4 ? gplt_[n] : jplt_[n - 4];
    if (palette_pixels_for_[n] == palette) continue;
    palette_pixels_for_[n] = palette;
    for (unsigned byte = 0; byte < 256; ++byte) {
      std::uint64_t entry = 0;
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned p = (byte >> 2 * k) & 3;
        if (p == 0) continue;  // value 0 is transparent whatever the palette's bits 0-1
        entry |= std::uint64_t{(palette >> 2 * p) & 3u} << 8 * k;
        entry |= std::uint64_t{0xFF} << (32 + 8 * k);
      }
      palette_pixels_[n][byte] = entry;
    }
  }
}

void Vip::draw_block(std::uint32_t block) {
  refresh_palette_pixels();
  const std::uint32_t left = drawing_target_ * 0x8000;
  // The block's rows start cleared with the colour latched by the previous block; that
  // colour lags one block behind BKCOL.
  BlockRows rows[2];
  clear_rows(rows, latched_bkcol_);
  latched_bkcol_ = bkcol_;

  const Eye eyes[2] = {{-1, left, false, &rows[0]}, {+1, 0x10000 + left, true, &rows[1]}};
  ++affine_tiles_.block;
  const Painter painter(vram_.data(), block, palette_pixels_.data(), palette_pixels_for_.data(),
                        eyes, &affine_tiles_, &affine_pixels_drawn_);
  int next_group = 3;  // -1 once all four object groups are used up
  for (std::uint32_t w = 32; w-- > 0;) {
    const WorldAttributes world = painter.world(w);
    if (world.header == 0) continue;
    if (world.end()) break;
    if (world.mode() == Mode::Object) {
      if (next_group >= 0) {
        const std::uint32_t last = spt_[next_group];
        std::uint32_t first = next_group == 0 ? 0 : spt_[next_group - 1] + 1u;
        if (first >= last) first = 0;
        if (world.left_on() || world.right_on()) {
          sort_moved_objects(first, last);
          painter.draw_objects(block_objects_[block], first, last, world.left_on(),
                               world.right_on());
        }
        --next_group;
      }
      continue;
    }
    if (world.mode() == Mode::Affine) {
      painter.draw_affine_world(world);
      continue;
    }
    if (world.left_on() && world.right_on() && painter.draw_both_eyes(world)) continue;
    if (world.left_on()) painter.draw_world(world, eyes[0]);
    if (world.right_on()) painter.draw_world(world, eyes[1]);
  }
  for (const Eye& eye : eyes) {
    if (painter.store(eye)) frame_buffer_changes_[eye.buffer >> 15] |= 1u << block;
  }
}

}  // namespace korvane
