/*
 * Keeps the key descriptions in one fixed table and lays them out as two aligned columns of help
 * text, with a heading above and a hint about the debugger below.
 */
#include "key_help.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

// These rows are written by hand and not derived from kKeyActions, so a changed default key has to
// be changed here too.
constexpr KeyHelp kKeys[] = {
    {"W A S D", "left direction pad up, left, down, right"},
    {"I J K L", "right direction pad up, left, down, right"},
    {"E, U", "left and right triggers"},
    {"F", "A"},
    {"H", "B"},
    {"Enter", "Start (the Enter key of the main block)"},
    {"Space", "Select"},
    {"F12", "enter the debugger"},
    {"F5, F7", "save a state to the current slot, load it"},
    {"0-9", "choose the state slot (the digits of the main block)"},
    {"Backspace", "(held) run the game backwards, muted"},
    {"Escape (held)", "quit; the SRAM is saved"},
    {"P", "pause and resume"},
    {"Backslash", "while paused, run one frame"},
    {"Tab (held)", "fast-forward"},
    {"F3", "next display mode"},
    {"F9", "save a screenshot"},
    {"F11", "fullscreen on and off (also Alt+Enter)"},
};

}  // namespace

std::span<const KeyHelp> key_help() {
  return kKeys;
}

std::string key_help_text() {
  std::size_t width = 0;
  for (const KeyHelp& key : key_help()) width = std::max(width, std::strlen(key.keys));
  std::string text = "Keys (by their place on a US keyboard, whatever the layout):\n";
  for (const KeyHelp& key : key_help()) {
    text += "  ";
    text += key.keys;
    // The longest entry, "Escape (held)", makes width 13, so "F" is followed by 14 spaces and each
    // meaning starts in the same column. Since width is the maximum, the subtraction cannot wrap.
    text.append(width + 2 - std::strlen(key.keys), ' ');
    text += key.meaning;
    text += '\n';
  }
  // The parser ends the help with a line break of its own.
  text += "\nIn the debugger (F12 or --debug), type help for its commands.";
  return text;
}

}  // namespace korvane
