/*
 * Pins down the debugger's command grammar by feeding lines to parse_command and comparing the
 * ParseResult, which holds either a Command variant or a ParseError with a message. Tables pair
 * input lines with expected commands or exact diagnostics, and loops walk them with the line as
 * trace text. The PrintTo overloads ahead of the tests let gtest show readable values when a
 * comparison fails. The help test takes its list of words from a parser error message, which holds
 * the grammar, the error text and the help in step.
 */
#include "command.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace korvane {

// Readable failure output for the command structs (gtest prints the variant's type itself).
template <typename T>
requires([]<typename... Ts>(std::variant<Ts...>*) {
  // The lambda deduces Ts from the type of the null Command pointer, which is never dereferenced.
  // The fold is true when T is one of the variant's alternatives, so this overload does not
  // compete for other types.
  return (std::is_same_v<T, Ts> || ...);
}(static_cast<Command*>(nullptr))) void PrintTo(const T& command, std::ostream* os) {
  *os << '{';
  // A member that T lacks makes the requires expression false instead of failing to compile, so
  // one body serves all command structs. A command with none of these members prints as {}.
  if constexpr (requires { command.name; }) *os << "name=\"" << command.name << "\" ";
  // This tests whether count can be streamed, not just whether it exists, so a count of a type
  // without an output operator is left out.
  if constexpr (requires { *os << command.count; }) *os << "count=" << command.count;
  if constexpr (requires { command.label; }) *os << "label=\"" << command.label << "\" ";
  if constexpr (requires { command.path; }) *os << "path=\"" << command.path << "\" ";
  if constexpr (requires { command.address; }) {
    // ShowMem needs its own branch because its address is optional: a bare "m" gives no address,
    // which differs from address 0. std::dec undoes std::hex, which would otherwise stay set on
    // the stream.
    if constexpr (std::is_same_v<T, ShowMem>) {
      if (command.address) {
        *os << "address=0x" << std::hex << *command.address << std::dec;
      } else {
        *os << "address=absent";
      }
    } else {
      *os << "address=0x" << std::hex << command.address << std::dec;
    }
  }
  *os << '}';
}

// Like the template above, this stands outside the unnamed namespace, in the namespace of the
// printed type, where gtest finds it by argument-dependent lookup.
void PrintTo(const ParseError& error, std::ostream* os) {
  *os << error.message;
}

namespace {

// The view points at a string literal in the tables, so it stays valid for the whole test.
struct Accepted {
  std::string_view line;
  Command expected;
};

TEST(ParseCommand, AcceptsEveryFormWithItsWordsAndArguments) {
  // Counts are decimal and addresses hexadecimal: "step 10" is 10 but "goto 100" is 0x100. A
  // missing count falls back to a default, 1 for step and 4 for disassemble. The separator is
  // optional for step, goto, showmem and disassemble, as in "s007" and "g7000000", while
  // addbreakpoint and its kind need one. An empty line is a command of its own, Repeat.
  const Accepted cases[] = {
      {"", Repeat{}},
      {"show_cpu_cache", ShowCpuCache{}},
      {"scc", ShowCpuCache{}},
      {"showregs", ShowRegs{}},
      {"r", ShowRegs{}},
      {"step", Step{1}},
      {"s", Step{1}},
      {"s 0", Step{0}},
      {"s007", Step{7}},
      {"step 10", Step{10}},
      {"s \t  3", Step{3}},
      {"s 4294967295", Step{4294967295u}},
      {"continue", Continue{}},
      {"c", Continue{}},
      {"goto 100", Goto{0x100}},
      {"g7000000", Goto{0x07000000}},
      {"g   $ffffffff", Goto{0xFFFFFFFF}},
      {"showmem", ShowMem{}},
      {"m", ShowMem{}},
      {"m 7000000", ShowMem{0x07000000}},
      {"m0x7000000", ShowMem{0x07000000}},
      {"m $7000000", ShowMem{0x07000000}},
      {"showmem 07000000", ShowMem{0x07000000}},
      {"m 10", ShowMem{0x10}},
      {"m 0", ShowMem{0}},
      {"m 0aBcD", ShowMem{0xABCD}},
      {"disassemble", Disassemble{4}},
      {"d", Disassemble{4}},
      {"d 1", Disassemble{1}},
      {"d12", Disassemble{12}},
      {"label", Label{}},
      {"l", Label{}},
      {"addlabel start 7000000", AddLabel{"start", 0x07000000}},
      {"al start 7000000", AddLabel{"start", 0x07000000}},
      {"al loop2 0x7000010", AddLabel{"loop2", 0x07000010}},
      {"removelabel start", RemoveLabel{"start"}},
      {"rl start", RemoveLabel{"start"}},
      {"breakpoint", Breakpoint{}},
      {"b", Breakpoint{}},
      {"addbreakpoint 100", AddBreakpoint{0x100}},
      {"ab 100", AddBreakpoint{0x100}},
      {"ab 0000000100", AddBreakpoint{0x100}},
      {"ab\t$100", AddBreakpoint{0x100}},
      {"removebreakpoint 100", RemoveBreakpoint{0x100}},
      {"rb 100", RemoveBreakpoint{0x100}},
      {"watchpoint", Watchpoint{}},
      {"w", Watchpoint{}},
      {"addwatchpoint 5000000", AddWatchpoint{0x05000000}},
      {"aw 5000000", AddWatchpoint{0x05000000}},
      {"removewatchpoint 5000000", RemoveWatchpoint{0x05000000}},
      {"rw 5000000", RemoveWatchpoint{0x05000000}},
      {"exit", Exit{}},
      {"quit", Exit{}},
      {"e", Exit{}},
      {"x", Exit{}},
      {"q", Exit{}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    // Wrapping the expected command in ParseResult puts both sides in the same type, so a parse
    // error simply compares unequal and its message is printed.
    EXPECT_EQ(parse_command(line), ParseResult(expected));
  }
}

// Labels where addresses go, conditions, watched ranges and kinds, and the tool commands.
TEST(ParseCommand, AcceptsTheDeveloperForms) {
  // A label operand keeps its name and puts the offset in the address field, so "_start+1c" is
  // 0x1c with "_start". The parser does not look the name up. The end of a range carries its own
  // label and offset. Paths may contain spaces: "trace out.txt 100" ends in a count, while in
  // "trace my trace.txt" the last word is no number and stays part of the path.
  const Accepted cases[] = {
      {"ab main", AddBreakpoint{0, "main"}},
      {"ab _start+1c", AddBreakpoint{0x1c, "_start"}},
      {"ab beef", AddBreakpoint{0xBEEF}},  // a word that reads as a number is the number
      {"rb .L1.x", RemoveBreakpoint{0, ".L1.x"}},
      {"g main+4", Goto{4, "main"}},
      {"m main", ShowMem{0, "main"}},
      {"m 0aBcD", ShowMem{0xABCD}},
      {"al alias main+2", AddLabel{"alias", 2, "main"}},
      {"al my_label.1 10", AddLabel{"my_label.1", 0x10}},
      {"rl a.b", RemoveLabel{"a.b"}},
      {"aw 5000000-500000f", AddWatchpoint{0x05000000, "", RangeEnd{0x0500000F}}},
      {"aw v_frame write", AddWatchpoint{0, "v_frame", std::nullopt, WatchedAccess::Write}},
      {"aw buf-buf+ff read", AddWatchpoint{0, "buf", RangeEnd{0xFF, "buf"}, WatchedAccess::Read}},
      {"aw 10 access", AddWatchpoint{0x10, "", std::nullopt, WatchedAccess::Access}},
      {"rw 5000000-500000f", RemoveWatchpoint{0x05000000, "", RangeEnd{0x0500000F}}},
      {"help", Help{}},
      {"h", Help{}},
      {"symbols game.elf", LoadSymbols{"game.elf"}},
      {"symbols my game.elf", LoadSymbols{"my game.elf"}},
      {"trace", Trace{}},
      {"trace out.txt", Trace{"out.txt"}},
      {"trace out.txt 100", Trace{"out.txt", 100}},
      {"trace my trace.txt", Trace{"my trace.txt"}},
      {"chars c.png", Chars{"c.png"}},
      {"chars c.png jplt2", Chars{"c.png", 6}},
      {"bgmap 15 m.png", BgMap{15, "m.png"}},
      {"world 0 w.png", World{0, "w.png"}},
      {"objects o.png", Objects{"o.png"}},
      {"frame f.png", Frame{"f.png"}},
      {"worlds", Worlds{}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_command(line), ParseResult(expected));
  }
}

// Conditions keep their text and become a postfix program: && binds tighter than ||.
TEST(ParseCommand, ConditionsBecomePostfixPrograms) {
  using Kind = ConditionNode::Kind;
  using Op = ConditionNode::Op;
  const auto number = [](std::uint32_t value) { return ConditionNode{Kind::Number, value}; };
  // An operator node uses just its kind and its last field; the fields between are filled with
  // empty values so that whole nodes can be compared.
  const auto op = [](Op which) { return ConditionNode{Kind::Operator, 0, {}, 0, which}; };
  // Without parentheses this groups as r10 == 5 || (pc != 0x10 && [v_x+2].h >= -1), so the program
  // must end with And and then Or. Grouping from left to right would put Or before the last
  // comparison.
  const ParseResult parsed = parse_command("ab main if r10 == 5 || pc != 0x10 && [v_x+2].h >= -1");
  // std::get throws when the variant holds the other alternative, so the kind is asserted first
  // and a parse error ends the test as a plain failure.
  ASSERT_TRUE(std::holds_alternative<Command>(parsed));
  const auto& add = std::get<AddBreakpoint>(std::get<Command>(parsed));
  ASSERT_TRUE(add.condition);
  EXPECT_EQ(add.condition->text, "r10 == 5 || pc != 0x10 && [v_x+2].h >= -1");
  // Operands come before their operator. In the memory node the first 2 is the offset from v_x and
  // the second comes from the .h suffix. The -1 is stored as its 32-bit two's complement,
  // 0xFFFFFFFF.
  const std::vector<ConditionNode> expected = {{Kind::Register, 10},
                                               number(5),
                                               op(Op::Equal),
                                               {Kind::Special, 0},
                                               number(0x10),
                                               op(Op::NotEqual),
                                               {Kind::Memory, 2, "v_x", 2},
                                               number(0xFFFFFFFF),
                                               op(Op::GreaterEqual),
                                               op(Op::And),
                                               op(Op::Or)};
  EXPECT_EQ(add.condition->program, expected);

  // Parentheses, a lone operand (true when not 0), labels as values.
  const ParseResult grouped = parse_command("ab 100 if ([5000000].b) && (r1<r2||r3>$ff)");
  // The message after << is evaluated when the assertion fails, and the result then holds a
  // ParseError, so std::get does not throw on success.
  ASSERT_TRUE(std::holds_alternative<Command>(grouped)) << std::get<ParseError>(grouped).message;
  const ParseResult labelled = parse_command("ab 100 if r5 == table+8");
  ASSERT_TRUE(std::holds_alternative<Command>(labelled));
  // In postfix order r5 is node 0, the label is node 1 and the comparison follows them.
  EXPECT_EQ(std::get<AddBreakpoint>(std::get<Command>(labelled)).condition->program[1],
            (ConditionNode{Kind::Label, 8, "table"}));
}

TEST(ParseCommand, RejectsMalformedLines) {
  // The parser has to consume the whole line, so a valid command with anything left over is an
  // error, even a trailing tab after "scc" or a leading space before "s". Numbers too large for 32
  // bits are refused rather than wrapped. These cases check just the refusal; the wording is
  // tested separately.
  const std::string_view lines[] = {
      "s 4294967296",  // count above 32 bits
      "s 99999999999999999999999999",
      "d x",  // whitespace consumed, then no digit
      "s -1",
      "m 0x",  // prefix without digits
      "m $",
      "m 0X10",  // upper-case X is no prefix: 0 is read, X10 left over
      "m 0x0x1",
      "g",  // address required
      "goto",
      "ab100",  // exactly one separator required
      "ab  100",
      "ab 100000000",  // nine hexadecimal digits: above 0xffffffff
      "ab",
      "al my-label 10",  // a dash ends the name
      "al start  10",
      "al start",
      "rl",
      "rl a-b",
      "ab 1234x",    // a word starting with a digit is a number, never a label
      "ab main+",    // an offset needs digits
      "ab main if",  // a condition needs an expression
      "ab main if r1 ==",
      "ab main if r1 = 2",
      "ab main if (r1 == 2",
      "ab main if [5000000].q",
      "ab main if r32 == 1 x",
      "aw 5000000-",
      "aw 5000000 writes",
      "bgmap 16 x.png",  // sixteen maps, 0 to 15
      "world 32 x.png",
      "chars",
      "symbols",
      "s main",  // counts are never labels
      "EXIT",    // words are case-sensitive
      "ex",      // "e" matches, then "x" is left over
      "sx",
      "showregs 1",
      "c 1",
      "scc\t",
      " s",
  };
  for (std::string_view line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(std::holds_alternative<ParseError>(parse_command(line)));
  }
}

TEST(ParseCommand, TreatsUnicodeWhitespaceAsSeparators) {
  // These characters take two or three bytes each in UTF-8, so the parser has to decode whole
  // characters before it can tell a separator from a name or a digit.
  const Accepted cases[] = {
      {"ab\u3000100", AddBreakpoint{0x100}},       // ideographic space
      {"rw\u00a0100", RemoveWatchpoint{0x100}},    // no-break space
      {"al\u2003x\u2028ff", AddLabel{"x", 0xFF}},  // em space, line separator
      {"s\u3000\u00a0\u0085 5", Step{5}},          // any run for the optional separators
      {"m\u205f10", ShowMem{0x10}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_command(line), ParseResult(expected));
  }
  // Still exactly one separator where one is required, whatever kind it is.
  EXPECT_TRUE(std::holds_alternative<ParseError>(parse_command("ab\u3000\u3000100")));
  // Zero-width and other format characters are not whitespace.
  EXPECT_TRUE(std::holds_alternative<ParseError>(parse_command("ab\u200b100")));
}

TEST(ParseCommand, LabelNamesAreUnicodeLettersAndDigits) {
  // Names are matched by Unicode character class, not by ASCII range, and they come back with the
  // same bytes as were typed. Unlike a label used as an address, a name given to al may begin with
  // a digit, as the Devanagari case shows.
  const Accepted cases[] = {
      {"al café 100", AddLabel{"café", 0x100}},   {"al 東京 7000000", AddLabel{"東京", 0x07000000}},
      {"al Ωmega٣ 10", AddLabel{"Ωmega٣", 0x10}},  // Arabic-Indic digit three
      {"al ४२ 10", AddLabel{"४२", 0x10}},          // Devanagari digits
      {"al x½Ⅻ 10", AddLabel{"x½Ⅻ", 0x10}},        // other numeric characters
      {"rl naïve", RemoveLabel{"naïve"}},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_command(line), ParseResult(expected));
  }
  // A dash and a currency sign are neither letters nor digits, so each ends the name and the rest
  // of the line is left over.
  for (std::string_view line : {"al caf-e 100", "rl a€"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(std::holds_alternative<ParseError>(parse_command(line)));
  }
  // Digits of other scripts are name characters but never counts or addresses.
  EXPECT_TRUE(std::holds_alternative<ParseError>(parse_command("s ٣")));
  // This is refused as a label operand as well, although a digit of another script may stand in a
  // name given to al.
  EXPECT_TRUE(std::holds_alternative<ParseError>(parse_command("ab ٣")));
}

TEST(ParseCommand, ErrorNamesFurthestPositionFoundAndMergedExpectedItems) {
  // Columns count characters from 1, not bytes: after "ab" and one ideographic space the second
  // space is column 4. At the end of input the column is one past the last character, so "m 0x"
  // fails at 5. Where several continuations were possible at that position they are listed
  // together, as for "sz". A number out of range is reported at its start and quoted in full, not
  // at the digit that went too far.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"d x", "at column 3: found \"x\", expected whitespaces or digit"},
      {"s 1x", "at column 4: found \"x\", expected digit or end of input"},
      {"g", "at column 2: found end of input, expected whitespaces or hexadecimal digit"},
      {"m 0X10", "at column 4: found \"X\", expected hexadecimal digit or end of input"},
      {"m 0x", "at column 5: found end of input, expected hexadecimal digit"},
      {"ab100", "at column 3: found \"1\", expected whitespace"},
      {"ab  100", "at column 4: found \" \", expected hexadecimal digit"},
      {"al my-label 10", "at column 6: found \"-\", expected letter or digit or whitespace"},
      {"ab main if r1 = 2",
       "at column 15: found \"=\", expected \"==\", \"!=\", \"<=\", \">=\", "
       "\"<\", \">\", \"&&\" or \"||\""},
      {"ab 100 if r1 == ",
       "at column 17: found end of input, expected register, number, label "
       "or [address]"},
      {"bgmap 16 x.png", "at column 7: found \"16\", expected number below 16"},
      {"al start", "at column 9: found end of input, expected letter or digit or whitespace"},
      {"ex", "at column 2: found \"x\", expected end of input"},
      {"sz", "at column 2: found \"z\", expected whitespaces, digit or end of input"},
      {"s 4294967296", "at column 3: found \"4294967296\", expected count of at most 4294967295"},
      {"ab 100000000", "at column 4: found \"100000000\", expected address of at most 0xffffffff"},
      {"ab\u3000\u3000100", "at column 4: found U+3000, expected hexadecimal digit"},
      {"rl a\"", "at column 5: found \"\\\"\", expected letter or digit or end of input"},
      {"rl \xff\xfe", "at column 4: found byte 0xff, expected letter or digit"},
  };
  for (const auto& [line, diagnostic] : cases) {
    SCOPED_TRACE(line);
    // The whole text is compared, prefix included, so any change of wording in the parser has to
    // be repeated in this table.
    EXPECT_EQ(parse_command(line),
              ParseResult(ParseError{"Unable to parse command: " + std::string(diagnostic)}));
  }
}

TEST(ParseCommand, ErrorAtTheFirstCharacterListsEveryWordInTableOrder) {
  // No word matches an upper-case E, so all alternatives fail at column 1 and are listed. End of
  // input is among them because an empty line is valid. A word that is added, removed or moved in
  // the parser's table changes this text.
  EXPECT_EQ(parse_command("EXIT"),
            ParseResult(ParseError{
                "Unable to parse command: at column 1: found \"E\", expected \"show_cpu_cache\", "
                "\"scc\", \"showregs\", \"r\", \"step\", \"s\", \"continue\", \"c\", \"goto\", "
                "\"g\", \"showmem\", \"m\", \"disassemble\", \"d\", \"label\", \"l\", "
                "\"addlabel\", \"al\", \"removelabel\", \"rl\", \"breakpoint\", \"b\", "
                "\"addbreakpoint\", \"ab\", \"removebreakpoint\", \"rb\", \"watchpoint\", \"w\", "
                "\"addwatchpoint\", \"aw\", \"removewatchpoint\", \"rw\", \"exit\", \"quit\", "
                "\"e\", \"x\", \"q\", \"help\", \"h\", \"symbols\", \"trace\", \"chars\", "
                "\"bgmap\", \"world\", \"objects\", \"frame\", \"worlds\" or end of input"}));
}

// The help names every command word the parser knows in its forms column.
TEST(Help, NamesEveryCommandWord) {
  // The error for an unknown word is used as the parser's own list of words, so the test needs no
  // second copy.
  const auto parsed = parse_command("EXIT");
  // The reference points into parsed, which has to stay alive while the message is searched.
  const std::string& message = std::get<ParseError>(parsed).message;
  std::set<std::string> forms;
  std::istringstream lines(help_text());
  // Reading stops at the first line of 55 characters or fewer, so the table of forms has to open
  // the help text with longer rows.
  for (std::string line; std::getline(lines, line) && line.size() > 55;) {
    std::string word;
    // Only the first 55 columns hold the forms; words in the description beyond them must not
    // count as documented. The added space ends a word that runs up to the last column, which
    // would otherwise be lost or joined to the next row.
    for (const char c : line.substr(0, 55) + " ") {
      // The cast is needed because std::isalnum is undefined for negative values, which a plain
      // char can hold for bytes outside ASCII.
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        word += c;
      } else if (!word.empty()) {
        forms.insert(word);
        word.clear();
      }
    }
  }
  // "expected " is 9 characters long. Starting after it skips the quoted "E" that names the
  // character found.
  const std::size_t first = message.find("expected ") + 9;
  std::size_t checked = 0;
  // Each round takes the text between one pair of quotes and looks for the next opening quote.
  // "end of input" is not quoted, so it is passed over.
  for (std::size_t open = message.find('"', first); open != std::string::npos;) {
    const std::size_t close = message.find('"', open + 1);
    const std::string word = message.substr(open + 1, close - open - 1);
    EXPECT_TRUE(forms.contains(word)) << word;
    ++checked;
    open = message.find('"', close + 1);
  }
  // The fixed number keeps the test from passing when the message holds no quoted words at all. It
  // has to change when a command word is added or removed.
  EXPECT_EQ(checked, 47u);
}

TEST(ParseCommand, SurvivesArbitraryBytes) {
  // The explicit length is needed for the zero byte: built from the literal alone, the view would
  // be empty, and an empty line parses as Repeat. Others are not valid UTF-8, such as the lone
  // byte 0x80.
  const std::string_view lines[] = {
      std::string_view("\0", 1), "\x80",         "\xc3",         "s\xe2\x82",
      "al \xf0\x9f\x98 1",       "\xed\xa0\x80", "ab 1\xc0\xaf", "m\xf4\x90\x80\x80",
  };
  for (std::string_view line : lines) {
    const auto result = parse_command(line);
    // The assertion comes before std::get, which would throw if one of these lines were accepted.
    ASSERT_TRUE(std::holds_alternative<ParseError>(result));
    const auto& message = std::get<ParseError>(result).message;
    // The message has to stay on one line whatever bytes it quotes.
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane
