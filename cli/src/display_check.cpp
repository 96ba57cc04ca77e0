/*
 * Judges from three environment values whether a window can open, with the decision kept apart
 * from the getenv calls that feed it.
 */
#include "display_check.h"

#include <cstdlib>
#include <stdexcept>

namespace korvane {

namespace {

// getenv returns null for a missing variable, so that test comes first; an empty value counts as
// missing too.
bool is_set(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> missing_display_reason(const char* display, const char* wayland_display,
                                                  const char* video_driver) {
  if (is_set(display) || is_set(wayland_display) || is_set(video_driver)) return std::nullopt;
  return "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
         "use --headless to run without a window";
}

void require_display() {
  if (const auto reason = missing_display_reason(
          std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("SDL_VIDEODRIVER"))) {
    throw std::runtime_error(*reason);
  }
}

}  // namespace korvane
