#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// What goes into a cartridge image besides the code: its size and the header texts.
// The empty initializers let callers write {.size = 1024} without a missing-initializer
// warning.
struct CartridgeOptions {
  std::uint32_t size = 64 * 1024;  // a power of two from 1 KiB to 16 MiB
  std::string name{};              // up to 20 ASCII characters, padded with spaces
  std::string maker_code{};        // up to 2 ASCII characters, padded with spaces
  std::string game_code{};         // up to 2 ASCII characters, padded with spaces
};

// Bad assembler input. what() is "line N: message" for a fault in a source line, and the
// bare message for a fault that belongs to no line (such as an invalid option).
class AssemblyError : public std::runtime_error {
 public:
  AssemblyError(std::size_t line, const std::string& message);
  explicit AssemblyError(const std::string& message);

  std::size_t line() const { return line_; }  // 0 when the fault belongs to no line

 private:
  std::size_t line_;
};

// Assembles V810 source into a whole cartridge image of options.size bytes.
std::vector<std::uint8_t> assemble_cartridge(std::string_view source,
                                             const CartridgeOptions& options = {});

// A cartridge image with the addresses of its source's labels.
struct AssembledCartridge {
  std::vector<std::uint8_t> image;
  std::map<std::string, std::uint32_t> labels;
};
AssembledCartridge assemble_cartridge_with_labels(std::string_view source,
                                                  const CartridgeOptions& options = {});

// A V810 ELF file (32-bit, little-endian, machine 36) that holds only a symbol table: each
// label as a global symbol, a function where it lies in the ROM (0x07000000 and up) and an
// object elsewhere. A label's size reaches to the next label in its 16 MiB region (the last
// ROM label's to the vectors at the top of a ROM of `rom_size` bytes). Debuggers load it for
// the labels.
std::vector<std::uint8_t> symbol_elf(const std::map<std::string, std::uint32_t>& labels,
                                     std::uint32_t rom_size);

// Encodes one instruction, written as the disassembler writes it, for the given address
// (which branch and jump targets are relative to). Labels are not available here.
// Returns the instruction's one or two halfwords.
std::vector<std::uint16_t> assemble_instruction(std::string_view text, std::uint32_t address);

}  // namespace korvane
