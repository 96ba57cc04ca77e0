// The profiler: cycles per function, with calls and inclusive cycles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvane/v810.h"
#include "symbols.h"

namespace korvane {

// Counts every machine step's cycles against the function the CPU stood in: the symbol that
// covers the instruction (or the 256-byte block holding it when no symbol does). A `jal` or
// an interrupt or exception enters a function (a call); reaching the return address leaves
// it. A function's inclusive cycles are its own and those of the calls it made while they
// ran; self cycles add up to the whole run's. Halted cycles count for the function that
// executed the HALT.
class Profiler {
 public:
  struct Function {
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t self = 0;
    std::uint64_t inclusive = 0;
  };
  struct Edge {
    std::uint64_t calls = 0;
    std::uint64_t inclusive = 0;
  };

  explicit Profiler(const SymbolTable& symbols) : symbols_(symbols) {}

  // One machine step: the CPU's state before it (pc, whether it was halted, the first
  // halfword of the instruction, whether an exception was being handled) and after it.
  void record(std::uint32_t pc, bool halted, std::uint16_t first_halfword, bool ep_before,
              std::uint32_t cycles, const V810& after);

  std::uint64_t total_cycles() const { return total_; }
  const std::vector<Function>& functions() const { return functions_; }
  // The functions sorted by self cycles, most first (ties by name).
  std::vector<const Function*> by_cost() const;

  // The table, and the same counts in the callgrind format beside it (FILE.callgrind).
  // Throws std::runtime_error.
  void write(const std::filesystem::path& path, std::uint64_t frames) const;
  std::string table(std::uint64_t frames) const;
  std::string callgrind() const;

 private:
  struct Frame {
    std::uint32_t function;
    std::uint32_t caller;
    std::uint32_t return_address;
    std::uint64_t entered_at;  // total_ at the call
  };

  std::uint32_t function_at(std::uint32_t address);
  void enter(std::uint32_t function, std::uint32_t caller, std::uint32_t return_address);
  void leave_to(std::size_t depth);

  const SymbolTable& symbols_;
  std::vector<Function> functions_;
  std::unordered_map<std::uint64_t, std::uint32_t> ids_;  // symbol address, or block | 1 << 32
  // Per function: the step that last added to its inclusive cycles, so that a function
  // several times on the stack (recursion) counts once.
  std::vector<std::uint64_t> stamps_;
  std::uint64_t stamp_ = 0;
  std::vector<Frame> stack_;
  std::unordered_map<std::uint64_t, Edge> edges_;  // caller << 32 | callee
  // The range of the last function looked up, so that straight-line code needs no search.
  std::uint64_t cached_start_ = 1;
  std::uint64_t cached_end_ = 0;
  std::uint32_t cached_function_ = 0;
  std::size_t cached_symbols_ = 0;
  std::uint32_t last_function_ = 0;  // the function of the last instruction executed
  bool any_instruction_ = false;
  std::uint64_t total_ = 0;
};

}  // namespace korvane
