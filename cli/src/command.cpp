#include "command.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr UChar32 kInvalid = -1;  // an ill-formed UTF-8 sequence: matches no token

struct Char {
  UChar32 code;
  std::size_t begin;  // byte offsets into the line
  std::size_t end;
};

bool is_whitespace(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool is_name_char(UChar32 c) {
  return c >= 0 &&
         (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
}

bool is_decimal_digit(UChar32 c) {
  return c >= '0' && c <= '9';
}

int hex_digit_value(UChar32 c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(digits.size()) < min_digits) {
    digits.insert(0, static_cast<std::size_t>(min_digits) - digits.size(), '0');
  }
  out += digits;
}

// Recursive-descent matcher over the decoded line. Every token that fails to match records what
// it expected at the position where it stopped; only the furthest position is kept, and the items
// of all failures there are merged. Items are recorded also by tokens whose failure is recovered
// from (an absent optional argument, the end of a digit run), because at the furthest position
// each of them names something that would have let the parse go on.
class Parser {
 public:
  explicit Parser(std::string_view line) : line_(line) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    const std::size_t length = line.size();
    std::size_t i = 0;
    while (i < length) {
      const std::size_t begin = i;
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      chars_.push_back({c < 0 ? kInvalid : c, begin, i});
    }
  }

  ParseResult parse();

 private:
  using Arguments = std::optional<Command> (Parser::*)(std::size_t&);
  struct Form {
    std::array<std::string_view, 5> words;  // tried in order; unused entries are empty
    Arguments arguments;
  };
  static const std::array<Form, 18> kForms;

  UChar32 at(std::size_t pos) const { return pos < chars_.size() ? chars_[pos].code : kInvalid; }

  // found_length is how many characters the failure is about: one for a mismatch, the whole
  // number for a value too large. Items are merged only when they are about the same found text,
  // so a too-large number is not reported as also "expecting" the whitespace before it.
  void expect(std::size_t pos, std::string item, std::size_t found_length = 1) {
    if (pos < furthest_ || (pos == furthest_ && found_length < found_length_)) return;
    if (pos > furthest_ || found_length > found_length_ || expected_.empty()) {
      furthest_ = pos;
      found_length_ = found_length;
      expected_.clear();
    }
    for (const auto& existing : expected_) {
      if (existing == item) return;
    }
    expected_.push_back(std::move(item));
  }

  // A command word matches completely or consumes nothing.
  bool word(std::size_t& pos, std::string_view w) {
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (at(pos + k) != static_cast<UChar32>(static_cast<unsigned char>(w[k]))) {
        expect(pos, '"' + std::string(w) + '"');
        return false;
      }
    }
    pos += w.size();
    return true;
  }

  bool end_of_input(std::size_t pos) {
    if (pos == chars_.size()) return true;
    expect(pos, "end of input");
    return false;
  }

  bool separator(std::size_t& pos) {
    if (!is_whitespace(at(pos))) {
      expect(pos, "whitespace");
      return false;
    }
    ++pos;
    return true;
  }

  void optional_separators(std::size_t& pos) {
    while (is_whitespace(at(pos))) ++pos;
    expect(pos, "whitespaces");
  }

  // Reads a run of digits of the given base starting at pos. Fails when there is no digit or the
  // value exceeds 32 bits; on failure pos is left where the token stopped, so callers can tell
  // whether anything was consumed.
  template <typename DigitValue>
  std::optional<std::uint32_t> number(std::size_t& pos, unsigned base, DigitValue digit_value,
                                      const char* description, const std::string& too_large) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    bool overflow = false;
    for (int d; (d = digit_value(at(pos))) >= 0; ++pos) {
      value = value * base + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFu) {
        overflow = true;
        value = 0;  // keeps the arithmetic bounded however many digits follow
      }
    }
    if (pos == start) {
      expect(pos, description);
      return std::nullopt;
    }
    if (overflow) {
      expect(start, too_large, pos - start);
      return std::nullopt;
    }
    expect(pos, description);
    return static_cast<std::uint32_t>(value);
  }

  std::optional<std::uint32_t> decimal(std::size_t& pos) {
    return number(
        pos, 10, [](UChar32 c) { return is_decimal_digit(c) ? static_cast<int>(c - '0') : -1; },
        "digit", "count of at most 4294967295");
  }

  std::optional<std::uint32_t> hexadecimal(std::size_t& pos) {
    if (at(pos) == '0' && at(pos + 1) == 'x') {
      pos += 2;
    } else if (at(pos) == '$') {
      pos += 1;
    }
    return number(pos, 16, hex_digit_value, "hexadecimal digit", "address of at most 0xffffffff");
  }

  std::optional<std::string> label_name(std::size_t& pos) {
    const std::size_t start = pos;
    while (is_name_char(at(pos))) ++pos;
    expect(pos, "letter or digit");
    if (pos == start) return std::nullopt;
    const std::size_t begin = chars_[start].begin;
    return std::string(line_.substr(begin, chars_[pos - 1].end - begin));
  }

  // Optional separators and a number. When nothing at all is consumed the argument is absent
  // (an empty optional inside the result); when something was consumed it must be a valid number.
  template <typename Read>
  std::optional<std::optional<std::uint32_t>> optional_argument(std::size_t& pos, Read read) {
    const std::size_t start = pos;
    optional_separators(pos);
    if (auto value = (this->*read)(pos)) return value;
    if (pos != start) return std::nullopt;
    return std::optional<std::uint32_t>{};
  }

  template <typename C>
  std::optional<Command> bare(std::size_t&) {
    return C{};
  }

  std::optional<Command> step(std::size_t& pos) {
    auto count = optional_argument(pos, &Parser::decimal);
    if (!count) return std::nullopt;
    return Step{count->value_or(1)};
  }

  std::optional<Command> go_to(std::size_t& pos) {
    optional_separators(pos);
    auto address = hexadecimal(pos);
    if (!address) return std::nullopt;
    return Goto{*address};
  }

  std::optional<Command> show_mem(std::size_t& pos) {
    auto address = optional_argument(pos, &Parser::hexadecimal);
    if (!address) return std::nullopt;
    return ShowMem{*address};
  }

  std::optional<Command> disassemble(std::size_t& pos) {
    auto count = optional_argument(pos, &Parser::decimal);
    if (!count) return std::nullopt;
    return Disassemble{count->value_or(4)};
  }

  std::optional<Command> add_label(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto name = label_name(pos);
    if (!name || !separator(pos)) return std::nullopt;
    auto address = hexadecimal(pos);
    if (!address) return std::nullopt;
    return AddLabel{std::move(*name), *address};
  }

  std::optional<Command> remove_label(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto name = label_name(pos);
    if (!name) return std::nullopt;
    return RemoveLabel{std::move(*name)};
  }

  template <typename C>
  std::optional<Command> with_address(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto address = hexadecimal(pos);
    if (!address) return std::nullopt;
    return C{*address};
  }

  std::string describe_found() const;
  std::string error_message() const;

  std::string_view line_;
  std::vector<Char> chars_;
  std::size_t furthest_ = 0;
  std::size_t found_length_ = 1;
  std::vector<std::string> expected_;
};

const std::array<Parser::Form, 18> Parser::kForms = {{
    {{"show_cpu_cache", "scc"}, &Parser::bare<ShowCpuCache>},
    {{"showregs", "r"}, &Parser::bare<ShowRegs>},
    {{"step", "s"}, &Parser::step},
    {{"continue", "c"}, &Parser::bare<Continue>},
    {{"goto", "g"}, &Parser::go_to},
    {{"showmem", "m"}, &Parser::show_mem},
    {{"disassemble", "d"}, &Parser::disassemble},
    {{"label", "l"}, &Parser::bare<Label>},
    {{"addlabel", "al"}, &Parser::add_label},
    {{"removelabel", "rl"}, &Parser::remove_label},
    {{"breakpoint", "b"}, &Parser::bare<Breakpoint>},
    {{"addbreakpoint", "ab"}, &Parser::with_address<AddBreakpoint>},
    {{"removebreakpoint", "rb"}, &Parser::with_address<RemoveBreakpoint>},
    {{"watchpoint", "w"}, &Parser::bare<Watchpoint>},
    {{"addwatchpoint", "aw"}, &Parser::with_address<AddWatchpoint>},
    {{"removewatchpoint", "rw"}, &Parser::with_address<RemoveWatchpoint>},
    {{"exit", "quit", "e", "x", "q"}, &Parser::bare<Exit>},
    {{}, &Parser::bare<Repeat>},  // no word: only the empty line gets through
}};

ParseResult Parser::parse() {
  for (const Form& form : kForms) {
    std::size_t pos = 0;
    bool matched = form.words[0].empty();
    for (std::string_view w : form.words) {
      if (w.empty()) break;
      if (word(pos, w)) {
        matched = true;
        break;
      }
    }
    if (!matched) continue;
    auto command = (this->*form.arguments)(pos);
    if (command && end_of_input(pos)) return std::move(*command);
  }
  return ParseError{error_message()};
}

// The found item, kept on one line: printable characters are quoted, whitespace other than the
// plain space and invisible characters are written as code points, ill-formed bytes as bytes.
std::string Parser::describe_found() const {
  if (furthest_ >= chars_.size()) return "end of input";
  const Char& first = chars_[furthest_];
  if (first.code == kInvalid) {
    std::string out = "byte";
    for (std::size_t b = first.begin; b < first.end; ++b) {
      out += " 0x";
      append_hex(out, static_cast<unsigned char>(line_[b]), 2);
    }
    return out;
  }
  if (found_length_ == 1 && first.code != ' ' &&
      (is_whitespace(first.code) || !u_isprint(first.code))) {
    std::string out = "U+";
    append_hex(out, static_cast<std::uint32_t>(first.code), 4);
    return out;
  }
  const std::size_t last = std::min(furthest_ + found_length_, chars_.size()) - 1;
  std::string out = "\"";
  for (char c : line_.substr(first.begin, chars_[last].end - first.begin)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string Parser::error_message() const {
  std::string out = "Unable to parse command: at column " + std::to_string(furthest_ + 1) +
                    ": found " + describe_found() + ", expected ";
  for (std::size_t k = 0; k < expected_.size(); ++k) {
    if (k > 0) out += k + 1 == expected_.size() ? " or " : ", ";
    out += expected_[k];
  }
  return out;
}

}  // namespace

ParseResult parse_command(std::string_view line) {
  return Parser(line).parse();
}

}  // namespace korvane
