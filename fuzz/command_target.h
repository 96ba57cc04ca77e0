// Fuzz target for the debugger's command grammar. Every input is tried three ways:
//  - as raw bytes (ill-formed UTF-8 included): the parser must not fail, must give the same
//    result for the same line, and an error must be one well-formed line;
//  - read as a sequence of characters and written as well-formed UTF-8, so that all of
//    Unicode's spaces, letters and digits reach the parser: the same properties;
//  - as the recipe of a command and one of its spellings: the spelled line must parse back
//    to exactly that command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "command.h"
#include "harness.h"

namespace korvane::fuzz {

namespace command_detail {

// Reads the input front to back; past its end every read yields 0.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t word() {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      value = (value << 8) | byte();
    }
    return value;
  }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& choices) {
    return choices[byte() % N];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

inline void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Every character with the White_Space property.
constexpr std::array<std::uint32_t, 25> kWhitespace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// Letters and digits in the Unicode sense beyond ASCII: Latin, Greek, CJK, a combining-free
// Arabic-Indic digit, a Roman numeral, a superscript two, and a letter outside the BMP.
constexpr std::array<std::uint32_t, 12> kNameCharacters = {
    'a', 'Z', 'q', '0', '9', 0xE9, 0x3A9, 0x65E5, 0x663, 0x216B, 0xB2, 0x10400};

// Characters that are close to the grammar's but not in it: punctuation, a non-ASCII
// digit where ASCII digits are required, look-alike letters, an invisible format
// character, the replacement character and the highest code points.
constexpr std::array<std::uint32_t, 12> kOddCharacters = {
    '_', '.', '-', 'X', 0x663, 0xFF10, 0x200B, 0xFEFF, 0xFFFD, 0xFFFF, 0x10FFFF, 0x1F600};

// The input read as characters: ASCII bytes stand for themselves; any other byte picks a
// whitespace, name or odd character, or, with two more bytes, any scalar value.
inline std::string to_text(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t k = 0; k < size; ++k) {
    const std::uint8_t b = data[k];
    if (b < 0x80) {
      text += static_cast<char>(b);
      continue;
    }
    switch (b & 3) {
      case 0:
        append_utf8(text, kWhitespace[(b >> 2) % kWhitespace.size()]);
        break;
      case 1:
        append_utf8(text, kNameCharacters[(b >> 2) % kNameCharacters.size()]);
        break;
      case 2:
        append_utf8(text, kOddCharacters[(b >> 2) % kOddCharacters.size()]);
        break;
      default: {
        const std::uint32_t high = k + 1 < size ? data[++k] : 0;
        const std::uint32_t low = k + 1 < size ? data[++k] : 0;
        std::uint32_t code = (((b >> 2) & 0x10) << 16 | high << 8 | low) % 0x110000;
        if (code >= 0xD800 && code <= 0xDFFF) {
          code -= 0x800;  // surrogates are no characters
        }
        append_utf8(text, code);
      }
    }
  }
  return text;
}

inline std::string whitespace(ByteReader& in) {
  std::string out;
  append_utf8(out, in.pick(kWhitespace));
  return out;
}

// Zero to three whitespace characters.
inline std::string whitespaces(ByteReader& in) {
  std::string out;
  for (int n = in.byte() % 4; n > 0; --n) {
    out += whitespace(in);
  }
  return out;
}

inline std::string leading_zeros(ByteReader& in) {
  return std::string(in.byte() % 4, '0');
}

inline std::string decimal(ByteReader& in, std::uint32_t value) {
  return leading_zeros(in) + std::to_string(value);
}

inline std::string hexadecimal(ByteReader& in, std::uint32_t value) {
  static constexpr std::array<std::string_view, 3> kPrefixes = {"", "0x", "$"};
  const std::string_view prefix = in.pick(kPrefixes);
  const bool upper = (in.byte() & 1) != 0;
  std::string digits;
  do {
    const unsigned digit = value & 0xF;
    digits.insert(digits.begin(), static_cast<char>(digit < 10 ? '0' + digit
                                                    : upper    ? 'A' + digit - 10
                                                               : 'a' + digit - 10));
    value >>= 4;
  } while (value != 0);
  return std::string(prefix) + leading_zeros(in) + digits;
}

inline std::string label_name(ByteReader& in) {
  std::string name;
  for (int n = 1 + in.byte() % 6; n > 0; --n) {
    append_utf8(name, in.pick(kNameCharacters));
  }
  return name;
}

struct Spelled {
  Command command;
  std::string line;
};

inline std::string word(ByteReader& in, std::string_view long_word, std::string_view short_word) {
  return std::string((in.byte() & 1) != 0 ? long_word : short_word);
}

// Step and Disassemble: the word alone, or any whitespace and a decimal count.
template <typename C>
Spelled counted(ByteReader& in, std::string_view long_word, std::string_view short_word,
                std::uint32_t absent) {
  const std::string w = word(in, long_word, short_word);
  if ((in.byte() & 1) != 0) {
    return {C{absent}, w};
  }
  const std::uint32_t count = in.word();
  return {C{count}, w + whitespaces(in) + decimal(in, count)};
}

// The forms with an address: after any whitespace (Goto, ShowMem) or exactly one.
template <typename C>
Spelled addressed(ByteReader& in, std::string_view long_word, std::string_view short_word,
                  bool one_separator) {
  const std::string w = word(in, long_word, short_word);
  const std::uint32_t address = in.word();
  return {C{address},
          w + (one_separator ? whitespace(in) : whitespaces(in)) + hexadecimal(in, address)};
}

// A command and a line that spells it, both chosen by the input.
inline Spelled spell_command(ByteReader& in) {
  switch (in.byte() % 18) {
    case 0:
      return {ShowCpuCache{}, word(in, "show_cpu_cache", "scc")};
    case 1:
      return {ShowRegs{}, word(in, "showregs", "r")};
    case 2:
      return counted<Step>(in, "step", "s", 1);
    case 3:
      return {Continue{}, word(in, "continue", "c")};
    case 4:
      return addressed<Goto>(in, "goto", "g", false);
    case 5:
      if ((in.byte() & 1) != 0) {
        return {ShowMem{}, word(in, "showmem", "m")};
      }
      return addressed<ShowMem>(in, "showmem", "m", false);
    case 6:
      return counted<Disassemble>(in, "disassemble", "d", 4);
    case 7:
      return {Label{}, word(in, "label", "l")};
    case 8: {
      const std::string w = word(in, "addlabel", "al");
      const std::string name = label_name(in);
      const std::uint32_t address = in.word();
      return {AddLabel{name, address},
              w + whitespace(in) + name + whitespace(in) + hexadecimal(in, address)};
    }
    case 9: {
      const std::string w = word(in, "removelabel", "rl");
      const std::string name = label_name(in);
      return {RemoveLabel{name}, w + whitespace(in) + name};
    }
    case 10:
      return {Breakpoint{}, word(in, "breakpoint", "b")};
    case 11:
      return addressed<AddBreakpoint>(in, "addbreakpoint", "ab", true);
    case 12:
      return addressed<RemoveBreakpoint>(in, "removebreakpoint", "rb", true);
    case 13:
      return {Watchpoint{}, word(in, "watchpoint", "w")};
    case 14:
      return addressed<AddWatchpoint>(in, "addwatchpoint", "aw", true);
    case 15:
      return addressed<RemoveWatchpoint>(in, "removewatchpoint", "rw", true);
    case 16: {
      static constexpr std::array<std::string_view, 5> kExitWords = {"exit", "quit", "e", "x", "q"};
      return {Exit{}, std::string(in.pick(kExitWords))};
    }
    default:
      return {Repeat{}, ""};
  }
}

}  // namespace command_detail

// The properties every line has, whatever it holds.
inline ParseResult check_command_line(std::string_view line) {
  ParseResult first = parse_command(line);
  const ParseResult second = parse_command(line);
  require(first == second, "the same line parsed to two different results");
  if (const auto* error = std::get_if<ParseError>(&first)) {
    require(error->message.starts_with("Unable to parse command: "),
            "an error text without its lead-in: " + error->message);
    require(is_one_line_utf8(error->message),
            "an error text that is not one well-formed line: " + error->message);
  }
  return first;
}

inline void command_target(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  check_command_line(raw);
  check_command_line(command_detail::to_text(data, size));

  command_detail::ByteReader reader(data, size);
  const command_detail::Spelled spelled = command_detail::spell_command(reader);
  const ParseResult parsed = check_command_line(spelled.line);
  const auto* command = std::get_if<Command>(&parsed);
  require(command != nullptr, "a valid line was rejected: " + spelled.line);
  require(*command == spelled.command, "a valid line parsed to another command: " + spelled.line);
}

}  // namespace korvane::fuzz
