/*
 * Parses one debugger line into a command value, or into an error that names the column, the text
 * found there and what would have fitted. The line is first decoded into characters; then each
 * entry of a table of command forms is tried from the start of the line, matching a command word
 * and handing the position to an argument method that moves it forward. A form wins only if it
 * consumes the whole line. Failures of the forms tried gather in one shared record, from which the
 * error text is built. Breakpoint conditions are compiled on the way into a postfix program, and a
 * separate table supplies the help text.
 */
#include "command.h"

#include <fmt/format.h>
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

// Parser positions index these entries and not bytes, so an error column counts characters: a
// two-byte letter takes one column. The byte offsets lead back to the original text.
struct Char {
  UChar32 code;
  std::size_t begin;  // byte offsets into the line
  std::size_t end;
};

bool is_whitespace(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool is_name_char(UChar32 c) {
  // The sign test keeps kInvalid away from the ICU lookups. The number mask covers decimal digits,
  // letter-like numbers and other numbers alike.
  return c >= 0 &&
         (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
}

// Labels may also hold the underscores and dots that compilers put in their symbols.
bool is_label_char(UChar32 c) {
  return c == '_' || c == '.' || is_name_char(c);
}

// A label typed where an address goes starts with a letter, an underscore or a dot, so that
// it never looks like the hexadecimal number that a word of digits is.
bool is_label_start(UChar32 c) {
  return c == '_' || c == '.' || (c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC));
}

bool is_decimal_digit(UChar32 c) {
  return c >= '0' && c <= '9';
}

// The -1 for anything else, kInvalid included, is what ends the digit loop in Parser::number.
int hex_digit_value(UChar32 c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

void append_hex(std::string& out, std::uint32_t value, int min_digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // The loop body runs before the test so that 0 still yields one digit. With min_digits 4, the
  // value 9 becomes "0009".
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
  // Keeps a view of the line, so the caller's text must outlive the parser.
  explicit Parser(std::string_view line) : line_(line) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    const std::size_t length = line.size();
    std::size_t i = 0;
    while (i < length) {
      const std::size_t begin = i;
      UChar32 c = 0;
      // U8_NEXT moves i past the sequence it read, also when it is ill-formed, so the loop
      // advances and bad bytes become a single entry with their range kept for the error text.
      U8_NEXT(bytes, i, length, c);
      chars_.push_back({c < 0 ? kInvalid : c, begin, i});
    }
  }

  ParseResult parse();

 private:
  using Arguments = std::optional<Command> (Parser::*)(std::size_t&);
  // One table row: the spellings of a command and the method that reads what follows the word.
  // That method returns an empty optional on failure and otherwise leaves the position behind its
  // last argument.
  struct Form {
    std::array<std::string_view, 5> words;  // tried in order; unused entries are empty
    Arguments arguments;
  };
  static const std::array<Form, 27> kForms;

  // An address argument: a hexadecimal number, or (when `labels` allows it) a label with an
  // optional "+OFFSET". A word that reads as a hexadecimal number is that number.
  struct Address {
    // The address itself when `label` is empty, otherwise the offset from it: "main+10" gives
    // label "main" and value 0x10.
    std::uint32_t value = 0;
    std::string label;
  };

  // Reading past the end yields kInvalid, which no character class or command word accepts, so
  // look-ahead such as at(pos + 1) needs no bounds check.
  UChar32 at(std::size_t pos) const { return pos < chars_.size() ? chars_[pos].code : kInvalid; }

  // found_length is how many characters the failure is about: one for a mismatch, the whole
  // number for a value too large. Items are merged only when they are about the same found text,
  // so a too-large number is not reported as also "expecting" the whitespace before it.
  void expect(std::size_t pos, std::string item, std::size_t found_length = 1) {
    // For "step 4294967296" the item "whitespaces" is recorded first at column 6 with length 1;
    // the oversized count then fails there with length 10 and replaces it. The test for an empty
    // list lets the very first failure in, whose position and length may equal the initial values.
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
        // The failure is recorded where the word starts, not at the letter that differs, so
        // alternatives tried at one place end up in the same list.
        expect(pos, '"' + std::string(w) + '"');
        return false;
      }
    }
    pos += w.size();
    return true;
  }

  // Since word() also accepts a mere prefix of what was typed, this check is what rejects "stepx"
  // or an argument after a command that takes none.
  bool end_of_input(std::size_t pos) {
    if (pos == chars_.size()) return true;
    expect(pos, "end of input");
    return false;
  }

  // Takes exactly one whitespace character. Where a file name follows, any further blanks become
  // part of the name.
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
    // Recorded even when blanks were found, because another one would also have been accepted
    // here.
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
      // The largest value that reaches the multiplication is 0xFFFFFFFF, so 64 bits are enough.
      // The loop goes on after an overflow so that the error can quote the whole number;
      // `overflow` stays set although the value restarts at 0.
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
      // Blames the first digit and covers the full run, which outranks one-character failures at
      // the same place.
      expect(start, too_large, pos - start);
      return std::nullopt;
    }
    // Also recorded on success: if the next token fails right here, one more digit is among the
    // things that would have fitted.
    expect(pos, description);
    return static_cast<std::uint32_t>(value);
  }

  std::optional<std::uint32_t> decimal(std::size_t& pos) {
    return number(
        pos, 10, [](UChar32 c) { return is_decimal_digit(c) ? static_cast<int>(c - '0') : -1; },
        "digit", "count of at most 4294967295");
  }

  std::optional<std::uint32_t> hexadecimal(std::size_t& pos) {
    // The prefix is optional and changes nothing about the base: "10", "0x10" and "$10" are all
    // 16. A prefix without digits fails with pos already behind it, which lets optional_argument
    // tell a broken number from an absent one.
    if (at(pos) == '0' && at(pos + 1) == 'x') {
      pos += 2;
    } else if (at(pos) == '$') {
      pos += 1;
    }
    return number(pos, 16, hex_digit_value, "hexadecimal digit", "address of at most 0xffffffff");
  }

  std::string text(std::size_t from, std::size_t to) const {
    // Besides giving an empty string for an empty range, this keeps chars_[to - 1] from being
    // reached with `to` at 0.
    if (from >= to) return std::string();
    const std::size_t begin = chars_[from].begin;
    return std::string(line_.substr(begin, chars_[to - 1].end - begin));
  }

  std::optional<Address> address(std::size_t& pos, bool labels) {
    // The number is tried on a copy of the position, so that the same word can be read again as a
    // label.
    std::size_t number_end = pos;
    const auto number = hexadecimal(number_end);
    // "beef" is the number 0xbeef, but in "beefy" the digits run into a label character and the
    // whole word becomes a label. A word such as "deadbeef00", too large for 32 bits, becomes a
    // label too, as it starts with a letter.
    if (number && !is_label_char(at(number_end))) {
      pos = number_end;
      return Address{*number, {}};
    }
    if (!labels || !is_label_start(at(pos))) {
      // Reports how far the number got, so that callers see whether something was consumed.
      pos = number_end;
      return std::nullopt;
    }
    std::size_t end = pos;
    while (is_label_char(at(end))) ++end;
    Address result{0, text(pos, end)};
    pos = end;
    // The plus sign must follow the label directly, and the offset is hexadecimal like an address.
    if (at(pos) == '+') {
      ++pos;
      const auto offset = hexadecimal(pos);
      if (!offset) return std::nullopt;
      result.value = *offset;
    }
    return result;
  }

  // The rest of the line after one separator: a file name (which may hold spaces).
  std::optional<std::string> path(std::size_t& pos) {
    // Takes everything up to the end of the line, so nothing can be parsed after it. Commands with
    // an argument behind the file name cut it off the result with split_last_word.
    if (!separator(pos)) return std::nullopt;
    if (pos == chars_.size()) {
      expect(pos, "file name");
      return std::nullopt;
    }
    std::string result = text(pos, chars_.size());
    pos = chars_.size();
    return result;
  }

  // Splits a last whitespace-separated word off a path when `keep` says it is an argument.
  template <typename Keep>
  static std::optional<std::string> split_last_word(std::string& path, Keep keep) {
    const std::size_t space = path.find_last_of(" \t");
    if (space == std::string::npos || space == 0) return std::nullopt;
    std::string word = path.substr(space + 1);
    if (!keep(word)) return std::nullopt;
    // Erases the blanks before the word as well: "log.txt  20" has its last blank at index 8, the
    // last other character before it is at 6, and "log.txt" remains.
    path.erase(path.find_last_not_of(" \t", space) + 1);
    return word;
  }

  std::optional<std::string> label_name(std::size_t& pos) {
    const std::size_t start = pos;
    while (is_label_char(at(pos))) ++pos;
    // Comes before the emptiness test, so it serves both a missing name and a name that is
    // followed by something unexpected.
    expect(pos, "letter or digit");
    if (pos == start) return std::nullopt;
    const std::size_t begin = chars_[start].begin;
    return std::string(line_.substr(begin, chars_[pos - 1].end - begin));
  }

  // Optional separators and a number. When nothing at all is consumed the argument is absent
  // (an empty optional inside the result); when something was consumed it must be a valid number.
  template <typename Read>
  std::optional<std::optional<std::uint32_t>> optional_argument(std::size_t& pos, Read read) {
    // The result has two levels: an empty outer optional is a syntax error, an empty inner one
    // means that the argument was left out. "step" is therefore valid, while "step " with a
    // trailing blank fails, because the blank was consumed and no number came.
    const std::size_t start = pos;
    optional_separators(pos);
    if (auto value = (this->*read)(pos)) return value;
    if (pos != start) return std::nullopt;
    // Must not be std::nullopt, which would make the outer optional empty and turn a missing
    // argument into an error.
    return std::optional<std::uint32_t>{};
  }

  template <typename C>
  std::optional<Command> bare(std::size_t&) {
    // Leaves the position alone; the end-of-input check in parse() then rejects extra text.
    return C{};
  }

  std::optional<Command> step(std::size_t& pos) {
    auto count = optional_argument(pos, &Parser::decimal);
    if (!count) return std::nullopt;
    // The blank before the count is optional, so "s5" steps five instructions.
    return Step{count->value_or(1)};
  }

  std::optional<Command> go_to(std::size_t& pos) {
    const std::size_t start = pos;
    optional_separators(pos);
    // Labels are allowed only after whitespace. "g10" jumps to 0x10, but "gmain" is not read as a
    // jump to main.
    auto target = address(pos, pos != start);
    if (!target) return std::nullopt;
    return Goto{target->value, std::move(target->label)};
  }

  std::optional<Command> show_mem(std::size_t& pos) {
    const std::size_t start = pos;
    optional_separators(pos);
    // A word that starts like a label goes through address(), which still takes "beef" as a
    // number. Other input, including "mbeef" without a blank, is left to the hexadecimal branch
    // below.
    if (pos != start && is_label_start(at(pos))) {
      if (auto target = address(pos, true)) {
        return ShowMem{target->value, std::move(target->label)};
      }
      return std::nullopt;
    }
    // optional_argument judges absence by its own starting point. Without this rewind the blank in
    // "m " would go unnoticed and the line would pass as having no address.
    pos = start;
    auto number = optional_argument(pos, &Parser::hexadecimal);
    if (!number) return std::nullopt;
    return ShowMem{*number};
  }

  std::optional<Command> disassemble(std::size_t& pos) {
    auto count = optional_argument(pos, &Parser::decimal);
    if (!count) return std::nullopt;
    // Shares the argument rules of step, with 4 as the count when none is given.
    return Disassemble{count->value_or(4)};
  }

  std::optional<Command> add_label(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto name = label_name(pos);
    if (!name || !separator(pos)) return std::nullopt;
    // The address may itself be a label with an offset, as in "al copy main+10".
    auto target = address(pos, true);
    if (!target) return std::nullopt;
    return AddLabel{std::move(*name), target->value, std::move(target->label)};
  }

  std::optional<Command> remove_label(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto name = label_name(pos);
    if (!name) return std::nullopt;
    return RemoveLabel{std::move(*name)};
  }

  std::optional<Command> add_breakpoint(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto target = address(pos, true);
    if (!target) return std::nullopt;
    AddBreakpoint result{target->value, std::move(target->label)};
    // Without a condition the breakpoint ends with the address. Otherwise one blank, "if" and
    // another blank must follow.
    if (pos == chars_.size()) return result;
    if (!separator(pos) || !word(pos, "if") || !separator(pos)) return std::nullopt;
    const std::size_t start = pos;
    BreakCondition condition;
    if (!or_expression(pos, condition.program)) return std::nullopt;
    // The condition is kept in two shapes: the program built by or_expression and the text as
    // typed, cut from the first character after the blank behind "if" up to where the expression
    // stopped.
    condition.text = text(start, pos);
    result.condition = std::move(condition);
    return result;
  }

  std::optional<Command> remove_breakpoint(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto target = address(pos, true);
    if (!target) return std::nullopt;
    return RemoveBreakpoint{target->value, std::move(target->label)};
  }

  // "ADDR" or "ADDR-END".
  std::optional<std::pair<Address, std::optional<RangeEnd>>> watched_range(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    auto first = address(pos, true);
    if (!first) return std::nullopt;
    std::optional<RangeEnd> end;
    // The first address stops before the hyphen because a hyphen is neither a hexadecimal digit
    // nor a label character. No blanks are allowed around it.
    if (at(pos) == '-') {
      ++pos;
      auto last = address(pos, true);
      if (!last) return std::nullopt;
      end = RangeEnd{last->value, std::move(last->label)};
    } else {
      expect(pos, "\"-\"");
    }
    return std::pair{std::move(*first), std::move(end)};
  }

  std::optional<Command> add_watchpoint(std::size_t& pos) {
    auto range = watched_range(pos);
    if (!range) return std::nullopt;
    AddWatchpoint result{range->first.value, std::move(range->first.label),
                         std::move(range->second)};
    // With nothing after the range the kind stays at the value that AddWatchpoint starts with.
    if (pos == chars_.size()) return result;
    if (!separator(pos)) return std::nullopt;
    static constexpr std::pair<std::string_view, WatchedAccess> kKinds[] = {
        {"read", WatchedAccess::Read},
        {"write", WatchedAccess::Write},
        {"access", WatchedAccess::Access}};
    // Each failed word adds itself at the same position, so a wrong kind is answered with all
    // three as expected.
    for (const auto& [name, kind] : kKinds) {
      if (word(pos, name)) {
        result.kind = kind;
        return result;
      }
    }
    return std::nullopt;
  }

  std::optional<Command> remove_watchpoint(std::size_t& pos) {
    auto range = watched_range(pos);
    if (!range) return std::nullopt;
    return RemoveWatchpoint{range->first.value, std::move(range->first.label),
                            std::move(range->second)};
  }

  // Optional whitespace, then `w`, consumed; consumes nothing when `w` does not follow.
  bool token(std::size_t& pos, std::string_view w) {
    // Blanks are skipped on a copy, so a token that does not follow leaves them unread and they
    // count as trailing text.
    std::size_t at_token = pos;
    while (is_whitespace(at(at_token))) ++at_token;
    if (!word(at_token, w)) return false;
    pos = at_token;
    return true;
  }

  // Operands of `next` joined by `joiner`: a || b || c, or a && b && c.
  bool joined(std::size_t& pos, std::vector<ConditionNode>& program, std::string_view joiner,
              ConditionNode::Op op,
              bool (Parser::*next)(std::size_t&, std::vector<ConditionNode>&)) {
    if (!(this->*next)(pos, program)) return false;
    while (token(pos, joiner)) {
      if (!(this->*next)(pos, program)) return false;
      // The operator is appended after both operands, which gives postfix order and groups from
      // the left: a || b || c becomes a b || c ||. The recursion through `next` has already
      // appended the operands.
      program.push_back(operator_node(op));
    }
    return true;
  }

  // && binds tighter than ||.
  bool or_expression(std::size_t& pos, std::vector<ConditionNode>& program) {
    // Each level asks the next tighter one for its operands: || takes && chains, && takes
    // comparisons, and a comparison can come back here through a parenthesis.
    return joined(pos, program, "||", ConditionNode::Op::Or, &Parser::and_expression);
  }

  bool and_expression(std::size_t& pos, std::vector<ConditionNode>& program) {
    return joined(pos, program, "&&", ConditionNode::Op::And, &Parser::comparison);
  }

  static ConditionNode operator_node(ConditionNode::Op op) {
    ConditionNode node;
    node.kind = ConditionNode::Kind::Operator;
    node.op = op;
    return node;
  }

  // "(EXPR)", "OPERAND OP OPERAND", or a lone operand, which holds when it is not 0.
  bool comparison(std::size_t& pos, std::vector<ConditionNode>& program) {
    while (is_whitespace(at(pos))) ++pos;
    if (at(pos) == '(') {
      ++pos;
      // A parenthesised expression is a complete comparison. After it only &&, || or the end of an
      // enclosing expression can follow, so "(r1) == 5" stops at the equals signs.
      if (!or_expression(pos, program)) return false;
      return token(pos, ")");
    }
    if (!operand(pos, program)) return false;
    using Op = ConditionNode::Op;
    // Two-character operators first, so that "<=" is not read as "<".
    static constexpr std::pair<std::string_view, Op> kOperators[] = {
        {"==", Op::Equal},        {"!=", Op::NotEqual}, {"<=", Op::LessEqual},
        {">=", Op::GreaterEqual}, {"<", Op::Less},      {">", Op::Greater}};
    for (const auto& [text, op] : kOperators) {
      if (token(pos, text)) {
        while (is_whitespace(at(pos))) ++pos;
        if (!operand(pos, program)) return false;
        program.push_back(operator_node(op));
        return true;
      }
    }
    // A lone operand is compiled as "operand != 0", so that it leaves a comparison result like the
    // other branch. For "r1 == 5 && r2" the program is: r1, 5, ==, r2, 0, !=, &&.
    ConditionNode zero;
    program.push_back(zero);
    program.push_back(operator_node(Op::NotEqual));
    return true;
  }

  bool operand(std::size_t& pos, std::vector<ConditionNode>& program) {
    ConditionNode node;
    if (at(pos) == '[') {
      std::size_t inner = pos + 1;
      while (is_whitespace(at(inner))) ++inner;
      // Inside brackets the rules of address() hold: digits are hexadecimal without a prefix, and
      // names are labels, also one spelled like a register. "[10]" is address 16, while a bare 10
      // outside is ten.
      auto target = address(inner, true);
      if (!target) return false;
      if (!token(inner, "]")) return false;
      static constexpr std::pair<std::string_view, std::uint8_t> kSizes[] = {
          {".b", 1}, {".h", 2}, {".w", 4}};
      // The size suffix is required and must follow the bracket without a blank. "[counter+4].h"
      // gives a memory node with label "counter", value 4 and size 2.
      for (const auto& [suffix, size] : kSizes) {
        if (word(inner, suffix)) {
          node.kind = ConditionNode::Kind::Memory;
          node.value = target->value;
          node.label = std::move(target->label);
          node.size = size;
          program.push_back(std::move(node));
          pos = inner;
          return true;
        }
      }
      pos = inner;
      return false;
    }
    // Only these characters start a number, so "beef" in a condition is a label and needs "0x" or
    // "$" to be a number.
    if (is_decimal_digit(at(pos)) || at(pos) == '$' || at(pos) == '-') {
      return number_operand(pos, program);
    }
    if (is_label_start(at(pos))) {
      std::size_t end = pos;
      while (is_label_char(at(end))) ++end;
      const std::string name = text(pos, end);
      // Register names are looked up first, so a label with the same spelling cannot be reached
      // from here.
      if (const auto special = special_register(name)) {
        // Splits the combined numbering: "r7" gives register 7, and "eipc", returned as 34, gives
        // special register 2.
        node.kind = *special >= 32 ? ConditionNode::Kind::Special : ConditionNode::Kind::Register;
        node.value = *special >= 32 ? *special - 32 : *special;
      } else {
        node.kind = ConditionNode::Kind::Label;
        node.label = name;
        if (at(end) == '+') {
          ++end;
          const auto offset = hexadecimal(end);
          if (!offset) {
            // Moves past the plus sign to where the offset broke off. The failure then ends the
            // whole condition.
            pos = end;
            return false;
          }
          node.value = *offset;
        }
      }
      pos = end;
      program.push_back(std::move(node));
      return true;
    }
    expect(pos, "register, number, label or [address]");
    return false;
  }

  // r0-r31 as 0-31; pc, psw and the system registers as 32 and up (condition.h's order).
  static std::optional<std::uint32_t> special_register(std::string_view name) {
    static constexpr std::string_view kSpecials[] = {"pc",   "psw",   "eipc", "eipsw",
                                                     "fepc", "fepsw", "ecr"};
    for (std::uint32_t i = 0; i < std::size(kSpecials); ++i) {
      // The array position is the number that ends up in the node, so reordering the names would
      // change which register a condition reads.
      if (name == kSpecials[i]) return 32 + i;
    }
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'r') {
      std::uint32_t index = 0;
      for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<std::uint32_t>(c - '0');
      }
      // Rejects numbers from 32 up and spellings with a leading zero. "r32" and "r05" then count
      // as labels.
      if (index < 32 && !(name.size() == 3 && name[1] == '0')) return index;
    }
    return std::nullopt;
  }

  // A decimal number, optionally negative (taken modulo 2^32), or a hexadecimal one written
  // with "0x" or "$".
  bool number_operand(std::size_t& pos, std::vector<ConditionNode>& program) {
    ConditionNode node;
    // The sign works for both bases: -1 becomes 0xFFFFFFFF and -$10 becomes 0xFFFFFFF0.
    const bool negative = at(pos) == '-';
    if (negative) ++pos;
    std::optional<std::uint32_t> value;
    if (at(pos) == '$' || (at(pos) == '0' && at(pos + 1) == 'x')) {
      value = hexadecimal(pos);
    } else {
      value = decimal(pos);
    }
    if (!value) return false;
    // Stops a number that runs into a name at the first foreign character: "12ab" fails at the
    // "a", as decimal digits were being read.
    if (is_label_char(at(pos))) {
      expect(pos, "digit");
      return false;
    }
    node.value = negative ? 0u - *value : *value;
    program.push_back(node);
    return true;
  }

  template <typename C>
  std::optional<Command> with_path(std::size_t& pos) {
    auto file = path(pos);
    if (!file) return std::nullopt;
    return C{std::move(*file)};
  }

  std::optional<Command> trace(std::size_t& pos) {
    // The word alone is a complete command and yields a Trace without a file. Anything after it
    // must be a file name.
    if (pos == chars_.size()) return Trace{};
    auto file = path(pos);
    if (!file) return std::nullopt;
    Trace result{std::move(*file), std::nullopt};
    if (auto count = split_last_word(result.path, [](const std::string& word) {
          // Ten digits are enough for 4,294,967,295 and keep std::stoull within its range, so it
          // cannot throw. A last word that fails the test stays in the file name, and so does a
          // number standing alone: "trace 100" names the file "100".
          return !word.empty() && word.size() <= 10 &&
                 word.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoull(word) <= 0xFFFFFFFFu;
        })) {
      result.count = static_cast<std::uint32_t>(std::stoul(*count));
    }
    return result;
  }

  std::optional<Command> chars(std::size_t& pos) {
    auto file = path(pos);
    if (!file) return std::nullopt;
    Chars result{std::move(*file), std::nullopt};
    // The predicate only decides whether the last word is a palette; if it is not, the word stays
    // part of the file name. The index is looked up again below.
    if (auto palette = split_last_word(result.path, [](const std::string& word) {
          return palette_number(word).has_value();
        })) {
      result.palette = palette_number(*palette);
    }
    return result;
  }

  static std::optional<std::uint32_t> palette_number(std::string_view word) {
    static constexpr std::string_view kPalettes[] = {"gplt0", "gplt1", "gplt2", "gplt3",
                                                     "jplt0", "jplt1", "jplt2", "jplt3"};
    // The position is the palette's number: "gplt0" is 0 and "jplt1" is 5.
    for (std::uint32_t i = 0; i < std::size(kPalettes); ++i) {
      if (word == kPalettes[i]) return i;
    }
    return std::nullopt;
  }

  // "WORD N FILE" with N below `limit`.
  template <typename C, std::uint32_t kLimit>
  std::optional<Command> numbered_picture(std::size_t& pos) {
    if (!separator(pos)) return std::nullopt;
    const std::size_t start = pos;
    std::uint64_t number = 0;
    // Stops as soon as the limit is reached, which bounds the value however many digits follow.
    // Leading zeros are accepted, so "007" is 7.
    while (is_decimal_digit(at(pos)) && number < kLimit) {
      number = number * 10 + static_cast<std::uint64_t>(at(pos) - '0');
      ++pos;
    }
    if (pos == start) {
      expect(pos, "digit");
      return std::nullopt;
    }
    if (number >= kLimit || is_decimal_digit(at(pos))) {
      while (is_decimal_digit(at(pos))) ++pos;
      // The remaining digits are consumed first, so that the message quotes the whole number.
      expect(start, "number below " + std::to_string(kLimit), pos - start);
      return std::nullopt;
    }
    auto file = path(pos);
    if (!file) return std::nullopt;
    return C{static_cast<std::uint32_t>(number), std::move(*file)};
  }

  std::string describe_found() const;
  std::string error_message() const;

  std::string_view line_;
  std::vector<Char> chars_;
  // Index into chars_ of the furthest failure. It and the two fields below are kept from form to
  // form and not reset, so a Parser serves a single line.
  std::size_t furthest_ = 0;
  std::size_t found_length_ = 1;
  // In the order recorded, without duplicates; error_message lists them in that order.
  std::vector<std::string> expected_;
};

// Within a form the longer spelling must come before its own prefix: the first match is final for
// that form, so with "s" ahead of "step" the line "step" would fail. The size has to follow the
// number of rows here and in the declaration. If it is too large, the spare rows have an empty
// word, which matches, and a null method pointer.
const std::array<Parser::Form, 27> Parser::kForms = {{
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
    {{"addbreakpoint", "ab"}, &Parser::add_breakpoint},
    {{"removebreakpoint", "rb"}, &Parser::remove_breakpoint},
    {{"watchpoint", "w"}, &Parser::bare<Watchpoint>},
    {{"addwatchpoint", "aw"}, &Parser::add_watchpoint},
    {{"removewatchpoint", "rw"}, &Parser::remove_watchpoint},
    {{"exit", "quit", "e", "x", "q"}, &Parser::bare<Exit>},
    {{"help", "h"}, &Parser::bare<Help>},
    {{"symbols"}, &Parser::with_path<LoadSymbols>},
    {{"trace"}, &Parser::trace},
    {{"chars"}, &Parser::chars},
    {{"bgmap"}, &Parser::numbered_picture<BgMap, 16>},
    {{"world"}, &Parser::numbered_picture<World, 32>},
    {{"objects"}, &Parser::with_path<Objects>},
    {{"frame"}, &Parser::with_path<Frame>},
    {{"worlds"}, &Parser::bare<Worlds>},
    {{}, &Parser::bare<Repeat>},  // no word: only the empty line gets through
}};

ParseResult Parser::parse() {
  for (const Form& form : kForms) {
    // Every form starts over at the first character. Blanks before the command word are not
    // skipped.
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
    // A failure here is not final: "symbols a.elf" first matches the "s" of step, does not end
    // there, and is accepted by a later row.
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
      // The cast prevents sign extension: where char is signed, a byte such as 0xc3 would
      // otherwise print as 0xffffffc3.
      append_hex(out, static_cast<unsigned char>(line_[b]), 2);
    }
    return out;
  }
  // Applies to single characters only; a longer found text is a run of digits and goes to the
  // quoted form. A tab is shown as U+0009.
  if (found_length_ == 1 && first.code != ' ' &&
      (is_whitespace(first.code) || !u_isprint(first.code))) {
    std::string out = "U+";
    append_hex(out, static_cast<std::uint32_t>(first.code), 4);
    return out;
  }
  const std::size_t last = std::min(furthest_ + found_length_, chars_.size()) - 1;
  std::string out = "\"";
  for (char c : line_.substr(first.begin, chars_[last].end - first.begin)) {
    // Escaping keeps a quote or backslash in the input apart from the quotes added around it.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Builds the one-line message. For "bgmap 16 f" it reads: Unable to parse command: at column 7:
// found "16", expected number below 16.
std::string Parser::error_message() const {
  std::string out = "Unable to parse command: at column " + std::to_string(furthest_ + 1) +
                    ": found " + describe_found() + ", expected ";
  for (std::size_t k = 0; k < expected_.size(); ++k) {
    // Joins the last item with "or" and the others with commas: a, b or c.
    if (k > 0) out += k + 1 == expected_.size() ? " or " : ", ";
    out += expected_[k];
  }
  return out;
}

}  // namespace

ParseResult parse_command(std::string_view line) {
  // A new parser for each call starts with an empty failure record, and its view of the line ends
  // with the call.
  return Parser(line).parse();
}

namespace {

// One line per command: its forms and what it does.
constexpr const char* kHelp[][2] = {
    {"show_cpu_cache, scc", "show the instruction-cache model: enable flag, hits, misses, entries"},
    {"showregs, r", "show pc, r0-r31, psw, eipc, eipsw and ecr"},
    {"step [N], s [N]", "execute N instructions (default 1), showing each next instruction"},
    {"continue, c", "leave the debugger and run on"},
    {"goto ADDR, g ADDR", "move the cursor to ADDR"},
    {"showmem [ADDR], m [ADDR]", "dump 256 bytes from ADDR (default: the cursor)"},
    {"disassemble [N], d [N]", "disassemble N instructions from the cursor (default 4)"},
    {"label, l", "list the labels"},
    {"addlabel NAME ADDR, al NAME ADDR", "name an address"},
    {"removelabel NAME, rl NAME", "remove a label"},
    {"breakpoint, b", "list the breakpoints"},
    {"addbreakpoint ADDR [if EXPR], ab ...", "stop when the pc reaches ADDR (and EXPR holds)"},
    {"removebreakpoint ADDR, rb ADDR", "remove a breakpoint"},
    {"watchpoint, w", "list the watchpoints"},
    {"addwatchpoint ADDR[-END] [read|write|access], aw ...",
     "stop after an instruction that accesses ADDR (to END)"},
    {"removewatchpoint ADDR[-END], rw ...", "remove a watchpoint"},
    {"exit, quit, e, x, q", "end the program (the SRAM is saved)"},
    {"help, h", "show this list"},
    {"symbols FILE", "load the function and object symbols of an ELF file as labels"},
    {"trace FILE [N]", "write each executed instruction to FILE (the next N); trace: stop"},
    {"chars FILE [gplt0-3|jplt0-3]", "write the 2,048 characters as a PNG"},
    {"bgmap N FILE", "write background map N (0-15) as a 512 x 512 PNG"},
    {"world N FILE", "write world N (0-31) as drawn, both eyes, its bounds in red, as a PNG"},
    {"objects FILE", "write the 1,024 objects with their numbers as a PNG"},
    {"frame FILE", "write the four frame buffers (pair 0 above pair 1) as a PNG"},
    {"worlds", "show the world table, one line per world"},
};

}  // namespace

std::string help_text() {
  std::string text;
  // This table is separate from Parser::kForms, so a new command needs a row in both. The longest
  // entry has 52 characters; one above 54 would push its description out of the column.
  for (const auto& [forms, meaning] : kHelp) {
    text += fmt::format("{:<54} {}\n", forms, meaning);
  }
  text +=
      "ADDR is hexadecimal or a label (NAME or NAME+OFFSET); N is decimal. EXPR compares\n"
      "r0-r31, pc, psw, eipc, eipsw, fepc, fepsw, ecr, [ADDR].b/.h/.w and numbers (decimal,\n"
      "or 0x/$ hexadecimal) with == != < <= > >=, joined by && and ||. An empty line repeats\n"
      "the last command.\n";
  return text;
}

}  // namespace korvane
