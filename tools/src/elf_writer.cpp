// A minimal ELF file for the labels of an assembled cartridge.

#include <algorithm>
#include <cstring>
#include <set>

#include "korvane/assembler.h"

namespace korvane {

namespace {

constexpr std::uint16_t kMachineV810 = 36;
constexpr std::uint32_t kRomStart = 0x07000000;
constexpr std::uint16_t kSectionAbsolute = 0xFFF1;
constexpr std::uint8_t kGlobalFunction = 0x12;  // STB_GLOBAL << 4 | STT_FUNC
constexpr std::uint8_t kGlobalObject = 0x11;    // STB_GLOBAL << 4 | STT_OBJECT

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

void pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> symbol_elf(const std::map<std::string, std::uint32_t>& labels,
                                     std::uint32_t rom_size) {
  const auto in_rom = [](std::uint32_t address) { return address >= kRomStart; };
  std::set<std::uint32_t> addresses;
  for (const auto& [name, address] : labels) addresses.insert(address);

  std::vector<std::uint8_t> strings{0};
  std::vector<std::uint8_t> symbols(16, 0);  // symbol 0 is the null symbol
  for (const auto& [name, address] : labels) {
    // A label reaches to the next label in its 16 MiB region; the last ROM label to the
    // vectors at the top of the ROM, the last of another region nowhere.
    std::uint32_t size = 0;
    const auto next = addresses.upper_bound(address);
    if (next != addresses.end() && (*next >> 24) == (address >> 24)) {
      size = *next - address;
    } else if (in_rom(address) && address < kRomStart + rom_size - 0x200) {
      size = kRomStart + rom_size - 0x200 - address;
    }
    put32(symbols, static_cast<std::uint32_t>(strings.size()));
    put32(symbols, address);
    put32(symbols, size);
    symbols.push_back(in_rom(address) ? kGlobalFunction : kGlobalObject);
    symbols.push_back(0);
    put16(symbols, kSectionAbsolute);
    strings.insert(strings.end(), name.begin(), name.end());
    strings.push_back(0);
  }
  const std::string section_names("\0.symtab\0.strtab\0.shstrtab\0", 27);

  constexpr std::uint32_t kHeaderSize = 52;
  std::vector<std::uint8_t> out;
  out.resize(kHeaderSize);
  const auto symtab_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), symbols.begin(), symbols.end());
  const auto strtab_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), strings.begin(), strings.end());
  const auto shstrtab_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), section_names.begin(), section_names.end());
  pad4(out);
  const auto sections_offset = static_cast<std::uint32_t>(out.size());

  const auto section = [&](std::uint32_t name, std::uint32_t type, std::uint32_t offset,
                           std::uint32_t size, std::uint32_t link, std::uint32_t info,
                           std::uint32_t entry_size) {
    put32(out, name);
    put32(out, type);
    put32(out, 0);  // flags
    put32(out, 0);  // address
    put32(out, offset);
    put32(out, size);
    put32(out, link);
    put32(out, info);
    put32(out, 1);  // alignment
    put32(out, entry_size);
  };
  section(0, 0, 0, 0, 0, 0, 0);
  section(1, 2, symtab_offset, static_cast<std::uint32_t>(symbols.size()), 2, 1, 16);  // SYMTAB
  section(9, 3, strtab_offset, static_cast<std::uint32_t>(strings.size()), 0, 0, 0);   // STRTAB
  section(17, 3, shstrtab_offset, static_cast<std::uint32_t>(section_names.size()), 0, 0, 0);

  std::vector<std::uint8_t> header;
  const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */,
                                  1 /* version */};
  header.insert(header.end(), ident, ident + 16);
  put16(header, 2);  // an executable
  put16(header, kMachineV810);
  put32(header, 1);  // version
  put32(header, 0);  // entry
  put32(header, 0);  // no program headers
  put32(header, sections_offset);
  put32(header, 0);  // flags
  put16(header, kHeaderSize);
  put16(header, 32);  // program header size
  put16(header, 0);
  put16(header, 40);  // section header size
  put16(header, 4);   // sections
  put16(header, 3);   // the section names' section
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

}  // namespace korvane
