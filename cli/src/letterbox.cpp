/*
 * Fits a picture into an area of the window with integer arithmetic: the size comes from a whole
 * factor or from the tighter side, then is clamped and centred.
 */
#include "letterbox.h"

#include <algorithm>
#include <cstdint>

namespace korvane {

Viewport letterbox(int area_width, int area_height, int picture_width, int picture_height,
                   bool whole_multiples) {
  if (area_width <= 0 || area_height <= 0 || picture_width <= 0 || picture_height <= 0) {
    return {};
  }
  int width = 0;
  int height = 0;
  const int factor = std::min(area_width / picture_width, area_height / picture_height);
  if (whole_multiples && factor >= 1) {
    width = factor * picture_width;
    height = factor * picture_height;
  } else if (std::int64_t{area_width} * picture_height <=
             std::int64_t{area_height} * picture_width) {
    // The area is narrower than the picture: full width, bars above and below.
    width = area_width;
    // Adding half the divisor rounds to the nearest row: a 384 × 224 picture in an area 500 wide
    // gets (112000 + 192) / 384 = 292.
    height = static_cast<int>((std::int64_t{area_width} * picture_height + picture_width / 2) /
                              picture_width);
  } else {
    height = area_height;
    width = static_cast<int>((std::int64_t{area_height} * picture_width + picture_height / 2) /
                             picture_height);
  }
  // A very flat or narrow picture can round to 0 on one side; it keeps one pixel.
  width = std::clamp(width, 1, area_width);
  height = std::clamp(height, 1, area_height);
  return {(area_width - width) / 2, (area_height - height) / 2, width, height};
}

}  // namespace korvane
