#include "profiler.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "korvane/instruction.h"
#include "temp_output.h"

namespace korvane {

namespace {

constexpr std::uint32_t kBlockSize = 256;
constexpr std::uint64_t kFrameCycles = 400'000;
// A stack deeper than this has lost its returns (a program that never returns from its
// calls, or switches stacks); its oldest frames are dropped.
constexpr std::size_t kMaxDepth = 4096;

bool is_opcode(std::uint16_t first_halfword, Opcode opcode) {
  return (first_halfword >> 10) == opcode_bits(opcode);
}

}  // namespace

std::uint32_t Profiler::function_at(std::uint32_t address) {
  if (address >= cached_start_ && address < cached_end_ &&
      cached_symbols_ == symbols_.symbols().size()) {
    return cached_function_;
  }
  std::uint64_t key;
  std::string name;
  if (const Symbol* symbol = symbols_.containing(address)) {
    key = symbol->address;
    name = symbol->name;
    cached_start_ = symbol->address;
    cached_end_ = symbols_.end_of(*symbol);
  } else {
    const std::uint32_t block = address & ~(kBlockSize - 1);
    key = std::uint64_t{1} << 32 | block;
    name = fmt::format("0x{:08x}", block);
    cached_start_ = block;
    cached_end_ = std::uint64_t{block} + kBlockSize;
    // A symbol may start inside the block; the cache must not cover it.
    for (const Symbol& symbol : symbols_.symbols()) {
      if (symbol.address > address && symbol.address < cached_end_) cached_end_ = symbol.address;
    }
  }
  cached_symbols_ = symbols_.symbols().size();
  auto [it, added] = ids_.try_emplace(key, static_cast<std::uint32_t>(functions_.size()));
  if (added) {
    functions_.push_back({std::move(name), 0, 0, 0});
    stamps_.push_back(0);
  }
  cached_function_ = it->second;
  return cached_function_;
}

void Profiler::enter(std::uint32_t function, std::uint32_t caller, std::uint32_t return_address) {
  if (stack_.size() >= kMaxDepth) {
    leave_to(0);
  }
  ++functions_[function].calls;
  stack_.push_back({function, caller, return_address, total_});
}

void Profiler::leave_to(std::size_t depth) {
  while (stack_.size() > depth) {
    const Frame frame = stack_.back();
    stack_.pop_back();
    Edge& edge = edges_[std::uint64_t{frame.caller} << 32 | frame.function];
    ++edge.calls;
    edge.inclusive += total_ - frame.entered_at;
  }
}

void Profiler::record(std::uint32_t pc, bool halted, std::uint16_t first_halfword, bool ep_before,
                      std::uint32_t cycles, const V810& after) {
  const std::uint32_t function = halted && any_instruction_ ? last_function_ : function_at(pc);
  if (!halted) {
    last_function_ = function;
    any_instruction_ = true;
  }
  total_ += cycles;
  functions_[function].self += cycles;
  // Inclusive cycles: once for the function running and for every function on the stack,
  // callers and callees alike (a callee may have jumped on into code of another label).
  ++stamp_;
  const auto include = [&](std::uint32_t id) {
    if (stamps_[id] != stamp_) {
      stamps_[id] = stamp_;
      functions_[id].inclusive += cycles;
    }
  };
  include(function);
  for (const Frame& frame : stack_) {
    include(frame.caller);
    include(frame.function);
  }

  if (halted) return;
  const std::uint32_t next = after.pc();
  // Returns: the program counter reaches a return address on the stack (the top one for
  // ordinary code; any one after a jump through a register or a RETI, which may unwind
  // several calls at once).
  if (!stack_.empty()) {
    if (next == stack_.back().return_address) {
      leave_to(stack_.size() - 1);
    } else if (is_opcode(first_halfword, Opcode::Jmp) || is_opcode(first_halfword, Opcode::Reti)) {
      for (std::size_t depth = stack_.size(); depth > 0; --depth) {
        if (stack_[depth - 1].return_address == next) {
          leave_to(depth - 1);
          break;
        }
      }
    }
  }
  // Calls: a JAL, or the entry into an interrupt or exception handler.
  const bool ep_after = after.psw_flags().ep;
  if (!ep_before && ep_after) {
    enter(function_at(next), function, after.eipc());
  } else if (is_opcode(first_halfword, Opcode::Jal) && after.reg(31) == pc + 4) {
    enter(function_at(next), function, pc + 4);
  }
}

std::vector<const Profiler::Function*> Profiler::by_cost() const {
  std::vector<const Function*> sorted;
  for (const Function& function : functions_) sorted.push_back(&function);
  std::sort(sorted.begin(), sorted.end(), [](const Function* a, const Function* b) {
    return a->self != b->self ? a->self > b->self : a->name < b->name;
  });
  return sorted;
}

std::string Profiler::table(std::uint64_t frames) const {
  std::string text = fmt::format(
      "Korvane profile: {} cycles, {} frames ({} cycles per frame)\n"
      "{:<32} {:>10} {:>14} {:>16} {:>8} {:>12}\n",
      total_, frames, kFrameCycles, "function", "calls", "self cycles", "inclusive cycles", "share",
      "per frame");
  for (const Function* function : by_cost()) {
    const double share =
        total_ == 0 ? 0.0
                    : 100.0 * static_cast<double>(function->self) / static_cast<double>(total_);
    const double per_frame =
        frames == 0 ? 0.0 : static_cast<double>(function->self) / static_cast<double>(frames);
    text += fmt::format("{:<32} {:>10} {:>14} {:>16} {:>7.2f}% {:>12.1f}\n", function->name,
                        function->calls, function->self, function->inclusive, share, per_frame);
  }
  return text;
}

std::string Profiler::callgrind() const {
  std::string text = fmt::format(
      "# callgrind format\nversion: 1\ncreator: korvane\npositions: line\nevents: Cycles\n"
      "summary: {}\n\nfl=(1) cartridge\n",
      total_);
  // Calls still open at the end are closed now, so that every call has its cost.
  std::unordered_map<std::uint64_t, Edge> edges = edges_;
  for (const Frame& frame : stack_) {
    Edge& edge = edges[std::uint64_t{frame.caller} << 32 | frame.function];
    ++edge.calls;
    edge.inclusive += total_ - frame.entered_at;
  }
  std::vector<std::uint64_t> keys;
  for (const auto& [key, edge] : edges) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (std::uint32_t id = 0; id < functions_.size(); ++id) {
    fmt::format_to(std::back_inserter(text), "fn=({}) {}\n0 {}\n", id + 1, functions_[id].name,
                   functions_[id].self);
    for (const std::uint64_t key : keys) {
      if (key >> 32 != id) continue;
      const auto callee = static_cast<std::uint32_t>(key);
      const Edge& edge = edges.at(key);
      fmt::format_to(std::back_inserter(text), "cfn=({}) {}\ncalls={} 0\n0 {}\n", callee + 1,
                     functions_[callee].name, edge.calls, edge.inclusive);
    }
  }
  text += fmt::format("\ntotals: {}\n", total_);
  return text;
}

void Profiler::write(const std::filesystem::path& path, std::uint64_t frames) const {
  const auto put = [](const std::filesystem::path& where, const std::string& text) {
    try {
      TempOutputFile file(where);
      if (!file.write(text)) throw std::runtime_error(file.error());
      file.commit();
    } catch (const std::runtime_error& error) {
      throw std::runtime_error("failed to write profile " + where.string() + ": " + error.what());
    }
  };
  put(path, table(frames));
  std::filesystem::path callgrind_path = path;
  callgrind_path += ".callgrind";
  put(callgrind_path, callgrind());
}

}  // namespace korvane
