// Save states and input movies through the program, each run a process of its own: a state
// saved in the middle of a golden run and loaded by a new process ends where the golden run
// ends, a replayed movie reproduces its recording, and bad state files are refused at start.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "golden_cases.h"

namespace korvane {
namespace {

using namespace golden;

// The script as a run that starts after frame `start` sees it: frames count from that run's
// first. Ranges that ended before it are dropped.
std::string shift_script(const std::string& script, std::uint64_t start) {
  if (script == "-") return script;
  std::vector<std::string> entries;
  for (const std::string& entry : split(script, ',')) {
    const std::size_t at = entry.find('@');
    const std::string range = entry.substr(at + 1);
    const std::size_t dash = range.find('-');
    const std::uint64_t first = std::stoull(range.substr(0, dash));
    const std::uint64_t last =
        dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
    if (last <= start) continue;
    entries.push_back(fmt::format("{}@{}-{}", entry.substr(0, at),
                                  std::max(first, start + 1) - start, last - start));
  }
  return entries.empty() ? "-" : fmt::format("{}", fmt::join(entries, ","));
}

struct Outputs {
  std::string eyes;
  std::string screen;
  std::vector<std::uint8_t> audio;
  std::string sram;
};

// Runs the program headless with `args` and the output options, in `dir` under `tag`.
Outputs run_with_outputs(const TempDir& dir, const std::string& tag, std::vector<std::string> args,
                         const std::string& input, const std::filesystem::path& rom) {
  args.insert(args.begin(), "--headless");
  const std::filesystem::path save = dir / (tag + ".srm");
  args.insert(args.end(), {"--eyes", (dir / (tag + "-eyes.png")).string(), "--screenshot",
                           (dir / (tag + "-screen.png")).string(), "--audio-out",
                           (dir / (tag + ".wav")).string(), "-s", save.string()});
  if (input != "-") args.insert(args.end(), {"--input", input});
  args.push_back(rom.string());
  const Exit exit = run_korvane(args, dir / (tag + ".err"));
  EXPECT_EQ(exit.status, 0) << tag << ": " << exit.err;
  Outputs out;
  out.eyes = png_pixel_hash(dir / (tag + "-eyes.png"));
  out.screen = png_pixel_hash(dir / (tag + "-screen.png"));
  const std::vector<std::uint8_t> wav = read_file(dir / (tag + ".wav"));
  out.audio.assign(wav.begin() + std::min<std::size_t>(44, wav.size()), wav.end());
  if (std::filesystem::exists(save)) {
    const std::vector<std::uint8_t> bytes = read_file(save);
    out.sram = hex(fnv1a(bytes.data(), bytes.size()));
  } else {
    out.sram = "none";
  }
  return out;
}

class StateDeterminism : public ::testing::TestWithParam<Case> {};

// Over every golden case: run to the last checkpoint B saving a state at the first one A,
// then load that state in a new process and run the B - A frames that are left. Both runs end
// with the golden pictures and SRAM of B, and the second's sound is the first's from A on.
TEST_P(StateDeterminism, AStateLoadedInANewProcessEndsWhereTheWholeRunEnds) {
  const Case& expected = GetParam();
  const TempDir dir;
  const std::filesystem::path rom = cartridge_path(expected.name, dir);
  const std::uint64_t b = expected.checkpoints.back();
  const std::uint64_t a = expected.checkpoints.size() > 1 ? expected.checkpoints.front() : b / 2;
  const std::filesystem::path state = dir / "state.kvs";

  const Outputs whole = run_with_outputs(
      dir, "whole",
      {"--frames", std::to_string(b), "--save-state-at", std::to_string(a), state.string()},
      expected.input, rom);
  EXPECT_EQ(whole.eyes, expected.eyes.back());
  EXPECT_EQ(whole.screen, expected.screen.back());
  EXPECT_EQ(whole.sram, expected.sram);

  const Outputs rest = run_with_outputs(
      dir, "rest", {"--frames", std::to_string(b - a), "--load-state", state.string()},
      shift_script(expected.input, a), rom);
  EXPECT_EQ(rest.eyes, expected.eyes.back());
  EXPECT_EQ(rest.screen, expected.screen.back());
  EXPECT_EQ(rest.sram, expected.sram);
  ASSERT_LE(rest.audio.size(), whole.audio.size());
  EXPECT_GT(rest.audio.size(), 0u);
  EXPECT_TRUE(std::equal(rest.audio.begin(), rest.audio.end(),
                         whole.audio.end() - static_cast<long>(rest.audio.size())))
      << "the sound after the state differs";
}

INSTANTIATE_TEST_SUITE_P(Cartridges, StateDeterminism, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char c : info.param.name) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StateDeterminism);

// A movie recorded with scripted input, from power-on and from a state, replays to the same
// pictures, sound and SRAM without the script.
TEST(Movie, ReplayReproducesTheRecordedRun) {
  const TempDir dir;
  const std::filesystem::path rom = std::filesystem::path(KORVANE_ROMS_DIR) / "vue-snake.vb";
  const std::string input = "start@200-205,a@270-275,start@350-355,left-down@420-460,a@500-505";
  const std::filesystem::path movie = dir / "run.kvm";
  const std::filesystem::path state = dir / "state.kvs";

  const Outputs recorded = run_with_outputs(
      dir, "recorded",
      {"--frames", "600", "--record", movie.string(), "--save-state-at", "300", state.string()},
      input, rom);
  // Two bytes a frame after a small header.
  EXPECT_LT(std::filesystem::file_size(movie), 100 + 2 * 600u);
  const Outputs played =
      run_with_outputs(dir, "played", {"--frames", "600", "--play", movie.string()}, "-", rom);
  EXPECT_EQ(played.eyes, recorded.eyes);
  EXPECT_EQ(played.screen, recorded.screen);
  EXPECT_EQ(played.audio, recorded.audio);
  EXPECT_EQ(played.sram, recorded.sram);

  const std::filesystem::path from_state = dir / "from-state.kvm";
  const Outputs recorded_from_state = run_with_outputs(
      dir, "state-recorded",
      {"--frames", "300", "--load-state", state.string(), "--record", from_state.string()},
      shift_script(input, 300), rom);
  const Outputs played_from_state = run_with_outputs(
      dir, "state-played", {"--frames", "300", "--play", from_state.string()}, "-", rom);
  EXPECT_EQ(played_from_state.screen, recorded_from_state.screen);
  EXPECT_EQ(played_from_state.audio, recorded_from_state.audio);
  EXPECT_EQ(played_from_state.sram, recorded_from_state.sram);

  // A movie is refused for another ROM and for another SRAM image at power-on.
  const Exit other_rom = run_korvane(
      {"--headless", "--frames", "10", "--play", movie.string(), "-s", (dir / "x.srm").string(),
       (std::filesystem::path(KORVANE_ROMS_DIR) / "blox.vb").string()},
      dir / "other.err");
  EXPECT_EQ(other_rom.status, 1);
  EXPECT_EQ(other_rom.err, "korvane: failed to play movie " + movie.string() +
                               ": the movie belongs to another ROM\n");
  const Exit other_sram = run_korvane({"--headless", "--frames", "10", "--play", movie.string(),
                                       "-s", (dir / "recorded.srm").string(), rom.string()},
                                      dir / "sram.err");
  EXPECT_EQ(other_sram.status, 1);
  EXPECT_EQ(other_sram.err, "korvane: failed to play movie " + movie.string() +
                                ": the movie starts from another SRAM image\n");
}

// Every bad --load-state file ends the start with one line and status 1, and the save file
// that was there is left alone.
TEST(BadStateFiles, AreRefusedAtStartWithOneLine) {
  const TempDir dir;
  const std::filesystem::path rom = std::filesystem::path(KORVANE_ROMS_DIR) / "vue-snake.vb";
  const std::filesystem::path good = dir / "good.kvs";
  const Exit saved = run_korvane({"--headless", "--frames", "200", "--save-state-at", "150",
                                  good.string(), "-s", (dir / "first.srm").string(), rom.string()},
                                 dir / "save.err");
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::vector<std::uint8_t> bytes = read_file(good);
  const auto write = [&](const std::string& name, std::vector<std::uint8_t> content) {
    return dir.write(name, content);
  };
  std::vector<std::uint8_t> flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x01;
  std::vector<std::uint8_t> version = bytes;
  version[8] = 9;
  const std::filesystem::path other_rom_state = dir / "other.kvs";
  ASSERT_EQ(run_korvane({"--headless", "--frames", "20", "--save-state-at", "10",
                         other_rom_state.string(), "-s", (dir / "other.srm").string(),
                         (std::filesystem::path(KORVANE_ROMS_DIR) / "blox.vb").string()},
                        dir / "other.err")
                .status,
            0);
  std::filesystem::create_directory(dir / "a-directory");

  const struct {
    std::filesystem::path file;
    std::string message;
  } cases[] = {
      {write("empty.kvs", {}), "the state file is empty"},
      {write("cut-header.kvs", {bytes.begin(), bytes.begin() + 30}), "the state is truncated"},
      {write("cut-data.kvs", {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3)}),
       "the state is truncated"},
      {write("cut-end.kvs", {bytes.begin(), bytes.end() - 1}), "the state is truncated"},
      {write("flipped.kvs", flipped), "the state is corrupt"},
      {write("version.kvs", version),
       "the state has format version 9; this Korvane reads version 1"},
      {other_rom_state, "the state belongs to another ROM"},
      {write("png.kvs", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}), "not a Korvane state"},
      {dir / "a-directory", "Is a directory"},
      {dir / "missing.kvs", "No such file or directory"},
  };
  const std::vector<std::uint8_t> save_before = {1, 2, 3, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const std::filesystem::path save = write("keep.srm", save_before);
    const Exit exit = run_korvane({"--headless", "--frames", "50", "--load-state", c.file.string(),
                                   "-s", save.string(), rom.string()},
                                  dir / "bad.err");
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.err,
              "korvane: failed to load state " + c.file.string() + ": " + c.message + "\n");
    EXPECT_EQ(read_file(save), save_before);
  }
}

}  // namespace
}  // namespace korvane
