#pragma once

namespace korvane {

// Where a picture goes in an area of the window: as large as fits with its aspect ratio
// kept, centred, the rest black bars.
struct Viewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const Viewport&, const Viewport&) = default;
};

// With `whole_multiples` the picture is scaled by the largest whole factor that fits, so
// every image pixel stays a sharp square; an area smaller than the picture still shows all
// of it, scaled down. Otherwise the picture fills the area's width or height exactly.
Viewport letterbox(int area_width, int area_height, int picture_width, int picture_height,
                   bool whole_multiples);

}  // namespace korvane
