#pragma once

#include <span>
#include <string_view>

namespace korvane {

// The names SDL gives keys and game controller inputs, known without loading SDL: the
// command line, the configuration file and --print-config use them in runs that never open
// a window. Lookups ignore the case of ASCII letters and give the first match, as SDL's do.
struct ScancodeName {
  int scancode;
  std::string_view name;
};

// Every named scan code, in scan code order.
std::span<const ScancodeName> scancode_names();
// The scan code of a name; 0 (SDL_SCANCODE_UNKNOWN) for none.
int scancode_from_name(std::string_view name);
// The name of a scan code; empty for one SDL does not name.
std::string_view name_of_scancode(int scancode);

// An SDL_GameControllerButton or SDL_GameControllerAxis by name; -1 for none. An axis name
// may carry one leading '+' or '-', which is passed over.
int controller_button_from_name(std::string_view name);
int controller_axis_from_name(std::string_view name);
// Their names; empty for a number out of range.
std::string_view controller_button_name(int button);
std::string_view controller_axis_name(int axis);

}  // namespace korvane
