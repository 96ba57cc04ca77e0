/*
 * Translates in both directions between SDL's input names and their numbers, using fixed tables
 * and no call into SDL. Scan codes have gaps, so their table pairs each number with its name and
 * is searched from the front; button and axis names sit in plain arrays where the position is the
 * number. Text lookups share one ASCII case-insensitive comparison, while lookups by number
 * compare integers or index an array. Nothing here changes at run time, so there is no call order
 * to keep, and the returned views point at string literals that live as long as the program.
 */
#include "input_names.h"

namespace korvane {

namespace {

// SDL's names of the scan codes it names (SDL_GetScancodeName), in scan code order.
constexpr ScancodeName kScancodeNames[] = {
    {4, "A"},
    {5, "B"},
    {6, "C"},
    {7, "D"},
    {8, "E"},
    {9, "F"},
    {10, "G"},
    {11, "H"},
    {12, "I"},
    {13, "J"},
    {14, "K"},
    {15, "L"},
    {16, "M"},
    {17, "N"},
    {18, "O"},
    {19, "P"},
    {20, "Q"},
    {21, "R"},
    {22, "S"},
    {23, "T"},
    {24, "U"},
    {25, "V"},
    {26, "W"},
    {27, "X"},
    {28, "Y"},
    {29, "Z"},
    {30, "1"},
    {31, "2"},
    {32, "3"},
    {33, "4"},
    {34, "5"},
    {35, "6"},
    {36, "7"},
    {37, "8"},
    {38, "9"},
    {39, "0"},
    {40, "Return"},
    {41, "Escape"},
    {42, "Backspace"},
    {43, "Tab"},
    {44, "Space"},
    {45, "-"},
    {46, "="},
    {47, "["},
    {48, "]"},
    {49, "\\"},
    {50, "#"},
    {51, ";"},
    {52, "'"},
    {53, "`"},
    {54, ","},
    {55, "."},
    {56, "/"},
    {57, "CapsLock"},
    {58, "F1"},
    {59, "F2"},
    {60, "F3"},
    {61, "F4"},
    {62, "F5"},
    {63, "F6"},
    {64, "F7"},
    {65, "F8"},
    {66, "F9"},
    {67, "F10"},
    {68, "F11"},
    {69, "F12"},
    {70, "PrintScreen"},
    {71, "ScrollLock"},
    {72, "Pause"},
    {73, "Insert"},
    {74, "Home"},
    {75, "PageUp"},
    {76, "Delete"},
    {77, "End"},
    {78, "PageDown"},
    {79, "Right"},
    {80, "Left"},
    {81, "Down"},
    {82, "Up"},
    {83, "Numlock"},
    {84, "Keypad /"},
    {85, "Keypad *"},
    {86, "Keypad -"},
    {87, "Keypad +"},
    {88, "Keypad Enter"},
    {89, "Keypad 1"},
    {90, "Keypad 2"},
    {91, "Keypad 3"},
    {92, "Keypad 4"},
    {93, "Keypad 5"},
    {94, "Keypad 6"},
    {95, "Keypad 7"},
    {96, "Keypad 8"},
    {97, "Keypad 9"},
    {98, "Keypad 0"},
    {99, "Keypad ."},
    {101, "Application"},
    {102, "Power"},
    {103, "Keypad ="},
    {104, "F13"},
    {105, "F14"},
    {106, "F15"},
    {107, "F16"},
    {108, "F17"},
    {109, "F18"},
    {110, "F19"},
    {111, "F20"},
    {112, "F21"},
    {113, "F22"},
    {114, "F23"},
    {115, "F24"},
    {116, "Execute"},
    {117, "Help"},
    {118, "Menu"},
    {119, "Select"},
    {120, "Stop"},
    {121, "Again"},
    {122, "Undo"},
    {123, "Cut"},
    {124, "Copy"},
    {125, "Paste"},
    {126, "Find"},
    {127, "Mute"},
    {128, "VolumeUp"},
    {129, "VolumeDown"},
    {133, "Keypad ,"},
    {134, "Keypad = (AS400)"},
    {153, "AltErase"},
    {154, "SysReq"},
    {155, "Cancel"},
    {156, "Clear"},
    {157, "Prior"},
    {158, "Return"},
    {159, "Separator"},
    {160, "Out"},
    {161, "Oper"},
    {162, "Clear / Again"},
    {163, "CrSel"},
    {164, "ExSel"},
    {176, "Keypad 00"},
    {177, "Keypad 000"},
    {178, "ThousandsSeparator"},
    {179, "DecimalSeparator"},
    {180, "CurrencyUnit"},
    {181, "CurrencySubUnit"},
    {182, "Keypad ("},
    {183, "Keypad )"},
    {184, "Keypad {"},
    {185, "Keypad }"},
    {186, "Keypad Tab"},
    {187, "Keypad Backspace"},
    {188, "Keypad A"},
    {189, "Keypad B"},
    {190, "Keypad C"},
    {191, "Keypad D"},
    {192, "Keypad E"},
    {193, "Keypad F"},
    {194, "Keypad XOR"},
    {195, "Keypad ^"},
    {196, "Keypad %"},
    {197, "Keypad <"},
    {198, "Keypad >"},
    {199, "Keypad &"},
    {200, "Keypad &&"},
    {201, "Keypad |"},
    {202, "Keypad ||"},
    {203, "Keypad :"},
    {204, "Keypad #"},
    {205, "Keypad Space"},
    {206, "Keypad @"},
    {207, "Keypad !"},
    {208, "Keypad MemStore"},
    {209, "Keypad MemRecall"},
    {210, "Keypad MemClear"},
    {211, "Keypad MemAdd"},
    {212, "Keypad MemSubtract"},
    {213, "Keypad MemMultiply"},
    {214, "Keypad MemDivide"},
    {215, "Keypad +/-"},
    {216, "Keypad Clear"},
    {217, "Keypad ClearEntry"},
    {218, "Keypad Binary"},
    {219, "Keypad Octal"},
    {220, "Keypad Decimal"},
    {221, "Keypad Hexadecimal"},
    {224, "Left Ctrl"},
    {225, "Left Shift"},
    {226, "Left Alt"},
    {227, "Left GUI"},
    {228, "Right Ctrl"},
    {229, "Right Shift"},
    {230, "Right Alt"},
    {231, "Right GUI"},
    {257, "ModeSwitch"},
    {258, "AudioNext"},
    {259, "AudioPrev"},
    {260, "AudioStop"},
    {261, "AudioPlay"},
    {262, "AudioMute"},
    {263, "MediaSelect"},
    {264, "WWW"},
    {265, "Mail"},
    {266, "Calculator"},
    {267, "Computer"},
    {268, "AC Search"},
    {269, "AC Home"},
    {270, "AC Back"},
    {271, "AC Forward"},
    {272, "AC Stop"},
    {273, "AC Refresh"},
    {274, "AC Bookmarks"},
    {275, "BrightnessDown"},
    {276, "BrightnessUp"},
    {277, "DisplaySwitch"},
    {278, "KBDIllumToggle"},
    {279, "KBDIllumDown"},
    {280, "KBDIllumUp"},
    {281, "Eject"},
    {282, "Sleep"},
    {283, "App1"},
    {284, "App2"},
    {285, "AudioRewind"},
    {286, "AudioFastForward"},
    {287, "SoftLeft"},
    {288, "SoftRight"},
    {289, "Call"},
    {290, "EndCall"},
};

// SDL's names of the controller buttons and axes, by SDL_GameControllerButton and
// SDL_GameControllerAxis.
constexpr std::string_view kButtonNames[] = {
    "a",
    "b",
    "x",
    "y",
    "back",
    "guide",
    "start",
    "leftstick",
    "rightstick",
    "leftshoulder",
    "rightshoulder",
    "dpup",
    "dpdown",
    "dpleft",
    "dpright",
    "misc1",
    "paddle1",
    "paddle2",
    "paddle3",
    "paddle4",
    "touchpad",
};
// The position is the axis number, so "leftx" is 0 and "righttrigger" is 5. Inserting or
// reordering an entry, here or in the button table, would silently renumber those after it.
constexpr std::string_view kAxisNames[] = {
    "leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger",
};

// Folds only the letters A to Z, whatever the locale, so "f5" equals "F5" while digits,
// punctuation and non-ASCII bytes must match exactly.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  // The loop below indexes both views with one counter, so equal lengths are a precondition for
  // it. This also keeps a prefix from matching: "F1" is not "F12".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns the position of the first match, which is also SDL's number for the entry, or -1. N is
// deduced from the array, so a table that grows needs no separate count.
template <std::size_t N>
int find_name(const std::string_view (&names)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (same_text_ignoring_case(names[i], name)) return static_cast<int>(i);
  }
  return -1;
}

// The reverse of find_name. The sign is tested before the cast to an unsigned type, and -1, the
// "not found" result of the lookups, gives an empty view here.
template <std::size_t N>
std::string_view name_at(const std::string_view (&names)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : std::string_view();
}

}  // namespace

// The span refers to the static table itself, so callers may keep it.
std::span<const ScancodeName> scancode_names() {
  return kScancodeNames;
}

// A name can stand for two codes: "Return" is both 40 and 158. The scan stops at the first, so
// "return" gives 40, and the table's order decides which code wins. The result 0 cannot be
// mistaken for a key, as the lowest code listed is 4.
int scancode_from_name(std::string_view name) {
  if (name.empty()) return 0;
  for (const ScancodeName& entry : kScancodeNames) {
    if (same_text_ignoring_case(entry.name, name)) return entry.scancode;
  }
  return 0;
}

// Compares codes rather than indexing, because the numbering has holes: 100, for instance, has no
// entry and gives an empty view. Going to a name and back may change the code: 158 gives "Return",
// which is looked up as 40.
std::string_view name_of_scancode(int scancode) {
  for (const ScancodeName& entry : kScancodeNames) {
    if (entry.scancode == scancode) return entry.name;
  }
  return {};
}

// "DPUP" gives 11, its position in the table. Zero is a valid result, the button "a", so callers
// must test for a negative value and not for zero.
int controller_button_from_name(std::string_view name) {
  return name.empty() ? -1 : find_name(kButtonNames, name);
}

// The sign is dropped and not reported: "+leftx" and "-leftx" both give 0, so a caller that needs
// the direction has to read it from the text itself.
int controller_axis_from_name(std::string_view name) {
  // As SDL does, one sign in front of the axis name is passed over.
  if (!name.empty() && (name.front() == '+' || name.front() == '-')) name.remove_prefix(1);
  // Checked after the sign is removed, so a lone "+" also gives -1. With two signs, as in
  // "+-leftx", the second stays in the name and nothing matches.
  return name.empty() ? -1 : find_name(kAxisNames, name);
}

// Accepts 0 to 20, the positions in the button table.
std::string_view controller_button_name(int button) {
  return name_at(kButtonNames, button);
}

// Accepts 0 to 5 and gives the bare name: no sign is ever put in front.
std::string_view controller_axis_name(int axis) {
  return name_at(kAxisNames, axis);
}

}  // namespace korvane
