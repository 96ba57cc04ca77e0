#include "argparse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "startup.h"

namespace korvane {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

struct Parsed {
  std::optional<Options> options;
  int status = -1;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "korvane");
  Parsed parsed;
  std::ostringstream out;
  std::ostringstream err;
  try {
    parsed.options = parse_args(static_cast<int>(args.size()), args.data(), out, err);
  } catch (const ParseExit& exit) {
    parsed.status = exit.status;
  }
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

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
    ASSERT_TRUE(parsed.options.has_value()) << parsed.err;
    EXPECT_EQ(parsed.options->rom_path, c.rom);
    EXPECT_EQ(parsed.options->sram_path, c.sram);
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
  const std::vector<std::vector<const char*>> cases = {
      {}, {"-s", "save.bin"}, {"game.vb", "-s"}, {"game.vb", "other.vb"}, {"game.vb", "--bogus"}};
  for (const auto& args : cases) {
    const Parsed parsed = parse(args);
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.status, 1);
    EXPECT_EQ(parsed.out, "");
    EXPECT_NE(parsed.err, "");
  }
}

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
    args.push_back("game.vb");
    const Parsed parsed = parse(args);
    if (c.frames) {
      ASSERT_TRUE(parsed.options.has_value()) << c.args[0] << ": " << parsed.err;
      EXPECT_EQ(parsed.options->frontend.frames, c.frames);
    } else {
      EXPECT_EQ(parsed.status, 1) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
      EXPECT_THAT(parsed.err, ::testing::StartsWith(std::string(c.option) + ": "));
    }
  }
}

TEST(StartupTest, DerivedSramPathReplacesEveryDotVb) {
  const struct {
    const char* rom;
    const char* sram;
  } cases[] = {
      {"game.vb", "game.srm"},
      {"roms.vb/game.vb", "roms.srm/game.srm"},
      {"a.vb.vb", "a.srm.srm"},
      {"a.vbvb", "a.srmvb"},
      {"/carts/game.vbx", "/carts/game.srmx"},
      {"game.bin", "game.bin.srm"},  // never the ROM file itself
      {"game", "game.srm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_sram_path(c.rom), c.sram) << c.rom;
  }
  EXPECT_EQ(sram_path_for(Options{"game.vb", "save.bin", {}}), "save.bin");
  EXPECT_EQ(sram_path_for(Options{"game.vb", std::nullopt, {}}), "game.srm");
}

}  // namespace
}  // namespace korvane
