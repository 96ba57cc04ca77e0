// Labels from a program's ELF file: the function and object symbols a compiler writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

struct Symbol {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t size = 0;  // 0: unknown, the symbol reaches to the next one
  bool function = false;
};

// A file that cannot be read or is not a V810 ELF file; what() is the whole one-line report.
class SymbolFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The function and object symbols of a 32-bit little-endian ELF file for the V810 (machine
// 36). Throws SymbolFileError.
std::vector<Symbol> read_elf_symbols(const std::filesystem::path& path);

// Symbols by address, for naming the addresses the debugger, the trace and the profiler show.
class SymbolTable {
 public:
  // The memory map ignores the top five address bits and mirrors the ROM and the work RAM
  // through their regions; lookups take every mirror of an address to the symbols' own
  // (canonical) spelling, so code running at 0xFFFF0000 finds its label at 0x07000000.
  void set_rom_size(std::uint32_t size) { rom_size_ = size; }
  std::uint32_t canonical(std::uint32_t address) const;

  void add(std::vector<Symbol> symbols);
  bool empty() const { return symbols_.empty(); }
  const std::vector<Symbol>& symbols() const { return symbols_; }

  // The symbol an address lies in: the nearest one at or below it that reaches it (by its
  // size, or up to the next symbol when it has none).
  const Symbol* containing(std::uint32_t address) const;
  // Where a symbol of the table ends: at its size, or (unsized) at the next higher address.
  std::uint64_t end_of(const Symbol& symbol) const;
  // "name" at a symbol's start, "name+0x10" inside it; nothing outside every symbol.
  std::optional<std::string> describe(std::uint32_t address) const;

 private:
  std::vector<Symbol> symbols_;  // by address, then by name
  std::uint32_t rom_size_ = 0x01000000;
};

// Adds the label of a branch or jump target to a disassembly entry, which writes the target
// as "(0x........)" at its end: "(0x0700000e count_up)".
void name_branch_target(std::string& entry, const SymbolTable& symbols);

// The addresses at which the CPU may execute the ROM byte at `address` (a ROM address):
// the start of the ROM region, the top of the region and the top of the address space,
// where the reset vector's jump lands.
std::vector<std::uint32_t> rom_execution_mirrors(std::uint32_t address, std::uint32_t rom_size);

}  // namespace korvane
