/*
 * Tests the command line by passing argument lists to parse() and checking the options, the exit
 * status and the text sent to each output stream. Most tests are tables of cases run through one
 * loop, with the arguments or the ROM name printed on failure. One test compares the parser's own
 * option list with the documentation, and the last covers how the SRAM path is derived from the
 * ROM path.
 */
#include "argparse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "parse_result.h"
#include "startup.h"

namespace korvane {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

using testing::parse;
using testing::Parsed;

// Covers the short and long spellings, the value as a separate argument or after "=", and the
// option on either side of the ROM.
TEST(ArgparseTest, TakesTheRomAndAnOptionalSram) {
  const struct {
    std::vector<const char*> args;
    const char* rom;
    std::optional<std::string> sram;
  } cases[] = {
      {{"game.vb"}, "game.vb", std::nullopt},
      {{"game.vb", "-s", "save.bin"}, "game.vb", "save.bin"},
      {{"--sram", "save.bin", "game.vb"}, "game.vb", "save.bin"},
      {{"--sram=save.bin", "game.vb"}, "game.vb", "save.bin"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    // An assertion rather than an expectation, because the next lines dereference the options.
    ASSERT_TRUE(parsed.options.has_value()) << parsed.err;
    EXPECT_EQ(parsed.options->rom_path, c.rom);
    EXPECT_EQ(parsed.options->sram_path, c.sram);
    // A successful parse prints nothing on either stream.
    EXPECT_EQ(parsed.out + parsed.err, "");
  }
}

TEST(ArgparseTest, HelpAndVersionGoToStandardOutput) {
  const Parsed help = parse({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, AllOf(HasSubstr("Korvane 0.2.0"), HasSubstr("Korvane developers"),
                              HasSubstr("A CLI frontend to the Korvane emulator"), HasSubstr("ROM"),
                              HasSubstr("The name of the ROM to load"), HasSubstr("-s,--sram SRAM"),
                              HasSubstr("Path to an SRAM")));
  EXPECT_EQ(help.err, "");

  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Korvane 0.2.0\n");
  EXPECT_EQ(version.err, "");
}

TEST(ArgparseTest, UsageErrorsGoToStandardErrorWithStatusOne) {
  // In order: no arguments, an option but no ROM, an option without its value, a second ROM, an
  // unknown option, and a surplus argument that contains a line break. The last would raise the
  // line count to three if it were echoed unchanged.
  const std::vector<std::vector<const char*>> cases = {{},
                                                       {"-s", "save.bin"},
                                                       {"game.vb", "-s"},
                                                       {"game.vb", "other.vb"},
                                                       {"game.vb", "--bogus"},
                                                       {"game.vb", "other\nline.vb"}};
  for (const auto& args : cases) {
    const Parsed parsed = parse(args);
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.status, 1);
    EXPECT_EQ(parsed.out, "");
    EXPECT_NE(parsed.err, "");
    // The message, then the pointer to --help: two lines, whatever the arguments hold.
    EXPECT_EQ(std::count(parsed.err.begin(), parsed.err.end(), '\n'), 2) << parsed.err;
  }
}

// The limits are tested from both sides: 9223372036854775807 is 2^63 - 1 and accepted, the next
// number is refused. 18446744073709551616 is 2^64, which would wrap to 0 in 64 bits. "0250" must
// give 250, not the octal 168. Signs, hexadecimal, exponents, leading spaces and empty values are
// all refused.
TEST(ArgparseTest, FramesAreADecimalFromOneToTheLargestSignedAndNoValueIsEmpty) {
  const struct {
    std::vector<const char*> args;
    std::optional<std::uint64_t> frames;  // none: a usage error naming the option
    const char* option = "--frames";
  } cases[] = {
      {{"--frames", "1"}, 1},
      {{"--frames=0250"}, 250},
      {{"--frames", "9223372036854775807"}, 9'223'372'036'854'775'807u},
      {{"--frames", "9223372036854775808"}, {}},
      {{"--frames", "18446744073709551616"}, {}},
      {{"--frames", "0"}, {}},
      {{"--frames", "-1"}, {}},
      {{"--frames", "+5"}, {}},
      {{"--frames", "0x10"}, {}},
      {{"--frames", "1e3"}, {}},
      {{"--frames", " 5"}, {}},
      {{"--frames", ""}, {}},
      {{"--frames="}, {}},
      {{"--sram="}, {}, "--sram"},
      {{"-s", ""}, {}, "-s"},
      {{"--screenshot", ""}, {}, "--screenshot"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> args = c.args;
    // With the ROM always present, a refusal can only come from the option under test.
    args.push_back("game.vb");
    const Parsed parsed = parse(args);
    if (c.frames) {
      ASSERT_TRUE(parsed.options.has_value()) << c.args[0] << ": " << parsed.err;
      EXPECT_EQ(parsed.options->frontend.frames, c.frames);
    } else {
      // The forms with "=" hold a single argument, so the second is printed only if there is one.
      EXPECT_EQ(parsed.status, 1) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
      // The message opens with the option as it was typed, so the short form is reported as "-s:
      // ".
      EXPECT_THAT(parsed.err, ::testing::StartsWith(std::string(c.option) + ": "));
    }
  }
}

TEST(ArgparseTest, SoundOptions) {
  const Parsed plain = parse({"game.vb"});
  ASSERT_TRUE(plain.options);
  // Without options, sound goes to the device at full volume and unmuted.
  EXPECT_EQ(plain.options->frontend.audio, AudioChoice::Device);
  EXPECT_EQ(plain.options->frontend.volume_percent, 100u);
  EXPECT_FALSE(plain.options->frontend.mute);

  const Parsed chosen = parse({"game.vb", "--audio", "none", "--volume", "0", "--mute"});
  ASSERT_TRUE(chosen.options);
  EXPECT_EQ(chosen.options->frontend.audio, AudioChoice::None);
  // Zero is a valid volume and does not depend on --mute; the two are separate settings.
  EXPECT_EQ(chosen.options->frontend.volume_percent, 0u);
  EXPECT_TRUE(chosen.options->frontend.mute);
  // Status -1 marks a parse that did not ask the program to exit, unlike 0 for help and 1 for
  // errors. 100 is the highest volume accepted, and the cases below begin just outside the range
  // with 101 and -1.
  EXPECT_EQ(parse({"game.vb", "--audio", "device", "--volume", "100"}).status, -1);

  for (const auto& args : std::vector<std::vector<const char*>>{{"game.vb", "--volume", "101"},
                                                                {"game.vb", "--volume", "-1"},
                                                                {"game.vb", "--volume", "half"},
                                                                {"game.vb", "--audio", "loud"}}) {
    const Parsed bad = parse(args);
    EXPECT_EQ(bad.status, 1) << args[2];
    EXPECT_NE(bad.err, "");
  }
}

// Every option the parser knows is described in the manual page and in the README.
TEST(ArgparseTest, EveryOptionIsDocumented) {
  const auto read_text = [](const char* name) {
    // A file that cannot be opened reads as an empty string, which the assertions below catch
    // before each option is reported as undocumented.
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string man_page = read_text("data/korvane.6");
  const std::string readme = read_text("README.md");
  ASSERT_NE(man_page, "");
  ASSERT_NE(readme, "");
  Options options;
  // The option names come from the real parser, so a new option fails this test until both
  // documents mention it.
  const auto app = make_command_line(options);
  for (const CLI::Option* option : app->get_options()) {
    // Only long names are looked up; short ones such as -s are not checked.
    for (const std::string& name : option->get_lnames()) {
      // Every hyphen is written \- in the manual page.
      std::string roff = "\\-\\-";
      // A name with a hyphen inside needs it escaped too: "a-b" is searched for as \-\-a\-b.
      for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(man_page.find(roff), std::string::npos) << "--" << name << " in data/korvane.6";
      // The search text has an opening backtick but no closing one, so an option written together
      // with its value is found as well.
      EXPECT_NE(readme.find("`--" + name), std::string::npos) << "--" << name << " in README.md";
    }
  }
}

// Only the last path component is changed, so directories such as "roms.vb" keep their names.
// Within it every ".vb" becomes ".srm", even in the middle, so "game.vbx" gives "game.srmx". A
// name without ".vb" gets ".srm" appended, which keeps the result different from the ROM's path.
TEST(StartupTest, DerivedSramPathReplacesEveryDotVbOfTheFileName) {
  const struct {
    const char* rom;
    const char* sram;
  } cases[] = {
      {"game.vb", "game.srm"},
      {"roms.vb/game.vb", "roms.vb/game.srm"},
      {"my.vb.games/game.vb", "my.vb.games/game.srm"},
      {"/carts.vb/sub.vb/a.vb.vb", "/carts.vb/sub.vb/a.srm.srm"},
      {"a.vb.vb", "a.srm.srm"},
      {"roms.vb/game", "roms.vb/game.srm"},  // no ".vb" in the name: appended
      {"a.vbvb", "a.srmvb"},
      {"/carts/game.vbx", "/carts/game.srmx"},
      {"game.bin", "game.bin.srm"},  // never the ROM file itself
      {"game", "game.srm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_sram_path(c.rom), c.sram) << c.rom;
  }
  Options options;
  options.rom_path = "game.vb";
  EXPECT_EQ(sram_path_for(options), "game.srm");
  // A path given by the user takes precedence over the derived one and is used unchanged.
  options.sram_path = "save.bin";
  EXPECT_EQ(sram_path_for(options), "save.bin");
}

}  // namespace
}  // namespace korvane
