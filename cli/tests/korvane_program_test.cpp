// Runs the built program and checks what it prints, where, and its exit status.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "../../core/tests/temp_dir.h"
#include "long_bit_string_cartridge.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A change to korvane's environment: `value` nullptr removes the variable.
struct EnvChange {
  const char* name;
  const char* value;
};

// Runs korvane with `args` in `dir`, its output captured in files there. An optional
// file-size limit makes every write past that many bytes fail, as on a full disk.
ProgramRun run_korvane(const TempDir& dir, std::vector<std::string> args,
                       std::optional<rlim_t> file_size_limit = std::nullopt,
                       const std::vector<EnvChange>& env = {},
                       const std::string& binary = KORVANE_BINARY) {
  const auto out_path = dir / "stdout.txt";
  const auto err_path = dir / "stderr.txt";
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(dir.path().c_str()) != 0) {
      ::_exit(127);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (file_size_limit) {
      const rlimit limit{*file_size_limit, *file_size_limit};
      // Korvane ignores SIGXFSZ itself, so that the failed write reports "File too large".
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const EnvChange& change : env) {
      if (change.value == nullptr) {
        ::unsetenv(change.name);
      } else {
        ::setenv(change.name, change.value, 1);
      }
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    ADD_FAILURE() << "korvane did not run or exit normally";
    return run;
  }
  run.status = WEXITSTATUS(status);
  const auto out = read_file(out_path);
  const auto err = read_file(err_path);
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

// A 1,024-byte cartridge whose header is all spaces, which decodes in every field.
std::vector<std::uint8_t> blank_rom(std::size_t length = 1024) {
  return std::vector<std::uint8_t>(length, 0x20);
}

// What a run of a test cartridge adds to its arguments: no window or audio device, and an end.
std::vector<std::string> headless(std::vector<std::string> args) {
  args.insert(args.end(), {"--headless", "--frames", "1"});
  return args;
}

// A 1,024-byte cartridge that writes 0xA5 into the first byte of the SRAM and waits.
std::vector<std::uint8_t> marking_rom() {
  return assemble_cartridge(
      std::string(testing::kMarkTheSave) + "wait:\n  br wait\n.vector 0xFFFFFFF0, start\n",
      {.size = 1024});
}

std::vector<std::uint8_t> sram_file(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 13);
  }
  return bytes;
}

TEST(KorvaneProgramTest, HelpVersionAndUsageErrors) {
  const TempDir dir;
  const ProgramRun help = run_korvane(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("A CLI frontend to the Korvane emulator"));
  // It ends with the keys and where the debugger's commands are.
  EXPECT_THAT(help.out, HasSubstr("\n  F12            enter the debugger\n"));
  EXPECT_THAT(help.out, ::testing::EndsWith("type help for its commands.\n"));
  EXPECT_EQ(help.err, "");

  const ProgramRun version = run_korvane(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Korvane 0.2.0\n");
  EXPECT_EQ(version.err, "");

  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"game.vb", "--bogus"}}) {
    const ProgramRun usage = run_korvane(dir, args);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err, "");
  }
}

TEST(KorvaneProgramTest, RomFailuresAreOneLineReports) {
  const TempDir dir;
  dir.write("short.vb", blank_rom(1023));
  dir.write("odd.vb", blank_rom(1536));
  auto bad_name = blank_rom();
  bad_name[499] = 0x81;  // a lead byte as the name's last byte
  dir.write("bad-name.vb", bad_name);
  auto bad_maker = blank_rom();
  bad_maker[505] = 0xFF;
  bad_maker[506] = 0xFF;
  dir.write("bad-maker.vb", bad_maker);

  const struct {
    const char* rom;
    const char* report;
  } cases[] = {
      {"missing.vb", "korvane: failed to load ROM missing.vb: No such file or directory\n"},
      {"short.vb", "korvane: failed to load ROM short.vb: Invalid ROM size\n"},
      {"odd.vb", "korvane: failed to load ROM odd.vb: Invalid ROM size\n"},
      {"bad-name.vb", "korvane: failed to decode the ROM's game name: incomplete sequence\n"},
      {"bad-maker.vb", "korvane: failed to decode the ROM's maker code: invalid UTF-8 sequence\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = run_korvane(dir, {c.rom});
    EXPECT_EQ(run.status, 1) << c.rom;
    EXPECT_EQ(run.out, "") << c.rom;
    EXPECT_EQ(run.err, c.report);
  }
}

TEST(KorvaneProgramTest, SuccessfulRunPrintsNothingAndWritesNoUntouchedSram) {
  const TempDir dir;
  dir.write("game.vb", blank_rom());
  dir.write("big.vb", blank_rom(16 * 1024 * 1024));
  dir.write("broken.srm", std::vector<std::uint8_t>(1000, 0x12));
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"game.vb"},
                                             {"big.vb"},
                                             {"game.vb", "-s", "broken.srm"},
                                             {"game.vb", "-s", "no-dir/save.srm"}}) {
    const ProgramRun run = run_korvane(dir, headless(args));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
  }
  EXPECT_THAT(dir.entries(), ElementsAre("big.vb", "broken.srm", "game.vb"));
  EXPECT_EQ(read_file(dir / "broken.srm"), std::vector<std::uint8_t>(1000, 0x12));
}

TEST(KorvaneProgramTest, LoadedSramIsWrittenBackToTheGivenOrDerivedPath) {
  const TempDir dir;
  dir.write("game.vb", marking_rom());
  dir.write("game.srm", sram_file(2048));
  dir.write("save.bin", sram_file(1024));

  // The write-back of a loaded image fails under a file-size limit, which shows the path
  // that was read is also the one saved to, and that the failure costs the old file nothing.
  const ProgramRun derived = run_korvane(dir, headless({"game.vb"}), 1024);
  EXPECT_EQ(derived.status, 1);
  EXPECT_EQ(derived.err, "korvane: failed to save SRAM game.srm: File too large\n");
  EXPECT_EQ(read_file(dir / "game.srm"), sram_file(2048));

  const ProgramRun given = run_korvane(dir, headless({"game.vb", "--sram", "save.bin"}), 512);
  EXPECT_EQ(given.status, 1);
  EXPECT_EQ(given.err, "korvane: failed to save SRAM save.bin: File too large\n");
  EXPECT_EQ(read_file(dir / "save.bin"), sram_file(1024));

  const ProgramRun unlimited = run_korvane(dir, headless({"game.vb"}));
  EXPECT_EQ(unlimited.status, 0) << unlimited.err;
  auto marked = sram_file(2048);
  marked[0] = 0xA5;
  EXPECT_EQ(read_file(dir / "game.srm"), marked);
  EXPECT_THAT(dir.entries(), ElementsAre("game.srm", "game.vb", "save.bin"));
}

// A run that changes no byte of a loaded SRAM leaves its file as it was (the same inode and
// time), also when the game writes the values it already holds; a run that changes one
// replaces it.
TEST(KorvaneProgramTest, UnchangedSramFileIsNotWrittenAgain) {
  const TempDir dir;
  dir.write("blank.vb", blank_rom());
  dir.write("marking.vb", marking_rom());
  const auto path = dir.write("game.srm", sram_file(4096));
  const auto version = [&path] {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return std::pair{status.st_ino, std::filesystem::last_write_time(path)};
  };
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  const auto loaded = version();

  ASSERT_EQ(run_korvane(dir, headless({"blank.vb", "-s", "game.srm"})).status, 0);
  EXPECT_EQ(version(), loaded);

  ASSERT_EQ(run_korvane(dir, headless({"marking.vb", "-s", "game.srm"})).status, 0);
  const auto marked = version();
  EXPECT_NE(marked, loaded);
  EXPECT_EQ(read_file(path)[0], 0xA5);

  ASSERT_EQ(run_korvane(dir, headless({"marking.vb", "-s", "game.srm"})).status, 0);
  EXPECT_EQ(version(), marked);
  EXPECT_THAT(dir.entries(), ElementsAre("blank.vb", "game.srm", "marking.vb"));
}

TEST(KorvaneProgramTest, DerivedSramPathKeepsTheDirectory) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "my.vb.games");
  dir.write("my.vb.games/game.vb", blank_rom());
  dir.write("my.vb.games/game.srm", sram_file(2048));
  const ProgramRun run = run_korvane(dir, headless({"my.vb.games/game.vb"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(dir.entries(), ElementsAre("my.vb.games"));
  EXPECT_EQ(read_file(dir / "my.vb.games/game.srm"), sram_file(2048));
}

// A windowed run anywhere: SDL's dummy video driver stands in for a display.
const std::vector<EnvChange> kDummyDisplay = {
    {"SDL_VIDEODRIVER", "dummy"}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};

TEST(KorvaneProgramTest, DisplayFailuresAreOneLineReports) {
  const TempDir dir;
  dir.write("game.vb", blank_rom());
  const std::string no_display =
      "korvane: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
      "use --headless to run without a window\n";
  const struct {
    std::vector<EnvChange> env;
    std::string report;
  } cases[] = {
      {{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_VIDEODRIVER", nullptr}},
       no_display},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", nullptr}}, no_display},
      // A driver chosen explicitly is tried, and its failure reported in one line.
      {{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_VIDEODRIVER", "x11"}},
       "korvane: Unable to create Window: x11 not available\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = run_korvane(dir, {"game.vb", "--frames", "1"}, std::nullopt, c.env);
    EXPECT_EQ(run.status, 1) << c.report;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.report);
  }
  EXPECT_THAT(dir.entries(), ElementsAre("game.vb"));
}

// SDL and the libraries it pulls in are loaded only when a window or the audio device opens,
// as the dynamic loader reports what it loads.
TEST(KorvaneProgramTest, OnlyARunWithAWindowLoadsSdl) {
  const TempDir dir;
  dir.write("game.vb", blank_rom());
  const struct {
    std::vector<std::string> args;
    bool loads_sdl;
  } cases[] = {
      {{"--help"}, false},
      {{"--version"}, false},
      {{"--print-config"}, false},
      {headless({"game.vb", "--screenshot", "shot.png"}), false},
      {{"game.vb", "--frames", "1", "--audio", "none"}, true},
  };
  for (const auto& c : cases) {
    std::vector<EnvChange> env = kDummyDisplay;
    env.push_back({"LD_DEBUG", "files"});
    const ProgramRun run = run_korvane(dir, c.args, std::nullopt, env);
    EXPECT_EQ(run.status, 0) << c.args[0] << run.err;
    EXPECT_EQ(run.err.find("korvane-sdl.so") != std::string::npos, c.loads_sdl) << c.args[0];
    EXPECT_EQ(run.err.find("libSDL2") != std::string::npos, c.loads_sdl) << c.args[0];
  }
}

// A program without its module still runs headless; a window it cannot open is a one-line
// report.
TEST(KorvaneProgramTest, AMissingWindowModuleIsAOneLineReport) {
  const TempDir dir;
  dir.write("game.vb", blank_rom());
  const std::filesystem::path alone = dir / "korvane";
  std::filesystem::copy_file(KORVANE_BINARY, alone);
  const ProgramRun headless_run =
      run_korvane(dir, headless({"game.vb"}), std::nullopt, {}, alone.string());
  EXPECT_EQ(headless_run.status, 0) << headless_run.err;
  const ProgramRun windowed =
      run_korvane(dir, {"game.vb", "--frames", "1"}, std::nullopt, kDummyDisplay, alone.string());
  EXPECT_EQ(windowed.status, 1);
  EXPECT_EQ(windowed.out, "");
  EXPECT_EQ(windowed.err, "korvane: cannot load the window and sound module: " +
                              (dir / "korvane-sdl.so").string() +
                              ": cannot open shared object file: No such file or directory\n");
}

// The frames, emulated seconds and wall-clock seconds of a --stats line.
struct Stats {
  unsigned frames = 0;
  double emulated_s = 0;
  double wall_s = 0;
};

std::optional<Stats> stats_in(const std::string& text) {
  Stats stats;
  const std::size_t at = text.find("frames=");
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "frames=%u emulated_s=%lf wall_s=%lf", &stats.frames,
                  &stats.emulated_s, &stats.wall_s) != 3) {
    return std::nullopt;
  }
  return stats;
}

TEST(KorvaneProgramTest, WithoutAnAudioOutputTheRunGoesOnSilentAtRealSpeed) {
  const TempDir dir;
  dir.write("game.vb", blank_rom());
  const struct {
    std::vector<std::string> args;
    const char* audio_driver;
    std::string warning;
  } cases[] = {
      // A driver that cannot open: said once, then silence paced by the steady clock.
      {{},
       "no-such-driver",
       "korvane: no audio output (Failed to get audio endpoint); running silent\n"},
      // No sound on purpose: nothing to say.
      {{"--audio", "none"}, "no-such-driver", ""},
      {{"--audio", "none", "--volume", "40", "--mute"}, nullptr, ""},
  };
  for (const auto& c : cases) {
    std::vector<EnvChange> env = kDummyDisplay;
    env.push_back({"SDL_AUDIODRIVER", c.audio_driver});
    std::vector<std::string> args = {"game.vb", "--frames", "25", "--stats"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = run_korvane(dir, args, std::nullopt, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(c.warning + "frames=25 ")) << run.err;
    // Half a second of machine time takes at least about that long: the run is paced, not
    // flat out as a headless one.
    const std::optional<Stats> stats = stats_in(run.err);
    ASSERT_TRUE(stats.has_value()) << run.err;
    EXPECT_GE(stats->wall_s, 0.9 * stats->emulated_s) << run.err;
  }
}

TEST(KorvaneProgramTest, RefusesAnSramPathThatIsTheRomFile) {
  const TempDir dir;
  const auto rom = blank_rom(2048);
  dir.write("cart", rom);
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_hard_link(dir / "cart", dir / "sub" / "link");
  for (const char* sram : {"cart", "./cart", "sub/../cart", "sub/link"}) {
    const ProgramRun run = run_korvane(dir, {"cart", "-s", sram});
    EXPECT_EQ(run.status, 1) << sram;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(std::string("korvane: refusing SRAM path ") + sram +
                                    ": it is the ROM file cart\n"));
  }
  EXPECT_EQ(read_file(dir / "cart"), rom);
}

}  // namespace
}  // namespace korvane
