// V810 assembler: reads the instruction text the disassembler writes, plus labels, data
// directives and cartridge layout directives, and builds a whole cartridge image.
#include "korvane/assembler.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>

#include "encoder.h"
#include "scanner.h"

namespace korvane {

// The number is kept apart from the text as well, so callers can read it through line() without
// parsing what().
AssemblyError::AssemblyError(std::size_t line, const std::string& message)
    : std::runtime_error(fmt::format("line {}: {}", line, message)), line_(line) {}

AssemblyError::AssemblyError(const std::string& message) : std::runtime_error(message), line_(0) {}

namespace assembler {
namespace {

// Image::write keeps just the low bits of this address, so the jump lands 16 bytes before the end
// of the image whatever its size: at offset 0xFFF0 in a 64 KiB one.
constexpr std::uint32_t kResetVector = 0xFFFFFFF0;
// Header fields, counted back from the end of the image.
constexpr std::uint32_t kNameOffset = 544;
constexpr std::uint32_t kNameLength = 20;
// The name ends 524 bytes before the end of the image and the two codes sit side by side from 519
// to 516. The five bytes between the name and the maker code have no owner, so source lines may
// fill them without an overlap error.
constexpr std::uint32_t kMakerCodeOffset = 519;
constexpr std::uint32_t kGameCodeOffset = 517;
constexpr std::uint32_t kCodeLength = 2;

// Who wrote a run of image bytes: a source line, or one of the two things the assembler
// writes by itself.
constexpr std::size_t kHeaderOwner = 0;
// Source lines are counted from 1, so neither 0 nor the largest size_t can be mistaken for one.
constexpr std::size_t kResetOwner = std::numeric_limits<std::size_t>::max();

bool is_source(std::size_t owner) {
  return owner != kHeaderOwner && owner != kResetOwner;
}

std::string describe(std::size_t owner) {
  if (owner == kHeaderOwner) return "the ROM header";
  if (owner == kResetOwner) return "the reset vector's jump to start";
  return fmt::format("line {}", owner);
}

// The cartridge image and a record of which bytes have been written, by whom.
class Image {
 public:
  // The mask picks out an offset only when the size is a power of two, which check_size has made
  // sure of before run() builds an Image. Bytes that nobody writes stay 0xFF.
  explicit Image(std::uint32_t size) : bytes_(size, 0xFF), mask_(size - 1) {}

  std::uint32_t size() const { return mask_ + 1; }

  // Writes at the ROM offset that `address` reaches (the ROM repeats through the address
  // space); a run that passes the end of the image continues at its start.
  void write(std::uint32_t address, std::span<const std::uint8_t> data, std::size_t owner) {
    // With this limit a run wraps at most once and cannot overlap itself.
    if (data.size() > size()) {
      throw SourceError(fmt::format("{} bytes do not fit in the cartridge", data.size()));
    }
    std::uint32_t offset = address & mask_;
    std::size_t done = 0;
    while (done < data.size()) {
      // The first piece stops at the end of the image and the next starts at offset 0. In a
      // 1024-byte image, 4 bytes at 0x070003FE become 2 bytes at offset 1022 and 2 at offset 0.
      const auto length =
          static_cast<std::uint32_t>(std::min<std::size_t>(data.size() - done, size() - offset));
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), length,
                  bytes_.begin() + offset);
      // Overlaps are recorded here and not refused; the later write wins in bytes_ until
      // check_overlaps() rejects the whole image.
      pieces_.push_back({offset, length, owner});
      done += length;
      offset = 0;
    }
  }

  void write_halfwords(std::uint32_t address, const Encoded& encoded, std::size_t owner) {
    // Low byte first, as the CPU is little-endian. All four bytes are prepared, but encoded.size
    // (2 or 4) decides how many are written.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(encoded.halfwords[0] & 0xFF),
        static_cast<std::uint8_t>(encoded.halfwords[0] >> 8),
        static_cast<std::uint8_t>(encoded.halfwords[1] & 0xFF),
        static_cast<std::uint8_t>(encoded.halfwords[1] >> 8),
    };
    write(address, std::span(bytes, encoded.size), owner);
  }

  // Throws for the first pair of writes that share a byte, naming the later source line.
  void check_overlaps() {
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    const Piece* furthest = nullptr;
    for (const Piece& piece : pieces_) {
      if (furthest != nullptr && piece.offset < furthest->offset + furthest->length) {
        // A source line takes the blame over the assembler's own writes, because the user can
        // change it. Comparing the numbers alone would not do: kResetOwner is larger than any line
        // number.
        const bool piece_is_later = is_source(piece.owner) &&
                                    (!is_source(furthest->owner) || piece.owner > furthest->owner);
        const Piece& later = piece_is_later ? piece : *furthest;
        const Piece& earlier = piece_is_later ? *furthest : piece;
        const std::string message = fmt::format("bytes at ROM offset 0x{:x} overlap {}",
                                                piece.offset, describe(earlier.owner));
        if (!is_source(later.owner)) {
          throw AssemblyError(describe(later.owner) + ": " + message);
        }
        throw AssemblyError(later.owner, message);
      }
      if (furthest == nullptr ||
          piece.offset + piece.length > furthest->offset + furthest->length) {
        furthest = &piece;
      }
    }
  }

  // Moves the bytes out, so this has to be the last call on the image, after check_overlaps().
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  struct Piece {
    std::uint32_t offset;
    std::uint32_t length;
    std::size_t owner;
  };

  std::vector<std::uint8_t> bytes_;
  std::uint32_t mask_;
  std::vector<Piece> pieces_;
};

// There is no kind for .org, which writes no bytes and is dealt with entirely in the first pass.
enum class StatementKind { Instruction, Data, Ascii, Vector };

// What the first pass leaves for the second. The views word and operands point into the source
// text, which must stay alive until run() returns; the .ascii text is a copy of its own.
struct Statement {
  std::size_t line;
  StatementKind kind;
  std::uint32_t address;
  std::string_view word;      // mnemonic or directive
  std::string_view operands;  // the rest of the statement
  std::uint32_t unit = 0;     // bytes per value of a data directive
  std::string text;           // the contents of .ascii
};

// 0 means that the word is no data directive; read_line relies on that to go on to the other
// directives.
std::uint32_t data_unit(std::string_view directive) {
  if (directive == ".byte") return 1;
  if (directive == ".halfword") return 2;
  if (directive == ".word") return 4;
  return 0;
}

// Counts commas without evaluating anything, because labels further down have no address yet: "1,
// 2, 3" has two commas and so three values, 12 bytes for .word. The values themselves are checked
// in emit_data.
std::uint32_t count_values(std::string_view operands) {
  if (trim(operands).empty()) throw SourceError("expected at least one value");
  return static_cast<std::uint32_t>(std::count(operands.begin(), operands.end(), ',') + 1);
}

// The lower limit also keeps the header offsets, up to 544 back from the end, inside the image.
// Clearing the lowest set bit with size & (size - 1) leaves 0 only for a power of two.
void check_size(std::uint32_t size) {
  if (size < 1024 || size > 16 * 1024 * 1024 || (size & (size - 1)) != 0) {
    throw AssemblyError(
        fmt::format("cartridge size {} is not a power of two from 1024 to 16777216", size));
  }
}

// A header text: plain ASCII, at most `length` characters, padded with spaces.
std::vector<std::uint8_t> header_text(std::string_view text, std::uint32_t length,
                                      std::string_view what) {
  if (text.size() > length) {
    throw AssemblyError(fmt::format("{} \"{}\" is longer than {} characters", what, text, length));
  }
  std::vector<std::uint8_t> bytes(length, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast comes before the comparison because char may be signed, and a byte such as 0xE9
    // would then be negative and pass the test.
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte >= 0x80) throw AssemblyError(fmt::format("{} \"{}\" is not plain ASCII", what, text));
    bytes[i] = byte;
  }
  return bytes;
}

// The "jr" at `address` that reaches the ROM offset of `target` through the nearest copy of
// the ROM. The ROM repeats through the 16 MiB ROM area of every 128 MiB block of the address
// space, so the copy must lie in the same area as `address`: past 0xFFFFFFFF the address
// space wraps to the VIP area, not to more ROM.
Encoded vector_jump(std::uint32_t address, std::uint32_t target, std::uint32_t size) {
  // Address bits 24 to 26 must all be set, as in 0x07000000, 0x0F000000 or 0xFF000000.
  if ((address & 0x07000000) != 0x07000000) {
    throw SourceError(fmt::format("vector address 0x{:08x} is not in the ROM", address));
  }
  const std::int64_t area_start = address & 0xFF000000;
  const std::int64_t area_end = area_start + 0xFFFFFF;
  const std::int64_t copy = (address & ~(size - 1)) + (target & (size - 1));
  std::int64_t best = copy - address;
  // The first copy lies in the same ROM-sized block as the address, so only its two neighbours can
  // be nearer. With 1024 bytes and target 0x07000000, a jump at 0x070003F0 goes 16 bytes forward
  // to the next copy. From 0xFFFFFFF0 that copy would start past the area's end, so the jump goes
  // back 1008 bytes to 0xFFFFFC00.
  for (const std::int64_t candidate : {copy - size, copy + size}) {
    if (candidate >= area_start && candidate <= area_end &&
        std::abs(candidate - address) < std::abs(best)) {
      best = candidate - address;
    }
  }
  // Both ends lie in one 16 MiB area, so the distance always fits the signed 26-bit field;
  // encode_jump does not check this itself.
  return encode_jump(Opcode::Jr, static_cast<std::int32_t>(best));
}

// Holds the state that the two passes share. It keeps a reference to the options, so they must
// outlive it, and it serves one run() only, as labels, statements and the location are not reset.
class Assembler {
 public:
  explicit Assembler(const CartridgeOptions& options) : options_(options) {
    check_size(options.size);
  }

  // Reads all lines first, to give every label its address, and then encodes, so that operands can
  // name labels defined further down. Overlaps are checked last, once the header, the statements
  // and the reset jump have all been recorded.
  std::vector<std::uint8_t> run(std::string_view source) {
    // Check the header texts before reading any source.
    const auto name = header_text(options_.name, kNameLength, "name");
    const auto maker = header_text(options_.maker_code, kCodeLength, "maker code");
    const auto game = header_text(options_.game_code, kCodeLength, "game code");

    std::size_t line = 0;
    while (!source.empty()) {
      const std::size_t end = source.find('\n');
      ++line;
      guarded(line, [&] { read_line(line, source.substr(0, end)); });
      source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
    }

    Image image(options_.size);
    const std::uint32_t size = options_.size;
    // These are plain ROM offsets rather than addresses; the mask in Image::write leaves them
    // unchanged.
    image.write(size - kNameOffset, name, kHeaderOwner);
    image.write(size - kMakerCodeOffset, maker, kHeaderOwner);
    image.write(size - kGameCodeOffset, game, kHeaderOwner);

    bool reset_vector_written = false;
    for (const Statement& statement : statements_) {
      // The |= operator evaluates emit() every time. A short-circuiting || would stop writing
      // statements once the reset vector had been seen.
      guarded(statement.line, [&] { reset_vector_written |= emit(statement, image); });
    }
    // A .vector for 0xFFFFFFF0 replaces the automatic jump. Instructions or data placed on those
    // bytes do not count as one, and clash with the jump if "start" is defined. With neither a
    // vector nor that label, nothing is written here.
    if (!reset_vector_written) {
      if (const auto start = labels_.find("start"); start != labels_.end()) {
        image.write_halfwords(kResetVector, vector_jump(kResetVector, start->second, size),
                              kResetOwner);
      }
    }
    image.check_overlaps();
    return image.take();
  }

  // Filled by the first pass of run(), and empty before it.
  const LabelTable& labels() const { return labels_; }

 private:
  // Scanner and encoder errors do not know their line, so both passes run each line's work through
  // here to add it.
  template <typename Body>
  static void guarded(std::size_t line, Body&& body) {
    try {
      body();
    } catch (const SourceError& error) {
      throw AssemblyError(line, error.what());
    }
  }

  // First pass: labels, and the address and kind of every statement.
  void read_line(std::size_t line, std::string_view raw) {
    const std::string_view text = strip_comment(raw);
    Scanner scanner(text);
    // Takes any number of labels before the statement, so "a: b: mov 1, r1" gives both the same
    // address. A name without a colon is the mnemonic, and the scanner goes back to its start.
    for (;;) {
      const std::size_t start = scanner.position();
      const std::string_view label = scanner.identifier();
      if (label.empty() || !scanner.consume(':')) {
        scanner.set_position(start);
        break;
      }
      define_label(label);
    }
    const auto [word, operands] = split_mnemonic(text.substr(scanner.position()));
    if (word.empty()) return;

    // The address is taken before location_ moves on past the statement.
    Statement statement{line, StatementKind::Instruction, location_, word, operands, 0, {}};
    if (word == ".org") {
      // Evaluated at once, since the addresses that follow depend on it, so it can use only labels
      // already defined. A label on the same line as .org keeps the location from before the move.
      location_ = static_cast<std::uint32_t>(
          Scanner(operands).expression_in(&labels_, 0, 0xFFFFFFFF, "address"));
      return;
    }
    if (const std::uint32_t unit = data_unit(word); unit != 0) {
      statement.kind = StatementKind::Data;
      statement.unit = unit;
      location_ += unit * count_values(operands);
    } else if (word == ".ascii") {
      Scanner scanner_text(operands);
      statement.kind = StatementKind::Ascii;
      statement.text = scanner_text.string_literal();
      scanner_text.expect_end();
      location_ += static_cast<std::uint32_t>(statement.text.size());
    } else if (word == ".vector") {
      // The location stays put: the jump goes to the address in the operands, not to where the
      // directive stands.
      statement.kind = StatementKind::Vector;
    } else if (word.front() == '.') {
      throw SourceError(fmt::format("unknown directive \"{}\"", word));
    } else {
      // The size comes from the mnemonic alone and must equal what encode_instruction later
      // produces, or the labels after it would be wrong.
      const auto size = instruction_size(word);
      if (!size) throw SourceError(fmt::format("unknown mnemonic \"{}\"", word));
      // Data of odd length can cause this: after a single .byte at 0x07000000, the next
      // instruction would start at 0x07000001.
      if (location_ % 2 != 0) {
        throw SourceError(fmt::format("instruction at odd address 0x{:08x}", location_));
      }
      location_ += *size;
    }
    statements_.push_back(std::move(statement));
  }

  void define_label(std::string_view label) {
    // In an operand such a name would be read as the register: encode_operation tries a register
    // first to choose between the two forms of "mov".
    if (Scanner(label).try_register()) {
      throw SourceError(fmt::format("label \"{}\" is a register name", label));
    }
    if (!labels_.emplace(std::string(label), location_).second) {
      throw SourceError(fmt::format("label \"{}\" is defined twice", label));
    }
  }

  // Second pass: writes one statement. Returns whether it was the reset vector.
  bool emit(const Statement& statement, Image& image) {
    switch (statement.kind) {
      case StatementKind::Instruction:
        image.write_halfwords(
            statement.address,
            encode_instruction(statement.word, statement.operands, statement.address, &labels_),
            statement.line);
        return false;
      case StatementKind::Data:
        emit_data(statement, image);
        return false;
      case StatementKind::Ascii:
        image.write(statement.address,
                    std::span(reinterpret_cast<const std::uint8_t*>(statement.text.data()),
                              statement.text.size()),
                    statement.line);
        return false;
      case StatementKind::Vector: {
        Scanner scanner(statement.operands);
        const auto address = static_cast<std::uint32_t>(
            scanner.expression_in(&labels_, 0, 0xFFFFFFFF, "vector address"));
        scanner.expect(',');
        // Negative targets are accepted as 32-bit addresses, so -16 means 0xFFFFFFF0.
        const auto target = static_cast<std::uint32_t>(
            scanner.expression_in(&labels_, -0x80000000LL, 0xFFFFFFFF, "vector target"));
        scanner.expect_end();
        if (address % 2 != 0) {
          throw SourceError(fmt::format("vector at odd address 0x{:08x}", address));
        }
        image.write_halfwords(address, vector_jump(address, target, image.size()), statement.line);
        // Tells run() to leave out the automatic jump to "start".
        return address == kResetVector;
      }
    }
    return false;
  }

  void emit_data(const Statement& statement, Image& image) {
    // The range covers both the signed and the unsigned reading of a value: -128 to 255 for .byte.
    // Hence -1 and 255 give the same byte.
    const std::int64_t bits = 8 * statement.unit;
    const std::int64_t min = -(std::int64_t{1} << (bits - 1));
    const std::int64_t max = (std::int64_t{1} << bits) - 1;
    Scanner scanner(statement.operands);
    std::vector<std::uint8_t> bytes;
    do {
      const auto value = static_cast<std::uint64_t>(
          scanner.expression_in(&labels_, min, max, fmt::format("{} value", statement.word)));
      // Lowest byte first, so .halfword 0x1234 is stored as 34 12. A negative value was converted
      // to its two's complement above, so -2 becomes FE FF.
      for (std::uint32_t i = 0; i < statement.unit; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
      }
    } while (scanner.consume(','));
    scanner.expect_end();
    image.write(statement.address, bytes, statement.line);
  }

  const CartridgeOptions& options_;
  LabelTable labels_;
  std::vector<Statement> statements_;
  // Code starts at the beginning of the ROM unless an .org comes first.
  std::uint32_t location_ = 0x07000000;
};

}  // namespace
}  // namespace assembler

std::vector<std::uint8_t> assemble_cartridge(std::string_view source,
                                             const CartridgeOptions& options) {
  return assembler::Assembler(options).run(source);
}

AssembledCartridge assemble_cartridge_with_labels(std::string_view source,
                                                  const CartridgeOptions& options) {
  assembler::Assembler assembler(options);
  AssembledCartridge result;
  result.image = assembler.run(source);
  // Copied after run(), which fills the table, into the sorted map of the result.
  result.labels.insert(assembler.labels().begin(), assembler.labels().end());
  return result;
}

std::vector<std::uint16_t> assemble_instruction(std::string_view text, std::uint32_t address) {
  try {
    // Blank text gives an empty word, which is reported as an unknown mnemonic.
    const auto [word, operands] = assembler::split_mnemonic(assembler::strip_comment(text));
    const assembler::Encoded encoded =
        assembler::encode_instruction(word, operands, address, nullptr);
    // Encoded counts its size in bytes, so half of it is the number of halfwords to return.
    return {encoded.halfwords.begin(), encoded.halfwords.begin() + encoded.size / 2};
  } catch (const assembler::SourceError& error) {
    throw AssemblyError(error.what());
  }
}

}  // namespace korvane
