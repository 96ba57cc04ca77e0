#pragma once

#include <optional>
#include <string>

namespace korvane {

// Why a window cannot be opened, judged from the environment before anything starts: with
// neither DISPLAY nor WAYLAND_DISPLAY set (or both empty) there is no display, and SDL would
// quietly pick an off-screen driver and run the game where nobody sees it. An explicit
// SDL_VIDEODRIVER is the user's choice and is left to SDL. Empty when a window may open.
std::optional<std::string> missing_display_reason(const char* display, const char* wayland_display,
                                                  const char* video_driver);

// Throws std::runtime_error with that reason when this process's environment has no display.
void require_display();

}  // namespace korvane
