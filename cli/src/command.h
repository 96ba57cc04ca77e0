// The debugger's command language: one typed console line becomes one Command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane {

// An address argument may name a label: then `label` is the label's name and the number beside
// it is an offset from the label's address (resolved by the debugger, not here).

// One step of a breakpoint condition, kept in postfix order: operands push a 32-bit value,
// operators pop two and push the result (0 or 1).
struct ConditionNode {
  enum class Kind : std::uint8_t {
    Number,    // value
    Label,     // the address of label + value
    Register,  // r0-r31 (value = index)
    Special,   // pc, psw or a system register (value: see condition.h)
    Memory,    // the byte, halfword or word (size) at value, or at label + value
    Operator,  // op
  };
  enum class Op : std::uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, And, Or };
  Kind kind = Kind::Number;
  std::uint32_t value = 0;
  std::string label{};
  std::uint8_t size = 0;
  Op op = Op::Equal;
  bool operator==(const ConditionNode&) const = default;
};

// A breakpoint condition: the text as typed (for the lists) and its postfix program.
struct BreakCondition {
  std::string text{};
  std::vector<ConditionNode> program{};
  bool operator==(const BreakCondition&) const = default;
};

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
  std::string label{};
  bool operator==(const Goto&) const = default;
};
struct ShowMem {
  std::optional<std::uint32_t> address;  // absent: start at the debugger's cursor
  std::string label{};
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
  std::string label{};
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
  std::string label{};
  std::optional<BreakCondition> condition{};  // "ab ADDR if EXPR"
  bool operator==(const AddBreakpoint&) const = default;
};
struct RemoveBreakpoint {
  std::uint32_t address = 0;
  std::string label{};
  bool operator==(const RemoveBreakpoint&) const = default;
};
struct Watchpoint {
  bool operator==(const Watchpoint&) const = default;
};
// Which accesses a watchpoint stops at; "aw ADDR" watches loads and stores alike.
enum class WatchedAccess : std::uint8_t { Read = 1, Write = 2, Access = 3 };
// The end of a watched range, "ADDR-END": an address or label + offset like the start.
struct RangeEnd {
  std::uint32_t address = 0;
  std::string label{};
  bool operator==(const RangeEnd&) const = default;
};
struct AddWatchpoint {
  std::uint32_t address = 0;
  std::string label{};
  std::optional<RangeEnd> end{};
  WatchedAccess kind = WatchedAccess::Access;
  bool operator==(const AddWatchpoint&) const = default;
};
struct RemoveWatchpoint {
  std::uint32_t address = 0;
  std::string label{};
  std::optional<RangeEnd> end{};
  bool operator==(const RemoveWatchpoint&) const = default;
};
struct Exit {
  bool operator==(const Exit&) const = default;
};
// The empty line: repeat the last executed command (resolved by the debugger, not here).
struct Repeat {
  bool operator==(const Repeat&) const = default;
};

// The developer tools, after the eighteen commands of the console's own debugger.
struct Help {
  bool operator==(const Help&) const = default;
};
struct LoadSymbols {
  std::string path;
  bool operator==(const LoadSymbols&) const = default;
};
// "trace FILE [N]": trace the next N instructions (all, up to the size limit, when absent);
// "trace" alone ends the trace being written.
struct Trace {
  std::string path{};  // empty: stop tracing
  std::optional<std::uint32_t> count{};
  bool operator==(const Trace&) const = default;
};
// The VRAM pictures. A palette is 0-3 for GPLT0-3 and 4-7 for JPLT0-3.
struct Chars {
  std::string path;
  std::optional<std::uint32_t> palette{};
  bool operator==(const Chars&) const = default;
};
struct BgMap {
  std::uint32_t number = 0;
  std::string path{};
  bool operator==(const BgMap&) const = default;
};
struct World {
  std::uint32_t number = 0;
  std::string path{};
  bool operator==(const World&) const = default;
};
struct Objects {
  std::string path;
  bool operator==(const Objects&) const = default;
};
struct Frame {
  std::string path;
  bool operator==(const Frame&) const = default;
};
struct Worlds {
  bool operator==(const Worlds&) const = default;
};

// The first eighteen alternatives are in tag order: Command::index() is the command's tag
// (0 to 17); the developer tools follow.
using Command =
    std::variant<ShowCpuCache, ShowRegs, Step, Continue, Goto, ShowMem, Disassemble, Label,
                 AddLabel, RemoveLabel, Breakpoint, AddBreakpoint, RemoveBreakpoint, Watchpoint,
                 AddWatchpoint, RemoveWatchpoint, Exit, Repeat, Help, LoadSymbols, Trace, Chars,
                 BgMap, World, Objects, Frame, Worlds>;

struct ParseError {
  // One line, no trailing newline: "Unable to parse command: at column N: found X, expected ...".
  std::string message;
  bool operator==(const ParseError&) const = default;
};

using ParseResult = std::variant<Command, ParseError>;

// Parses one trimmed console line. Pure: the same line always gives the same result. Accepts any
// byte string; bytes that are not valid UTF-8 simply match nothing.
ParseResult parse_command(std::string_view line);

// The debugger's help: one line per command with its forms and meaning, then the notation.
std::string help_text();

}  // namespace korvane
