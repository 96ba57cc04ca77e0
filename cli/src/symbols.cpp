/*
 * Reads function and object symbols from V810 ELF files and keeps them in a table that turns
 * addresses into names. Addresses are folded to one canonical form both when symbols are added and
 * when they are looked up, so a mirror of a location finds the same symbol. Lookups use binary
 * search and rely on the order that adding symbols restores.
 */
#include "symbols.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace korvane {

namespace {

// The machine number V810 tool chains write (EM_V800 in <elf.h>).
constexpr GElf_Half kMachineV810 = 36;

// Owns the descriptor and the libelf handle while one file is read, and releases the handle before
// the descriptor it reads through. Errors go through fail, which throws with the file's path.
class ElfFile {
 public:
  explicit ElfFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail(std::strerror(errno));
    // libelf requires this version handshake before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) fail(elf_errmsg(-1));
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (elf_ == nullptr) fail(elf_errmsg(-1));
  }
  ~ElfFile() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) ::close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  [[noreturn]] void fail(const std::string& why) const {
    throw SymbolFileError(fmt::format("cannot load symbols from {}: {}", path_.string(), why));
  }

  std::vector<Symbol> symbols() {
    if (elf_kind(elf_) != ELF_K_ELF) fail("not an ELF file");
    if (gelf_getclass(elf_) != ELFCLASS32) fail("not a 32-bit ELF file");
    GElf_Ehdr header;
    if (gelf_getehdr(elf_, &header) == nullptr) fail(elf_errmsg(-1));
    if (header.e_ident[EI_DATA] != ELFDATA2LSB) fail("not a little-endian ELF file");
    if (header.e_machine != kMachineV810) {
      fail(fmt::format("not a V810 ELF file (machine {})", header.e_machine));
    }
    std::size_t section_count = 0;
    if (elf_getshdrnum(elf_, &section_count) != 0) fail(elf_errmsg(-1));
    struct stat file {};
    if (::fstat(fd_, &file) != 0) fail(std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(file.st_size);
    // The section header table has to end within the file: offset 1,000 with 10 headers of 40
    // bytes needs a size of at least 1,400. The 64-bit factor keeps the product from overflowing.
    if (header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize > size) {
      fail("truncated ELF file");
    }

    std::vector<Symbol> result;
    bool found_table = false;
    for (Elf_Scn* section = elf_nextscn(elf_, nullptr); section != nullptr;
         section = elf_nextscn(elf_, section)) {
      GElf_Shdr section_header;
      if (gelf_getshdr(section, &section_header) == nullptr) fail(elf_errmsg(-1));
      if (section_header.sh_type != SHT_SYMTAB) continue;
      found_table = true;
      Elf_Data* data = elf_getdata(section, nullptr);
      if (data == nullptr || section_header.sh_entsize == 0) fail("unreadable symbol table");
      const std::size_t count = section_header.sh_size / section_header.sh_entsize;
      for (std::size_t i = 0; i < count; ++i) {
        GElf_Sym symbol;
        if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) fail(elf_errmsg(-1));
        const int type = GELF_ST_TYPE(symbol.st_info);
        // An undefined symbol has no address in this file, and other types, such as section and
        // source file entries, name neither a function nor an object.
        if ((type != STT_FUNC && type != STT_OBJECT) || symbol.st_shndx == SHN_UNDEF) continue;
        // For a symbol table, sh_link is the index of the section that holds its names.
        const char* name =
            elf_strptr(elf_, section_header.sh_link, static_cast<std::size_t>(symbol.st_name));
        if (name == nullptr) fail(elf_errmsg(-1));
        if (*name == '\0') continue;
        result.push_back({name, static_cast<std::uint32_t>(symbol.st_value),
                          static_cast<std::uint32_t>(symbol.st_size), type == STT_FUNC});
      }
    }
    // A table without usable symbols gives an empty result; only a missing table is an error.
    if (!found_table) fail("no symbol table");
    return result;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

}  // namespace

std::vector<Symbol> read_elf_symbols(const std::filesystem::path& path) {
  ElfFile file(path);
  return file.symbols();
}

// Keeps the low 27 bits, whose top three select a 16 MiB region, then folds the mirrors within
// regions 7 and 5. The mask for region 7 needs a ROM size that is a power of two. With 1 MiB,
// 0xFFF00010 becomes 0x07F00010 and then 0x07000010. Region 5 repeats every 64 KiB, so 0x05010020
// becomes 0x05000020.
std::uint32_t SymbolTable::canonical(std::uint32_t address) const {
  const std::uint32_t a = address & 0x07FFFFFF;
  switch (a >> 24) {
    case 7:
      return 0x07000000 | (a & (rom_size_ - 1));
    case 5:
      return 0x05000000 | (a & 0xFFFF);
    default:
      return a;
  }
}

void name_branch_target(std::string& entry, const SymbolTable& symbols) {
  constexpr std::size_t kTarget = 13;  // "(0x" + eight digits + ")\n"
  if (symbols.empty() || entry.size() < kTarget || !entry.ends_with(")\n") ||
      entry.compare(entry.size() - kTarget, 3, "(0x") != 0) {
    return;
  }
  // The eight digits start ten characters before the end, and the name goes in before the closing
  // parenthesis: "(0x07000100)" becomes "(0x07000100 main)" when main starts there.
  const auto target =
      static_cast<std::uint32_t>(std::stoul(entry.substr(entry.size() - 10, 8), nullptr, 16));
  if (const auto name = symbols.describe(target)) {
    entry.insert(entry.size() - 2, " " + *name);
  }
}

// Gives the address in the first and last copy of the ROM in region 7 and in the copy at the top
// of the 32-bit space. For 1 MiB and offset 0x10 these are 0x07000010, 0x07F00010 and 0xFFF00010.
// The size has to be a power of two; at 16 MiB the first two are equal.
std::vector<std::uint32_t> rom_execution_mirrors(std::uint32_t address, std::uint32_t rom_size) {
  const std::uint32_t offset = address & (rom_size - 1);
  return {0x07000000 + offset, 0x08000000 - rom_size + offset,
          static_cast<std::uint32_t>(0x100000000ull - rom_size + offset)};
}

void SymbolTable::add(std::vector<Symbol> symbols) {
  for (Symbol& symbol : symbols) {
    symbol.address = canonical(symbol.address);
    symbols_.push_back(std::move(symbol));
  }
  // Sorting by address serves the binary searches, and the name as second key puts duplicates side
  // by side for unique. Entries move, so a pointer obtained from containing must not be kept
  // across an add.
  std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) {
    return a.address != b.address ? a.address < b.address : a.name < b.name;
  });
  symbols_.erase(std::unique(symbols_.begin(), symbols_.end(),
                             [](const Symbol& a, const Symbol& b) {
                               return a.address == b.address && a.name == b.name;
                             }),
                 symbols_.end());
}

const Symbol* SymbolTable::containing(std::uint32_t address) const {
  address = canonical(address);
  auto after = std::upper_bound(
      symbols_.begin(), symbols_.end(), address,
      [](std::uint32_t value, const Symbol& symbol) { return value < symbol.address; });
  // The nearest symbols below the address, nearest first; a sized symbol that ends before
  // the address gives way to an enclosing one further down.
  for (auto it = after; it != symbols_.begin();) {
    --it;
    if (it->size == 0) {
      // An unsized symbol reaches up to the next symbol with a higher address; the last one
      // names only its own address.
      // names only its own address. Either way it stays in its own 16 MiB region.
      if ((after - 1)->address != it->address || (it->address >> 24) != (address >> 24)) {
        return nullptr;
      }
      return after != symbols_.end() || it->address == address ? &*it : nullptr;
    }
    // Take an outer symbol at 0x100 of size 0x40 and an inner one at 0x110 of size 8. For 0x120
    // the inner one fails (0x10 is not below 8), and the outer one matches (0x20 is below 0x40).
    if (address - it->address < it->size) return &*it;
    // Bounds the walk to the 17 nearest symbols, so an enclosing symbol further down is not found.
    if (after - it > 16) break;
  }
  return nullptr;
}

// Returns the first address past the symbol, in 64 bits so that the sum cannot wrap. The cases for
// an unsized symbol have to agree with containing: with one at 0x05000100 and the next at
// 0x07000000, the end is 0x06000000, where its region stops.
std::uint64_t SymbolTable::end_of(const Symbol& symbol) const {
  if (symbol.size != 0) return std::uint64_t{symbol.address} + symbol.size;
  auto next = std::upper_bound(
      symbols_.begin(), symbols_.end(), symbol.address,
      [](std::uint32_t value, const Symbol& other) { return value < other.address; });
  const std::uint64_t region_end = (std::uint64_t{symbol.address >> 24} + 1) << 24;
  return next == symbols_.end() ? std::uint64_t{symbol.address} + 1
                                : std::min<std::uint64_t>(next->address, region_end);
}

std::optional<std::string> SymbolTable::describe(std::uint32_t address) const {
  const Symbol* symbol = containing(address);
  if (symbol == nullptr) return std::nullopt;
  // Both sides are canonical, so the offset holds for mirrors too: with a 1 MiB ROM and main at
  // 0x07000010, 0xFFF00014 gives "main+0x4".
  const std::uint32_t offset = canonical(address) - symbol->address;
  if (offset == 0) return symbol->name;
  return fmt::format("{}+0x{:x}", symbol->name, offset);
}

}  // namespace korvane
