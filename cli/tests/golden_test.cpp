// Golden results: every cartridge, run headless through the built program, must still give
// exactly the pictures, sound and save data recorded in golden/cartridges.txt. This is the
// guard for changes that must not alter what the machine computes (speed work above all).
//
// Each line of the data file is one case:
//
//   NAME frames=F1,F2,... input=SCRIPT|- eyes=H1,H2,... screen=H1,H2,... audio=H sram=H|none
//        [fatal=FRAME MESSAGE...]
//
// NAME is a cartridge file in the homebrew directory, or @name for one of the project's own
// test cartridges. For each checkpoint Fi the program runs with --frames Fi and the hashes
// of its --eyes and --screenshot images are compared; the run to the last checkpoint also
// gives the hashes of its --audio-out data and of the SRAM file it saves ("none" when the
// game never used its SRAM). A case with fatal= also checks that the run ends with that
// message while it produces frame FRAME. Hashes are FNV-1a 64 over the decoded pixels, the
// WAV data chunk and the SRAM bytes. When a result changes, the failure prints the whole
// line as it now is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/tests/temp_dir.h"
#include "../../core/tests/vip_stereo_cartridge.h"
#include "../../core/tests/vsu_tone_cartridge.h"
#include "fmt/format.h"
#include "korvane/assembler.h"
#include "window_test_cartridge.h"

extern char** environ;

namespace korvane {
namespace {

using testing::read_file;
using testing::TempDir;

const std::filesystem::path kGoldenFile =
    std::filesystem::path(KORVANE_SOURCE_DIR) / "cli/tests/golden/cartridges.txt";

std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 0x100000001b3u;
  }
  return hash;
}

std::string hex(std::uint64_t hash) {
  return fmt::format("{:016x}", hash);
}

// The pixels of a PNG file in the format it was written in, hashed; "missing" when there
// is no readable image.
std::string png_pixel_hash(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    return "missing";
  }
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return "missing";
  }
  return hex(fnv1a(pixels.data(), pixels.size()));
}

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The hash of the data chunk of a WAV file.
std::string wav_data_hash(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> wav = read_file(path);
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint32_t size = le32(wav, at + 4);
    if (std::string(wav.begin() + static_cast<std::ptrdiff_t>(at),
                    wav.begin() + static_cast<std::ptrdiff_t>(at) + 4) == "data") {
      if (at + 8 + size > wav.size()) break;
      return hex(fnv1a(wav.data() + at + 8, size));
    }
    at += 8 + size + (size & 1);
  }
  return "missing";
}

struct Case {
  std::string name;
  std::vector<std::uint64_t> checkpoints;
  std::string input = "-";
  std::vector<std::string> eyes;
  std::vector<std::string> screen;
  std::string audio;
  std::string sram;
  std::optional<std::uint64_t> fatal_frame;
  std::string fatal_message;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

Case parse_case(const std::string& line) {
  std::istringstream fields(line);
  Case c;
  fields >> c.name;
  for (std::string field; fields >> field;) {
    const std::size_t equals = field.find('=');
    const std::string key = field.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
    if (key == "frames") {
      for (const std::string& frame : split(value, ','))
        c.checkpoints.push_back(std::stoull(frame));
    } else if (key == "input") {
      c.input = value;
    } else if (key == "eyes") {
      c.eyes = split(value, ',');
    } else if (key == "screen") {
      c.screen = split(value, ',');
    } else if (key == "audio") {
      c.audio = value;
    } else if (key == "sram") {
      c.sram = value;
    } else if (key == "fatal") {
      c.fatal_frame = std::stoull(value);
      std::getline(fields >> std::ws, c.fatal_message);
    }
  }
  return c;
}

std::string format_case(const Case& c) {
  std::string line = fmt::format("{} frames={} input={} eyes={} screen={} audio={} sram={}", c.name,
                                 fmt::join(c.checkpoints, ","), c.input, fmt::join(c.eyes, ","),
                                 fmt::join(c.screen, ","), c.audio, c.sram);
  if (c.fatal_frame) line += fmt::format(" fatal={} {}", *c.fatal_frame, c.fatal_message);
  return line;
}

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::ifstream in(kGoldenFile);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    cases.push_back(parse_case(line));
  }
  return cases;
}

struct Exit {
  int status = -1;
  std::string err;
};

// Runs korvane with `args`, standard input empty and standard error captured in `err_file`.
Exit run_korvane(const std::vector<std::string>& args, const std::filesystem::path& err_file) {
  std::vector<std::string> arguments = {KORVANE_BINARY};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t child = 0;
  Exit exit;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    exit.status = WEXITSTATUS(status);
  }
  const std::vector<std::uint8_t> err = read_file(err_file);
  exit.err.assign(err.begin(), err.end());
  return exit;
}

// The cartridge file of a case: a homebrew image, or one of the project's test programs
// assembled into `dir`.
std::filesystem::path cartridge_path(const std::string& name, const TempDir& dir) {
  if (name[0] != '@') return std::filesystem::path(KORVANE_ROMS_DIR) / name;
  if (name == "@demo") return KORVANE_DEMO_ROM;
  const auto assembled = [&](std::string_view source, const CartridgeOptions& options) {
    return dir.write(name.substr(1) + ".vb", assemble_cartridge(source, options));
  };
  if (name == "@stereo") return assembled(testing::kStereoCartridge, {});
  if (name == "@tone-noise") return assembled(testing::kToneAndNoiseCartridge, {.size = 1024});
  if (name == "@window") {
    return assembled(testing::kWindowTestCartridge, {.size = 64 * 1024, .name = "WINDOW TEST"});
  }
  if (name == "@debugger") {
    const std::vector<std::uint8_t> text =
        read_file(std::filesystem::path(KORVANE_SOURCE_DIR) / "cli/tests/transcripts/debugger.s");
    return assembled(std::string(text.begin(), text.end()), {.size = 1024});
  }
  ADD_FAILURE() << "no project cartridge called " << name;
  return {};
}

// Runs the case's checkpoints (with --exact: every skip of the fast path off) and compares
// each result with the recorded one.
void check_case(const Case& expected, bool exact) {
  ASSERT_FALSE(expected.checkpoints.empty()) << "no frames= in " << kGoldenFile;
  const TempDir dir;
  const std::filesystem::path rom = cartridge_path(expected.name, dir);
  ASSERT_TRUE(std::filesystem::exists(rom))
      << "cartridge " << rom << " not found (KORVANE_ROMS_DIR is " << KORVANE_ROMS_DIR << ")";

  Case actual = expected;
  actual.eyes.assign(expected.checkpoints.size(), "");
  actual.screen.assign(expected.checkpoints.size(), "");
  const std::size_t last = expected.checkpoints.size() - 1;

  // The checkpoints are independent runs; they go in parallel.
  std::vector<std::future<void>> runs;
  for (std::size_t i = 0; i <= last; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      const std::string tag = std::to_string(i);
      std::vector<std::string> args = {"--headless",
                                       "--frames",
                                       std::to_string(expected.checkpoints[i]),
                                       "--eyes",
                                       (dir / ("eyes" + tag + ".png")).string(),
                                       "--screenshot",
                                       (dir / ("screen" + tag + ".png")).string(),
                                       "-s",
                                       (dir / ("save" + tag + ".srm")).string()};
      if (expected.input != "-") args.insert(args.end(), {"--input", expected.input});
      if (exact) args.push_back("--exact");
      if (i == last) args.insert(args.end(), {"--audio-out", (dir / "audio.wav").string()});
      args.push_back(rom.string());
      const Exit exit = run_korvane(args, dir / ("err" + tag + ".txt"));
      EXPECT_EQ(exit.status, 0) << "at frames=" << expected.checkpoints[i] << ": " << exit.err;
      actual.eyes[i] = png_pixel_hash(dir / ("eyes" + tag + ".png"));
      actual.screen[i] = png_pixel_hash(dir / ("screen" + tag + ".png"));
      if (i == last) {
        actual.audio = wav_data_hash(dir / "audio.wav");
        const std::filesystem::path save = dir / ("save" + tag + ".srm");
        if (std::filesystem::exists(save)) {
          const std::vector<std::uint8_t> bytes = read_file(save);
          actual.sram = hex(fnv1a(bytes.data(), bytes.size()));
        } else {
          actual.sram = "none";
        }
      }
    }));
  }
  if (expected.fatal_frame) {
    runs.push_back(std::async(std::launch::async, [&] {
      const Exit exit =
          run_korvane({"--headless", "--frames", std::to_string(*expected.fatal_frame), "-s",
                       (dir / "fatal.srm").string(), rom.string()},
                      dir / "err-fatal.txt");
      actual.fatal_message =
          exit.status == 1 ? exit.err : "exit status " + std::to_string(exit.status);
      while (!actual.fatal_message.empty() && actual.fatal_message.back() == '\n') {
        actual.fatal_message.pop_back();
      }
      if (actual.fatal_message.starts_with("korvane: ")) actual.fatal_message.erase(0, 9);
    }));
  }
  for (std::future<void>& run : runs) run.get();

  EXPECT_EQ(expected.eyes, actual.eyes);
  EXPECT_EQ(expected.screen, actual.screen);
  EXPECT_EQ(expected.audio, actual.audio);
  EXPECT_EQ(expected.sram, actual.sram);
  EXPECT_EQ(expected.fatal_message, actual.fatal_message);
  if (::testing::Test::HasFailure()) {
    ADD_FAILURE() << "the line is now" << (exact ? " (with --exact)" : "") << ":\n"
                  << format_case(actual);
  }
}

class GoldenTest : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenTest, ResultsStayIdentical) {
  check_case(GetParam(), false);
}

// The same results with every skip off, for cartridges that spend their time in the loops
// the fast path skips (waiting for the picture, counting while they wait, halted): a
// mismatch in the test above that this one does not share lies in the fast path.
class GoldenExactTest : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenExactTest, ResultsStayIdenticalWithoutSkips) {
  check_case(GetParam(), true);
}

std::vector<Case> exact_cases() {
  std::vector<Case> cases;
  for (const Case& c : load_cases()) {
    if (c.name == "game-of-life.vb" || c.name == "barebone-demo-cc0.vb" || c.name == "@demo") {
      cases.push_back(c);
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cartridges, GoldenTest, ::testing::ValuesIn(load_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenTest);
INSTANTIATE_TEST_SUITE_P(Cartridges, GoldenExactTest, ::testing::ValuesIn(exact_cases()),
                         case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenExactTest);

TEST(GoldenData, IsThere) {
  EXPECT_FALSE(load_cases().empty()) << "no cases in " << kGoldenFile;
}

}  // namespace
}  // namespace korvane
