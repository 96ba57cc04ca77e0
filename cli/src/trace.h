// The instruction trace: one line per executed instruction.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvane/virtual_boy.h"
#include "symbols.h"
#include "temp_output.h"

namespace korvane {

// What the trace compares after a step to tell which registers the instruction changed.
struct RegisterFile {
  std::array<std::uint32_t, 32> regs{};
  std::uint32_t psw = 0;
  std::uint32_t eipc = 0;
  std::uint32_t eipsw = 0;
  std::uint32_t ecr = 0;

  static RegisterFile of(const V810& cpu);
};

// Lines look like
//   1234 0x07000010 main+0x10  4340        mov 3, r2  ; r2=0x00000003
// : the cycles executed before the instruction, its address (with its label when a symbol
// covers it), its bytes and text, and each register it changed with its new value. The
// trace ends after `count` instructions, before the line that would pass `byte_limit`, or
// at a write error; the file is in place once finish() has run.
class TraceWriter {
 public:
  enum class State { Writing, Done, Failed };

  TraceWriter(const std::filesystem::path& path, std::uint64_t byte_limit,
              std::optional<std::uint64_t> count);

  // One executed instruction; `before` as it was, `machine` as the step left it.
  void record(std::uint64_t cycles, std::uint32_t pc, const std::string& disassembly,
              const RegisterFile& before, const V810& after, const SymbolTable& symbols);

  State state() const { return state_; }
  // Why writing failed (in the Failed state).
  const std::string& error() const { return file_.error(); }
  std::uint64_t lines() const { return lines_; }
  const std::filesystem::path& path() const { return file_.path(); }
  // Puts the file in place; throws std::runtime_error.
  void finish() { file_.commit(); }

 private:
  TempOutputFile file_;
  std::uint64_t byte_limit_;
  std::optional<std::uint64_t> count_;
  std::uint64_t bytes_ = 0;
  std::uint64_t lines_ = 0;
  State state_ = State::Writing;
  std::string line_;
};

}  // namespace korvane
