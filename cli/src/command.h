// The debugger's command language: one typed console line becomes one Command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvane {

struct ShowCpuCache {
  bool operator==(const ShowCpuCache&) const = default;
};
struct ShowRegs {
  bool operator==(const ShowRegs&) const = default;
};
struct Step {
  std::uint32_t count = 1;
  bool operator==(const Step&) const = default;
};
struct Continue {
  bool operator==(const Continue&) const = default;
};
struct Goto {
  std::uint32_t address = 0;
  bool operator==(const Goto&) const = default;
};
struct ShowMem {
  std::optional<std::uint32_t> address;  // absent: start at the debugger's cursor
  bool operator==(const ShowMem&) const = default;
};
struct Disassemble {
  std::uint32_t count = 4;
  bool operator==(const Disassemble&) const = default;
};
struct Label {
  bool operator==(const Label&) const = default;
};
struct AddLabel {
  std::string name;  // UTF-8
  std::uint32_t address = 0;
  bool operator==(const AddLabel&) const = default;
};
struct RemoveLabel {
  std::string name;  // UTF-8
  bool operator==(const RemoveLabel&) const = default;
};
struct Breakpoint {
  bool operator==(const Breakpoint&) const = default;
};
struct AddBreakpoint {
  std::uint32_t address = 0;
  bool operator==(const AddBreakpoint&) const = default;
};
struct RemoveBreakpoint {
  std::uint32_t address = 0;
  bool operator==(const RemoveBreakpoint&) const = default;
};
struct Watchpoint {
  bool operator==(const Watchpoint&) const = default;
};
struct AddWatchpoint {
  std::uint32_t address = 0;
  bool operator==(const AddWatchpoint&) const = default;
};
struct RemoveWatchpoint {
  std::uint32_t address = 0;
  bool operator==(const RemoveWatchpoint&) const = default;
};
struct Exit {
  bool operator==(const Exit&) const = default;
};
// The empty line: repeat the last executed command (resolved by the debugger, not here).
struct Repeat {
  bool operator==(const Repeat&) const = default;
};

// The alternatives are in tag order: Command::index() is the command's tag (0 to 17).
using Command =
    std::variant<ShowCpuCache, ShowRegs, Step, Continue, Goto, ShowMem, Disassemble, Label,
                 AddLabel, RemoveLabel, Breakpoint, AddBreakpoint, RemoveBreakpoint, Watchpoint,
                 AddWatchpoint, RemoveWatchpoint, Exit, Repeat>;

struct ParseError {
  // One line, no trailing newline: "Unable to parse command: at column N: found X, expected ...".
  std::string message;
  bool operator==(const ParseError&) const = default;
};

using ParseResult = std::variant<Command, ParseError>;

// Parses one trimmed console line. Pure: the same line always gives the same result. Accepts any
// byte string; bytes that are not valid UTF-8 simply match nothing.
ParseResult parse_command(std::string_view line);

}  // namespace korvane
