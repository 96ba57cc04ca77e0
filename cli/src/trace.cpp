/*
 * Turns each executed instruction into one text line by comparing the registers saved before the
 * step with the CPU after it, then hands the line to a TempOutputFile. The caller therefore takes
 * a RegisterFile before stepping and calls record() afterwards. Once state_ has left Writing it
 * never returns, and further calls do nothing.
 */
#include "trace.h"

#include <fmt/format.h>

namespace korvane {

RegisterFile RegisterFile::of(const V810& cpu) {
  RegisterFile file;
  for (unsigned i = 0; i < 32; ++i) file.regs[i] = cpu.reg(i);
  file.psw = cpu.psw();
  file.eipc = cpu.eipc();
  file.eipsw = cpu.eipsw();
  file.ecr = cpu.ecr();
  return file;
}

TraceWriter::TraceWriter(const std::filesystem::path& path, std::uint64_t byte_limit,
                         std::optional<std::uint64_t> count)
    : file_(path), byte_limit_(byte_limit), count_(count) {
  // The count is otherwise checked only after a line is written, so a count of 0 would still let
  // one through.
  if (count_ && *count_ == 0) state_ = State::Done;
}

void TraceWriter::record(std::uint64_t cycles, std::uint32_t pc, const std::string& disassembly,
                         const RegisterFile& before, const V810& after,
                         const SymbolTable& symbols) {
  if (state_ != State::Writing) return;
  line_.clear();
  auto out = std::back_inserter(line_);
  fmt::format_to(out, "{} 0x{:08x}", cycles, pc);
  if (const auto name = symbols.describe(pc)) fmt::format_to(out, " {}", *name);
  line_ += "  ";
  // The disassembly ends in a newline, which the changes go before.
  line_.append(disassembly, 0, disassembly.empty() ? 0 : disassembly.size() - 1);
  const RegisterFile now = RegisterFile::of(after);
  // The semicolon comes with the first change only, so an instruction that changes no register
  // leaves none.
  const char* separator = "  ; ";
  const auto changed = [&](std::string_view name, std::uint32_t value) {
    fmt::format_to(out, "{}{}=0x{:08x}", separator, name, value);
    separator = " ";
  };
  // Starts at 1 because r0 reads as zero on the V810.
  for (unsigned i = 1; i < 32; ++i) {
    if (now.regs[i] != before.regs[i]) changed(fmt::format("r{}", i), now.regs[i]);
  }
  if (now.psw != before.psw) changed("psw", now.psw);
  if (now.eipc != before.eipc) changed("eipc", now.eipc);
  if (now.eipsw != before.eipsw) changed("eipsw", now.eipsw);
  if (now.ecr != before.ecr) changed("ecr", now.ecr);
  line_ += '\n';

  // Tested before writing, so the file holds whole lines only. With a limit of 100 and 60 bytes
  // written, a 40-byte line still fits and a 41-byte line ends the trace.
  if (bytes_ + line_.size() > byte_limit_) {
    state_ = State::Done;
    return;
  }
  if (!file_.write(line_)) {
    state_ = State::Failed;
    return;
  }
  bytes_ += line_.size();
  ++lines_;
  if (count_ && lines_ >= *count_) state_ = State::Done;
}

}  // namespace korvane
