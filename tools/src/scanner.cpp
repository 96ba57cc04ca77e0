/*
 * Turns the operand text of one statement into registers, numbers and strings. The readers share
 * one cursor, pos_, which moves forward over text_, and they report a fault by throwing
 * SourceError. expression adds up terms in 64 bits, and term calls expression again for
 * parentheses, hi and lo, so nesting works by recursion. try_register puts the cursor back when it
 * fails, which lets a caller try another reading of the same text. strip_comment and trim use no
 * cursor and just return a narrower view of their argument.
 */
#include "scanner.h"

#include <fmt/format.h>

namespace korvane::assembler {

namespace {

constexpr std::int64_t kMaxLiteral = 0xFFFFFFFF;

// A carriage return counts as a space, so lines ending in CR LF read like the others; a line feed
// does not.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Accepts the signed and the unsigned spelling of a word: -1 and 0xFFFFFFFF both give 0xFFFFFFFF.
std::uint32_t as_word(std::int64_t value) {
  if (value < -0x80000000LL || value > kMaxLiteral) {
    throw SourceError(fmt::format("value {} does not fit in 32 bits", value));
  }
  return static_cast<std::uint32_t>(value);
}

// Covers digits up to base 16 and gives -1 for other characters; number still has to compare the
// result with its base.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '$';
}

bool is_identifier_char(char c) {
  return is_identifier_start(c) || (c >= '0' && c <= '9');
}

void Scanner::skip_spaces() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

bool Scanner::at_end() {
  skip_spaces();
  return pos_ == text_.size();
}

bool Scanner::peek(char c) {
  skip_spaces();
  return pos_ < text_.size() && text_[pos_] == c;
}

bool Scanner::consume(char c) {
  if (!peek(c)) return false;
  ++pos_;
  return true;
}

void Scanner::expect(char c) {
  if (consume(c)) return;
  // at_end has skipped the spaces, so the text quoted by the next message starts at the offending
  // character.
  if (at_end()) throw SourceError(fmt::format("expected '{}' at the end", c));
  throw SourceError(fmt::format("expected '{}' before \"{}\"", c, remaining()));
}

void Scanner::expect_end() {
  if (!at_end()) throw SourceError(fmt::format("unexpected \"{}\"", remaining()));
}

std::string_view Scanner::identifier() {
  skip_spaces();
  if (pos_ == text_.size() || !is_identifier_start(text_[pos_])) return {};
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
  // The view points into the scanned text and is valid no longer than that text is.
  return text_.substr(start, pos_ - start);
}

// On failure the cursor returns to where it was, before any skipped spaces, so the same word can
// still be read as a label.
std::optional<unsigned> Scanner::try_register() {
  const std::size_t start = pos_;
  const std::string_view word = identifier();
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'r') {
    unsigned number = 0;
    bool digits = true;
    for (const char c : word.substr(1)) {
      digits = digits && c >= '0' && c <= '9';
      // A character below '0' wraps around here, but digits is then false and number is not used.
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // "r01" is not a register name: the disassembler never pads register numbers.
    if (digits && number < 32 && !(word.size() == 3 && word[1] == '0')) return number;
  }
  pos_ = start;
  return std::nullopt;
}

unsigned Scanner::register_operand() {
  if (const auto reg = try_register()) return *reg;
  if (at_end()) throw SourceError("expected a register (r0 to r31) at the end");
  throw SourceError(fmt::format("expected a register (r0 to r31) before \"{}\"", remaining()));
}

std::int64_t Scanner::expression(const LabelTable* labels) {
  // Each term is at most 32 bits wide, so no line is long enough to overflow the sum.
  const bool negate = consume('-');
  if (!negate) consume('+');
  // A leading sign belongs to the first term alone: -2+5 gives 3. A second sign, as in --2, is
  // refused by term.
  std::int64_t value = negate ? -term(labels) : term(labels);
  for (;;) {
    if (consume('+')) {
      value += term(labels);
    } else if (consume('-')) {
      value -= term(labels);
    } else {
      return value;
    }
  }
}

std::int64_t Scanner::expression_in(const LabelTable* labels, std::int64_t min, std::int64_t max,
                                    std::string_view what) {
  const std::int64_t value = expression(labels);
  // Both limits are included. The comparison is made on the 64-bit value, so 65535 is not mistaken
  // for -1.
  if (value < min || value > max) {
    throw SourceError(fmt::format("{} {} is out of range ({} to {})", what, value, min, max));
  }
  return value;
}

std::int64_t Scanner::term(const LabelTable* labels) {
  skip_spaces();
  if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return number();
  if (consume('(')) {
    // The nested call stops at the first character that continues no sum, which must be the
    // closing parenthesis.
    const std::int64_t value = expression(labels);
    expect(')');
    return value;
  }
  const std::string_view name = identifier();
  if (name.empty()) {
    if (at_end()) throw SourceError("expected a number or a label at the end");
    throw SourceError(fmt::format("expected a number or a label before \"{}\"", remaining()));
  }
  // Without a parenthesis after them, hi and lo are looked up as ordinary labels.
  if ((name == "hi" || name == "lo") && consume('(')) {
    const std::uint32_t word = as_word(expression(labels));
    expect(')');
    // hi is rounded up when the low half is negative as a signed number, so that adding
    // the sign-extended lo back (movhi, then movea/addi/ld) gives the whole value.
    if (name == "hi") return ((word + 0x8000) >> 16) & 0xFFFF;
    // For 0xFFFFFFFF, lo is -1 and hi wraps round to 0, and (0 << 16) - 1 is the whole word again.
    return static_cast<std::int16_t>(word & 0xFFFF);
  }
  if (labels != nullptr) {
    if (const auto it = labels->find(name); it != labels->end()) return it->second;
  }
  throw SourceError(fmt::format("unknown label \"{}\"", name));
}

// The caller has already seen a decimal digit at the cursor, so the first read is within the text.
std::int64_t Scanner::number() {
  int base = 10;
  if (text_[pos_] == '0' && pos_ + 1 < text_.size() &&
      (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X' || text_[pos_ + 1] == 'b' ||
       text_[pos_ + 1] == 'B')) {
    base = (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X') ? 16 : 2;
    pos_ += 2;
  }
  const std::size_t start = pos_;
  std::int64_t value = 0;
  // Runs over identifier characters, not just digits, so that 12ab fails at 'a' instead of being
  // read as 12 with text left over.
  while (pos_ < text_.size() && is_identifier_char(text_[pos_])) {
    const int digit = digit_value(text_[pos_]);
    if (digit < 0 || digit >= base) {
      throw SourceError(fmt::format("bad digit '{}' in a number", text_[pos_]));
    }
    value = value * base + digit;
    // Checking after each digit keeps value far below the 64-bit limit, however many digits
    // follow.
    if (value > kMaxLiteral) throw SourceError("number does not fit in 32 bits");
    ++pos_;
  }
  // Reached with nothing read when 0x or 0b stands alone.
  if (pos_ == start) throw SourceError("number without digits");
  return value;
}

std::string Scanner::string_literal() {
  expect('"');
  std::string text;
  for (;;) {
    // From here on the text is read without skip_spaces, so spaces inside the quotes are kept.
    if (pos_ == text_.size()) throw SourceError("unterminated string");
    const char c = text_[pos_++];
    if (c == '"') return text;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (pos_ == text_.size()) throw SourceError("unterminated string");
    const char escape = text_[pos_++];
    switch (escape) {
      case '\\':
      case '"':
        text += escape;
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case '0':
        // Takes a single digit, so \012 is a zero byte followed by the characters 1 and 2.
        text += '\0';
        break;
      case 'x': {
        // A missing character counts as -1, so one check covers both a short text and a wrong
        // digit. \x41 gives 4 * 16 + 1 = 65.
        const int high = pos_ < text_.size() ? digit_value(text_[pos_]) : -1;
        const int low = pos_ + 1 < text_.size() ? digit_value(text_[pos_ + 1]) : -1;
        if (high < 0 || low < 0) throw SourceError("\\x needs two hexadecimal digits");
        text += static_cast<char>(high * 16 + low);
        pos_ += 2;
        break;
      }
      default:
        throw SourceError(fmt::format("unknown escape \\{}", escape));
    }
  }
}

std::string_view strip_comment(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string and expose a later
        // ';' or '#'.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ';' || c == '#') {
      return trim(text.substr(0, i));
    }
  }
  // An unterminated string also ends up here with its text kept, which leaves string_literal to
  // report it.
  return trim(text);
}

// Text made up of spaces alone becomes an empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace korvane::assembler
