#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::assembler {

// A fault in the text of one statement; the caller adds the line number.
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using LabelTable = std::map<std::string, std::uint32_t, std::less<>>;

bool is_identifier_start(char c);
bool is_identifier_char(char c);

// Reads the operands of one statement left to right. Every reader skips the spaces in
// front of what it reads.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end();
  bool peek(char c);
  bool consume(char c);
  void expect(char c);
  void expect_end();

  // The identifier at the cursor, or an empty view (and no move) when there is none.
  std::string_view identifier();
  std::optional<unsigned> try_register();
  unsigned register_operand();

  // number, label, label+number, hi(expr), lo(expr), sums and differences of these.
  // Labels are looked up in `labels`; without a table every label is unknown.
  std::int64_t expression(const LabelTable* labels);
  // An expression whose value must lie in [min, max]; `what` names it in the error.
  std::int64_t expression_in(const LabelTable* labels, std::int64_t min, std::int64_t max,
                             std::string_view what);
  // A double-quoted text with the escapes \\ \" \n \t \0 and \xHH.
  std::string string_literal();

  std::size_t position() const { return pos_; }
  void set_position(std::size_t pos) { pos_ = pos; }

 private:
  void skip_spaces();
  std::int64_t term(const LabelTable* labels);
  std::int64_t number();
  std::string_view remaining() const { return text_.substr(pos_); }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// `text` without a trailing comment (from ';' or '#' outside a string) and outer spaces.
std::string_view strip_comment(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace korvane::assembler
