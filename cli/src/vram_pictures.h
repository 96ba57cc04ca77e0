// Pictures of what lies in the VIP's memory, for the debugger's picture commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane/vip.h"

namespace korvane {

// An RGB picture, row-major from the top-left, three bytes per pixel.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;

  Picture(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgb(std::size_t{w} * h * 3) {}
  void put(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b);
};

// The fields of a world's attributes.
struct WorldAttributes {
  std::uint16_t header = 0;
  bool lon = false, ron = false, ovr = false, end = false;
  unsigned mode = 0;  // 0 normal, 1 H-bias, 2 affine, 3 object
  unsigned scx = 0, scy = 0, bgmap_base = 0;
  std::int16_t gx = 0, gp = 0, gy = 0, mx = 0, mp = 0, my = 0;
  std::uint16_t w = 0, h = 0, param_base = 0, overplane_char = 0;

  static WorldAttributes read(const Vip& vip, unsigned world);
};

const char* world_mode_name(unsigned mode);
// One line (no newline): "world 31: normal L R at (0, 0) 384x224 ...", "world 5: end", or
// "world 30: off".
std::string describe_world(const Vip& vip, unsigned world);

// All 2,048 characters, 32 to a row, at twice their size: 512 × 1024. Without a palette the
// pixel values 0-3 are four greys; with one (0-3 GPLT, 4-7 JPLT), its colours, value 0 black.
Picture character_picture(const Vip& vip, std::optional<std::uint32_t> palette);
// Background map `map` (0-15): 512 × 512, each cell coloured by its palette.
Picture background_map_picture(const Vip& vip, unsigned map);
// World `world` drawn alone by the VIP's own drawing, both eyes side by side (768 × 224),
// with its bounds outlined in red.
Picture world_picture(const Vip& vip, unsigned world);
// The object table: 1,024 objects in 32 rows of 32, each its character at twice its size
// with its number beside it; objects shown for neither eye are dimmed.
Picture objects_picture(const Vip& vip);
// The four frame buffers: pair 0 above pair 1, left eye on the left (768 × 448).
Picture frame_buffer_picture(const Vip& vip);

}  // namespace korvane
