/*
 * Checks how a TOML configuration file and command-line arguments combine into one set of options,
 * and what is reported when the file is bad. Each test writes its files into its own temporary
 * directory, passes an argument list through the local parse helper and inspects the result:
 * options on success, status and error text on failure, captured output for --print-config.
 * Binding tests compare whole tables, so an unintended change to another binding fails too.
 */
#include "config_file.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/tests/temp_dir.h"
#include "argparse.h"
#include "parse_result.h"

namespace korvane {
namespace {

using testing::Parsed;

// The command line after the program's name, with XDG_CONFIG_HOME pointing into `dir` so
// that no file of the user's is read.
Parsed parse(const testing::TempDir& dir, std::vector<const char*> args) {
  // The final 1 overwrites the value an earlier call left behind. The variable belongs to the
  // whole process and stays set after `dir` is gone, so a test that bypasses this helper sees
  // whatever was set last.
  setenv("XDG_CONFIG_HOME", (dir / "config-home").c_str(), 1);
  return testing::parse(std::move(args));
}

void write_text(const testing::TempDir& dir, const std::string& name, std::string_view text) {
  dir.write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Binding tables have a slot for each Key, addressed by the enumerator's numeric value; a slot
// holds the list of host inputs bound to it.
std::size_t index(Key key) {
  return static_cast<std::size_t>(key);
}

TEST(ConfigFileTest, FileSetsOptionsAndBindingsAndTheCommandLineWins) {
  const testing::TempDir dir;
  // The values cover the accepted shapes: number, boolean, string, an array for an option that
  // takes two values, and bindings given as a single name or as a list.
  write_text(dir, "k.toml",
             "# a player's file\n"
             "scale = 3\n"
             "smooth = true\n"
             "display = \"side-by-side\"\n"
             "sbs-gap = 12\n"
             "palette = \"grey\"\n"
             "sram = \"\"\n"
             "frames = 50\n"
             "save-state-at = [40, \"at-40.kvs\"]\n"
             "[keys]\n"
             "a = \"Q\"\n"
             "pause = [\"Pause\", \"P\"]\n"
             "left-up = []\n"
             "[controller]\n"
             "a = [\"x\", \"lefttrigger\"]\n"
             "fast-forward = \"rightstick\"\n");
  const std::string config = (dir / "k.toml").string();
  const Parsed parsed =
      parse(dir, {"--config", config.c_str(), "--scale", "4", "--smooth=false", "game.vb"});
  ASSERT_TRUE(parsed.options) << parsed.err;
  const FrontendOptions& f = parsed.options->frontend;
  EXPECT_EQ(f.scale, 4);
  EXPECT_FALSE(f.smooth);
  EXPECT_EQ(f.display.mode, DisplayMode::SideBySide);
  EXPECT_EQ(f.display.gap, 12u);
  EXPECT_EQ(f.display.palette, kGreyPalette);
  EXPECT_EQ(f.frames, 50u);
  EXPECT_EQ(f.save_state_at_frame, 40u);
  EXPECT_EQ(f.save_state_at_file, "at-40.kvs");
  EXPECT_FALSE(parsed.options->sram_path);
  EXPECT_EQ(parsed.options->config_path, config);

  // Slots are named after keyboard keys, not pad buttons: the file's "a" lands in Key::F, "pause"
  // in Key::P, "left-up" in Key::W and "fast-forward" in Key::Tab. A list in the file replaces the
  // slot's default list instead of adding to it, and slots the file does not mention keep their
  // defaults.
  InputBindings expected = InputBindings::defaults();
  expected.keys[index(Key::F)] = {SDL_SCANCODE_Q};
  expected.keys[index(Key::P)] = {SDL_SCANCODE_PAUSE, SDL_SCANCODE_P};
  // An empty array unbinds the action; it does not bring the default back.
  expected.keys[index(Key::W)] = {};
  // Triggers are axes in SDL, so "lefttrigger" becomes a positive axis direction while "x" is a
  // plain button.
  expected.controller[index(Key::F)] = {
      {ControllerInput::Kind::Button, SDL_CONTROLLER_BUTTON_X},
      {ControllerInput::Kind::AxisPositive, SDL_CONTROLLER_AXIS_TRIGGERLEFT}};
  expected.controller[index(Key::Tab)] = {
      {ControllerInput::Kind::Button, SDL_CONTROLLER_BUTTON_RIGHTSTICK}};
  EXPECT_TRUE(f.bindings == expected);
}

TEST(ConfigFileTest, TheUsualPlaceIsReadAndMayBeAbsent) {
  const testing::TempDir dir;
  // Nothing has been written yet, so the usual file does not exist. That is no error: config_path
  // stays unset and scale keeps its default of 2.
  const Parsed without = parse(dir, {"game.vb"});
  ASSERT_TRUE(without.options);
  EXPECT_FALSE(without.options->config_path);
  EXPECT_EQ(without.options->frontend.scale, 2);

  std::filesystem::create_directories(dir / "config-home" / "korvane");
  write_text(dir, "config-home/korvane/config.toml", "speed = 50\n");
  const Parsed with = parse(dir, {"game.vb"});
  ASSERT_TRUE(with.options) << with.err;
  EXPECT_EQ(with.options->frontend.speed, 50u);
}

// A bad file is one line with its place, and the program does not start.
TEST(ConfigFileTest, BadFilesAreReportedWithLineAndColumn) {
  const struct {
    const char* contents;
    const char* report;  // after "korvane: FILE:"
  } cases[] = {
      {"scale = 3\nscal = 2\n", "2:1: unknown key 'scal'"},
      {"scale = \n", "1:9: "},  // the TOML parser's own message follows
      {"display = \"sideways\"\n", "1:11: display: unknown display mode 'sideways'"},
      {"scale = 30\n", "1:9: scale: Value 30 not in range 1 to 16"},
      {"scale = \"big\"\n", "1:9: scale: "},
      {"anaglyph-colors = 3.5\n", "1:19: anaglyph-colors: expected a string"},
      {"\n[keys]\na = \"Q\"\n  b = [\"Nope\"]\n", "4:7: b: unknown key 'Nope'"},
      {"[keys]\njump = \"Space\"\n", "2:1: unknown button or hotkey 'jump'"},
      {"[controller]\nstart = \"+start\"\n", "2:9: start: unknown controller input '+start'"},
      {"keys = 1\n", "1:1: keys: expected a table"},
      {"config = \"other.toml\"\n", "1:1: 'config' cannot be set in the file"},
  };
  for (const auto& c : cases) {
    const testing::TempDir dir;
    write_text(dir, "bad.toml", c.contents);
    const std::string config = (dir / "bad.toml").string();
    const Parsed parsed = parse(dir, {"--config", config.c_str(), "game.vb"});
    EXPECT_EQ(parsed.status, 1) << c.contents;
    const std::string prefix = "korvane: " + config + ":" + c.report;
    // Only the start is compared, so a case ending in ": " leaves the rest of the message open.
    EXPECT_EQ(parsed.err.substr(0, prefix.size()), prefix) << parsed.err;
    // The first newline must also be the last character, which makes the report exactly one line.
    EXPECT_EQ(parsed.err.find('\n'), parsed.err.size() - 1) << parsed.err;
  }
  const testing::TempDir dir;
  // A file named with --config has to exist, unlike the one in the usual place.
  const Parsed missing = parse(dir, {"--config", "/nonexistent/k.toml", "game.vb"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "korvane: cannot read configuration file /nonexistent/k.toml: No such file or "
            "directory\n");
}

// What --print-config writes is a file that gives the same configuration back.
TEST(ConfigFileTest, PrintedConfigurationReadsBackTheSame) {
  const testing::TempDir dir;
  write_text(dir, "k.toml",
             "[keys]\nframe-advance = \"Backslash\"\nscreenshot = [\"F9\", \"PrintScreen\"]\n");
  const std::string config = (dir / "k.toml").string();
  // No cartridge is given, and printing still succeeds. The output merges bindings from the file
  // with options from the command line; the quotes in the screenshot name test escaping.
  const Parsed printed =
      parse(dir, {"--config", config.c_str(), "--print-config", "--display", "right",
                  "--anaglyph-colors", "#102030,#405060", "--screenshot", "a \"b\".png",
                  "--swap-eyes", "--fullscreen", "-s", "x.srm"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  write_text(dir, "printed.toml", printed.out);
  const std::string again = (dir / "printed.toml").string();
  const Parsed read_back = parse(dir, {"--config", again.c_str(), "game.vb"});
  ASSERT_TRUE(read_back.options) << read_back.err << printed.out;
  const Options& o = *read_back.options;
  EXPECT_EQ(o.frontend.display.mode, DisplayMode::Right);
  EXPECT_EQ(o.frontend.display.left_color, (Rgb{0x10, 0x20, 0x30}));
  EXPECT_TRUE(o.frontend.display.swap_eyes);
  EXPECT_TRUE(o.frontend.fullscreen);
  EXPECT_EQ(o.frontend.screenshot, "a \"b\".png");
  EXPECT_EQ(o.sram_path, "x.srm");
  EXPECT_FALSE(o.frontend.frames);
  InputBindings expected = InputBindings::defaults();
  // Only the screenshot slot differs from the defaults, so "Backslash" for frame-advance has to
  // equal its default.
  expected.keys[index(Key::F9)] = {SDL_SCANCODE_F9, SDL_SCANCODE_PRINTSCREEN};
  EXPECT_TRUE(o.frontend.bindings == expected);
  // Printing from the printed file must reproduce it byte for byte.
  const Parsed twice = parse(dir, {"--config", again.c_str(), "--print-config"});
  EXPECT_EQ(twice.out, printed.out);
}

// Every option of the command line has its key in the printed file.
TEST(ConfigFileTest, PrintedConfigurationHasEveryOption) {
  const testing::TempDir dir;
  const Parsed printed = parse(dir, {"--print-config"});
  ASSERT_EQ(printed.status, 0) << printed.err;
  Options options;
  const auto app = make_command_line(options);
  // Walking the real option list means a newly added option without a printed key fails here.
  for (const CLI::Option* option : app->get_options()) {
    for (const std::string& name : option->get_lnames()) {
      if (name == "help" || name == "version" || name == "config" || name == "print-config") {
        continue;
      }
      // The leading newline anchors the name at the start of a line, so "sbs-gap = " could not
      // pass for a key called "gap".
      EXPECT_NE(printed.out.find("\n" + name + " = "), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace korvane
