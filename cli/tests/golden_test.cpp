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

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "golden_cases.h"

namespace korvane {
namespace {

using namespace golden;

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
